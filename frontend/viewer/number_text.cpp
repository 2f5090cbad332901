#include "frontend/viewer/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kelvane::frontend {

namespace {

constexpr int kSignificantDigits = 15;

// |value| as 15 significant decimal digits and the power of ten of the first one:
// |value| = 0.d1 d2 ... d15 x 10^(pointPosition).
struct DecimalDigits {
  std::string digits;
  int pointPosition = 0;
};

DecimalDigits ToDecimalDigits(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, kSignificantDigits - 1);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // "d.dddddddddddddde+XX"
  DecimalDigits out;
  out.digits.push_back(text[0]);
  const std::size_t e = text.find('e');
  out.digits.append(text.substr(2, e - 2));
  out.pointPosition = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  if (value == 0.0) out.pointPosition = 1;
  return out;
}

// Keeps the first `keep` digits (keep may be 0 or negative, or more than there are), rounding
// half away from zero on the next digit. The result may be one digit longer after a carry and
// is "" when everything rounded away.
std::string RoundDigits(const std::string& digits, int keep, bool& carried) {
  carried = false;
  if (keep < 0) return "";
  std::string kept;
  bool roundUp = false;
  if (keep >= static_cast<int>(digits.size())) {
    kept = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
  } else {
    kept = digits.substr(0, static_cast<std::size_t>(keep));
    roundUp = digits[static_cast<std::size_t>(keep)] >= '5';
  }
  if (roundUp) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<std::size_t>(i)];
    } else {
      kept.insert(kept.begin(), '1');
      carried = true;
    }
  }
  return kept;
}

bool AllZero(const std::string& digits) {
  return digits.find_first_not_of('0') == std::string::npos;
}

}  // namespace

std::string FormatFixed(double value, int minIntegerDigits, int decimals) {
  if (!std::isfinite(value))
    return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
  const DecimalDigits d = ToDecimalDigits(value);
  bool carried = false;
  // The digits of round(|value| x 10^decimals), as an integer.
  std::string scaled = RoundDigits(d.digits, d.pointPosition + decimals, carried);
  if (scaled.empty()) scaled.push_back('0');
  const std::size_t width = static_cast<std::size_t>(minIntegerDigits + decimals);
  if (scaled.size() < width) scaled.insert(0, width - scaled.size(), '0');
  std::string text = scaled.substr(0, scaled.size() - static_cast<std::size_t>(decimals));
  if (decimals > 0) {
    text += '.';
    text.append(scaled, scaled.size() - static_cast<std::size_t>(decimals));
  }
  if (value < 0 && !AllZero(scaled)) text.insert(text.begin(), '-');
  return text;
}

std::string FormatExponent(double value, int decimals) {
  if (!std::isfinite(value)) return FormatFixed(value, 1, decimals);
  std::string mantissa;
  int exponent = 0;
  if (value == 0.0) {
    mantissa = std::string(static_cast<std::size_t>(decimals) + 1, '0');
  } else {
    const DecimalDigits d = ToDecimalDigits(value);
    bool carried = false;
    mantissa = RoundDigits(d.digits, decimals + 1, carried);
    exponent = d.pointPosition - 1;
    if (carried) {
      mantissa.pop_back();
      ++exponent;
    }
  }
  std::string text;
  if (value < 0) text += '-';
  text += mantissa[0];
  if (decimals > 0) {
    text += '.';
    text.append(mantissa, 1);
  }
  text += exponent < 0 ? "E-" : "E+";
  const std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < 2) text += '0';
  text += digits;
  return text;
}

std::string NumberText(double value) {
  if (value == 0.0) return "0";
  char buffer[64];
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

}  // namespace kelvane::frontend
