#include "support/gateway/fleet_endpoints.hpp"

#include <boost/json.hpp>

namespace quorlen::testing {
namespace bj = boost::json;

namespace {

std::string header(const HttpExchange& exchange, const std::string& name) {
    auto found = exchange.headers.find(name);
    return found == exchange.headers.end() ? std::string() : found->second;
}

HttpAnswer json_answer(int status, const bj::value& body) { return HttpAnswer{status, bj::serialize(body)}; }

}  // namespace

FleetEndpoints::FleetEndpoints(std::string origin, std::string machine_id, std::string device_token)
    : origin_(std::move(origin)),
      machine_id_(std::move(machine_id)),
      device_token_(std::move(device_token)) {}

HttpHandler FleetEndpoints::handler() {
    return [this](const HttpExchange& exchange) { return handle(exchange); };
}

HttpAnswer FleetEndpoints::handle(const HttpExchange& exchange) {
    {
        std::lock_guard lock(mutex_);
        exchanges_.push_back(exchange);
    }
    const std::string& target = exchange.target;
    if (exchange.method == "POST" && (target == "/enroll" || target == "/enroll/token"))
        return json_answer(200, bj::object{{"machine_id", machine_id_}, {"token", device_token_}});
    if (exchange.method == "POST" && target == "/agent/" + machine_id_ + "/info") {
        if (header(exchange, "authorization") != "Bearer " + device_token_) return json_answer(401, bj::object{});
        std::lock_guard lock(mutex_);
        if (device_info_failing_) return json_answer(503, bj::object{});
        return json_answer(200, bj::object{{"updated", device_info_accepted_}});
    }
    const std::string uploads = "/uploads/";
    if (exchange.method == "PUT" && target.starts_with(uploads)) return upload(exchange, target.substr(uploads.size()));
    return json_answer(404, bj::object{{"error", "not found"}});
}

HttpAnswer FleetEndpoints::upload(const HttpExchange& exchange, const std::string& rest) {
    if (header(exchange, "authorization") != "Bearer " + device_token_) return json_answer(401, bj::object{});
    const auto slash = rest.find('/');
    UploadRecord record{rest.substr(0, slash),
                        slash == std::string::npos ? std::string() : rest.substr(slash + 1),
                        header(exchange, "authorization"),
                        header(exchange, "content-type"),
                        header(exchange, "content-length"),
                        header(exchange, "x-file-metadata"),
                        exchange.body};
    std::lock_guard lock(mutex_);
    const std::string id = record.artifact_id;
    uploads_.push_back(std::move(record));
    switch (upload_answer_) {
        case UploadAnswer::published: return json_answer(200, bj::object{{"url", origin_ + "/files/" + id}});
        case UploadAnswer::other_host:
            return json_answer(200, bj::object{{"url", "https://files.example.invalid/files/" + id}});
        case UploadAnswer::plain_http:
            return json_answer(200, bj::object{{"url", "http" + origin_.substr(5) + "/files/" + id}});
        case UploadAnswer::other_path: return json_answer(200, bj::object{{"url", origin_ + "/other/x"}});
        case UploadAnswer::redirect: return json_answer(307, bj::object{{"url", origin_ + "/files/" + id}});
        case UploadAnswer::server_error: return json_answer(503, bj::object{});
        case UploadAnswer::not_json: return HttpAnswer{200, "<html>ok</html>", "text/html"};
    }
    return json_answer(500, bj::object{});
}

void FleetEndpoints::answer_uploads(UploadAnswer answer) {
    std::lock_guard lock(mutex_);
    upload_answer_ = answer;
}

void FleetEndpoints::accept_device_info(bool accepted) {
    std::lock_guard lock(mutex_);
    device_info_accepted_ = accepted;
}

void FleetEndpoints::fail_device_info(bool failing) {
    std::lock_guard lock(mutex_);
    device_info_failing_ = failing;
}

std::vector<UploadRecord> FleetEndpoints::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::vector<HttpExchange> FleetEndpoints::exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
}

}  // namespace quorlen::testing
