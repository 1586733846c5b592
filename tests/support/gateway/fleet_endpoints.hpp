// The gateway's plain HTTPS endpoints that the agent command line meets, for the test gateway's
// `on_http`: enrollment (POST /enroll, POST /enroll/token), the device report
// (POST /agent/<machine id>/info) and file uploads (PUT /uploads/<machine id>/<artifact id>).
//
// Uploads are kept in memory and answered with {"url": <origin>/files/<artifact id>} unless a
// misbehaviour is chosen. Every exchange is recorded. Thread-safe: the gateway calls `handle` on
// its own thread while the test reads the records.
#pragma once

#include "support/gateway/test_gateway.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quorlen::testing {

struct UploadRecord {
    std::string machine_id;
    std::string artifact_id;
    std::string authorization;
    std::string content_type;
    std::string content_length;
    std::string metadata;  // X-File-Metadata as received
    std::string body;
};

class FleetEndpoints {
public:
    // How uploads are answered.
    enum class UploadAnswer { published, other_host, plain_http, other_path, redirect, server_error, not_json };

    // `origin` is the gateway's own origin; `machine_id` and `device_token` what enrollment hands out.
    FleetEndpoints(std::string origin, std::string machine_id, std::string device_token);

    HttpHandler handler();
    HttpAnswer handle(const HttpExchange& exchange);

    void answer_uploads(UploadAnswer answer);
    void accept_device_info(bool accepted);
    void fail_device_info(bool failing);  // answer the report with 503

    std::vector<UploadRecord> uploads() const;
    std::vector<HttpExchange> exchanges() const;  // every request, in arrival order

private:
    HttpAnswer upload(const HttpExchange& exchange, const std::string& rest);

    const std::string origin_;
    const std::string machine_id_;
    const std::string device_token_;
    mutable std::mutex mutex_;
    UploadAnswer upload_answer_ = UploadAnswer::published;
    bool device_info_accepted_ = true;
    bool device_info_failing_ = false;
    std::vector<UploadRecord> uploads_;
    std::vector<HttpExchange> exchanges_;
};

}  // namespace quorlen::testing
