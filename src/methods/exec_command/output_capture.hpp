// OutputCapture: what one output stream of an execution keeps, so that a command that writes
// without end cannot grow the agent's memory without end.
//
// Up to `memory` bytes the stream stays in memory and is reported whole. The piece that would pass
// that limit makes it spill: from then on the stream belongs in a file, and memory keeps only its
// first `head` and its last `tail` bytes, reported around a one-line marker that counts the bytes
// left out and says where the output is kept. The file takes at most `file` bytes; the stream is
// still drained past that, and the marker counts what was dropped.
//
// The capture only decides and does no I/O: `append` hands back the bytes that the file must
// receive, and the owner writes them and reports the file's path, or its failure. It belongs to
// one thread (the loop's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlen::methods::exec_command {

struct CaptureLimits {
    std::size_t memory = std::size_t{8} << 20;
    std::size_t head = std::size_t{1} << 20;  // head + tail must not exceed memory
    std::size_t tail = std::size_t{1} << 20;
    std::uint64_t file = std::uint64_t{1} << 30;
};

class OutputCapture {
public:
    explicit OutputCapture(CaptureLimits limits = {});

    // Takes the next piece of the stream. Returns what the file must receive now, in stream order:
    // nothing while the stream fits in memory, everything so far when it starts spilling, then each
    // piece as long as the file has room and has not failed.
    std::string append(std::string_view piece);

    bool spilled() const { return spilled_; }
    std::uint64_t total() const { return total_; }

    // The file now exists at `path` (text shown in the marker).
    void file_created(std::string path);
    // No more goes to the file, which holds the first `kept` bytes (0: it could not be created).
    void file_failed(std::uint64_t kept, std::string reason);
    // The file's path once it exists and has not failed before receiving anything.
    const std::optional<std::string>& file() const { return path_; }

    // The stream as reported: whole, or head, marker line and tail; decoded as UTF-8 with every
    // ill-formed sequence replaced by U+FFFD (base/utf8). A cut never splits a multi-byte sequence
    // in two. Until the stream has `ended`, a sequence at its end that later bytes may complete is
    // held back instead of being replaced.
    std::string text(bool ended) const;

private:
    std::string to_file(std::string bytes);
    void keep_tail(std::string_view bytes);
    std::string tail_bytes() const;
    std::string marker(std::uint64_t left_out) const;

    CaptureLimits limits_;
    std::uint64_t total_ = 0;
    bool spilled_ = false;
    std::string memory_;  // the whole stream, until it spills
    std::string head_;
    std::string tail_;            // a ring of the last `tail` bytes once it spills
    std::size_t tail_start_ = 0;  // the ring's oldest byte
    std::uint64_t to_file_ = 0;   // bytes handed out for the file
    bool file_failed_ = false;
    std::string failure_;
    std::optional<std::string> path_;
};

}  // namespace quorlen::methods::exec_command
