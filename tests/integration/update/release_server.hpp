// The test gateway serving release routes on a loopback port from a thread of its own, trusted by
// this process through SSL_CERT_FILE while the fixture lives, and a throw-away release key whose
// trust root the tests pass to the update functions.
#pragma once

#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/release_endpoints.hpp"
#include "support/gateway/test_gateway.hpp"
#include "support/test_support.hpp"
#include "support/update/release_fixture.hpp"
#include "update/staging.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <thread>

namespace quorlen::testing {

class ReleaseServer {
public:
    ReleaseServer() : trust_(ca_, certs_.path()), gateway_(loop_.get_executor(), ca_.issue_loopback()) {
        gateway_.on_http(releases.handler());
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~ReleaseServer() {
        boost::asio::post(loop_, [this] { gateway_.stop(); });
        work_.reset();
        loop_.stop();
        thread_.join();
    }

    std::string origin() const { return gateway_.origin(); }

    // Publishes `manifest` signed with the key, and each artifact's bytes at its path.
    void publish(const boost::json::object& manifest, const std::vector<ArtifactFile>& artifacts) {
        releases.publish_manifest(boost::json::serialize(key.sign(manifest)));
        for (const auto& a : artifacts) {
            releases.publish_artifact(update::immutable_artifact_path(kRevision, a.name), a.bytes);
        }
    }

    // Options for this computer as a linux-x64 program of version 0.5.3 trusting the key.
    update::StageOptions options() const {
        update::StageOptions o;
        o.check.current_version = "0.5.3";
        o.check.target = "linux-x64";
        o.check.keys = key.root();
        o.timeout = std::chrono::seconds(20);
        return o;
    }

    ThrowawayKey key;
    ReleaseEndpoints releases;

private:
    GatewayCa ca_;
    TempDir certs_;
    TrustScope trust_;
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{loop_.get_executor()};
    TestGateway gateway_;
    std::thread thread_;
};

}  // namespace quorlen::testing
