// The gateway's release routes for the test gateway's `on_http`: the manifest at
// GET /downloads/manifest.json and artifacts at their immutable paths, as the test publishes
// them, with the misbehaviours a test may choose (a redirect, a failing status). Requests are
// counted per target. Thread-safe: the gateway answers on its own thread while the test publishes.
#pragma once

#include "support/gateway/test_gateway.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quorlen::testing {

class ReleaseEndpoints {
public:
    void publish_manifest(std::string body);
    // Any answer for the manifest route instead (a redirect, 503, ...).
    void answer_manifest(HttpAnswer answer);
    // `target` is the request path (for example "/downloads/releases/<revision>/<name>").
    void publish_artifact(const std::string& target, std::string body);
    void answer_artifact(const std::string& target, HttpAnswer answer);

    // The answer for a release route; nothing for any other request.
    std::optional<HttpAnswer> answer(const HttpExchange& exchange);
    // Falls back to 404 for other routes.
    HttpHandler handler();

    int requests(const std::string& target) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, HttpAnswer> answers_;
    std::map<std::string, int> requests_;
};

}  // namespace quorlen::testing
