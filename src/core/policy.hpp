// The deny-wins method policy and its file loader.
#pragma once

#include "core/registry.hpp"

#include <boost/json/value.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlen {

class MethodPolicy : public Authorizer {
public:
    // Validates the document strictly; throws InvalidArgument with the reason. Without a document,
    // the built-in {"default": {"allow": ["*"]}}.
    explicit MethodPolicy(const std::optional<boost::json::value>& document = std::nullopt);

    // No path: the built-in policy. Otherwise reads UTF-8 JSON (BOM ignored); refuses null with
    // "Method policy must be a JSON object"; missing files raise OsError.
    static std::shared_ptr<MethodPolicy> load(const std::optional<std::filesystem::path>& path);
    // The same for the file's text: throws InvalidArgument for anything but a valid policy.
    static std::shared_ptr<MethodPolicy> parse(std::string_view text);

    bool can_invoke(const std::string& principal, const std::string& method) const override;

private:
    struct Rule {
        std::vector<std::string> allow;
        std::vector<std::string> deny;
    };
    static bool contains(const std::vector<std::string>& patterns, const std::string& method);
    Rule default_rule_;
    std::map<std::string, Rule> principals_;
};

}  // namespace quorlen
