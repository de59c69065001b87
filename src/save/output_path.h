#pragma once
// Output paths split into their components the way the save path reads them:
// a root, a leading ".", ".." and ordinary names; repeated separators count
// as one and a "." after the start is dropped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace save {

struct PathComponent {
    enum class Kind : unsigned char { Root, CurDir, ParentDir, Normal };
    Kind kind = Kind::Normal;
    std::string_view text;  // the name of a Normal component
    friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

std::vector<PathComponent> path_components(std::string_view path);
// Appends one component to an accumulated path.
void push_component(std::string& acc, const PathComponent& c);
// The last component when it is an ordinary name.
std::optional<std::string_view> path_file_name(std::string_view path);
// All components but the last, rebuilt; "" for a bare name, nothing for a
// root or an empty path.
std::optional<std::string> path_parent(std::string_view path);
// The text after the last '.' of the file name; none for ".name" or no dot.
std::optional<std::string_view> path_extension(std::string_view path);
// a's components begin with all of b's.
bool path_starts_with(std::string_view a, std::string_view b);

}  // namespace save
