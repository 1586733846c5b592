// Registration rules, listing, the permission check and invocation framing.
#include "core/registry.hpp"
#include "base/errors.hpp"
#include "core/policy.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace quorlen {
namespace {

namespace bj = boost::json;
using quorlen::testing::failure_of;

const record::Record& edit_record() {
    static const record::Record r = record::Record("EditFile")
                                        .field(record::string("path").min_length(1))
                                        .field(record::string("oldText").min_length(1))
                                        .field(record::string("newText"))
                                        .field(record::boolean("replaceAll").default_to(false));
    return r;
}

const record::Record& empty_record() {
    static const record::Record r = record::Record("Empty");
    return r;
}

// Echoes the validated command back as structured content.
Handler echo() {
    return [](bj::object command) -> boost::asio::awaitable<Result> {
        Result r = text_result("ok");
        r["structuredContent"] = std::move(command);
        co_return r;
    };
}

std::shared_ptr<MethodPolicy> policy(const char* text) { return std::make_shared<MethodPolicy>(bj::parse(text)); }

MethodRegistry three(std::shared_ptr<MethodPolicy> p = nullptr) {
    MethodRegistry registry(std::move(p));
    registry.add("read_file", "Read.", empty_record(), echo(), read_only_hints());
    registry.add("edit_file", "Edit.", edit_record(), echo(), Annotations{{"openWorldHint", false}});
    registry.add("exec_command", "Run.", empty_record(), echo());
    return registry;
}

std::vector<std::string> listed(const bj::object& catalog) {
    std::vector<std::string> names;
    for (const auto& m : catalog.at("methods").as_array()) names.emplace_back(m.at("name").as_string());
    EXPECT_EQ(catalog.at("total").as_int64(), static_cast<std::int64_t>(names.size()));
    return names;
}

TEST(MethodRegistration, RefusesBadNamesSummariesAndDuplicates) {
    const std::string bad_shape = "Methods require a valid snake_case name and a nonempty summary";
    const std::pair<std::string, std::string> cases[] = {
        {"ReadFile", "Read."},           {"1read", "Read."}, {"read-file", "Read."}, {"", "Read."},
        {std::string(65, 'a'), "Read."}, {"read_file", ""},
    };
    MethodRegistry registry;
    for (const auto& [name, summary] : cases) {
        SCOPED_TRACE(name);
        try {
            registry.add(name, summary, empty_record(), echo());
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.what(), bad_shape);
        }
    }
    EXPECT_NO_THROW(registry.add(std::string(64, 'a'), "Long.", empty_record(), echo()));
    EXPECT_NO_THROW(registry.add("read_file", "Read.", empty_record(), echo()));
    try {
        registry.add("read_file", "Again.", empty_record(), echo());
        ADD_FAILURE() << "duplicate accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Duplicate method registration: read_file");
    }
    EXPECT_EQ(registry.names(), (std::vector<std::string>{std::string(64, 'a'), "read_file"}));
}

TEST(MethodRegistration, AnnotationsOverlayMutating) {
    auto catalog = three().list_methods("stdio");
    const auto& methods = catalog.at("methods").as_array();
    EXPECT_EQ(bj::serialize(methods[0].at("annotations")),
              R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})");
    EXPECT_EQ(bj::serialize(methods[1].at("annotations")),
              R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false})");
    EXPECT_EQ(bj::serialize(methods[2].at("annotations")),
              R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":true})");
}

TEST(MethodListing, OrderFilteringAndSchemas) {
    auto everything = three().list_methods("anyone");
    EXPECT_EQ(listed(everything), (std::vector<std::string>{"read_file", "edit_file", "exec_command"}));
    const auto& first = everything.at("methods").as_array()[0].as_object();
    EXPECT_EQ(first.size(), 3u);  // name, summary, annotations; no schema unless asked
    EXPECT_EQ(first.begin()->key(), "name");

    auto with_schemas = three().list_methods("anyone", std::nullopt, true);
    EXPECT_EQ(with_schemas.at("methods").as_array()[1].at("inputSchema").at("type"), "object");

    auto denied = three(policy(R"({"default": {"allow": ["*"], "deny": ["exec_command"]}})"));
    EXPECT_EQ(listed(denied.list_methods("stdio")), (std::vector<std::string>{"read_file", "edit_file"}));

    auto only_stdio = three(policy(R"({"principals": {"stdio": {"allow": ["read_file"]}}})"));
    EXPECT_EQ(listed(only_stdio.list_methods("stdio")), (std::vector<std::string>{"read_file"}));
    EXPECT_TRUE(listed(only_stdio.list_methods("static-bearer")).empty());
}

TEST(MethodListing, SingleMethodGoesThroughThePermissionCheck) {
    auto registry = three(policy(R"({"default": {"deny": ["*"]}})"));
    EXPECT_EQ(failure_of([&] { registry.list_methods("stdio", std::string("nope")); }),
              "MethodError METHOD_NOT_FOUND: Unknown method. Use list_methods to discover available methods.");
    EXPECT_EQ(failure_of([&] { registry.list_methods("stdio", std::string("read_file")); }),
              "MethodError METHOD_FORBIDDEN: This identity is not permitted to use the requested method.");

    auto one = three().list_methods("stdio", std::string("edit_file"));
    EXPECT_EQ(listed(one), (std::vector<std::string>{"edit_file"}));
    const auto& schema = one.at("methods").as_array()[0].at("inputSchema");
    EXPECT_EQ(bj::serialize(schema.at("required")), R"(["path","oldText","newText"])");
}

Result invoke(const MethodRegistry& registry, const std::string& principal, const std::string& name,
              const char* command) {
    return quorlen::testing::run([&]() { return registry.invoke(principal, name, bj::parse(command)); });
}

TEST(MethodInvocation, FramesValidationErrors) {
    auto registry = three();
    const std::pair<const char*, const char*> cases[] = {
        {R"({"path": "a", "oldText": "x"})", "Invalid command for edit_file. newText: Field required"},
        {R"({"path": "a", "oldText": "x", "newText": "", "replace_all": true})",
         "Invalid command for edit_file. replace_all: Extra inputs are not permitted"},
        {R"({"path": "a", "oldText": "x", "newText": "", "replaceAll": "true"})",
         "Invalid command for edit_file. replaceAll: Input should be a valid boolean"},
        {R"({"path": "", "oldText": "", "newText": 1})",
         "Invalid command for edit_file. path: String should have at least 1 character; oldText: String should "
         "have at least 1 character; newText: Input should be a valid string"},
        {R"([])", "Invalid command for edit_file. command: Input should be a valid object"},
    };
    for (const auto& [command, message] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(failure_of([&] { invoke(registry, "stdio", "edit_file", command); }),
                  std::string("MethodError INVALID_COMMAND: ") + message);
    }
}

TEST(MethodInvocation, PermissionCheckComesFirst) {
    auto registry = three(policy(R"({"default": {"allow": ["*"], "deny": ["edit_file"]}})"));
    // Unknown beats forbidden, and forbidden beats an invalid command.
    EXPECT_EQ(
        failure_of([&] { invoke(registry, "stdio", "unknown", "[]"); }).rfind("MethodError METHOD_NOT_FOUND: ", 0), 0u);
    EXPECT_EQ(
        failure_of([&] { invoke(registry, "stdio", "edit_file", "[]"); }).rfind("MethodError METHOD_FORBIDDEN: ", 0),
        0u);
}

TEST(MethodInvocation, HandlerGetsTheNormalisedCommandAndItsFailuresPassThrough) {
    auto registry = three();
    auto result = invoke(registry, "stdio", "edit_file", R"({"newText": "n", "oldText": "o", "path": "p"})");
    EXPECT_EQ(bj::serialize(result.at("structuredContent")),
              R"({"path":"p","oldText":"o","newText":"n","replaceAll":false})");

    MethodRegistry failing;
    failing.add("boom", "Fails.", empty_record(), [](bj::object) -> boost::asio::awaitable<Result> {
        throw std::runtime_error("handler failed");
        co_return Result{};
    });
    failing.add("refuse", "Refuses.", empty_record(), [](bj::object) -> boost::asio::awaitable<Result> {
        throw MethodError("FILE_NOT_FOUND", "nope");
        co_return Result{};
    });
    EXPECT_THROW(
        {
            try {
                invoke(failing, "stdio", "boom", "{}");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "handler failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(failure_of([&] { invoke(failing, "stdio", "refuse", "{}"); }), "MethodError FILE_NOT_FOUND: nope");
}

TEST(TextResult, StringsAsTheyAreOtherValuesPretty) {
    EXPECT_EQ(bj::serialize(text_result("abc")), R"({"content":[{"type":"text","text":"abc"}]})");
    auto pretty = text_result(bj::parse(R"({"ok": true})"));
    EXPECT_EQ(pretty.at("content").as_array()[0].at("text"), "{\n  \"ok\": true\n}");
    EXPECT_EQ(pretty.size(), 1u);  // no structuredContent, no isError
    // Non-ASCII text is written as is.
    auto text = text_result(bj::parse("{\"name\": \"caf\xc3\xa9\"}"));
    EXPECT_EQ(text.at("content").as_array()[0].at("text"), "{\n  \"name\": \"caf\xc3\xa9\"\n}");
}

}  // namespace
}  // namespace quorlen
