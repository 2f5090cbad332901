/*
 * Turns the text of a result file into a header and a dose grid. One reader object carries the
 * position through the text, so the header must be read before the rows, and both in the file's
 * own order. The number parser accepts Fortran-style spellings and hands a normalised copy to the
 * standard conversion.
 */
#include "formats/result/result_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "formats/result/result_layout.h"
#include "formats/text/errors.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace result_layout {

// Counting the carriage return keeps it out of the last token of a CRLF line; the line feed is not
// a separator here.
bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\r';
}

// Checks the syntax by hand while building a spelling that std::from_chars takes, which allows
// neither a leading plus nor a D exponent: "+1.5D-03" becomes "1.5e-03", giving 0.0015. The whole
// token must be a number.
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
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-" do
  // not.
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
  // An overflow such as "1E999" fails here through the error code, although its syntax is good.
  return result.ec == std::errc() && result.ptr == normalised.data() + normalised.size() &&
         std::isfinite(value);
}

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

// Rows run ring by ring within each slice, both counted from 1.
void ReadRows(ResultFileReader& reader, DoseMap& grid, const std::string& quantity) {
  // The fields' names are put together once; a message about a number, only when it is due.
  const std::string ringNumber = "the ring number";
  const std::string primary = "the primary " + quantity;
  const std::string scattered = "the scattered " + quantity;
  const std::string total = "the total " + quantity;
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      // The inner lambda holds the field name by reference, so the name must outlive the read that
      // uses it.
      const auto what = [slice, ring](const std::string& field) {
        return [&field, slice, ring] {
          return field + " of slice " + std::to_string(slice) + ", ring " + std::to_string(ring);
        };
      };
      // The ring number must be read to reach the doses, but its value is not compared with the
      // loop's.
      reader.ReadNumberFor(what(ringNumber));
      grid.At(1, slice, ring) = reader.ReadNumberFor(what(primary));
      grid.At(2, slice, ring) = reader.ReadNumberFor(what(scattered));
      // The total comes last in the row yet is stored at index 0.
      grid.At(0, slice, ring) = reader.ReadNumberFor(what(total));
    }
  }
}

}  // namespace result_layout

using result_layout::ResultFileReader;

// Stops after the header, so no dose row is parsed.
ResultHeader ReadResultHeader(const std::filesystem::path& path, const std::string& label) {
  ResultFileReader reader(path, label);
  return result_layout::ReadHeader(reader);
}

std::unique_ptr<ResultFileContents> ReadResultFile(const std::filesystem::path& path,
                                                   const std::string& label) {
  ResultFileReader reader(path, label);
  auto contents = std::make_unique<ResultFileContents>();
  contents->header = result_layout::ReadHeader(reader);
  result_layout::ReadRows(reader, contents->grid, "dose");
  contents->bytes = reader.Text();
  return contents;
}

}  // namespace kelvane
