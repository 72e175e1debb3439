// SPDX-License-Identifier: MIT
#include "pxbsim_in_process.h"

#include "pxbsim_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Points stdout or stderr at a memory buffer for one run.
class CaughtStream {
public:
    // stream_ refers to the global stdout or stderr itself, so assigning it redirects everything
    // written through that name; saved_ keeps the original for release.
    explicit CaughtStream(FILE*& stream) : stream_(stream), saved_(stream)
    {
        std::fflush(saved_);
        stream_ = ::open_memstream(&data_, &size_);
        if (stream_ == nullptr)
            std::abort();
    }
    ~CaughtStream() { release(); }
    CaughtStream(const CaughtStream&) = delete;
    CaughtStream& operator=(const CaughtStream&) = delete;

    // Puts the stream back and hands over the text. A second call, such as the destructor's after
    // an explicit release, finds the stream already restored and returns nothing, so the buffer is
    // freed once.
    std::string release()
    {
        if (stream_ == saved_)
            return {};
        // Closing comes first: a memory stream brings data_ and size_ up to date only when flushed
        // or closed.
        std::fclose(stream_);
        stream_ = saved_;
        std::string text(data_, size_);
        std::free(data_);
        data_ = nullptr;
        return text;
    }

private:
    FILE*& stream_;
    FILE* saved_;
    char* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

ProgramRun run_pxbsim(const std::vector<std::string>& arguments)
{
    std::vector<std::string> storage{"pxbsim"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into storage, which must not grow or move from here on.
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The null ends argv as main expects and is not counted: two arguments give a count of 3 and
    // four pointers.
    argv.push_back(nullptr);

    ProgramRun run;
    // The program's own signal handlers would outlive the run: the fuzzer's
    // come back after it.
    struct sigaction bus_error {};
    ::sigaction(SIGBUS, nullptr, &bus_error);
    // Should pxbsim_main throw, the destructors still restore both streams.
    CaughtStream out(stdout);
    CaughtStream err(stderr);
    run.status = pxbsim_main(static_cast<int>(storage.size()), argv.data());
    ::sigaction(SIGBUS, &bus_error, nullptr);
    run.out = out.release();
    run.err = err.release();
    return run;
}

std::string error_text_problem(std::string err)
{
    // A card made on the way is a notice of its own ahead of the error.
    const std::string made = "\" did not exist: made it in its power-on state\n";
    // The notice counts only if it ends the first line. The size test keeps the subtraction from
    // wrapping below zero on a short line.
    if (const size_t end = err.find('\n'); err.starts_with("pxbsim: simulated card \"") &&
                                           end != std::string::npos && end + 1 >= made.size() &&
                                           err.compare(end + 1 - made.size(), made.size(), made) == 0)
        err.erase(0, end + 1);
    const std::string prefix = "pxbsim: ";
    if (err.compare(0, prefix.size(), prefix) != 0)
        return "does not start with \"pxbsim: \"";
    const size_t end = err.find('\n');
    if (end == std::string::npos)
        return "does not end its line";
    // The prefix is 8 characters long, so a newline at index 8 means an empty message.
    if (end == prefix.size())
        return "says nothing";
    // Stops before the newline, itself a control byte. The cast keeps UTF-8 bytes such as 0xC3
    // from comparing as negative where char is signed.
    for (size_t i = 0; i < end; ++i)
        if (static_cast<unsigned char>(err[i]) < 0x20 || err[i] == 0x7F)
            return "holds the control byte " + std::to_string(static_cast<unsigned char>(err[i]));
    const std::string rest = err.substr(end + 1);
    if (rest.empty() || rest == "Try 'pxbsim --help'.\n" || rest.starts_with("usage: pxbsim "))
        return {};
    return "goes on past its line with \"" + rest.substr(0, 40) + "\"";
}
