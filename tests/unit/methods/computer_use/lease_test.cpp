// The control lease on a fake clock: every row of its state table, and the lease as input actions
// meet it through the adapter.
#include "fake_desktop.hpp"

#include "base/errors.hpp"
#include "methods/computer_use/lease.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace quorlen::testing {
namespace {

namespace bj = boost::json;
using methods::computer_use::DesktopLease;

struct Leased {
    double now = 10.0;
    int ids = 0;
    DesktopLease lease{[this] { return now; }, [this] { return "lease-" + std::to_string(++ids) + "-0000"; }};

    std::string op(const std::string& operation, std::optional<std::string> id = std::nullopt,
                   std::int64_t ttl = 60000) {
        try {
            const bj::object r = lease.control(operation, id, ttl);
            return r.contains("leaseId") ? std::string(r.at("leaseId").as_string()) : "ok";
        } catch (const MethodError& e) {
            return e.code();
        }
    }
    std::string input(std::optional<std::string> id) {
        try {
            lease.check(id);
            return "runs";
        } catch (const MethodError& e) {
            return e.code();
        }
    }
    std::string state() {
        const bj::object s = lease.snapshot();
        if (!s.at("held").as_bool()) return "free";
        return std::string(s.at("paused").as_bool() ? "paused " : "held ") +
               std::to_string(s.at("expiresInMs").as_int64());
    }
};

TEST(ComputerUseLease, FollowsItsStateTable) {
    struct Row {
        const char* start;  // "free", "held" or "paused"
        std::function<std::string(Leased&, const std::string& id)> event;
        std::string result;
        std::string next;
    };
    const auto other = std::optional<std::string>("someone-else");
    // Rows that start held or paused: acquired at 10 s for 60 s, now 30 s, so 40000 ms are left
    // unless the event refreshes the lease.
    const std::vector<Row> rows = {
        {"free", [](Leased& l, auto&) { return l.op("acquire", std::nullopt, 5000); }, "lease-1-0000", "held 5000"},
        {"free", [](Leased& l, auto& id) { return l.op("renew", id); }, "DESKTOP_LEASE_INVALID", "free"},
        {"free", [](Leased& l, auto& id) { return l.op("pause", id); }, "DESKTOP_LEASE_INVALID", "free"},
        {"free", [](Leased& l, auto& id) { return l.op("resume", id); }, "DESKTOP_LEASE_INVALID", "free"},
        {"free", [](Leased& l, auto& id) { return l.op("release", id); }, "DESKTOP_LEASE_INVALID", "free"},
        {"free", [](Leased& l, auto&) { return l.input(std::string("stale-lease")); }, "runs", "free"},
        {"held", [](Leased& l, auto& id) { return l.op("acquire", id); }, "DESKTOP_BUSY", "held 40000"},
        {"held", [](Leased& l, auto& id) { return l.op("renew", id, 5000); }, "ok", "held 5000"},
        {"held", [](Leased& l, auto& id) { return l.op("pause", id); }, "ok", "paused 40000"},
        {"held", [](Leased& l, auto& id) { return l.input(id); }, "runs", "held 60000"},
        {"held", [](Leased& l, auto&) { return l.input(std::nullopt); }, "DESKTOP_BUSY", "held 40000"},
        {"held", [other](Leased& l, auto&) { return l.input(other); }, "DESKTOP_BUSY", "held 40000"},
        {"held", [](Leased& l, auto& id) { return l.op("resume", id); }, "ok", "held 60000"},
        {"held", [](Leased& l, auto& id) { return l.op("release", id); }, "ok", "free"},
        {"held", [other](Leased& l, auto&) { return l.op("renew", other); }, "DESKTOP_LEASE_INVALID", "held 40000"},
        {"held", [other](Leased& l, auto&) { return l.op("release", other); }, "DESKTOP_LEASE_INVALID", "held 40000"},
        {"held", [](Leased& l, auto&) { return l.op("status"); }, "ok", "held 40000"},
        {"paused", [](Leased& l, auto& id) { return l.input(id); }, "DESKTOP_PAUSED", "paused 40000"},
        {"paused", [](Leased& l, auto&) { return l.input(std::nullopt); }, "DESKTOP_BUSY", "paused 40000"},
        {"paused", [](Leased& l, auto&) { return l.op("acquire"); }, "DESKTOP_BUSY", "paused 40000"},
        {"paused", [](Leased& l, auto& id) { return l.op("renew", id, 5000); }, "ok", "paused 5000"},
        {"paused", [](Leased& l, auto& id) { return l.op("pause", id); }, "ok", "paused 40000"},
        {"paused", [](Leased& l, auto& id) { return l.op("resume", id, 1000); }, "ok", "held 60000"},
        {"paused", [](Leased& l, auto& id) { return l.op("release", id); }, "ok", "free"},
        {"paused", [other](Leased& l, auto&) { return l.op("resume", other); }, "DESKTOP_LEASE_INVALID",
         "paused 40000"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const std::string start = row.start;
        Leased l;
        const std::string id = "lease-1-0000";
        if (start != "free") {
            ASSERT_EQ(l.op("acquire"), id);
            l.now += 20.0;
        }
        if (start == "paused") {
            ASSERT_EQ(l.op("pause", id), "ok");
        }
        EXPECT_EQ(row.event(l, id), row.result) << "row " << i;
        EXPECT_EQ(l.state(), row.next) << "row " << i;
    }
}

TEST(ComputerUseLease, LapsesLazilyAtItsExpiry) {
    Leased l;
    const std::string id = l.op("acquire", std::nullopt, 1000);
    l.now += 0.9994;
    EXPECT_EQ(l.state(), "held 1");  // 0.6 ms left rounds to 1
    l.now += 0.0006;
    EXPECT_EQ(l.lease.snapshot(), bj::parse(R"({"held": false, "paused": false, "expiresInMs": 0})"));
    EXPECT_EQ(l.op("renew", id), "DESKTOP_LEASE_INVALID");
    EXPECT_EQ(l.input(std::nullopt), "runs");
    // A paused lease lapses too.
    const std::string second = l.op("acquire", std::nullopt, 2000);
    ASSERT_EQ(l.op("pause", second), "ok");
    l.now += 2.5;
    EXPECT_EQ(l.state(), "free");
    // resume uses the stored lifetime, whatever the command carries.
    const std::string third = l.op("acquire");
    ASSERT_EQ(l.op("renew", third, 5000), "ok");
    l.now += 3.0;
    ASSERT_EQ(l.op("resume", third, 300000), "ok");
    EXPECT_EQ(l.state(), "held 5000");
}

TEST(ComputerUseLease, ResultsCarryTheirKeysInOrder) {
    Leased l;
    const bj::object acquired = l.lease.control("acquire", std::nullopt, 60000);
    EXPECT_EQ(acquired, bj::parse(R"({"ok": true, "action": "control", "controlAction": "acquire",
        "leaseId": "lease-1-0000", "held": true, "paused": false, "expiresInMs": 60000})"));
    const bj::object released = l.lease.control("release", std::string("lease-1-0000"), 60000);
    EXPECT_EQ(keys_of(released), (std::vector<std::string>{"ok", "action", "controlAction", "held", "paused"}));
    EXPECT_EQ(l.lease.snapshot().at("expiresInMs"), 0);
}

TEST(ComputerUseLease, InputActionsMeetTheLease) {
    FakeSetup f;
    const std::string id(f.run(R"({"action": "control", "controlAction": "acquire", "leaseTtlMs": 10000})")
                             .at("value")
                             .at("leaseId")
                             .as_string());
    EXPECT_EQ(id.size(), 32u);
    const std::string click =
        R"({"action": "click", "x": 1, "y": 1, "coordinateSpace": "desktop", "observeAfter": false)";
    EXPECT_EQ(f.failure(click + "}"), "DESKTOP_BUSY: Another computer-use workflow currently holds the desktop lease.");
    EXPECT_TRUE(f.desktop.take_log().empty());
    f.desktop.now += 9.0;
    EXPECT_EQ(f.failure(click + R"(, "leaseId": ")" + id + R"("})"), "succeeded");
    EXPECT_EQ(f.run(R"({"action": "state"})").at("value").at("control").at("expiresInMs"), 10000);
    EXPECT_EQ(f.failure(R"({"action": "control", "controlAction": "pause", "leaseId": ")" + id + R"("})"), "succeeded");
    f.desktop.take_log();
    EXPECT_EQ(f.failure(click + R"(, "leaseId": ")" + id + R"("})"),
              "DESKTOP_PAUSED: The current computer-use lease is paused.");
    EXPECT_TRUE(f.desktop.take_log().empty());
    // Observation and waiting need no lease.
    for (const char* free :
         {R"({"action": "screenshot"})", R"({"action": "state"})", R"({"action": "windows"})",
          R"({"action": "wait", "durationMs": 0})", R"({"action": "wait_ready", "durationMs": 0})"}) {
        EXPECT_EQ(f.failure(free), "succeeded") << free;
    }
    // A passed check has refreshed the lease even when readiness then fails.
    EXPECT_EQ(f.failure(R"({"action": "control", "controlAction": "resume", "leaseId": ")" + id + R"("})"),
              "succeeded");
    f.desktop.now += 5.0;
    f.desktop.input_desktop_name = "Winlogon";
    EXPECT_EQ(f.failure(click + R"(, "leaseId": ")" + id + R"("})").substr(0, 17), "DESKTOP_NOT_READY");
    EXPECT_EQ(f.run(R"({"action": "control", "controlAction": "status"})").at("value").at("expiresInMs"), 10000);
}

}  // namespace
}  // namespace quorlen::testing
