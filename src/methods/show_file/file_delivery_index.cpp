#include "methods/show_file/file_delivery_index.hpp"

#include "base/errors.hpp"
#include "platform/crypto.hpp"
#include "platform/private_files.hpp"

#include <sqlite3.h>

#include <utility>

namespace quorlen::file_delivery_index {
namespace {

constexpr int kBusyTimeoutMs = 30'000;
constexpr std::size_t kKeyBytes = 32;

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw OperationError(std::string("Snapshot index ") + what +
                         " failed: " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "statement");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind_blob(int index, const std::string& bytes) {
        check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "query");
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string bytes(int column) const {
        const void* data = sqlite3_column_blob(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, "binding");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

IndexSession::IndexSession(const std::filesystem::path& root) {
    private_files::create_private_folders(root);
    const auto index = root / kIndexName;
    // The index holds the signing key: make sure SQLite opens an owner-only file.
    private_files::create_private_file_if_absent(index);
    // A store made by an older version, or by hand, may be readable by others.
    private_files::restrict_to_owner(root);
    private_files::restrict_to_owner(index);
    if (sqlite3_open_v2(index.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw OperationError("Snapshot index open failed: " + message);
    }
    try {
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // IMMEDIATE takes the write lock up front, so two writers wait for each other under the
        // busy time-out instead of failing when a read lock would have to be upgraded.
        exec("BEGIN IMMEDIATE");
        open_transaction_ = true;
        exec("CREATE TABLE IF NOT EXISTS settings (name TEXT PRIMARY KEY, value BLOB NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS artifacts (id TEXT PRIMARY KEY, expires INTEGER, metadata TEXT)");
        Statement(db_, "INSERT OR IGNORE INTO settings (name, value) VALUES ('signing-key', ?1)")
            .bind_blob(1, crypto::random_bytes(kKeyBytes))
            .step();
        Statement select(db_, "SELECT value FROM settings WHERE name = 'signing-key'");
        if (!select.step()) throw OperationError("Snapshot index has no signing key");
        key_ = select.bytes(0);
        if (key_.empty()) throw OperationError("Snapshot index has an empty signing key");
    } catch (...) {
        if (open_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

IndexSession::~IndexSession() {
    if (!db_) return;
    if (open_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

void IndexSession::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, "statement");
}

void IndexSession::insert(const std::string& id, std::int64_t expires, const std::string& metadata) {
    Statement(db_, "INSERT INTO artifacts (id, expires, metadata) VALUES (?1, ?2, ?3)")
        .bind(1, id)
        .bind(2, expires)
        .bind(3, metadata)
        .step();
}

std::optional<Row> IndexSession::find(const std::string& id) {
    Statement select(db_, "SELECT expires, metadata FROM artifacts WHERE id = ?1");
    select.bind(1, id);
    if (!select.step()) return std::nullopt;
    return Row{select.integer(0), select.bytes(1)};
}

std::vector<std::string> IndexSession::expired(std::int64_t now) {
    Statement select(db_, "SELECT id FROM artifacts WHERE expires > 0 AND expires <= ?1");
    select.bind(1, now);
    std::vector<std::string> ids;
    while (select.step()) ids.push_back(select.bytes(0));
    return ids;
}

void IndexSession::remove(const std::string& id) {
    Statement(db_, "DELETE FROM artifacts WHERE id = ?1").bind(1, id).step();
}

void IndexSession::commit() {
    exec("COMMIT");
    open_transaction_ = false;
}

}  // namespace quorlen::file_delivery_index
