/*
 * Puts both ways of reporting a failure through one table of function pointers. Both must beep
 * once, show the message at the cursor and take one key; they differ in whether they come back or
 * throw ReturnToMenuSignal.
 */
#include "shell/failure.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_machine.h"
#include "texts/text_builder.h"

namespace zv::test {
namespace {

using namespace texts;

constexpr auto kMessage = screen_text(attr(0x0C), "Disk full", KEEPCURSOR);

// What the screen and the speaker showed when the report waited for its key.
struct AtWait {
    // Stays -1 until the first key read, so the hook records that moment only and a later read
    // cannot overwrite it.
    int bells = -1;
    std::string row;
};

TEST(Failure, BeepsShowsTheMessageAndWaitsForOneKey) {
    struct Case {
        const char* name;
        void (*report)(Program&, const uint8_t*);
        bool returns_to_menu;
    };
    const Case cases[] = {
        {"report_failure comes back to its caller", report_failure, false},
        {"fail_to_menu goes back to the menu", fail_to_menu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        Program program(machine, {});
        program.screen.set_cursor(3, 10);
        AtWait at_wait;
        machine.on_key_read([&at_wait](FakeMachine& m) {
            if (at_wait.bells < 0) at_wait = {m.bells(), m.text(3)};
        });
        // With two keys queued, a report that took none would leave 2 and one that took both would
        // leave 0.
        machine.type("ab");

        bool went_to_menu = false;
        try {
            c.report(program, kMessage.data());
        } catch (const ReturnToMenuSignal&) {
            went_to_menu = true;
        }

        EXPECT_EQ(went_to_menu, c.returns_to_menu);
        EXPECT_EQ(at_wait.bells, 1) << "the beep comes before the wait";
        EXPECT_EQ(at_wait.row.substr(10, 23), "Disk full PRESS ANY KEY");
        EXPECT_EQ(machine.attribute_at(3, 10), 0x0C);
        // "Disk full" fills columns 10 to 18 and a blank follows, so column 20 is the P of the
        // prompt, whose attribute has the blink bit set.
        EXPECT_EQ(machine.attribute_at(3, 20), 0x87);
        EXPECT_EQ(machine.bells(), 1);
        EXPECT_EQ(machine.keys_left(), 1u) << "exactly one key is taken";
    }
}

}  // namespace
}  // namespace zv::test
