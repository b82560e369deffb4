#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

// A variable of the program's own that the programs it starts (panes, captured runs) never get:
// one it sets for its web processes only (a variable the user had set before the start is not
// one of these and reaches them as before), or one that holds its own secrets and addresses.
// Naming it again changes nothing.
void keep_from_children(std::string_view name);

// The program's environment as its children get it ("NAME=value" entries).
std::vector<std::string> child_environment();

}  // namespace qm::platform
