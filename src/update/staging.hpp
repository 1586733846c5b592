// Staging: the verified artifact of a newer signed release, downloaded into the update state
// folder beside its plan (pending.json), and the check that a staged update still verifies.
//
// The download streams to `<artifact>.part`: never more bytes than the manifest announces (at most
// 128 MiB), never the whole artifact in memory, size and SHA-256 checked while it is written, then
// forced to disk and renamed over the artifact. Blocking (network, disk, hashing): run it on a
// worker thread. Failures propagate with the rule's message; a failed download leaves no artifact
// and writes no plan.
#pragma once

#include "update/check.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorlen::update {

struct StageOptions {
    CheckOptions check;  // its time-out bounds the check (at most 12 s of it)
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The check result extended by `staged` and either `reason` or `artifact_path`.
boost::json::object stage_update(const std::filesystem::path& state, std::string_view gateway,
                                 const StageOptions& options = {});

// The plan of the staged update, or none unless it is whole (its version a version, since the
// helpers record it) and its artifact (hashed again now) still matches the plan's size and digest.
std::optional<boost::json::object> pending_update(const std::filesystem::path& state);

// SHA-256 (hexadecimal) of a regular file that is not a link, when it has exactly `size` bytes.
std::optional<std::string> verified_file_digest(const std::filesystem::path& file, std::uint64_t size);

}  // namespace quorlen::update
