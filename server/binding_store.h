// Persistent code-to-host-key bindings: which installation may host under a code.
// Only a SHA-256 fingerprint of the host key is kept, never the key.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
    Stmt select_, upsert_, touch_, purge_;
    std::int64_t ttlMs_ = 0;
};

}  // namespace quorvel::signal
