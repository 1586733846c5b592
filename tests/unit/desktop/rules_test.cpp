// The pure rules of the desktop shell: callback queries, the pages the UI may open, how a failure
// becomes an API answer, and the sign-in completion page.
#include "base/errors.hpp"
#include "desktop/api_errors.hpp"
#include "desktop/external_url.hpp"
#include "desktop/local_answers.hpp"
#include "desktop/query.hpp"
#include "installed/failures.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

namespace quorlen::desktop {
namespace {
using testing::failure_of;

TEST(CallbackQuery, KeepsBlanksAndTheFirstOfRepeatedKeys) {
    using Values = std::map<std::string, std::string>;
    EXPECT_EQ(query_values("code=a%2Fb+c&state=s&state=t&error=&iss"),
              (Values{{"code", "a/b c"}, {"state", "s"}, {"error", ""}, {"iss", ""}}));
    EXPECT_EQ(query_values(""), Values{});
    EXPECT_EQ(query_values("state=%zz"), Values{});
    EXPECT_EQ(query_values(std::string_view("state=s\0&code=c", 16)), Values{});
    // A view that ends before the text does is read only as far as it goes.
    const std::string longer = "state=s&code=c";
    EXPECT_EQ(query_values(std::string_view(longer).substr(0, 7)), (Values{{"state", "s"}}));
    EXPECT_EQ(split_target("/a?b=c?d").path, "/a");
    EXPECT_EQ(split_target("/a?b=c?d").query, "b=c?d");
    EXPECT_EQ(split_target("/a").query, "");
}

TEST(ExternalUrl, OnlyHttpsPagesOfTheGatewayOriginAsWritten) {
    const std::string gateway = "https://gw.example:8443";
    for (const std::string& allowed : {gateway + "/", gateway + "/fleet?x=1#top", gateway}) {
        EXPECT_EQ(failure_of([&] { check_external_url(allowed, gateway); }), "succeeded") << allowed;
    }
    const std::string forbidden[] = {
        "http://gw.example:8443/",
        "https://gw.example/",
        "https://other.example:8443/",
        "https://user@gw.example:8443/",
        "https://u:p@gw.example:8443/",
        "https://GW.example:8443/",
        "javascript:alert(1)",
        "/relative",
        "https://gw.example:8443 /x",
        "file:///etc/passwd",
        "https://gw.example:8443.evil.example/",
        "https://gw.example:8443=1",
    };
    for (const std::string& url : forbidden) {
        EXPECT_EQ(failure_of([&] { check_external_url(url, gateway); }), "InvalidValue: EXTERNAL_URL_FORBIDDEN") << url;
    }
    const std::string longest = gateway + "/" + std::string(4096 - gateway.size() - 1, 'a');
    EXPECT_EQ(failure_of([&] { check_external_url(longest, gateway); }), "succeeded");
    EXPECT_EQ(failure_of([&] { check_external_url(longest + "a", gateway); }), "InvalidValue: INVALID_EXTERNAL_URL");
    EXPECT_EQ(failure_of([&] { check_external_url("", gateway); }), "InvalidValue: INVALID_EXTERNAL_URL");
}

template <class E, class... Args>
ApiError answer_for(Args... args) {
    return api_error(std::make_exception_ptr(E(args...)));
}

TEST(ApiErrors, KindsChooseTheStatus) {
    struct Case {
        ApiError error;
        int status;
        std::string message;
    } cases[] = {
        {answer_for<PermissionRefused>("access_denied"), 401, "access_denied"},
        {answer_for<OsError>(EACCES, "/x"), 401, "[Errno 13] Permission denied: '/x'"},
        {answer_for<AlreadyExists>("dup"), 409, "dup"},
        {answer_for<OsError>(EEXIST, "/x"), 409, "[Errno 17] File exists: '/x'"},
        {answer_for<InvalidValue>("bad"), 400, "bad"},
        {answer_for<CodedError>("LOGIN_CODE_MISSING"), 400, "LOGIN_CODE_MISSING"},
        {answer_for<OperationError>("no"), 400, "no"},
        {answer_for<ConnectionFailure>("Update manifest is unavailable"), 503, "Update manifest is unavailable"},
        {answer_for<HttpStatusError>(502, "POST https://gw/oauth/token answered 502"), 500,
         "POST https://gw/oauth/token answered 502"},
        {answer_for<TransportError>("reset"), 500, "reset"},
        {answer_for<TimeoutError>("slow"), 500, "slow"},
        {answer_for<OsError>(ENOENT, "/x"), 500, "[Errno 2] No such file or directory: '/x'"},
        {answer_for<installed::MalformedJson>(""), 500, "MalformedJson"},
        {answer_for<OperationError>(""), 400, "OperationError"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.status, c.status) << c.message;
        EXPECT_EQ(c.error.message, c.message);
    }
}

TEST(CompletionPage, SaysWhetherTheSignInEnded) {
    EXPECT_EQ(
        completion_page(true),
        "<!doctype html><html lang=\"zh-Hant\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>登入完成</title><link rel=\"stylesheet\" "
        "href=\"/ui/shared-app.css\"></head><body><main class=\"dashboard account-main\"><section "
        "class=\"settings-card\"><h1>登入完成</h1><p class=\"muted\">已完成帳號授權，可以關閉此分頁並回到 Quorlen "
        "Agent。</p></section></main></body></html>");
    const std::string failed = completion_page(false);
    EXPECT_NE(failed.find("<title>登入未完成</title>"), std::string::npos);
    EXPECT_NE(
        failed.find("<h1>登入未完成</h1><p class=\"muted\">帳號授權未完成，請回到 Quorlen Agent 查看狀態後重試。</p>"),
        std::string::npos);
}

}  // namespace
}  // namespace quorlen::desktop
