// Fixed-format text records: the reading and writing rules shared by joken.dat, the three
// physics data files and the result file.
//
// Reading follows the classic list-directed and fixed-column rules: free-form values are
// separated by blanks or commas, a line with no value is skipped, and the rest of a line is
// skipped once a read has its values; fixed-column fields ignore blanks, read an all-blank field
// as 0, give a field without a decimal point its implied decimals, read a short line's missing
// fields as blank and ignore characters beyond the layout.
//
// Writing rounds halves away from zero and fills a field that is too narrow for its value with
// asterisks. The run conditions patterns round the number as written (its shortest decimal form,
// so 1.15 gives 1.2); the Fortran-style fields round the exact binary value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A failure to read an input file: names the file, the line (0 when the file as a whole is at
// fault, for example when it cannot be opened) and what was expected there.
// what() is "FILE:LINE: MESSAGE", or "FILE: MESSAGE" when the line is 0.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, int line, std::string message);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

// Any other failure of a run that is not tied to a line of an input file (a refused run
// condition, a result file that cannot be written).
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File content quoted in a message: printable ASCII and valid UTF-8 as they are, every other
// byte (a control character, a byte of another encoding) as \xNN, so that the message stays
// valid UTF-8 whatever the file holds. At most `maxBytes` bytes of `text` are shown, then "...".
std::string EscapedText(std::string_view text, std::size_t maxBytes = 60);
bool IsValidUtf8(std::string_view text);

// What a reader accepts of an outside file: its size, the length of each line (without its
// line end), and the kind of file, for messages ("a physics data file").
struct FileLimits {
  std::size_t maxBytes;
  std::size_t maxLineBytes;
  const char* what;
};

// joken.dat and the physics data files are a few tens of kilobytes.
inline constexpr FileLimits kInputFileLimits{1u << 20, 4096, "an input file of the engine"};

// Reads a whole regular file. Throws InputError naming `label` when it cannot be opened, is not a
// regular file (a directory, a device such as /dev/zero, a FIFO: none is read from), is larger
// than limits.maxBytes, or has a line longer than limits.maxLineBytes (with that line's number).
std::string ReadBoundedFile(const std::filesystem::path& path, const std::string& label,
                            const FileLimits& limits);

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
};

// Writer patterns of the run conditions file. Each rounds to its decimals, halves away from zero,
// working on the shortest decimal form that reads back as the same double (what the user typed,
// 1.15, rather than the binary 1.1499999... nearest to it); a negative value gets a leading "-"
// (none when it rounds to zero), and a value too large for the pattern makes the text longer, never
// cut. "  00.0000" and "  0.000E+00" are two blanks followed by (v, 2, 4) and (v, 3). Throw
// std::domain_error for a value that is not finite.
std::string FormatZeroFilled(double value, int integerDigits, int decimals);  // "000.0" = (v, 3, 1)
std::string FormatExponentPattern(double value, int decimals);  // "0.000E+00" = (v, 3)
std::string FormatZeroFilledInteger(double value, int digits);  // "000" = (v, 3)

// Fortran-style edit descriptors, right-aligned in `width`, halves rounded away from zero, and a
// row of asterisks when the value does not fit or is not finite. The zero before the point of F
// and E output is dropped when only that makes the value fit.
std::string FortranA(std::string_view text, int width);  // "(A30)": cut, or padded on the right
std::string FortranF(double value, int width, int decimals);  // "(F5.1)": " 60.0"
// `decimals` significant digits after "0.": "(E11.4)" -> " 0.1234E+01", "(E8.2)" of 1e8 ->
// "0.10E+09"; zero is " 0.0000E+00"; exponents of three digits drop the letter ("0.1000+101").
std::string FortranE(double value, int width, int decimals);
std::string FortranI(long long value, int width);  // "(I4)": "  12"
// Exponent form with one leading digit, as the physics data files use it: "(E9.3)" -> "1.000E-02".
std::string ScientificField(double value, int width, int decimals);

// Writes `contents` to `path` safely: into a fresh temporary file in the same directory (created
// exclusively, mode 0666 less the umask), flushed to disk, then renamed over the target. On failure
// the temporary file is removed, an existing target is left as it was, and RunError is thrown
// naming the file.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace kelvane
