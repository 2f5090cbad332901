/*
 * Turns doubles into text by way of Decimal: to_chars writes a value in scientific form,
 * ReadScientific takes that apart, and RoundDigits rounds the digits as characters. FixedPointText
 * and ExponentText then lay out the rounded digits. The pattern functions start from the shortest
 * form and the Fortran-style fields from the exact one, which is why the two can round the same
 * double differently. The C forms bypass Decimal and leave the rounding to to_chars. No function
 * keeps state between calls.
 */
#include "formats/text/number_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane {

namespace {

// Reads the digits of `text` ("D.DDDe+XX" or "De+XX", a magnitude as printf and to_chars write
// it in scientific form) into `d`.
void ReadScientific(std::string_view text, Decimal& d) {
  // The value must be finite: to_chars writes "inf" and "nan" without an 'e' to split at.
  const std::size_t e = text.find('e');
  d.digits = std::string(text.substr(0, 1));
  // A single digit comes without a point ("1e+08"), so the 'e' is at index 1 and there is no
  // fraction to add.
  if (e > 1) d.digits.append(text.substr(2, e - 2));
  const std::string_view exponentText = text.substr(e + 1);
  int exponent = 0;
  // from_chars accepts a '-' but not a '+', so the plus sign is stepped over.
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);
  // The point moves from behind the first digit to before it: 1.15e+00 becomes digits "115" with
  // pointPosition 1, that is 0.115 x 10^1.
  d.pointPosition = exponent + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// The decimal of to_chars' scientific form of |value|, in its shortest form or with a precision.
template <class... Precision>
Decimal CharsDecimal(double value, Precision... precision) {
  Decimal d;
  d.negative = std::signbit(value);
  // Zero leaves with no digits, but after the sign is taken, so minus zero stays negative.
  if (value == 0.0) return d;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, precision...);
  ReadScientific(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), d);
  return d;
}

// Keeps `count` significant digits (count may be 0 or negative), rounding half away from zero.
void RoundDigits(Decimal& d, int count) {
  if (d.digits.empty()) return;
  // Even the first digit lies more than one place below the last one kept, so the value rounds to
  // zero: 0.005 to one decimal has pointPosition -2 and count -1.
  if (count < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<std::size_t>(count) >= d.digits.size()) return;
  // The first dropped digit decides alone: '5' or more is at least half a unit, whatever follows
  // it.
  const bool up = d.digits[static_cast<std::size_t>(count)] >= '5';
  d.digits.resize(static_cast<std::size_t>(count));
  if (up) {
    int i = count - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++d.digits[static_cast<std::size_t>(i)];
    } else {
      // Every kept digit was a nine, or none was kept. "996" to two digits becomes "00", then
      // "100", cut to "10" with the point one place further on. With count 0, "5" at pointPosition
      // 0 becomes "1" at pointPosition 1, so 0.5 rounds to 1.
      d.digits.insert(d.digits.begin(), '1');
      d.digits.resize(static_cast<std::size_t>(std::max(count, 1)));
      ++d.pointPosition;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Positions outside the stored digits read as '0': before them are the zeros that follow the point
// in a small value, after them the trailing zeros that Decimal leaves out.
char DigitAt(const Decimal& d, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < d.digits.size()
             ? d.digits[static_cast<std::size_t>(index)]
             : '0';
}

// The pattern functions throw here, where the Fortran-style fields return asterisks.
void RequireFinite(double value) {
  if (!std::isfinite(value))
    throw std::domain_error("cannot format a value that is not a finite number");
}

std::string ExponentDigits(int exponent, int minDigits) {
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return (exponent < 0 ? "-" : "+") + digits;
}

std::string RightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width)
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decimal forms

// A double m x 2^e (m odd) has at most -e digits after the point, so a precision of that many
// significant digits is exact and to_chars then has nothing left to round.
Decimal ExactDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0.0) return d;
  const double magnitude = std::fabs(value);
  int binaryExponent = 0;
  const double fraction = std::frexp(magnitude, &binaryExponent);  // magnitude = fraction x 2^e
  // The fraction is in [0.5, 1), so scaling by 2^53 gives the whole significand as an integer
  // without loss.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64 - 11));
  // The value is an odd number times 2^lowestBit. For 0.375 the fraction is 0.75 and
  // binaryExponent -1; the mantissa 3 x 2^51 has 51 trailing zeros, so lowestBit is -1 - 53 + 51 =
  // -3, and 3 x 2^-3 needs three decimals.
  const int lowestBit = binaryExponent - 53 + std::countr_zero(mantissa);
  const int leading = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  // Below 0.1 `leading` is negative and takes off the zeros after the point, which are not
  // significant digits.
  int significant = leading + (lowestBit < 0 ? -lowestBit : 0);
  if (lowestBit >= 0) significant = leading;   // an integer: its digits before the point
  significant = std::max(significant, 1) + 2;  // margin for an inexact log10
  std::string buffer(static_cast<std::size_t>(significant) + 16, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::scientific, significant - 1);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  ReadScientific(buffer, d);
  return d;
}

Decimal ShortestDecimal(double value) {
  return CharsDecimal(value);
}

// The precision of to_chars counts the digits after the first one, hence one less than `digits`.
Decimal SignificantDecimal(double value, int digits) {
  return CharsDecimal(value, std::clamp(digits, 1, 17) - 1);
}

// ---------------------------------------------------------------------------------------------
// Rounding, halves away from zero

std::string FixedPointText(Decimal d, int integerDigits, int decimals) {
  // The digits to keep are those before the point plus the decimals: 1.15 ("115", pointPosition 1)
  // to one decimal keeps two and gives "12". RoundDigits may move pointPosition, so the layout
  // below must read it afterwards.
  RoundDigits(d, d.pointPosition + decimals);
  std::string text;
  // Tested after rounding, so that -0.04 to one decimal gives "0.0" and not "-0.0".
  if (d.negative && !d.digits.empty()) text += '-';
  const int intCount = std::max(d.digits.empty() ? 0 : d.pointPosition, 0);
  for (int i = intCount; i < integerDigits; ++i) text += '0';
  for (int i = 0; i < intCount; ++i) text += DigitAt(d, i);
  if (decimals > 0) {
    text += '.';
    // For 0.05 (digits "5", pointPosition -1) two decimals read indexes -1 and 0, giving "05".
    for (int i = 0; i < decimals; ++i) text += DigitAt(d, d.pointPosition + i);
  }
  return text;
}

std::string ExponentText(Decimal d, int decimals) {
  RoundDigits(d, decimals + 1);
  std::string text;
  if (d.negative && !d.digits.empty()) text += '-';
  // Taken after rounding, which can raise it: 9.996 to two decimals becomes 1.00E+01.
  const int exponent = d.digits.empty() ? 0 : d.pointPosition - 1;
  text += DigitAt(d, 0);
  if (decimals > 0) {
    text += '.';
    for (int i = 1; i <= decimals; ++i) text += DigitAt(d, i);
  }
  text += 'E';
  text += ExponentDigits(exponent, 2);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Patterns and fields

std::string FormatZeroFilled(double value, int integerDigits, int decimals) {
  RequireFinite(value);
  return FixedPointText(ShortestDecimal(value), integerDigits, decimals);
}

std::string FormatExponentPattern(double value, int decimals) {
  RequireFinite(value);
  return ExponentText(ShortestDecimal(value), decimals);
}

std::string FormatZeroFilledInteger(double value, int digits) {
  return FormatZeroFilled(value, digits, 0);
}

// The width counts bytes, not characters.
std::string FortranA(std::string_view text, int width) {
  std::string field(text.substr(0, std::min(text.size(), static_cast<std::size_t>(width))));
  field.resize(static_cast<std::size_t>(width), ' ');
  return field;
}

std::string FortranF(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  // On the exact value 1.15 lies just below the half, so F5.1 gives "  1.1" where FormatZeroFilled
  // gives "1.2".
  std::string text = FixedPointText(ExactDecimal(value), 1, decimals);
  if (static_cast<int>(text.size()) > width) {
    // The zero before the point is optional and is the first thing to give way.
    const std::size_t zero = text[0] == '-' ? 1 : 0;
    // In a width of 3, "-0.5" becomes "-.5". The test for the point keeps a zero that is part of a
    // larger number.
    if (text.size() > zero + 1 && text[zero] == '0' && text[zero + 1] == '.') text.erase(zero, 1);
  }
  return RightAligned(text, width);
}

std::string FortranE(double value, int width, int decimals) {
  if (!std::isfinite(value) || decimals < 1)
    return std::string(static_cast<std::size_t>(width), '*');
  Decimal d = ExactDecimal(value);
  RoundDigits(d, decimals);
  const bool negative = d.negative && !d.digits.empty();
  // The digits stand after "0.", so pointPosition is itself the exponent, one more than in
  // ExponentText. Rounding comes first: 0.99996 with four digits becomes 0.1000E+01.
  const int exponent = d.digits.empty() ? 0 : d.pointPosition;
  // Exponents beyond two digits drop the letter: 0.1234+100; beyond three they do not fit.
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude > 999) return std::string(static_cast<std::size_t>(width), '*');
  char buffer[40];
  char* p = buffer;
  // Fast path of the common case: the fields are small and the digits are few.
  if (negative) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  for (int i = 0; i < decimals; ++i) *p++ = DigitAt(d, i);
  if (magnitude <= 99) {
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + magnitude / 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  } else {
    *p++ = exponent < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  }
  std::string text(buffer, p);
  if (static_cast<int>(text.size()) > width) text.erase(negative ? 1 : 0, 1);  // the optional 0
  return RightAligned(text, width);
}

std::string FortranI(long long value, int width) {
  return RightAligned(std::to_string(value), width);
}

// The digit before the point is significant here, so unlike in FortranF and FortranE nothing is
// dropped to make the text fit.
std::string ScientificField(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  return RightAligned(ExponentText(ExactDecimal(value), decimals), width);
}

// ---------------------------------------------------------------------------------------------
// printf's forms in the C locale: to_chars with a precision is specified as printf with that
// precision in the C locale.

namespace {

// With the callers' limit of 60 decimals the longest text is a sign, 309 digits, the point and 60
// decimals, 371 characters, which the buffer holds.
std::string CharsText(double value, std::chars_format format, int precision) {
  // "%.17f" of 1e308 has 309 digits before the point.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  if (result.ec != std::errc()) return std::string(static_cast<std::size_t>(16), '*');
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string CFixed(double value, int decimals) {
  return CharsText(value, std::chars_format::fixed, std::clamp(decimals, 0, 60));
}

std::string CGeneral(double value, int digits) {
  return CharsText(value, std::chars_format::general, std::clamp(digits, 1, 60));
}

std::string CScientific(double value, int decimals) {
  return CharsText(value, std::chars_format::scientific, std::clamp(decimals, 0, 60));
}

bool ParseCNumber(std::string_view text, double& value) {
  double parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end pointer must reach the end of the text, so "1.5x" is refused. A number outside the
  // range of a double is refused too.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) {
    return false;
  }
  value = parsed;
  return true;
}

// The fields are views into `text`, which must outlive them. Only the space separates, so a tab
// stays inside a field.
std::vector<std::string_view> SpaceSeparatedFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    // Trailing spaces leave `at` equal to `start` at the end of the text, which would otherwise
    // add an empty field.
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

}  // namespace kelvane
