#include "methods/exec_command/output_capture.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <cassert>

namespace quorlen::methods::exec_command {

namespace {

// `bytes` without the continuation bytes of a sequence that began before it.
std::string_view without_sequence_end(std::string_view bytes) {
    std::size_t skip = 0;
    while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    return bytes.substr(skip);
}

// Appends the text of `bytes`; unless the stream has ended there, a character whose last bytes
// have not arrived yet is held back (it shows complete once they have). Returns the bytes shown.
std::size_t append_text(std::string& out, std::string_view bytes, bool ended) {
    if (!ended) return utf8::append_repaired_partial(out, bytes);
    utf8::append_repaired(out, bytes);
    return bytes.size();
}

}  // namespace

OutputCapture::OutputCapture(CaptureLimits limits) : limits_(limits) {
    assert(limits_.head + limits_.tail <= limits_.memory);
}

std::string OutputCapture::append(std::string_view piece) {
    total_ += piece.size();
    if (!spilled_) {
        if (memory_.size() + piece.size() <= limits_.memory) {
            memory_.append(piece);
            return {};
        }
        spilled_ = true;
        std::string all = std::move(memory_);
        memory_ = std::string();
        all.append(piece);
        head_.assign(all, 0, limits_.head);
        tail_.assign(all, all.size() - limits_.tail, limits_.tail);
        tail_start_ = 0;
        return to_file(std::move(all));
    }
    keep_tail(piece);
    // Past the file's end the stream is only counted: no copy of the piece is made.
    if (file_failed_ || to_file_ >= limits_.file) return {};
    return to_file(std::string(piece));
}

std::string OutputCapture::to_file(std::string bytes) {
    if (file_failed_) return {};
    const auto room = limits_.file - to_file_;
    if (bytes.size() > room) bytes.resize(room);
    to_file_ += bytes.size();
    return bytes;
}

void OutputCapture::keep_tail(std::string_view bytes) {
    const std::size_t size = tail_.size();
    if (bytes.size() >= size) {
        tail_.assign(bytes.substr(bytes.size() - size));
        tail_start_ = 0;
        return;
    }
    // Overwrite the oldest bytes, wrapping at the end of the ring.
    const std::size_t first = std::min(bytes.size(), size - tail_start_);
    tail_.replace(tail_start_, first, bytes.substr(0, first));
    tail_.replace(0, bytes.size() - first, bytes.substr(first));
    tail_start_ = (tail_start_ + bytes.size()) % size;
}

std::string OutputCapture::tail_bytes() const { return tail_.substr(tail_start_) + tail_.substr(0, tail_start_); }

void OutputCapture::file_created(std::string path) { path_ = std::move(path); }

void OutputCapture::file_failed(std::uint64_t kept, std::string reason) {
    file_failed_ = true;
    to_file_ = kept;
    failure_ = std::move(reason);
    if (kept == 0) path_.reset();
}

std::string OutputCapture::marker(std::uint64_t left_out) const {
    std::string m = "[output cut: " + std::to_string(left_out) + " bytes left out here";
    if (!path_) return m + " and not kept: " + failure_ + "]";
    if (to_file_ == total_) {
        return m + "; the whole output (" + std::to_string(total_) + " bytes) is kept in " + *path_ + "]";
    }
    m += "; " + *path_ + " keeps the first " + std::to_string(to_file_) + " bytes of the output, the " +
         std::to_string(total_ - to_file_) + " bytes after them were dropped";
    if (!failure_.empty()) m += " (" + failure_ + ")";
    return m + "]";
}

std::string OutputCapture::text(bool ended) const {
    std::string out;
    if (!spilled_) {
        append_text(out, memory_, ended);
        return out;
    }
    // The head is cut inside the stream: a character it splits is left out with the rest.
    const std::size_t head = append_text(out, head_, false);
    if (!out.empty() && out.back() != '\n') out += '\n';
    const auto tail_all = tail_bytes();
    const auto tail = without_sequence_end(tail_all);
    out += marker(total_ - head - tail.size());
    out += '\n';
    append_text(out, tail, ended);
    return out;
}

}  // namespace quorlen::methods::exec_command
