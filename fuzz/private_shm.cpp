// SPDX-License-Identifier: MIT
#include "private_shm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::string_view DIR_PREFIX = "pxb-fuzz-";

void remove_made_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(private_shm_dir(), ignored);
}

// A target that crashed could not remove its directory: those of this user
// whose process is gone go now.
void remove_stale_dirs()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with(DIR_PREFIX))
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + DIR_PREFIX.size(), &end, 10);
        struct stat st {};
        if (*end != '\0' || pid <= 0 || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

}  // namespace

const std::string& private_shm_dir()
{
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        remove_stale_dirs();
        const std::string made = "/dev/shm/" + std::string(DIR_PREFIX) + std::to_string(::getpid());
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);  // left by a process of the same number
        if (::mkdir(made.c_str(), S_IRWXU) != 0) {
            std::perror(("fuzz: mkdir " + made).c_str());
            std::abort();
        }
        std::atexit(remove_made_dir);
        return made;
    }());
    return dir;
}

void clear_private_shm()
{
    for (const auto& entry : std::filesystem::directory_iterator(private_shm_dir()))
        std::filesystem::remove(entry.path());
}

// A segment name is "/NAME" with no other slash, as for the C library's.
extern "C" int shm_open(const char* name, int flags, mode_t mode)
{
    if (name[0] != '/' || name[1] == '\0' || std::string_view(name + 1).find('/') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = private_shm_dir() + name;
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

extern "C" int shm_unlink(const char* name)
{
    if (name[0] != '/' || std::string_view(name + 1).find('/') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = private_shm_dir() + name;
    return ::unlink(path.c_str());
}
