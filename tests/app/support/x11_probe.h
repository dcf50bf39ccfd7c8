// Looks at top-level windows the way a window manager would. Kept apart from Qt and
// GoogleTest headers because Xlib's macros (None, Bool, Status) clash with both.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorvel::test {

struct X11Window {
    unsigned long id = 0;
    int width = 0;
    int height = 0;
};

// A viewable top-level window whose _NET_WM_NAME is `title`, on $DISPLAY.
std::optional<X11Window> findMappedWindow(const std::string& title);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool sendDeleteWindow(unsigned long window);
// The largest icon in the window's _NET_WM_ICON (what task bars and window switchers show), as
// width and height; 0 x 0 when it has none.
std::pair<int, int> largestIcon(unsigned long window);

}  // namespace quorvel::test
