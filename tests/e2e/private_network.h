// The end-to-end test's own network: a fresh network namespace for the whole test process (and so
// for the server, the displays and both apps it starts), holding loopback and one veth pair with
// private test addresses. The apps' WebRTC peers skip loopback adapters, so they need a
// non-loopback adapter to meet on; inside the namespace nothing they send can leave the machine.
#pragma once

#include <string>

namespace quorvel::e2e {

struct PrivateNetwork {
    enum class Status { ready, notPermitted, failed };
    Status status = Status::failed;
    std::string detail;
};

// Enters the namespace and sets it up. Call before any thread or child exists.
PrivateNetwork enterPrivateNetwork();

// What enterPrivateNetwork() answered in main().
const PrivateNetwork& privateNetwork();

}  // namespace quorvel::e2e
