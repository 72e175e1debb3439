// SPDX-License-Identifier: MIT
// The small files the system keeps, read without the C++ streams: the whole
// file over several reads, its first line, the limit, a missing file.
#include <gtest/gtest.h>

#include "text_file.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

struct TextFile {
    static inline int made = 0;
    std::string path = "/tmp/pxb-text-file-" + std::to_string(getpid()) + "-" + std::to_string(made++);
    explicit TextFile(const std::string& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    ~TextFile() { ::unlink(path.c_str()); }
};

TEST(TextFile, ReadsWholeFirstLineAndUpToTheLimit)
{
    // Longer than one read's block, so that the pieces must join.
    const std::string body = "first line\n" + std::string(10000, 'x') + "\nlast\n";
    TextFile file(body);
    EXPECT_EQ(read_text_file(file.path), body);
    EXPECT_EQ(first_line_of(file.path), "first line");
    EXPECT_EQ(read_text_file(file.path, 5), "first");
    EXPECT_EQ(read_text_file(file.path, 5000)->size(), 5000u);
}

TEST(TextFile, ALineWithoutNewlineAndAnEmptyFile)
{
    TextFile one("[none] integrity confidentiality");
    EXPECT_EQ(first_line_of(one.path), "[none] integrity confidentiality");
    TextFile empty("");
    EXPECT_EQ(first_line_of(empty.path), "");
}

TEST(TextFile, NothingFromAFileThatCannotBeRead)
{
    EXPECT_EQ(read_text_file("/nonexistent/pxb"), std::nullopt);
    EXPECT_EQ(first_line_of("/nonexistent/pxb"), std::nullopt);
    // A folder opens but does not read.
    EXPECT_EQ(read_text_file("/tmp"), std::nullopt);
}

}  // namespace
