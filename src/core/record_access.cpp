// Accessors over validated commands. A wrong type here is a programming error (the record
// declared something else), so it raises InvalidArgument rather than a MethodError.
#include "core/record.hpp"

#include "base/errors.hpp"

#include <limits>

namespace quorlen::record {

namespace bj = boost::json;

// ---- accessors -----------------------------------------------------------------------------

namespace {

const bj::value* member(const bj::object& cmd, std::string_view key) {
    const bj::value* v = cmd.if_contains(key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
}

[[noreturn]] void wrong(std::string_view key, const char* what) {
    throw InvalidArgument("Command field " + std::string(key) + " " + what);
}

}  // namespace

std::optional<std::string> opt_string(const bj::object& cmd, std::string_view key) {
    const bj::value* v = member(cmd, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) wrong(key, "is not a string");
    return std::string(v->get_string());
}

std::string get_string(const bj::object& cmd, std::string_view key) {
    auto v = opt_string(cmd, key);
    if (!v) wrong(key, "is missing");
    return *v;
}

std::optional<std::int64_t> opt_int(const bj::object& cmd, std::string_view key) {
    const bj::value* v = member(cmd, key);
    if (v == nullptr) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v->get_uint64());
    }
    wrong(key, "is not an integer");
}

std::int64_t get_int(const bj::object& cmd, std::string_view key) {
    auto v = opt_int(cmd, key);
    if (!v) wrong(key, "is missing");
    return *v;
}

bool get_bool(const bj::object& cmd, std::string_view key) {
    const bj::value* v = member(cmd, key);
    if (v == nullptr) wrong(key, "is missing");
    if (!v->is_bool()) wrong(key, "is not a boolean");
    return v->get_bool();
}

std::optional<double> opt_number(const bj::object& cmd, std::string_view key) {
    const bj::value* v = member(cmd, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_number()) wrong(key, "is not a number");
    return v->to_number<double>();
}

double get_number(const bj::object& cmd, std::string_view key) {
    auto v = opt_number(cmd, key);
    if (!v) wrong(key, "is missing");
    return *v;
}

}  // namespace quorlen::record
