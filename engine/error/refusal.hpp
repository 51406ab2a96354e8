// Refusals of a caller's arguments: a value that names nothing to compute is refused before any
// work, as EngineError::refused (Python: ValueError) with a text that names the argument and
// quotes its value, never more than a few hundred characters of it.
#pragma once

#include <string>
#include <string_view>

namespace vonel::refusal {

// At most kQuotedChars characters of a caller's text, quoted; a longer one is cut, with the
// number of characters left out ("...\" (+N more)").
inline constexpr size_t kQuotedChars = 200;
std::string quoted_argument(std::string_view text);

// "{where}: {name} must be {requirement}, got {value}"; `where` may be empty.
[[noreturn]] void refuse(std::string_view where, std::string_view name, std::string_view requirement,
                         double value);
[[noreturn]] void refuse_text(std::string_view where, std::string_view name,
                              std::string_view requirement, std::string_view value_text);

// The common checks, each refusing as above.
void require_finite(std::string_view where, std::string_view name, double value);
void require_positive(std::string_view where, std::string_view name, double value);  // finite, > 0
// low and high finite and positive, low < high: "{where}: {low_name} ({low}) must be below
// {high_name} ({high})".
void require_range(std::string_view where, std::string_view low_name, double low,
                   std::string_view high_name, double high);

}  // namespace vonel::refusal
