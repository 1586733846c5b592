#include "core/result.hpp"

#include "base/json.hpp"

#include <array>

namespace quorlen {

namespace bj = boost::json;

namespace {

constexpr std::array<const char*, 4> kHintOrder = {"readOnlyHint", "destructiveHint", "idempotentHint",
                                                   "openWorldHint"};

}  // namespace

Result text_result(const bj::value& value) {
    bj::object block;
    block["type"] = "text";
    block["text"] = value.is_string() ? bj::string(value.get_string()) : bj::string(json::pretty(value));
    Result result;
    result["content"] = bj::array{std::move(block)};
    return result;
}

const Annotations& read_only_hints() {
    static const Annotations hints{
        {"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}};
    return hints;
}

const Annotations& mutating_hints() {
    static const Annotations hints{
        {"readOnlyHint", false}, {"destructiveHint", true}, {"idempotentHint", false}, {"openWorldHint", true}};
    return hints;
}

bj::object annotations_json(const Annotations& hints) {
    bj::object out;
    for (const char* name : kHintOrder) {
        if (auto it = hints.find(name); it != hints.end()) out[name] = it->second;
    }
    // Keys beyond the four hints travel too, after them, so nothing given at registration is lost.
    for (const auto& [name, on] : hints) {
        if (!out.contains(name)) out[name] = on;
    }
    return out;
}

}  // namespace quorlen
