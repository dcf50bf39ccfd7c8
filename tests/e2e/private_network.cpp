/*
 * Moves the whole process into a new network namespace, then runs ip to bring up loopback and a
 * veth pair with two addresses. Every outcome, failures included, is stored in g_network so
 * privateNetwork() can report it later.
 */
#include "e2e/private_network.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "e2e/harness.h"

namespace quorvel::e2e {

namespace {
// Reads as failed with no detail until enterPrivateNetwork() has run.
PrivateNetwork g_network;
}

PrivateNetwork enterPrivateNetwork() {
    PrivateNetwork result;
    // EPERM becomes notPermitted so the test can skip instead of fail when it lacks the privilege.
    if (::unshare(CLONE_NEWNET) != 0) {
        result.status =
            errno == EPERM ? PrivateNetwork::Status::notPermitted : PrivateNetwork::Status::failed;
        result.detail = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        g_network = result;
        return result;
    }
    // 10.213.0.0/24 exists only inside this namespace.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "qve0", "type", "veth", "peer", "name", "qve1"},
        {"ip", "addr", "add", "10.213.0.1/24", "dev", "qve0"},
        {"ip", "addr", "add", "10.213.0.2/24", "dev", "qve1"},
        {"ip", "link", "set", "qve0", "up"},
        {"ip", "link", "set", "qve1", "up"},
    };
    for (const auto& step : steps) {
        std::string out;
        // A fixed PATH so ip is found in the sbin folders; the first failing step ends setup, and
        // the detail names only its first four words.
        if (run(step, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, &out) != 0) {
            result.status = PrivateNetwork::Status::failed;
            result.detail = "failed: " + step[0] + " " + step[1] + " " + step[2] + " " + step[3];
            g_network = result;
            return result;
        }
    }
    result.status = PrivateNetwork::Status::ready;
    g_network = result;
    return result;
}

const PrivateNetwork& privateNetwork() {
    return g_network;
}

}  // namespace quorvel::e2e
