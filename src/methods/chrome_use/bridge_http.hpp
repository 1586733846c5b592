// The HTTP wire of the browser bridge: the three guards every request passes first (loopback Host,
// extension Origin, bearer token, in that order), the routes, and the reply headers. Internal to
// the bridge.
#pragma once

#include "net/http_server.hpp"

#include <memory>
#include <string>

namespace quorlen::methods::chrome_use {

class BrowserBridge;

// The bridge must outlive the server that calls the handler; `token` is the pairing token that
// requests must carry.
std::shared_ptr<net::HttpHandler> make_bridge_handler(BrowserBridge& bridge, std::string token);

}  // namespace quorlen::methods::chrome_use
