#include "base/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace quorlen::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
std::atomic<bool> sink_installed{false};

}  // namespace

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex);
    current_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
    sink_installed = static_cast<bool>(current_sink);
}

bool enabled() { return sink_installed.load(std::memory_order_relaxed); }

void write(std::string_view channel, Level level, std::string_view text) {
    if (!enabled()) return;
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink;
    }
    if (sink) (*sink)(channel, level, text);
}

}  // namespace quorlen::log
