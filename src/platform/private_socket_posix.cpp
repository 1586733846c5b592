#include "platform/private_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace quorlen::platform {

curl_socket_t open_private_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void keep_from_children(boost::asio::ip::tcp::socket& socket) {
    const int fd = socket.native_handle();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quorlen::platform
