#include "platform/listen_socket.hpp"

#include "base/errors.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace quorlen::platform {

void prepare_listening_socket(std::uintptr_t native_socket) {
    const int fd = static_cast<int>(native_socket);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) throw_errno();
    // Skips the wait of closed connections in TIME_WAIT, never shares a port with a live listener.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) throw_errno();
}

}  // namespace quorlen::platform
