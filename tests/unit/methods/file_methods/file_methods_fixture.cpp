#include "file_methods_fixture.hpp"

#include "methods/delete_file/delete_file.hpp"
#include "methods/edit_file/edit_file.hpp"
#include "methods/list_directory/list_directory.hpp"
#include "methods/read_file/read_file.hpp"
#include "methods/write_file/write_file.hpp"

#include <boost/json/array.hpp>

namespace quorlen::testing {

std::unique_ptr<MethodRegistry> file_methods_registry() {
    auto r = std::make_unique<MethodRegistry>();
    methods::read_file::register_method(*r, std::make_shared<methods::read_file::ReadFileAdapter>());
    methods::write_file::register_method(*r, std::make_shared<methods::write_file::WriteFileAdapter>());
    methods::edit_file::register_method(*r, std::make_shared<methods::edit_file::EditFileAdapter>());
    methods::delete_file::register_method(*r, std::make_shared<methods::delete_file::DeleteFileAdapter>());
    methods::list_directory::register_method(*r, std::make_shared<methods::list_directory::ListDirectoryAdapter>());
    return r;
}

Outcome FileMethodsTest::call(const std::string& method, const boost::json::value& command) {
    Outcome out;
    out.failure = failure_of([&] {
        Result result = run([&] { return registry_->invoke("stdio", method, command); });
        // File methods answer with exactly one text block and nothing else.
        EXPECT_EQ(result.size(), 1u) << json::plain(result);
        const auto& content = result.at("content").as_array();
        EXPECT_EQ(content.size(), 1u);
        EXPECT_EQ(content.at(0).at("type").as_string(), "text");
        out.text = std::string(content.at(0).at("text").as_string());
    });
    if (out.failure == "succeeded") out.failure.clear();
    return out;
}

std::string FileMethodsTest::text_of(const std::string& method, const boost::json::value& command) {
    const Outcome out = call(method, command);
    EXPECT_TRUE(out.ok()) << method << " " << json::plain(command) << " failed: " << out.failure;
    return out.text.value_or("");
}

ScopedHome::ScopedHome(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (saved_) {
        ::setenv("HOME", saved_->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace quorlen::testing
