/*
 * Presents a PC to the DOS program on top of a Linux terminal, or on memory alone when there is no
 * terminal. Terminal input is read by poll_terminal() and read_keyboard() and sorted by
 * handle_input(); BIOS keys then wait in one type-ahead queue until read_keyboard() hands them
 * out. Drawing stays in screen memory until flush() shows it, before a wait and at intervals
 * during transfers. Exit signals are looked for at services and waits, and lead through
 * end_at_once() to finish(), which does its work once.
 */
#include "host/linux/linux_machine.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/exit_status.h"
#include "host/cp437/cp437.h"
#include "host/dos/command_tail.h"
#include "host/linux/screen_file.h"
#include "host/terminal/exit_signals.h"

namespace zv::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEgaInfoVga = 0x03;         // BL: 256 KiB of video memory
constexpr uint8_t kEgaSwitchesActive = 0x60;  // 40h:87h with bit 3 clear: the VGA is active
constexpr uint16_t kCrtControllerPort = 0x3D4;
constexpr uint16_t kColourStatusPort = 0x3DA;
constexpr uint16_t kMonochromeStatusPort = 0x3BA;
constexpr auto kFlushInterval = std::chrono::milliseconds(200);
// A BIOS keyboard buffer holds 15 keys; a little more forgives a burst of pasting.
constexpr size_t kTypeAheadLimit = 64;

constexpr uint64_t kTicksPer5s = 91;
constexpr uint64_t kMicrosecondsPer5s = 5'000'000;

uint64_t clock_microseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

// 18.2 ticks a second, 91 every 5 s, counted on the monotonic clock.
uint16_t clock_ticks() {
    // The cast keeps the low 16 bits, so the count wraps about once an hour (65,536 ticks at 18.2
    // a second). The clock's starting point is arbitrary: use differences between readings.
    return static_cast<uint16_t>(clock_microseconds() * kTicksPer5s / kMicrosecondsPer5s);
}

// Sleeps until the next tick is due, or until a signal comes.
void sleep_until_next_tick() {
    const uint64_t now = clock_microseconds();
    const uint64_t tick = now * kTicksPer5s / kMicrosecondsPer5s;
    // Rounded up, or the sleep could end a microsecond before the tick changes. At 100,000 us the
    // tick is 1; tick 2 starts at 10,000,000 / 91 = 109,890.1, so `next` is 109,891 and 9,891 us
    // are left.
    const uint64_t next = ((tick + 1) * kMicrosecondsPer5s + kTicksPer5s - 1) / kTicksPer5s;
    const uint64_t left = next > now ? next - now : 0;
    const timespec wait{static_cast<time_t>(left / 1'000'000),
                        static_cast<long>(left % 1'000'000) * 1000};
    // The sleep also ends when the descriptor becomes readable. With a negative descriptor the
    // count is 0 and ppoll() is a plain timed sleep.
    pollfd signals{signal_wake_fd(), POLLIN, 0};
    ppoll(&signals, signals.fd >= 0 ? 1 : 0, &wait, nullptr);
}

}  // namespace

std::string screen_file_content(const PcScreen& screen, bool binary) {
    if (binary) {
        const auto memory = screen.memory();
        return std::string(memory.begin(), memory.end());
    }
    std::string text;
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            append_utf8(text, cp437_to_unicode(screen.character_at(row, column)));
        }
        text += '\n';
    }
    return text;
}

bool wants_binary_screen(const std::string& file_name) {
    // Keeps the subtraction below from wrapping. A bare ".BIN" is long enough and counts as
    // binary.
    if (file_name.size() < 4) return false;
    std::string ending = file_name.substr(file_name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".bin";
}

// settings_ is declared before script_, so the keys are copied from the member; the parameter has
// already been moved from. A decoder exists exactly when a terminal does, which poll_terminal()
// and handle_input() rely on.
LinuxMachine::LinuxMachine(DriveTable drives, RunSettings settings,
                           std::unique_ptr<Terminal> terminal, Ender end)
    : DosMachine(std::move(drives), kWorkingDirectoryDrive),
      settings_(std::move(settings)),
      script_(settings_.keys.begin(), settings_.keys.end()),
      terminal_(std::move(terminal)),
      end_(std::move(end)) {
    set_command_tail(make_command_tail(settings_.tail_words));
    if (terminal_) decoder_ = std::make_unique<KeyDecoder>(*terminal_, terminal_->utf8());
}

LinuxMachine::~LinuxMachine() {
    finish();
}

bool LinuxMachine::finish() {
    if (finished_) return true;
    // Set before the work, so the destructor after an earlier call does nothing. Later calls
    // return true whatever the first one reported.
    finished_ = true;
    bool written = true;
    // Closed first, so that a message about the screen file is printed after the terminal has been
    // given back.
    if (terminal_) terminal_->close();
    if (settings_.headless && !settings_.screen_file.empty()) {
        const std::string problem = write_screen_file(
            settings_.screen_file,
            screen_file_content(screen(), wants_binary_screen(settings_.screen_file)),
            dos().mounted_images());
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: --screen %s: %s; the screen was not written\n", kProgramName,
                         settings_.screen_file.c_str(), problem.c_str());
            written = false;
        }
    }
    return written;
}

// std::exit() does not destroy objects on the stack, so finish() has to run here and not be left
// to the destructor. The exit below is reached when there is no `end_`, or when it returns.
void LinuxMachine::end_at_once(int status) {
    finish();
    if (end_) end_(status);
    std::fflush(nullptr);
    std::exit(status);
}

void LinuxMachine::check_for_exit() {
    if (const int number = pending_exit_signal()) end_at_once(exit_status::for_signal(number));
}

void LinuxMachine::flush() {
    if (!terminal_) return;
    terminal_->show(screen());
    last_flush_ = Clock::now();
}

void LinuxMachine::flush_if_due() {
    if (!terminal_ || Clock::now() - last_flush_ < kFlushInterval) return;
    flush();
    // Input is read here too, so Ctrl+C ends a long transfer and keys typed meanwhile are queued.
    poll_terminal();
}

void LinuxMachine::ring_bell() {
    if (terminal_) terminal_->bell();
}

void LinuxMachine::before_service() {
    check_for_exit();
}

void LinuxMachine::before_transfer() {
    check_for_exit();
    flush_if_due();
}

// Needs a terminal: the callers get here only with a decoder, which is made together with it.
void LinuxMachine::handle_input(const TerminalInput& input) {
    switch (input.kind) {
        case InputKind::Key:
            // A key typed behind the size notice would act on a screen nobody sees.
            if (!terminal_->fits()) return;
            if (type_ahead_.size() < kTypeAheadLimit) {
                type_ahead_.push_back(input.key);
            } else {
                ring_bell();  // as a full BIOS buffer does
            }
            return;
        case InputKind::Interrupt:
            // No break is needed here or after Quit: end_at_once() does not return.
            end_at_once(exit_status::for_signal(SIGINT));
        case InputKind::Quit:
            end_at_once(exit_status::for_signal(SIGQUIT));
        case InputKind::Suspend:
            terminal_->suspend();
            flush();
            return;
        case InputKind::Resize:
            terminal_->resized();
            flush();
            return;
        case InputKind::Redraw:
            terminal_->redraw();
            flush();
            return;
        case InputKind::Mouse:
            return;  // never asked for by the PC program
    }
}

void LinuxMachine::poll_terminal() {
    if (!decoder_) return;
    while (const auto input = decoder_->next(0)) handle_input(*input);
}

// ---- Video ----

uint8_t LinuxMachine::get_ega_info() {
    return kEgaInfoVga;
}

// Offsets are within the BIOS data area at segment 40h. An offset not listed reads as 0, so a
// program that needs another field needs a case here.
uint8_t LinuxMachine::bios_data_byte(uint16_t offset) {
    switch (offset) {
        case 0x49:
            return screen().mode();
        case 0x84:
            return kScreenRows - 1;
        case 0x87:
            return kEgaSwitchesActive;
        default:
            return 0;
    }
}

uint16_t LinuxMachine::bios_data_word(uint16_t offset) {
    switch (offset) {
        case 0x4A:
            return kScreenColumns;
        case 0x63:
            return kCrtControllerPort;
        default:
            return 0;
    }
}

uint8_t LinuxMachine::read_port(uint16_t port) {
    // Retrace comes and goes with every read, so that no wait for it can hang.
    if (port == kColourStatusPort || port == kMonochromeStatusPort) {
        // Flips bits 0 and 3 together: the reads give 09h, 00h, 09h and so on, so loops that wait
        // for either state end after at most two reads. Both ports share the toggle.
        retrace_toggle_ ^= 0x09;
        return retrace_toggle_;
    }
    return 0xFF;
}

std::span<uint8_t> LinuxMachine::video_memory(uint16_t segment) {
    if (segment == kColourVideoSegment) return screen().memory();
    // An empty span tells the caller that this segment has no video memory here.
    return {};
}

// ---- Keyboard and timer ----

BiosKey LinuxMachine::read_keyboard() {
    check_for_exit();
    // Scripted keys go before typed ones, even with a terminal. The script skips the type-ahead
    // queue and its limit.
    if (!script_.empty()) {
        const ScriptedKey next = script_.front();
        script_.pop_front();
        if (std::holds_alternative<ScriptedInterrupt>(next)) {
            end_at_once(exit_status::for_signal(SIGINT));
        }
        return std::get<BiosKey>(next);
    }
    if (!terminal_) end_at_once(exit_status::kKeysRanOut);
    for (;;) {
        if (!type_ahead_.empty()) {
            const BiosKey key = type_ahead_.front();
            type_ahead_.pop_front();
            return key;
        }
        // A key that is already waiting is acted on before anything is drawn, so that a
        // burst of keys reaches the terminal as one change.
        poll_terminal();
        if (!type_ahead_.empty()) continue;
        flush();
        // Waits without a time limit. It may come back with no input, and then the signal check
        // below still runs.
        if (const auto input = decoder_->next(-1)) handle_input(*input);
        check_for_exit();
    }
}

uint16_t LinuxMachine::get_tick_count() {
    check_for_exit();
    // Without a terminal each call counts as one tick, so a loop that waits for ticks ends without
    // real time passing and runs are repeatable.
    if (!terminal_) return headless_ticks_++;
    uint16_t now = clock_ticks();
    // The same tick twice means the program is probably waiting in a loop. The screen is shown,
    // input is taken and the process sleeps, where it would otherwise spin at full load. The first
    // call has no earlier reading and so never sleeps.
    if (last_tick_read_ == now) {
        flush();
        poll_terminal();
        sleep_until_next_tick();
        check_for_exit();
        now = clock_ticks();
    }
    last_tick_read_ = now;
    return now;
}

}  // namespace zv::host
