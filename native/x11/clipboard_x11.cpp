// The X11 clipboard: the CLIPBOARD selection, images as "image/png" (or "image/bmp" when a
// program offers only that).
//
// One owner thread ("quorvel-clip") with its own X connection, started on the first call,
// lives for the rest of the process. It counts selection owner changes (XFixes), owns the
// selection after rs_clip_set_image and serves the image to other programs, large images with
// the INCR protocol. Reads run on the caller's thread with a short-lived connection of their
// own, so a read works while the owner thread is the owner.
//
// Lock order: the export's buffer mutex, then Owner::mutex.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clipboard_backend.h"
#include "linux/clipboard_backends.h"
#include "linux/x11_only.h"

namespace quorvel::native::clip::x11 {

namespace {

using namespace std::chrono_literals;

// Xlib connections are closed with XCloseDisplay when the owning pointer goes.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Bounds each read's wait for the owner's answer and how long own() waits for the owner thread to
// settle a request.
constexpr auto kReadTimeout = 3s;

// ---- owner thread -----------------------------------------------------------------------------

struct Atoms {
    // Atoms are per server, so each connection interns its own; the last names a private property
    // that readers receive into and the owner uses to obtain a server timestamp.
    Atom clipboard, targets, timestamp, incr, png, bmp, multiple, property;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)),
          incr(XInternAtom(d, "INCR", False)),
          png(XInternAtom(d, "image/png", False)),
          bmp(XInternAtom(d, "image/bmp", False)),
          multiple(XInternAtom(d, "MULTIPLE", False)),
          property(XInternAtom(d, "QUORVEL_CLIP", False)) {}
};

// One INCR transfer to another program: the next piece goes when it deletes the property.
struct IncrTransfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::vector<uint8_t>> data;
    // Bytes already sent; after the zero-length closing piece, finished makes the next delete
    // remove the entry.
    size_t offset = 0;
    bool finished = false;
};

// Holds the selection on its own thread: callers pass PNG bytes in pendingPng_, wake the thread
// through a pipe, then wait on settled_ until handled_ reaches their ticket.
class Owner {
public:
    static Owner* get() {
        // Built on the first call; if start fails, every later call also gets null, since the
        // static initialiser is not run again.
        static Owner* owner = [] {
            auto* o = new Owner;  // lives for the process
            if (!o->start()) {
                delete o;
                return static_cast<Owner*>(nullptr);
            }
            return o;
        }();
        return owner;
    }

    uint32_t sequence() const { return sequence_.load(); }

    // Takes the selection with these PNG bytes; true when the owner thread reports that it owns
    // the selection.
    bool own(std::vector<uint8_t> png) {
        std::unique_lock lock(mutex_);
        // Tickets make each caller wait for a takeSelection that read its request; two quick calls
        // may share one pass, which takes the latest PNG and settles both tickets.
        const uint64_t ticket = ++requested_;
        pendingPng_ = std::make_shared<const std::vector<uint8_t>>(std::move(png));
        const char wake = 1;
        // Writing under the lock is fine: wait_for releases it, letting takeSelection read the
        // request.
        if (::write(wakeWrite_, &wake, 1) != 1) return false;
        // After kReadTimeout the answer is false even if the owner thread finishes later.
        const bool done = settled_.wait_for(lock, kReadTimeout, [&] { return handled_ >= ticket; });
        return done && owning_;
    }

private:
    bool start() {
        display_.reset(XOpenDisplay(nullptr));
        if (!display_) return false;
        int eventBase = 0, errorBase = 0;
        // Without XFixes selection events sequence() could not count owner changes, so the owner
        // is not started.
        if (!XFixesQueryExtension(display_.get(), &eventBase, &errorBase)) return false;
        fixesEvent_ = eventBase;
        atoms_.emplace(display_.get());
        // An unmapped 1x1 window stands for this process as selection owner and receives the
        // PropertyNotify used for the timestamp.
        window_ = XCreateSimpleWindow(display_.get(), DefaultRootWindow(display_.get()), 0, 0, 1, 1,
                                      0, 0, 0);
        XSelectInput(display_.get(), window_, PropertyChangeMask);
        XFixesSelectSelectionInput(display_.get(), window_, atoms_->clipboard,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        XFlush(display_.get());
        int fds[2];
        // The pipe lets own() wake the thread, which otherwise blocks in poll on the X socket
        // alone.
        if (::pipe(fds) != 0) return false;
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        // Detached, because the owner lives for the process and the thread is never joined.
        std::thread([this] { run(); }).detach();
        return true;
    }

    void run() {
        pthread_setname_np(pthread_self(), "quorvel-clip");
        Display* d = display_.get();
        for (;;) {
            // XPending flushes output and reports events Xlib has already read into its queue,
            // which poll on the socket would not show.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                handle(e);
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            // A failed poll, such as one cut short by a signal, just restarts the loop.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                char buf[64];
                (void)::read(wakeRead_, buf, sizeof buf);
                takeSelection();
            }
        }
    }

    void takeSelection() {
        Display* d = display_.get();
        std::shared_ptr<const std::vector<uint8_t>> png;
        uint64_t ticket;
        {
            std::lock_guard lock(mutex_);
            png = pendingPng_;
            ticket = requested_;
        }
        // A server timestamp for the ownership: the time of a property change of our own.
        XChangeProperty(d, window_, atoms_->property, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent e;
        // XWindowEvent blocks until that event and leaves other events queued for the drain below.
        XWindowEvent(d, window_, PropertyChangeMask, &e);
        const Time now = e.xproperty.time;
        XSetSelectionOwner(d, atoms_->clipboard, window_, now);
        // Reading the owner back tells whether the claim held; a client with a later timestamp may
        // have won.
        const bool owning = XGetSelectionOwner(d, atoms_->clipboard) == window_;
        // The reply came after the server noted our own owner change, so its XFixes event is
        // queued now: count it before the caller reads the counter, or the caller would take
        // its own image for a new one.
        while (XPending(d)) {
            XEvent next;
            XNextEvent(d, &next);
            handle(next);
        }
        {
            std::lock_guard lock(mutex_);
            if (owning) {
                data_ = png;
                // The cached BMP belongs to the previous image.
                bmp_.reset();
                ownedSince_ = now;
            }
            owning_ = owning;
            handled_ = ticket;
        }
        settled_.notify_all();
    }

    void handle(XEvent& e) {
        // Every owner change of CLIPBOARD, ours included, bumps the counter that callers compare.
        if (e.type == fixesEvent_ + XFixesSelectionNotify) {
            ++sequence_;
            return;
        }
        switch (e.type) {
            // Another program took the selection; dropping the data makes later requests get
            // refused.
            case SelectionClear: {
                std::lock_guard lock(mutex_);
                data_.reset();
                bmp_.reset();
                owning_ = false;
                break;
            }
            case SelectionRequest:
                serve(e.xselectionrequest);
                break;
            case PropertyNotify:
                // A requestor deleting the property during INCR asks for the next piece.
                if (e.xproperty.state == PropertyDelete) continueIncr(e.xproperty);
                break;
            default:
                break;
        }
    }

    // Answers a request for our selection: TARGETS, TIMESTAMP, image/png or image/bmp.
    void serve(const XSelectionRequestEvent& r) {
        Display* d = display_.get();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = r.display;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        // None in the reply means refusal; it is replaced only once the property has been written.
        reply.property = None;
        // Obsolete clients send None as the property: the target names it then.
        const Atom property = r.property == None ? r.target : r.property;
        std::shared_ptr<const std::vector<uint8_t>> png;
        Time since;
        {
            std::lock_guard lock(mutex_);
            png = data_;
            since = ownedSince_;
        }
        // When no image is held, or for another selection, every request is refused.
        if (png && r.selection == atoms_->clipboard) {
            if (r.target == atoms_->targets) {
                Atom list[] = {atoms_->targets, atoms_->timestamp, atoms_->png, atoms_->bmp};
                XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(list), 4);
                reply.property = property;
            } else if (r.target == atoms_->timestamp) {
                // Xlib takes format-32 property data as longs, whatever the size of long.
                long t = long(since);
                XChangeProperty(d, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&t), 1);
                reply.property = property;
            } else if (r.target == atoms_->png || r.target == atoms_->bmp) {
                std::shared_ptr<const std::vector<uint8_t>> bytes = png;
                // The BMP is built only when asked for and then cached; bmpOf returns null when
                // the PNG cannot be decoded.
                if (r.target == atoms_->bmp) bytes = bmpOf(*png);
                if (bytes && sendData(r.requestor, property, r.target, std::move(bytes)))
                    reply.property = property;
            }
        }
        // The notification goes out whether the request was served or refused, so the requestor
        // need not wait for a time-out.
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    std::shared_ptr<const std::vector<uint8_t>> bmpOf(const std::vector<uint8_t>& png) {
        {
            std::lock_guard lock(mutex_);
            // Only the owner thread calls this, so converting outside the lock cannot race a
            // second conversion.
            if (bmp_) return bmp_;
        }
        Pixels p;
        if (!pngToPixels(png.data(), png.size(), p)) return nullptr;
        std::vector<uint8_t> dib = pixelsToDib(p.bgra.data(), p.width, p.height);
        auto file = std::make_shared<std::vector<uint8_t>>(14 + dib.size());
        auto& f = *file;
        const uint32_t total = uint32_t(f.size());
        f[0] = 'B';
        f[1] = 'M';
        // The total size is written little-endian into bytes 2 to 5; a 70-byte file gives 46 00 00
        // 00.
        for (int i = 0; i < 4; ++i) f[2 + i] = uint8_t(total >> (8 * i));
        // 54 fits the low byte and the other offset bytes stay zero from the vector's zero fill;
        // the offset takes the DIB to start with a 40-byte header and no colour table.
        f[10] = 14 + 40;  // pixel data offset
        std::memcpy(f.data() + 14, dib.data(), dib.size());
        std::lock_guard lock(mutex_);
        bmp_ = file;
        return bmp_;
    }

    size_t maxPiece() const {
        // The request size is in 4-byte units; stay well below it.
        long units = XExtendedMaxRequestSize(display_.get());
        // XExtendedMaxRequestSize is 0 when the server lacks BIG-REQUESTS.
        if (units == 0) units = XMaxRequestSize(display_.get());
        // A limit of 65535 units gives 262140 - 1024 = 261116 bytes, just below the 262144 cap;
        // servers with big requests reach the cap.
        return std::min<size_t>(size_t(units) * 4 - 1024, 256 * 1024);
    }

    bool sendData(Window requestor, Atom property, Atom type,
                  std::shared_ptr<const std::vector<uint8_t>> data) {
        Display* d = display_.get();
        if (data->size() <= maxPiece()) {
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data->data(),
                            int(data->size()));
            return true;
        }
        long size = long(data->size());
        // Watching the requestor's window is how its deletes reach continueIncr.
        XSelectInput(d, requestor, PropertyChangeMask);
        // The INCR property carries the total size as one 32-bit item.
        XChangeProperty(d, requestor, property, atoms_->incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        // The first piece goes only after the requestor deletes this INCR property.
        incr_.push_back(IncrTransfer{requestor, property, type, std::move(data)});
        return true;
    }

    void continueIncr(const XPropertyEvent& p) {
        Display* d = display_.get();
        for (auto it = incr_.begin(); it != incr_.end(); ++it) {
            // Matching by window and property lets several transfers run at once.
            if (it->requestor != p.window || it->property != p.atom) continue;
            // The zero-length piece was deleted too: the requestor has everything, so its window
            // is no longer watched.
            if (it->finished) {
                XSelectInput(d, it->requestor, NoEventMask);
                incr_.erase(it);
                return;
            }
            // 600000 bytes in 261116-byte pieces go as 261116, 261116, 77768, then 0.
            const size_t piece = std::min(maxPiece(), it->data->size() - it->offset);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            it->data->data() + it->offset, int(piece));
            it->offset += piece;
            // A zero-length piece ends the transfer.
            if (piece == 0) it->finished = true;
            XFlush(d);
            return;
        }
    }

    DisplayPtr display_;
    std::optional<Atoms> atoms_;
    Window window_ = 0;
    int fixesEvent_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<uint32_t> sequence_{0};
    std::list<IncrTransfer> incr_;  // owner thread only

    std::mutex mutex_;
    std::condition_variable settled_;
    // requested_ counts own() calls; handled_ is the last ticket takeSelection settled.
    uint64_t requested_ = 0;
    uint64_t handled_ = 0;
    bool owning_ = false;
    // Server time of the last successful claim, the answer to TIMESTAMP.
    Time ownedSince_ = CurrentTime;
    std::shared_ptr<const std::vector<uint8_t>> pendingPng_;
    // The image being served; null when not owning.
    std::shared_ptr<const std::vector<uint8_t>> data_;
    std::shared_ptr<const std::vector<uint8_t>> bmp_;
};

// ---- reading (caller's thread) -----------------------------------------------------------

class Reader {
public:
    // Each read uses a fresh connection, so its replies and events never mix with the owner
    // thread's.
    bool open() {
        display_.reset(XOpenDisplay(nullptr));
        if (!display_) return false;
        atoms_.emplace(display_.get());
        window_ = XCreateSimpleWindow(display_.get(), DefaultRootWindow(display_.get()), 0, 0, 1, 1,
                                      0, 0, 0);
        XSelectInput(display_.get(), window_, PropertyChangeMask);
        return true;
    }
    const Atoms& atoms() const { return *atoms_; }

    // The selection converted to `target`, following INCR; none when the owner refuses, does
    // not answer in time or sends too much.
    std::optional<std::vector<uint8_t>> convert(Atom target, Atom* typeOut = nullptr) {
        Display* d = display_.get();
        // Deleting first keeps a value left from an earlier read out of this one.
        XDeleteProperty(d, window_, atoms_->property);
        XConvertSelection(d, atoms_->clipboard, target, atoms_->property, window_, CurrentTime);
        XFlush(d);
        XEvent e;
        if (!waitFor(e, [&](const XEvent& ev) { return ev.type == SelectionNotify; }))
            return std::nullopt;
        // None as the property means the owner refused this target.
        if (e.xselection.property == None) return std::nullopt;
        Atom type = None;
        std::vector<uint8_t> bytes;
        if (!readProperty(type, bytes)) return std::nullopt;
        // With INCR the first property only announces the size; readProperty deleted it, which
        // asked for the first piece.
        if (type == atoms_->incr) {
            bytes.clear();
            for (;;) {
                if (!waitFor(e, [&](const XEvent& ev) {
                        return ev.type == PropertyNotify && ev.xproperty.atom == atoms_->property &&
                               ev.xproperty.state == PropertyNewValue;
                    }))
                    return std::nullopt;
                std::vector<uint8_t> piece;
                Atom pieceType = None;
                if (!readProperty(pieceType, piece)) return std::nullopt;
                if (piece.empty()) break;
                // The cap covers the whole transfer as well as each piece.
                if (bytes.size() + piece.size() > kMaxTransferBytes) return std::nullopt;
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                // The pieces carry the real type, which replaces the INCR type returned to the
                // caller.
                type = pieceType;
            }
        }
        if (typeOut) *typeOut = type;
        return bytes;
    }

private:
    template <typename Pred>
    bool waitFor(XEvent& e, Pred pred) {
        Display* d = display_.get();
        const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
        for (;;) {
            while (XPending(d)) {
                XNextEvent(d, &e);
                if (pred(e)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            ::poll(&fd, 1, int(left.count()));
        }
    }

    // Reads and deletes our property (deleting it asks an INCR owner for the next piece).
    bool readProperty(Atom& type, std::vector<uint8_t>& out) {
        Display* d = display_.get();
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 4-byte units, so at most kMaxTransferBytes are read; Xlib deletes the
        // property only when nothing is left after them.
        if (XGetWindowProperty(d, window_, atoms_->property, 0, long(kMaxTransferBytes / 4), True,
                               AnyPropertyType, &type, &format, &items, &after, &data) != Success)
            return false;
        std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
        // Data left over means the property is larger than the cap, so the read fails.
        if (after != 0) return false;
        // Xlib hands 32-bit items as longs.
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        if (format == 32) {
            out.resize(items * 4);
            for (unsigned long i = 0; i < items; ++i) {
                const uint32_t v = uint32_t(reinterpret_cast<long*>(data)[i]);
                std::memcpy(&out[i * 4], &v, 4);
            }
        } else if (data && unit > 0) {
            out.assign(data, data + items * unit);
        } else {
            out.clear();
        }
        // Sends the delete, which during INCR is what asks the owner for the next piece.
        XFlush(d);
        return true;
    }

    DisplayPtr display_;
    std::optional<Atoms> atoms_;
    Window window_ = 0;
};

std::vector<Atom> targetsOf(Reader& reader) {
    std::vector<Atom> out;
    auto bytes = reader.convert(reader.atoms().targets);
    if (!bytes) return out;
    // TARGETS arrives as format 32, which readProperty packed into 4-byte values.
    for (size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &(*bytes)[i], 4);
        out.push_back(Atom(v));
    }
    return out;
}

bool has(const std::vector<Atom>& list, Atom a) {
    for (Atom x : list)
        if (x == a) return true;
    return false;
}

}  // namespace

uint32_t sequence() {
    if (x11FamilyUnavailable(X11OnlyFamily::clipboardImage)) return 0;
    Owner* owner = Owner::get();
    return owner ? owner->sequence() : 0;
}

bool hasImage() {
    if (x11FamilyUnavailable(X11OnlyFamily::clipboardImage)) return false;
    // Starting the owner here starts the change count, so later sequence() values count changes
    // from this call on.
    Owner::get();  // count changes from now on
    Reader reader;
    if (!reader.open()) return false;
    const std::vector<Atom> targets = targetsOf(reader);
    return has(targets, reader.atoms().png) || has(targets, reader.atoms().bmp);
}

bool readImage(Pixels& out) {
    if (x11FamilyUnavailable(X11OnlyFamily::clipboardImage)) return false;
    Owner::get();
    Reader reader;
    if (!reader.open()) return false;
    const std::vector<Atom> targets = targetsOf(reader);
    // PNG comes first; BMP is tried when the owner lacks PNG or its PNG fails to decode.
    if (has(targets, reader.atoms().png)) {
        auto png = reader.convert(reader.atoms().png);
        if (png && pngToPixels(png->data(), png->size(), out)) return true;
    }
    if (has(targets, reader.atoms().bmp)) {
        auto bmp = reader.convert(reader.atoms().bmp);
        if (bmp) return bmpToPixels(*bmp, out);
    }
    return false;
}

bool setImage(const uint8_t* bgra, int32_t width, int32_t height) {
    if (x11FamilyUnavailable(X11OnlyFamily::clipboardImage)) return false;
    Owner* owner = Owner::get();
    if (!owner) return false;
    std::vector<uint8_t> png = pixelsToPng(bgra, width, height);
    if (png.empty()) return false;
    // The PNG is encoded on the caller's thread; the owner thread only serves the finished bytes.
    return owner->own(std::move(png));
}

}  // namespace quorvel::native::clip::x11
