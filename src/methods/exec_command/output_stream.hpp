// OutputStream: one output stream of an execution, as its reader drains it: the capture that
// decides what stays in memory and, once the stream spills, the file that receives it. File work
// runs on the worker pool and is awaited, so a slow disk holds back the command, not memory.
//
// Owned by its execution and used from the loop only; `take` must not be called again before the
// previous one has completed (one reader per stream).
#pragma once

#include "methods/exec_command/output_capture.hpp"
#include "methods/exec_command/spill_files.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::methods::exec_command {

class OutputStream {
public:
    explicit OutputStream(CaptureLimits limits = {}) : capture_(limits) {}

    // Where the stream spills: the file `name` in `folder`; without a folder, what does not fit in
    // memory is reported as not kept.
    void spill_to(std::optional<std::filesystem::path> folder, std::string name);
    // Takes the next piece of the stream (valid until the returned awaitable completes).
    boost::asio::awaitable<void> take(std::string_view piece);
    // The stream has ended: the file is closed.
    void finish() { file_.reset(); }

    const OutputCapture& capture() const { return capture_; }
    // The file on disk once created (also after it failed), for clean-up.
    const std::optional<std::string>& file() const { return created_; }

private:
    OutputCapture capture_;
    std::optional<std::filesystem::path> folder_;
    std::string name_;
    std::shared_ptr<SpillFile> file_;  // shared with the write running on the worker pool
    std::uint64_t written_ = 0;
    std::optional<std::string> created_;
};

}  // namespace quorlen::methods::exec_command
