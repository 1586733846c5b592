// Sockets that child processes never inherit. Every launcher also closes whatever it does not
// hand over, so these flags matter for programs started by code that is not ours (a library's
// own helper) and for the moment before such a launcher runs.
#pragma once

#include <curl/curl.h>
#include <boost/asio/ip/tcp.hpp>

namespace quorlen::platform {

// A CURLOPT_OPENSOCKETFUNCTION: the socket curl asks for, created close-on-exec (on Windows not
// inheritable) in the same call, so no launch on another thread can catch it half made.
curl_socket_t open_private_socket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// Marks a socket that Asio has already opened (it offers no flag for this) as not inherited.
void keep_from_children(boost::asio::ip::tcp::socket& socket);

}  // namespace quorlen::platform
