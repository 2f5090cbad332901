/*
 * Writes and reads the text record of the chamber readings, whose last line is a checksum of all
 * bytes before it. The writer and the reader go through the same generated list of reading keys,
 * so both agree on the order of the lines. Reading checks the title, then the checksum, and only
 * then takes the values one line after another; the first line that does not fit ends it with an
 * error naming the line.
 */
#include "formats/result/chamber_file.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "formats/result/uncertainty_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

constexpr FileLimits kChamberFileLimits{1u << 16, 4096, "a pencil chamber record"};
constexpr const char* kTitle = "Kelvane pencil chamber readings";
constexpr const char* kQuantity =
    "mean air kerma in the chamber volume over the air-kerma reference";
constexpr const char* kChecksumKey = "checksum fnv1a64 = ";
constexpr const char* kPlaceNames[] = {"centre", "periphery", "weighted"};
constexpr const char* kComponentNames[] = {"total", "primary", "scattered"};

// The shortest text of a double needs at most 24 characters, as in -2.2250738585072014e-308, so 32
// are enough and the error code needs no test.
std::string Number(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string Estimate(const ChamberEstimate& estimate) {
  return Number(estimate.value) + " " + Number(estimate.sigmaPercent);
}

// The keys of the readings, in the file's order, with where each goes.
struct ReadingKey {
  // The text before " = " on the line, for example "periphery scattered / free in air".
  std::string key;
  // Chooses the table: toFreeInAir when true, reading when false.
  bool ratio = false;
  std::size_t place = 0;
  std::size_t component = 0;
};

// Gives 14 keys: centre and periphery with three components each and weighted with its total alone
// make 7, first as readings, then as ratios. The weighted primary and scattered entries have no
// line and keep their zeros when a record is read.
std::vector<ReadingKey> ReadingKeys() {
  std::vector<ReadingKey> keys;
  for (const bool ratio : {false, true}) {
    for (std::size_t place = 0; place < 3; ++place) {
      for (std::size_t component = 0; component < (place == kChamberWeighted ? 1u : 3u);
           ++component) {
        keys.push_back(ReadingKey{std::string(kPlaceNames[place]) + " " +
                                      kComponentNames[component] + (ratio ? " / free in air" : ""),
                                  ratio, place, component});
      }
    }
  }
  return keys;
}

// The whole text must be one number: "0.35x" leaves characters over and is refused. from_chars
// also takes "inf" and "nan", which the last test turns away.
bool ParseNumber(std::string_view text, double& value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() &&
         std::isfinite(value);
}

}  // namespace

std::filesystem::path ChamberPathFor(const std::filesystem::path& resultPath) {
  std::filesystem::path path = resultPath;
  return path.replace_extension(".chamber");
}

// version and doseHash go in as they are, so neither may hold a line break. The reader also wants
// a history count of 1 or more, sigmas of 0 or more and a hash of 16 lower-case hexadecimal
// digits.
std::string FormatChamberFile(const ChamberRecord& record) {
  std::string text;
  const auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line(kTitle);
  line("version = " + record.version);
  line(std::string("quantity = ") + kQuantity);
  line("length cm = " + Number(record.lengthCm));
  line("centre r cm = " + Number(record.centreRadiiCm[0]) + " " + Number(record.centreRadiiCm[1]));
  line("periphery r cm = " + Number(record.peripheryRadiiCm[0]) + " " +
       Number(record.peripheryRadiiCm[1]));
  line("beam width cm = " + Number(record.beamWidthCm));
  line("histories = " + std::to_string(record.histories));
  line(std::string("reference = ") + (record.referenceComputed ? "computed" : "counted"));
  line("free in air = " + Estimate(record.freeInAir));
  for (const ReadingKey& key : ReadingKeys()) {
    const auto& table = key.ratio ? record.toFreeInAir : record.reading;
    line(key.key + " = " + Estimate(table[key.place][key.component]));
  }
  line("dose fnv1a64 = " + record.doseHash);
  // The hash covers the CR LF of the line before but nothing of the checksum line itself; the
  // reader cuts its text at the same place.
  return text + kChecksumKey + Fnv1a64Hex(text) + "\r\n";
}

ChamberRecord ReadChamberFile(const std::filesystem::path& path, const std::string& label) {
  const std::string text = ReadBoundedFile(path, label, kChamberFileLimits);
  std::vector<std::string> lines;
  // Splits at LF and drops a CR before it. A final LF adds no empty line, because the loop ends
  // once at reaches the size, so the checksum stays the last entry.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(at, end - at);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    lines.push_back(std::move(content));
    at = end + 1;
  }
  // Tested before the checksum, so that a file of another kind is reported as such and not as a
  // damaged record.
  if (lines.empty() || lines[0] != kTitle) {
    throw InputError(label, 1,
                     std::string("expected \"") + kTitle + "\": not a pencil chamber record");
  }
  const int last = static_cast<int>(lines.size());
  if (!lines.back().starts_with(kChecksumKey) || !text.ends_with("\r\n")) {
    throw InputError(label, last,
                     std::string("expected the last line \"") + kChecksumKey +
                         "...\" ended by CR LF: the file was cut short");
  }
  // The text ends in CR LF, so size - 3 is the last character before them. Searching back from
  // there skips the final LF and finds the one that ends the line before the checksum.
  const std::size_t bodyEnd = text.rfind('\n', text.size() - 3) + 1;
  const std::string found = Fnv1a64Hex(std::string_view(text).substr(0, bodyEnd));
  if (lines.back().substr(std::string_view(kChecksumKey).size()) != found) {
    throw InputError(label, last,
                     "expected the checksum of the lines before it, " + found +
                         ": the file was changed or damaged after it was written");
  }

  ChamberRecord record;
  std::size_t at = 1;
  // The value of the next line, which must have `key`.
  const auto next = [&](const std::string& key) -> std::pair<std::string, int> {
    const int number = static_cast<int>(at) + 1;
    // The last line is held back for the checksum, so a record that lacks a line fails here with
    // the key it should have had. Matching the key together with " = " keeps "centre total" apart
    // from "centre total / free in air".
    if (at + 1 >= lines.size() || !lines[at].starts_with(key + " = ")) {
      throw InputError(label, number,
                       "expected the line \"" + key + " = ...\", found \"" +
                           EscapedText(at < lines.size() ? lines[at] : "") + "\"");
    }
    // Three more characters than the key are dropped: "length cm = 10" with its key of 9 gives
    // "10" from position 12.
    return {lines[at++].substr(key.size() + 3), number};
  };
  const auto numbers = [&](const std::string& key, std::size_t count) {
    const auto [value, number] = next(key);
    const std::vector<std::string_view> fields = SpaceSeparatedFields(value);
    std::vector<double> parsed(count);
    bool good = fields.size() == count;
    for (std::size_t i = 0; good && i < count; ++i) good = ParseNumber(fields[i], parsed[i]);
    if (!good) {
      throw InputError(label, number,
                       "expected " + std::to_string(count) + " finite number(s), found \"" +
                           EscapedText(value) + "\"");
    }
    return std::pair{parsed, number};
  };
  const auto estimate = [&](const std::string& key) {
    const auto [values, number] = numbers(key, 2);
    if (values[1] < 0.0) {
      throw InputError(label, number,
                       "expected a 1 sigma of 0 or more, found " + Number(values[1]));
    }
    return ChamberEstimate{values[0], values[1]};
  };
  record.version = next("version").first;
  if (next("quantity").first != kQuantity) {
    // next has already moved on, so at now equals the number, counted from 1, of the quantity
    // line.
    throw InputError(label, static_cast<int>(at),
                     std::string("expected the quantity \"") + kQuantity + "\"");
  }
  record.lengthCm = numbers("length cm", 1).first[0];
  const std::vector<double> centre = numbers("centre r cm", 2).first;
  record.centreRadiiCm = {centre[0], centre[1]};
  const std::vector<double> periphery = numbers("periphery r cm", 2).first;
  record.peripheryRadiiCm = {periphery[0], periphery[1]};
  record.beamWidthCm = numbers("beam width cm", 1).first[0];
  {
    const auto [value, number] = next("histories");
    const auto parsed =
        std::from_chars(value.data(), value.data() + value.size(), record.histories);
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
        record.histories < 1) {
      throw InputError(
          label, number,
          "expected a history count of 1 or more, found \"" + EscapedText(value) + "\"");
    }
  }
  {
    const auto [value, number] = next("reference");
    if (value != "counted" && value != "computed") {
      throw InputError(
          label, number,
          "expected \"counted\" or \"computed\", found \"" + EscapedText(value) + "\"");
    }
    record.referenceComputed = value == "computed";
  }
  record.freeInAir = estimate("free in air");
  for (const ReadingKey& key : ReadingKeys()) {
    auto& table = key.ratio ? record.toFreeInAir : record.reading;
    table[key.place][key.component] = estimate(key.key);
  }
  {
    const auto [value, number] = next("dose fnv1a64");
    // Only the form of the hash is tested here, not whether a result beside the record has it.
    if (value.size() != 16 || value.find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw InputError(label, number,
                       "expected the result file's hash, 16 hexadecimal digits, found \"" +
                           EscapedText(value) + "\"");
    }
    record.doseHash = value;
  }
  // at now has to be the checksum line's index. next never moves it beyond that, so lines[at]
  // exists for the message.
  if (at + 1 != lines.size()) {
    throw InputError(label, static_cast<int>(at) + 1,
                     "expected the checksum line after the result's hash, found \"" +
                         EscapedText(lines[at]) + "\"");
  }
  return record;
}

}  // namespace kelvane
