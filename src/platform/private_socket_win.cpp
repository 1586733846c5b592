#include "platform/private_socket.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

namespace quorlen::platform {

curl_socket_t open_private_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::WSASocketW(address->family, address->socktype, address->protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void keep_from_children(boost::asio::ip::tcp::socket& socket) {
    const auto handle = static_cast<SOCKET>(socket.native_handle());
    ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace quorlen::platform
