// Drives the five file methods through a real registry, so every call passes the same strict
// validation and handler glue that the tool server uses.
#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/registry.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quorlen::testing {

// Builds a registry holding the five file methods in their composition order.
std::unique_ptr<MethodRegistry> file_methods_registry();

// What a call produced: the single text block, or the kind and text of its failure.
struct Outcome {
    std::optional<std::string> text;
    std::string failure;  // "MethodError CODE: message", "OsError: text", "DecodeError: text"
    bool ok() const { return text.has_value(); }
};

class FileMethodsTest : public ::testing::Test {
protected:
    Outcome call(const std::string& method, const boost::json::value& command);
    // The text block of a successful call (fails the test otherwise).
    std::string text_of(const std::string& method, const boost::json::value& command);

    TempDir dir;
    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

private:
    std::unique_ptr<MethodRegistry> registry_ = file_methods_registry();
};

// Points HOME somewhere else for one test and restores it afterwards.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home);
    ~ScopedHome();

private:
    std::optional<std::string> saved_;
};

// Changes the current folder for one test and restores it afterwards.
class ScopedCurrentPath {
public:
    explicit ScopedCurrentPath(const std::filesystem::path& to) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCurrentPath() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

}  // namespace quorlen::testing
