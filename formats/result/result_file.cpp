#include "formats/result/result_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "formats/text/errors.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r';
}

// A decimal number in fixed or exponent notation: optional sign, digits with an optional point
// (at least one digit), optional E or D, sign and exponent digits. "inf", "nan" and hexadecimal
// forms are not numbers here.
bool ParseNumber(std::string_view token, double& value) {
  std::size_t i = 0;
  const auto digitsFrom = [&token](std::size_t& at) {
    const std::size_t start = at;
    while (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) ++at;
    return at - start;
  };
  std::string normalised;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-') normalised += '-';
    ++i;
  }
  const std::size_t mantissaStart = i;
  std::size_t digits = digitsFrom(i);
  if (i < token.size() && token[i] == '.') {
    ++i;
    digits += digitsFrom(i);
  }
  if (digits == 0) return false;
  normalised.append(token.substr(mantissaStart, i - mantissaStart));
  if (i < token.size()) {
    if (token[i] != 'E' && token[i] != 'e' && token[i] != 'D' && token[i] != 'd') return false;
    ++i;
    normalised += 'e';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      if (token[i] == '-') normalised += '-';
      ++i;
    }
    const std::size_t exponentStart = i;
    if (digitsFrom(i) == 0 || i != token.size()) return false;
    normalised.append(token.substr(exponentStart));
  }
  const auto result =
      std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  return result.ec == std::errc() && result.ptr == normalised.data() + normalised.size() &&
         std::isfinite(value);
}

// A result file is 312 070 bytes of lines up to 38 bytes long; these bounds leave room for files
// written by hand and still refuse anything that is not a result file before it fills memory.
constexpr FileLimits kResultFileLimits{1u << 20, 4096, "a result file"};

// The result file read one line at a time: line 1 as text, then a stream of numbers that runs
// on across line ends. The whole file is read first, within kResultFileLimits.
class ResultFileReader {
 public:
  ResultFileReader(const std::filesystem::path& path, std::string label)
      : label_(std::move(label)), text_(ReadBoundedFile(path, label_, kResultFileLimits)) {
    // A UTF-8 byte-order mark, as an editor may put at the start, is not part of line 1.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) next_ = 3;
  }

  std::string ReadTextLine(const char* what) {
    if (!NextLine())
      throw InputError(label_, lineNumber_ + 1,
                       std::string("the file ends here; expected ") + what);
    position_ = line_.size();
    return std::string(line_);
  }

  double ReadNumber(const char* what) {
    return ReadNumberFor([what] { return std::string(what); });
  }

  // `describe` names the number for a message; it is called only when there is one to give.
  template <class Describe>
  double ReadNumberFor(const Describe& describe) {
    for (;;) {
      while (position_ < line_.size() && IsSeparator(line_[position_])) ++position_;
      if (position_ < line_.size()) break;
      if (!NextLine()) {
        throw InputError(label_, lineNumber_ + 1, "the file ends here; expected " + describe());
      }
    }
    const std::size_t start = position_;
    while (position_ < line_.size() && !IsSeparator(line_[position_])) ++position_;
    const std::string_view token = line_.substr(start, position_ - start);
    double value = 0;
    if (!ParseNumber(token, value)) {
      throw InputError(
          label_, lineNumber_,
          "expected " + describe() + " (a number), found \"" + EscapedText(token) + "\"");
    }
    return value;
  }

 private:
  bool NextLine() {
    if (next_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', next_), text_.size());
    line_ = std::string_view(text_).substr(next_, end - next_);
    next_ = end + 1;
    ++lineNumber_;
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    position_ = 0;
    return true;
  }

  std::string label_;
  std::string text_;
  std::size_t next_ = 0;  // where the next line starts
  std::string_view line_;
  std::size_t position_ = 0;
  int lineNumber_ = 0;
};

ResultHeader ReadHeader(ResultFileReader& reader) {
  ResultHeader header;
  header.spectrumName = reader.ReadTextLine("the spectrum name");
  header.focusToCentre = reader.ReadNumber("the focus to rotation-centre distance");
  header.beamWidthRotation = reader.ReadNumber("the beam width in the rotation direction");
  header.beamWidthAxial = reader.ReadNumber("the beam width along the body axis");
  header.phantomDiameter = reader.ReadNumber("the phantom diameter");
  header.historyCount = reader.ReadNumber("the number of histories");
  return header;
}

}  // namespace

ResultHeader ReadResultHeader(const std::filesystem::path& path, const std::string& label) {
  ResultFileReader reader(path, label);
  return ReadHeader(reader);
}

std::unique_ptr<ResultFileContents> ReadResultFile(const std::filesystem::path& path,
                                                   const std::string& label) {
  ResultFileReader reader(path, label);
  auto contents = std::make_unique<ResultFileContents>();
  contents->header = ReadHeader(reader);
  LoadedDoseGrid& grid = contents->grid;
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      const auto what = [slice, ring](const char* field) {
        return [field, slice, ring] {
          return std::string(field) + " of slice " + std::to_string(slice) + ", ring " +
                 std::to_string(ring);
        };
      };
      reader.ReadNumberFor(what("the ring number"));
      grid.At(1, slice, ring) = reader.ReadNumberFor(what("the primary dose"));
      grid.At(2, slice, ring) = reader.ReadNumberFor(what("the scattered dose"));
      grid.At(0, slice, ring) = reader.ReadNumberFor(what("the total dose"));
    }
  }
  return contents;
}

}  // namespace kelvane
