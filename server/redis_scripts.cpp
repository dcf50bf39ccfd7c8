/*
 * Holds the Lua texts that keep the cluster's shared room state in Redis, and joins each one with
 * a common prelude. The prelude reads the four settings in ARGV[1..4] and reads Redis TIME only
 * once per run. It keeps the room hash and its Lua copy in step through load, set and unset, and
 * queues records for connections per node in an outbox. Its answer() publishes one message per
 * node and then returns {result, reason, ms until the earliest timer this run armed}. Grace and
 * approval deadlines share one sorted set, and each member carries an epoch, so the fire script
 * applies a deadline only while the room still holds that same epoch.
 */
#include "redis_scripts.h"

#include <array>

namespace quorvel::signal::redis_scripts {
namespace {

// ARGV[1..4] of every script: grace period, approval time-out, binding time-to-live (ms) and
// the PIN limits "<guesses per request>:<requests per pairing>:<approval time in a PIN check,
// ms>", so that the limits are the calling node's configuration.
// Every script answers {result, reason, ms until the earliest timer it armed or -1}.
constexpr const char* kPrelude = R"LUA(
local P = 'quorvel:'
local GRACE = tonumber(ARGV[1])
local APPROVAL = tonumber(ARGV[2])
local BIND_TTL = tonumber(ARGV[3])
local PIN_LIMIT, PIN_REQUESTS, PIN_WINDOW = string.match(ARGV[4], '^(%d+):(%d+):(%d+)$')
PIN_LIMIT, PIN_REQUESTS, PIN_WINDOW = tonumber(PIN_LIMIT), tonumber(PIN_REQUESTS), tonumber(PIN_WINDOW)
local armed = nil
local clock = nil
-- Messages for connections, gathered per node and published when the script ends (one
-- PUBLISH per node however many messages a batch causes), in the order they were decided.
local outbox, outNodes = {}, {}

local function now()
  if not clock then
    local t = redis.call('TIME')
    clock = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
  end
  return clock
end
local function publishAll()
  for _, node in ipairs(outNodes) do
    redis.call('PUBLISH', P .. 'n:' .. node, table.concat(outbox[node]))
  end
  outbox, outNodes = {}, {}
end
local function answer(result, reason)
  publishAll()
  local due = -1
  if armed then due = math.max(0, armed - now()) end
  return {result, reason or '', due}
end
local function roomKey(code) return P .. 'r:' .. code end
local function load(code)
  local a = redis.call('HGETALL', roomKey(code))
  local st = {}
  for i = 1, #a, 2 do st[a[i]] = a[i + 1] end
  return st
end
local function set(code, st, f, v)
  st[f] = v
  redis.call('HSET', roomKey(code), f, v)
end
local function unset(code, st, ...)
  local fields = {...}
  for _, f in ipairs(fields) do st[f] = nil end
  redis.call('HDEL', roomKey(code), unpack(fields))
end
local function other(s) if s == 'h' then return 'c' end return 'h' end
local function attached(st, s) return st[s] ~= nil and st[s .. 'i'] ~= nil and st[s .. 'i'] ~= '0' end
local function out(node, conn, kind, rest)
  rest = rest or ''
  local list = outbox[node]
  if not list then
    list = {}
    outbox[node] = list
    outNodes[#outNodes + 1] = node
  end
  -- Pieces, joined once when published: a relayed text is copied no more than it must be.
  local n = #list
  list[n + 1] = conn
  list[n + 2] = ' ' .. kind .. #rest .. ':'
  list[n + 3] = rest
end
local function tell(st, s, text)
  if attached(st, s) then out(st[s .. 'n'], st[s .. 'i'], 'M', text) end
end
local function msg(kind, code, extra)
  return '{"type":"' .. kind .. '","room":"' .. code .. '"' .. (extra or '') .. '}'
end
local function err(code, reason) return msg('error', code, ',"reason":"' .. reason .. '"') end
local function nextEpoch() return tostring(redis.call('INCR', P .. 'epoch')) end
local function arm(member, ms)
  local at = now() + ms
  redis.call('ZADD', P .. 'timers', at, member)
  if not armed or at < armed then armed = at end
end
local function disarm(member) redis.call('ZREM', P .. 'timers', member) end
local function graceMember(code, s, e) return 'g ' .. code .. ' ' .. s .. ' ' .. e end

local function endPairing(code, st)
  if st.ae then disarm('a ' .. code .. ' ' .. st.ae) end
  unset(code, st, 'p', 'k', 'm', 'a', 'ae', 'pq', 'pc')
end

local function armApproval(code, st, ms)
  if APPROVAL <= 0 then return end
  if st.ae then disarm('a ' .. code .. ' ' .. st.ae) end
  local e = nextEpoch()
  set(code, st, 'ae', e)
  arm('a ' .. code .. ' ' .. e, ms)
end

local function startPairing(code, st)
  unset(code, st, 'k', 'm', 'a', 'pq', 'pc')
  set(code, st, 'p', '1')
  local joined = msg('peer-joined', code)
  tell(st, 'h', joined)
  tell(st, 'c', joined)
  armApproval(code, st, APPROVAL)
end

-- The slot is now this connection's: new token (its digest given by the node), the ICE list.
local function attach(code, st, s, node, conn, tokenHash)
  set(code, st, s .. 'n', node)
  set(code, st, s .. 'i', conn)
  set(code, st, s .. 't', tokenHash)
  redis.call('SADD', P .. 'nc:' .. node, code .. ' ' .. s)
  out(node, conn, 'T')
  out(node, conn, 'I')
end

local function eraseIfEmpty(code, st)
  if not st.h and not st.c then redis.call('DEL', roomKey(code)) end
end

local function removeSlot(code, st, s, notifyOther)
  if not st[s] then return end
  if not attached(st, s) and st[s .. 'e'] then disarm(graceMember(code, s, st[s .. 'e'])) end
  if attached(st, s) then redis.call('SREM', P .. 'nc:' .. st[s .. 'n'], code .. ' ' .. s) end
  if s == 'h' then
    local b = P .. 'b:' .. code
    if redis.call('GET', b) == st.hf then redis.call('PEXPIRE', b, BIND_TTL) end
    unset(code, st, 'hf', 'hp')
  end
  unset(code, st, s, s .. 'n', s .. 'i', s .. 't', s .. 'e', s .. 'l')
  local o = other(s)
  if st.p and st[o] and notifyOther then
    if attached(st, o) then
      tell(st, o, msg('peer-left', code))
    else
      set(code, st, o .. 'l', '1')
    end
  end
  endPairing(code, st)
end

-- The slot's connection vanished: it may resume within the grace period.
local function dropSlot(code, st, s)
  if GRACE <= 0 then
    removeSlot(code, st, s, true)
    eraseIfEmpty(code, st)
    return
  end
  redis.call('SREM', P .. 'nc:' .. st[s .. 'n'], code .. ' ' .. s)
  set(code, st, s .. 'i', '0')
  local e = nextEpoch()
  set(code, st, s .. 'e', e)
  arm(graceMember(code, s, e), GRACE)
  local o = other(s)
  if st.p and attached(st, o) then tell(st, o, msg('peer-away', code)) end
end

-- Every slot attached through `node` counts as dropped.
local function reapNode(node)
  redis.call('ZREM', P .. 'nodes', node)
  local key = P .. 'nc:' .. node
  for _, entry in ipairs(redis.call('SMEMBERS', key)) do
    local code, s = string.match(entry, '^(%d+) ([hc])$')
    if code then
      local st = load(code)
      if st[s] and st[s .. 'n'] == node and attached(st, s) then dropSlot(code, st, s) end
    end
  end
  redis.call('DEL', key)
end
)LUA";

// KEYS none. ARGV[5..]: code, slot (h/c), node, conn, token digest, host-key fingerprint,
// presence digest, resume-token digest (empty when not resuming).
constexpr const char* kJoin = R"LUA(
local code, s, node, conn = ARGV[5], ARGV[6], ARGV[7], ARGV[8]
local tokenHash, fp, presence, resume = ARGV[9], ARGV[10], ARGV[11], ARGV[12]
local st = load(code)
local o = other(s)

if resume ~= '' then
  if not st[s] or st[s .. 't'] ~= resume then return answer(0, 'resume-rejected') end
  if s == 'h' and fp ~= '' and fp ~= st.hf then return answer(0, 'resume-rejected') end
  local wasAway = not attached(st, s)
  if wasAway then
    if st[s .. 'e'] then disarm(graceMember(code, s, st[s .. 'e'])) end
  else
    -- The old connection has not been seen to drop yet; it is superseded.
    out(st[s .. 'n'], st[s .. 'i'], 'C', '1000')
    redis.call('SREM', P .. 'nc:' .. st[s .. 'n'], code .. ' ' .. s)
  end
  set(code, st, s .. 'e', nextEpoch())
  if s == 'h' and presence ~= '' then set(code, st, 'hp', presence) end
  local extra = ''
  if st.p and st.m then extra = ',"mode":' .. st.m end
  out(node, conn, 'M', msg('resumed', code, extra))
  attach(code, st, s, node, conn, tokenHash)
  if st[s .. 'l'] then
    unset(code, st, s .. 'l')
    out(node, conn, 'M', msg('peer-left', code))
  end
  if attached(st, o) then
    if not st.p then
      startPairing(code, st)
    elseif wasAway then
      tell(st, o, msg('peer-back', code))
    end
  end
  return answer(1)
end

if s == 'h' then
  if st.h then
    if st.hf ~= fp then return answer(0, 'this code belongs to another device') end
    -- The same installation joins again without resuming: it takes the room over.
    if attached(st, 'h') then out(st.hn, st.hi, 'C', '1008') end
    removeSlot(code, st, 'h', true)
  end
  local b = P .. 'b:' .. code
  local bound = redis.call('GET', b)
  if bound and bound ~= fp then
    eraseIfEmpty(code, st)
    return answer(0, 'this code belongs to another device')
  end
  redis.call('SET', b, fp, 'PX', BIND_TTL)
  set(code, st, 'h', '1')
  set(code, st, 'hf', fp)
  if presence ~= '' then set(code, st, 'hp', presence) end
else
  if st.c then return answer(0, 'room already has a controller') end
  set(code, st, 'c', '1')
end
set(code, st, s .. 'e', nextEpoch())
attach(code, st, s, node, conn, tokenHash)
if attached(st, o) then startPairing(code, st) end
return answer(1)
)LUA";

// ARGV[5]: node; then per message six values: code, slot, conn, kind, text, mode JSON (consent
// with allow, mode-change). kind: x plain, c consent, m mode-change, q the host's PIN request,
// g PIN guess, t other PIN text, e end. The messages of one batch are decided in order, as if
// each had run alone.
constexpr const char* kRelay = R"LUA(
local node = ARGV[5]
-- Where a plain message of (code, slot, connection) goes, or false: plain relays only read
-- the room, so a batch looks each sender up once; any other kind may change a room, and
-- what was looked up is forgotten.
local routes = {}
local function relayOne(code, s, conn, kind, text, mode)
  local o = other(s)
  if kind == 'x' then
    local key = code .. s .. conn
    local route = routes[key]
    if route == nil then
      local f = redis.call('HMGET', roomKey(code), s .. 'n', s .. 'i', o .. 'n', o .. 'i')
      route = false
      if f[1] == node and f[2] == conn and f[4] and f[4] ~= '0' then route = {f[3], f[4]} end
      routes[key] = route
    end
    if route then out(route[1], route[2], 'M', text) end
    return
  end
  routes = {}
  local st = load(code)
  if st[s .. 'n'] ~= node or st[s .. 'i'] ~= conn or not attached(st, o) then return end
  if s == 'h' then
    if kind == 'c' then
      set(code, st, 'k', '1')
      if st.ae then
        disarm('a ' .. code .. ' ' .. st.ae)
        unset(code, st, 'ae')
      end
      if mode ~= '' then set(code, st, 'm', mode) end
    elseif kind == 'm' and mode ~= '' then
      set(code, st, 'm', mode)
    elseif kind == 'q' then
      -- A new PIN request: the guesses are counted afresh for it.
      local n = redis.call('HINCRBY', roomKey(code), 'pq', 1)
      st.pq = tostring(n)
      if n > PIN_REQUESTS then
        out(node, conn, 'M', err(code, 'too many PIN attempts'))
        return
      end
      set(code, st, 'a', '0')
      set(code, st, 'pc', '1')
    end
  elseif kind == 'g' then
    local n = redis.call('HINCRBY', roomKey(code), 'a', 1)
    st.a = tostring(n)
    if n > PIN_LIMIT then
      out(node, conn, 'M', err(code, 'too many PIN attempts'))
      return
    end
  end
  if (kind == 'g' or kind == 't' or kind == 'q') and st.p and not st.k then
    -- Once the host asked for a PIN its dialog waits for the digits: the time covers that.
    if st.pc then armApproval(code, st, math.max(APPROVAL, PIN_WINDOW)) else armApproval(code, st, APPROVAL) end
  end
  out(st[o .. 'n'], st[o .. 'i'], 'M', text)
  if kind == 'e' then
    removeSlot(code, st, s, false)
    eraseIfEmpty(code, st)
  end
end
for i = 6, #ARGV - 5, 6 do
  relayOne(ARGV[i], ARGV[i + 1], ARGV[i + 2], ARGV[i + 3], ARGV[i + 4], ARGV[i + 5])
end
return answer(1)
)LUA";

// ARGV[5..]: code, slot, node, conn, how (left / dropped).
constexpr const char* kLeave = R"LUA(
local code, s, node, conn, how = ARGV[5], ARGV[6], ARGV[7], ARGV[8], ARGV[9]
local st = load(code)
if not st[s] or st[s .. 'n'] ~= node or st[s .. 'i'] ~= conn then return answer(0) end
if how == 'left' then
  removeSlot(code, st, s, true)
  eraseIfEmpty(code, st)
else
  dropSlot(code, st, s)
end
return answer(1)
)LUA";

// Fires the timers that are due; any node may run it, each timer fires once.
// Answers {fired, '', ms until the next timer or -1}.
constexpr const char* kFire = R"LUA(
local key = P .. 'timers'
local due = redis.call('ZRANGEBYSCORE', key, '-inf', now(), 'LIMIT', 0, 500)
for _, member in ipairs(due) do
  redis.call('ZREM', key, member)
  local kind, code, rest = string.match(member, '^(%a) (%d+) (.+)$')
  if kind == 'g' then
    local s, e = string.match(rest, '^([hc]) (%d+)$')
    local st = load(code)
    if st[s] and not attached(st, s) and st[s .. 'e'] == e then
      removeSlot(code, st, s, true)
      eraseIfEmpty(code, st)
    end
  elseif kind == 'a' then
    local st = load(code)
    if st.p and not st.k and st.ae == rest then
      -- The request is over: the controller learns why and is let go; the host, whose
      -- prompt is still open, gets "peer-left" and keeps waiting.
      if attached(st, 'c') then
        out(st.cn, st.ci, 'M', err(code, 'approval-timeout'))
        out(st.cn, st.ci, 'C', '1000')
      end
      removeSlot(code, st, 'c', true)
      eraseIfEmpty(code, st)
    end
  end
end
publishAll()
local first = redis.call('ZRANGE', key, 0, 0, 'WITHSCORES')
local nextIn = -1
if first[2] then nextIn = math.max(0, tonumber(first[2]) - now()) end
return {#due, '', nextIn}
)LUA";

// ARGV[5..]: this node, how long its heartbeat stays valid (ms). Renews this node and reaps
// nodes whose heartbeat expired. Answers 1 when this node was still registered.
constexpr const char* kHeartbeat = R"LUA(
local node, ttl = ARGV[5], tonumber(ARGV[6])
local key = P .. 'nodes'
local known = redis.call('ZSCORE', key, node)
redis.call('ZADD', key, now() + ttl, node)
local dead = redis.call('ZRANGEBYSCORE', key, '-inf', now(), 'LIMIT', 0, 20)
for _, d in ipairs(dead) do
  if d ~= node then reapNode(d) end
end
if known then return answer(1) end
return answer(0)
)LUA";

// ARGV[5]: this node, going down on purpose: its members count as dropped, so that they can
// resume on another node.
constexpr const char* kNodeDown = R"LUA(
reapNode(ARGV[5])
return answer(1)
)LUA";

// ARGV[5..]: address key, interval (ms), burst, longest wait (ms), "take" or "give".
// take answers {1, wait in ms} or {0} when refused; give returns one attempt.
constexpr const char* kJoinLimit = R"LUA(
local key = P .. 'j:' .. ARGV[5]
local interval, burst, maxWait = tonumber(ARGV[6]), tonumber(ARGV[7]), tonumber(ARGV[8])
local t = now()
local tat = tonumber(redis.call('GET', key) or '0')
if ARGV[9] == 'give' then
  tat = tat - interval
  if tat <= t then redis.call('DEL', key) else redis.call('SET', key, string.format('%d', tat), 'PX', string.format('%d', tat - t)) end
  return answer(1)
end
if tat < t then tat = t end
local nextTat = tat + interval
local wait = nextTat - t - burst * interval
if wait > maxWait then return answer(0) end
redis.call('SET', key, string.format('%d', nextTat), 'PX', string.format('%d', nextTat - t))
if wait < 0 then wait = 0 end
return answer(1, string.format('%d', wait))
)LUA";

}  // namespace

// Returns the complete source to send to Redis for script s: the prelude followed by that script's
// body. A body uses the prelude's locals (P, now, answer, load, out and the rest) and cannot run
// alone. Every caller must pass the four common settings as ARGV[1..4], and the script's own
// arguments start at ARGV[5]. s must name a script; Script::count is a size, not a script.
const std::string& text(Script s) {
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid. The enum value is the index, so the entries must follow the order of
    // the Script enum (join, relay, leave, fire, heartbeat, nodeDown, joinLimit). Reordering
    // either side would hand callers the wrong script. Each record out() queues reads "<conn>
    // <kind><byte length>:<rest>". For example, the text hi for connection 17 becomes "17 M2:hi",
    // and the records of one run for one node arrive concatenated in a single payload.
    static const std::array<std::string, static_cast<std::size_t>(Script::count)> all = {
        std::string(kPrelude) + kJoin,      std::string(kPrelude) + kRelay,
        std::string(kPrelude) + kLeave,     std::string(kPrelude) + kFire,
        std::string(kPrelude) + kHeartbeat, std::string(kPrelude) + kNodeDown,
        std::string(kPrelude) + kJoinLimit,
    };
    // Among the texts returned, the join limit stores one time per address. With interval 1000,
    // burst 3 and longest wait 2000, six attempts at one instant store 1000, 2000 and so on up to
    // 6000, and compute wait = stored − now − 3000. That gives −2000, −1000, 0, 1000, 2000 and
    // 3000. The first three go at once (the wait is clamped to 0), the next two wait 1 s and 2 s,
    // and the sixth is refused without changing the stored time. give takes one interval back and
    // deletes the key once the time reaches now.
    return all[static_cast<std::size_t>(s)];
}

}  // namespace quorvel::signal::redis_scripts
