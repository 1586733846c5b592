#include "support/gateway/release_endpoints.hpp"

namespace quorlen::testing {

namespace {
constexpr const char* kManifest = "/downloads/manifest.json";
}

void ReleaseEndpoints::publish_manifest(std::string body) { answer_manifest(HttpAnswer{200, std::move(body)}); }

void ReleaseEndpoints::answer_manifest(HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[kManifest] = std::move(answer);
}

void ReleaseEndpoints::publish_artifact(const std::string& target, std::string body) {
    answer_artifact(target, HttpAnswer{200, std::move(body), "application/octet-stream"});
}

void ReleaseEndpoints::answer_artifact(const std::string& target, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[target] = std::move(answer);
}

std::optional<HttpAnswer> ReleaseEndpoints::answer(const HttpExchange& exchange) {
    if (exchange.method != "GET" || !exchange.target.starts_with("/downloads/")) return std::nullopt;
    std::lock_guard lock(mutex_);
    ++requests_[exchange.target];
    const auto found = answers_.find(exchange.target);
    if (found == answers_.end()) return HttpAnswer{404, R"({"error":"not found"})"};
    return found->second;
}

HttpHandler ReleaseEndpoints::handler() {
    return [this](const HttpExchange& exchange) {
        auto found = answer(exchange);
        return found ? *found : HttpAnswer{404, R"({"error":"not found"})"};
    };
}

int ReleaseEndpoints::requests(const std::string& target) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(target);
    return found == requests_.end() ? 0 : found->second;
}

}  // namespace quorlen::testing
