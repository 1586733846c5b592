// The offline self-test of the installed program (action `self-test`): the tool server through the
// local runtime with an ordered batch of real method calls, the PNG codec, the data files of the
// resource folder, the update trust root, TLS set-up and a WebSocket round trip on 127.0.0.1. It
// never enrolls, contacts a gateway or touches the desktop, and it reads neither the process
// environment's QUORLEN_MCP_* keys nor any agent.env.
//
// Blocking (it runs its own event loop, bounded); call it from the command line's thread.
#pragma once

#include "update/trust_root.hpp"

#include <boost/json/object.hpp>

#include <filesystem>

namespace quorlen::installed {

struct SelfTestSubject {
    std::filesystem::path resources;  // the resource folder of the program under test
    update::TrustRoot trust_root;
};

// The self-test result {ok, version, method_count, ordered_batch, shell, png, websocket,
// tls_context, extension_assets, web_ui, update_trust_root, network_enrollment}. The first
// failing check throws OperationError with its message; the temporary folder is removed either way.
boost::json::object self_test(const SelfTestSubject& subject);
// The running program: its resource folder and its built-in trust root.
boost::json::object self_test();

// The JSON object of an MCP tool result: its structuredContent, else the first text block parsed.
// Throws OperationError "MCP smoke test returned an error" for an error result and "Unexpected MCP
// smoke-test result" when that is not an object.
boost::json::object unpack_result(const boost::json::object& result);

}  // namespace quorlen::installed
