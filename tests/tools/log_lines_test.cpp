// SPDX-License-Identifier: MIT
// The log of a service holds back a flood of one kind of line and says how
// many it held, with the last of them, once their second is over; other
// kinds and later seconds go on as before.
#include "log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Written {
    std::vector<std::string> lines;
    static void write(const std::string& line, void* self)
    {
        static_cast<Written*>(self)->lines.push_back(line);
    }
};

const char REFUSED[] = "refused %s";
const char CLOSED[] = "closed %s";

TEST(LogLimiter, AFloodOfOneKindIsCountedAndSaidOnceItsSecondIsOver)
{
    Written log;
    LogLimiter limiter(3, Written::write, &log);
    for (int i = 0; i < 1000; ++i)
        limiter.line(i / 2, REFUSED, "refused " + std::to_string(i));  // 1000 lines in 500 ms
    limiter.line(10, CLOSED, "closed a");                              // another kind goes out meanwhile
    EXPECT_EQ(log.lines, (std::vector<std::string>{"refused 0", "refused 1", "refused 2", "closed a"}));
    EXPECT_EQ(limiter.flush(600), 400);  // the count is due at 1000 ms
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(limiter.flush(1000), -1);
    EXPECT_EQ(log.lines.back(), "… 997 more in the last second like: refused 999");
    // The next second starts anew.
    limiter.line(1500, REFUSED, "refused again");
    EXPECT_EQ(log.lines.back(), "refused again");
    EXPECT_EQ(log.lines.size(), 6u);
}

TEST(LogLimiter, TheCountGoesOutWithTheNextLineOfItsKindOrAtTheEnd)
{
    Written log;
    LogLimiter limiter(1, Written::write, &log);
    limiter.line(0, REFUSED, "refused 1");
    limiter.line(1, REFUSED, "refused 2");
    limiter.line(2000, REFUSED, "refused 3");  // no flush in between
    limiter.line(2001, REFUSED, "refused 4");
    limiter.line(2002, REFUSED, "refused 5");
    EXPECT_EQ(limiter.flush(2003, true), -1);  // the service ends
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"refused 1", "… 1 more in the last second like: refused 2",
                                        "refused 3", "… 2 more in the last second like: refused 5"}));
    EXPECT_EQ(limiter.flush(5000, true), -1);  // nothing twice
    EXPECT_EQ(log.lines.size(), 4u);
}

}  // namespace
