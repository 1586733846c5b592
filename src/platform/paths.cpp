#include "platform/paths.hpp"

#include <map>
#include <stdexcept>
#include <system_error>

namespace quorlen::paths {
namespace fs = std::filesystem;

namespace {

struct Resolution {
    fs::path path;
    bool complete;  // false once a link loop was met; the rest is then kept as written
};

fs::path join_rest(fs::path base, fs::path::const_iterator it, fs::path::const_iterator end) {
    for (; it != end; ++it) {
        if (!it->empty()) base /= *it;
    }
    return base;
}

// Walks `rest` below the already resolved `base`, following each link it meets. `seen` maps a
// link to its resolution (nullopt while it is being resolved, which reveals a loop).
Resolution walk(fs::path base, const fs::path& rest, std::map<fs::path, std::optional<fs::path>>& seen) {
    if (rest.is_absolute()) base = rest.root_path();
    const fs::path relative = rest.relative_path();
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        const fs::path& name = *it;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            base = base.parent_path();
            continue;
        }
        fs::path next = base / name;
        std::error_code ec;
        const auto st = fs::symlink_status(next, ec);
        if (ec || !fs::is_symlink(st)) {
            base = std::move(next);
            continue;
        }
        if (auto known = seen.find(next); known != seen.end()) {
            if (known->second) {
                base = *known->second;
                continue;
            }
            return {join_rest(next, std::next(it), relative.end()), false};
        }
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) {
            base = std::move(next);
            continue;
        }
        seen[next] = std::nullopt;
        Resolution inner = walk(base, target, seen);
        if (!inner.complete) return {join_rest(inner.path, std::next(it), relative.end()), false};
        seen[next] = inner.path;
        base = std::move(inner.path);
    }
    return {std::move(base), true};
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
    std::map<fs::path, std::optional<fs::path>> seen;
    return walk(given.root_path(), given, seen).path;
}

}  // namespace quorlen::paths
