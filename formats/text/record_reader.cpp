/*
 * Reads numbers and text from line-based input held in memory, either free-form (separated values
 * that may run over several lines) or in the fixed columns of a FixedLayout. NextLine is the one
 * place that moves through the text; it also counts the lines, so the read methods can name the
 * current line in an InputError. Number texts go through CanonicalNumber, which turns the accepted
 * spellings into one form, and then through ConvertDecimal. Bad input throws InputError, while a
 * bad layout or a mismatched call throws std::invalid_argument.
 */
#include "formats/text/record_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "formats/text/errors.h"
#include "formats/text/text_file.h"

namespace kelvane {

// ---------------------------------------------------------------------------------------------
// Layouts

FixedLayout::FixedLayout(std::string_view layout) {
  // Does not return, so the checks below can go on as if their condition held.
  const auto bad = [&](const char* why) {
    throw std::invalid_argument("bad layout \"" + std::string(layout) + "\": " + why);
  };
  std::string_view s = layout;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') bad("expected parentheses");
  s = s.substr(1, s.size() - 2);

  // `i` is shared with the `number` lambda, which moves it past the digits it reads. "(A8,
  // 2F10.3)" gives three fields, A8, F10.3 and F10.3, with a total width of 28.
  std::size_t i = 0;
  const auto number = [&](int& out) {
    const std::size_t start = i;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out = out * 10 + (s[i] - '0');
      // Checked at each digit, so `out` cannot overflow however long the run of digits is.
      if (out > 100000) bad("number too large");
      ++i;
    }
    return i > start;
  };
  while (true) {
    while (i < s.size() && s[i] == ' ') ++i;
    int repeat = 1;
    if (!number(repeat)) {
      // `number` has set `repeat` to 0 even though it found no digits; a field without a count
      // occurs once.
      repeat = 1;
    } else if (repeat < 1) {
      bad("repeat count below 1");
    }
    // Also reached after a trailing comma and for "()", so neither passes as a layout.
    if (i >= s.size()) bad("expected a field");
    const char kind = static_cast<char>(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i]);
    if (kind != 'A' && kind != 'F' && kind != 'E' && kind != 'D' && kind != 'I')
      bad("unknown field kind");
    ++i;
    FixedField field{kind, 0, 0};
    if (!number(field.width) || field.width < 1) bad("expected a field width");
    if (i < s.size() && s[i] == '.') {
      ++i;
      // Only F, E and D take decimals, and for them the next branch makes the decimals compulsory.
      if (kind == 'A' || kind == 'I' || !number(field.decimals)) bad("bad decimals");
    } else if (kind == 'F' || kind == 'E' || kind == 'D') {
      bad("expected decimals");
    }
    for (int r = 0; r < repeat; ++r) fields_.push_back(field);
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    if (s[i] != ',') bad("expected a comma");
    ++i;
  }
}

// The full record length in columns, against which ReadFixed tests an unfinished last line.
int FixedLayout::width() const {
  int total = 0;
  for (const FixedField& field : fields_) total += field.width;
  return total;
}

// ---------------------------------------------------------------------------------------------
// Number parsing

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Correctly rounded conversion of a canonical decimal text ("-123.45e-6", no blanks).
// Values below the smallest subnormal become zero; values beyond the range are refused.
template <typename T>
bool ConvertDecimal(const std::string& text, T& value) {
  T result{};
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars knows neither a leading '+' nor a D exponent, so the text must come from
  // CanonicalNumber.
  const auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
  if (ptr != last) return false;
  if (ec == std::errc::result_out_of_range) {
    // Either an overflow or an underflow; a double tells which, except beyond its own range,
    // where the exponent's sign does.
    double wide = 0.0;
    // As a float, 1e-50 and 1e50 are both out of range. Read as doubles, the first narrows to 0
    // and is accepted, the second narrows to infinity and is refused below.
    const auto [wptr, wec] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wptr != last) return false;
    if (wec == std::errc::result_out_of_range) {
      // For 1e-400 the double fails as well; the minus after the 'e' marks it as too small, and it
      // becomes zero.
      const std::size_t e = text.find_first_of("eE");
      if (e == std::string::npos || e + 1 >= text.size() || text[e + 1] != '-') return false;
      wide = 0.0;
    }
    const T narrow = static_cast<T>(wide);
    if (std::isinf(narrow) || std::isnan(narrow)) return false;
    // The sign is put back because `wide` may have been replaced by a plain zero; a tiny negative
    // value thus becomes minus zero.
    value = text.front() == '-' ? -std::fabs(narrow) : narrow;
    return true;
  }
  if (ec != std::errc()) return false;
  if (std::isinf(result) || std::isnan(result)) return false;
  value = result;
  return true;
}

// Parses the number forms that free-form and fixed-column reads accept: an optional sign,
// digits with an optional decimal point, and an optional exponent (E, D or a bare sign before
// the exponent digits). `impliedDecimals` applies when there is no point. Returns a canonical
// decimal text for ConvertDecimal, or an empty string when the text is not a number.
std::string CanonicalNumber(std::string_view text, int impliedDecimals, bool allowExponent) {
  // The digits are collected without the point and the exponent makes up for it: "-1.25D+3" gives
  // mantissa "125" with two fraction digits, exponent 3 - 2 = 1, and so "-125e1".
  std::size_t i = 0;
  std::string mantissa;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool point = false;
  int fractionDigits = 0;
  int digitCount = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      mantissa += c;
      ++digitCount;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A sign or a point alone is not a number. Words such as "inf" and "nan" end here too, so
  // from_chars does not get to see them.
  if (digitCount == 0) return {};
  long long exponent = 0;
  if (i < text.size()) {
    if (!allowExponent) return {};
    char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      if (i >= text.size()) return {};
      // A bare sign also starts an exponent: "5-3" is 5 x 10^-3.
      c = text[i];
    } else if (c != '+' && c != '-') {
      return {};
    }
    bool expNegative = false;
    if (c == '+' || c == '-') {
      expNegative = c == '-';
      ++i;
    }
    if (i >= text.size()) return {};
    for (; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return {};
      // The exponent stops growing once it has six digits, which prevents overflow, but the
      // remaining characters are still checked to be digits.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  // A written point overrides the implied one: with three implied decimals "12345" is 12.345,
  // while "12.5" stays 12.5.
  exponent -= point ? fractionDigits : impliedDecimals;
  std::string canonical;
  if (negative) canonical += '-';
  canonical += mantissa;
  canonical += 'e';
  canonical += std::to_string(exponent);
  return canonical;
}

template <typename T>
bool ParseFreeNumber(std::string_view token, T& value) {
  const std::string canonical = CanonicalNumber(token, 0, true);
  return !canonical.empty() && ConvertDecimal(canonical, value);
}

// Takes an optional sign and digits only, so "12.0" and "1E3" are refused. On failure `value` is
// left as it was.
bool ParseInteger(std::string_view token, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  if (i >= token.size()) return false;
  long long v = 0;
  for (; i < token.size(); ++i) {
    if (!IsDigit(token[i])) return false;
    v = v * 10 + (token[i] - '0');
    // Stops before `v` can overflow. The limit is one above the largest int so that -2147483648
    // gets through; the same number without the minus is refused by the range check below.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = static_cast<int>(v);
  return true;
}

// Blanks are removed wherever they stand in the field, so "1 2" reads as 12, and a field of blanks
// reads as 0. F, E and D fields are all read this way.
template <typename T>
bool ParseFixedField(std::string_view field, int impliedDecimals, T& value) {
  std::string packed;
  for (const char c : field) {
    if (c != ' ' && c != '\t') packed += c;
  }
  if (packed.empty()) {
    value = T(0);
    return true;
  }
  const std::string canonical = CanonicalNumber(packed, impliedDecimals, true);
  return !canonical.empty() && ConvertDecimal(canonical, value);
}

std::string Trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

// The float and double versions each convert straight to their own type, so that an in-range float
// is not rounded twice.
bool ParseFixedNumber(std::string_view field, int impliedDecimals, double& value) {
  return ParseFixedField(field, impliedDecimals, value);
}

bool ParseFixedNumber(std::string_view field, int impliedDecimals, float& value) {
  return ParseFixedField(field, impliedDecimals, value);
}

// ---------------------------------------------------------------------------------------------
// RecordReader

RecordReader RecordReader::FromFile(const std::filesystem::path& path, std::string label) {
  // The read comes first because the next line moves `label` into the reader.
  std::string text = ReadBoundedFile(path, label, kInputFileLimits);
  return RecordReader(std::move(label), std::move(text));
}

RecordReader::RecordReader(std::string label, std::string text)
    : label_(std::move(label)), text_(std::move(text)) {
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) position_ = 3;
}

// A line end at the very end of the text closes the last line and does not start an empty one.
bool RecordReader::AtEnd() const {
  return position_ >= text_.size();
}

// Returns the next line without its line end, as a view into text_ rather than a copy. At the end
// of the text the error names the line after the last, where the expected content should have
// stood.
std::string_view RecordReader::NextLine(std::string_view expected) {
  if (AtEnd()) {
    throw InputError(label_, lineNumber_ + 1,
                     "expected " + std::string(expected) + ", found end of file");
  }
  std::size_t end = text_.find('\n', position_);
  std::size_t next = end;
  if (end == std::string::npos) {
    end = text_.size();
    next = end;
  } else {
    next = end + 1;
  }
  std::string_view line(text_.data() + position_, end - position_);
  // Takes off the carriage return of a CR LF line end; a carriage return alone does not end a
  // line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // `next` lies beyond `end` only when a newline was found, so this is false for a last line that
  // simply stops. ReadFixed relies on it.
  lastLineEnded_ = next > end;
  lastLineStart_ = position_;
  lastLineLength_ = line.size();
  position_ = next;
  // Counted before the line is returned, so lineNumber_ is the number of the line being parsed
  // when a read method reports an error.
  ++lineNumber_;
  return line;
}

namespace {

// Splits a free-form line into its values: blanks, tabs and commas separate them.
template <typename Visit>
void ForEachToken(std::string_view line, Visit&& visit) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',')) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',') ++i;
    if (!visit(line.substr(start, i - start))) return;
  }
}

}  // namespace

void RecordReader::ReadFreeReals(std::span<float> out, std::string_view what,
                                 std::uint32_t ignored) {
  // Goes on over as many lines as it takes and passes over blank ones. Each call starts on a new
  // line, so values left over on the last line are dropped; an empty `out` reads no line at all.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::string_view line = NextLine(what);
    ForEachToken(line, [&](std::string_view token) {
      if (filled >= out.size()) return false;
      float value = 0.0f;
      // A value the reader skips must be a number, but may lie beyond single-precision range.
      const bool skipped = (ignored >> filled & 1u) != 0;
      if (skipped ? CanonicalNumber(token, 0, true).empty() : !ParseFreeNumber(token, value)) {
        // Tells the two failures apart for the message: text that is no number, and a number too
        // large for a float such as 1e50.
        const bool number = !CanonicalNumber(token, 0, true).empty();
        throw InputError(
            label_, lineNumber_,
            std::string(number
                            ? "expected a number within single-precision range (up to 3.4E+38) for "
                            : "expected a number for ") +
                std::string(what) + ", found \"" + EscapedText(token) + "\"");
      }
      // A skipped value is stored as 0 and still takes its place, so the values after it keep
      // their positions.
      out[filled++] = value;
      return true;
    });
  }
}

// The mask 1u marks the one value as skipped, so 1e300 passes here but is refused by ReadFreeReal.
// The rest of its line is used up as well.
void RecordReader::SkipFreeNumber(std::string_view what) {
  float value = 0.0f;
  ReadFreeReals(std::span<float>(&value, 1), what, 1u);
}

float RecordReader::ReadFreeReal(std::string_view what) {
  float value = 0.0f;
  ReadFreeReals(std::span<float>(&value, 1), what);
  return value;
}

// Uses the first value on the next line that has one and drops the rest of that line.
int RecordReader::ReadFreeInteger(std::string_view what) {
  while (true) {
    const std::string_view line = NextLine(what);
    bool found = false;
    int value = 0;
    ForEachToken(line, [&](std::string_view token) {
      if (!ParseInteger(token, value)) {
        throw InputError(label_, lineNumber_,
                         "expected an integer for " + std::string(what) + ", found \"" +
                             EscapedText(token) + "\"");
      }
      found = true;
      // Stops after the first value, so what follows the integer on its line is not checked.
      return false;
    });
    if (found) return value;
  }
}

// Takes exactly one line, even an empty one, and returns exactly `width` bytes, cut or padded with
// blanks.
std::string RecordReader::ReadText(int width, std::string_view what) {
  const std::string_view line = NextLine(what);
  std::string text(line.substr(0, std::min(line.size(), static_cast<std::size_t>(width))));
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

void RecordReader::ReadFixed(const FixedLayout& layout, std::span<float> out, std::string_view what,
                             std::uint32_t ignored) {
  const std::vector<FixedField>& fields = layout.fields();
  // Checked before NextLine, so that a mismatched call does not use up a line.
  if (out.size() != fields.size())
    throw std::invalid_argument("ReadFixed: one value is needed per field");
  const std::string_view line = NextLine(what);
  // A short line reads its missing fields as blank; but a short last line without its line end is
  // a file cut off inside its last record, whose last field would read as another number.
  if (!lastLineEnded_ && line.size() < static_cast<std::size_t>(layout.width())) {
    throw InputError(label_, lineNumber_,
                     "expected " + std::string(what) + " of " + std::to_string(layout.width()) +
                         " columns, found " + std::to_string(line.size()) +
                         " and the end of the file: the file is cut short");
  }
  std::size_t column = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const FixedField& field = fields[f];
    if (field.kind == 'A')
      throw std::invalid_argument("ReadFixed: a text field in a numeric layout");
    const std::size_t width = static_cast<std::size_t>(field.width);
    // A field that the line covers only in part is read from the columns that are there.
    const std::string_view text =
        column < line.size() ? line.substr(column, width) : std::string_view();
    float value = 0.0f;
    const bool integerOnly = field.kind == 'I';
    bool ok = false;
    // Integer fields come before the test of `ignored`, so they must hold an int or be blank even
    // when the caller skips them.
    if (integerOnly) {
      std::string packed;
      for (const char c : text) {
        if (c != ' ' && c != '\t') packed += c;
      }
      int v = 0;
      ok = packed.empty() || ParseInteger(packed, v);
      // A float holds whole numbers exactly only up to 16777216; larger ones are rounded.
      value = static_cast<float>(v);
    } else if ((ignored >> f & 1u) != 0) {
      // Skipped: a number (or blank), at any magnitude.
      std::string packed;
      for (const char c : text) {
        if (c != ' ' && c != '\t') packed += c;
      }
      ok = packed.empty() || !CanonicalNumber(packed, field.decimals, true).empty();
    } else {
      ok = ParseFixedField(text, field.decimals, value);
    }
    if (!ok) {
      throw InputError(label_, lineNumber_,
                       "expected a number in columns " + std::to_string(column + 1) + "-" +
                           std::to_string(column + width) + " of " + std::string(what) +
                           ", found \"" + EscapedText(Trimmed(text)) + "\"");
    }
    out[f] = value;
    column += width;
  }
}

}  // namespace kelvane
