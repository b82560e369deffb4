#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a program started by name comes from. Only absolute folders of the search path count:
// an empty or relative entry would find a program in whatever folder the child runs in, such as
// a project that ships an executable named like git or npm. The system's own lookups
// (execvp, posix_spawnp) take such entries, so callers resolve here and start the absolute path.
namespace qm::platform {

// The search path when PATH is not set.
inline constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// A search path that finds nothing: it names no folder, and no entry of it is relative (an empty
// PATH, like an empty entry, is the current folder to a shell).
inline constexpr std::string_view kNoSearchPath = "/dev/null";

// The absolute folders of a search path, in order (empty and relative entries dropped), or
// kNoSearchPath when none is left: what every program we start gets as its PATH.
std::string absolute_search_path(std::string_view search_path);

// A regular file that we may execute.
bool is_executable_file(const std::string& path);

// The PATH value of an environment given as "NAME=value" entries, or the default.
std::string search_path_of(const std::vector<std::string>& environment);

// The program `name` names: a name with a "/" as it stands (the start reports why it cannot run);
// any other name, the first executable file of that name in an absolute folder of `search_path`.
std::optional<std::string> find_program(const std::string& name, std::string_view search_path);

// find_program on this process's own PATH.
std::optional<std::string> find_program(const std::string& name);

}  // namespace qm::platform
