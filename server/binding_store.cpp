/*
 * Keeps code-to-fingerprint bindings and saved rooms in a SQLite file, behind one mutex and a
 * fixed set of statements that open prepares once. open creates the tables and prepares every
 * statement, and it answers null with error filled at the first step that fails. After that, each
 * public method locks mutex_, binds parameters to its one prepared statement, steps it, and resets
 * it through Reset on the way out. claim reads the current binding and then upserts under one
 * lock, so no other call on this store runs between the check and the write. savedRooms reads back
 * what saveRoom wrote, turning NULLs and blobs of the wrong length into empty optionals.
 */
#include "binding_store.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>

namespace quorvel::signal {
namespace {

// Resets a statement on scope exit so its read lock is released on every path.
struct Reset {
    // Borrowed, not owned: finalizing stays with the store's Stmt members.
    sqlite3_stmt* s;
    // Resetting also ends a SELECT that stopped on a row. Clearing the bindings drops the
    // SQLITE_STATIC pointers into caller buffers that may be gone once the method returns.
    ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

bool sameText(std::string_view a, const unsigned char* b, int bLen) {
    // Lengths are compared first, then CRYPTO_memcmp compares in time that does not depend on
    // where the bytes differ. For example, "ab" against a 3-byte column is false without comparing
    // any bytes.
    return static_cast<int>(a.size()) == bLen && CRYPTO_memcmp(a.data(), b, a.size()) == 0;
}

}  // namespace

std::int64_t BindingStore::nowMs() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the Unix epoch, the unit of last_used_ms and ttlMs_.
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
    // The handle is owned even when the open fails, because sqlite3_open_v2 can hand one back
    // along with an error; dropping the store on the null return closes it.
    store->db_.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open state file " + path + ": " + (raw ? sqlite3_errmsg(raw) : "?");
        return nullptr;
    }
    // Limits the file to its owner. The result is not checked, so opening goes on either way.
    // ":memory:" has no file to change.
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
        " last_used_ms INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS rooms("
        " code TEXT PRIMARY KEY,"
        " host_resume BLOB,"
        " host_fingerprint TEXT NOT NULL,"
        " controller_resume BLOB,"
        " paired INTEGER NOT NULL,"
        " consented INTEGER NOT NULL,"
        " mode TEXT);";
    char* msg = nullptr;
    if (sqlite3_exec(raw, setup, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = std::string("cannot set up state file ") + path + ": " + (msg ? msg : "?");
        sqlite3_free(msg);
        return nullptr;
    }
    // PERSISTENT because each statement is reused for the store's whole life. On failure, error
    // gets SQLite's message and the chain below stops at that statement.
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
        !prepare(store->purge_, "DELETE FROM bindings WHERE last_used_ms <= ?1") ||
        !prepare(
            store->saveRoom_,
            "INSERT OR REPLACE INTO rooms(code, host_resume, host_fingerprint, "
            "controller_resume, paired, consented, mode) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)") ||
        !prepare(store->forgetRoom_, "DELETE FROM rooms WHERE code = ?1") ||
        !prepare(store->savedRooms_,
                 "SELECT code, host_resume, host_fingerprint, controller_resume, paired, "
                 "consented, mode FROM rooms ORDER BY rowid")) {
        // Dropping the store here finalizes the statements already prepared and closes the
        // database.
        return nullptr;
    }
    return store;
}

BindingStore::Claim BindingStore::claim(std::string_view code, std::string_view fingerprint,
                                        std::int64_t nowMs) {
    // One lock covers both the read and the upsert, so for callers in this process the check and
    // the write are a single step.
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
            // With a TTL of 90 days (7,776,000,000 ms), a binding last used at T is expired from T
            // + 7,776,000,000 on, that instant included. An expired binding, or one held by the
            // same fingerprint, falls through to the upsert, which takes over or refreshes the
            // code.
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
    // The row is written with nowMs, so a successful claim also counts as a use.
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
    // The result is ignored. The fingerprint condition makes the update touch no row when another
    // fingerprint holds the code.
    sqlite3_step(s);
}

int BindingStore::purgeExpired(std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = purge_.get();
    Reset reset{s};
    // The cutoff nowMs - ttlMs_ with <= matches claim's expiry test, so both treat a binding as
    // expired from the same moment.
    sqlite3_bind_int64(s, 1, nowMs - ttlMs_);
    if (sqlite3_step(s) != SQLITE_DONE) return 0;
    // Counts the rows this DELETE removed; a failed step answers 0 instead.
    return sqlite3_changes(db_.get());
}

void BindingStore::saveRoom(const SavedRoom& room) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = saveRoom_.get();
    Reset reset{s};
    // An absent digest is stored as NULL, which savedRooms reads back as nullopt.
    auto bindDigest = [s](int i, const std::optional<Digest>& d) {
        if (d)
            sqlite3_bind_blob(s, i, d->data(), static_cast<int>(d->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(s, i);
    };
    sqlite3_bind_text(s, 1, room.code.data(), static_cast<int>(room.code.size()), SQLITE_STATIC);
    bindDigest(2, room.hostResume);
    sqlite3_bind_text(s, 3, room.hostFingerprint.data(),
                      static_cast<int>(room.hostFingerprint.size()), SQLITE_STATIC);
    bindDigest(4, room.controllerResume);
    sqlite3_bind_int(s, 5, room.paired ? 1 : 0);
    sqlite3_bind_int(s, 6, room.consented ? 1 : 0);
    if (room.mode)
        sqlite3_bind_text(s, 7, room.mode->data(), static_cast<int>(room.mode->size()),
                          SQLITE_STATIC);
    else
        sqlite3_bind_null(s, 7);
    // INSERT OR REPLACE is keyed on code, so saving a room again replaces its earlier row. The
    // result is ignored.
    sqlite3_step(s);
}

void BindingStore::forgetRoom(std::string_view code) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = forgetRoom_.get();
    Reset reset{s};
    sqlite3_bind_text(s, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
    sqlite3_step(s);
}

std::vector<BindingStore::SavedRoom> BindingStore::savedRooms() {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = savedRooms_.get();
    Reset reset{s};
    // Only a blob of exactly the Digest's size becomes a digest; NULL, text or any other length
    // gives nullopt.
    auto digest = [s](int i) -> std::optional<Digest> {
        Digest d;
        if (sqlite3_column_type(s, i) != SQLITE_BLOB ||
            sqlite3_column_bytes(s, i) != static_cast<int>(d.size()))
            return std::nullopt;
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
        std::copy(bytes, bytes + d.size(), d.begin());
        return d;
    };
    // A NULL column becomes an empty string. The length comes from sqlite3_column_bytes, so bytes
    // after an embedded zero are kept.
    auto text = [s](int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
                 : std::string();
    };
    std::vector<SavedRoom> rooms;
    // The loop stops at the first result that is not a row, so an error ends the list early with
    // the rooms read so far.
    while (sqlite3_step(s) == SQLITE_ROW) {
        SavedRoom r;
        r.code = text(0);
        r.hostResume = digest(1);
        r.hostFingerprint = text(2);
        r.controllerResume = digest(3);
        r.paired = sqlite3_column_int(s, 4) != 0;
        r.consented = sqlite3_column_int(s, 5) != 0;
        // mode is set only for a TEXT column, so NULL stays nullopt rather than becoming an empty
        // string.
        if (sqlite3_column_type(s, 6) == SQLITE_TEXT) r.mode = text(6);
        rooms.push_back(std::move(r));
    }
    return rooms;
}

}  // namespace quorvel::signal
