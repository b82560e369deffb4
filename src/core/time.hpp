#pragma once
#include <chrono>
#include <string>

namespace qm {

// UTC RFC 3339 text: seconds, then the shortest of 3, 6 or 9 fraction digits that holds the
// fraction exactly (none when it is zero), then +00:00.
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

}  // namespace qm
