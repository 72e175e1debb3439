// SPDX-License-Identifier: MIT
#include "report_file.h"

#include "card_selection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Expects a mode from lstat: with stat a link would already have been followed and could not be
// named here.
const char* kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

// The permissions a file made anew gets: 0666 less the umask.
mode_t new_file_mode()
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the result is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path))
{
    if (path_.empty() || path_.back() == '/')
        fail("not a file name", 0);
    struct stat existing {};
    mode_t mode = new_file_mode();
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
    // regular file.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            fail(std::string("it is ") + kind_of(existing.st_mode) + "; name a regular file", 0);
        // A report that already exists passes its permissions on to the file that replaces it.
        mode = existing.st_mode & 0777;
    } else if (errno != ENOENT) {
        fail("", errno);
    }
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // The new file must be in the report's own folder, since rename cannot cross file systems:
    // "out/r.xml" is prepared as "out/.r.xml." plus six characters chosen by mkostemp.
    temporary_ = folder + "." + name + ".XXXXXX";
    // mkostemp creates with O_EXCL: never through a link, never an old file.
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        // errno is saved before anything else can change it, and the name is cleared because no
        // file was made that fail() should remove.
        const int error = errno;
        temporary_.clear();
        fail("", error);
    }
    // mkostemp creates the file as 0600, so the chosen permissions are set explicitly.
    if (::fchmod(fd_, mode) != 0)
        fail("", errno);
}

ReportFile::~ReportFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void ReportFile::commit(std::string_view text)
{
    for (std::size_t done = 0; done < text.size();) {
        // write may take only part of the text; the loop goes on from where it stopped, and a
        // signal just repeats the call.
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // The data is forced to disk before the rename, so the report's name never moves to a file
    // whose bytes are still pending.
    if (::fsync(fd_) != 0)
        fail("", errno);
    const int fd = fd_;
    // Forgotten before close, whose failure must not make fail() close the same number again. A
    // second commit then fails too, having no open file.
    fd_ = -1;
    if (::close(fd) != 0)
        fail("", errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        fail("", errno);
    // The file is now the report; an empty name keeps the destructor from deleting anything.
    temporary_.clear();
}

// Cleans up, then throws. A nonzero error gives the system's text and why is ignored; with 0, why
// is the reason. Callers pass errno by value, so the cleanup cannot disturb it.
void ReportFile::fail(const std::string& why, int error)
{
    // Also from the constructor, whose failure runs no destructor.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporary_.empty())
        ::unlink(std::exchange(temporary_, std::string()).c_str());
    std::string line = "cannot write the report " + printable_text(path_) + ": ";
    throw std::runtime_error(line + (error != 0 ? std::strerror(error) : why));
}
