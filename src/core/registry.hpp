// The method registry: named methods with their command records, handlers and annotations, and
// the permission check that listing and invoking share.
//
// Filled once by the composition before anything is served, then only read; `invoke` may run
// from several coroutines of the loop at once.
#pragma once

#include "core/record.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorlen {

// Carries out a method on a validated command. Runs on the caller's loop; blocking work inside
// must go through `offload`.
using Handler = std::function<boost::asio::awaitable<Result>(boost::json::object command)>;

class Authorizer {
public:
    virtual ~Authorizer() = default;
    virtual bool can_invoke(const std::string& principal, const std::string& method) const = 0;
};

struct Method {
    std::string name;
    std::string summary;
    const record::Record* model;  // records are static and outlive the registry
    Handler handler;
    Annotations annotations;
};

class MethodRegistry {
public:
    // Without an authorizer the built-in allow-all policy applies.
    explicit MethodRegistry(std::shared_ptr<const Authorizer> authorizer = nullptr);

    // Throws InvalidArgument for a bad name or summary, a duplicate, or a non-object schema.
    void add(const std::string& name, const std::string& summary, const record::Record& model, Handler handler,
             const std::optional<Annotations>& annotations = std::nullopt);

    // {"methods": [{name, summary, annotations[, inputSchema]}...], "total": N}
    boost::json::object list_methods(const std::string& principal,
                                     const std::optional<std::string>& method = std::nullopt,
                                     bool include_schema = false) const;

    // Permission check, strict validation, then the handler. Throws MethodError; lets the
    // handler's own failures pass unchanged.
    boost::asio::awaitable<Result> invoke(std::string principal, std::string name, boost::json::value command) const;

    std::vector<std::string> names() const;

private:
    const Method& permitted(const std::string& principal, const std::string& name) const;
    std::shared_ptr<const Authorizer> authorizer_;
    std::vector<Method> methods_;  // registration order; few methods, so a linear find is fine
};

}  // namespace quorlen
