#pragma once
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qm::terminal {

// The user's login shell: $SHELL when it names an executable, else /bin/sh.
std::string login_shell();

// The full path of an executable name in the absolute folders of the search path ($PATH); a name
// with a "/" is taken as a path of its own.
std::optional<std::string> find_executable(const std::string& name);

// The shells offered for a pane, as ShellInfo objects {id, label, path, default}.
json detect_shells();

}  // namespace qm::terminal
