// Mutter sends a frame when the screen was redrawn and nothing on a still screen, with no damage
// rectangles: the delta encoder's change scan finds what changed. A buffer whose chunk is empty
// carries only a cursor update.
#include "portal/pipewire_stream.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace quorvel::native::portal {

namespace {

// Room for the cursor image in the metadata: the compositor picks a size in this range (mutter
// asks for the largest).
constexpr int kCursorSide = 384;
// Bytes of cursor metadata with a side by side bitmap at 4 bytes a pixel: side 64 adds 16384 bytes
// to the two header structs.
constexpr int cursorMetaSize(int side) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

void initPipeWire() {
    // A function-local static runs its initialiser once, even when threads race, so pw_init is
    // called once per process.
    static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}

// Pixel layouts we copy: where the blue byte is (0 = BGRx order, 2 = RGBx order).
bool blueFirst(spa_video_format f) {
    // These two already have the byte order the pixels buffer keeps, so copyFrame copies their
    // rows unchanged.
    return f == SPA_VIDEO_FORMAT_BGRx || f == SPA_VIDEO_FORMAT_BGRA;
}

}  // namespace

// Shared between the PipeWire thread's callbacks and the reader threads; connect registers both
// hooks with a pointer to this object, which the static event tables cast back.
struct PipeWireStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamHook{};
    spa_hook coreHook{};

    // PipeWire thread only.
    spa_video_info_raw format{};

    // Guards the frame, sequence, ended and cursor fields below; it is mutable so the const cursor
    // readers can lock it.
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<uint8_t> pixels;  // newest frame, BGRA, width x height
    int32_t width = 0;
    int32_t height = 0;
    // Counts copied frames since the last disconnect; readers compare it with the value they last
    // saw, and waitFirstFrame treats any value above 0 as a frame.
    uint64_t sequence = 0;
    // Set by end on a stream error, an unconnected stream or a core error, and cleared only by
    // disconnect.
    bool ended = false;

    // True once any buffer has carried cursor metadata, even an invisible cursor.
    bool cursorKnown = false;
    CursorState cursor;
    std::vector<uint8_t> cursorRgba;
    CursorShape cursorShape;
    uint32_t cursorId = 0;
    // Bumped for each new bitmap and handed out as cursor.handle so readers can tell the shape
    // changed; disconnect does not reset it, so handles keep growing across connects.
    int64_t shapeGeneration = 0;

    static const pw_stream_events kStreamEvents;
    static const pw_core_events kCoreEvents;

    // The flag is set under the lock and the notify comes after unlocking, which wakes waitFrame
    // and waitFirstFrame; both test ended in their predicates.
    void end() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        arrived.notify_all();
    }

    // Runs on the PipeWire thread once the format is fixed: it keeps the video layout for
    // copyFrame, then states the buffer types and metadata wanted.
    void onParamChanged(uint32_t id, const spa_pod* param) {
        if (!param || id != SPA_PARAM_Format) return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
            return;
        }
        if (spa_format_video_raw_parse(param, &format) < 0) return;

        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[4];
        // Mask of buffer kinds this side accepts: plain pointers or memory file descriptors, which
        // MAP_BUFFERS lets PipeWire map.
        const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
        // The header metadata carries the corrupted flag that onProcess checks.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_VideoCrop), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(sizeof(spa_meta_region)))));
        // Default room for a 64-pixel cursor, allowed from 1 up to kCursorSide pixels square.
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1),
                                     cursorMetaSize(kCursorSide))));
        pw_stream_update_params(stream, params, 4);
    }

    // Called for every buffer, cursor-only ones included, under the lock.
    void readCursor(spa_buffer* buffer, const spa_meta_region* crop) {
        auto* meta = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!meta) return;
        const std::lock_guard<std::mutex> lock(mutex);
        cursorKnown = true;
        cursor.visible = spa_meta_cursor_is_valid(meta);
        if (!cursor.visible) return;
        // The position is made relative to the crop origin, matching copyFrame's coordinates: a
        // crop at x 100 and a cursor at x 150 give x 50.
        const int32_t offsetX = crop ? crop->region.position.x : 0;
        const int32_t offsetY = crop ? crop->region.position.y : 0;
        cursor.x = meta->position.x - offsetX;
        cursor.y = meta->position.y - offsetY;
        // An offset below the struct size means no bitmap in this buffer, so the stored shape
        // stays.
        if (meta->bitmap_offset < sizeof(spa_meta_cursor)) return;  // same shape as before
        const auto* bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
        const int32_t w = static_cast<int32_t>(bitmap->size.width);
        const int32_t h = static_cast<int32_t>(bitmap->size.height);
        const auto fmt = static_cast<spa_video_format>(bitmap->format);
        const bool bgra = fmt == SPA_VIDEO_FORMAT_BGRA;
        // A bitmap that is too large, in another format or with a short stride is ignored, and the
        // previous shape is kept.
        if (w <= 0 || h <= 0 || w > kCursorSide || h > kCursorSide ||
            (!bgra && fmt != SPA_VIDEO_FORMAT_RGBA) || bitmap->stride < w * 4) {
            return;
        }
        const auto* src = SPA_PTROFF(bitmap, bitmap->offset, const uint8_t);
        cursorRgba.resize(static_cast<size_t>(w) * h * 4);
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + static_cast<size_t>(y) * bitmap->stride;
            uint8_t* d = cursorRgba.data() + static_cast<size_t>(y) * w * 4;
            for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
                // The output is RGBA, so a BGRA source swaps its first and third bytes.
                d[0] = bgra ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgra ? s[0] : s[2];
                d[3] = s[3];
            }
        }
        cursorShape.width = w;
        cursorShape.height = h;
        cursorShape.hotspotX = meta->hotspot.x;
        cursorShape.hotspotY = meta->hotspot.y;
        cursorId = meta->id;
        cursor.handle = ++shapeGeneration;
    }

    // All queued buffers are taken and each older one returned at once, so only the newest is read
    // and a slow consumer drops frames instead of backing up the queue.
    void onProcess() {
        pw_buffer* newest = nullptr;
        while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
            if (newest) pw_stream_queue_buffer(stream, newest);
            newest = next;
        }
        if (!newest) return;
        spa_buffer* buffer = newest->buffer;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        auto* crop = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        if (crop && !spa_meta_region_is_valid(crop)) crop = nullptr;
        readCursor(buffer, crop);
        // Even a corrupted or empty buffer still updates the cursor above; only its pixels are
        // skipped.
        const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
        spa_data& data = buffer->datas[0];
        if (!corrupted && data.data && data.chunk && data.chunk->size > 0) copyFrame(data, crop);
        // The newest buffer is returned on every path after the copy.
        pw_stream_queue_buffer(stream, newest);
    }

    // Copies the cropped part of a buffer into pixels as BGRx, then wakes waiters.
    void copyFrame(const spa_data& data, const spa_meta_region* crop) {
        const auto fmt = format.format;
        const bool bgr = blueFirst(fmt);
        if (!bgr && fmt != SPA_VIDEO_FORMAT_RGBx && fmt != SPA_VIDEO_FORMAT_RGBA) return;
        const int32_t fullW = static_cast<int32_t>(format.size.width);
        const int32_t fullH = static_cast<int32_t>(format.size.height);
        // Without a stride the rows are taken as tightly packed: width 1920 gives 7680 bytes.
        const int32_t stride = data.chunk->stride > 0 ? data.chunk->stride : fullW * 4;
        int32_t left = 0, top = 0, w = fullW, h = fullH;
        // The crop is clamped into the frame: a crop at x 1900 with width 100 in a 1920-wide frame
        // keeps 20 columns.
        if (crop) {
            left = std::clamp(crop->region.position.x, 0, fullW);
            top = std::clamp(crop->region.position.y, 0, fullH);
            w = std::min(static_cast<int32_t>(crop->region.size.width), fullW - left);
            h = std::min(static_cast<int32_t>(crop->region.size.height), fullH - top);
        }
        // One past the last byte read: offset 0, a full 1920x1080 frame with stride 7680 needs
        // 1079*7680 + 1920*4 = 8294400 bytes.
        const size_t needed = static_cast<size_t>(data.chunk->offset) +
                              static_cast<size_t>(top + h - 1) * stride +
                              static_cast<size_t>(left + w) * 4;
        if (w <= 0 || h <= 0 || needed > data.maxsize) return;
        const uint8_t* base = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            pixels.resize(static_cast<size_t>(w) * h * 4);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* s =
                    base + static_cast<size_t>(top + y) * stride + static_cast<size_t>(left) * 4;
                uint8_t* d = pixels.data() + static_cast<size_t>(y) * w * 4;
                if (bgr) {
                    std::memcpy(d, s, static_cast<size_t>(w) * 4);
                } else {
                    // RGB sources swap red and blue and leave the fourth byte unwritten; waitFrame
                    // copies only three bytes a pixel and sets alpha itself.
                    for (int32_t x = 0; x < w; ++x) {
                        d[x * 4] = s[x * 4 + 2];
                        d[x * 4 + 1] = s[x * 4 + 1];
                        d[x * 4 + 2] = s[x * 4];
                    }
                }
            }
            width = w;
            height = h;
            ++sequence;
        }
        arrived.notify_all();
    }
};

// A stream that errors or disconnects ends the session, which waiters see as lost.
const pw_stream_events PipeWireStream::Impl::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            static_cast<Impl*>(data)->end();
    };
    events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<Impl*>(data)->onParamChanged(id, param);
    };
    events.process = [](void* data) { static_cast<Impl*>(data)->onProcess(); };
    return events;
}();

const pw_core_events PipeWireStream::Impl::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    // Only errors on the core object itself end the stream; errors for other ids are ignored.
    events.error = [](void* data, uint32_t id, int, int, const char*) {
        if (id == PW_ID_CORE) static_cast<Impl*>(data)->end();
    };
    return events;
}();

PipeWireStream::PipeWireStream() : impl_(std::make_unique<Impl>()) {}

PipeWireStream::~PipeWireStream() {
    disconnect();
}

// The descriptor is closed on each failure that happens before a core exists; once
// pw_context_connect_fd succeeds, the core owns it and disconnect releases it.
bool PipeWireStream::connect(int fd, uint32_t node) {
    disconnect();
    initPipeWire();
    Impl& d = *impl_;
    d.loop = pw_thread_loop_new("quorvel-screencast", nullptr);
    if (!d.loop) {
        ::close(fd);
        return false;
    }
    d.context = pw_context_new(pw_thread_loop_get_loop(d.loop), nullptr, 0);
    if (!d.context || pw_thread_loop_start(d.loop) < 0) {
        ::close(fd);
        disconnect();
        return false;
    }
    // The loop thread already runs, so the lock keeps it from dispatching while the core, stream
    // and listeners are set up.
    pw_thread_loop_lock(d.loop);
    d.core = pw_context_connect_fd(d.context, fd, nullptr, 0);
    bool ok = d.core != nullptr;
    if (ok) {
        pw_core_add_listener(d.core, &d.coreHook, &Impl::kCoreEvents, &d);
        d.stream =
            pw_stream_new(d.core, "quorvel-screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        ok = d.stream != nullptr;
    }
    if (ok) {
        pw_stream_add_listener(d.stream, &d.streamHook, &Impl::kStreamEvents, &d);
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        spa_rectangle defSize = SPA_RECTANGLE(1920, 1080);
        spa_rectangle minSize = SPA_RECTANGLE(1, 1);
        spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
        spa_fraction defRate = SPA_FRACTION(30, 1);
        spa_fraction minRate = SPA_FRACTION(0, 1);
        spa_fraction maxRate = SPA_FRACTION(60, 1);
        const spa_pod* params[1];
        // The enum choice lists its default first (BGRx) and then the four accepted formats; size
        // may be 1 to 16384 square and rate 0 to 60 frames a second, default 30.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
        // AUTOCONNECT links to the portal's node; MAP_BUFFERS maps the memory so data.data is
        // readable in onProcess.
        ok = pw_stream_connect(d.stream, PW_DIRECTION_INPUT, node,
                               static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                            PW_STREAM_FLAG_MAP_BUFFERS),
                               params, 1) == 0;
    } else if (!d.core) {
        ::close(fd);  // not taken over by a core
    }
    pw_thread_loop_unlock(d.loop);
    if (!ok) disconnect();
    return ok;
}

void PipeWireStream::disconnect() noexcept {
    Impl& d = *impl_;
    // Stopping the loop thread first keeps callbacks from running during teardown; objects then go
    // stream, core, context, loop, the reverse of creation.
    if (d.loop) pw_thread_loop_stop(d.loop);
    if (d.stream) pw_stream_destroy(d.stream);
    if (d.core) pw_core_disconnect(d.core);
    if (d.context) pw_context_destroy(d.context);
    if (d.loop) pw_thread_loop_destroy(d.loop);
    d.stream = nullptr;
    d.core = nullptr;
    d.context = nullptr;
    d.loop = nullptr;
    // The shared state is reset so a later connect starts from sequence 0; the cursor bitmap and
    // shape generation are kept.
    const std::lock_guard<std::mutex> lock(d.mutex);
    d.pixels.clear();
    d.width = d.height = 0;
    d.sequence = 0;
    d.ended = false;
    d.cursorKnown = false;
    d.cursor = CursorState{};
}

PipeWireStream::Wait PipeWireStream::waitFrame(uint64_t& seen, uint32_t timeoutMs,
                                               FrameBuffer& out) {
    Impl& d = *impl_;
    // Ended wins over a new frame; a zero timeout only checks what is already there.
    std::unique_lock<std::mutex> lock(d.mutex);
    const bool fresh = d.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [&] { return d.ended || d.sequence > seen; });
    if (d.ended) return Wait::lost;
    if (!fresh) return Wait::timeout;
    // The copy happens under the lock, so copyFrame on the PipeWire thread waits for it to finish.
    uint8_t* dst = out.prepare(d.width, d.height);
    const size_t count = static_cast<size_t>(d.width) * d.height;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * 4, d.pixels.data() + i * 4, 3);
        dst[i * 4 + 3] = 0xFF;
    }
    out.commit(d.width, d.height);
    // Frames in between are skipped: with seen 5 and sequence 8, frame 8 is copied and seen
    // becomes 8.
    seen = d.sequence;
    return Wait::frame;
}

bool PipeWireStream::lost() const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->ended;
}

bool PipeWireStream::waitFirstFrame(uint32_t timeoutMs) {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.mutex);
    // True only when a frame arrived and the stream has not ended.
    return d.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return d.ended || d.sequence > 0;
    }) && !d.ended;
}

bool PipeWireStream::cursorState(CursorState& state) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->cursorKnown) return false;
    state = impl_->cursor;
    return true;
}

bool PipeWireStream::cursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) const {
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    const Impl& d = *impl_;
    // A bitmap kept from an earlier connect is not returned until metadata arrives again, since
    // disconnect clears cursorKnown.
    if (!d.cursorKnown || !d.cursor.visible || d.cursorRgba.empty()) return false;
    const size_t bytes = d.cursorRgba.size();
    // The buffer must hold the whole bitmap: a 32x32 cursor needs 4096 bytes.
    if (capacity < 0 || static_cast<size_t>(capacity) < bytes) return false;
    std::memcpy(rgba, d.cursorRgba.data(), bytes);
    shape = d.cursorShape;
    return true;
}

}  // namespace quorvel::native::portal
