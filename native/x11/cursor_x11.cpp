// Cursor position, visibility and shape from XFixes.
//
// The state is polled many times a second, so a poll is one small QueryPointer round trip: the
// shape's serial comes from XFixes' cursor-change events, which the server queues on this
// connection, and the cursor's picture (GetCursorImage, up to kilobytes) is read again only when
// one arrives. X has no "cursor hidden" query; applications hide the pointer by giving it a
// fully transparent cursor, so a cursor without one visible pixel counts as hidden.
// Threading: one calling thread (the app's UI thread); the connection is opened on first use
// and kept, re-opened if the server connection broke.
#include <xcb/xfixes.h>

#include <algorithm>

#include "linux/cursor_backends.h"
#include "x11/capture_xcb.h"

namespace quorvel::native::x11 {

namespace {

class CursorReader {
public:
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> read() {
        if (!connect()) return nullptr;
        xcb_connection_t* c = display_.conn.get();
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (reply) remember(*reply);
        return reply;
    }

    // Position from QueryPointer; serial and visibility as of the last cursor change.
    bool state(CursorState& out) {
        if (!connect()) return false;
        if (cursorNotify_ < 0 || drainChanges() || !known_) {
            auto image = read();
            if (!image) return false;
            out.x = image->x;
            out.y = image->y;
        } else {
            xcb_connection_t* c = display_.conn.get();
            XcbReply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, display_.root), nullptr));
            if (!pointer) return false;
            out.x = pointer->root_x;
            out.y = pointer->root_y;
        }
        out.visible = visible_;
        out.handle = serial_;
        return true;
    }

private:
    // Whether the cursor shows any pixel; remembered with its serial.
    void remember(const xcb_xfixes_get_cursor_image_reply_t& image) {
        known_ = true;
        if (image.cursor_serial == serial_ && serial_ != 0) return;
        serial_ = image.cursor_serial;
        if (image.width == 0 || image.height == 0) {
            visible_ = false;
            return;
        }
        const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(&image);
        const int n = xcb_xfixes_get_cursor_image_cursor_image_length(&image);
        visible_ = std::any_of(px, px + n, [](uint32_t p) { return (p >> 24) != 0; });
    }

    // True when the cursor changed since the last look (the picture must be read again).
    bool drainChanges() {
        bool changed = false;
        xcb_connection_t* c = display_.conn.get();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == cursorNotify_) changed = true;
            std::free(event);
        }
        return changed;
    }

    bool connect() {
        if (display_ && !display_.broken()) return true;
        Display fresh;
        if (!fresh.open()) return false;
        xcb_connection_t* c = fresh.conn.get();
        const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!fixes || !fixes->present) return false;
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (!version || version->major_version < 1) return false;
        // Cursor-change events need XFixes 2; without them every poll reads the picture.
        if (version->major_version >= 2) {
            xcb_xfixes_select_cursor_input(c, fresh.root,
                                           XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            cursorNotify_ = fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
        } else {
            cursorNotify_ = -1;
        }
        display_ = std::move(fresh);
        serial_ = 0;
        known_ = false;
        return true;
    }

    Display display_;
    int cursorNotify_ = -1;
    bool known_ = false;  // serial_ and visible_ describe the current cursor
    uint32_t serial_ = 0;
    bool visible_ = false;
};

CursorReader& reader() {
    static CursorReader* instance = new CursorReader();  // never destroyed: calls may come at exit
    return *instance;
}

}  // namespace

bool readCursorState(CursorState& state) {
    return reader().state(state);
}

bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) {
    auto image = reader().read();
    if (!image || image->width == 0 || image->height == 0) return false;
    const int64_t pixels = static_cast<int64_t>(image->width) * image->height;
    if (capacity < pixels * 4) return false;
    if (xcb_xfixes_get_cursor_image_cursor_image_length(image.get()) < pixels) return false;
    const uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    for (int64_t i = 0; i < pixels; ++i) {
        const uint32_t p = src[i];
        const uint32_t a = p >> 24;
        uint8_t* d = rgba + i * 4;
        if (a == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        // XFixes hands out premultiplied ARGB; undo the premultiplication with rounding.
        auto straight = [a](uint32_t c) {
            return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        d[0] = straight((p >> 16) & 0xff);
        d[1] = straight((p >> 8) & 0xff);
        d[2] = straight(p & 0xff);
        d[3] = static_cast<uint8_t>(a);
    }
    shape.width = image->width;
    shape.height = image->height;
    shape.hotspotX = image->xhot;
    shape.hotspotY = image->yhot;
    return true;
}

}  // namespace quorvel::native::x11
