// The Lua scripts through which cluster nodes change the shared room state. Each runs
// atomically in Redis, so every decision two nodes could race on (two controllers joining one
// room, a host taking its room over, a resume against a time-out) is taken in one place, and
// the messages it causes are published in the same step: every node sees them in the order
// the decisions were taken.
//
// Keys (prefix "quorvel:"):
//   r:<code>     hash, one room; per member slot (h = host, c = controller): <s> present,
//                <s>n node, <s>i connection id on that node ("0" while away), <s>t resume
//                token digest, <s>e epoch, <s>l partner left while away; hf host-key
//                fingerprint, hp presence-token digest; p paired, k consented,
//                m mode (JSON text), a PIN messages, ae approval epoch
//   b:<code>     the code's binding: the host-key fingerprint, expiring after the time-to-live
//   timers       sorted set of deadlines (Redis time, ms): "g <code> <s> <epoch>" grace,
//                "a <code> <epoch>" approval
//   nodes        sorted set: node id -> the time its heartbeat expires
//   nc:<node>    set of "<code> <s>" slots attached through that node
//   epoch        counter for epochs
//   j:<address>  the address's join limit: when its attempts so far are paid off (Redis
//                time, ms), expiring then
//   n:<node>     the node's channel; each published payload is every record one script
//                made for that node, in order, each "<connId> <kind><length>:<rest>": M +
//                text, C + close code, T (send the connection its new resume token), I (send
//                it the ICE list); the tokens and credentials themselves never reach Redis
#pragma once

#include <string>

namespace quorvel::signal::redis_scripts {

enum class Script { join, relay, leave, fire, heartbeat, nodeDown, joinLimit, count };

// The full Lua text of a script (shared helpers included).
const std::string& text(Script s);

}  // namespace quorvel::signal::redis_scripts
