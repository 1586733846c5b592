#include "base/run_loop.hpp"

#include <thread>

namespace quorlen {

void run_lingering(boost::asio::io_context& loop, std::chrono::microseconds linger) {
    using clock = std::chrono::steady_clock;
    while (loop.run_one() > 0) {
        auto until = clock::now() + linger;
        while (!loop.stopped() && clock::now() < until) {
            if (loop.poll() > 0) {
                until = clock::now() + linger;
            } else {
                // Gives the core to a thread we wait for when it shares this one.
                std::this_thread::yield();
            }
        }
        if (loop.stopped()) return;
    }
}

}  // namespace quorlen
