#include "support.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace quorlen::testing {

Config delivery_config(const std::filesystem::path& store, std::int64_t ttl, std::int64_t inline_max) {
    ConfigFields fields;
    fields.file_store_path = store;
    fields.file_link_ttl_seconds = ttl;
    fields.file_inline_max_bytes = inline_max;
    return Config(fields);
}

std::map<std::string, std::string> parse_link(const std::string& link) {
    std::map<std::string, std::string> out;
    auto files = link.find("/files/");
    auto question = link.find('?');
    if (files == std::string::npos || question == std::string::npos) throw std::runtime_error("not a link: " + link);
    out["origin"] = link.substr(0, files);
    out["id"] = link.substr(files + 7, question - files - 7);
    std::string query = link.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = pair.find('=');
        out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

namespace {

struct Db {
    explicit Db(const std::filesystem::path& store) {
        if (sqlite3_open((store / "index.sqlite3").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    }
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

}  // namespace

std::string store_key(const std::filesystem::path& store) {
    Db db(store);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.db, "SELECT value FROM settings WHERE name = 'signing-key'", -1, &stmt, nullptr);
    std::string key;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        key.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    return key;
}

void store_exec(const std::filesystem::path& store, const std::string& sql) {
    Db db(store);
    if (sqlite3_exec(db.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.db));
}

std::int64_t store_count(const std::filesystem::path& store) {
    Db db(store);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db.db, "SELECT COUNT(*) FROM artifacts", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    std::int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

std::vector<std::string> keys(const boost::json::object& o) {
    std::vector<std::string> out;
    for (const auto& kv : o) out.emplace_back(kv.key());
    return out;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> store_files(const std::filesystem::path& store) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(store)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("index.sqlite3")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quorlen::testing
