#pragma once
#include <nlohmann/json.hpp>

namespace qm {
// Ordered, so that answer records keep the key order the page expects.
using json = nlohmann::ordered_json;
}  // namespace qm
