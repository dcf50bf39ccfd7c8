// The clipboard on wlroots compositors through the data-control protocol, which shows a client
// every selection of the seat (and lets it set one) without a window or the keyboard focus, as
// X11 selections do. Text travels as UTF-8 ("text/plain;charset=utf-8" and the older names),
// images as "image/png" ("image/bmp" is read too).
//
// One clipboard thread ("quorvel-clip") with its own connection, started on the first call,
// lives for the rest of the process: it follows the selection, counts its changes and serves
// what this library placed on the clipboard. Callers hand it their requests (receive, set) and
// wait for its answer; the data itself is read on the caller's thread and written on a
// short-lived thread per transfer, so a slow or stuck peer never holds the clipboard thread up.
//
// Lock order: the export's buffer mutex, then Control::mutex_.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/clipboard_backends.h"
#include "linux/clipboard_text.h"
#include "wayland/wayland_connection.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace quorvel::native::clip::wlr {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

constexpr auto kTransferTimeout = 3s;
constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";
// Text types in the order they are preferred when reading; all but the last are UTF-8.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "TEXT", "STRING"};
constexpr const char* kLatin1Type = "STRING";

struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> types;
};

// What this library placed on the clipboard: the bytes for each type it offers.
struct Source {
    zwlr_data_control_source_v1* proxy = nullptr;
    std::map<std::string, Bytes> data;
    bool cancelled = false;
};

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// Writes all of `data` to `fd` and closes it, on a thread of its own. The reader may go away
// early: SIGPIPE is blocked on this thread, so the write fails instead of ending the process.
void writeDetached(int fd, Bytes data) {
    try {
        std::thread([fd, data = std::move(data)] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            size_t at = 0;
            const auto deadline = Clock::now() + 10 * kTransferTimeout;
            while (at < data->size() && Clock::now() < deadline) {
                const ssize_t n = ::write(fd, data->data() + at, data->size() - at);
                if (n > 0) {
                    at += size_t(n);
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 1000);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            ::close(fd);
        }).detach();
    } catch (...) {
        ::close(fd);
    }
}

class Control {
public:
    static Control* get() {
        static Control* control = [] {
            auto* c = new Control;  // lives for the process: its thread serves the clipboard
            if (!c->start()) {
                delete c;
                return static_cast<Control*>(nullptr);
            }
            return c;
        }();
        return control;
    }

    uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

    std::vector<std::string> types() {
        std::lock_guard lock(mutex_);
        return selection_ ? selection_->types : std::vector<std::string>{};
    }

    // The selection's contents in `type`; none when it does not offer it, the owner does not
    // answer in time or sends more than kMaxTransferBytes.
    std::optional<std::vector<uint8_t>> receive(const std::string& type) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        const int readFd = fds[0], writeFd = fds[1];
        const bool asked = call([&] {
            if (!selection_ || std::find(selection_->types.begin(), selection_->types.end(),
                                         type) == selection_->types.end())
                return false;
            zwlr_data_control_offer_v1_receive(selection_->proxy, type.c_str(), writeFd);
            return conn_.flush();
        });
        // The compositor has its own copy of the descriptor once the request went out.
        closeFd(writeFd);
        if (!asked) {
            closeFd(readFd);
            return std::nullopt;
        }
        std::vector<uint8_t> bytes;
        const auto deadline = Clock::now() + kTransferTimeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{readFd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
            uint8_t chunk[65536];
            const ssize_t n = ::read(readFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                closeFd(readFd);
                return bytes;
            }
            if (n < 0 || bytes.size() + size_t(n) > kMaxTransferBytes) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        closeFd(readFd);
        return std::nullopt;
    }

    // Makes these contents the seat's selection; true once the compositor has made it so.
    bool own(std::map<std::string, Bytes> data) {
        return call([&] {
            std::erase_if(sources_, [](const auto& s) { return s->cancelled; });
            auto source = std::make_unique<Source>();
            source->proxy = zwlr_data_control_manager_v1_create_data_source(conn_.dataControl());
            if (!source->proxy) return false;
            source->data = std::move(data);
            zwlr_data_control_source_v1_add_listener(source->proxy, &kSourceListener, this);
            for (const auto& [type, bytes] : source->data)
                zwlr_data_control_source_v1_offer(source->proxy, type.c_str());
            zwlr_data_control_v1_set_selection(device_, source->proxy);
            Source* raw = source.get();
            sources_.push_back(std::move(source));
            // The compositor announces the new selection (counted as a change) before it
            // answers the round trip, so a caller reading the counter next sees its own copy.
            if (!conn_.roundtrip()) return false;
            return std::any_of(sources_.begin(), sources_.end(),
                               [raw](const auto& s) { return s.get() == raw && !s->cancelled; });
        });
    }

private:
    bool start() {
        if (!conn_.open() || !conn_.dataControl() || !conn_.seat()) return false;
        device_ = zwlr_data_control_manager_v1_get_data_control(conn_.dataControl(), conn_.seat());
        zwlr_data_control_v1_add_listener(device_, &kDeviceListener, this);
        // The current selection arrives with the first round trip.
        if (!conn_.roundtrip()) return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        try {
            std::thread([this] { run(); }).detach();
        } catch (...) {
            return false;
        }
        return true;
    }

    // Runs `work` on the clipboard thread and answers its result (false when the thread has
    // stopped).
    bool call(const std::function<bool()>& work) {
        std::unique_lock lock(mutex_);
        if (stopped_) return false;
        auto task = std::make_shared<Task>();
        task->work = work;
        tasks_.push_back(task);
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &wake, 1);  // full: already woken
        done_.wait(lock, [&] { return task->finished || stopped_; });
        return task->finished && task->result;
    }

    void run() {
        pthread_setname_np(pthread_self(), "quorvel-clip");
        wl_display* d = conn_.display();
        for (;;) {
            runTasks();
            while (wl_display_prepare_read(d) != 0) {
                if (wl_display_dispatch_pending(d) < 0) return stop();
            }
            if (!conn_.flush()) {
                wl_display_cancel_read(d);
                return stop();
            }
            pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n > 0 && (fds[0].revents & POLLIN)) {
                if (wl_display_read_events(d) < 0) return stop();
            } else {
                wl_display_cancel_read(d);
            }
            if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP))) return stop();
            if (wl_display_dispatch_pending(d) < 0) return stop();
            if (n > 0 && (fds[1].revents & POLLIN)) {
                char buf[64];
                while (::read(wakeRead_, buf, sizeof buf) > 0) {
                }
            }
        }
    }

    void runTasks() {
        for (;;) {
            std::shared_ptr<Task> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = tasks_.front();
                tasks_.pop_front();
            }
            // The work touches the selection under the lock itself where it must.
            bool result = false;
            {
                std::lock_guard lock(mutex_);
                taskRunning_ = true;
                result = task->work();
                taskRunning_ = false;
            }
            {
                std::lock_guard lock(mutex_);
                task->result = result;
                task->finished = true;
            }
            done_.notify_all();
        }
    }

    // The compositor went away: every caller from now on gets a failure.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            selection_.reset();
        }
        done_.notify_all();
    }

    // ---- events (clipboard thread) ----

    static void onDataOffer(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* id) {
        auto* self = static_cast<Control*>(data);
        auto offer = std::make_unique<Offer>();
        offer->proxy = id;
        zwlr_data_control_offer_v1_add_listener(id, &kOfferListener, offer.get());
        // An offer that never becomes the selection is dropped with the next one.
        if (self->introduced_) zwlr_data_control_offer_v1_destroy(self->introduced_->proxy);
        self->introduced_ = std::move(offer);
    }

    static void onSelection(void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* id) {
        auto* self = static_cast<Control*>(data);
        std::unique_ptr<Offer> next;
        if (id && self->introduced_ && self->introduced_->proxy == id)
            next = std::move(self->introduced_);
        {
            // Tasks run with the lock held; events are dispatched outside them, except during
            // own()'s round trip, where the lock is already this thread's.
            std::unique_lock lock(self->mutex_, std::defer_lock);
            if (!self->taskRunning_) lock.lock();
            if (self->selection_) zwlr_data_control_offer_v1_destroy(self->selection_->proxy);
            self->selection_ = std::move(next);
        }
        self->sequence_.fetch_add(1, std::memory_order_acq_rel);
    }

    static void onFinished(void* data, zwlr_data_control_v1*) {
        // The seat is gone: nothing more will come on this connection that matters.
        auto* self = static_cast<Control*>(data);
        std::unique_lock lock(self->mutex_, std::defer_lock);
        if (!self->taskRunning_) lock.lock();
        if (self->selection_) zwlr_data_control_offer_v1_destroy(self->selection_->proxy);
        self->selection_.reset();
    }

    static void onOffer(void* data, zwlr_data_control_offer_v1*, const char* type) {
        static_cast<Offer*>(data)->types.emplace_back(type);
    }

    static void onSend(void* data, zwlr_data_control_source_v1* proxy, const char* type, int fd) {
        auto* self = static_cast<Control*>(data);
        for (const auto& s : self->sources_) {
            if (s->proxy != proxy) continue;
            const auto it = s->data.find(type);
            if (it != s->data.end()) return writeDetached(fd, it->second);
        }
        ::close(fd);
    }

    static void onCancelled(void* data, zwlr_data_control_source_v1* proxy) {
        auto* self = static_cast<Control*>(data);
        for (auto it = self->sources_.begin(); it != self->sources_.end(); ++it) {
            if ((*it)->proxy != proxy) continue;
            zwlr_data_control_source_v1_destroy(proxy);
            (*it)->proxy = nullptr;
            (*it)->cancelled = true;
            // Kept while own() may still look at it; the next own() clears it away.
            break;
        }
    }

    static constexpr zwlr_data_control_v1_listener kDeviceListener = {onDataOffer, onSelection,
                                                                      onFinished};
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {onOffer};
    static constexpr zwlr_data_control_source_v1_listener kSourceListener = {onSend, onCancelled};

    struct Task {
        std::function<bool()> work;
        bool result = false;
        bool finished = false;
    };

    wayland::Connection conn_;
    zwlr_data_control_v1* device_ = nullptr;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<uint32_t> sequence_{0};

    // Clipboard thread only.
    std::unique_ptr<Offer> introduced_;
    std::vector<std::unique_ptr<Source>> sources_;
    bool taskRunning_ = false;  // a task holds mutex_ while the events it waits for arrive

    std::mutex mutex_;  // guards what follows
    std::condition_variable done_;
    std::deque<std::shared_ptr<Task>> tasks_;
    std::unique_ptr<Offer> selection_;
    bool stopped_ = false;
};

bool offers(const std::vector<std::string>& types, const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

bool available() {
    return Control::get() != nullptr;
}

uint32_t sequence() {
    Control* c = Control::get();
    return c ? c->sequence() : 0;
}

bool hasImage() {
    Control* c = Control::get();
    if (!c) return false;
    const std::vector<std::string> types = c->types();
    return offers(types, kPng) || offers(types, kBmp);
}

bool readImage(Pixels& out) {
    Control* c = Control::get();
    if (!c) return false;
    const std::vector<std::string> types = c->types();
    if (offers(types, kPng)) {
        const auto png = c->receive(kPng);
        if (png && pngToPixels(png->data(), png->size(), out)) return true;
    }
    if (offers(types, kBmp)) {
        const auto bmp = c->receive(kBmp);
        if (bmp) return bmpToPixels(*bmp, out);
    }
    return false;
}

bool setImage(const uint8_t* bgra, int32_t width, int32_t height) {
    Control* c = Control::get();
    if (!c) return false;
    auto png = std::make_shared<const std::vector<uint8_t>>(pixelsToPng(bgra, width, height));
    if (png->empty()) return false;
    return c->own({{kPng, png}});
}

bool readText(std::u16string& out) {
    Control* c = Control::get();
    if (!c) return false;
    const std::vector<std::string> types = c->types();
    for (const char* type : kTextTypes) {
        if (!offers(types, type)) continue;
        const auto bytes = c->receive(type);
        if (!bytes) continue;
        if (std::strcmp(type, kLatin1Type) == 0) {
            out.assign(bytes->begin(), bytes->end());
        } else {
            out = fromUtf8(*bytes);
        }
        return true;
    }
    return false;
}

bool setText(const std::u16string& text) {
    Control* c = Control::get();
    if (!c) return false;
    auto utf8 = std::make_shared<const std::vector<uint8_t>>(toUtf8(text));
    std::map<std::string, Bytes> data;
    for (const char* type : kTextTypes) {
        if (std::strcmp(type, kLatin1Type) != 0) data.emplace(type, utf8);
    }
    return c->own(std::move(data));
}

}  // namespace quorvel::native::clip::wlr
