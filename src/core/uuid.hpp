#pragma once
#include <string>

namespace qm {
// A random UUID (version 4) in hyphenated lower-case form, 36 characters.
// Throws std::system_error when the kernel's random source cannot be read.
std::string new_uuid_v4();
}  // namespace qm
