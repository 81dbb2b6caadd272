#include "batch/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "host/files/whole_io.h"

namespace zv::batch {
namespace {

using namespace std::chrono_literals;

// Runs shorter than this never show the line.
constexpr auto kQuietStart = 1s;

// Back to the start of the line, and everything after the cursor erased.
constexpr std::string_view kErase = "\r\x1b[K";

void write_text(int fd, std::string_view text) {
    host::write_all(fd, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace

ProgressLine::ProgressLine(int fd, bool wanted, std::string label, Clock clock)
    : fd_(fd),
      on_(wanted && ::isatty(fd) == 1),
      label_(std::move(label)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    if (!on_) return;
    start_ = clock_();
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) columns_ = size.ws_col;
}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::show(std::string_view phase, uint64_t done, uint64_t total) {
    if (!on_) return;
    const int percent = total == 0 ? 100 : static_cast<int>(std::min(done, total) * 100 / total);
    if (percent == percent_ && phase == phase_) return;
    percent_ = percent;
    phase_.assign(phase);
    if (!showing_ && clock_() - start_ < kQuietStart) return;
    showing_ = true;
    std::string text = label_ + ": " + phase_ + " " + std::to_string(percent) + "%";
    // A line that wrapped could not be redrawn in place: a long label loses its start,
    // never in the middle of a UTF-8 character.
    if (columns_ > 1 && text.size() >= columns_) {
        size_t cut = text.size() - (columns_ - 1);
        while (cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) ++cut;
        text.erase(0, cut);
    }
    write_text(fd_, std::string(kErase) + text);
}

void ProgressLine::clear() {
    if (!showing_) return;
    showing_ = false;
    write_text(fd_, kErase);
}

}  // namespace zv::batch
