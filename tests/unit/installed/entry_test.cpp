#include "installed/failures.hpp"
#include "installed/json_output.hpp"
#include "installed/run_action.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorlen::installed {
namespace {

TEST(PrintedJson, OneLineWithAsciiEscapesOrAsItIs) {
    const boost::json::object value{{"state_dir", "/home/zoë/状态/😀"}, {"n", 2}, {"ok", true}, {"none", nullptr}};
    EXPECT_EQ(plain_ascii(value),
              R"({"state_dir": "/home/zo\u00eb/\u72b6\u6001/\ud83d\ude00", "n": 2, "ok": true, "none": null})");
    EXPECT_EQ(plain_utf8(value), R"({"state_dir": "/home/zoë/状态/😀", "n": 2, "ok": true, "none": null})");
}

TEST(FailureLines, MessagesOnlyForTheOperatorsKinds) {
    struct Case {
        std::exception_ptr failure;
        std::string kind;
        bool message;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(InvalidValue("x")), "InvalidValue", true},
        {std::make_exception_ptr(AlreadyExists("x")), "AlreadyExists", true},
        {std::make_exception_ptr(OperationError("x")), "OperationError", true},
        {std::make_exception_ptr(PermissionRefused("x")), "PermissionRefused", true},
        {std::make_exception_ptr(TimeoutError("x")), "TimeoutError", true},
        {std::make_exception_ptr(ConnectionFailure("x")), "ConnectionFailure", false},
        {std::make_exception_ptr(HttpStatusError(403, "x")), "HttpStatusError", false},
        {std::make_exception_ptr(OsError(2, "/x")), "OsError", false},
        {std::make_exception_ptr(MissingMember("x")), "MissingMember", false},
        {std::make_exception_ptr(EndOfInput("x")), "EndOfInput", false},
        {std::make_exception_ptr(CommandFailed("x")), "CommandFailed", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kind_name(c.failure), c.kind);
        EXPECT_EQ(shows_message(c.failure), c.message) << c.kind;
    }
}

TEST(RunAction, DrivesTheAgentCommandWithTheStateFilesAndHandsOffUpdates) {
    const StatePaths state = state_paths("/srv/st ate");
    std::vector<std::string> seen;
    auto agent_exiting = [&](int code) {
        return [&seen, code](const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
            seen = args;
            out << "machine_id=secret\n";
            err << "noise\n";
            return code;
        };
    };
    for (const int code : {0, 2, 130}) EXPECT_EQ(run_agent_action(state, agent_exiting(code)), code);
    EXPECT_EQ(seen, (std::vector<std::string>{"run", "--identity", "/srv/st ate/identity.json", "--env-file",
                                              "/srv/st ate/agent.env"}));
    try {
        run_agent_action(state, agent_exiting(75));
        ADD_FAILURE() << "an update exit of a development build succeeded";
    } catch (const OperationError& e) {
        // A development build has no installation to hand over; the packaged program's hand-off
        // is tested end to end.
        EXPECT_STREQ(e.what(), "Update apply requires the packaged Agent");
    }
}

}  // namespace
}  // namespace quorlen::installed
