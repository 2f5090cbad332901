// Number texts of the result viewer: the fixed display patterns ("#0.0", "00.0", "0.0E+00") and
// the plain forms of numbers put into labels and boxes. None of them depends on the locale.
#pragma once

#include <string>

namespace kelvane::frontend {

// Fixed point with at least `minIntegerDigits` integer digits (leading zeros) and exactly
// `decimals` decimals: "#0.0" and "##0.0" are (v, 1, 1), "00.0" is (v, 2, 1). The value is first
// taken to 15 significant digits, so that 12.35 (held in binary as 12.3499999...) shows as the
// decimal it stands for, and then rounded half away from zero.
std::string FormatFixed(double value, int minIntegerDigits, int decimals);

// One digit, the point, `decimals` decimals, "E", the exponent's sign and at least two exponent
// digits: "0.0E+00" is (v, 1), 1e8 gives "1.0E+08". Rounded as FormatFixed.
std::string FormatExponent(double value, int decimals);

// A double in plain form: up to 15 significant digits, no trailing zeros after the point, no
// leading blank ("150", "152.5", "-3").
std::string NumberText(double value);

// The same with one leading blank in place of a plus sign (" 150", " 0", "-3").
std::string SignedNumberText(double value);

// A single-precision number in its shortest plain form that reads back as the same value
// ("37", "12.5", "-37"); minus zero is written "0".
std::string SingleText(float value);

// A position under the pointer, in mm, to a tenth of a millimetre and without a trailing ".0", so
// that it fits its read-out box: "157.1", "37", "-0.7"; what rounds to zero is "0".
std::string PositionText(double mm);

}  // namespace kelvane::frontend
