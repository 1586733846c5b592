// Drives the real quorlen-agent-cli executable against the test gateway on loopback.
//
// One Harness is one gateway (TLS on a loopback port, trusted through a test CA named by
// SSL_CERT_FILE in the child's environment) with the fleet's HTTPS endpoints, plus a folder for
// identity, configuration, files and the snapshot store. `cli` starts the program as a child in a
// new session (so it has no controlling terminal), collects both outputs and waits for its end,
// all on the harness's loop, where the gateway's scripts run too.
#pragma once

#include "support/gateway/fleet_endpoints.hpp"
#include "support/gateway/gateway_ca.hpp"
#include "support/gateway/test_gateway.hpp"
#include "support/test_support.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

namespace quorlen::testing {

inline const std::string kMachineId = "machine-7";
inline const std::string kDeviceToken = "dev1ce-T0KEN_abcdefghijklmnopqrstuvwxyz0123456789";
inline const std::string kEnrollmentToken = "enrol-Secret-0123456789abcdef";

struct CliOutcome {
    int code = -1;
    std::string out;
    std::string err;
    // The output never shows a credential.
    bool shows_secret() const;
};

class Harness {
public:
    Harness();
    ~Harness();

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path identity() const { return dir_ / "identity.json"; }
    std::filesystem::path env_file() const { return dir_ / "agent.env"; }

    void write_identity();
    // agent.env with the test's own folders, plus `extra` lines.
    void write_env(const std::vector<std::string>& extra = {});

    // Runs the program with `args`; `during` (optional) runs beside it with the child's pid.
    // Waits at most `limit` for the program to end (then kills it and fails).
    CliOutcome cli(std::vector<std::string> args, std::function<boost::asio::awaitable<void>(int pid)> during = {},
                   std::chrono::seconds limit = std::chrono::seconds(60));

    boost::asio::io_context& loop() { return loop_; }
    TestGateway& gateway() { return gateway_; }
    FleetEndpoints& fleet() { return fleet_; }

private:
    TempDir dir_;
    GatewayCa ca_;
    boost::asio::io_context loop_;
    TestGateway gateway_;
    FleetEndpoints fleet_;
};

// A 1x1 PNG and a minimal PDF, for deliveries.
const std::string& tiny_png();
std::string tiny_pdf();

// The execute request of one call_methods batch.
boost::json::object execute_request(const std::string& boot_id, const std::string& request_id,
                                    const boost::json::array& calls);

}  // namespace quorlen::testing
