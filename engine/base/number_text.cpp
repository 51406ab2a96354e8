/*
 * Turns floating-point values into text by two routes. One splits the scientific output of
 * std::to_chars into digits and a point position, which shortest, debug_float and json_number lay
 * out with or without an exponent. The other, in fixed and fixed_trimmed, rounds to a given number
 * of decimals. NaN and the infinities are caught before digits are split, except in json_number,
 * which relies on a finite value.
 */
#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vonel::base {

namespace {

// A finite, non-zero value's shortest round-trip digits: value = (-)0.<digits> x 10^point.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// The mantissa has one digit before its point, so the point position is the exponent plus one:
// 1234.5 is printed as 1.2345e+03 and gives digits 12345 and point 4.
template <class F>
Digits shortest_digits(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!sci.empty() && sci[0] == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  int exp = 0;
  if (e != std::string_view::npos) {
    const char* from = sci.data() + e + 1;
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over.
    if (*from == '+') ++from;
    std::from_chars(from, sci.data() + sci.size(), exp);
  }
  d.point = exp + 1;
  return d;
}

// d.ddd, followed by e<exponent>.
std::string exponent_form(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.substr(0, 1);
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.point - 1);
  return out;
}

// Without an exponent; integral values without a fractional part.
std::string positional(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  // For 0.00123 the digits are 123 and the point -2, hence two zeros after "0."; 12300 has point 5
  // and gets two zeros appended.
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (static_cast<size_t>(d.point) >= d.digits.size()) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point) - d.digits.size(), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out.push_back('.');
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

// NaN and the infinities, or none.
template <class F>
const char* non_finite(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

// The digits are found at the width of F, so 0.1f gives 0.1 rather than the longer digits it would
// need as a double.
template <class F>
std::string shortest_impl(F value) {
  if (const char* s = non_finite(value)) return s;
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  return positional(shortest_digits(value));
}

}  // namespace

std::string shortest(double value) { return shortest_impl(value); }
std::string shortest(float value) { return shortest_impl(value); }

std::string fixed(double value, int decimals) {
  if (const char* s = non_finite(value)) return s;
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, value);
  return out;
}

std::string debug_float(double value) {
  if (const char* s = non_finite(value)) return s;
  const double a = std::fabs(value);
  // Zero is below 1e-4 too, but has to stay positional to come out as 0.0 or -0.0.
  if (a != 0 && (a < 1e-4 || a >= 1e16)) return exponent_form(shortest_digits(value));
  std::string out = shortest(value);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string json_number(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const Digits d = shortest_digits(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;  // the value is 0.<digits> x 10^kk
  // With no digits left for a fraction, ".0" is added: 94 has two digits and kk 2. 1e15 has kk 16
  // and stays positional, while 1e16 has kk 17 and takes an exponent.
  if (length <= kk && kk <= 16) return positional(d) + ".0";
  if (-5 < kk && kk <= 16) return positional(d);
  return exponent_form(d);
}

std::string fixed_trimmed(double value, int decimals) {
  char buf[400];  // 309 integer digits, the point and the decimals
  // The bound keeps the cast to int64_t exact and sends infinities on to non_finite; NaN fails the
  // first comparison. The cast also drops the sign of -0.0.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
    return std::string(buf, static_cast<size_t>(res.ptr - buf));
  }
  if (const char* s = non_finite(value)) return s;
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  size_t len = static_cast<size_t>(res.ptr - buf);
  while (len > 0 && buf[len - 1] == '0') --len;
  while (len > 0 && buf[len - 1] == '.') --len;
  if (len == 0 || (len == 1 && buf[0] == '-')) return "0";
  return std::string(buf, len);
}

}  // namespace vonel::base
