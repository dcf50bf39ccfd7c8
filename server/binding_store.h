// The state file: persistent code-to-host-key bindings (which installation may host under a
// code), and the rooms whose members a restarted server lets resume. Only a SHA-256
// fingerprint of the host key and digests of resume tokens are kept, never a key or a token.
#pragma once

#include "crypto.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::signal {

class BindingStore {
public:
    enum class Claim { bound, refused, failed };

    // Opens (creating when needed) the state file; `:memory:` keeps nothing across restarts.
    // Answers null and fills `error` when the file cannot be opened or set up.
    static std::unique_ptr<BindingStore> open(const std::string& path,
                                              std::chrono::milliseconds ttl, std::string& error);

    // Binds `code` to `fingerprint` and marks it used at `nowMs` (Unix epoch, ms), unless
    // another fingerprint holds a binding that was used within the time-to-live.
    // Thread-safe.
    Claim claim(std::string_view code, std::string_view fingerprint, std::int64_t nowMs);

    // Marks a binding as used (a host left); does nothing when `fingerprint` no longer holds
    // the code. Thread-safe.
    void touch(std::string_view code, std::string_view fingerprint, std::int64_t nowMs);

    // Deletes bindings unused for longer than the time-to-live; answers how many.
    int purgeExpired(std::int64_t nowMs);

    static std::int64_t nowMs();

    // What a server that restarts needs to let a room's members resume: their resume-token
    // digests, the host's fingerprint and the pairing. Thread-safe; a failed write only
    // costs the members their resume after a restart.
    struct SavedRoom {
        std::string code;
        std::optional<Digest> hostResume;
        std::string hostFingerprint;
        std::optional<Digest> controllerResume;
        bool paired = false;
        bool consented = false;
        std::optional<std::string> mode;
    };
    void saveRoom(const SavedRoom& room);
    void forgetRoom(std::string_view code);
    // Every saved room (read at start-up), oldest first.
    std::vector<SavedRoom> savedRooms();

private:
    struct DbClose {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct StmtFinalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

    BindingStore() = default;

    // Guards every statement below; taken after the room registry's lock when both are held.
    std::mutex mutex_;
    std::unique_ptr<sqlite3, DbClose> db_;
    Stmt select_, upsert_, touch_, purge_, saveRoom_, forgetRoom_, savedRooms_;
    std::int64_t ttlMs_ = 0;
};

}  // namespace quorvel::signal
