/*
 * Connects to the X server and checks its screen and monitor layout for the capture sources. open
 * picks the screen that xcb_connect names out of the connection setup, hasBgrxPixels then confirms
 * the pixel layout the copying code relies on, and queryMonitors asks RandR 1.5 for monitors,
 * falling back to the whole root screen as one rectangle.
 */
#include "capture_xcb.h"

#include <xcb/randr.h>

#include <cstring>

namespace quorvel::native::x11 {

bool Display::open() {
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so broken() rather than a null
    // check detects the failure.
    conn.reset(xcb_connect(nullptr, &screenNumber));
    screen = nullptr;
    root = 0;
    if (broken()) {
        conn.reset();
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    // Screens come in setup order; walk to the index xcb_connect reported as the default.
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            screen = it.data;
            root = screen->root;
            return true;
        }
    }
    // A screen number past the list closes the connection, so operator bool stays false.
    conn.reset();
    return false;
}

bool Display::hasBgrxPixels() const {
    if (!screen) return false;
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    if (screen->root_depth != 24 && screen->root_depth != 32) return false;
    xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup);
    for (; f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            // The first pixmap format of the root depth decides; 32 bits per pixel with 32-bit row
            // padding means each row is exactly width x 4 bytes.
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
        }
    }
    return false;
}

bool queryMonitors(const Display& display, std::vector<MonitorRect>& out) {
    out.clear();
    if (!display) return false;
    xcb_connection_t* c = display.conn.get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // The server may answer with an older version; below 1.5 there is no GetMonitors.
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
                c, xcb_randr_get_monitors(c, display.root, 1), nullptr));
            if (monitors) {
                xcb_randr_monitor_info_iterator_t it =
                    xcb_randr_get_monitors_monitors_iterator(monitors.get());
                for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t* m = it.data;
                    // Zero-sized monitors are skipped; if every one is, the whole-screen fallback
                    // below is used.
                    if (m->width == 0 || m->height == 0) continue;
                    out.push_back(MonitorRect{m->x, m->y, m->width, m->height});
                }
                if (!out.empty()) return true;
            }
        }
    }
    // The RandR requests can break the connection; the screen is then not read.
    if (display.broken()) return false;
    out.push_back(
        MonitorRect{0, 0, display.screen->width_in_pixels, display.screen->height_in_pixels});
    return true;
}

}  // namespace quorvel::native::x11
