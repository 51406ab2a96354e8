// JSON through nlohmann-json, written the one way the system writes it: compact (no spaces), keys
// in the order the object holds them, ill-formed UTF-8 in texts replaced by U+FFFD rather than
// refused. Numbers written by hand use base::json_number.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vonel::base {

// The compact text of a JSON value (nlohmann::json or nlohmann::ordered_json).
template <class Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A text as a JSON string literal, quotes included.
inline std::string json_string(std::string_view text) { return json_text(nlohmann::json(text)); }

// Whether `text` is one complete JSON value.
inline bool is_json(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

// A failure's message without the library's "[json.exception.parse_error.N] " tag (a parse
// error's names the line and column).
inline std::string_view json_error_text(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (const size_t tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != text.npos)
    text.remove_prefix(tag_end + 2);
  return text;
}

}  // namespace vonel::base
