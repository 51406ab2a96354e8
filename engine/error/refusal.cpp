/*
 * Checks numeric arguments and throws EngineError::refused with a message naming the argument and
 * its value. The double and float entry points both forward to one set of templates, so the rules
 * and wording stay the same while the value prints at the width it was passed in. Text values take
 * a separate route through quoted_argument, which limits their length. A check that passes returns
 * without any effect.
 */
#include "error/refusal.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"

namespace vonel::refusal {

namespace {

// An empty where yields nothing at all, so the message does not begin with a stray colon.
std::string prefix(std::string_view where) {
  return where.empty() ? std::string() : fmt::format("{}: ", where);
}

// A value is shown at its own width: a 32-bit parameter of 0.1 reads 0.1, not the digits of its
// 64-bit widening.
template <class T>
[[noreturn]] void refuse_value(std::string_view where, std::string_view name, std::string_view requirement,
                               T value) {
  throw EngineError::refused(
      fmt::format("{}{} must be {}, got {}", prefix(where), name, requirement, base::shortest(value)));
}

template <class T>
void finite(std::string_view where, std::string_view name, T value) {
  if (!std::isfinite(value)) refuse_value(where, name, "a finite number", value);
}

template <class T>
void positive(std::string_view where, std::string_view name, T value) {
  // isfinite is needed beside the comparison because positive infinity is also above 0. Zero of
  // either sign is refused.
  if (!(std::isfinite(value) && value > 0)) refuse_value(where, name, "a positive finite number", value);
}

template <class T>
void range(std::string_view where, std::string_view low_name, T low, std::string_view high_name, T high) {
  // The low bound is checked first, so when both are bad the message names the low one. After
  // these two calls neither can be NaN or infinite, and the comparison below is meaningful.
  positive(where, low_name, low);
  positive(where, high_name, high);
  // Equal bounds are refused as well: 5 and 5 fail, 5 and 6 pass.
  if (!(low < high))
    throw EngineError::refused(fmt::format("{}{} ({}) must be below {} ({})", prefix(where), low_name,
                                           base::shortest(low), high_name, base::shortest(high)));
}

}  // namespace

// A long text is cut at kQuotedChars bytes, backed off to a character boundary.
std::string quoted_argument(std::string_view text) {
  const std::string_view kept = base::utf8_prefix(text, kQuotedChars);
  // Equal sizes mean nothing was cut, so no count is added.
  if (kept.size() == text.size()) return base::quoted(text);
  // The count is in bytes of the original text, not of its escaped form: 250 ASCII bytes show 200
  // and "(+50 more bytes)".
  return fmt::format("{} (+{} more bytes)", base::quoted(kept), text.size() - kept.size());
}

std::string shown_argument(std::string_view text) {
  const std::string_view kept = base::utf8_prefix(text, kQuotedChars);
  if (kept.size() == text.size()) return std::string(text);
  // The dots mark the cut, since there is no closing quote to show where the kept part ends.
  return fmt::format("{}... (+{} more bytes)", kept, text.size() - kept.size());
}

// Never returns, as refuse_value always throws; the header's noreturn promise rests on that.
void refuse(std::string_view where, std::string_view name, std::string_view requirement, double value) {
  refuse_value(where, name, requirement, value);
}
void detail::refuse_f32(std::string_view where, std::string_view name, std::string_view requirement,
                        float value) {
  refuse_value(where, name, requirement, value);
}

// Same sentence as refuse_value, but the value arrives as text and is quoted and shortened first.
void refuse_text(std::string_view where, std::string_view name, std::string_view requirement,
                 std::string_view value_text) {
  throw EngineError::refused(fmt::format("{}{} must be {}, got {}", prefix(where), name, requirement,
                                         quoted_argument(value_text)));
}

void require_finite(std::string_view where, std::string_view name, double value) { finite(where, name, value); }
void detail::require_finite_f32(std::string_view where, std::string_view name, float value) {
  finite(where, name, value);
}

void require_positive(std::string_view where, std::string_view name, double value) { positive(where, name, value); }
void detail::require_positive_f32(std::string_view where, std::string_view name, float value) {
  positive(where, name, value);
}

void require_range(std::string_view where, std::string_view low_name, double low, std::string_view high_name,
                   double high) {
  range(where, low_name, low, high_name, high);
}
// Both bounds stay floats through the comparison and the message.
void detail::require_range_f32(std::string_view where, std::string_view low_name, float low,
                               std::string_view high_name, float high) {
  range(where, low_name, low, high_name, high);
}

}  // namespace vonel::refusal
