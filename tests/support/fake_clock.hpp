// A clock that moves only when the test moves it.
//
// `now()` reads the test's time; `wait` parks the caller until `advance` carries the time past
// its end, then resumes it on the executor it waits on. Nothing sleeps for real, so a back-off of a
// minute or a heartbeat interval costs the test nothing. Used from the test's one thread; a wait
// may outlive the clock (a coroutine destroyed with its loop).
#pragma once

#include "base/clock.hpp"

#include <cstddef>
#include <list>
#include <memory>

namespace quorlen::testing {

class FakeClock : public Clock {
public:
    time_point now() const override { return state_->now; }
    boost::asio::awaitable<void> wait(duration d) override;

    // Moves the time on and wakes every wait that has come due (they resume when the loop runs).
    void advance(duration d);
    // How many waits are parked.
    std::size_t waiting() const { return state_->waits.size(); }

private:
    struct Wait;
    struct State {
        time_point now{};
        std::list<Wait*> waits;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorlen::testing
