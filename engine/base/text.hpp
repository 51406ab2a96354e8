// The quoted-text notation shared by engine messages and Python reprs ("{:?}"): texts, optional
// texts and lists of texts in double quotes with escapes, and the reading back of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/number_text.hpp"
#include "base/utf8.hpp"

namespace vonel::base {

// The quoted form: "...", with \" \\ \n \r \t \0 escapes and \u{hex} for every other control
// character, non-printable character or combining mark. Ill-formed UTF-8 becomes U+FFFD.
std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
// None, or Some("...").
std::string quoted(const std::optional<std::string>& text);
// ["a", "b"], or [].
std::string quoted(const std::vector<std::string>& texts);

// The text that quoted() wrote, read back (escapes undone); none when `text` is not one such
// quoted form.
std::optional<std::string> unquoted(std::string_view text);

}  // namespace vonel::base
