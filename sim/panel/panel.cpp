// SPDX-License-Identifier: MIT
#include "panel.h"

#include "card_wait.h"
#include "da_range.h"
#include "da_scale.h"
#include "faults.h"
#include "meter_text.h"
#include "number_text.h"
#include "panel_terminal.h"
#include "terminal_keys.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

using namespace panel_terminal;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the card cannot be watched, it is looked at this often: a change
// reaches the screen within one 60 Hz frame.
constexpr auto TICK = 8ms;
// Frames at most this often, as the kit's programs send theirs.
constexpr auto MIN_FRAME_INTERVAL = 4ms;
constexpr auto CHART_STEP = 100ms;  // one column of the strip chart
constexpr std::size_t CHART_SAMPLES = 512;
constexpr std::size_t LOG_LINES_KEPT = 64;
constexpr int MIN_ROWS = 24;
constexpr int MIN_COLS = 80;
constexpr int BITS_COL = 18;  // where bit 15 stands; each bit 3 columns wide
constexpr int BITS_ROW = 9;   // the bit numbers; the switches are 4 rows below
constexpr int SWITCH_ROW = BITS_ROW + 4;
constexpr int DA_BAR_COL = 28;  // after "CH.00 4095  5.000 V current "

class Panel {
public:
    Panel(Card& card, const Glyphs& glyphs) : card_(card), glyphs_(glyphs) {}

    void run();

private:
    // Looking at the card.
    bool look();
    void follow_log();
    bool step_chart(Clock::time_point now);
    bool update_rates(Clock::time_point now);

    // Keys and the mouse.
    void take_input();
    void on_key(int key);
    void on_prompt_key(int key);
    void on_click(const MouseClick& click);
    void finish_prompt();

    // Drawing.
    void draw();
    void draw_da(int top, const FaultEffects& effects);
    void draw_bits(int top, const FaultEffects& effects);
    void draw_faults_and_bus(int top, int bottom);
    void draw_bottom();

    Card& card_;
    const Glyphs& glyphs_;
    // The kit's own key reader: keys as BIOS words, every sequence it does
    // not know dropped whole.
    KeyReader keys_{true};
    CardState state_;
    bool quit_ = false;
    bool dirty_ = true;

    std::array<std::deque<uint16_t>, 6> chart_;
    Clock::time_point next_chart_ = Clock::now();

    uint32_t epoch_ = 0;
    uint64_t next_seq_ = 1;
    uint64_t stalled_at_ = 0;
    std::deque<LogEntry> log_lines_;
    std::deque<LogEntry> write_lines_;  // the writes alone, as many kept
    bool writes_only_ = false;          // the log shows the writes alone
    uint64_t reads_ = 0, writes_ = 0, unseen_ = 0;
    Clock::time_point window_start_ = Clock::now();
    std::string rates_ = "Bus: measuring...";

    enum class Prompt { none, add, clear } prompt_ = Prompt::none;
    std::string typed_;
    std::string message_;
    bool message_is_error_ = false;
};

void Panel::run()
{
    sim::LogSlice start = card_.log_tail(LOG_LINES_KEPT);
    epoch_ = start.epoch;
    next_seq_ = start.next_seq;
    log_lines_.assign(start.entries.begin(), start.entries.end());
    for (const LogEntry& e : start.entries)
        if (e.write)
            write_lines_.push_back(e);
    // The panel rests until the card moves, a key comes or the chart or the
    // bus rates are due; where the card cannot be watched, it looks every
    // TICK.
    CardWaiter waiter(card_, ChangeWatch::Events::changes_and_accesses, TICK);
    Clock::time_point last_frame{};
    while (!quit_) {
        const CardMarks seen = card_.marks();
        auto now = Clock::now();
        bool changed = look();
        changed |= step_chart(now);
        changed |= update_rates(now);
        dirty_ |= changed;
        // As the kit's programs do: a change goes out as soon as it is
        // drawn, at most one frame a MIN_FRAME_INTERVAL.
        Clock::time_point due = std::min(next_chart_, window_start_ + 1s);
        if (dirty_ && now >= last_frame + MIN_FRAME_INTERVAL) {
            draw();
            dirty_ = false;
            last_frame = now;
        } else if (dirty_) {
            due = std::min(due, last_frame + MIN_FRAME_INTERVAL);
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        auto timeout = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        int waited = waiter.wait(seen, &input, std::max(timeout, std::chrono::milliseconds(0)));
        if (waited > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(input.revents & POLLIN))
            break;     // the terminal went away
        take_input();  // also a resize, which interrupts the wait
    }
}

bool Panel::look()
{
    CardState now = card_.state();
    bool changed = !(now == state_);
    state_ = std::move(now);
    uint64_t before = next_seq_;
    follow_log();
    return changed || next_seq_ != before;
}

void Panel::follow_log()
{
    LogSlice slice = card_.log_from(next_seq_);
    if (slice.epoch != epoch_) {  // power-cycled: the log starts again
        epoch_ = slice.epoch;
        log_lines_.clear();
        write_lines_.clear();
        slice = card_.log_from(1);
    }
    for (const LogEntry& e : slice.entries) {
        (e.write ? writes_ : reads_) += 1;
        log_lines_.push_back(e);
        if (e.write)
            write_lines_.push_back(e);
    }
    unseen_ += slice.skipped;
    while (log_lines_.size() > LOG_LINES_KEPT)
        log_lines_.pop_front();
    while (write_lines_.size() > LOG_LINES_KEPT)
        write_lines_.pop_front();
    next_seq_ = slice.next_seq;
    // An access claimed but never stored (its program killed in between)
    // must not stop the log for good.
    bool stalled = slice.entries.empty() && next_seq_ <= slice.newest_seq;
    if (stalled && stalled_at_ == next_seq_)
        ++next_seq_;
    stalled_at_ = stalled ? next_seq_ : 0;
}

bool Panel::step_chart(Clock::time_point now)
{
    if (now < next_chart_)
        return false;
    next_chart_ = now + CHART_STEP;
    bool moved = false;
    for (std::size_t ch = 0; ch < chart_.size(); ++ch) {
        auto& samples = chart_[ch];
        samples.push_back(state_.da[ch]);
        if (samples.size() > CHART_SAMPLES)
            samples.pop_front();
        // A chart of one value looks the same after a step.
        moved |= std::adjacent_find(samples.begin(), samples.end(), std::not_equal_to<>()) != samples.end();
    }
    return moved;
}

bool Panel::update_rates(Clock::time_point now)
{
    auto elapsed = now - window_start_;
    if (elapsed < 1s)
        return false;
    double seconds = std::chrono::duration<double>(elapsed).count();
    uint64_t seen = reads_ + writes_;
    // Accesses that went past unread are shared out as the ones seen were.
    double total = static_cast<double>(seen + unseen_) / seconds;
    double read_share = seen ? static_cast<double>(reads_) / static_cast<double>(seen) : 0.0;
    char text[96];
    std::snprintf(text, sizeof text, "Bus: %.0f reads/s  %.0f writes/s", total * read_share,
                  total * (1.0 - read_share));
    reads_ = writes_ = unseen_ = 0;
    window_start_ = now;
    bool changed = rates_ != text;
    rates_ = text;
    return changed;
}

// A key is its character (the low byte of its word): 0 for a key that has
// none (F1, Alt with a key, the arrows), which does nothing.
void Panel::take_input()
{
    for (;;) {
        bool resized = false;
        const std::optional<uint16_t> word = keys_.next(resized);
        const std::optional<MouseClick> click = keys_.take_click();
        if (!word && !resized && !click)
            return;
        dirty_ = true;
        if (word) {
            const int key = *word & 0xFF;
            if (prompt_ != Prompt::none)
                on_prompt_key(key);
            else
                on_key(key);
        } else if (prompt_ == Prompt::none) {
            // A resize or a click clears the last message, as a key does.
            message_.clear();
            if (click)
                on_click(*click);
        }
        if (quit_)
            return;
    }
}

void Panel::on_key(int key)
{
    message_.clear();
    if (key == 'q' || key == 'Q' || key == 27 || key == 3) {
        quit_ = true;
    } else if ((key >= '0' && key <= '9') || (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F')) {
        int bit = key <= '9' ? key - '0' : (key | 0x20) - 'a' + 10;
        card_.flip_switch(static_cast<unsigned>(bit));
    } else if (key == 'r' || key == 'R') {
        writes_only_ = !writes_only_;
    } else if (key == 'w' || key == 'W') {
        card_.set_wiring(state_.wiring == Wiring::loopback ? Wiring::switches : Wiring::loopback);
    } else if (key == '+') {
        prompt_ = Prompt::add;
        typed_.clear();
    } else if (key == '-') {
        prompt_ = Prompt::clear;
        typed_.clear();
    }
}

void Panel::on_prompt_key(int key)
{
    if (key == 27 || key == 3) {
        prompt_ = Prompt::none;
    } else if (key == '\r' || key == '\n') {
        finish_prompt();
    } else if (key == 127 || key == 8) {
        if (!typed_.empty())
            typed_.pop_back();
    } else if (key >= 32 && key < 127 && typed_.size() < 40) {
        typed_.push_back(static_cast<char>(key));
    }
}

std::vector<std::string> split_words(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

void Panel::finish_prompt()
{
    Prompt was = prompt_;
    prompt_ = Prompt::none;
    std::vector<std::string> words = split_words(typed_);
    message_is_error_ = true;
    if (was == Prompt::add) {
        auto parsed = parse_fault(words);
        if (auto* why = std::get_if<std::string>(&parsed)) {
            message_ = *why;
            return;
        }
        try {
            std::size_t number = card_.add_fault(std::get<Fault>(parsed));
            message_ = "fault " + std::to_string(number) + ": " + fault_text(std::get<Fault>(parsed));
            message_is_error_ = false;
        } catch (const CardError& e) {
            message_ = e.what();
        }
        return;
    }
    if (words.size() == 1 && words[0] == "all") {
        card_.clear_faults();
        message_ = "all faults cleared";
        message_is_error_ = false;
        return;
    }
    // A number as pxbsim fault clear reads it.
    const std::optional<uint32_t> number = words.size() == 1 ? parse_number(words[0]) : std::nullopt;
    if (!number || *number == 0) {
        message_ = "fault clear takes a fault's number or all";
    } else if (!card_.clear_fault(*number)) {
        message_ = "no fault " + words[0];
    } else {
        message_ = "fault " + words[0] + " cleared";
        message_is_error_ = false;
    }
}

void Panel::on_click(const MouseClick& click)
{
    // The switches row of draw_bits: "[1]" cells, bit 15 first; its label
    // switches the wiring.
    if (click.row != SWITCH_ROW)
        return;
    if (click.column >= BITS_COL && click.column < BITS_COL + 48)
        card_.flip_switch(static_cast<unsigned>(15 - (click.column - BITS_COL) / 3));
    else if (click.column < BITS_COL - 1)
        card_.set_wiring(state_.wiring == Wiring::loopback ? Wiring::switches : Wiring::loopback);
}

void Panel::draw()
{
    erase();
    if (LINES < MIN_ROWS || COLS < MIN_COLS) {
        put(0, 0,
            "pxbsim panel needs 80 x 24; this terminal has " + std::to_string(COLS) + " x " +
                std::to_string(LINES));
        put(1, 0, "q quits");
        refresh();
        return;
    }
    std::string title = " Simulated PXB-7342 \"" + card_.name() + "\"  ports " + hex(state_.base, 3) + "-" +
                        hex(state_.base + 15u, 3) + "  wiring: " + std::string(wiring_name(state_.wiring));
    attron(colour(TITLE) | A_BOLD);
    mvhline(0, 0, ' ', COLS);
    attroff(colour(TITLE) | A_BOLD);
    put(0, 0, title, colour(TITLE) | A_BOLD);
    FaultEffects effects = effects_of(state_.faults);
    if (effects.absent)
        put(1, 0, "ABSENT: no card answers, every port reads 0xFF", colour(FAULT) | A_BOLD | A_REVERSE);
    draw_da(2, effects);
    draw_bits(BITS_ROW, effects);
    draw_faults_and_bus(16, LINES - 2);
    draw_bottom();
    refresh();
}

void Panel::draw_da(int top, const FaultEffects& effects)
{
    // "CH.00 4095  5.000 V uni [bar] chart dead": the value a meter reads
    // with the channel's jumper, and the jumper, so that a code reads as
    // the voltage or current the jumper makes of it.
    int room = COLS - DA_BAR_COL - 3 - 6;
    int bar = std::max(10, room * 2 / 5);
    int chart = room - bar;
    for (int ch = 0; ch < 6; ++ch) {
        int row = top + ch;
        unsigned code = state_.da[ch];
        char text[40];
        std::snprintf(text, sizeof text, "CH.%02d %4u %s", ch, code,
                      meter_text(code, state_.da_ranges[ch]).c_str());
        put(row, 0, text, A_BOLD);
        put(row, 20, card_facts::da_range_name(state_.da_ranges[ch]));
        // The bar in eighths of a cell.
        int eighths = static_cast<int>(code * static_cast<unsigned>(bar) * 8 / 4095);
        std::string cells;
        for (int n = 0; n < bar; ++n) {
            int left = eighths - n * 8;
            cells += left >= 8 ? glyphs_.eighths[0] : left > 0 ? glyphs_.eighths[8 - left] : " ";
        }
        put(row, DA_BAR_COL, "[");
        put(row, DA_BAR_COL + 1, cells, colour(BAR));
        put(row, DA_BAR_COL + 1 + bar, "]");
        // The strip chart: newest at the right, one column a CHART_STEP.
        const auto& samples = chart_[ch];
        std::string line;
        int shown = std::min<int>(chart, static_cast<int>(samples.size()));
        for (int n = 0; n < chart - shown; ++n)
            line += ' ';
        for (int n = static_cast<int>(samples.size()) - shown; n < static_cast<int>(samples.size()); ++n)
            line += glyphs_.levels[std::min<unsigned>(samples[n], 4095) * 7 / 4095];
        put(row, DA_BAR_COL + 3 + bar, line, colour(LAMP));
        if (effects.da_dead & (1u << ch))
            put(row, COLS - 5, "DEAD", colour(FAULT) | A_BOLD);
    }
}

void Panel::draw_bits(int top, const FaultEffects& effects)
{
    // top: bit numbers; +1 output lamps; +2 output faults; +3 input lamps;
    // +4 switches; +5 input faults. Bit 15 first, each 3 columns wide:
    // " 15" over " ● " over "[1]".
    put(top + 1, 0, "Outputs  " + hex(state_.output_word, 4), A_BOLD);
    put(top + 3, 0, "Inputs   " + hex(state_.input_word, 4), A_BOLD);
    bool switches = state_.wiring == Wiring::switches;
    put(top + 3, BITS_COL + 49, switches ? "from switches" : "from outputs", colour(DIM));
    put(top + 4, 0, switches ? "Switches" : "Switches (w)", switches ? A_BOLD : colour(DIM));

    // Letters name the groups of shorted inputs.
    for (int bit = 15; bit >= 0; --bit) {
        int col = BITS_COL + (15 - bit) * 3;
        uint16_t mask = static_cast<uint16_t>(1u << bit);
        char number[8];
        std::snprintf(number, sizeof number, "%2d", bit);
        put(top, col, number, colour(DIM));
        bool out_on = state_.output_word & mask;
        put(top + 1, col + 1, out_on ? glyphs_.lamp_on : glyphs_.lamp_off,
            out_on ? colour(LAMP) | A_BOLD : A_NORMAL);
        bool in_on = state_.input_word & mask;
        put(top + 3, col + 1, in_on ? glyphs_.lamp_on : glyphs_.lamp_off,
            in_on ? colour(LAMP) | A_BOLD : A_NORMAL);
        bool up = state_.switches & mask;
        put(top + 4, col, up ? "[1]" : "[0]", switches ? A_REVERSE : colour(DIM));

        if (effects.do_stuck_low & mask)
            put(top + 2, col, "s0", colour(FAULT) | A_BOLD);
        if (effects.do_stuck_high & mask)
            put(top + 2, col, "s1", colour(FAULT) | A_BOLD);
        std::string marks;
        for (std::size_t g = 0; g < effects.di_shorts.size(); ++g)
            if (effects.di_shorts[g] & mask)
                marks = std::string("=") + static_cast<char>('A' + g);
        if (effects.di_stuck_low & mask)
            marks = "s0";
        if (effects.di_stuck_high & mask)
            marks = "s1";
        if (!marks.empty())
            put(top + 5, col, marks, colour(FAULT) | A_BOLD);
    }
}

void Panel::draw_faults_and_bus(int top, int bottom)
{
    // The faults in force, as many a row as fit.
    int row = top;
    std::string line = "Faults:";
    if (state_.faults.empty())
        line += " none";
    for (std::size_t n = 0; n < state_.faults.size(); ++n) {
        std::string item = "  " + std::to_string(n + 1) + " " + fault_text(state_.faults[n]);
        if (static_cast<int>(line.size() + item.size()) > COLS) {
            put(row++, 0, line, state_.faults.empty() ? A_NORMAL : colour(FAULT) | A_BOLD);
            line = "       ";
        }
        line += item;
    }
    put(row++, 0, line, state_.faults.empty() ? A_NORMAL : colour(FAULT) | A_BOLD);
    put(row, 0, rates_);
    if (writes_only_)
        put(row, static_cast<int>(rates_.size()) + 2, "log: writes only", A_BOLD);
    ++row;

    // The last accesses (or writes), newest at the bottom, in as many
    // columns as fit.
    const std::deque<LogEntry>& lines = writes_only_ ? write_lines_ : log_lines_;
    int rows = bottom - row;
    if (rows <= 0)
        return;
    constexpr int WIDTH = 20;  // "12345678 W 0x2CD 0x55"
    int log_columns = std::max(1, (COLS + 2) / (WIDTH + 4));
    std::size_t count = std::min(lines.size(), static_cast<std::size_t>(rows * log_columns));
    std::size_t first = lines.size() - count;
    for (std::size_t n = 0; n < count; ++n) {
        const LogEntry& e = lines[first + n];
        char text[48];
        std::snprintf(text, sizeof text, "%8llu %c 0x%03X 0x%02X",
                      static_cast<unsigned long long>(e.seq % 100000000), e.write ? 'W' : 'R', e.port,
                      e.value);
        int slot = static_cast<int>(n);
        put(row + slot % rows, (slot / rows) * (WIDTH + 4), text, colour(DIM));
    }
}

void Panel::draw_bottom()
{
    int row = LINES - 1;
    if (prompt_ != Prompt::none) {
        put(row - 1, 0,
            prompt_ == Prompt::add
                ? "di-stuck BIT 0|1, do-stuck BIT 0|1, di-short BIT BIT, da-dead CH, absent"
                : "a fault's number, or all",
            colour(DIM));
        mvhline(row, 0, ' ', COLS);
        put(row, 0, std::string(prompt_ == Prompt::add ? "fault add: " : "fault clear: ") + typed_ + "_",
            A_BOLD);
        return;
    }
    if (!message_.empty())
        put(row - 1, 0, message_, message_is_error_ ? colour(FAULT) | A_BOLD : A_BOLD);
    put(row, 0, "0-9 a-f/click: switch  w: wiring  +/-: add/clear fault  r: reads  q: quit", A_REVERSE);
}

}  // namespace

void run_panel(Card& card, CrashRestore& guard)
{
    CursesTerminal terminal(guard);
    Panel panel(card, terminal.glyphs());
    panel.run();
}

}  // namespace sim
