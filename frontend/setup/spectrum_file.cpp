/*
 * Turns the text of a spectrum CSV into a SpectrumSet, or stops at the first departure from the
 * layout with an InputError that carries the file's label and a line number. LoadSpectrumSet reads
 * the file whole and hands the text to ParseSpectrumSet, which keeps the first line as the comment
 * and gives the rest to a SpectrumParser. The parser draws cells from an ItemStream, which does
 * not care how cells are spread over lines, so the order of the Take calls alone decides what a
 * cell means. ReadSpectrumComment bypasses the parser and reads just the first line.
 */
#include "spectrum_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "records.h"

namespace kelvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// substr stops at the end of the text, so a text shorter than the mark compares unequal and is
// returned whole.
std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// The first line without its line end (LF or CR LF).
std::string_view FirstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// One cell of the file. `empty` marks a cell with nothing in it (as in "1,,2" or a trailing
// comma), which is never valid: it would shift every following item by one.
struct Item {
  std::string text;
  int line = 0;
  bool empty = false;
};

// The items after the comment line. An item ends at a comma or a line end; leading blanks are
// skipped; a double-quoted item may contain commas. A line with no cell at all (blank) holds no
// item and is passed over.
class ItemStream {
 public:
  ItemStream(std::string_view text, int firstLine) : text_(text), line_(firstLine) {}

  int line() const { return line_; }

  // The next item, or false at the end of the text.
  bool Next(Item& item) {
    for (;;) {
      SkipBlanks();
      if (AtEnd()) {
        if (!afterComma_) return false;
        afterComma_ = false;
        item = Item{"", line_, true};
        return true;
      }
      // A line end right after a comma closes an empty cell, as in "1,"; without a comma before it
      // the line end separates nothing and is skipped.
      if (AtLineEnd()) {
        const bool cellEndsHere = afterComma_;
        // Saved before ConsumeLineEnd advances line_, so that the empty cell is reported on the
        // line it stands on.
        const int line = line_;
        ConsumeLineEnd();
        afterComma_ = false;
        if (cellEndsHere) {
          item = Item{"", line, true};
          return true;
        }
        continue;  // a blank line
      }
      break;
    }

    item = Item{"", line_, false};
    // A quoted item also stops at a line end, so an unclosed quote cannot swallow the following
    // lines. Characters between the closing quote and the next comma are kept: "ab"cd gives abcd.
    const bool quoted = text_[pos_] == '"';
    if (quoted) {
      ++pos_;
      while (!AtEnd() && text_[pos_] != '"' && !AtLineEnd()) item.text += text_[pos_++];
      if (!AtEnd() && text_[pos_] == '"') ++pos_;
    }
    while (!AtEnd() && text_[pos_] != ',' && !AtLineEnd()) item.text += text_[pos_++];
    // The carriage return is trimmed here for a text that ends in a lone CR, which AtLineEnd does
    // not take for a line end.
    const std::size_t last = item.text.find_last_not_of(" \t\r");
    item.text.erase(last == std::string::npos ? 0 : last + 1);
    // A quoted "" counts as present: it passes as a row label, but ParseNumber still refuses it
    // where a number is due.
    item.empty = !quoted && item.text.empty();

    afterComma_ = false;
    if (AtEnd()) return true;
    if (text_[pos_] == ',') {
      ++pos_;
      afterComma_ = true;
    } else {
      ConsumeLineEnd();
    }
    return true;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Looks at text_[pos_] without a bounds check, so callers test AtEnd first.
  bool AtLineEnd() const {
    return text_[pos_] == '\n' || (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n');
  }
  void ConsumeLineEnd() {
    if (text_[pos_] == '\r') ++pos_;
    ++pos_;
    ++line_;
  }
  void SkipBlanks() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_;
  // True when the last item ended at a comma, which means that one more cell is owed even if the
  // line or the text ends there.
  bool afterComma_ = false;
};

// A number with "." as the decimal point, whatever the locale; the whole item must be the number.
bool ParseNumber(std::string_view text, double& value) {
  // std::from_chars does not accept a leading plus sign, so one is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite refuses; the comparison with end refuses
  // trailing characters, as in "12abc".
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

class SpectrumParser {
 public:
  // `lastLine` is the number of the file's last line, named when the items run out.
  SpectrumParser(std::string_view items, const std::string& label, int lastLine)
      : items_(items, 2), label_(label), lastLine_(lastLine) {}

  // The next item, which must exist and not be an empty cell.
  Item Take(const std::string& expected) {
    Item item;
    if (!items_.Next(item)) throw InputError(label_, lastLine_, "expected " + expected + ", found the end of the file");
    if (item.empty) throw InputError(label_, item.line, "expected " + expected + ", found an empty cell");
    return item;
  }

  double TakeNumber(const std::string& expected) {
    const Item item = Take(expected);
    double value = 0.0;
    if (!ParseNumber(item.text, value)) throw InputError(label_, item.line, "expected " + expected + ", found " + Quoted(item.text));
    return value;
  }

  int TakeLastDirection() {
    const std::string expected = "the index of the last direction (a whole number from 0 to 25)";
    const Item item = Take(expected);
    double value = 0.0;
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. "3.0" is accepted as 3.
    if (!ParseNumber(item.text, value) || value != std::floor(value) || value < 0 || value > kSpectrumDirections - 1) {
      throw InputError(label_, item.line, "expected " + expected + ", found " + Quoted(item.text));
    }
    return static_cast<int>(value);
  }

 private:
  ItemStream items_;
  const std::string& label_;
  int lastLine_;
};

std::string ReadWholeFile(const std::filesystem::path& path, const std::string& label) {
  std::error_code ec;
  // On Linux a stream may open a directory and fail only when read, so directories are refused
  // first. With the error code the test does not throw; a path it cannot examine goes on to the
  // open below.
  if (std::filesystem::is_directory(path, ec)) throw InputError(label, 0, "is a directory, not a spectrum file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(label, 0, "cannot be opened");
  std::ostringstream contents;
  contents << in.rdbuf();
  // Only bad() is tested: an empty file leaves the string empty without being a read error, and
  // the parser then reports the absent comment line.
  if (in.bad()) throw InputError(label, 0, "cannot be read");
  return std::move(contents).str();
}

}  // namespace

SpectrumSet ParseSpectrumSet(std::string_view text, const std::string& label) {
  text = SkipByteOrderMark(text);
  if (text.empty()) throw InputError(label, 1, "expected the comment line, found the end of the file");

  SpectrumSet set;
  set.comment = std::string(FirstLine(text));
  const std::size_t lineEnd = text.find('\n');
  // Counts line feeds, plus one for a last line without its own: "a\nb" and "a\nb\n" both give 2.
  int lastLine = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lastLine;
  SpectrumParser parser(lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1), label,
                        lastLine);

  set.lastDirection = parser.TakeLastDirection();
  // n is an index, not a count, so the loops include it: with n = 2 a row is one leading cell and
  // three numbers.
  const int n = set.lastDirection;

  parser.Take("the label of the position row");
  for (int c = 0; c <= n; ++c) {
    set.offAxisPosition[c] = parser.TakeNumber("the off-axis position of direction " + std::to_string(c));
  }
  parser.Take("the label of the second per-direction row");
  for (int c = 0; c <= n; ++c) {
    // These values are not stored, but they must be numbers, which keeps the stream in step with
    // the layout.
    parser.TakeNumber("the value of direction " + std::to_string(c) + " in the second per-direction row");
  }
  parser.Take("the label of the filtration row");
  for (int c = 0; c <= n; ++c) {
    set.filterPathMm[c] = parser.TakeNumber("the filtration path of direction " + std::to_string(c));
  }
  for (int k = 1; k <= kSpectrumBins; ++k) {
    // The energy cell must be present but its text is not checked; the bin number comes from the
    // row's place.
    parser.Take("the energy of bin " + std::to_string(k));
    for (int c = 0; c <= n; ++c) {
      set.fluence[c][k] = parser.TakeNumber("the fluence of direction " + std::to_string(c) + " in bin " + std::to_string(k));
    }
  }

  // Starting from 0 means that a central direction without positive fluence leaves the peak at 0,
  // so users of it must test before dividing.
  set.centralPeak = 0.0;
  for (int k = 1; k <= kSpectrumBins; ++k) {
    if (set.fluence[0][k] > set.centralPeak) set.centralPeak = set.fluence[0][k];
  }
  return set;
}

SpectrumSet LoadSpectrumSet(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  return ParseSpectrumSet(ReadWholeFile(path, label), label);
}

std::string ReadSpectrumComment(const std::filesystem::path& path) {
  const std::string label = path.filename().string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw InputError(label, 0, "is a directory, not a spectrum file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(label, 0, "cannot be opened");
  std::string line;
  // An empty file sets only the fail bit here, so it gives an empty comment and not an error.
  std::getline(in, line);
  if (in.bad()) throw InputError(label, 0, "cannot be read");
  return std::string(FirstLine(SkipByteOrderMark(line)));
}

}  // namespace kelvane
