// How far a long batch run has come, as e2fsck -C shows it: one line on standard error
// with the phase and the share done, redrawn in place and erased at the end. It shows
// only where standard error is a terminal, and only once the run has passed one second,
// so short runs, pipes and logs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zv::batch {

class ProgressLine {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A line on `fd`, headed by `label` ("zanthorvexillian: disk.img"), when `wanted` and
    // `fd` is a terminal; otherwise show() and clear() do nothing. `clock` (the steady
    // clock when empty) tells the time; the run starts at the construction.
    ProgressLine(int fd, bool wanted, std::string label, Clock clock = {});
    // Erases the line if it is showing.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `phase` has done `done` of `total`. Draws only when the phase or the whole percent
    // changes, so it is cheap to call often.
    void show(std::string_view phase, uint64_t done, uint64_t total);
    // Erases the line, so that what follows on standard error starts a line of its own.
    void clear();
    // Whether show() can ever draw: a reader of many pieces asks once, and then skips
    // its calls altogether when not.
    bool on() const { return on_; }

  private:
    int fd_;
    bool on_ = false;
    std::string label_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::string phase_;  // the phase and percent last asked for
    int percent_ = -1;
    bool showing_ = false;
    size_t columns_ = 0;  // the terminal's width; 0 when it does not say
};

}  // namespace zv::batch
