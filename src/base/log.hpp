// A small logging facade with named channels. Off unless the host process installs a sink; the
// agent never does, so nothing is written there. Never pass arguments, results or secrets.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorlen::log {

enum class Level { Debug, Info, Warning, Error };

using Sink = std::function<void(std::string_view channel, Level level, std::string_view text)>;

// Installs (or, with an empty sink, removes) the process-wide sink. Thread-safe.
void set_sink(Sink sink);
bool enabled();
void write(std::string_view channel, Level level, std::string_view text);

inline void info(std::string_view channel, std::string_view text) { write(channel, Level::Info, text); }
inline void warning(std::string_view channel, std::string_view text) { write(channel, Level::Warning, text); }

}  // namespace quorlen::log
