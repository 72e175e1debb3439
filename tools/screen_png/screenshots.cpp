// SPDX-License-Identifier: MIT
// pxb_screenshots BIN_DIR OUT_DIR: runs the kit's programs in a pseudo-terminal
// behind the tests' terminal emulator, types the keys of each scene and
// leaves OUT_DIR/SCENE.bin, a 4000-byte screen dump. A scene that is the
// program's last screen takes the program's own PXB7342_SCREEN_DUMP; one in
// the middle of a run (function testing) is read back from the emulator,
// cell by cell, into the same format. tools/make-screenshots.sh draws them.
#include "harness.h"
#include "sim_card.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using pxb::e2e::Key;

struct Scene {
    const char* name;
    const char* program;
    const char* ready_text;  // on the screen once the program waits for keys
    std::vector<Key> keys;
    bool ends_program;  // the keys end it: its own dump is the scene
    int switches = -1;  // input word on switches wiring, -1: loopback
};

const Scene SCENES[] = {
    {"pxbutil-menu", "pxbutil", "<Esc>: Quit.", {Key::Esc}, true},
    // Output bits 0, 2 and 15 on, CH.00 at 2.50 V and CH.01 at 0.05 V.
    {"pxbutil-function-testing",
     "pxbutil",
     "<Esc>: Quit.",
     {Key::F3,   Key::Space, Key::Down, Key::Down, Key::Space, Key::End,  Key::Space, Key::Tab,
      Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp,  Key::PgUp,
      Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp,  Key::PgUp,
      Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp, Key::PgUp,  Key::PgUp, Key::PgUp,  Key::PgUp,
      Key::PgUp, Key::Down,  Key::Ins,  Key::Ins,  Key::Ins,   Key::Ins,  Key::Ins},
     false},
    {"dademo", "dademo", ">>>", {Key::Space, Key::Space, Key::Space}, true},
    {"dodemo", "dodemo", ">>>", {Key::Space, Key::Space, Key::Space}, true},
    {"didemo", "didemo", ">>>", {Key::Space}, true, 0xA55A},
    {"pxbcal", "pxbcal", ">>>", {Key::Space, Key::Space, Key::Space, Key::Space, Key::Space}, true},
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string dump_of(const pxb::e2e::Screen& screen)
{
    std::string dump;
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            const pxb::e2e::Cell& cell = screen.at(row, column);
            dump += char(cell.code < 0 ? '?' : cell.code);
            dump += char(cell.attr);
        }
    return dump;
}

bool take(const Scene& scene, const std::string& bin_dir, const std::string& out_dir)
{
    const std::string card = pxb::e2e::unique_card_name("pictures");
    if (scene.switches >= 0)
        sim::Card::open(card).set_switches(uint16_t(scene.switches));
    const std::string dump_path = out_dir + "/" + scene.name + ".bin";
    std::remove(dump_path.c_str());

    pxb::e2e::Options options;
    options.card = card;
    // The exact CGA colours come back from a direct-colour terminal.
    options.term = "xterm-direct";
    options.env = {{"PXB7342_SCREEN_DUMP", scene.ends_program ? dump_path : "/dev/null"}};
    bool done = false;
    {
        pxb::e2e::Terminal term(bin_dir + "/" + scene.program, options);
        if (!term.wait_for_text(scene.ready_text)) {
            std::fprintf(stderr, "%s: %s shows no \"%s\"\n%s", scene.name, scene.program, scene.ready_text,
                         term.screen().dump().c_str());
        } else {
            for (Key key : scene.keys) {
                term.type(key);
                term.wait_stable();
            }
            if (scene.ends_program) {
                term.wait_exit();
                done = read_file(dump_path).size() == 4000;
            } else {
                std::ofstream(dump_path, std::ios::binary) << dump_of(term.screen());
                done = true;
            }
        }
    }
    sim::Card::remove(card);
    if (!done)
        std::fprintf(stderr, "%s: no screen dump\n", scene.name);
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pxb_screenshots BIN_DIR OUT_DIR\n");
        return 2;
    }
    int failed = 0;
    for (const Scene& scene : SCENES)
        if (take(scene, argv[1], argv[2]))
            std::printf("%s/%s.bin\n", argv[2], scene.name);
        else
            ++failed;
    return failed == 0 ? 0 : 1;
}
