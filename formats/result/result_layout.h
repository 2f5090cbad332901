// The reading of a result-layout file, shared by the result file and its side files: the whole
// file read within bounds, line 1 as text, then a stream of numbers that runs on across line ends
// (a number ends at a blank, a comma or a line end).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/result/result_file.h"
#include "formats/text/errors.h"
#include "formats/text/text_file.h"

namespace kelvane::result_layout {

bool IsSeparator(char c);

// A decimal number in fixed or exponent notation: optional sign, digits with an optional point
// (at least one digit), optional E or D, sign and exponent digits. "inf", "nan" and hexadecimal
// forms are not numbers here.
bool ParseNumber(std::string_view token, double& value);

// The result file read one line at a time: line 1 as text, then a stream of numbers that runs
// on across line ends. The whole file is read first, within kResultFileLimits.
class ResultFileReader {
 public:
  ResultFileReader(const std::filesystem::path& path, std::string label)
      : label_(std::move(label)), text_(ReadBoundedFile(path, label_, kResultFileLimits)) {
    // A UTF-8 byte-order mark, as an editor may put at the start, is not part of line 1.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) next_ = 3;
  }

  // The whole text read, byte-order mark included.
  const std::string& Text() const { return text_; }

  // The next whole line, after whatever is left of the current one; false at the end.
  bool TryReadLine(std::string& line) {
    if (!NextLine()) return false;
    position_ = line_.size();
    line.assign(line_);
    return true;
  }
  int LineNumber() const { return lineNumber_; }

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

// Lines 1 to 6: the spectrum name and the five numbers of the run conditions.
ResultHeader ReadHeader(ResultFileReader& reader);

// The 8000 rows of slice 1..40, ring 1..200: the ring number (read and ignored), then the
// primary, scattered and total values of `quantity` ("dose"), placed by position.
void ReadRows(ResultFileReader& reader, DoseMap& grid, const std::string& quantity);

}  // namespace kelvane::result_layout
