// The snapshot index of file delivery (internal): index.sqlite3 in the store folder.
//
// One IndexSession is one connection and one transaction: opening creates the store folder and the
// tables when missing and inserts the signing key when absent; `commit` ends it normally, and a
// session destroyed without commit rolls back. Concurrent sessions (threads or processes) are
// serialised by SQLite's locking with a 30-second busy time-out. Failures throw OperationError
// (database) or OsError (folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quorlen::file_delivery_index {

inline constexpr const char* kIndexName = "index.sqlite3";

struct Row {
    std::int64_t expires = 0;
    std::string metadata;  // JSON text
};

class IndexSession {
public:
    explicit IndexSession(const std::filesystem::path& root);
    ~IndexSession();
    IndexSession(const IndexSession&) = delete;
    IndexSession& operator=(const IndexSession&) = delete;

    // The store's signing key (32 bytes), created on the store's first opening.
    const std::string& signing_key() const { return key_; }

    void insert(const std::string& id, std::int64_t expires, const std::string& metadata);
    std::optional<Row> find(const std::string& id);
    // Ids whose expiry is set (above 0) and at most `now`.
    std::vector<std::string> expired(std::int64_t now);
    void remove(const std::string& id);

    void commit();

private:
    void exec(const char* sql);
    sqlite3* db_ = nullptr;
    bool open_transaction_ = false;
    std::string key_;
};

}  // namespace quorlen::file_delivery_index
