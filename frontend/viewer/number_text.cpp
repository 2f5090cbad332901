/*
 * Turns numbers into display text by two routes. The fixed and exponent patterns first reduce the
 * value to 15 significant digits and then lay it out, while the plain forms use std::to_chars. The
 * signed and position texts rework the result of these.
 */
#include "frontend/viewer/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "formats/text/number_format.h"

namespace kelvane::frontend {

namespace {

constexpr int kSignificantDigits = 15;

// The texts of the values that have no digits.
std::string NonFiniteText(double value) {
  // NaN must be tested first: it compares false with 0 and would otherwise read "Infinity".
  return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
}

}  // namespace

std::string FormatFixed(double value, int minIntegerDigits, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  return FixedPointText(SignificantDecimal(value, kSignificantDigits), minIntegerDigits, decimals);
}

std::string FormatExponent(double value, int decimals) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  return ExponentText(SignificantDecimal(value, kSignificantDigits), decimals);
}

std::string NumberText(double value) {
  // Also catches minus zero, which to_chars would write as "-0".
  if (value == 0.0) return "0";
  char buffer[64];
  // The general form turns to an exponent for large values: 1e15 gives "1e+15".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::general, kSignificantDigits);
  return std::string(buffer, result.ptr);
}

std::string SignedNumberText(double value) {
  std::string text = NumberText(value);
  if (text[0] != '-') text.insert(text.begin(), ' ');
  return text;
}

std::string SingleText(float value) {
  if (value == 0.0f) return "0";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

std::string PositionText(double mm) {
  std::string text = FormatFixed(mm, 1, 1);
  // Rounding comes before the cut, so 36.96 becomes "37.0", then "37"; likewise "-0.0" becomes
  // "-0", then "0".
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text == "-0" ? "0" : text;
}

}  // namespace kelvane::frontend
