// Numbers as text: every float-to-text layout the system writes, all from one shortest
// round-trip digit string (std::to_chars) or one correctly rounded fixed-decimal conversion.
#pragma once

#include <string>

namespace vonel::base {

// Shortest decimal text that reads back to the same value at the value's own width, written
// positionally (no exponent), integral values without a fractional part; NaN, inf, -inf.
// The "{}" form of reprs and messages.
std::string shortest(double value);
std::string shortest(float value);

// Exactly `decimals` digits after the point, correctly rounded from the exact binary value.
// The "{:.N}" form.
std::string fixed(double value, int decimals);

// The shortest round-trip digits laid out as debug output does: always with a fractional part or
// an exponent, in exponent form below 1e-4 and from 1e16 on in magnitude (1.0, 0.25, 1e-5,
// 1.5e16); NaN, inf, -inf.
std::string debug_float(double value);

// A finite value as JSON writers of the ryu family lay out its shortest digits: positional up
// to 16 integral digits with ".0" on integral values (94.0, 0.001234, 12340000000.0), an
// exponent beyond that (1e21, 1.5e-7).
std::string json_number(double value);

// `decimals` correctly rounded decimals with the trailing zeros (and a bare point) removed;
// integral values below 1e15 in magnitude are written as integers ("0" for -0.0).
std::string fixed_trimmed(double value, int decimals);

}  // namespace vonel::base
