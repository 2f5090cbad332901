/*
 * Reads line-based text input with errors that name the file and line, and writes numbers and
 * files back out. On the way in, a file is read whole under size limits, RecordReader hands out
 * its lines one by one, and free-form or fixed-column text is turned into one canonical decimal
 * text before conversion. On the way out, a double becomes a string of decimal digits, is rounded
 * on those digits, and is then laid out as fixed point or with an exponent. Finished contents
 * reach the disk through a temporary file that is renamed over the target.
 */
#include "records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace kelvane {

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

// A line of 0 or less means the message concerns the file as a whole, as ReadBoundedFile uses it,
// so no number is printed: "a.txt: message" against "a.txt:12: message".
std::string Located(const std::string& file, int line, const std::string& message) {
  if (line <= 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

// The base class is initialised first, so Located still sees file and message intact before the
// members move them away.
InputError::InputError(std::string file, int line, std::string message)
    : std::runtime_error(Located(file, line, message)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)) {}

// ---------------------------------------------------------------------------------------------
// Layouts

FixedLayout::FixedLayout(std::string_view layout) {
  // Throws std::invalid_argument rather than InputError, because a bad layout is a mistake in the
  // calling program and not in an input file.
  const auto bad = [&](const char* why) {
    throw std::invalid_argument("bad layout \"" + std::string(layout) + "\": " + why);
  };
  // Parses text such as "(3F8.2, I4)" into one entry per field with the repeats written out: three
  // F8.2 and one I4, 28 columns in all.
  std::string_view s = layout;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // The size test comes first: front and back need a character, and a lone "(" must not count as
  // both parentheses.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') bad("expected parentheses");
  s = s.substr(1, s.size() - 2);

  // The lambda below and the main loop share this position: a successful read leaves it on the
  // first character after the digits.
  std::size_t i = 0;
  // Reads a run of digits and returns false if there is none, with out set to 0. The bound is
  // tested after each digit, so the int cannot overflow however long the run is.
  const auto number = [&](int& out) {
    const std::size_t start = i;
    out = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      out = out * 10 + (s[i] - '0');
      if (out > 100000) bad("number too large");
      ++i;
    }
    return i > start;
  };
  while (true) {
    while (i < s.size() && s[i] == ' ') ++i;
    // A field without a repeat count stands for one field, while a written count of 0 is refused.
    // The return value of number tells the two apart, since out is 0 in both cases.
    int repeat = 1;
    if (!number(repeat)) {
      repeat = 1;
    } else if (repeat < 1) {
      bad("repeat count below 1");
    }
    if (i >= s.size()) bad("expected a field");
    // Lower-case field letters are accepted and stored in upper case, so later code such as
    // ReadFixed compares with capitals only.
    const char kind = static_cast<char>(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i]);
    if (kind != 'A' && kind != 'F' && kind != 'E' && kind != 'D' && kind != 'I')
      bad("unknown field kind");
    ++i;
    FixedField field{kind, 0, 0};
    if (!number(field.width) || field.width < 1) bad("expected a field width");
    if (i < s.size() && s[i] == '.') {
      ++i;
      // Text and integer fields may not have a decimals part. For F, E and D it is required, but
      // it may be 0, as in F8.0.
      if (kind == 'A' || kind == 'I' || !number(field.decimals)) bad("bad decimals");
    } else if (kind == 'F' || kind == 'E' || kind == 'D') {
      bad("expected decimals");
    }
    for (int r = 0; r < repeat; ++r) fields_.push_back(field);
    while (i < s.size() && s[i] == ' ') ++i;
    // The list may end only after a complete field. After a comma the loop goes round and expects
    // another one, so "(F8.2,)" is refused.
    if (i >= s.size()) break;
    if (s[i] != ',') bad("expected a comma");
    ++i;
  }
}

// The number of columns in a full record; ReadFixed uses it to recognise a last line that was cut
// off.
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
  const auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
  // The whole text must be consumed, so trailing characters make it no number even when its
  // beginning converts.
  if (ptr != last) return false;
  // from_chars reports overflow and underflow with the same code and leaves the result unset, but
  // only overflow is to be refused. As a float, 1e-50 becomes 0, while 1e50 is rejected.
  if (ec == std::errc::result_out_of_range) {
    // Either an overflow or an underflow; a double tells which, except beyond its own range,
    // where the exponent's sign does.
    double wide = 0.0;
    const auto [wptr, wec] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wptr != last) return false;
    if (wec == std::errc::result_out_of_range) {
      // Here even a double cannot hold the number. The canonical text carries its exponent after
      // an "e", so a minus there means too small (1e-400 becomes 0) and anything else too large.
      const std::size_t e = text.find_first_of("eE");
      if (e == std::string::npos || e + 1 >= text.size() || text[e + 1] != '-') return false;
      wide = 0.0;
    }
    const T narrow = static_cast<T>(wide);
    if (std::isinf(narrow) || std::isnan(narrow)) return false;
    // The sign is taken from the text because the zero substituted for an underflow has lost it:
    // "-1e-400" gives -0.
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
  // The mantissa is collected without its point, and the point's place goes into the exponent.
  // "1.5-3" becomes "15e-4", and "12345" with two implied decimals becomes "12345e-2", that is
  // 123.45.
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
  // At least one digit is needed before or after the point, so ".", "+" and "E5" are not numbers,
  // while "5." and ".5" are.
  if (digitCount == 0) return {};
  long long exponent = 0;
  if (i < text.size()) {
    if (!allowExponent) return {};
    char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      if (i >= text.size()) return {};
      // After an exponent letter c moves on to the next character, which may be a sign. Without a
      // letter c is the sign itself, so the code below handles "1E-3" and "1-3" alike.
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
      // Further digits are still checked but no longer added once the exponent has reached 100000.
      // This prevents overflow, and such an exponent is far outside the range of a double anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  // A written point overrides the implied decimals: with two implied, "1.5" stays 1.5 and "15" is
  // 0.15.
  exponent -= point ? fractionDigits : impliedDecimals;
  std::string canonical;
  if (negative) canonical += '-';
  canonical += mantissa;
  canonical += 'e';
  canonical += std::to_string(exponent);
  return canonical;
}

// Free-form values have no implied decimals, so "15" is 15. On failure value is left as it was.
template <typename T>
bool ParseFreeNumber(std::string_view token, T& value) {
  const std::string canonical = CanonicalNumber(token, 0, true);
  return !canonical.empty() && ConvertDecimal(canonical, value);
}

// Accepts an optional sign and digits only, with no point or exponent. value is written only on
// success.
bool ParseInteger(std::string_view token, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  if (i >= token.size()) return false;
  long long v = 0;
  for (; i < token.size(); ++i) {
    if (!IsDigit(token[i])) return false;
    v = v * 10 + (token[i] - '0');
    // The magnitude may reach 2147483648 because that is valid with a minus sign. Stopping beyond
    // it keeps v small however many digits follow, and the range test after the loop refuses the
    // positive case.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
  value = static_cast<int>(v);
  return true;
}

// Blanks are dropped wherever they stand in the field, so "1 2" reads as 12 and "- 5" as -5. A
// field of blanks alone, or an empty one, is zero and not an error.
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

// Removes blanks and tabs at both ends only; ReadFixed uses it to quote a bad field without its
// padding.
std::string Trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

// These two overloads give other code the parser that ReadFixed uses. Each converts straight to
// its own type, so a float is not rounded twice by way of a double.
bool ParseFixedNumber(std::string_view field, int impliedDecimals, double& value) {
  return ParseFixedField(field, impliedDecimals, value);
}

bool ParseFixedNumber(std::string_view field, int impliedDecimals, float& value) {
  return ParseFixedField(field, impliedDecimals, value);
}

// ---------------------------------------------------------------------------------------------
// Quoting file content in messages

namespace {

// The length of the UTF-8 sequence that starts text[i], or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which must
  // be written as one byte. `lowest` is the smallest value that needs the given length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For C3 A9 this leaves 3, and the loop gives (3 << 6) | 0x29 = 0xE9.
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values beyond the last code
  // point, and the surrogates, which are not valid in UTF-8.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Makes file content printable in a message: a tab becomes \x09, valid UTF-8 passes unchanged.
// maxBytes counts bytes of the input and not of the result, and "..." marks text that was left
// out.
std::string EscapedText(std::string_view text, std::size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && i < maxBytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    if (length > 0) {
      // A sequence is copied whole even when it crosses maxBytes, so the cut never splits a
      // character; up to three more input bytes may be taken.
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // A control character or a byte that is not part of valid UTF-8.
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  if (i < text.size()) out += "...";
  return out;
}

// Only the encoding is checked: control characters pass, and empty text is valid.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading a whole input file

std::string ReadBoundedFile(const std::filesystem::path& path, const std::string& label,
                            const FileLimits& limits) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; the type is checked
  // before anything is read, so no read ever blocks on anything but a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved before the message is built, since the string operations in between may
    // change it.
    const int error = errno;
    throw InputError(
        label, 0,
        "cannot open the file: " + std::string(std::strerror(error)) + " (" + path.string() + ")");
  }
  // Closes the descriptor on every way out of the function, including the throws below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The open descriptor is examined and not the path, so the type and size belong to the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    throw InputError(
        label, 0,
        "cannot read the file: " + std::string(std::strerror(error)) + " (" + path.string() + ")");
  }
  if (S_ISDIR(info.st_mode))
    throw InputError(label, 0, "cannot read the file: it is a directory (" + path.string() + ")");
  if (!S_ISREG(info.st_mode)) {
    throw InputError(
        label, 0,
        "cannot read the file: it is not a regular file (a device, a pipe or a socket: " +
            path.string() + ")");
  }
  // Builds the error without throwing it; the callers throw. One passes the size known from fstat,
  // the other can only say "more than", because reading stopped at the bound.
  const auto tooLarge = [&](const std::string& size) {
    return InputError(label, 0,
                      "cannot read the file: it is " + size + " bytes long, more than the " +
                          std::to_string(limits.maxBytes) + " bytes that " + limits.what +
                          " can hold");
  };
  if (static_cast<std::uintmax_t>(info.st_size) > limits.maxBytes)
    throw tooLarge(std::to_string(info.st_size));

  // Read at most one byte more than the bound, so that a file that grew since fstat is still
  // refused rather than read without end.
  std::string text(limits.maxBytes + 1, '\0');
  std::size_t filled = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or the
  // file ends. A call interrupted by a signal is simply made again.
  while (filled < text.size()) {
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw InputError(label, 0,
                       "cannot read the file: " + std::string(std::strerror(error)) + " (" +
                           path.string() + ")");
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // The buffer is one byte larger than the bound, so filling it proves the file is too long,
  // whereas a file of exactly maxBytes passes.
  if (filled > limits.maxBytes) throw tooLarge("more than " + std::to_string(limits.maxBytes));
  text.resize(filled);

  int line = 1;
  std::size_t lineStart = 0;
  // The loop runs one position past the last character so that a last line without a newline is
  // measured too. The length excludes the '\n' but includes a '\r' before it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i - lineStart > limits.maxLineBytes) {
        throw InputError(label, line,
                         "expected a line of at most " + std::to_string(limits.maxLineBytes) +
                             " bytes, found one of " + std::to_string(i - lineStart) + " bytes");
      }
      ++line;
      lineStart = i + 1;
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// RecordReader

RecordReader RecordReader::FromFile(const std::filesystem::path& path, std::string label) {
  // The text is read first because the errors of ReadBoundedFile need the label, which the next
  // statement moves away.
  std::string text = ReadBoundedFile(path, label, kInputFileLimits);
  return RecordReader(std::move(label), std::move(text));
}

RecordReader::RecordReader(std::string label, std::string text)
    : label_(std::move(label)), text_(std::move(text)) {
  // Skips a UTF-8 byte order mark, which would otherwise be taken as part of the first value. The
  // test uses text_ because the parameter has already been moved from.
  if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) position_ = 3;
}

bool RecordReader::AtEnd() const {
  return position_ >= text_.size();
}

// Every read of a record goes through here, which keeps lineNumber_ right for error messages. The
// returned view points into text_ and is not a copy. `expected` names the wanted item in the
// end-of-file error.
std::string_view RecordReader::NextLine(std::string_view expected) {
  if (AtEnd()) {
    throw InputError(label_, lineNumber_ + 1,
                     "expected " + std::string(expected) + ", found end of file");
  }
  std::size_t end = text_.find('\n', position_);
  std::size_t next = end;
  // The last line may lack its newline. If the text ends with one, the position lands on the end
  // of the text and AtEnd holds, so no extra empty line is produced.
  if (end == std::string::npos) {
    end = text_.size();
    next = end;
  } else {
    next = end + 1;
  }
  std::string_view line(text_.data() + position_, end - position_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // True only if a newline was found, since only then does next lie beyond end. ReadFixed needs
  // this to tell a short line from a truncated file.
  lastLineEnded_ = next > end;
  position_ = next;
  ++lineNumber_;
  return line;
}

namespace {

// Splits a free-form line into its values: blanks, tabs and commas separate them.
template <typename Visit>
void ForEachToken(std::string_view line, Visit&& visit) {
  // A run of separators counts as one, so "1,,2" holds two values and not an empty one between
  // them. visit returns false to stop early.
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
  // Values may be spread over several lines, and blank lines are passed over. Each call starts on
  // a new line: whatever follows the last wanted value on its line is dropped unchecked.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::string_view line = NextLine(what);
    ForEachToken(line, [&](std::string_view token) {
      if (filled >= out.size()) return false;
      float value = 0.0f;
      // A value the reader skips must be a number, but may lie beyond single-precision range.
      const bool skipped = (ignored >> filled & 1u) != 0;
      // Bit n of ignored marks value n as skipped. Such a value is checked for its form only and
      // stored as 0, so 1E+99 is accepted there but refused elsewhere.
      if (skipped ? CanonicalNumber(token, 0, true).empty() : !ParseFreeNumber(token, value)) {
        // Parsing the form again separates a proper number that is too large from text that is no
        // number, so that the message says which it was.
        const bool number = !CanonicalNumber(token, 0, true).empty();
        throw InputError(
            label_, lineNumber_,
            std::string(number
                            ? "expected a number within single-precision range (up to 3.4E+38) for "
                            : "expected a number for ") +
                std::string(what) + ", found \"" + EscapedText(token) + "\"");
      }
      out[filled++] = value;
      return true;
    });
  }
}

// Mask 1 marks the single value as skipped: it must look like a number, but its size does not
// matter.
void RecordReader::SkipFreeNumber(std::string_view what) {
  float value = 0.0f;
  ReadFreeReals(std::span<float>(&value, 1), what, 1u);
}

float RecordReader::ReadFreeReal(std::string_view what) {
  float value = 0.0f;
  ReadFreeReals(std::span<float>(&value, 1), what);
  return value;
}

// Takes the first value of the next line that has one and ignores the rest of that line, so a
// comment may follow the integer.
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
      return false;
    });
    if (found) return value;
  }
}

// Returns exactly `width` characters: a longer line is cut, and a shorter one is filled with
// blanks.
std::string RecordReader::ReadText(int width, std::string_view what) {
  const std::string_view line = NextLine(what);
  std::string text(line.substr(0, std::min(line.size(), static_cast<std::size_t>(width))));
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

void RecordReader::ReadFixed(const FixedLayout& layout, std::span<float> out, std::string_view what,
                             std::uint32_t ignored) {
  // Takes exactly one line and cuts it into columns by the field widths. A wrong number of values
  // or a text field is the caller's mistake and throws std::invalid_argument, while bad file
  // content throws InputError.
  const std::vector<FixedField>& fields = layout.fields();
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
    // substr must not start beyond the end of the line, so fields there get an empty view, which
    // reads as zero. A field that the line ends within keeps the characters it has.
    const std::string_view text =
        column < line.size() ? line.substr(column, width) : std::string_view();
    float value = 0.0f;
    const bool integerOnly = field.kind == 'I';
    bool ok = false;
    if (integerOnly) {
      std::string packed;
      for (const char c : text) {
        if (c != ' ' && c != '\t') packed += c;
      }
      int v = 0;
      ok = packed.empty() || ParseInteger(packed, v);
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
      // Columns are reported counting from 1: a field at offset 10 with width 5 is named as
      // columns 11-15.
      throw InputError(label_, lineNumber_,
                       "expected a number in columns " + std::to_string(column + 1) + "-" +
                           std::to_string(column + width) + " of " + std::string(what) +
                           ", found \"" + EscapedText(Trimmed(text)) + "\"");
    }
    out[f] = value;
    column += width;
  }
}

// ---------------------------------------------------------------------------------------------
// Decimal rounding, halves away from zero on the exact binary value

namespace {

// |value| = 0.DIGITS x 10^pointPosition; no digits for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  // Where the point lies relative to the first digit: 123.45 is "12345" with 3, and 0.00123 is
  // "123" with -2. Trailing zeros are not stored, and DigitAt supplies them when text is written.
  int pointPosition = 0;
};

// The exact decimal expansion of a finite double. A double m x 2^e (m odd) has at most -e
// digits after the point, so a precision of that many significant digits is exact and glibc's
// printf then has nothing left to round.
Decimal ExactDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0.0) return d;
  const double magnitude = std::fabs(value);
  int binaryExponent = 0;
  const double fraction = std::frexp(magnitude, &binaryExponent);  // magnitude = fraction x 2^e
  // Scaling the fraction by 2^53 makes it an integer without loss. Its trailing zero bits then
  // give the exponent of the lowest set bit: 0.75 is 3 x 2^51, so lowestBit is 0 - 53 + 51 = -2,
  // and two decimals are exact.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64 - 11));
  const int lowestBit = binaryExponent - 53 + std::countr_zero(mantissa);
  const int leading = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  int significant = leading + (lowestBit < 0 ? -lowestBit : 0);
  if (lowestBit >= 0) significant = leading;   // an integer: its digits before the point
  significant = std::max(significant, 1) + 2;  // margin for an inexact log10
  std::string buffer(static_cast<std::size_t>(significant) + 16, '\0');
  const int n = std::snprintf(buffer.data(), buffer.size(), "%.*e", significant - 1, magnitude);
  buffer.resize(static_cast<std::size_t>(n));
  // buffer = "D.DDDDe+XX"
  const std::size_t e = buffer.find('e');
  // Joins the digit before the point to those after it. The precision is at least two decimals, so
  // the point is present. For 0.75 the buffer is "7.500e-01", which gives "75" and point position
  // 0 after the zeros are stripped.
  d.digits = buffer.substr(0, 1) + buffer.substr(2, e - 2);
  d.pointPosition = std::stoi(buffer.substr(e + 1)) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// The shortest decimal that reads back as the same double: the number as it was typed or
// computed, so that a value written 1.15 rounds as the decimal 1.15 and not as the binary
// 1.149999... below it.
Decimal ShortestDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0.0) return d;
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string text(buffer, result.ptr);  // "D.DDDe+XX" or "De+XX"
  const std::size_t e = text.find('e');
  // A single digit is written without a point ("5e+00"), and then there is nothing after it to
  // take.
  d.digits = text.substr(0, 1) + (e > 1 ? text.substr(2, e - 2) : std::string());
  d.pointPosition = std::stoi(text.substr(e + 1)) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `count` significant digits (count may be 0 or negative), rounding half away from zero.
void RoundDigits(Decimal& d, int count) {
  if (d.digits.empty()) return;
  // A negative count means the value is below a tenth of the last kept place, so it rounds to
  // zero: 0.004 to one decimal gives count -1.
  if (count < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<std::size_t>(count) >= d.digits.size()) return;
  // The first dropped digit decides alone: digits hold the magnitude, so 5 or more there is at
  // least half, whatever follows.
  const bool up = d.digits[static_cast<std::size_t>(count)] >= '5';
  d.digits.resize(static_cast<std::size_t>(count));
  if (up) {
    // The carry runs leftwards through the nines. If it passes the first digit, a new 1 goes in
    // front and the point moves: 9.96 to two digits goes from "99" to "10" with point position 2,
    // that is 10. With count 0, 0.6 becomes 1 in the same way.
    int i = count - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++d.digits[static_cast<std::size_t>(i)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      d.digits.resize(static_cast<std::size_t>(std::max(count, 1)));
      ++d.pointPosition;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Positions on either side of the stored digits read as '0'. With two decimals 0.05 is "5" at
// point position -1, so the decimals are taken from indices -1 and 0 and give "05".
char DigitAt(const Decimal& d, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < d.digits.size()
             ? d.digits[static_cast<std::size_t>(index)]
             : '0';
}

// Fixed point with `decimals` decimals and at least `integerDigits` integer digits (zero-filled).
// A value that rounds to zero carries no sign.
std::string FixedText(Decimal d, int integerDigits, int decimals) {
  // Digits to keep are those before the point plus the decimals. Rounding must precede the rest
  // because it can add an integer digit or leave no digits at all: 7.25 with three integer digits
  // and one decimal becomes "007.3".
  RoundDigits(d, d.pointPosition + decimals);
  std::string text;
  if (d.negative && !d.digits.empty()) text += '-';
  const int intCount = std::max(d.digits.empty() ? 0 : d.pointPosition, 0);
  for (int i = intCount; i < integerDigits; ++i) text += '0';
  for (int i = 0; i < intCount; ++i) text += DigitAt(d, i);
  if (decimals > 0) {
    text += '.';
    for (int i = 0; i < decimals; ++i) text += DigitAt(d, d.pointPosition + i);
  }
  return text;
}

// The Format functions throw for infinity and NaN, whereas the Fortran fields and ScientificField
// fill the field with asterisks.
void RequireFinite(double value) {
  if (!std::isfinite(value))
    throw std::domain_error("cannot format a value that is not a finite number");
}

std::string ExponentDigits(int exponent, int minDigits) {
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return (exponent < 0 ? "-" : "+") + digits;
}

// One leading digit, `decimals` decimals, E, sign and at least two exponent digits: 1.000E+08.
std::string LeadingDigitExponent(Decimal d, int decimals) {
  RoundDigits(d, decimals + 1);
  std::string text;
  if (d.negative && !d.digits.empty()) text += '-';
  // The stored form has its point before the first digit, hence the minus 1. It is read after
  // rounding because a carry changes it: 99995 with three decimals becomes 1.000E+05. Zero gets
  // exponent 0.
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

// Text that does not fit is replaced by a full field of asterisks, so the columns after it keep
// their places and no shortened number is printed.
std::string RightAligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width)
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

}  // namespace

// Rounds the shortest decimal, unlike FortranF, which rounds the exact binary value: 1.15 to one
// decimal gives 1.2 here and 1.1 there. There is no width limit, so a large value simply takes
// more digits.
std::string FormatZeroFilled(double value, int integerDigits, int decimals) {
  RequireFinite(value);
  return FixedText(ShortestDecimal(value), integerDigits, decimals);
}

std::string FormatExponentPattern(double value, int decimals) {
  RequireFinite(value);
  return LeadingDigitExponent(ShortestDecimal(value), decimals);
}

// Rounds to a whole number, halves away from zero, without a point: 2.5 with two digits gives
// "03".
std::string FormatZeroFilledInteger(double value, int digits) {
  return FormatZeroFilled(value, digits, 0);
}

// Text is left-aligned, cut on the right if too long and filled with blanks if too short.
std::string FortranA(std::string_view text, int width) {
  std::string field(text.substr(0, std::min(text.size(), static_cast<std::size_t>(width))));
  field.resize(static_cast<std::size_t>(width), ' ');
  return field;
}

std::string FortranF(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  std::string text = FixedText(ExactDecimal(value), 1, decimals);
  if (static_cast<int>(text.size()) > width) {
    // The zero before the point is optional and is the first thing to give way.
    const std::size_t zero = text[0] == '-' ? 1 : 0;
    // Only a lone zero directly before the point is dropped, behind a sign if there is one: -0.5
    // in width 3 becomes "-.5". If that is still too wide, RightAligned prints asterisks.
    if (text.size() > zero + 1 && text[zero] == '0' && text[zero + 1] == '.') text.erase(zero, 1);
  }
  return RightAligned(text, width);
}

std::string FortranE(double value, int width, int decimals) {
  if (!std::isfinite(value) || decimals < 1)
    return std::string(static_cast<std::size_t>(width), '*');
  Decimal d = ExactDecimal(value);
  // The mantissa has the form 0.DDDD, so the count of decimals is also the count of significant
  // digits, and pointPosition serves as the exponent unchanged. 12345 with four decimals becomes
  // 0.1235E+05.
  RoundDigits(d, decimals);
  const bool negative = d.negative && !d.digits.empty();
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
  // Width 9 turns 0.1235E+05 into .1235E+05. Only this one character can be given up; a still
  // longer text becomes asterisks.
  if (static_cast<int>(text.size()) > width) text.erase(negative ? 1 : 0, 1);  // the optional 0
  return RightAligned(text, width);
}

std::string FortranI(long long value, int width) {
  return RightAligned(std::to_string(value), width);
}

// Has one non-zero digit before the point, where FortranE has a zero, and rounds the exact binary
// value, where FormatExponentPattern rounds the shortest decimal.
std::string ScientificField(double value, int width, int decimals) {
  if (!std::isfinite(value)) return std::string(static_cast<std::size_t>(width), '*');
  return RightAligned(LeadingDigitExponent(ExactDecimal(value), decimals), width);
}

// ---------------------------------------------------------------------------------------------
// Atomic file replacement

namespace {

std::string SystemMessage(int error) {
  return std::strerror(error);
}

// The error number is a parameter and not read from errno here, because callers may have to clean
// up first, which can change errno.
[[noreturn]] void WriteFailed(const std::filesystem::path& path, const std::string& step,
                              int error) {
  throw RunError(path.string() + ": cannot write the file: " + step + ": " + SystemMessage(error));
}

}  // namespace

// Up to the rename the target is untouched, so a failure before it leaves the former file in
// place, and a reader sees either the old contents or the new, not a part. Empty contents give an
// empty file.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  // A bare file name has no parent path. "." then serves both for the temporary file and for the
  // directory flush at the end.
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw RunError(path.string() + ": cannot write the file: not a file name");
  }

  // A fresh name beside the target, created exclusively; the mode honours the umask like any
  // newly created file.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary;
  int fd = -1;
  // The process id keeps processes apart, and the counter threads and successive calls. A name
  // left over from earlier gives EEXIST, and the next number is tried; any other error ends the
  // attempts at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = directory / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) WriteFailed(path, "cannot create a temporary file", errno);
  }
  if (fd < 0) WriteFailed(path, "cannot create a temporary file", EEXIST);

  // Saves errno before the cleanup can overwrite it, then removes the temporary file so that no
  // failed write leaves one behind. It does not return, since WriteFailed throws.
  const auto fail = [&](const std::string& step) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    WriteFailed(path, step, error);
  };

  const char* data = contents.data();
  std::size_t left = contents.size();
  // write may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated.
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The data must be on disk before the rename: otherwise a crash could leave the target's name on
  // a file whose contents were not yet written.
  if (::fsync(fd) != 0) fail("flush to disk");
  const int closed = ::close(fd);
  // Marked as closed before the result is tested, so that fail does not close the same number
  // again, which by then might belong to another thread's file.
  fd = -1;
  if (closed != 0) fail("close");
  // The temporary file lies in the target's own directory because rename replaces a file
  // atomically only within one file system.
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("replace");

  // Make the rename itself durable; a failure here no longer affects the file's contents.
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the directory cannot be opened or flushed, no error is raised: the new file is already in
  // place, and only its survival of a crash is less certain.
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace kelvane
