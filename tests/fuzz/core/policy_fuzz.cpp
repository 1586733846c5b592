// The text of a method policy file. Anything but a valid policy is refused with InvalidArgument;
// an accepted policy answers for every principal it names and for any other, and a method the
// document denies by name to everybody is never allowed.
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/policy.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace bj = boost::json;

bool denies_everywhere(const bj::object& document, const std::string& method) {
    auto denies = [&](const bj::value& rule) {
        const bj::value* deny = rule.as_object().if_contains("deny");
        if (deny == nullptr) return false;
        for (const auto& item : deny->as_array()) {
            if (item == "*" || item.as_string() == method) return true;
        }
        return false;
    };
    const bj::value* fallback = document.if_contains("default");
    if (fallback == nullptr || !denies(*fallback)) return false;
    if (const bj::value* principals = document.if_contains("principals")) {
        for (const auto& [name, rule] : principals->as_object()) {
            if (!denies(rule)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<quorlen::MethodPolicy> policy;
    try {
        policy = quorlen::MethodPolicy::parse(text);
    } catch (const quorlen::InvalidArgument&) {
        return 0;
    }
    // Accepted: the text is a JSON object of the shape the policy declares.
    const bj::object document = quorlen::json::parse(quorlen::json::strip_bom(text)).as_object();
    const std::string methods[] = {"read_file", "exec_command", "x"};
    std::vector<std::string> principals = {"stdio", "static-bearer", ""};
    if (const bj::value* named = document.if_contains("principals")) {
        for (const auto& [name, rule] : named->as_object()) principals.emplace_back(name);
    }
    for (const auto& method : methods) {
        const bool denied = denies_everywhere(document, method);
        for (const auto& principal : principals) {
            if (policy->can_invoke(principal, method) && denied) std::abort();
        }
    }
    return 0;
}
