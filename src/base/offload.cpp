#include "base/offload.hpp"

#include <algorithm>
#include <thread>

namespace quorlen {

boost::asio::thread_pool& worker_pool() {
    static boost::asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace quorlen
