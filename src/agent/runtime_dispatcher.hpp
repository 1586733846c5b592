// The local runtime as the connector's dispatcher.
#pragma once

#include "agent/connector.hpp"
#include "runtime/runtime.hpp"

namespace quorlen::agent {

class LocalRuntimeDispatcher final : public Dispatcher {
public:
    explicit LocalRuntimeDispatcher(LocalRuntime& runtime) : runtime_(runtime) {}
    boost::asio::awaitable<boost::json::object> dispatch(std::string method, boost::json::object params) override {
        return runtime_.dispatch(std::move(method), std::move(params));
    }

private:
    LocalRuntime& runtime_;
};

}  // namespace quorlen::agent
