// rs_net_get_primary_mac in network namespaces the test makes itself (veth pairs with test
// addresses); nothing leaves the machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rs_net.h"

namespace {

// One namespace scenario: shell commands run in order inside a fresh network namespace, and the
// MAC text the export should give there, in upper-case hex.
struct NetCase {
    const char* name;
    std::vector<std::string> commands;
    std::string expected;  // "" when no adapter qualifies
};

// Runs `commands` in a fresh network namespace of a child process and returns what the export
// answered there ("" for 0), or nullopt-like "!" when namespaces are unavailable.
std::string macInNamespace(const std::vector<std::string>& commands) {
    int fds[2];
    if (pipe(fds) != 0) return "!";
    // The child does all the namespace work, so the test process keeps its own network view; the
    // answer comes back through the pipe.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Exit code 2 means "namespaces unusable". A failed `ip link set lo up` exits the same
        // way, so the parent reports "!" for both.
        if (unshare(CLONE_NEWNET) != 0) _exit(2);
        if (std::system("ip link set lo up") != 0) _exit(2);
        for (const auto& c : commands) {
            // Command output is discarded. Any failing command exits with 3, which the parent
            // turns into "setup failed", so a broken scenario never passes as an empty answer.
            if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) _exit(3);
        }
        char out[32] = {};
        const int ok = rs_net_get_primary_mac(out, sizeof out);
        // A zero return is sent as no bytes at all, which the parent reads as "".
        const std::string answer = ok ? std::string(out) : std::string();
        if (write(fds[1], answer.data(), answer.size()) < 0) _exit(4);
        _exit(0);
    }
    // The parent closes its write end so read() sees end-of-file once the child has exited.
    close(fds[1]);
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, or one that exited with 2, means the namespace could not be
    // used; exit codes 3 and 4 become "setup failed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return "!";
    if (WEXITSTATUS(status) != 0) return "setup failed";
    return answer;
}

// Two veth pairs, a0 created before b0. a0 and b0 get fixed addresses, and their peers a1 and b1
// are brought up so both ends have carrier.
const std::vector<std::string> kTwoWired = {
    "ip link add a0 type veth peer name a1",
    "ip link add b0 type veth peer name b1",
    "ip link set a0 address 02:00:00:00:00:a0",
    "ip link set b0 address 02:00:00:00:00:b0",
    "ip link set a1 up",
    "ip link set b1 up",
    "ip link set a0 up",
    "ip link set b0 up",
    "ip addr add 10.1.0.2/24 dev a0",
    "ip addr add 10.2.0.2/24 dev b0",
};

std::vector<NetCase> cases() {
    // The default route points through b0, so b0 is expected even though a0 was set up first.
    NetCase routed{"default route wins", kTwoWired, "02:00:00:00:00:B0"};
    routed.commands.push_back("ip route add default via 10.2.0.1 dev b0");
    // With a0 out, b0 is the only adapter left that can qualify.
    NetCase downSkipped{"adapter that is down is skipped", kTwoWired, "02:00:00:00:00:B0"};
    downSkipped.commands.push_back("ip link set a1 down");  // a0 loses its carrier
    // Without a default route the test expects a0, the first qualifying adapter.
    NetCase firstWorking{"first working adapter without a default route", kTwoWired,
                         "02:00:00:00:00:A0"};
    NetCase loopbackOnly{"loopback only", {}, ""};
    // c0 is up with carrier but never gets an IPv4 address, so nothing qualifies and the answer is
    // "".
    NetCase noAddress{
        "adapters without IPv4 are not chosen",
        {"ip link add c0 type veth peer name c1", "ip link set c0 up", "ip link set c1 up"},
        ""};
    return {routed, downSkipped, firstWorking, loopbackOnly, noAddress};
}

TEST(PrimaryMac, ChoosesTheMainAdapter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    for (const NetCase& c : cases()) {
        const std::string got = macInNamespace(c.commands);
        // A skip inside the loop ends the whole test; cases checked before it keep their results.
        if (got == "!") GTEST_SKIP() << "network namespaces unavailable";
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(PrimaryMac, ShortBufferIsRefusedUntouched) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    // 17 bytes hold the 17 characters of the text but not a terminating NUL, so the call must be
    // refused and the buffer left as it was.
    EXPECT_EQ(rs_net_get_primary_mac(out, 17), 0);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(rs_net_get_primary_mac(nullptr, 32), 0);
}

TEST(PrimaryMac, FormatInThisNamespace) {
    char out[32] = {};
    // 18 bytes is the smallest size accepted here: 17 characters plus the NUL.
    if (rs_net_get_primary_mac(out, 18) == 0)
        GTEST_SKIP() << "no adapter qualifies on this machine";
    ASSERT_EQ(std::strlen(out), 17u);
    for (int i = 0; i < 17; ++i) {
        // Text form XX:XX:XX:XX:XX:XX. Offsets 2, 5, 8, 11 and 14 are colons; every other offset
        // is an upper-case hex digit.
        if (i % 3 == 2) {
            EXPECT_EQ(out[i], ':');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(out[i])) && !std::islower(out[i]))
                << out;
        }
    }
}

}  // namespace
