/*
 * Turns a grid of relative sigmas into the text of a side file, reads such a text back, and
 * decides whether it belongs to a given result. Writing appends header lines, rows and key lines
 * to one string and ends it with a hash of all that came before. Reading takes the same parts in
 * the same order from one ResultFileReader, whose position carries over from step to step, and
 * checks the hash last, against the text the reader kept. LoadUncertaintyBeside then compares the
 * header lines and the result's hash, and turns a failed read into a message.
 */
#include "formats/result/uncertainty_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include "formats/result/result_layout.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// Shared by the writer, the key loop and CheckChecksum, which must agree on it to the letter.
constexpr const char* kChecksumKey = "checksum fnv1a64";

// Splits "key = value" at its first " = ".
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
  // Later separators stay in the value: "target = a = b" gives the key "target" and the value "a =
  // b". An empty key is refused, an empty value is not.
  const std::size_t at = line.find(" = ");
  if (at == std::string::npos || at == 0) return false;
  key = line.substr(0, at);
  value = line.substr(at + 3);
  return true;
}

// The 8000 rows: ring numbers 1 to 200 in order within each slice, and sigmas that are finite and
// not negative (a relative uncertainty in per cent).
void ReadSigmaRows(result_layout::ResultFileReader& reader, const std::string& label,
                   LoadedDoseGrid& sigma) {
  // Indexed by the grid's component number, not by the order of the columns in a row.
  static constexpr const char* kComponents[] = {"total", "primary", "scattered"};
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      // Returns a second lambda that builds the text only when ReadNumberFor has an error to
      // report, so the 32 000 numbers of a good file cost no string building.
      const auto what = [slice, ring](const char* field) {
        return [field, slice, ring] {
          return std::string(field) + " of slice " + std::to_string(slice) + ", ring " +
                 std::to_string(ring);
        };
      };
      const double number = reader.ReadNumberFor(what("the ring number"));
      // Ring numbers are small integers, which a double holds exactly, so plain comparison will
      // do. As numbers run on across line ends, a row with one sigma too few takes the next row's
      // ring number as its own sigma, and this test then meets a sigma where a ring is due.
      if (number != ring) {
        throw InputError(label, reader.LineNumber(),
                         "expected ring number " + std::to_string(ring) + " of slice " +
                             std::to_string(slice) + " (rings 1 to 200 in order), found " +
                             CGeneral(number));
      }
      // The columns are primary, scattered, total, while the grid keeps the total at 0.
      // FormatUncertaintyFile walks the same 1, 2, 0; changing one loop without the other would
      // swap the components.
      for (const int component : {1, 2, 0}) {
        const double value = reader.ReadNumberFor(what("the sigma"));
        // The negated comparison is true for NaN as well as for negative values; isfinite takes
        // out infinity.
        if (!(value >= 0) || !std::isfinite(value)) {
          throw InputError(
              label, reader.LineNumber(),
              std::string("expected the ") + kComponents[component] + " sigma of slice " +
                  std::to_string(slice) + ", ring " + std::to_string(ring) +
                  " as a finite relative uncertainty of 0 % or more, found " + CGeneral(value));
        }
        sigma.At(component, slice, ring) = value;
      }
    }
  }
}

// Checks the last line "checksum fnv1a64 = HASH" against every byte of `text` before it.
void CheckChecksum(const std::string& text, const std::string& label, int lastLine) {
  // The line feed put before the key in the search ties the match to the start of a line, so the
  // same words inside a value do not count.
  const std::string key = std::string(kChecksumKey) + " = ";
  const std::size_t at = text.rfind("\n" + key);
  if (at == std::string::npos) {
    throw InputError(label, lastLine + 1,
                     "the file ends here; expected the line \"" + key +
                         "...\" that ends a side file (one without it was written by an earlier "
                         "version or cut short, and is not known to belong to the result)");
  }
  // Skips the line feed and the key, which leaves the hash and its line end. Only CR and LF are
  // then taken off, so a trailing blank makes the comparison fail.
  std::string_view rest(text);
  rest.remove_prefix(at + 1 + key.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  // The hash covers the bytes up to and including the line feed before the checksum line, which is
  // what FormatUncertaintyFile had in its string when it hashed. A byte-order mark added later is
  // part of these bytes and so changes the hash.
  const std::string expected = Fnv1a64Hex(std::string_view(text).substr(0, at + 1));
  if (rest != expected) {
    throw InputError(label, lastLine,
                     "the checksum \"" + EscapedText(rest) +
                         "\" does not match the file's bytes (" + expected +
                         "): the side file was changed after it was written");
  }
}

}  // namespace

// Counts line feeds rather than values and keeps each CR, since the two headers are compared byte
// for byte. A text of fewer than six lines comes back whole, and its last line may lack a line
// end.
std::string ResultHeaderLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t end = 0;
  for (int line = 0; line < 6 && end < text.size(); ++line) {
    const std::size_t next = text.find('\n', end);
    end = next == std::string_view::npos ? text.size() : next + 1;
  }
  return std::string(text.substr(0, end));
}

std::string Fnv1a64Hex(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast a char of 0x80 or more could be negative, and its sign extension would flip
    // the upper bits of the hash too. The multiplication wraps modulo 2^64, as the hash requires.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  // Sixteen digits and the closing zero. Leading zeros are kept, so two hashes can be compared as
  // texts.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string FormatUncertaintyTrailer(const UncertaintyInfo& info) {
  std::string text;
  const auto line = [&text](const std::string& key, const std::string& value) {
    text += key + " = " + value + "\r\n";
  };
  line("histories", std::to_string(info.histories));
  line("seeds", info.seeds);
  line("streams", info.streams);
  line("method", info.method);
  // The field is 11 characters wide and "0.1234E+01" takes 10, so substr(1) drops the leading
  // blank.
  line("reference sigma %", FortranE(info.referenceSigmaPercent, 11, 4).substr(1));
  line("stop", info.stop);
  if (!info.target.empty()) line("target", info.target);
  if (!info.material.empty()) line("material", info.material);
  // 40 is the default in UncertaintyInfo, so a reader that finds no such line ends up with the
  // same length. Seventeen significant digits are enough to restore a double exactly.
  if (info.phantomLength != 40.0) line("phantom length", CGeneral(info.phantomLength, 17));
  line("dose fnv1a64", info.doseHash);
  for (const auto& [file, hash] : info.dataHashes) line(file + " fnv1a64", hash);
  return text;
}

std::string FormatUncertaintyFile(const std::string& headerLines,
                                  const LoadedDoseGrid& sigmaPercent, const UncertaintyInfo& info) {
  std::string text = headerLines;
  // A row takes 4 + 3 x 11 + 2 = 39 bytes, the last two for CR LF. This only saves reallocations;
  // a longer trailer still fits.
  text.reserve(headerLines.size() + static_cast<std::size_t>(kTallySlices * kTallyRings) * 39 +
               1024);
  for (int slice = 1; slice <= kTallySlices; ++slice) {
    for (int ring = 1; ring <= kTallyRings; ++ring) {
      text += FortranI(ring, 4);
      for (const int component : {1, 2, 0}) {
        text += FortranE(static_cast<float>(sigmaPercent.At(component, slice, ring)), 11, 4);
      }
      text += "\r\n";
    }
  }
  text += FormatUncertaintyTrailer(info);
  // The right-hand side is evaluated before anything is appended, so the hash covers the trailer
  // but not its own line. A key line added after this point would be refused by the reader.
  text += std::string(kChecksumKey) + " = " + Fnv1a64Hex(text) + "\r\n";
  return text;
}

std::unique_ptr<UncertaintyFileContents> ReadUncertaintyFile(const std::filesystem::path& path,
                                                             const std::string& label) {
  result_layout::ResultFileReader reader(path, label);
  auto contents = std::make_unique<UncertaintyFileContents>();
  contents->header = result_layout::ReadHeader(reader);
  // Taken from the raw text because the parsed header no longer shows spacing or number format,
  // which the comparison with the result needs.
  contents->headerLines = ResultHeaderLines(reader.Text());
  ReadSigmaRows(reader, label, contents->sigmaPercent);

  UncertaintyInfo& info = contents->info;
  // Histories, the dose hash and the checksum must be present; the other keys may be missing and
  // leave the defaults of UncertaintyInfo.
  bool haveHistories = false;
  bool haveHash = false;
  bool haveChecksum = false;
  std::string line;
  std::string key;
  std::string value;
  while (reader.TryReadLine(line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tested before haveChecksum, so blank lines may follow the checksum line. One put in before
    // it passes here but alters the hash.
    if (line.empty()) continue;
    if (haveChecksum) {
      throw InputError(label, reader.LineNumber(),
                       "expected nothing after the line \"" + std::string(kChecksumKey) +
                           " = ...\", found \"" + EscapedText(line) + "\"");
    }
    if (!SplitKeyLine(line, key, value)) {
      throw InputError(label, reader.LineNumber(),
                       "expected a line \"key = value\", found \"" + EscapedText(line) + "\"");
    }
    if (key == "histories") {
      const auto parsed =
          std::from_chars(value.data(), value.data() + value.size(), info.histories);
      // from_chars stops at the first character it cannot use, so "1e6" parses as 1 with the end
      // pointer short of the end, and is refused. A number too large for 64 bits sets ec.
      if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
          info.histories < 1) {
        throw InputError(label, reader.LineNumber(),
                         "expected the number of histories run (a whole number of at least 1), "
                         "found \"" +
                             EscapedText(value) + "\"");
      }
      haveHistories = true;
    } else if (key == "seeds") {
      info.seeds = value;
    } else if (key == "streams") {
      info.streams = value;
    } else if (key == "method") {
      info.method = value;
    } else if (key == "reference sigma %") {
      double sigma = 0;
      if (!result_layout::ParseNumber(value, sigma) || sigma < 0) {
        throw InputError(label, reader.LineNumber(),
                         "expected the reference's relative uncertainty in per cent, found \"" +
                             EscapedText(value) + "\"");
      }
      info.referenceSigmaPercent = sigma;
    } else if (key == "stop") {
      info.stop = value;
    } else if (key == "target") {
      info.target = value;
    } else if (key == "material") {
      info.material = value;
    } else if (key == "phantom length") {
      double length = 0;
      if (!result_layout::ParseNumber(value, length) || !(length > 0) || !std::isfinite(length)) {
        throw InputError(
            label, reader.LineNumber(),
            "expected the phantom's length in cm, found \"" + EscapedText(value) + "\"");
      }
      info.phantomLength = length;
    } else if (key == kChecksumKey) {
      // Only noted here, as the comparison needs the whole text. This key and the dose key also
      // end in " fnv1a64", so both must be tested before the branch for data files.
      haveChecksum = true;
    } else if (key == "dose fnv1a64") {
      info.doseHash = value;
      haveHash = true;
    } else if (key.size() > 8 && key.ends_with(" fnv1a64")) {
      // The suffix is 8 characters long: "Mus.dat fnv1a64" has 15, which leaves "Mus.dat". File
      // order is kept.
      info.dataHashes.emplace_back(key.substr(0, key.size() - 8), value);
    }
    // Other keys are left for later versions to add.
  }
  if (!haveHistories || !haveHash) {
    throw InputError(label, reader.LineNumber() + 1,
                     std::string("the file ends here; expected the line \"") +
                         (haveHistories ? "dose fnv1a64" : "histories") + " = ...\"");
  }
  // Comes last so that a malformed line is reported by its own number and expectation rather than
  // as a wrong checksum.
  CheckChecksum(reader.Text(), label, reader.LineNumber());
  return contents;
}

std::filesystem::path UncertaintyPathFor(const std::filesystem::path& resultPath) {
  // Only the last extension goes: "run.a.dose" becomes "run.a.unc".
  std::filesystem::path path = resultPath;
  return path.replace_extension(".unc");
}

UncertaintyBeside LoadUncertaintyBeside(const std::filesystem::path& resultPath,
                                        std::string_view resultBytes) {
  UncertaintyBeside beside;
  const std::filesystem::path path = UncertaintyPathFor(resultPath);
  std::error_code error;
  // This overload reports file system errors through `error` instead of throwing, which matters
  // because the call stands outside the try block.
  if (!std::filesystem::exists(path, error)) return beside;
  const std::string label = path.filename().string();
  // Set before anything can fail, so that each early return and exception below leaves a mismatch;
  // only the last step of the try block changes it.
  beside.state = UncertaintyBeside::State::kMismatch;
  try {
    auto contents = ReadUncertaintyFile(path, label);
    const std::string resultHeader = ResultHeaderLines(resultBytes);
    // Compared before the hash, which would differ as well but could not tell which run condition
    // is the cause.
    if (contents->headerLines != resultHeader) {
      // Name the first header line that differs.
      int line = 1;
      std::size_t a = 0;
      std::size_t b = 0;
      const std::string& mine = contents->headerLines;
      // Stops at the first unequal line or when either text runs out. If all six lines agree and
      // only the final line end is missing on one side, `line` reaches 7, which the message below
      // calls "the header" instead of indexing past kWhat.
      while (a < mine.size() && b < resultHeader.size()) {
        const std::size_t endA = std::min(mine.find('\n', a), mine.size());
        const std::size_t endB = std::min(resultHeader.find('\n', b), resultHeader.size());
        if (mine.compare(a, endA - a, resultHeader, b, endB - b) != 0) break;
        a = endA + 1;
        b = endB + 1;
        ++line;
      }
      static constexpr const char* kWhat[] = {"the spectrum name",    "the focus distance",
                                              "the beam width",       "the axial beam width",
                                              "the phantom diameter", "the history count"};
      beside.message = label + " was written for another result: " +
                       (line <= 6 ? kWhat[line - 1] : "the header") + " (line " +
                       std::to_string(line) + ") differs from the result's";
      return beside;
    }
    if (contents->info.doseHash != Fnv1a64Hex(resultBytes)) {
      beside.message = label +
                       " was written for another run of the same conditions: the result file "
                       "has changed since";
      return beside;
    }
    // Handed over only after both checks, so a caller never receives the sigmas of another result.
    beside.contents = std::move(contents);
    beside.state = UncertaintyBeside::State::kMatches;
  } catch (const std::exception& failure) {
    beside.message = failure.what();
  }
  return beside;
}

}  // namespace kelvane
