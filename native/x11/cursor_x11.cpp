// Cursor position, visibility and shape from XFixes.
//
// One GetCursorImage round trip answers everything: position, shape serial and the
// premultiplied ARGB picture. X has no "cursor hidden" query; applications hide the pointer
// by giving it a fully transparent cursor, so a cursor without one visible pixel counts as
// hidden.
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
        return reply;
    }

    // Whether the cursor of `serial` shows any pixel; remembered for the last shape, since
    // the state is polled many times a second with the same cursor.
    bool visible(const xcb_xfixes_get_cursor_image_reply_t& image) {
        if (image.width == 0 || image.height == 0) return false;
        if (image.cursor_serial == cachedSerial_ && cachedSerial_ != 0) return cachedVisible_;
        const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(&image);
        const int n = xcb_xfixes_get_cursor_image_cursor_image_length(&image);
        cachedVisible_ = std::any_of(px, px + n, [](uint32_t p) { return (p >> 24) != 0; });
        cachedSerial_ = image.cursor_serial;
        return cachedVisible_;
    }

private:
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
        display_ = std::move(fresh);
        cachedSerial_ = 0;
        return true;
    }

    Display display_;
    uint32_t cachedSerial_ = 0;
    bool cachedVisible_ = false;
};

CursorReader& reader() {
    static CursorReader* instance = new CursorReader();  // never destroyed: calls may come at exit
    return *instance;
}

}  // namespace

bool readCursorState(CursorState& state) {
    auto image = reader().read();
    if (!image) return false;
    state.x = image->x;
    state.y = image->y;
    state.visible = reader().visible(*image);
    state.handle = image->cursor_serial;
    return true;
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
