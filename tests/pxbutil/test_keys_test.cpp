// SPDX-License-Identifier: MIT
// The function-testing screen's entry sequence and key table, against a
// recording PC: the cells drawn and the exact port writes of each key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardio.h"
#include "fake_pc.h"
#include "function_screen.h"
#include "function_testing.h"
#include "settings.h"

namespace {

using Trace = std::vector<std::string>;

// Copied into the global settings before each test, since the keys change them and a value left by
// one test would alter the next one's port writes.
const UtilitySettings POWER_ON = {0x2C0, 0, 0, {0, 0, 0, 0, 0, 0}};

class FunctionTesting : public ::testing::Test {
protected:
    TestSelection selection{};

    void SetUp() override
    {
        // The order matters: entering the screen writes the settings to the card's ports, so the
        // settings and the card's base must be in place first.
        fake_pc::reset();
        settings = POWER_ON;
        ASSERT_EQ(_7342_Init(0, 0x2C0), STATUS_OK);
        enter_function_testing(&selection);
    }

    // Runs keys and returns the port writes they made.
    Trace press(std::initializer_list<KeyCode> keys)
    {
        // Cleared before the keys, so the trace holds the writes of this call alone; several keys
        // in one call share one trace.
        fake_pc::clear_calls();
        for (KeyCode key : keys)
            act_on_test_key(&selection, key);
        return fake_pc::port_trace();
    }

    // Bit n is drawn on row n + 4: bit 0 on row 4, bit 15 on row 19.
    static int bit_attr(int bit) { return fake_pc::cell(bit + 4, 26).attr; }
    static int volts_attr(int channel) { return fake_pc::cell(channel + 4, 68).attr; }
    // Six cells, columns 68 to 73, so a value such as 0.10 comes back with two leading spaces.
    static std::string volts_text(int channel) { return fake_pc::row_text(channel + 4, 68, 73); }
    // The 58 columns are the length of the longer D/A help text, so leftovers of it show when the
    // shorter text is drawn.
    static std::string help_row() { return fake_pc::row_text(24, 1, 58); }
};

// SetUp has entered the screen once already; the fake PC is emptied and the screen entered again,
// so that cells and writes come from this entry alone.
TEST_F(FunctionTesting, EntryWritesOutputsThenEveryChannelAndHighlightsBitZero)
{
    fake_pc::reset();
    enter_function_testing(&selection);

    Trace expected = {"W 0x2CD 0x00", "W 0x2CC 0x00"};
    // Six channels take two ports each, in rising order, with the high byte at the even address.
    for (int port = 0x2C0; port <= 0x2CB; ++port) {
        char line[16];
        std::snprintf(line, sizeof line, "W 0x%03X 0x00", port);
        expected.push_back(line);
    }
    EXPECT_EQ(fake_pc::port_trace(), expected);
    for (int bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(fake_pc::cell(bit + 4, 26).character, '0');
        // Attribute 112 marks the selected item in both panels; an unselected bit has 63 and an
        // unselected voltage 31.
        EXPECT_EQ(bit_attr(bit), bit == 0 ? 112 : 63);
    }
    for (int channel = 0; channel < 6; ++channel) {
        EXPECT_EQ(volts_text(channel), "  0.00");
        EXPECT_EQ(volts_attr(channel), 31);
    }
    EXPECT_EQ(fake_pc::row_text(23, 1, 43), "<Left/Right/Tab>: Toggle DO/DA  <Esc>: Quit");
    EXPECT_EQ(fake_pc::row_text(24, 1, 44), "<Space/PgUp/PgDn>: Toggle digit output value");
    EXPECT_EQ(fake_pc::row_text(1, 19, 60), " Function Testing of PXB-7342 , addr=0x2C0");
}

TEST_F(FunctionTesting, HighlightMovesAndWrapsOverTheOutputBits)
{
    struct Case {
        KeyCode key;
        int16_t from, to;
    };
    const Case cases[] = {{KEY_UP, 0, 15},  {KEY_DOWN, 15, 0}, {KEY_UP, 9, 8},
                          {KEY_DOWN, 3, 4}, {KEY_END, 6, 15},  {KEY_HOME, 12, 0}};
    for (const Case& c : cases) {
        // Setting the selection does not redraw it. The cell is drawn highlighted by hand, or the
        // later check that it falls back to 63 could pass without the key doing anything.
        selection.bit = c.from;
        show_do_bit(c.from, 112);
        EXPECT_TRUE(press({c.key}).empty());
        EXPECT_EQ(selection.bit, c.to);
        EXPECT_EQ(bit_attr(c.to), 112);
        if (c.from != c.to) {
            EXPECT_EQ(bit_attr(c.from), 63);
        }
    }
}

TEST_F(FunctionTesting, SpacePgUpAndPgDnToggleTheSelectedBit)
{
    selection.bit = 9;
    // Bit 9 is bit 1 of the high byte, hence 0x02 at 0x2CC; the low byte's port is written too,
    // though unchanged. The second press clears the bit again, so the next key starts from 0.
    for (KeyCode key : {KEY_SPACE, KEY_PGUP, KEY_PGDN}) {
        EXPECT_EQ(press({key}), (Trace{"W 0x2CD 0x00", "W 0x2CC 0x02"}));
        EXPECT_EQ(settings.do_value, 0x0200);
        EXPECT_EQ(fake_pc::cell(13, 26), (fake_pc::Cell{'1', 112}));
        EXPECT_EQ(press({key}), (Trace{"W 0x2CD 0x00", "W 0x2CC 0x00"}));
        EXPECT_EQ(settings.do_value, 0);
    }
}

TEST_F(FunctionTesting, KeysOutsideTheModeDoNothing)
{
    const KeyCode ignored_everywhere[] = {KEY_F1, KEY_F2, KEY_F3, 0x1C0D, 0x1E61, 0x0000};
    for (KeyCode key : ignored_everywhere) {
        press({key});
        EXPECT_TRUE(fake_pc::state().calls.empty()) << std::hex << key;
    }
    // Ins and Del step the voltage in D/A mode, so in DO mode they must do nothing. The whole call
    // list is checked, not just the port trace, so a screen call would fail the test as well.
    for (KeyCode key : {KEY_INS, KEY_DEL}) {
        press({key});
        EXPECT_TRUE(fake_pc::state().calls.empty()) << std::hex << key;
    }
    // The calls that Tab makes do not disturb the checks below, because the next press clears
    // them.
    press({KEY_TAB});
    for (KeyCode key : {KEY_SPACE, KEY_HOME, KEY_END}) {
        press({key});
        EXPECT_TRUE(fake_pc::state().calls.empty()) << std::hex << key;
    }
    // Only the whole word matches: Space's character with another scan code.
    press({0x0020});
    EXPECT_TRUE(fake_pc::state().calls.empty());
}

TEST_F(FunctionTesting, EscLeavesWithoutTouchingScreenOrCard)
{
    // A return of 0 means leave the screen and 1 means stay. The function is called directly
    // because press drops that result.
    EXPECT_EQ(act_on_test_key(&selection, 0x011B), 0);
    fake_pc::clear_calls();
    EXPECT_EQ(act_on_test_key(&selection, 0x011B), 0);
    EXPECT_TRUE(fake_pc::state().calls.empty());
    // Escape's character with another scan code is not Esc.
    EXPECT_EQ(act_on_test_key(&selection, 0x001B), 1);
}

TEST_F(FunctionTesting, TabLeftAndRightSwitchPanelsAndRewriteTheSelectedChannel)
{
    selection.bit = 3;
    selection.channel = 2;
    // 2.5 / 5 * 4095 is 2047.5, cut to 2047 or 0x07FF: 0x07 goes to the high port 0x2C4 and 0xFF
    // to 0x2C5.
    settings.da_volts[2] = 2.5f;
    for (KeyCode key : {KEY_TAB, KEY_LEFT, KEY_RIGHT}) {
        EXPECT_EQ(press({key}), (Trace{"W 0x2C4 0x07", "W 0x2C5 0xFF"}));
        EXPECT_EQ(selection.mode, MODE_DA);
        EXPECT_EQ(bit_attr(3), 63);
        EXPECT_EQ(volts_attr(2), 112);
        EXPECT_EQ(volts_text(2), "  2.50");
        EXPECT_EQ(help_row(), "<PgUp/PgDn>: Change D/A 0.1V   <Ins/Del>: Change D/A 0.01V");

        // The same key again leads back, so Tab, Left and Right are all plain toggles with no
        // direction. The channel is rewritten on the way back too, as its highlight is removed.
        EXPECT_EQ(press({key}), (Trace{"W 0x2C4 0x07", "W 0x2C5 0xFF"}));
        EXPECT_EQ(selection.mode, MODE_DO);
        EXPECT_EQ(bit_attr(3), 112);
        EXPECT_EQ(volts_attr(2), 31);
        // The shorter help leaves nothing of the longer one behind.
        EXPECT_EQ(help_row(),
                  std::string("<Space/PgUp/PgDn>: Toggle digit output value") + std::string(14, ' '));
        EXPECT_EQ(selection.bit, 3);
        EXPECT_EQ(selection.channel, 2);
    }
}

TEST_F(FunctionTesting, ChannelHighlightWrapsAndRewritesBothChannels)
{
    settings.da_volts[5] = 5.0f;
    press({KEY_TAB});
    // The channel being left is written first, then the one arrived at. Up from 0 wraps to channel
    // 5, whose 5 V are code 4095, 0x0FFF, at 0x2CA and 0x2CB.
    EXPECT_EQ(press({KEY_UP}), (Trace{"W 0x2C0 0x00", "W 0x2C1 0x00", "W 0x2CA 0x0F", "W 0x2CB 0xFF"}));
    EXPECT_EQ(selection.channel, 5);
    EXPECT_EQ(volts_attr(0), 31);
    EXPECT_EQ(volts_attr(5), 112);
    EXPECT_EQ(press({KEY_DOWN}), (Trace{"W 0x2CA 0x0F", "W 0x2CB 0xFF", "W 0x2C0 0x00", "W 0x2C1 0x00"}));
    EXPECT_EQ(selection.channel, 0);
}

TEST_F(FunctionTesting, VoltageStepsWriteEveryCodeAndClamp)
{
    press({KEY_TAB, KEY_DOWN});                                             // channel 1
    // 0.1 / 5 * 4095 is 81.9, cut to 81, 0x51.
    EXPECT_EQ(press({KEY_PGUP}), (Trace{"W 0x2C2 0x00", "W 0x2C3 0x51"}));  // 81
    EXPECT_EQ(volts_text(1), "  0.10");
    EXPECT_EQ(press({KEY_PGDN}), (Trace{"W 0x2C2 0x00", "W 0x2C3 0x00"}));
    // Rounding leaves a tiny positive rest after 0.1 V up and down: the code is 0 but the setting
    // is not. The next step down clamps it to exactly 0.
    EXPECT_GT(settings.da_volts[1], 0.0f);
    press({KEY_PGDN});
    EXPECT_EQ(settings.da_volts[1], 0.0f);
    // At zero a step down still writes the code and redraws highlighted.
    EXPECT_EQ(press({KEY_DEL}), (Trace{"W 0x2C2 0x00", "W 0x2C3 0x00"}));
    EXPECT_EQ(volts_attr(1), 112);

    // Fifty rounded steps end just below 5 V: the text rounds to 5.00 while the code is cut to
    // 4094. One more step clamps to exactly 5 V and code 4095.
    for (int i = 0; i < 50; ++i)
        press({KEY_PGUP});
    EXPECT_EQ(volts_text(1), "  5.00");
    // Each press clears the calls before it, so this is the trace of the fiftieth step.
    EXPECT_EQ(fake_pc::port_trace(), (Trace{"W 0x2C2 0x0F", "W 0x2C3 0xFE"}));  // 4094
    EXPECT_EQ(press({KEY_PGUP}), (Trace{"W 0x2C2 0x0F", "W 0x2C3 0xFF"}));
    EXPECT_EQ(press({KEY_INS}), (Trace{"W 0x2C2 0x0F", "W 0x2C3 0xFF"}));
    EXPECT_EQ(settings.da_volts[1], 5.0f);
}

TEST_F(FunctionTesting, ReentryKeepsTheSettingsAndWritesThemToTheCard)
{
    selection.bit = 15;
    press({KEY_SPACE, KEY_TAB, KEY_UP, KEY_PGUP});  // bit 15 set, channel 5 at 0.1 V
    // Empties the screen and the trace but not the settings, so what is seen below was written by
    // the entry itself.
    fake_pc::reset();
    enter_function_testing(&selection);

    EXPECT_EQ(selection.mode, MODE_DO);
    EXPECT_EQ(selection.bit, 0);
    EXPECT_EQ(selection.channel, 0);
    Trace trace = fake_pc::port_trace();
    // Two output ports and twelve D/A ports; the indexes below rely on this size.
    ASSERT_EQ(trace.size(), 14u);
    EXPECT_EQ(trace[0], "W 0x2CD 0x00");
    EXPECT_EQ(trace[1], "W 0x2CC 0x80");
    EXPECT_EQ(trace[12], "W 0x2CA 0x00");
    EXPECT_EQ(trace[13], "W 0x2CB 0x51");
    // Bit 15 is still set but no longer highlighted, as entry selects bit 0 again.
    EXPECT_EQ(fake_pc::cell(19, 26), (fake_pc::Cell{'1', 63}));
    EXPECT_EQ(volts_text(5), "  0.10");
}

TEST(TestScreen, InputsShowBitZeroAtTheTop)
{
    // 0x2CF supplies bits 0 to 7 and 0x2CE bits 8 to 15, so 0x01 and 0x80 set bits 0 and 15. Other
    // ports read 0xFF, which would show as ones if a wrong port were read.
    fake_pc::reset().port_reader = [](uint16_t port) -> uint8_t {
        return port == 0x2CF ? 0x01 : port == 0x2CE ? 0x80 : 0xFF;
    };
    ASSERT_EQ(_7342_Init(0, 0x2C0), STATUS_OK);
    show_digital_inputs();
    // The trace was not cleared after the init, so this also checks that the init touches no port.
    EXPECT_EQ(fake_pc::port_trace(), (Trace{"R 0x2CF 0x01", "R 0x2CE 0x80"}));
    for (int bit = 0; bit < 16; ++bit)
        EXPECT_EQ(fake_pc::cell(bit + 4, 5),
                  (fake_pc::Cell{static_cast<uint8_t>(bit == 0 || bit == 15 ? '1' : '0'), 63}))
            << "bit " << bit;
}

TEST(TestScreen, OutputsAndChannels)
{
    fake_pc::reset();
    ASSERT_EQ(_7342_Init(0, 0x2C0), STATUS_OK);
    // The low byte 0x55 goes to 0x2CD first, then the high byte 0xAA to 0x2CC.
    write_digital_outputs(0xAA55);
    output_da_channel(3, 5.0f, 31);
    output_da_channel(0, 2.5f, 112);
    EXPECT_EQ(fake_pc::port_trace(), (Trace{"W 0x2CD 0x55", "W 0x2CC 0xAA", "W 0x2C6 0x0F", "W 0x2C7 0xFF",
                                            "W 0x2C0 0x07", "W 0x2C1 0xFF"}));
    EXPECT_EQ(fake_pc::row_text(7, 68, 73), "  5.00");
    EXPECT_EQ(fake_pc::cell(7, 68).attr, 31);
}

}  // namespace
