// Refusals of a caller's arguments: a value that names nothing to compute is refused before any
// work, as EngineError::refused (Python: ValueError) with a text that names the argument and
// quotes its value, never more than a few hundred characters of it.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace vonel::refusal {

// At most kQuotedChars characters of a caller's text, quoted; a longer one is cut, with the
// number of characters left out ("...\" (+N more)").
inline constexpr size_t kQuotedChars = 200;
std::string quoted_argument(std::string_view text);
// The same cut of a caller's text shown as it is, unquoted (a path in a message that shows paths
// plainly): "<first 200 bytes>... (+N more bytes)".
std::string shown_argument(std::string_view text);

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

// The same for a 32-bit parameter, whose value is shown at its own width (0.1, not the digits of
// its widening). Chosen for a float argument only: an int or a double takes the forms above.
namespace detail {
[[noreturn]] void refuse_f32(std::string_view where, std::string_view name, std::string_view requirement,
                             float value);
void require_finite_f32(std::string_view where, std::string_view name, float value);
void require_positive_f32(std::string_view where, std::string_view name, float value);
void require_range_f32(std::string_view where, std::string_view low_name, float low,
                       std::string_view high_name, float high);
}  // namespace detail
template <std::same_as<float> F>
[[noreturn]] void refuse(std::string_view where, std::string_view name, std::string_view requirement, F value) {
  detail::refuse_f32(where, name, requirement, value);
}
template <std::same_as<float> F>
void require_finite(std::string_view where, std::string_view name, F value) {
  detail::require_finite_f32(where, name, value);
}
template <std::same_as<float> F>
void require_positive(std::string_view where, std::string_view name, F value) {
  detail::require_positive_f32(where, name, value);
}
template <std::same_as<float> F>
void require_range(std::string_view where, std::string_view low_name, F low, std::string_view high_name, F high) {
  detail::require_range_f32(where, low_name, low, high_name, high);
}

}  // namespace vonel::refusal
