// JSON read into a tree of our own from the library's parse events: unlike the library's tree it
// keeps a key given twice, in document order, and where each value ends in the text, so that a
// reader can say where a document goes wrong or take a value's text exactly as it was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vonel::base {

// One parsed JSON value and the offset just past it.
struct JsonNode {
  enum Kind { Null, Bool, Int, BigInt, Float, String, Array, Object } kind = Null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;  // a string's value, or a number's digits
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in document order, repeats kept
  std::vector<size_t> key_ends;                           // offset just past each member's key
  size_t end = 0;
};

// The deepest nesting of arrays and objects a tree may hold. Every reader of JSON text that builds
// a tree refuses a deeper document, so that no tree is built, copied or freed past this depth.
inline constexpr size_t kMaxJsonDepth = 256;

// Parses `text` (one complete JSON value) into `root`. False when it is not JSON, or nests
// deeper than kMaxJsonDepth, with the library's message (or the nesting refusal, with its line
// and column) in `error`.
bool parse_json_tree(std::string_view text, JsonNode& root, std::string& error);

// " at line {} column {}" for the byte offset `at` of `text`: lines counted from 1, the column
// being the number of bytes of the line before `at`.
std::string text_position(std::string_view text, size_t at);

}  // namespace vonel::base
