// What the room registry needs of a joined connection, and how it hands messages over.
#pragma once

#include "messages.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel::signal {

class Peer {
public:
    virtual ~Peer() = default;
    // Queues one text frame. Safe from any thread: the work is posted to the connection's
    // strand, so the caller never waits on the socket.
    virtual void send(Wire text) = 0;
    // Several frames in this order, handed over in one go.
    virtual void send(std::vector<Wire> texts) {
        for (auto& t : texts) send(std::move(t));
    }
    // Sends what is queued, then closes the WebSocket with `code` (RFC 6455 close code).
    virtual void closeAfterSend(std::uint16_t code) = 0;
};

struct Delivery {
    std::weak_ptr<Peer> to;
    Wire text;                    // may be null when only closing
    std::uint16_t closeCode = 0;  // non-zero: close after sending
};

// Messages decided under the registry's lock and handed to the connections after it is
// released, so no socket work ever runs under that lock.
using Outbox = std::vector<Delivery>;

inline void deliver(Outbox& out) {
    for (Delivery& d : out) {
        if (auto p = d.to.lock()) {
            if (d.text) p->send(std::move(d.text));
            if (d.closeCode != 0) p->closeAfterSend(d.closeCode);
        }
    }
    out.clear();
}

}  // namespace quorvel::signal
