#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// Variables the program sets in its own environment for its web processes only. The programs it
// starts itself (panes, captured runs) get the environment without them; a variable the user had
// set before the start is not one of these and reaches them as before. Called before any thread
// starts a program.
void keep_from_children(std::string_view name);

// The program's environment as its children get it ("NAME=value" entries).
std::vector<std::string> child_environment();

}  // namespace qm::platform
