#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qm {

// How deep arrays and objects may nest in what the program reads: requests, argument values and
// stored values. Printing, copying and comparing a value recurse once per level, so a value from
// outside deeper than this would end the program on its stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Whether the text opens more than limit arrays or objects inside one another. Strings are
// skipped; whether the text is JSON at all is the parser's question.
bool nests_deeper_than(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Levels of arrays and objects in a value: 0 for a scalar, 1 for "[]" or "{}". Counted without
// recursion, and only as far as limit + 1.
std::size_t json_depth(const json& value, std::size_t limit = kMaxJsonDepth);

// "JSON nested deeper than 256 levels"
std::string too_deep_text();

// The JSON text with every escape of a lone surrogate ("\ud800" without its pair, as a cut emoji
// gives) written as "\ufffd", which the library's reader would refuse with the whole text;
// nullopt when the text has none.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

// A request's JSON text as the hosts read it: a lone surrogate is taken as U+FFFD; a discarded
// value when it is not JSON.
json parse_request_json(std::string_view text);

// The text parsed as J, or a discarded value when it is not JSON or nests deeper than the limit.
template <class J>
J parse_json_limited(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  if (nests_deeper_than(text, limit)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, /*allow_exceptions=*/false);
}

// Builds a value like the library's reader, leaving out what nests deeper than the limit (a
// null in its place), so that nothing deep is ever built.
template <class J>
class PrunedJsonReader : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  PrunedJsonReader(J& out, std::size_t limit) : Base(out, /*allow_exceptions=*/false), limit_(limit) {}

  bool null() { return pruning() || Base::null(); }
  bool boolean(bool v) { return pruning() || Base::boolean(v); }
  bool number_integer(typename J::number_integer_t v) { return pruning() || Base::number_integer(v); }
  bool number_unsigned(typename J::number_unsigned_t v) { return pruning() || Base::number_unsigned(v); }
  bool number_float(typename J::number_float_t v, const typename J::string_t& s) {
    return pruning() || Base::number_float(v, s);
  }
  bool string(typename J::string_t& v) { return pruning() || Base::string(v); }
  bool binary(typename J::binary_t& v) { return pruning() || Base::binary(v); }
  bool key(typename J::string_t& v) { return pruning() || Base::key(v); }
  bool start_object(std::size_t n) { return opened() ? Base::start_object(n) : pruned_start(); }
  bool start_array(std::size_t n) { return opened() ? Base::start_array(n) : pruned_start(); }
  bool end_object() { return closed() ? Base::end_object() : true; }
  bool end_array() { return closed() ? Base::end_array() : true; }

 private:
  bool pruning() const { return depth_ > limit_; }
  // Whether the container that starts is within the limit.
  bool opened() { return ++depth_ <= limit_; }
  bool closed() { return depth_-- <= limit_; }
  // The first level beyond the limit stands as a null; what is inside it is passed over.
  bool pruned_start() { return depth_ == limit_ + 1 ? Base::null() : true; }

  std::size_t limit_;
  std::size_t depth_ = 0;
};

// What can be read of a text that may nest too deep (a refused request's id, say): the value with
// every array or object beyond the limit left out; a discarded value when the text is not JSON.
template <class J>
J parse_json_pruned(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  J value;
  PrunedJsonReader<J> reader(value, limit);
  if (!J::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, /*strict=*/true)) {
    return J(J::value_t::discarded);
  }
  return value;
}

}  // namespace qm
