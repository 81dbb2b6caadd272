// Shows the map just built, 24 lines at a time with a status line, until Esc.
#pragma once

#include <functional>

#include "shell/program.h"

namespace zv {

void view_map(Program& program);

// Called after every page and its status line are drawn, before the next key is read or
// the next page of End's paging is drawn.
using PageDrawnObserver = std::function<void(const Program&)>;

// view_map, telling `on_page_drawn` of every page drawn, including the pages that End pages
// through without waiting for a key in between. It exists for the tests: End's paging draws
// page after page with no key read between them, so a hook in the machine cannot see each
// page. The tool itself calls view_map.
void view_map_observed(Program& program, const PageDrawnObserver& on_page_drawn);

}  // namespace zv
