/*
 * Implements ImpairedLink. setUp() makes two network namespaces with the ip tool, opens one TUN
 * device inside each by briefly moving this thread into it, gives the two ends point-to-point
 * addresses, and hands both TUN descriptors to a Forwarder. The Forwarder's thread polls both
 * devices and an eventfd. Each packet read goes through accept(), which applies the current
 * Conditions to drop it, write it at once, or queue it with a due time; the loop writes queued
 * packets once they are due. The public members reach the Forwarder only through its mutex or its
 * atomic counters. Destruction stops the thread before closing the TUN descriptors, then deletes
 * the namespaces this object made.
 */
#include "support/impaired_link.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace quorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// True only for exit status 0; the command's output is discarded.
bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A TUN device called `name` in the calling thread's namespace, without packet information
// headers: every read is one IP packet. -1 on failure.
int openTun(const std::string& name) {
    // Non-blocking, so the drain loop in run() stops when a read finds nothing left.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // request is zero-initialized and at most IFNAMSIZ-1 bytes are copied, so the name stays
    // null-terminated.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct ImpairedLink::Forwarder {
    struct Packet {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
    };
    // One direction: packets read from `from` wait in `queue` until due, then go to `to`.
    struct Direction {
        int from = -1;
        int to = -1;
        std::deque<Packet> queue;
    };

    // thread is the last member, so every other member is already built when run() starts on it.
    Forwarder(int fdA, int fdB) : stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        directions[0].from = fdA;
        directions[0].to = fdB;
        directions[1].from = fdB;
        directions[1].to = fdA;
        thread = std::thread([this] { run(); });
    }
    // A readable eventfd makes run() return, and join waits for that. The TUN descriptors stay
    // open; the owner closes them.
    ~Forwarder() {
        const std::uint64_t one = 1;
        (void)!::write(stop, &one, sizeof one);
        thread.join();
        ::close(stop);
    }

    // Called on the forwarder thread.
    void run() {
        pthread_setname_np(pthread_self(), "link-forward");
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            const auto now = Clock::now();
            // The poll timeout is at most 100 ms, shortened to the earliest due packet and rounded
            // up so the wakeup is not early: a front packet due in 2.3 ms gives 3 ms.
            int timeout = 100;
            for (Direction& d : directions) {
                while (!d.queue.empty() && d.queue.front().due <= now) {
                    (void)!::write(d.to, d.queue.front().bytes.data(),
                                   d.queue.front().bytes.size());
                    d.queue.pop_front();
                    ++forwardedCount;
                }
                if (!d.queue.empty()) {
                    const auto wait =
                        std::chrono::ceil<std::chrono::milliseconds>(d.queue.front().due - now);
                    timeout = std::min(timeout, static_cast<int>(wait.count()));
                }
            }
            pollfd fds[3] = {{directions[0].from, POLLIN, 0},
                             {directions[1].from, POLLIN, 0},
                             {stop, POLLIN, 0}};
            // A failed poll, such as one interrupted by a signal, just starts the pass again.
            if (::poll(fds, 3, timeout) < 0) continue;
            // Stopping returns at once; packets still queued are never written.
            if (fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                // Drain what is there now; the next pass writes whatever became due.
                for (;;) {
                    const ssize_t n = ::read(directions[i].from, buffer.data(), buffer.size());
                    if (n <= 0) break;
                    accept(directions[i], buffer.data(), static_cast<std::size_t>(n));
                }
            }
        }
    }

    void accept(Direction& d, const unsigned char* bytes, std::size_t size) {
        Conditions c;
        bool tracing = false;
        {
            std::lock_guard lock(mutex);
            c = conditions;
            tracing = this->tracing;
        }
        // Dropped when the link is cut, when kQueueLimit (2000) packets already wait in this
        // direction, or by chance: with lossPercent 5, a draw below 0.05 drops the packet, about
        // one in twenty.
        const bool drop = c.cut || d.queue.size() >= kQueueLimit ||
                          (c.lossPercent > 0 && chance(random) * 100.0 < c.lossPercent);
        if (tracing) {
            // The time is taken when the forwarder reads the packet.
            const auto at = std::chrono::duration_cast<std::chrono::microseconds>(
                Clock::now().time_since_epoch());
            std::lock_guard lock(mutex);
            // fromA is true for directions[0], which reads end a's device.
            trace.push_back(
                {at.count(), &d == &directions[0], static_cast<std::uint32_t>(size), drop});
        }
        if (drop) {
            ++droppedCount;
            return;
        }
        const auto due = Clock::now() + std::chrono::milliseconds(c.delayMs);
        // With no delay and nothing queued, the packet is written at once. When the queue is not
        // empty, even a zero delay queues it behind the others.
        if (c.delayMs <= 0 && d.queue.empty()) {
            (void)!::write(d.to, bytes, size);
            ++forwardedCount;
            return;
        }
        // Packets keep their order when the delay shrinks meanwhile.
        d.queue.push_back({std::max(due, d.queue.empty() ? due : d.queue.back().due),
                           std::vector<unsigned char>(bytes, bytes + size)});
    }

    Direction directions[2];
    const int stop;
    std::mutex mutex;  // guards conditions, tracing and trace
    Conditions conditions;
    bool tracing = false;
    std::vector<TracedPacket> trace;
    // A fixed seed, so the same packet sequence under the same loss gets the same drops in every
    // run.
    std::mt19937 random{20261215};
    std::uniform_real_distribution<double> chance{0.0, 1.0};
    std::atomic<std::uint64_t> forwardedCount{0};
    std::atomic<std::uint64_t> droppedCount{0};
    std::thread thread;
};

// tag_ is the process id, so namespace names differ between concurrent test processes. On failure,
// enterRoot() puts this thread back where it started; it does nothing when rootNs_ never opened.
ImpairedLink::ImpairedLink() : tag_(std::to_string(::getpid())) {
    ready_ = setUp();
    if (!ready_) enterRoot();
}

std::string ImpairedLink::nsName(End end) const {
    return "qvl-" + tag_ + (end == End::a ? "-a" : "-b");
}

bool ImpairedLink::setUp() {
    if (::geteuid() != 0) {
        whyNot_ = "needs root (network namespaces and TUN devices)";
        return false;
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        whyNot_ = "no /dev/net/tun";
        return false;
    }
    if (!sh("command -v ip")) {
        whyNot_ = "no ip command (iproute2)";
        return false;
    }
    // Kept so that enter() and later set-up steps can bring this thread back.
    rootNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (rootNs_ < 0) {
        whyNot_ = "cannot open this thread's network namespace";
        return false;
    }
    int tun[2] = {-1, -1};
    for (End end : {End::a, End::b}) {
        const int i = end == End::a ? 0 : 1;
        const std::string ns = nsName(end);
        const std::string dev = end == End::a ? "qvla" : "qvlb";
        // madeNs_ records which namespaces this object created, so the destructor deletes only
        // those. The descriptor opens the file that ip netns makes for the namespace.
        madeNs_[i] = sh("ip netns add " + ns);
        if (madeNs_[i]) nsFd_[i] = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd_[i] < 0) {
            whyNot_ = "cannot make network namespace " + ns;
            return false;
        }
        // The device is made in the namespace the opening thread is in.
        if (::setns(nsFd_[i], CLONE_NEWNET) != 0) {
            whyNot_ = "cannot enter network namespace " + ns;
            return false;
        }
        tun[i] = openTun(dev);
        // Back in the root namespace before the result is checked, so every error path leaves the
        // thread where it started. The TUN descriptor stays usable from there.
        enterRoot();
        if (tun[i] < 0) {
            whyNot_ = "cannot make TUN device " + dev;
            if (tun[0] >= 0) ::close(tun[0]);
            return false;
        }
        const std::string other = address(end == End::a ? End::b : End::a);
        if (!sh("ip -n " + ns + " link set lo up") ||
            !sh("ip -n " + ns + " addr add " + address(end) + " peer " + other + " dev " + dev) ||
            !sh("ip -n " + ns + " link set " + dev + " up")) {
            whyNot_ = "cannot configure " + dev + " in " + ns;
            ::close(tun[i]);
            if (i == 1) ::close(tun[0]);
            return false;
        }
    }
    // The Forwarder uses the TUN descriptors but does not close them; the destructor does.
    forwarder_ = std::make_unique<Forwarder>(tun[0], tun[1]);
    return true;
}

ImpairedLink::~ImpairedLink() {
    // The ip commands below run from this thread's namespace, so it goes back to the root first.
    enterRoot();
    if (forwarder_) {
        // The descriptors are read before the Forwarder goes and closed only after its thread has
        // joined, so the thread never polls a closed descriptor.
        const int a = forwarder_->directions[0].from, b = forwarder_->directions[1].from;
        forwarder_.reset();
        ::close(a);
        ::close(b);
    }
    for (End end : {End::a, End::b}) {
        const int i = end == End::a ? 0 : 1;
        if (nsFd_[i] >= 0) ::close(nsFd_[i]);
        if (madeNs_[i]) sh("ip netns del " + nsName(end));
    }
    if (rootNs_ >= 0) ::close(rootNs_);
}

void ImpairedLink::set(Conditions conditions) {
    if (!forwarder_) return;
    std::lock_guard lock(forwarder_->mutex);
    forwarder_->conditions = conditions;
}

ImpairedLink::Conditions ImpairedLink::conditions() const {
    if (!forwarder_) return {};
    std::lock_guard lock(forwarder_->mutex);
    return forwarder_->conditions;
}

bool ImpairedLink::enter(End end) {
    const int fd = nsFd_[end == End::a ? 0 : 1];
    // False when that end's namespace was never opened or setns fails.
    return fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
}

void ImpairedLink::enterRoot() {
    if (rootNs_ >= 0) (void)::setns(rootNs_, CLONE_NEWNET);
}

void ImpairedLink::setTracing(bool on) {
    if (!forwarder_) return;
    std::lock_guard lock(forwarder_->mutex);
    forwarder_->tracing = on;
    // Turning tracing off keeps the record for traced(); turning it on starts a fresh one.
    if (on) forwarder_->trace.clear();
}

std::vector<ImpairedLink::TracedPacket> ImpairedLink::traced() const {
    if (!forwarder_) return {};
    std::lock_guard lock(forwarder_->mutex);
    return forwarder_->trace;
}

std::uint64_t ImpairedLink::forwarded() const {
    return forwarder_ ? forwarder_->forwardedCount.load() : 0;
}

std::uint64_t ImpairedLink::dropped() const {
    return forwarder_ ? forwarder_->droppedCount.load() : 0;
}

}  // namespace quorvel::test
