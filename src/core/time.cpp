/*
 * Splits a time point into whole seconds and a non-negative nanosecond rest, formats the seconds
 * as a UTC calendar date and appends the rest in milli-, micro- or nanoseconds.
 */
#include "core/time.hpp"

#include <cstdio>
#include <ctime>

namespace qm {

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = (since_epoch - seconds).count();
  // duration_cast truncates towards zero, so a time before 1970 can leave a negative rest.
  // Borrowing one second makes it positive: -0.25 s becomes -1 s plus 750,000,000 ns and prints as
  // 1969-12-31T23:59:59.750+00:00.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      length += std::snprintf(text + length, sizeof text - length, ".%09lld", static_cast<long long>(nanos));
    }
  }
  return std::string(text, length) + "+00:00";
}

}  // namespace qm
