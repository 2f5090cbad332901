/*
 * Describes a phantom as a small JSON file and checks, reads and writes that file. Parsing streams
 * the text through PhantomReader, which collects the top-level values with their lines;
 * ParsePhantomConditions takes the known keys out, refuses what is left over, and hands the result
 * to FindPhantomFaults. Both writers run the same check before they touch the disk, so what they
 * write obeys the rules that reading enforces. The remaining functions derive things from the
 * conditions: the tally grid, the set of files for a run, and the lines shown to the user.
 */
#include "formats/run_conditions/phantom_conditions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "formats/run_conditions/run_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// The count of cells of `width` that cover `extent`, a hair of rounding (1e-9 of a cell) not
// counting as one more.
int CellsCovering(double extent, double width) {
  // A quotient that rounding has pushed to 150.00000000000003 gives 150 cells, not 151, while
  // 150.5 gives 151. `width` must be greater than zero.
  return static_cast<int>(std::ceil(extent / width - 1e-9));
}

// PhantomPresets and FindPhantomPreset hand out views of this table, which lasts as long as the
// program. Its order is the order of the names in messages.
constexpr std::array<PhantomPreset, 5> kPresets = {{
    {"default", 0.0, 40.0, "ICRUSoft.dat", "ICRU four-component soft tissue"},
    {"ctdi-head", 16.0, 15.0, "pmma.dat", "PMMA"},
    {"ctdi-body", 32.0, 15.0, "pmma.dat", "PMMA"},
    {"wide-beam", 30.0, 60.0, "polyethylene.dat", "polyethylene"},
    {"long-water", 32.0, 100.0, "water.dat", "water"},
}};

// The two spellings of "slices", shared by the writer and the parser so that a written file reads
// back.
constexpr std::string_view kFolded = "folded";
constexpr std::string_view kBothHalves = "both-halves";

// The other files of a run's working directory, which the material's data must not be taken
// from.
constexpr std::array<std::string_view, 4> kOtherInputs = {"joken.dat", "AirMUtr.dat", "Mus.dat",
                                                          kPhantomFileName};
constexpr std::size_t kMaxMaterialFileBytes = 255;

// The shortest text that reads back as `value`: 0.1, 40, 1e-05.
std::string Shortest(double value) {
  // Without a format argument to_chars gives the shortest text that restores the double, at most
  // 24 characters, so the buffer cannot run out and the error code needs no look.
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// An empty text means no fault, here and in MaterialFileFault; `add` in FindPhantomFaults relies
// on it. Both bounds are allowed, and NaN and infinity are refused.
std::string RangeFault(std::string_view what, double value, double low, double high) {
  if (std::isfinite(value) && value >= low && value <= high) return "";
  return "expected " + std::string(what) + " from " + Shortest(low) + " to " + Shortest(high) +
         " cm, found " + Shortest(value) + " cm";
}

// WriteRunSet joins this name to two directories, so it must not hold a separator that would lead
// elsewhere. The test for a leading dot also refuses "." and "..".
std::string MaterialFileFault(std::string_view name) {
  const std::string expected =
      "expected the material's data file as a plain file name of the working directory (not "
      "empty or hidden, no \"/\", \"\\\" or control character, at most " +
      std::to_string(kMaxMaterialFileBytes) + " bytes), found \"" + EscapedText(name) + "\"";
  if (name.empty() || name.front() == '.' || name.size() > kMaxMaterialFileBytes ||
      !IsValidUtf8(name)) {
    return expected;
  }
  for (const char c : name) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would count as
    // control characters below 0x20; the cast keeps such names allowed.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return expected;
  }
  for (const std::string_view other : kOtherInputs) {
    if (name == other) {
      return "expected the material's data file, found \"" + std::string(name) +
             "\", another input of the run";
    }
  }
  return "";
}

// A value of the file as its reader met it, with the line it stands on.
struct Value {
  enum class Kind { kNull, kBoolean, kNumber, kString, kObject, kArray } kind = Kind::kNull;
  // True only for a whole number that fits std::int64_t; `integer` is then exact. A boolean leaves
  // it false and keeps 0 or 1 in `integer`.
  bool integral = false;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
  int line = 0;
};

// Gives scalars by their value, so that a message can say found "abc" or found true, and nested
// values by their kind alone.
std::string KindName(const Value& value) {
  switch (value.kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBoolean:
      return value.integer != 0 ? "true" : "false";
    case Value::Kind::kNumber:
      return value.integral ? std::to_string(value.integer) : Shortest(value.number);
    case Value::Kind::kString:
      return "\"" + EscapedText(value.text) + "\"";
    case Value::Kind::kObject:
      return "an object";
    case Value::Kind::kArray:
      return "an array";
  }
  return "";
}

// Counts the bytes the JSON parser has taken, so that each event can be placed on its line.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The count lives outside the iterator because the parser works on copies: all copies advance
  // the same counter, which must outlive them.
  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  // Steps through the prefix form, so the byte is counted once.
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    // Position alone decides, as this serves to find the end of the text.
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  std::size_t* taken_;
};

// The top-level object's keys and values, each with its line; a repeated key, a nested value
// or anything but an object at the top is refused as it is met.
class PhantomReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps a view and a reference, so both the text and the label must outlive the reader.
  PhantomReader(std::string_view text, const std::string& label) : text_(text), label_(label) {}

  // Advanced by the CountingIterators, not by this class; TokenLine and Open turn it into a line.
  std::size_t taken = 0;
  // Sorted by key, so the order of the file survives only in each value's line.
  std::map<std::string, Value> values;
  // The line of the opening brace, used in messages about a key that is not there.
  int objectLine = 1;

  // The line of the byte `index`.
  int LineAt(std::size_t index) const {
    // A parse error may be placed at the very end of the text, so the index is held within it.
    index = std::min(index, text_.size());
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + index, '\n'));
  }
  // The line of the token just read: the parser has taken it and at most one byte after it.
  int TokenLine() const { return LineAt(taken >= 2 ? taken - 2 : 0); }

  // The handlers return true to let the parser go on; a refusal is thrown instead, so that it
  // carries its own line and message.
  bool null() override { return Scalar(Value{}); }
  bool boolean(bool val) override {
    Value value;
    value.kind = Value::Kind::kBoolean;
    value.integer = val ? 1 : 0;
    return Scalar(value);
  }
  bool number_integer(number_integer_t val) override {
    Value value;
    value.kind = Value::Kind::kNumber;
    value.integral = true;
    value.integer = val;
    value.number = static_cast<double>(val);
    return Scalar(value);
  }
  bool number_unsigned(number_unsigned_t val) override {
    Value value;
    value.kind = Value::Kind::kNumber;
    // The parser reports non-negative whole numbers here and negative ones through number_integer.
    // A value above INT64_MAX does not fit `integer`, so it keeps only its double and no longer
    // counts as integral.
    value.integral = val <= static_cast<std::uint64_t>(INT64_MAX);
    value.integer = value.integral ? static_cast<std::int64_t>(val) : 0;
    value.number = static_cast<double>(val);
    return Scalar(value);
  }
  bool number_float(number_float_t val, const string_t&) override {
    Value value;
    value.kind = Value::Kind::kNumber;
    // `integral` stays false, so "version": 1.0 is refused, whereas a length may be written as 40
    // or 40.0.
    value.number = val;
    return Scalar(value);
  }
  bool string(string_t& val) override {
    Value value;
    value.kind = Value::Kind::kString;
    value.text = val;
    return Scalar(value);
  }
  // JSON text has no binary values; the base class merely demands the override.
  bool binary(binary_t&) override { return Scalar(Value{}); }
  bool start_object(std::size_t) override { return Open(Value::Kind::kObject); }
  bool end_object() override {
    // Open refuses a value nested in the object, so depth_ is 0 outside the object and 1 inside
    // it.
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return Open(Value::Kind::kArray); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& val) override {
    const int line = TokenLine();
    // By the time a key is met, the value of the one before has been stored, so looking in
    // `values` finds every earlier key.
    if (values.count(val) != 0) {
      throw InputError(label_, line,
                       "expected each key once, found \"" + EscapedText(val) + "\" again");
    }
    // The value arrives in a later event, so Scalar and Open need the key and its line kept here.
    key_ = val;
    keyLine_ = line;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    std::string detail = error.what();
    // Cuts the library's prefix with its own line and column, leaving "syntax error ...";
    // InputError supplies the line.
    if (const std::size_t colon = detail.find(": "); colon != std::string::npos) {
      detail.erase(0, colon + 2);
    }
    // The parser counts bytes from 1 and LineAt from 0. Position 0 is kept as it is, since
    // subtracting from it would wrap round.
    throw InputError(label_, LineAt(position > 0 ? position - 1 : 0),
                     "expected the JSON object of the phantom: " + detail);
  }

 private:
  bool Scalar(Value value) {
    // A bare number, text or null as the whole document ends here; Refuse does not return.
    if (depth_ == 0) Refuse(value);
    value.line = TokenLine();
    if (depth_ == 1) values.emplace(key_, std::move(value));
    return true;
  }
  bool Open(Value::Kind kind) {
    Value value;
    value.kind = kind;
    if (depth_ == 0 && kind == Value::Kind::kObject) {
      objectLine = LineAt(taken > 0 ? taken - 1 : 0);  // the brace, the last byte taken
    } else if (depth_ == 0) {
      Refuse(value);
    } else if (depth_ == 1) {
      // Names the line of the key, which may differ from that of the bracket when the value starts
      // on a later line.
      throw InputError(label_, keyLine_,
                       "expected a number, a text or null for \"" + EscapedText(key_) +
                           "\", found " + KindName(value));
    }
    ++depth_;
    return true;
  }
  [[noreturn]] void Refuse(const Value& value) const {
    throw InputError(label_, TokenLine(),
                     "expected the JSON object of the phantom, found " + KindName(value));
  }

  std::string_view text_;
  const std::string& label_;
  int depth_ = 0;
  std::string key_;
  int keyLine_ = 1;
};

}  // namespace

// A phantom with the result file's cell widths and slice layout that fits inside its grid gets
// that grid whole, even when it is smaller. The widths are compared exactly: the slightest
// difference leads to a grid built to measure.
DoseGrid GridForPhantom(const PhantomConditions& phantom, double diameter) {
  const DoseGrid resultFileGrid;
  if (phantom.slices == resultFileGrid.SliceLayout() &&
      phantom.ringWidth == resultFileGrid.RingWidth() &&
      phantom.sliceWidth == resultFileGrid.SliceWidth() &&
      diameter <= 2.0 * resultFileGrid.Radius() && phantom.length <= resultFileGrid.Length()) {
    return resultFileGrid;
  }
  const bool folded = phantom.slices == DoseGrid::Slices::kFoldedByAbsoluteZ;
  // Rings cover the radius. Folded slices cover half the length, because z and -z share a slice:
  // 60 cm in slices of 1 cm need 30 cells folded and 60 with both halves.
  return DoseGrid(CellsCovering(diameter / 2.0, phantom.ringWidth), phantom.ringWidth,
                  CellsCovering(folded ? phantom.length / 2.0 : phantom.length, phantom.sliceWidth),
                  phantom.sliceWidth, phantom.slices);
}

std::span<const PhantomPreset> PhantomPresets() {
  return kPresets;
}

// Matches the exact spelling, case included. The result points into kPresets and is null for an
// unknown name.
const PhantomPreset* FindPhantomPreset(std::string_view name) {
  for (const PhantomPreset& preset : kPresets) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

std::string PhantomPresetNames() {
  std::string names;
  for (const PhantomPreset& preset : kPresets) {
    if (!names.empty()) names.append(", ");
    names.append(preset.name);
  }
  return names;
}

// Only the name, length and material file come from the preset; cell widths, slice layout and
// table position keep the defaults of PhantomConditions.
PhantomConditions PresetConditions(const PhantomPreset& preset) {
  PhantomConditions conditions;
  conditions.preset = preset.name;
  conditions.length = preset.length;
  conditions.materialFile = preset.materialFile;
  return conditions;
}

// Gathers the faults in a fixed order instead of stopping at the first; an empty list means the
// conditions can be used. Each key is spelled as in the JSON file, which lets
// ParsePhantomConditions look up its line.
std::vector<PhantomFault> FindPhantomFaults(const PhantomConditions& conditions) {
  std::vector<PhantomFault> faults;
  const auto add = [&](std::string_view key, std::string reason) {
    // Drops empty reasons, so the results of RangeFault and MaterialFileFault can be passed in
    // unchecked.
    if (!reason.empty()) faults.push_back({key, std::move(reason)});
  };
  // An empty name stands for a phantom set by hand and is no fault.
  if (!conditions.preset.empty() && FindPhantomPreset(conditions.preset) == nullptr) {
    add("preset", "expected a preset of " + PhantomPresetNames() + " or null, found \"" +
                      EscapedText(conditions.preset) + "\"");
  }
  add("length_cm",
      RangeFault("a phantom length", conditions.length, kMinPhantomLength, kMaxPhantomLength));
  add("material_file", MaterialFileFault(conditions.materialFile));
  add("ring_width_cm",
      RangeFault("a ring width", conditions.ringWidth, kMinCellWidth, kMaxCellWidth));
  add("slice_width_cm",
      RangeFault("a slice width", conditions.sliceWidth, kMinCellWidth, kMaxCellWidth));
  const double position = conditions.tablePosition;
  // The ends themselves are excluded: with 40 cm, 19.9 passes and 20 does not. The comparison is
  // negated so that a NaN length fails as well.
  if (!std::isfinite(position) || !(std::fabs(position) < 0.5 * conditions.length)) {
    add("table_position_cm", "expected a table position within the phantom, |z| < " +
                                 CGeneral(0.5 * conditions.length) + " cm, found " +
                                 CGeneral(position) + " cm");
  } else if (position != 0 && conditions.slices != DoseGrid::Slices::kBothHalves) {
    // Folding puts z and -z into one slice, so an offset to one side could not be told from its
    // mirror image. This is tested only for a position inside the phantom, which therefore gets at
    // most one fault.
    add("table_position_cm",
        "expected a table position of 0 with slices folded by |z| (an offset beam needs "
        "\"slices\": \"both-halves\"), found " +
            CGeneral(position) + " cm");
  }
  return faults;
}

std::string FormatPhantomConditions(const PhantomConditions& conditions) {
  // The ordered type writes the keys as they are added here; the plain one would sort them and
  // move "format" and "version" from the top.
  nlohmann::ordered_json json;
  json["format"] = kPhantomFormat;
  json["version"] = kPhantomFormatVersion;
  // The parser refuses an empty text as a preset, so a phantom set by hand must be written as
  // null.
  if (conditions.preset.empty()) {
    json["preset"] = nullptr;
  } else {
    json["preset"] = conditions.preset;
  }
  json["length_cm"] = conditions.length;
  json["material_file"] = conditions.materialFile;
  json["ring_width_cm"] = conditions.ringWidth;
  json["slice_width_cm"] = conditions.sliceWidth;
  json["slices"] = conditions.slices == DoseGrid::Slices::kBothHalves ? kBothHalves : kFolded;
  if (conditions.tablePosition != 0) json["table_position_cm"] = conditions.tablePosition;
  // dump throws for a text that is not valid UTF-8 and writes null for a non-finite number.
  // FindPhantomFaults refuses both, which is why the writers call it first.
  return json.dump(2) + "\n";
}

// The order of the checks decides which message a bad file gets. Format and version come first, so
// that a file of a later version is refused as such and not for a key it has added. Values are
// checked against their ranges last, since some of those depend on other keys.
PhantomConditions ParsePhantomConditions(std::string_view text, const std::string& label) {
  PhantomReader reader(text, label);
  // Both iterators share the reader's counter, but only `first` and its copies advance it.
  CountingIterator first(text.data(), &reader.taken);
  CountingIterator last(text.data() + text.size(), &reader.taken);
  // The result is not needed: each refusal is thrown, so coming back means that the whole text was
  // one flat object.
  nlohmann::json::sax_parse(first, last, &reader);

  std::map<std::string, Value>& values = reader.values;
  // Always throws, so the code after a call may count on the value having passed.
  const auto refuse = [&](const Value& value, const std::string& expected) {
    throw InputError(label, value.line, "expected " + expected + ", found " + KindName(value));
  };
  // Removes what it returns; whatever remains in `values` at the end is therefore an unknown key.
  const auto take = [&](const std::string& key) -> std::optional<Value> {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    Value value = found->second;
    values.erase(found);
    return value;
  };

  const std::optional<Value> format = take("format");
  if (!format) {
    throw InputError(label, reader.objectLine,
                     "expected the key \"format\": \"" + std::string(kPhantomFormat) + "\"");
  }
  if (format->kind != Value::Kind::kString || format->text != kPhantomFormat) {
    refuse(*format, "\"format\": \"" + std::string(kPhantomFormat) + "\"");
  }
  const std::optional<Value> version = take("version");
  if (!version) {
    throw InputError(label, reader.objectLine,
                     "expected the key \"version\": " + std::to_string(kPhantomFormatVersion));
  }
  // Only a whole number above the supported version gets this message. A lower one, a fraction or
  // a text falls through to the next test.
  if (version->kind == Value::Kind::kNumber && version->integral &&
      version->integer > kPhantomFormatVersion) {
    throw InputError(label, version->line,
                     "expected version " + std::to_string(kPhantomFormatVersion) +
                         ", found version " + std::to_string(version->integer) +
                         ", newer than this program reads");
  }
  if (version->kind != Value::Kind::kNumber || !version->integral ||
      version->integer != kPhantomFormatVersion) {
    refuse(*version, "\"version\": " + std::to_string(kPhantomFormatVersion));
  }

  PhantomConditions conditions;
  // Where each key stood, for faults found after parsing. The views refer to string literals, so
  // they stay valid.
  std::map<std::string_view, int> lines;
  if (const std::optional<Value> preset = take("preset")) {
    lines["preset"] = preset->line;
    if (preset->kind == Value::Kind::kString) {
      conditions.preset = preset->text;
      // Inside the program an empty name means no preset, so an empty text in the file would pass
      // for null. An unknown name is left to FindPhantomFaults.
      if (conditions.preset.empty()) refuse(*preset, "a preset's name or null");
    } else if (preset->kind != Value::Kind::kNull) {
      refuse(*preset, "a preset of " + PhantomPresetNames() + " or null");
    }
  }
  // A missing key leaves `target` at its default and has no entry in `lines`.
  const auto number = [&](const char* key, double& target, const char* what) {
    if (const std::optional<Value> value = take(key)) {
      if (value->kind != Value::Kind::kNumber) refuse(*value, std::string(what) + " in cm");
      target = value->number;
      lines[key] = value->line;
    }
  };
  number("length_cm", conditions.length, "a phantom length");
  if (const std::optional<Value> material = take("material_file")) {
    if (material->kind != Value::Kind::kString) refuse(*material, "the material's data file");
    conditions.materialFile = material->text;
    lines["material_file"] = material->line;
  }
  number("ring_width_cm", conditions.ringWidth, "a ring width");
  number("slice_width_cm", conditions.sliceWidth, "a slice width");
  if (const std::optional<Value> slices = take("slices")) {
    if (slices->kind == Value::Kind::kString && slices->text == kFolded) {
      conditions.slices = DoseGrid::Slices::kFoldedByAbsoluteZ;
    } else if (slices->kind == Value::Kind::kString && slices->text == kBothHalves) {
      conditions.slices = DoseGrid::Slices::kBothHalves;
    } else {
      refuse(*slices, "\"slices\": \"folded\" (by |z|) or \"both-halves\"");
    }
    lines["slices"] = slices->line;
  }
  number("table_position_cm", conditions.tablePosition, "a table position");
  // With several unknown keys on one line, the alphabetically first is named, because the map is
  // sorted and min_element keeps the first of equals.
  if (!values.empty()) {
    // The first unknown key in the file's order.
    const auto first = std::min_element(values.begin(), values.end(), [](auto& a, auto& b) {
      return a.second.line < b.second.line;
    });
    throw InputError(label, first->second.line,
                     "expected the keys format, version, preset, length_cm, material_file, "
                     "ring_width_cm, slice_width_cm, slices and table_position_cm, found \"" +
                         EscapedText(first->first) + "\"");
  }
  const std::vector<PhantomFault> faults = FindPhantomFaults(conditions);
  if (!faults.empty()) {
    // Only the first fault is reported. If its key is not in the file, the fault lies in a default
    // value, and the message points to the opening brace.
    const auto line = lines.find(faults.front().key);
    throw InputError(label, line != lines.end() ? line->second : reader.objectLine,
                     faults.front().reason);
  }
  return conditions;
}

bool HasPhantomFile(const std::filesystem::path& directory) {
  // Anything there but nothing counts, so that a file that cannot be looked at is refused by
  // its reader rather than taken for an absent one.
  std::error_code ec;
  // symlink_status does not follow links, so a link that leads nowhere also counts as a file that
  // is there.
  return std::filesystem::symlink_status(directory / kPhantomFileName, ec).type() !=
         std::filesystem::file_type::not_found;
}

PhantomConditions LoadPhantomConditions(const std::filesystem::path& directory) {
  // Without the file the defaults of PhantomConditions hold, and nothing is read.
  if (!HasPhantomFile(directory)) return PhantomConditions{};
  const std::string label(kPhantomFileName);
  return ParsePhantomConditions(
      ReadBoundedFile(directory / kPhantomFileName, label, {64u << 10, 4096, "a phantom file"}),
      label);
}

void WritePhantomConditions(const PhantomConditions& conditions,
                            const std::filesystem::path& path) {
  // Checked before the file is opened, so faulty conditions leave an existing file as it was.
  const std::vector<PhantomFault> faults = FindPhantomFaults(conditions);
  if (!faults.empty()) {
    throw RunError(path.filename().string() + ": " + std::string(faults.front().key) + ": " +
                   faults.front().reason);
  }
  WriteFileAtomically(path, FormatPhantomConditions(conditions));
}

// Does all checking and reading first and writes in one call at the end, so that a refusal leaves
// the directory untouched. Returns the path of the material file it added, or an empty path when
// it added none.
std::filesystem::path WriteRunSet(const std::filesystem::path& jokenPath,
                                  std::string_view jokenText, const PhantomConditions& phantom,
                                  const std::filesystem::path& materialsDirectory) {
  const std::vector<PhantomFault> faults = FindPhantomFaults(phantom);
  if (!faults.empty()) {
    throw RunError(std::string(kPhantomFileName) + ": " + std::string(faults.front().key) + ": " +
                   faults.front().reason);
  }
  // Empty for a bare file name; the joined paths are then relative to the current directory.
  const std::filesystem::path directory = jokenPath.parent_path();
  const std::string phantomText = FormatPhantomConditions(phantom);
  std::vector<FileToWrite> files;
  std::string material;
  std::filesystem::path copied;
  // This one material is neither looked for nor copied here.
  if (phantom.materialFile != "ICRUSoft.dat") {
    const std::filesystem::path target = directory / phantom.materialFile;
    const std::filesystem::path source = materialsDirectory / phantom.materialFile;
    std::error_code ec;
    // Again without following links: a link to nowhere counts as there and is read for the
    // comparison, not written over.
    const bool there =
        std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
    try {
      material = ReadBoundedFile(source, source.string(), kInputFileLimits);
      // A file with the same bytes is left alone and not reported as copied. Different bytes are
      // refused, because the file may be the user's own.
      if (there && ReadBoundedFile(target, target.string(), kInputFileLimits) != material) {
        throw RunError(target.string() + ": expected the material file " + source.string() +
                       ", found another file of that name, which is not replaced (remove it, "
                       "or run in another directory)");
      }
    } catch (const InputError& error) {
      throw RunError(error.what());
    }
    if (!there) {
      files.push_back({target, material});
      copied = target;
    }
  }
  files.push_back({directory / kPhantomFileName, phantomText});
  files.push_back({jokenPath, jokenText});
  WriteFileSetAtomically(files);
  return copied;
}

// Looks only at the second line. An unreadable file, a single line or a line without the mark
// gives an empty name, never an error.
std::string MaterialNameOf(const std::filesystem::path& materialFile) {
  std::string text;
  try {
    text = ReadBoundedFile(materialFile, materialFile.string(), kInputFileLimits);
  } catch (const InputError&) {
    return "";
  }
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return "";
  // In "a\nbc\nd" the line feeds are at 1 and 4, so the count is 4 - 1 - 1 = 2, giving "bc". With
  // no second line feed the count becomes huge, and substr cuts it to the rest of the text.
  std::string line = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  constexpr std::string_view kMark = "material = ";
  const std::size_t mark = line.find(kMark);
  // The mark may stand anywhere in the line; everything after it is the name.
  return mark == std::string::npos ? "" : line.substr(mark + kMark.size());
}

std::vector<std::string> PhantomDialogueLines(const PhantomConditions& conditions, double diameter,
                                              const std::string& materialName) {
  std::vector<std::string> lines;
  lines.push_back(" Phantom: " + (conditions.preset.empty() ? "set by hand" : conditions.preset) +
                  ", " + CFixed(conditions.length, 1) + " cm long, " + CFixed(diameter, 1) +
                  " cm across");
  lines.push_back(" Material: " + (materialName.empty() ? "not named" : materialName) + " (" +
                  conditions.materialFile + ")");
  std::string grid;
  try {
    // `diameter` is not covered by FindPhantomFaults, so the grid may still be refused here. The
    // reason then takes the place of the description, and the other lines are still shown.
    grid = GridForPhantom(conditions, diameter).Describe();
  } catch (const std::invalid_argument& error) {
    grid = error.what();
  }
  lines.push_back(" Tally grid: " + grid);
  return lines;
}

std::vector<std::string> PhantomDialogueOf(const std::filesystem::path& directory,
                                           const PhantomConditions& conditions) {
  // A run without a phantom file gets no extra lines, and "joken.dat" is not read on this path.
  // Otherwise a failure to load it passes on to the caller.
  if (!HasPhantomFile(directory)) return {};
  const double diameter = LoadRunConditions(directory / "joken.dat").phantomDiameter;
  return PhantomDialogueLines(conditions, diameter,
                              MaterialNameOf(directory / conditions.materialFile));
}

}  // namespace kelvane
