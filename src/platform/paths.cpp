#include "platform/paths.hpp"

#include "base/errors.hpp"
#include "platform/crypto.hpp"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quorlen::paths {
namespace fs = std::filesystem;

namespace {

// The kernel's own bound on the links followed in one lookup.
constexpr int kMaxLinks = 40;

// Pushes the components of `path` onto the stack so that its first component is popped first.
void push_components(std::vector<fs::path>& pending, const fs::path& path) {
    const std::size_t first = pending.size();
    for (const fs::path& name : path.relative_path()) {
        if (!name.empty() && name != ".") pending.push_back(name);
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

}  // namespace

std::string expand_user(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("path contains a NUL character");
    }
    if (path.empty() || path.front() != '~') return std::string(path);
    std::size_t end = path.find('/', 1);
    if (end == std::string_view::npos) end = path.size();
    const auto home = home_directory(path.substr(1, end - 1));
    if (!home) return std::string(path);
    std::string expanded = *home;
    while (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
    if (expanded == "/" && end < path.size()) expanded.clear();
    expanded.append(path.substr(end));
    return expanded.empty() ? "/" : expanded;
}

fs::path resolve(std::string_view path) {
    fs::path given(expand_user(path));
    if (!given.is_absolute()) given = fs::current_path() / given;
    // Most paths exist whole: the system resolves those in one pass, without a path object and a
    // status call per component. What it refuses takes the walk below, which also says what a
    // path with missing parts means (and reports a loop).
    if (auto real = existing_real_path(given)) return std::move(*real);
    // Iterative, with the links' components spliced into the work list, so that a long chain costs
    // no stack; the link count bounds both chains and loops.
    std::vector<fs::path> pending;
    push_components(pending, given);
    fs::path resolved = given.root_path();
    int links = 0;
    while (!pending.empty()) {
        const fs::path name = std::move(pending.back());
        pending.pop_back();
        if (name == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        fs::path next = resolved / name;
        std::error_code ec;
        const auto st = fs::symlink_status(next, ec);
        fs::path target;
        if (!ec && fs::is_symlink(st)) target = fs::read_symlink(next, ec);
        if (target.empty() || ec) {
            resolved = std::move(next);
            continue;
        }
        if (++links > kMaxLinks) throw OsError(ELOOP, given.string());
        if (target.is_absolute()) resolved = target.root_path();
        push_components(pending, target);
    }
    return resolved;
}

fs::path create_unique_folder(const fs::path& parent, std::string_view prefix) {
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = parent / (std::string(prefix) + crypto::to_hex(crypto::random_bytes(6)));
        std::error_code ec;
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (ec) {
                std::error_code ignored;
                fs::remove(folder, ignored);
                throw OsError(ec, folder.string());
            }
            return folder;
        }
        // A name taken already is tried again; 48 random bits make a second clash unheard of.
        if (ec || attempt == 8) throw OsError(ec ? ec : std::make_error_code(std::errc::file_exists), folder.string());
    }
}

}  // namespace quorlen::paths
