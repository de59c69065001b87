/*
 * Works on paths purely as text: path_components splits on '/', and the other queries read that
 * list, with push_component joining pieces back together. The file system is never consulted, so
 * ".." stays a component and is not resolved. Component texts and returned views point into the
 * caller's path, which must outlive them.
 */
#include "save/output_path.h"

namespace save {

std::vector<PathComponent> path_components(std::string_view path) {
    std::vector<PathComponent> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({PathComponent::Kind::Root, {}});
        while (i < path.size() && path[i] == '/') ++i;
    }
    bool first = true;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == ".") {
            // Kept only at the very start: "./a" gives CurDir and "a", while "/./a" and "a/./b"
            // lose the dot.
            if (first && out.empty()) out.push_back({PathComponent::Kind::CurDir, {}});
        } else if (part == "..") {
            out.push_back({PathComponent::Kind::ParentDir, {}});
        } else if (!part.empty()) {
            out.push_back({PathComponent::Kind::Normal, part});
        }
        if (!part.empty()) first = false;
        i = j;
        while (i < path.size() && path[i] == '/') ++i;
    }
    return out;
}

void push_component(std::string& acc, const PathComponent& c) {
    std::string_view text;
    switch (c.kind) {
        // Replaces whatever was accumulated, so a root restarts the path.
        case PathComponent::Kind::Root: acc.assign(1, '/'); return;
        case PathComponent::Kind::CurDir: text = "."; break;
        case PathComponent::Kind::ParentDir: text = ".."; break;
        case PathComponent::Kind::Normal: text = c.text; break;
    }
    if (!acc.empty() && acc.back() != '/') acc.push_back('/');
    acc.append(text);
}

// A trailing slash adds no component, so "a/b/" still yields "b"; "a/.." yields nothing.
std::optional<std::string_view> path_file_name(std::string_view path) {
    auto comps = path_components(path);
    if (comps.empty() || comps.back().kind != PathComponent::Kind::Normal) return std::nullopt;
    return comps.back().text;
}

std::optional<std::string> path_parent(std::string_view path) {
    auto comps = path_components(path);
    if (comps.empty() || comps.back().kind == PathComponent::Kind::Root) return std::nullopt;
    comps.pop_back();
    std::string acc;
    // Rebuilding normalizes separators: "/a//b/c" gives "/a/b", and "/a" gives "/".
    for (const auto& c : comps) push_component(acc, c);
    return acc;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    // A trailing dot passes this test, so "a." has an empty extension rather than none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool path_starts_with(std::string_view a, std::string_view b) {
    auto ca = path_components(a);
    auto cb = path_components(b);
    // Also keeps ca[i] in range below. Whole components are compared, so "/a/bc" does not start
    // with "/a/b".
    if (cb.size() > ca.size()) return false;
    for (size_t i = 0; i < cb.size(); ++i)
        if (!(ca[i] == cb[i])) return false;
    return true;
}

}  // namespace save
