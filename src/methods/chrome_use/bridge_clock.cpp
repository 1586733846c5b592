#include "methods/chrome_use/bridge_clock.hpp"

namespace quorlen::methods::chrome_use {

namespace {

class RealClock : public BridgeClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    double wall_ms() const override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double, std::milli>(since).count();
    }
    void wait_until(std::condition_variable_any& cv, Lock& lock, time_point deadline) const override {
        cv.wait_until(lock, deadline);
    }
};

}  // namespace

std::shared_ptr<BridgeClock> real_bridge_clock() {
    static const auto clock = std::make_shared<RealClock>();
    return clock;
}

}  // namespace quorlen::methods::chrome_use
