// Cursor position, visibility and shape from XFixes.
//
// The state is polled many times a second, so a poll must not wait on the server while nothing
// moves. The shape's serial comes from XFixes' cursor-change events and movement from XInput2's
// raw motion events (devices and XTest alike), both queued by the server on this connection.
// After a movement the position is asked for and awaited (one small QueryPointer round trip).
// Otherwise the position is still asked for on every poll, but its answer is collected on the
// next poll instead of awaited, since a pointer warped by a program makes no raw motion: such a
// jump shows one poll later, and a resting pointer costs no wait. The cursor's picture
// (GetCursorImage, up to kilobytes) is read again only when the cursor changed. A server without
// XInput2 gets an awaited QueryPointer on every poll.
//
// The same two notices let a caller sleep while nothing moves: waitForChange blocks on the
// connection until one arrives (on a thread of its own, hence the lock). A notice it takes is
// held for the next poll, and once someone waits, every poll ends with nothing left in the
// connection's queue, so a notice arriving after it always wakes the waiter's poll().
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "linux/cursor_backends.h"
#include "x11/capture_xcb.h"

namespace quorvel::native::x11 {

namespace {

class CursorReader {
public:
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> shapeImage() {
        std::lock_guard lock(mutex_);
        return read();
    }

    // Position as of this or the previous poll (see above); serial and visibility as of the last
    // cursor change.
    bool state(CursorState& out) {
        std::lock_guard lock(mutex_);
        if (!readState(out)) return false;
        if (watched_) hold(drainChanges());
        return true;
    }

    // 1 when a notice of movement or of a new cursor arrived (or was held), 0 after timeoutMs
    // without one, -1 without notices.
    int waitForChange(int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int fd = -1;
            {
                std::lock_guard lock(mutex_);
                if (!connect()) return -1;
                // Without both notices a movement or a new cursor could pass unseen.
                if (rawMotion_ < 0 || cursorNotify_ < 0) return -1;
                watched_ = true;
                hold(drainChanges());
                if (held_.cursor || held_.moved) return 1;
                fd = xcb_get_file_descriptor(display_.conn.get());
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return 0;
            pollfd readable{fd, POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR) return -1;
            if (ready == 0) return 0;
        }
    }

private:
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> read() {
        if (!connect()) return nullptr;
        xcb_connection_t* c = display_.conn.get();
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (reply) remember(*reply);
        return reply;
    }

    bool readState(CursorState& out) {
        if (!connect()) return false;
        Changes changes = drainChanges();
        changes.cursor |= held_.cursor;
        changes.moved |= held_.moved;
        held_ = {};
        if (cursorNotify_ < 0 || changes.cursor || !known_) {
            dropQuestion();  // its answer would be older than the picture's position
            auto image = read();
            if (!image) return false;
            position_ = std::pair<int32_t, int32_t>{image->x, image->y};
        } else if (rawMotion_ < 0 || changes.moved || !position_) {
            if (!queryPosition()) return false;
        } else {
            collectPosition();
        }
        if (rawMotion_ >= 0) askPosition();
        out.x = position_->first;
        out.y = position_->second;
        out.visible = visible_;
        out.handle = serial_;
        return true;
    }

    struct Changes {
        bool cursor = false;  // the picture must be read again
        bool moved = false;   // the position must be asked for and awaited
    };

    void hold(const Changes& changes) {
        held_.cursor |= changes.cursor;
        held_.moved |= changes.moved;
    }

    void dropQuestion() {
        if (pending_) xcb_discard_reply(display_.conn.get(), pending_->sequence);
        pending_.reset();
    }

    // Asks and waits; an earlier question still in flight is dropped.
    bool queryPosition() {
        dropQuestion();
        xcb_connection_t* c = display_.conn.get();
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, display_.root), nullptr));
        if (!pointer) return false;
        position_ = std::pair<int32_t, int32_t>{pointer->root_x, pointer->root_y};
        return true;
    }

    // Takes the answer to the previous poll's question if it is there; never waits.
    void collectPosition() {
        if (!pending_) return;
        xcb_connection_t* c = display_.conn.get();
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c, pending_->sequence, &reply, &error)) return;  // in flight
        pending_.reset();
        XcbReply<xcb_query_pointer_reply_t> pointer(static_cast<xcb_query_pointer_reply_t*>(reply));
        XcbReply<xcb_generic_error_t> failed(error);
        if (pointer) position_ = std::pair<int32_t, int32_t>{pointer->root_x, pointer->root_y};
    }

    // Sends the question the next poll collects, unless one is in flight.
    void askPosition() {
        if (pending_) return;
        xcb_connection_t* c = display_.conn.get();
        pending_ = xcb_query_pointer(c, display_.root);
        xcb_flush(c);
    }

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

    // What changed since the last look, from the events queued on the connection.
    Changes drainChanges() {
        Changes changes;
        xcb_connection_t* c = display_.conn.get();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const int type = event->response_type & 0x7f;
            if (type == cursorNotify_) {
                changes.cursor = true;
            } else if (type == XCB_GE_GENERIC && rawMotion_ >= 0) {
                const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
                if (ge->extension == rawMotion_ && ge->event_type == XCB_INPUT_RAW_MOTION)
                    changes.moved = true;
            }
            std::free(event);
        }
        return changes;
    }

    // Raw motion reaches the root window whoever has the pointer or a grab (for clients of
    // XInput2 2.1 and later); the major opcode of XInput2 when selected, -1 without it.
    static int selectRawMotion(xcb_connection_t* c, xcb_window_t root) {
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
        if (!xi || !xi->present) return -1;
        XcbReply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (!version || version->major_version < 2) return -1;
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head)));
        return error ? -1 : xi->major_opcode;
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
        rawMotion_ = selectRawMotion(c, fresh.root);
        display_ = std::move(fresh);
        serial_ = 0;
        known_ = false;
        position_.reset();
        pending_.reset();
        held_ = {};
        return true;
    }

    std::mutex mutex_;
    Display display_;
    int cursorNotify_ = -1;
    int rawMotion_ = -1;  // XInput2's major opcode when raw motion is selected
    std::optional<std::pair<int32_t, int32_t>> position_;
    std::optional<xcb_query_pointer_cookie_t> pending_;  // the next poll's answer
    bool known_ = false;  // serial_ and visible_ describe the current cursor
    uint32_t serial_ = 0;
    bool visible_ = false;
    Changes held_;          // notices a waiter took, for the next poll
    bool watched_ = false;  // someone waits for notices: polls leave none queued
};

CursorReader& reader() {
    static CursorReader* instance = new CursorReader();  // never destroyed: calls may come at exit
    return *instance;
}

}  // namespace

bool readCursorState(CursorState& state) {
    return reader().state(state);
}

int waitCursorChange(int timeoutMs) {
    return reader().waitForChange(timeoutMs);
}

bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) {
    auto image = reader().shapeImage();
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
