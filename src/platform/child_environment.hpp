#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

// A variable of the program's own that the programs it starts (panes, captured runs) never get:
// one it sets for its web processes only (a variable the user had set before the start is not
// one of these and reaches them as before), or one that holds its own secrets and addresses.
// Naming it again changes nothing.
void keep_from_children(std::string_view name);

// git's variables that place a repository, its working tree, index and objects (git rev-parse
// --local-env-vars without the configuration ones). Set by whatever started the program (a git
// hook or alias, a user's shell), they would turn a pane's git and the review to another
// repository or index; none reaches a program we start.
inline constexpr std::array<std::string_view, 13> kGitRepositoryVariables = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE", "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"};

// The rest of that list: configuration given to one git invocation (git -c, GIT_CONFIG_COUNT with
// its GIT_CONFIG_KEY_n and GIT_CONFIG_VALUE_n). A pane keeps it, as git itself carries it into
// another repository (a submodule); our own git runs drop it (git.cpp).
inline constexpr std::array<std::string_view, 3> kGitConfigVariables = {"GIT_CONFIG", "GIT_CONFIG_PARAMETERS",
                                                                        "GIT_CONFIG_COUNT"};

// A variable set (a value) or removed (no value) for one child.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// The program's environment as a child gets it ("NAME=value" entries), with the child's own
// changes applied: without the names above, and with PATH (the default when unset) holding only
// its absolute folders (absolute_search_path), so that no program is found in whatever folder a
// child runs in.
std::vector<std::string> child_environment(const std::vector<EnvChange>& changes = {});

}  // namespace qm::platform
