// SPDX-License-Identifier: MIT
#include "private_shm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void remove_made_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(private_shm_dir(), ignored);
}

}  // namespace

const std::string& private_shm_dir()
{
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        if (const char* given = std::getenv("PXB_FUZZ_SHM_DIR"); given && *given)
            return std::string(given);
        char pattern[] = "/dev/shm/pxb-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("fuzz: mkdtemp /dev/shm/pxb-fuzz-XXXXXX");
            std::abort();
        }
        std::atexit(remove_made_dir);
        return std::string(pattern);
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
