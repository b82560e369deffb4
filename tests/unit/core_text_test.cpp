// The text helpers of the core: time stamps and UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/time.hpp"
#include "core/utf8.hpp"

namespace {

TEST(Rfc3339, FractionHasTheFewestDigitsThatHoldIt) {
  using namespace std::chrono;
  // 1700000000 s falls on a whole second, 22:13:20 UTC, so the fraction in the rows below comes
  // only from what each adds to it.
  const auto base = system_clock::time_point(seconds(1700000000));
  EXPECT_EQ(qm::rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(qm::rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(qm::rfc3339_utc(base + milliseconds(500)), "2023-11-14T22:13:20.500+00:00");
  EXPECT_EQ(qm::rfc3339_utc(base + microseconds(123456)), "2023-11-14T22:13:20.123456+00:00");
  // Digits come in groups of three, by value and not by unit: 1000 µs is 1 ms and takes three,
  // 123456 µs takes six.
  EXPECT_EQ(qm::rfc3339_utc(base + microseconds(1000)), "2023-11-14T22:13:20.001+00:00");
  EXPECT_EQ(qm::rfc3339_utc(base + nanoseconds(1)), "2023-11-14T22:13:20.000000001+00:00");
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Row {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // \xFF is cut from b because a hex escape runs on over hex digits. F0 9F 98 is the prefix of a
  // valid sequence and gives one mark; A0 cannot follow ED, so each of those three bytes gives its
  // own.
  const Row rows[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                                  // truncated at the end
      {"\xF0\x9F\x98", fffd},                          // one replacement for a truncated prefix
      {"\xF0\x9F\x98" "a", fffd + "a"},
      {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate is not UTF-8
      {"\xC0\xAF", fffd + fffd},                       // overlong
      {"\xE2\x82", fffd},
  };
  for (const Row& row : rows) EXPECT_EQ(qm::lossy_utf8(row.in), row.out) << row.in;
}

}  // namespace
