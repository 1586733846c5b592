// Shared pieces of the file-delivery tests: configurations, link parsing and store inspection.
#pragma once

#include "core/config.hpp"
#include "methods/show_file/file_delivery.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorlen::testing {

Config delivery_config(const std::filesystem::path& store, std::int64_t ttl = 3600, std::int64_t inline_max = 8388608);

// The query of a file link: expires, mode, signature; plus "id" (the path's last segment) and
// "origin" (everything before /files/).
std::map<std::string, std::string> parse_link(const std::string& link);

// The store's signing key, read straight from index.sqlite3.
std::string store_key(const std::filesystem::path& store);
// Runs one statement against the store's index (to age or inspect rows).
void store_exec(const std::filesystem::path& store, const std::string& sql);
std::int64_t store_count(const std::filesystem::path& store);

// Names of the entries of a folder other than the index and its journal.
std::vector<std::string> store_files(const std::filesystem::path& store);

// A JSON string as std::string, for comparisons.
inline std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

// The keys of an object, in order.
std::vector<std::string> keys(const boost::json::object& o);
// Whole seconds since the epoch.
std::int64_t now_seconds();

// Throws unless `fn` throws MethodError with this code and message.
template <class F>
void expect_method_error(F fn, const std::string& code, const std::string& message);

}  // namespace quorlen::testing

#include "base/errors.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

template <class F>
void quorlen::testing::expect_method_error(F fn, const std::string& code, const std::string& message) {
    EXPECT_EQ(failure_of(fn), "MethodError " + code + ": " + message);
}
