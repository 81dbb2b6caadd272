/*
 * Draws the menu as fixed texts at fixed rows and columns and puts the program's current values
 * after their labels, so a change to those values shows only after another call.
 */
#include "shell/main_menu.h"

#include "texts/menu_texts.h"

namespace zv {

void draw_main_menu(Program& program) {
    ScreenWriter& screen = program.screen;
    auto row = [&screen](uint8_t r, uint8_t column, const auto& text) {
        screen.set_cursor(r, column);
        screen.print_text(text.data());
    };

    screen.print_text(texts::kMenuClear.data());
    row(0, 25, texts::kTitleColour);
    screen.print_pattern(texts::kTitleTopEdge.data());
    row(1, 25, texts::kTitle);
    screen.set_cursor(2, 25);
    screen.print_pattern(texts::kTitleBottomEdge.data());
    row(6, 17, texts::kHardDiskOnly);
    row(9, 20, texts::kMenuFatMap);
    row(11, 20, texts::kMenuInfo);
    row(13, 20, texts::kMenuSave);
    row(15, 20, texts::kMenuToggle);
    // No cursor move comes first: the digit lands where the text before it left the cursor. 0
    // shows as 0 and any other value as 1.
    screen.put_char(program.start_reference == 0 ? '0' : '1');
    row(17, 20, texts::kMenuViewSaved);
    row(19, 20, texts::kMenuExit);
    row(21, 0, texts::kLocalDirLabel);
    screen.print_string(program.local_dir.data());
    row(22, 0, texts::kDefaultFileLabel);
    // With no default file the label stands alone.
    if (program.default_file[0] != '\0') screen.print_quoted(program.default_file.data());
    screen.hide_cursor();
}

}  // namespace zv
