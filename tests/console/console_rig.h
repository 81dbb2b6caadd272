// The console classes on a fake machine, wired as the program wires them.
#pragma once

#include <string>

#include "console/console_session.h"
#include "console/keyboard.h"
#include "console/screen_writer.h"
#include "tests/support/fake_machine.h"

namespace zv::test {

struct ConsoleRig {
    FakeMachine machine;
    ConsoleSession session;
    LineBuffer line{};
    ScreenWriter screen{machine};
    Keyboard keyboard{machine, screen, session, line};

    // The 00h-ended text at the start of the line buffer.
    std::string line_text() const { return reinterpret_cast<const char*>(line.data()); }
};

}  // namespace zv::test
