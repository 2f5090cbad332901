// Fixed-format text records as the programs read them: joken.dat, the three physics data files
// and the result file.
//
// Reading follows the classic list-directed and fixed-column rules: free-form values are
// separated by blanks or commas, a line with no value is skipped, and the rest of a line is
// skipped once a read has its values; fixed-column fields ignore blanks, read an all-blank field
// as 0, give a field without a decimal point its implied decimals, read a short line's missing
// fields as blank and ignore characters beyond the layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// One field of a fixed-column layout: "E10.3" is {'E', 10, 3}, "I4" is {'I', 4, 0},
// "A30" is {'A', 30, 0}, "F5.1" is {'F', 5, 1}.
struct FixedField {
  char kind;
  int width;
  int decimals;
};

// A parsed layout string such as "(E9.3,3E10.3)" or "(F5.1,F9.4)". Repeat counts are expanded.
class FixedLayout {
 public:
  explicit FixedLayout(std::string_view layout);  // throws std::invalid_argument on a bad layout
  const std::vector<FixedField>& fields() const { return fields_; }
  int width() const;  // total number of columns

 private:
  std::vector<FixedField> fields_;
};

// Reads one numeric fixed-column field (blanks ignored, all-blank = 0, implied decimals when
// there is no point). Returns false when the text is not a number.
bool ParseFixedNumber(std::string_view field, int impliedDecimals, double& value);
// The same, correctly rounded to single precision (not through a double).
bool ParseFixedNumber(std::string_view field, int impliedDecimals, float& value);

// A text file read one line at a time, with its name for messages. CR LF and LF line ends both
// read; a UTF-8 byte-order mark at the start is skipped.
class RecordReader {
 public:
  // Reads the whole file into memory with ReadBoundedFile and kInputFileLimits.
  static RecordReader FromFile(const std::filesystem::path& path, std::string label);
  RecordReader(std::string label, std::string text);

  const std::string& label() const { return label_; }
  int lineNumber() const { return lineNumber_; }  // the number of the line read last
  // The text of the line read last, without its line end; empty before the first.
  std::string_view lastLine() const {
    return std::string_view(text_).substr(lastLineStart_, lastLineLength_);
  }
  bool AtEnd() const;

  // The next line, without its line end. Throws InputError at the end of the file, saying that
  // `expected` was expected on the line after the last one.
  std::string_view NextLine(std::string_view expected);

  // Free-form reads. Values are taken from the next line that holds any; when more values are
  // needed the read goes on to the following lines; once the read has its values, the rest of
  // its last line is skipped. `what` names the value for messages ("the number of tissue rows").
  // Bit i of `ignored` marks value i as one the caller skips: it must be a number, but it may lie
  // beyond single-precision range, and it reads as 0.
  void ReadFreeReals(std::span<float> out, std::string_view what, std::uint32_t ignored = 0);
  float ReadFreeReal(std::string_view what);
  void SkipFreeNumber(std::string_view what);  // one number, read and ignored
  int ReadFreeInteger(std::string_view what);

  // "(A30)": the first `width` bytes of the next line, padded with blanks.
  std::string ReadText(int width, std::string_view what);

  // One line read by a numeric fixed layout; out.size() must equal layout.fields().size(). Bit i of
  // `ignored` marks field i as skipped, as for ReadFreeReals. A last line of the file without its
  // line end that is shorter than the layout is refused as a file cut short.
  void ReadFixed(const FixedLayout& layout, std::span<float> out, std::string_view what,
                 std::uint32_t ignored = 0);

 private:
  std::string label_;
  std::string text_;
  std::size_t position_ = 0;
  int lineNumber_ = 0;
  bool lastLineEnded_ = true;  // whether the line read last had a line end
  std::size_t lastLineStart_ = 0;
  std::size_t lastLineLength_ = 0;
};

}  // namespace kelvane
