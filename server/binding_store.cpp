#include "binding_store.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

namespace quorvel::signal {
namespace {

// Resets a statement on scope exit so its read lock is released on every path.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

bool sameText(std::string_view a, const unsigned char* b, int bLen) {
    return static_cast<int>(a.size()) == bLen && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

}  // namespace

std::int64_t BindingStore::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<BindingStore> BindingStore::open(const std::string& path,
                                                 std::chrono::milliseconds ttl,
                                                 std::string& error) {
    std::unique_ptr<BindingStore> store(new BindingStore());
    store->ttlMs_ = ttl.count();
    sqlite3* raw = nullptr;
    // The server's io thread owns all SQLite work under mutex_, so no SQLite-level mutexes.
    int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    store->db_.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open state file " + path + ": " + (raw ? sqlite3_errmsg(raw) : "?");
        return nullptr;
    }
    if (path != ":memory:") ::chmod(path.c_str(), 0600);
    // WAL with synchronous=NORMAL: a join costs no fsync; a power cut may lose the last
    // bindings, which their hosts re-create on their next join.
    const char* setup =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "PRAGMA busy_timeout=2000;"
        "CREATE TABLE IF NOT EXISTS bindings("
        " code TEXT PRIMARY KEY,"
        " fingerprint TEXT NOT NULL,"
        " last_used_ms INTEGER NOT NULL);";
    char* msg = nullptr;
    if (sqlite3_exec(raw, setup, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = std::string("cannot set up state file ") + path + ": " + (msg ? msg : "?");
        sqlite3_free(msg);
        return nullptr;
    }
    auto prepare = [&](Stmt& out, const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            error = std::string("cannot prepare statement: ") + sqlite3_errmsg(raw);
            return false;
        }
        out.reset(s);
        return true;
    };
    if (!prepare(store->select_,
                 "SELECT fingerprint, last_used_ms FROM bindings WHERE code = ?1") ||
        !prepare(store->upsert_,
                 "INSERT INTO bindings(code, fingerprint, last_used_ms) VALUES(?1, ?2, ?3) "
                 "ON CONFLICT(code) DO UPDATE SET fingerprint = excluded.fingerprint, "
                 "last_used_ms = excluded.last_used_ms") ||
        !prepare(store->touch_,
                 "UPDATE bindings SET last_used_ms = ?3 WHERE code = ?1 AND fingerprint = ?2") ||
        !prepare(store->purge_, "DELETE FROM bindings WHERE last_used_ms <= ?1")) {
        return nullptr;
    }
    return store;
}

BindingStore::Claim BindingStore::claim(std::string_view code, std::string_view fingerprint,
                                        std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    {
        sqlite3_stmt* s = select_.get();
        Reset reset{s};
        sqlite3_bind_text(s, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
        int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const unsigned char* fp = sqlite3_column_text(s, 0);
            int fpLen = sqlite3_column_bytes(s, 0);
            std::int64_t lastUsed = sqlite3_column_int64(s, 1);
            bool expired = lastUsed + ttlMs_ <= nowMs;
            if (!expired && !sameText(fingerprint, fp, fpLen)) return Claim::refused;
        } else if (rc != SQLITE_DONE) {
            return Claim::failed;
        }
    }
    sqlite3_stmt* s = upsert_.get();
    Reset reset{s};
    sqlite3_bind_text(s, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, fingerprint.data(), static_cast<int>(fingerprint.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, nowMs);
    return sqlite3_step(s) == SQLITE_DONE ? Claim::bound : Claim::failed;
}

void BindingStore::touch(std::string_view code, std::string_view fingerprint, std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = touch_.get();
    Reset reset{s};
    sqlite3_bind_text(s, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, fingerprint.data(), static_cast<int>(fingerprint.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, nowMs);
    sqlite3_step(s);
}

int BindingStore::purgeExpired(std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = purge_.get();
    Reset reset{s};
    sqlite3_bind_int64(s, 1, nowMs - ttlMs_);
    if (sqlite3_step(s) != SQLITE_DONE) return 0;
    return sqlite3_changes(db_.get());
}

}  // namespace quorvel::signal
