// The computer_use adapter interface and the choice of adapter for this platform.
//
// `execute` receives the validated command (every field present, defaults filled in, `path` as
// an array of {"x", "y"} objects) and returns an adapter result, one of
//   {"kind": "json", "value": V}
//   {"kind": "image", "data": base64 PNG, "mimeType": "image/png", "metadata": M}
// or throws MethodError. It blocks (sleeps, polling, capture), so the handler runs it on a worker
// thread; several calls may arrive at once and the adapter orders them itself.
#pragma once

#include <boost/json/object.hpp>

#include <memory>

namespace quorlen::methods::computer_use {

class ComputerAdapter {
public:
    virtual ~ComputerAdapter() = default;
    virtual boost::json::object execute(const boost::json::object& command) = 0;
};

// Every call fails with UNSUPPORTED_PLATFORM "Computer use currently supports Windows only".
class UnsupportedComputerAdapter : public ComputerAdapter {
public:
    boost::json::object execute(const boost::json::object& command) override;
};

// The Windows adapter over the system's natives on Windows, the unsupported one elsewhere
// (factory_win.cpp / factory_posix.cpp). Called once per registry; the lease and the last
// screenshot belong to that adapter.
std::shared_ptr<ComputerAdapter> create_adapter();

}  // namespace quorlen::methods::computer_use
