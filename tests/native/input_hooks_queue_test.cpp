// The shared half of keyboard capture (queue, lifecycle, swallowed-key table) driven by a
// stand-in for the platform capture thread, so counts and timing are exact.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "hooks_backend.h"
#include "rs_hooks.h"

namespace quorvel::native::hooks {
namespace {

// The stand-in thread: publishes when the gate opens, then waits for the stop request.
std::mutex g_m;
std::condition_variable g_cv;
bool g_gateOpen = true;
bool g_stop = false;
bool g_prepareResult = true;
int g_runs = 0;
int g_releases = 0;

}  // namespace

bool prepare() {
    std::lock_guard lock(g_m);
    g_stop = false;
    return g_prepareResult;
}

void run(const std::function<void(uint32_t)>& publish) {
    std::unique_lock lock(g_m);
    ++g_runs;
    g_cv.wait(lock, [] { return g_gateOpen; });
    lock.unlock();
    publish(4242);
    lock.lock();
    g_cv.wait(lock, [] { return g_stop; });
}

void requestStop(uint32_t id) {
    EXPECT_EQ(id, 4242u);
    std::lock_guard lock(g_m);
    g_stop = true;
    g_cv.notify_all();
}

void captureChanged() {}

void release() {
    std::lock_guard lock(g_m);
    ++g_releases;
}

}  // namespace quorvel::native::hooks

namespace quorvel::test {
namespace {

namespace qh = quorvel::native::hooks;

struct Rec {
    int32_t type, code;
    bool operator==(const Rec&) const = default;
};

// Start gives the thread 50 ms to report in, which a loaded machine may miss; once the thread
// runs, start answers 1.
bool start() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rs_hooks_start() != 1) {
        if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
}

std::vector<Rec> drainAll() {
    std::vector<Rec> out;
    int32_t t = 0, x = 0, y = 0, c = 0, d = 0;
    while (rs_hooks_poll_event(&t, &x, &y, &c, &d) == 1) out.push_back({t, c});
    return out;
}

class HooksQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(qh::g_m);
        qh::g_gateOpen = true;
        qh::g_prepareResult = true;
        qh::g_runs = 0;
    }
    void TearDown() override { rs_hooks_stop(); }
};

TEST_F(HooksQueueTest, FullQueueKeepsTheNewest4096InOrder) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 5000; ++i) qh::queueKey(i % 2 ? RS_HOOK_KEY_UP : RS_HOOK_KEY_DOWN, i);
    const auto got = drainAll();
    ASSERT_EQ(got.size(), 4096u);
    for (std::size_t k = 0; k < got.size(); ++k) {
        const int i = 5000 - 4096 + static_cast<int>(k);
        ASSERT_EQ(got[k], (Rec{i % 2 ? RS_HOOK_KEY_UP : RS_HOOK_KEY_DOWN, i})) << k;
    }
}

TEST_F(HooksQueueTest, PollTakesTheOldestFirstAndWritesZerosElsewhere) {
    ASSERT_TRUE(start());
    qh::queueKey(RS_HOOK_KEY_DOWN, 91);
    qh::queueKey(RS_HOOK_KEY_UP, 91);
    int32_t t = -1, x = -1, y = -1, c = -1, d = -1;
    ASSERT_EQ(rs_hooks_poll_event(&t, &x, &y, &c, &d), 1);
    EXPECT_EQ(t, RS_HOOK_KEY_DOWN);
    EXPECT_EQ(c, 91);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(rs_hooks_poll_event(&t, &x, &y, &c, nullptr), 0);  // misuse leaves the record
    ASSERT_EQ(rs_hooks_poll_event(&t, &x, &y, &c, &d), 1);
    EXPECT_EQ(t, RS_HOOK_KEY_UP);
    EXPECT_EQ(rs_hooks_poll_event(&t, &x, &y, &c, &d), 0);
}

TEST_F(HooksQueueTest, StopClearsQueueTableAndCapture) {
    ASSERT_TRUE(start());
    rs_hooks_set_capture_keys(1);
    EXPECT_TRUE(qh::captureKeys());
    qh::queueKey(RS_HOOK_KEY_DOWN, 18);
    qh::swallowedSlot(18) = 1;
    qh::swallowedSlot(18 + 256) = 1;  // same slot: codes are taken modulo 256
    EXPECT_TRUE(qh::anySwallowed());
    rs_hooks_stop();
    EXPECT_FALSE(qh::captureKeys());
    EXPECT_FALSE(qh::anySwallowed());
    EXPECT_TRUE(drainAll().empty());
}

TEST_F(HooksQueueTest, StartTwiceStartsOneThread) {
    ASSERT_TRUE(start());
    EXPECT_EQ(rs_hooks_start(), 1);
    rs_hooks_stop();  // joins the thread, so the count is final
    std::lock_guard lock(qh::g_m);
    EXPECT_EQ(qh::g_runs, 1);
}

TEST_F(HooksQueueTest, ThreadThatDoesNotReportInTimeGivesZeroAndCanStillBeStopped) {
    {
        std::lock_guard lock(qh::g_m);
        qh::g_gateOpen = false;
    }
    EXPECT_EQ(rs_hooks_start(), 0);
    EXPECT_EQ(rs_hooks_start(), 1);  // the thread exists by now
    {
        std::lock_guard lock(qh::g_m);
        qh::g_gateOpen = true;
        qh::g_cv.notify_all();
    }
    rs_hooks_stop();  // waits for the report, then stops the thread
    std::lock_guard lock(qh::g_m);
    EXPECT_EQ(qh::g_runs, 1);
}

TEST_F(HooksQueueTest, BackendThatCannotStartGivesZero) {
    {
        std::lock_guard lock(qh::g_m);
        qh::g_prepareResult = false;
    }
    EXPECT_EQ(rs_hooks_start(), 0);
    std::lock_guard lock(qh::g_m);
    EXPECT_EQ(qh::g_runs, 0);
}

}  // namespace
}  // namespace quorvel::test
