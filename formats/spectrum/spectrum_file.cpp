#include "formats/spectrum/spectrum_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <system_error>
#include <vector>

#include "formats/text/errors.h"
#include "formats/text/text_file.h"

namespace kelvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A spectrum file is some 305 lines of at most 27 numbers; these bounds leave room for long
// comments and labels and still refuse anything that is not a spectrum file before it fills memory.
constexpr FileLimits kSpectrumFileLimits{4u << 20, 64u << 10, "a spectrum file"};

std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

// The first line without its line end (LF or CR LF).
std::string_view FirstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// One cell of a line. `empty` marks a cell with nothing in it (as in "1,,2" or a trailing
// comma), which is never valid.
struct Cell {
  std::string text;
  bool empty = false;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The cells of one line (without its line end), at most `limit` of them. A cell ends at a comma
// or the end of the line; leading blanks are skipped and trailing blanks dropped; a double-quoted
// cell may contain commas, and text after its closing quote still belongs to it. A blank line has
// no cell.
std::vector<Cell> SplitCells(std::string_view line, std::size_t limit) {
  std::vector<Cell> cells;
  std::size_t pos = 0;
  const auto skipBlanks = [&] {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
  };
  skipBlanks();
  if (pos == line.size()) return cells;
  while (cells.size() < limit) {
    skipBlanks();
    Cell cell;
    const bool quoted = pos < line.size() && line[pos] == '"';
    if (quoted) {
      const std::size_t close = line.find('"', pos + 1);
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      cell.text.assign(line.substr(pos + 1, end - pos - 1));
      pos = close == std::string_view::npos ? line.size() : close + 1;
    }
    const std::size_t comma = std::min(line.find(',', pos), line.size());
    cell.text.append(line.substr(pos, comma - pos));
    const std::size_t last = cell.text.find_last_not_of(" \t\r");
    cell.text.erase(last == std::string::npos ? 0 : last + 1);
    cell.empty = !quoted && cell.text.empty();
    cells.push_back(std::move(cell));
    if (comma == line.size()) break;
    pos = comma + 1;
  }
  return cells;
}

// A number with "." as the decimal point, whatever the locale; the whole cell must be the number.
bool ParseNumber(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// The unit of the last digit a number's text gives: 0.1 for "28.5", 1 for "150", 10 for
// "1.5e2". `text` is a number that ParseNumber accepts.
double LastDigitUnit(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const int decimals =
      point == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  }
  return std::pow(10.0, exponent - decimals);
}

// Whether the energy label `text` (keV) is that of bin k, k x 0.5 keV, to the digits it gives:
// its value rounds to the bin's energy there (a program's rounding error in its last places
// aside) and lies nearer that bin than any other, so that a row left out, repeated or moved is
// found on its own line.
bool IsBinEnergy(std::string_view text, int k) {
  double value = 0.0;
  if (!ParseNumber(text, value)) return false;
  const double energy = 0.5 * k;
  const double off = std::abs(value - energy);
  return off < 0.25 && off <= 0.5 * LastDigitUnit(text) + 1e-6 * energy;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += EscapedText(text);
  quoted += '"';
  return quoted;
}

std::string Directions(int n) {
  return n == 0 ? "direction 0" : "directions 0 to " + std::to_string(n);
}

// One non-blank line after the comment, as its cells.
struct Row {
  int line = 0;
  std::vector<Cell> cells;
};

// The rows after the comment line, split into cells one at a time as they are taken.
class SpectrumParser {
 public:
  // `rest` is the text after the comment line, which starts on line 2.
  SpectrumParser(std::string_view rest, const std::string& label, int lastLine)
      : rest_(rest), label_(label), lastLine_(lastLine) {}

  // The next row, which must exist and hold exactly `cells` cells; `firstCell` names what the
  // row starts with, for the message when there is no row, and `contents` what the whole row
  // holds, for the message when it holds more.
  const Row& Take(std::size_t cells, const std::string& firstCell, const std::string& contents) {
    std::string_view text;
    int line = 0;
    std::vector<Cell> split;
    while (split.empty()) {
      if (!NextLine(rest_, line_, text, line)) {
        throw InputError(label_, lastLine_,
                         "expected " + firstCell + ", found the end of the file");
      }
      split = SplitCells(text, cells + 1);  // one more than the row holds shows that it holds more
    }
    const Row& row = rows_.emplace_back(Row{line, std::move(split)});
    if (row.cells.size() > cells) {
      const Cell& extra = row.cells[cells];
      throw InputError(label_, row.line,
                       Column(cells) + "expected the end of the line after " + contents + " (" +
                           std::to_string(cells) + (cells == 1 ? " cell" : " cells") +
                           "; numbers take \".\" as the decimal point), found " +
                           (extra.empty ? std::string("an empty cell") : Quoted(extra.text)));
    }
    return row;
  }

  // Cell `index` (0-based) of the row taken last: present and not empty.
  const Cell& CellOf(const Row& row, std::size_t index, const std::string& expected) const {
    if (index >= row.cells.size()) {
      throw InputError(label_, row.line,
                       Column(index) + "expected " + expected + ", found the end of the " +
                           (AnyCellFollows() ? "line" : "file"));
    }
    const Cell& cell = row.cells[index];
    if (cell.empty) {
      throw InputError(label_, row.line,
                       Column(index) + "expected " + expected + ", found an empty cell");
    }
    return cell;
  }

  double NumberOf(const Row& row, std::size_t index, const std::string& expected) const {
    const Cell& cell = CellOf(row, index, expected);
    double value = 0.0;
    if (!ParseNumber(cell.text, value)) Refuse(row, index, expected);
    return value;
  }

  [[noreturn]] void Refuse(const Row& row, std::size_t index, const std::string& expected) const {
    throw InputError(
        label_, row.line,
        Column(index) + "expected " + expected + ", found " + Quoted(row.cells[index].text));
  }

 private:
  static std::string Column(std::size_t index) {
    return "column " + std::to_string(index + 1) + ": ";
  }

  // The next line of `rest` (without its line end) and its number; false at the end.
  static bool NextLine(std::string_view& rest, int& nextLine, std::string_view& text, int& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    text = rest.substr(0, end);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    line = nextLine++;
    return true;
  }

  // Whether a line after the row taken last holds a cell.
  bool AnyCellFollows() const {
    std::string_view rest = rest_;
    int nextLine = line_;
    std::string_view text;
    int line = 0;
    while (NextLine(rest, nextLine, text, line)) {
      if (!SplitCells(text, 1).empty()) return true;
    }
    return false;
  }

  std::string_view rest_;
  int line_ = 2;          // the number of the first line of rest_
  std::deque<Row> rows_;  // the rows taken, which the caller holds by reference
  const std::string& label_;
  int lastLine_;
};

// The file's name as messages give it: valid UTF-8 whatever the bytes of the name.
std::string Label(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return EscapedText(name, name.size());
}

}  // namespace

SpectrumSet ParseSpectrumSet(std::string_view text, const std::string& label) {
  text = SkipByteOrderMark(text);
  if (text.empty())
    throw InputError(label, 1, "expected the comment line, found the end of the file");

  SpectrumSet set;
  set.comment = std::string(FirstLine(text));
  const std::size_t lineEnd = text.find('\n');
  int lastLine = 1;
  for (char c : text) lastLine += c == '\n';
  if (text.back() == '\n') --lastLine;
  SpectrumParser parser(
      lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1), label,
      lastLine);

  const std::string lastDirection = "the index of the last direction (a whole number from 0 to 25)";
  const Row& nRow = parser.Take(1, lastDirection, "the index of the last direction");
  const double nValue = parser.NumberOf(nRow, 0, lastDirection);
  if (nValue != std::floor(nValue) || nValue < 0 || nValue > kSpectrumDirections - 1) {
    parser.Refuse(nRow, 0, lastDirection);
  }
  const int n = static_cast<int>(nValue);
  set.lastDirection = n;
  const auto cells = static_cast<std::size_t>(n + 2);
  const auto cellOf = [](int c) { return static_cast<std::size_t>(c + 1); };

  const Row& positions = parser.Take(cells, "the label of the position row",
                                     "the label and the off-axis positions of " + Directions(n));
  parser.CellOf(positions, 0, "the label of the position row");
  for (int c = 0; c <= n; ++c) {
    const std::string what = "the off-axis position of direction " + std::to_string(c);
    const double value = parser.NumberOf(positions, cellOf(c), what);
    // A negative position would also break the fixed columns of joken.dat.
    if (!(value >= 0.0)) parser.Refuse(positions, cellOf(c), what + " (0 cm or more)");
    if (c > 0 && !(value > set.offAxisPosition[c - 1])) {
      parser.Refuse(positions, cellOf(c),
                    what + " (greater than that of direction " + std::to_string(c - 1) + ", " +
                        Quoted(positions.cells[cellOf(c - 1)].text) + ")");
    }
    set.offAxisPosition[c] = value + 0.0;  // -0 is 0
  }

  const Row& second = parser.Take(cells, "the label of the second per-direction row",
                                  "the label and the values of " + Directions(n));
  parser.CellOf(second, 0, "the label of the second per-direction row");
  for (int c = 0; c <= n; ++c) {
    parser.NumberOf(
        second, cellOf(c),
        "the value of direction " + std::to_string(c) + " in the second per-direction row");
  }

  const Row& paths = parser.Take(cells, "the label of the filtration row",
                                 "the label and the filtration paths of " + Directions(n));
  parser.CellOf(paths, 0, "the label of the filtration row");
  for (int c = 0; c <= n; ++c) {
    const std::string what = "the filtration path of direction " + std::to_string(c);
    const double value = parser.NumberOf(paths, cellOf(c), what);
    if (!(value >= 0.0)) parser.Refuse(paths, cellOf(c), what + " (0 mm or more)");
    set.filterPathMm[c] = value + 0.0;
  }

  for (int k = 1; k <= kEnergyBins; ++k) {
    const std::string energy = "the energy of bin " + std::to_string(k);
    const Row& row = parser.Take(cells, energy, energy + " and the fluences of " + Directions(n));
    const Cell& label = parser.CellOf(row, 0, energy);
    if (!IsBinEnergy(label.text, k)) {
      char keV[16];
      const auto written =
          std::to_chars(keV, keV + sizeof keV, 0.5 * k, std::chars_format::fixed, 1);
      parser.Refuse(row, 0, energy + ", " + std::string(keV, written.ptr) + " keV");
    }
    for (int c = 0; c <= n; ++c) {
      const std::string what =
          "the fluence of direction " + std::to_string(c) + " in bin " + std::to_string(k);
      const double value = parser.NumberOf(row, cellOf(c), what);
      if (!(value >= 0.0)) parser.Refuse(row, cellOf(c), what + " (0 or more)");
      set.fluence[c][k] = value + 0.0;
    }
  }

  set.centralPeak = 0.0;
  for (int k = 1; k <= kEnergyBins; ++k) {
    if (set.fluence[0][k] > set.centralPeak) set.centralPeak = set.fluence[0][k];
  }
  return set;
}

SpectrumSet LoadSpectrumSet(const std::filesystem::path& path) {
  const std::string label = Label(path);
  return ParseSpectrumSet(ReadBoundedFile(path, label, kSpectrumFileLimits), label);
}

std::string ReadSpectrumComment(const std::filesystem::path& path) {
  const std::string text = ReadBoundedFile(path, Label(path), kSpectrumFileLimits);
  return std::string(FirstLine(SkipByteOrderMark(text)));
}

}  // namespace kelvane
