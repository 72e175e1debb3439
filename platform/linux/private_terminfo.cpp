// SPDX-License-Identifier: MIT
#include "private_terminfo.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int ENTER_CA_MODE = 28;  // index of smcup among the strings
constexpr int EXIT_CA_MODE = 40;   // rmcup

// Low byte first: 0x1A 0x01 gives 0x011A, octal 0432. The casts keep bytes from 0x80 up from
// turning negative. The caller makes sure that at + 1 lies within the string.
int read_short(const std::string& b, size_t at)
{
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8;
}

// The directories ncurses searches, in its order.
std::vector<fs::path> terminfo_dirs()
{
    std::vector<fs::path> dirs;
    const std::vector<fs::path> system{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    if (const char* t = std::getenv("TERMINFO"); t && *t)
        dirs.emplace_back(t);
    if (const char* home = std::getenv("HOME"); home && *home)
        dirs.push_back(fs::path(home) / ".terminfo");
    if (const char* list = std::getenv("TERMINFO_DIRS"); list && *list) {
        std::stringstream parts(list);
        for (std::string part; std::getline(parts, part, ':');) {
            // An empty part stands for the system directories: ":/opt/ti" searches those three and
            // then /opt/ti.
            if (part.empty())
                dirs.insert(dirs.end(), system.begin(), system.end());
            else
                dirs.emplace_back(part);
        }
    }
    dirs.insert(dirs.end(), system.begin(), system.end());
    return dirs;
}

// Entries lie in a folder named by the first letter or by its hex code: "xterm" is looked for
// under "x" and then "78" in each directory. term must not be empty; the constructor checks that.
std::optional<fs::path> find_entry(const std::string& term)
{
    static constexpr char hex[] = "0123456789abcdef";
    const unsigned char first = uint8_t(term[0]);
    const std::string by_letter(1, char(first));
    const std::string by_hex{hex[first >> 4], hex[first & 15]};
    for (const fs::path& dir : terminfo_dirs())
        for (const std::string& sub : {by_letter, by_hex}) {
            fs::path file = dir / sub / term;
            // With an error_code, a directory that cannot be read counts as a miss instead of
            // throwing.
            std::error_code error;
            if (fs::is_regular_file(file, error))
                return file;
        }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> without_alternate_screen(std::string entry)
{
    // Header: magic, then the sizes of the names, booleans, numbers,
    // string offsets and string table; numbers are 2 bytes in the legacy
    // format (magic 0432) and 4 in the extended one (01036).
    if (entry.size() < 12)
        return std::nullopt;
    const int magic = read_short(entry, 0);
    const int number_size = magic == 0432 ? 2 : magic == 01036 ? 4 : 0;
    if (number_size == 0)
        return std::nullopt;
    const size_t names = read_short(entry, 2);
    const size_t booleans = read_short(entry, 4);
    const size_t numbers = read_short(entry, 6);
    const size_t strings = read_short(entry, 8);
    size_t offsets = 12 + names + booleans;
    // The part after the booleans starts at an even offset. With 10 bytes of names, 5 booleans and
    // 20 two-byte numbers: 12 + 15 = 27, padded to 28, plus 40 puts the string offsets at 68 and
    // the one for smcup at 68 + 56 = 124.
    offsets += offsets % 2;
    offsets += numbers * number_size;
    // Refuses a count that would be negative as a signed short and an offset table that runs past
    // the end, so the writes below stay inside the entry.
    if (strings > 0x7FFF || offsets + 2 * strings > entry.size())
        return std::nullopt;
    for (const size_t index : {ENTER_CA_MODE, EXIT_CA_MODE})
        if (index < strings) {
            entry[offsets + 2 * index] = char(0xFF);  // offset -1: absent
            entry[offsets + 2 * index + 1] = char(0xFF);
        }
    return entry;
}

PrivateTerminfo::PrivateTerminfo(const std::string& term)
{
    // The name becomes part of a path, so a slash or a leading dot, which could lead out of the
    // terminfo folders, is turned away. As with each failure below, dir_ then stays empty.
    if (term.empty() || term.find('/') != std::string::npos || term[0] == '.')
        return;
    const std::optional<fs::path> source = find_entry(term);
    if (!source)
        return;
    std::ifstream in(*source, std::ios::binary);
    const std::optional<std::string> patched = without_alternate_screen(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    if (!patched)
        return;

    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "pxb7342-terminfo-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself and creates the folder for this user alone.
    if (error || !mkdtemp(pattern.data()))
        return;
    const fs::path dir = pattern;
    // Keeps the folder name the entry was found under, "x" or "78", so the copy is found by the
    // same kind of lookup.
    const fs::path sub = dir / source->parent_path().filename();
    fs::create_directory(sub, error);
    std::ofstream out(sub / term, std::ios::binary);
    out << *patched;
    // Closed before the test below, so that an error while writing out the buffer shows in the
    // stream's state.
    out.close();
    if (error || !out) {
        fs::remove_all(dir, error);
        return;
    }
    // Set last, so dir_ names only a folder with a completely written entry, which the destructor
    // then removes.
    dir_ = dir;
}

PrivateTerminfo::~PrivateTerminfo()
{
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code error;
    if (!dir_.empty())
        fs::remove_all(dir_, error);
}
