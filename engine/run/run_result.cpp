/*
 * Turns the exact sums of a run into its result files, reads those files back, and merges several
 * runs into one. RunSums is the hub: FormatRunSums and ReadRunSums carry it to and from text,
 * Hdf5ResultOf and RunSumsFromHdf5 to and from an HDF5 result. WriteRunResult normalises a tally,
 * formats the files and commits them as one set, tied together by the result file's hash.
 * MergeRunFiles reads and checks its inputs, folds them together with MergeProblem and then
 * MergeRuns, and writes through WriteRunResult. MergeProblem must have found nothing before
 * MergeRuns is called, because MergeRuns checks nothing itself.
 */
#include "engine/run/run_result.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "engine/tally/chamber_tally.h"
#include "formats/result/chamber_file.h"
#include "formats/result/hdf5_result.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// A sums file holds 14 words of 17 bytes a cell (112011 words on the result file's grid) and a
// few hundred lines of joken.dat: 1 GiB holds grids of up to about 4.5 million cells.
constexpr FileLimits kRunSumsLimits{std::size_t{1} << 30, 4096, "a run sums file"};
constexpr const char* kSumsTitle = "Kelvane run sums";
// The key carries its own " = ", so ReadRunSums can test the last line with starts_with and take
// what follows the key's length as the hash.
constexpr const char* kChecksumKey = "checksum fnv1a64 = ";
constexpr const char* kDoseHashKey = "dose fnv1a64";
// The texts of the stops, in RunStop's order.
constexpr const char* kStops[] = {"history count reached", "target reached", "merged",
                                  "checkpoint"};

// The stops as a message expects them: "\"history count reached\", ... or \"merged\"", with
// "checkpoint" for a sums file (an HDF5 result is never a checkpoint's).
std::string StopsExpected(bool checkpoint) {
  // Leaving out the last entry is what drops "checkpoint", so "checkpoint" must stay at the end of
  // kStops.
  const std::size_t count = std::size(kStops) - (checkpoint ? 0 : 1);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    // The separator goes before each text: nothing before the first, " or " before the last, ", "
    // before the others. With three stops, i = 0 adds "", i = 1 adds ", " and i = 2 adds " or ".
    text += i == 0 ? "" : i + 1 == count ? " or " : ", ";
    text += std::string("\"") + kStops[i] + '"';
  }
  return text;
}
// The most histories one run can have: kMaxChunks chunks of kChunkHistories (a single-stream
// run, at most 2^31 - 1 in each of its bins, has fewer).
constexpr std::uint64_t kMaxRunHistories = kMaxChunks * static_cast<std::uint64_t>(kChunkHistories);

// Hexadecimal floating point ("0x1.388p+13"), written and read the same in every locale.
std::string HexDouble(double value) {
  char text[64];
  // The sign is taken off first because std::to_chars writes no "0x", and the prefix has to stand
  // between the sign and the digits. std::signbit also sees the sign of -0.0, which a comparison
  // with 0 would miss.
  const bool negative = std::signbit(value);
  const auto written =
      std::to_chars(text, text + sizeof text, negative ? -value : value, std::chars_format::hex);
  return (negative ? "-0x" : "0x") + std::string(text, written.ptr);
}

// Reads what HexDouble writes for a value that is not negative. std::from_chars takes no "0x" in
// hexadecimal format, so the prefix is required and removed here. The whole text must be used up,
// but infinities and NaN can still pass, so callers check the range of the value they get.
bool ParseHexDouble(std::string_view text, double& value) {
  if (!text.starts_with("0x")) return false;
  text.remove_prefix(2);
  const auto parsed =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// Reads a whole number that fills the entire text. std::from_chars skips no blanks, takes no
// leading "+" and reports overflow as an error; comparing the end pointer refuses trailing
// characters, so "12x" fails although 12 was read. Empty text fails too. For an unsigned Number a
// minus sign is refused.
template <class Number>
bool ParseWhole(std::string_view text, Number& value, int base = 10) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// 16 lower-case hexadecimal digits, as Fnv1a64Hex writes them.
bool IsHash(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A width in cm, shortest round-trip decimal, the same in every locale.
std::string WidthText(double value) {
  char text[32];
  // The shortest form that reads back as the same double: 0.1 is written "0.1". Since nothing is
  // lost on the way through a sums file, MergeProblem can compare grids, lengths and positions for
  // exact equality.
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// "200 0.1 40 0.5 folded": the grid line's value.
std::string GridText(const DoseGrid& grid) {
  return std::to_string(grid.Rings()) + " " + WidthText(grid.RingWidth()) + " " +
         std::to_string(grid.SliceCount()) + " " + WidthText(grid.SliceWidth()) + " " +
         (grid.Folded() ? "folded" : "both-halves");
}

// The reverse of GridText: five blank-separated fields, the ring count and width, the slice count
// and width, and the layout word. Text that does not fit gives an empty result and not an
// exception, so that ReadRunSums can name the line in its own message.
std::optional<DoseGrid> ParseGrid(std::string_view text) {
  const std::vector<std::string_view> fields = SpaceSeparatedFields(text);
  if (fields.size() != 5) return std::nullopt;
  int rings = 0;
  int slices = 0;
  double ringWidth = 0.0;
  double sliceWidth = 0.0;
  const auto real = [](std::string_view field, double& value) {
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == field.data() + field.size();
  };
  if (!ParseWhole(fields[0], rings) || !real(fields[1], ringWidth) ||
      !ParseWhole(fields[2], slices) || !real(fields[3], sliceWidth)) {
    return std::nullopt;
  }
  DoseGrid::Slices layout = DoseGrid::Slices::kFoldedByAbsoluteZ;
  if (fields[4] == "both-halves") {
    layout = DoseGrid::Slices::kBothHalves;
  } else if (fields[4] != "folded") {
    return std::nullopt;
  }
  // The DoseGrid constructor judges the numbers themselves; its std::invalid_argument is turned
  // into the same empty result as a field that cannot be read.
  try {
    return DoseGrid(rings, ringWidth, slices, sliceWidth, layout);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::string BandText(const TallyBand& band) {
  return "rings " + std::to_string(band.ringFirst) + "-" + std::to_string(band.ringLast) +
         " of slices " + std::to_string(band.sliceFirst) + "-" + std::to_string(band.sliceLast);
}

// "seed 3, the 68719476736 numbers from number 3458764513820540928".
std::string StreamText(const StreamRange& range) {
  // StreamRangeText gives "SEED FIRST COUNT", and the two blanks are found to cut it up. For "3
  // 3458764513820540928 68719476736", first is 2 and count is 22, so the first number is the 19
  // characters from 2 (22 - 1 - 2) and the count is the rest from 22. A change of that text's
  // layout would break this.
  const std::string text = StreamRangeText(range);
  const std::size_t first = text.find(' ') + 1;
  const std::size_t count = text.find(' ', first) + 1;
  return "seed " + std::to_string(range.seed) + ", the " + text.substr(count) +
         " numbers from number " + text.substr(first, count - 1 - first);
}

bool SameBand(const TallyBand& a, const TallyBand& b) {
  return a.ringFirst == b.ringFirst && a.ringLast == b.ringLast && a.sliceFirst == b.sliceFirst &&
         a.sliceLast == b.sliceLast;
}

// The first two streams of `streams` that overlap, by their indices; none when none do.
std::optional<std::pair<std::size_t, std::size_t>> OverlappingStreams(
    const std::vector<StreamRange>& streams) {
  // Indices are sorted, not the streams, so that the answer can name positions in the caller's
  // list and the list itself stays in the order of the seeds.
  std::vector<std::size_t> order(streams.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return streams[a].first < streams[b].first; });
  // Sorted by their first numbers, a stream that overlaps any other overlaps its neighbour.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (Overlap(streams[order[i - 1]], streams[order[i]])) {
      // Sorting can put a later stream first, so the pair is set back into list order. If stream 0
      // begins at 500 and stream 1 begins at 100 and reaches past it, the sorted order is 1, 0 and
      // the result is {0, 1}.
      return std::pair{std::min(order[i - 1], order[i]), std::max(order[i - 1], order[i])};
    }
  }
  return std::nullopt;
}

// Whether two paths name the same file: the same file when both exist, else the same path once
// made absolute and normal.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // When both files exist the file system decides, which sees through links and different
  // spellings of one path. If that query fails, the comparison of paths below decides instead.
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const auto normal = [](const std::filesystem::path& path) {
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists and tidies the rest, so
    // an output not yet written can still be compared with an input in the same linked directory.
    // Only if that fails is the path compared by its text alone.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (!error) return canonical;
    return std::filesystem::absolute(path, error).lexically_normal();
  };
  return normal(a) == normal(b);
}

// Works on its own copy of the path and replaces only the last extension: "a.b.dose" becomes
// "a.b.sums". A path without an extension gets one.
std::filesystem::path WithExtension(std::filesystem::path path, const char* extension) {
  return path.replace_extension(extension);
}

// Now in UTC, "2027-01-02T03:04:05Z".
std::string UtcDateNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  // gmtime_r fills the local struct, whereas gmtime would return a buffer shared by the whole
  // process.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The HDF5 result of a run from its plain data: the normalised `tally` (each cell a
// single-precision value, the total their single-precision sum, as the result file), the
// sigmas in per cent of the dose, the run's sums and conditions.
Hdf5Result Hdf5ResultOf(const RunSums& run, const DoseTally& tally,
                        const RunUncertainty& uncertainty, const RunConditions& conditions,
                        std::int64_t histories) {
  const LoadedDoseGrid& sigmaPercent = uncertainty.sigmaPercent;
  Hdf5Result result;
  result.engineVersion = run.version;
  result.material = run.material;
  result.dataHashes = run.dataHashes;
  result.seeds = run.seeds;
  result.streams = StreamRangesText(run.streams);
  result.histories = histories;
  result.runDate = UtcDateNow();
  const DoseGrid& grid = tally.grid;
  result.dose = DoseMap(grid);
  result.sigma = DoseMap(grid);
  for (int slice = 1; slice <= grid.SliceCount(); ++slice) {
    for (int ring = 1; ring <= grid.Rings(); ++ring) {
      // Each part is rounded to single precision before the total is formed, and the total is a
      // float sum too. Adding the doubles and rounding once could differ in the last digit from
      // the result file.
      const auto primary = static_cast<float>(tally.DosePerAirKerma(1, slice, ring));
      const auto scattered = static_cast<float>(tally.DosePerAirKerma(2, slice, ring));
      // The order total, primary, scattered gives components 0, 1 and 2, the same numbering by
      // which the sigmas are looked up below. Slices and rings count from 1.
      const float doses[3] = {primary + scattered, primary, scattered};
      for (int component = 0; component < 3; ++component) {
        const double dose = doses[component];
        result.dose.At(component, slice, ring) = dose;
        // The sigma changes from per cent of the dose to the dose's own unit: a dose of 0.2 at 1.5
        // per cent gives 0.003. At a dose of 0 this would give 0, which would read as an exact
        // value, so the cell gets NaN.
        result.sigma.At(component, slice, ring) =
            dose != 0.0 ? dose * sigmaPercent.At(component, slice, ring) / 100.0
                        : std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  result.referenceSigmaPercent = uncertainty.referenceSigmaPercent;
  result.sums.words = run.sums.Words();
  result.sums.referenceComputed = run.referenceComputed;
  result.sums.computedReference = run.computedReference;
  result.sums.requestedHistories = run.requestedHistories;
  result.sums.band = {run.band.ringFirst, run.band.ringLast, run.band.sliceFirst,
                      run.band.sliceLast};
  result.sums.stop = RunStopText(run.stop);
  result.sums.target = run.target;
  // The lines are joined with "\n" and RunSumsFromHdf5 splits them again with TextLines, so the
  // run's conditions come back line for line.
  for (const std::string& line : run.jokenLines) result.jokenText += line + "\n";
  // The phantom as the sums record it: its length, its material's file (the first data file)
  // and the tally grid.
  PhantomConditions& phantom = result.phantom;
  phantom.length = run.phantomLength;
  phantom.preset = run.phantomPreset;
  if (!run.dataHashes.empty()) phantom.materialFile = run.dataHashes.front().first;
  phantom.ringWidth = grid.RingWidth();
  phantom.sliceWidth = grid.SliceWidth();
  phantom.slices = grid.SliceLayout();
  result.phantomJson = FormatPhantomConditions(phantom);
  result.conditions = conditions;
  return result;
}

// The sums of the run whose HDF5 result is `result`, checked as ReadRunSums checks a sums file:
// the seeds, each once, with their streams, which overlap no other; a band within the grid; the
// words of the grid's sums; conditions the engine runs. Errors name `label`.
RunSums RunSumsFromHdf5(const Hdf5Result& result, const std::string& label) {
  // An HDF5 result has no text lines to point at, so the line number in these errors is 0 and the
  // message names the dataset instead.
  const auto bad = [&](const std::string& what) {
    return InputError(label, 0, "expected " + what);
  };
  RunSums run;
  run.version = result.engineVersion;
  for (const std::uint64_t seed : result.seeds) {
    if (seed > kMaxSeed || std::find(run.seeds.begin(), run.seeds.end(), seed) != run.seeds.end()) {
      throw bad("/seeds from 0 to " + std::to_string(kMaxSeed) + ", each once, found " +
                std::to_string(seed));
    }
    run.seeds.push_back(seed);
  }
  // Takes one "SEED FIRST COUNT" off the front at a time. When no ", " is left, find gives npos,
  // the substr takes the whole remainder, and rest becomes empty, which ends the loop.
  std::string_view rest = result.streams;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    const std::vector<std::string_view> fields = SpaceSeparatedFields(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    StreamRange range;
    const std::optional<StreamSteps> first =
        fields.size() == 3 ? ParseStreamSteps(fields[1]) : std::nullopt;
    const std::optional<StreamSteps> count =
        fields.size() == 3 ? ParseStreamSteps(fields[2]) : std::nullopt;
    // The end of the stream is checked by subtraction, so first + count is never formed and cannot
    // overflow. The test of first against the period must come before it, or the subtraction could
    // wrap. With a period of 100 and a first number of 90, a count of 10 passes and 11 is refused.
    if (!first || !count || !ParseWhole(fields[0], range.seed) || *count == 0 ||
        *first >= kStreamPeriod || *count > kStreamPeriod - *first) {
      throw bad(
          "/streams of a stream per seed, \"SEED FIRST COUNT\" separated by \", \", found \"" +
          EscapedText(result.streams) + "\"");
    }
    range.first = *first;
    range.count = *count;
    run.streams.push_back(range);
  }
  // Equal sizes are needed before the loop below pairs streams and seeds by index.
  if (run.seeds.empty() || run.streams.size() != run.seeds.size() ||
      OverlappingStreams(run.streams)) {
    throw bad("a stream of its own for each of the " + std::to_string(run.seeds.size()) +
              " /seeds in /streams, found \"" + EscapedText(result.streams) + "\"");
  }
  for (std::size_t i = 0; i < run.seeds.size(); ++i) {
    if (run.streams[i].seed != run.seeds[i]) throw bad("/streams in the order of /seeds");
  }
  const Hdf5ResultSums& sums = result.sums;
  run.referenceComputed = sums.referenceComputed;
  run.computedReference = sums.computedReference;
  // Written as a negated condition so that NaN, for which each comparison is false, is refused as
  // well.
  if (run.referenceComputed &&
      !(std::isfinite(run.computedReference) && run.computedReference > 0.0)) {
    throw bad("/sums/computed_reference above 0 for a computed reference");
  }
  run.requestedHistories = sums.requestedHistories;
  // The upper limit is the largest float because MergeRunFiles casts the requested histories to
  // float for the result's header. NaN fails both comparisons and is refused.
  if (!(run.requestedHistories >= 1.0 &&
        run.requestedHistories <= std::numeric_limits<float>::max())) {
    throw bad("/sums/requested_histories from 1 to about 3.4e38");
  }
  // The four numbers are in the order Hdf5ResultOf stores them: first and last ring, then first
  // and last slice.
  run.band = TallyBand{sums.band[0], sums.band[1], sums.band[2], sums.band[3]};
  const DoseGrid& grid = result.dose.Grid();
  if (run.band.ringFirst < 1 || run.band.ringFirst > run.band.ringLast ||
      run.band.ringLast > grid.Rings() || run.band.sliceFirst < 1 ||
      run.band.sliceFirst > run.band.sliceLast || run.band.sliceLast > grid.SliceCount()) {
    throw bad("/sums/band of first and last ring, first and last slice within the grid");
  }
  const std::optional<RunStop> stop = ParseRunStop(sums.stop);
  if (!stop || *stop == RunStop::kCheckpoint) throw bad("/sums/stop " + StopsExpected(false));
  run.stop = *stop;
  run.target = sums.target;
  run.dataHashes = result.dataHashes;
  // The first data file is the phantom material's (ICRUSoft.dat or another of its format).
  bool hashes = run.dataHashes.size() == std::size(kPhysicsDataFiles);
  // The first entry may be any bare file name, since comparing it with its own filename() refuses
  // a name with a directory in it. The later ones must match kPhysicsDataFiles at their index. The
  // count was compared first, so the index stays within the list.
  for (std::size_t i = 0; hashes && i < run.dataHashes.size(); ++i) {
    const std::string& name = run.dataHashes[i].first;
    hashes = (i == 0 ? !name.empty() && std::filesystem::path(name).filename() == name
                     : name == kPhysicsDataFiles[i]) &&
             IsHash(run.dataHashes[i].second);
  }
  if (!hashes)
    throw bad("/data_files the phantom material's file, AirMUtr.dat and Mus.dat with their hashes");
  run.material = result.material;
  run.jokenLines = TextLines(result.jokenText);
  try {
    // Called only for its exception: it parses the joken.dat lines and the conditions are thrown
    // away. A result whose conditions cannot be parsed is refused here and not in the middle of a
    // merge.
    RunSumsConditions(run, label);
  } catch (const InputError& error) {
    throw bad("/conditions/joken_dat of conditions the engine runs: " + std::string(error.what()));
  }
  // The size is checked before words.back() and ExactTally::FromWords read the words, so both can
  // rely on the layout that belongs to this grid.
  if (sums.words.size() != ExactTally::WordCount(grid)) {
    throw bad("/sums/words of " + std::to_string(ExactTally::WordCount(grid)) + " words for " +
              grid.Describe() + ", found " + std::to_string(sums.words.size()));
  }
  // The history count is the last word of the sums. It is stored a second time as /histories, and
  // the two must agree.
  const std::uint64_t histories = sums.words.back();
  if (histories < 1 || histories > kMaxRunHistories * run.seeds.size() ||
      static_cast<std::int64_t>(histories) != result.histories) {
    throw bad(
        "a history count (the last word of /sums/words) from 1 to what the runs' chunks "
        "hold, equal to /histories, found " +
        std::to_string(histories));
  }
  run.sums = ExactTally::FromWords(sums.words, grid);
  run.phantomLength = result.phantom.length;
  // An empty preset stands for the default one here: FormatRunSums writes no preset line for an
  // empty name, and ReadRunSums refuses a line that says "default".
  if (result.phantom.preset != "default") run.phantomPreset = result.phantom.preset;
  return run;
}

}  // namespace

std::string SeedListText(const std::vector<std::uint64_t>& seeds) {
  std::string text;
  for (const std::uint64_t seed : seeds) {
    if (!text.empty()) text += ' ';
    text += std::to_string(seed);
  }
  return text;
}

// Splits at "\n" and drops one "\r" before it, so files with either line end read the same. Blank
// lines are kept, which keeps an index plus one equal to the line number in the file, while a line
// end at the very end adds no empty line. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The hash covers the body as passed, including its last line end, and not the checksum line
// itself. The body must therefore end with a line end: ReadRunSums looks for the checksum on a
// line of its own and hashes the bytes before that line.
std::string WithRunSumsChecksum(std::string body) {
  const std::string hash = Fnv1a64Hex(body);
  return body + kChecksumKey + hash + "\r\n";
}

// Writes the text that ReadRunSums reads. Two places in the order matter: the grid comes before
// the words, because the reader checks the word count against the grid it has read so far, and the
// words come last before the checksum. The joken lines stand in one block, so that the reader can
// turn a line number within joken.dat into one of this file. Several lines appear only when their
// value is set.
std::string FormatRunSums(const RunSums& run, const std::string& doseHash) {
  std::string text;
  const auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line(kSumsTitle);
  line("version = " + run.version);
  line("seeds = " + SeedListText(run.seeds));
  line("streams = " + StreamRangesText(run.streams));
  // The reference and the requested histories are written in hexadecimal floating point, which
  // gives back the same double bit for bit when the file is read.
  line(run.referenceComputed ? "reference = computed " + HexDouble(run.computedReference)
                             : "reference = counted");
  line("requested histories = " + HexDouble(run.requestedHistories));
  line("band = " + std::to_string(run.band.ringFirst) + " " + std::to_string(run.band.ringLast) +
       " " + std::to_string(run.band.sliceFirst) + " " + std::to_string(run.band.sliceLast));
  line("grid = " + GridText(run.sums.Grid()));
  line("phantom length = " + WidthText(run.phantomLength));
  if (!run.phantomPreset.empty()) line("phantom preset = " + run.phantomPreset);
  if (run.tablePosition != 0.0) line("table position = " + WidthText(run.tablePosition));
  if (!run.estimator.empty()) line("estimator = " + run.estimator);
  line(std::string("stop = ") + RunStopText(run.stop));
  if (!run.target.empty()) line("target = " + run.target);
  if (run.checkpoint) {
    line("chunks done = " + ChunkListText(run.checkpoint->chunks));
    line("run options = " + run.checkpoint->options);
  }
  // ReadRunSums has no branch for the output and directory lines. It passes over them as unknown
  // keys, so the RunSums it returns does not carry them.
  if (!run.output.empty()) line("output = " + EscapedText(run.output, run.output.size()));
  if (!run.directory.empty())
    line("directory = " + EscapedText(run.directory, run.directory.size()));
  for (const auto& [file, hash] : run.dataHashes) line(file + " fnv1a64 = " + hash);
  if (!run.material.empty()) line("material = " + run.material);
  for (const std::string& joken : run.jokenLines) line("joken = " + joken);
  line(std::string(kDoseHashKey) + " = " + doseHash);
  const std::vector<std::uint64_t> words = run.sums.Words();
  line("words = " + std::to_string(words.size()));
  char word[24];
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Padding to 16 digits gives each word the same width: 255 becomes 00000000000000ff.
    std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(words[i]));
    text += word;
    // A line ends after each fourth word and after the last one, so six words make a line of four
    // and a line of two.
    text += (i % 4 == 3 || i + 1 == words.size()) ? "\r\n" : " ";
  }
  return WithRunSumsChecksum(std::move(text));
}

// Reads in a fixed order: the title, the checksum, the "key = value" lines, the checks that need
// several of those lines, then the words. The title comes first so that a file of another kind is
// called that and not damaged. The checksum comes before the parsing, so the messages after it
// concern what was written and not bytes lost later. Failures are thrown as InputError with the
// label and a line number.
RunSums ReadRunSums(const std::filesystem::path& path, const std::string& label) {
  const std::string text = ReadBoundedFile(path, label, kRunSumsLimits);
  const std::vector<std::string> lines = TextLines(text);
  if (lines.empty() || lines[0] != kSumsTitle) {
    throw InputError(label, 1, std::string("expected \"") + kSumsTitle + "\": not a run sums file");
  }

  // The checksum, on the last line, over every byte before it.
  const int lastLine = static_cast<int>(lines.size());
  const std::string& checksumLine = lines.back();
  if (!checksumLine.starts_with(kChecksumKey)) {
    throw InputError(label, lastLine,
                     std::string("expected the last line \"") + kChecksumKey + "...\", found \"" +
                         EscapedText(checksumLine) +
                         "\": the file was cut short, or written by a version of Kelvane "
                         "before its sums files had a checksum; run it again");
  }
  // TextLines gives the same last line whether or not a line end follows it, so a file cut just
  // before its final line end can only be noticed in the raw text.
  if (!text.ends_with('\n')) {
    throw InputError(label, lastLine,
                     "expected the checksum line to end with CR LF: the file was cut short");
  }
  // The search starts one character before the final "\n" and so finds the line end before the
  // checksum line; one past it is where that line starts. In "ab\r\nck\r\n", of 8 characters, it
  // starts at 6, finds 3, and the body is the first 4 bytes. The title line stands before the
  // checksum line, so there is a line end to find.
  const std::size_t bodyEnd = text.rfind('\n', text.size() - 2) + 1;
  const std::string written = checksumLine.substr(std::string_view(kChecksumKey).size());
  const std::string found = Fnv1a64Hex(std::string_view(text).substr(0, bodyEnd));
  if (written != found) {
    throw InputError(label, lastLine,
                     "expected the checksum of the lines before it, " + found + ", found \"" +
                         EscapedText(written) +
                         "\": the file was changed or damaged after it was written");
  }

  RunSums run;
  std::vector<std::string> seen;     // the keys read, each allowed once
  std::vector<int> checkpointLines;  // the lines of a checkpoint's chunks and options
  // Line numbers count from 1, so 0 in these variables means that the line has not been read.
  int seedsLine = 0;
  int streamsLine = 0;
  int firstJokenLine = 0;
  int bandLine = 0;
  DoseGrid grid;  // the result file's, unless a grid line says otherwise
  std::size_t at = 1;
  const std::size_t end = lines.size() - 1;  // the checksum line
  bool haveWords = false;
  for (; at < end; ++at) {
    const int lineNumber = static_cast<int>(at) + 1;
    const std::string& line = lines[at];
    // The first " = " divides the line, so a value may contain " = " itself but a key cannot. A
    // blank line of joken.dat is written as "joken = " with nothing after it and still passes.
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) {
      throw InputError(label, lineNumber,
                       "expected a line \"key = value\", found \"" + EscapedText(line) + "\"");
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 3);
    const auto bad = [&](const std::string& what) {
      return InputError(label, lineNumber,
                        "expected " + what + ", found \"" + EscapedText(value) + "\"");
    };
    // joken is the one key that may repeat, once for each line of joken.dat. Any other key is
    // refused the second time, unknown ones included, so a later line cannot silently override an
    // earlier one.
    if (key != "joken") {
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        throw InputError(label, lineNumber,
                         "expected one line \"" + EscapedText(key) + " = ...\", found another");
      }
      seen.push_back(key);
    }
    if (key == "version") {
      if (value.empty()) throw bad("the version of the program that wrote the file");
      run.version = value;
    } else if (key == "seeds") {
      const std::string what = "the seeds, whole numbers from 0 to " + std::to_string(kMaxSeed) +
                               ", each once, blank separated";
      for (const std::string_view field : SpaceSeparatedFields(value)) {
        std::uint64_t seed = 0;
        if (!ParseWhole(field, seed) || seed > kMaxSeed ||
            std::find(run.seeds.begin(), run.seeds.end(), seed) != run.seeds.end()) {
          throw bad(what);
        }
        run.seeds.push_back(seed);
      }
      // A value of blanks only gives no fields, so the loop above finds nothing to refuse and the
      // empty list has to be caught here.
      if (run.seeds.empty()) throw bad(what);
      seedsLine = lineNumber;
    } else if (key == "streams") {
      const std::string what =
          "a stream per seed, \"SEED FIRST COUNT\" separated by \", \", each a part of the "
          "random sequence (at least one number, ending within its period)";
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        const std::vector<std::string_view> fields = SpaceSeparatedFields(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        StreamRange range;
        if (fields.size() != 3 || !ParseWhole(fields[0], range.seed)) throw bad(what);
        const std::optional<StreamSteps> first = ParseStreamSteps(fields[1]);
        const std::optional<StreamSteps> count = ParseStreamSteps(fields[2]);
        if (!first || !count || *count == 0 || *first >= kStreamPeriod ||
            *count > kStreamPeriod - *first) {
          throw bad(what);
        }
        range.first = *first;
        range.count = *count;
        run.streams.push_back(range);
      }
      if (run.streams.empty()) throw bad(what);
      if (const auto overlap = OverlappingStreams(run.streams)) {
        throw InputError(label, lineNumber,
                         "expected streams that do not overlap, found \"" +
                             StreamRangeText(run.streams[overlap->first]) + "\" and \"" +
                             StreamRangeText(run.streams[overlap->second]) +
                             "\", which share random numbers");
      }
      streamsLine = lineNumber;
    } else if (key == "reference") {
      if (value == "counted") {
        run.referenceComputed = false;
      } else if (value.starts_with("computed ") &&
                 ParseHexDouble(std::string_view(value).substr(9), run.computedReference) &&
                 std::isfinite(run.computedReference) && run.computedReference > 0.0) {
        run.referenceComputed = true;
      } else {
        throw bad("\"counted\" or \"computed\" and the reference, a positive hexadecimal number");
      }
    } else if (key == "requested histories") {
      if (!ParseHexDouble(value, run.requestedHistories) || !(run.requestedHistories >= 1.0) ||
          !(run.requestedHistories <= std::numeric_limits<float>::max())) {
        throw bad(
            "the requested history count, a hexadecimal number from 1 to about 3.4e38 (the most "
            "a result's header holds)");
      }
    } else if (key == "band") {
      // Only the form is checked here. FormatRunSums writes the band before the grid, so whether
      // the band lies within the grid is tested after the loop, and bandLine is kept for that
      // message.
      const std::vector<std::string_view> fields = SpaceSeparatedFields(value);
      int numbers[4] = {};
      const bool read = fields.size() == 4 && ParseWhole(fields[0], numbers[0]) &&
                        ParseWhole(fields[1], numbers[1]) && ParseWhole(fields[2], numbers[2]) &&
                        ParseWhole(fields[3], numbers[3]);
      if (!read) {
        throw bad("the target band, four whole numbers: first and last ring, first and last slice");
      }
      run.band = TallyBand{numbers[0], numbers[1], numbers[2], numbers[3]};
      bandLine = lineNumber;
    } else if (key == "grid") {
      const std::optional<DoseGrid> read = ParseGrid(value);
      if (!read) {
        throw bad(
            "the tally grid: a ring count and width (cm), a slice count and thickness (cm), "
            "\"folded\" or \"both-halves\", of at most " +
            std::to_string(DoseGrid::kMaxCells) + " cells");
      }
      grid = *read;
    } else if (key == "phantom length") {
      double length = 0.0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
      if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
          !(length > 0.0) || !std::isfinite(length)) {
        throw bad("the phantom's length in cm, a positive number");
      }
      run.phantomLength = length;
    } else if (key == "phantom preset") {
      if (value == "default" || FindPhantomPreset(value) == nullptr) {
        throw bad("the name of a phantom preset other than the default");
      }
      run.phantomPreset = value;
    } else if (key == "table position") {
      double position = 0.0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), position);
      if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() ||
          !std::isfinite(position)) {
        throw bad("the beam's offset along the axis in cm, a number");
      }
      run.tablePosition = position;
    } else if (key == "estimator") {
      if (value != "track-length") throw bad("the dose estimator \"track-length\"");
      run.estimator = value;
    } else if (key == "stop") {
      const std::optional<RunStop> stop = ParseRunStop(value);
      if (!stop) throw bad(StopsExpected(true));
      run.stop = *stop;
    } else if (key == "target") {
      run.target = value;
    } else if (key == "chunks done") {
      std::optional<std::vector<std::size_t>> chunks = ParseChunkList(value);
      if (!chunks) {
        throw bad("the chunks done as increasing numbers and ranges (\"0-40, 45\") or \"none\"");
      }
      // Either of the two checkpoint lines may come first, so each creates the checkpoint if the
      // other has not.
      if (!run.checkpoint) run.checkpoint.emplace();
      run.checkpoint->chunks = std::move(*chunks);
      checkpointLines.push_back(lineNumber);
    } else if (key == "run options") {
      if (!run.checkpoint) run.checkpoint.emplace();
      run.checkpoint->options = value;
      checkpointLines.push_back(lineNumber);
    } else if (key == kDoseHashKey) {
      // This branch must stay before the one for keys ending in " fnv1a64". The result file's key
      // has that ending too and would otherwise be taken for a physics data file named "dose".
      if (!IsHash(value) && value != kNoResultFile) {
        throw bad(std::string("the result file's hash, 16 hexadecimal digits, or \"") +
                  kNoResultFile + "\"");
      }
      run.doseHash = value;
    } else if (key == "material") {
      run.material = value;
    } else if (key.ends_with(" fnv1a64")) {
      const std::string file = key.substr(0, key.size() - 8);
      // The number of hashes read so far is the place the next one must fill, which enforces the
      // order of the files. A hash after the last expected file has an index beyond the list and
      // is refused.
      const std::size_t index = run.dataHashes.size();
      // The first is the phantom material's file, ICRUSoft.dat or another of its format.
      const bool named =
          index == 0 ? !file.empty() && file.find_first_of("/\\") == std::string::npos
                     : index < std::size(kPhysicsDataFiles) && file == kPhysicsDataFiles[index];
      if (!named) {
        throw InputError(label, lineNumber,
                         "expected the physics data files' hashes, the phantom material's (" +
                             std::string(kPhysicsDataFiles[0]) + " or another), " +
                             kPhysicsDataFiles[1] + " and " + kPhysicsDataFiles[2] +
                             " in this order, found \"" + EscapedText(key) + "\"");
      }
      if (!IsHash(value)) throw bad("the hash of " + file + ", 16 hexadecimal digits");
      run.dataHashes.emplace_back(file, value);
    } else if (key == "joken") {
      if (run.jokenLines.empty()) firstJokenLine = lineNumber;
      run.jokenLines.push_back(value);
    } else if (key == "words") {
      std::size_t count = 0;
      // The count is compared with the grid read so far, or with the default grid if no grid line
      // came before. A grid line after this one would not be seen, since the words end the reading
      // of keys.
      if (!ParseWhole(value, count) || count != ExactTally::WordCount(grid)) {
        throw bad(std::to_string(ExactTally::WordCount(grid)) + " words for " + grid.Describe());
      }
      haveWords = true;
      // Steps past the "words" line before leaving the loop, so that at is the index of the first
      // line of words, where the reading goes on further down.
      ++at;
      break;
    }
    // Other keys are left for later versions to add.
  }
  const int wordsLine = static_cast<int>(at);
  const auto require = [&](bool present, const std::string& expected) {
    if (!present) {
      throw InputError(label, wordsLine,
                       "expected the line \"" + expected + "\" before the words, found none");
    }
  };
  require(haveWords, "words = ...");
  require(!run.version.empty(), "version = ...");
  require(seedsLine > 0, "seeds = ...");
  require(streamsLine > 0, "streams = ...");
  // A missing reference line cannot be told from the value alone, because "counted" is a valid
  // answer that stores only a false. The list of keys read is asked instead.
  require(std::find(seen.begin(), seen.end(), "reference") != seen.end(), "reference = ...");
  require(run.requestedHistories >= 1.0, "requested histories = ...");
  require(bandLine > 0, "band = ...");
  if (!BandWithin(run.band, grid)) {
    throw InputError(label, bandLine,
                     "expected the target band within the grid, " + grid.Describe() +
                         ": first and last ring (1 to " + std::to_string(grid.Rings()) +
                         "), first and last slice (1 to " + std::to_string(grid.SliceCount()) +
                         "), each first no more than its last, found " + BandText(run.band));
  }
  require(std::find(seen.begin(), seen.end(), "stop") != seen.end(), "stop = ...");
  // A checkpoint lists its chunks and options; no other run does.
  if (run.stop == RunStop::kCheckpoint) {
    require(std::find(seen.begin(), seen.end(), "chunks done") != seen.end(), "chunks done = ...");
    require(std::find(seen.begin(), seen.end(), "run options") != seen.end(), "run options = ...");
  } else if (!checkpointLines.empty()) {
    throw InputError(label, checkpointLines.front(),
                     "expected the chunks done and run options of a checkpoint only with \"stop = "
                     "checkpoint\", found them in a run that stopped as \"" +
                         std::string(RunStopText(run.stop)) + "\"");
  }
  // The message names the first hash that is missing. It is built before require looks at the
  // condition, also when nothing is missing, so the index has to be guarded against running past
  // the list.
  require(run.dataHashes.size() == std::size(kPhysicsDataFiles),
          std::string(run.dataHashes.size() < std::size(kPhysicsDataFiles)
                          ? kPhysicsDataFiles[run.dataHashes.size()]
                          : "") +
              " fnv1a64 = ...");
  require(!run.jokenLines.empty(), "joken = ...");
  require(!run.doseHash.empty(), std::string(kDoseHashKey) + " = ...");
  // Streams and seeds can only be compared once both lines are read, as the loop accepts them in
  // either order. Equal counts come first, because the loop below pairs them by index.
  if (run.streams.size() != run.seeds.size()) {
    throw InputError(label, streamsLine,
                     "expected a stream for each of the " + std::to_string(run.seeds.size()) +
                         " seeds of line " + std::to_string(seedsLine) + ", found " +
                         std::to_string(run.streams.size()));
  }
  for (std::size_t i = 0; i < run.seeds.size(); ++i) {
    if (run.streams[i].seed != run.seeds[i]) {
      throw InputError(label, streamsLine,
                       "expected the streams of the seeds of line " + std::to_string(seedsLine) +
                           " in their order, found seed " + std::to_string(run.streams[i].seed) +
                           " where seed " + std::to_string(run.seeds[i]) + " belongs");
    }
  }
  // The run conditions must be ones the engine runs; an error in them names the sums file's line.
  try {
    RunSumsConditions(run, label);
  } catch (const InputError& error) {
    const int jokenLine = std::max(error.line(), 1);
    throw InputError(
        label, firstJokenLine + jokenLine - 1,
        "in its joken.dat (line " + std::to_string(jokenLine) + "): " + error.message());
  }

  std::vector<std::uint64_t> words;
  const std::size_t wordCount = ExactTally::WordCount(grid);
  words.reserve(wordCount);
  // The loop stops between lines and not between words, so a last line with extra words makes the
  // count too large and the comparison below refuses it. It also stops before the checksum line,
  // so a file with too few words is caught by the same comparison.
  for (; at < end && words.size() < wordCount; ++at) {
    for (const std::string_view field : SpaceSeparatedFields(lines[at])) {
      std::uint64_t word = 0;
      // A word has at most 16 digits, so a longer field is refused even if it is only padded with
      // zeros.
      if (field.size() > 16 || !ParseWhole(field, word, 16)) {
        throw InputError(
            label, static_cast<int>(at) + 1,
            "expected 64-bit words in hexadecimal, found \"" + EscapedText(field) + "\"");
      }
      words.push_back(word);
    }
  }
  if (words.size() != wordCount) {
    throw InputError(
        label, static_cast<int>(at) + 1,
        "expected " + std::to_string(wordCount) + " words, found " + std::to_string(words.size()));
  }
  // Enough words were read, but lines are left before the checksum.
  if (at != end) {
    throw InputError(
        label, static_cast<int>(at) + 1,
        "expected the checksum line after the words, found \"" + EscapedText(lines[at]) + "\"");
  }
  // The last word is the history count: at least one (none in a checkpoint taken before the
  // first chunk), and no more than the runs' chunks hold.
  const std::uint64_t histories = words.back();
  const std::uint64_t most = kMaxRunHistories * run.seeds.size();
  // A checkpoint may hold no histories at all; a finished run must hold at least one.
  const std::uint64_t least = run.checkpoint ? 0 : 1;
  if (histories < least || histories > most) {
    throw InputError(label, static_cast<int>(end),
                     "expected a history count (the last word) from " + std::to_string(least) +
                         " to " + std::to_string(most) + " for " +
                         std::to_string(run.seeds.size()) + " run(s), found " +
                         std::to_string(histories));
  }
  run.sums = ExactTally::FromWords(words, grid);
  return run;
}

// Rebuilds joken.dat from its stored lines and parses it anew at each call. Line numbers in the
// InputError it throws count within that text, which ReadRunSums relies on when it translates
// them. Some callers want only the exception and ignore the conditions returned.
RunConditions RunSumsConditions(const RunSums& run, const std::string& label) {
  std::string text;
  for (const std::string& line : run.jokenLines) text += line + "\n";
  return ParseRunConditions(text, label + " (its joken.dat)");
}

// Gives the first reason why two runs cannot be added, or empty text if there is none. It also
// throws InputError if the conditions of either run cannot be parsed. Numbers are compared for
// exact equality, with no tolerance. Requested history counts and program versions may differ
// between the runs, as neither is compared. MergeRuns takes the settings compared here from its
// first run, so a setting that affects the sums needs a test here.
std::string MergeProblem(const RunSums& a, const std::string& labelA, const RunSums& b,
                         const std::string& labelB) {
  const std::string both = labelA + " and " + labelB;
  const RunConditions ca = RunSumsConditions(a, labelA);
  const RunConditions cb = RunSumsConditions(b, labelB);
  const auto differ = [&](const std::string& what) {
    return both + " were run with different " + what + ": they cannot be merged";
  };
  if (ca.spectrumFile != cb.spectrumFile) return differ("spectrum file names");
  if (ca.focusToCentre != cb.focusToCentre) return differ("focus distances");
  if (ca.beamWidthRotation != cb.beamWidthRotation) return differ("beam widths (rotation)");
  if (ca.beamWidthAxial != cb.beamWidthAxial) return differ("beam widths (axial)");
  if (ca.phantomDiameter != cb.phantomDiameter) return differ("phantom diameters");
  // The last index is compared before the rows, so the loop below can use one run's bound for both
  // profiles.
  if (ca.bowtieLastIndex != cb.bowtieLastIndex) return differ("bowtie profiles");
  for (int row = 1; row <= ca.bowtieLastIndex + 1; ++row) {
    const auto& ra = ca.bowtieProfile[static_cast<std::size_t>(row)];
    const auto& rb = cb.bowtieProfile[static_cast<std::size_t>(row)];
    if (ra.offAxisPosition != rb.offAxisPosition || ra.filterPath != rb.filterPath) {
      return differ("bowtie profiles (row " + std::to_string(row) + ")");
    }
  }
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    if (ca.spectrum[static_cast<std::size_t>(bin)] != cb.spectrum[static_cast<std::size_t>(bin)]) {
      // Bins are half a keV wide and the message gives bin times 0.5, so bin 3 is reported as 1.5
      // keV.
      return differ("spectra (bin " + std::to_string(bin) + ", " + FortranF(bin * 0.5, 5, 1) +
                    " keV)");
    }
  }
  if (a.phantomLength != b.phantomLength) return differ("phantom lengths");
  if (a.tablePosition != b.tablePosition) return differ("table positions");
  if (a.estimator != b.estimator) return differ("dose estimators");
  if (!(a.sums.Grid() == b.sums.Grid())) {
    return both + " were tallied on different grids (" + labelA + ": " + a.sums.Grid().Describe() +
           "; " + labelB + ": " + b.sums.Grid().Describe() + "): they cannot be merged";
  }
  if (a.dataHashes != b.dataHashes) {
    // Looks for the first pair that differs, to name the file. If the shorter list agrees as far
    // as it goes, only the lengths differ and the general message below is used.
    for (std::size_t i = 0; i < a.dataHashes.size() && i < b.dataHashes.size(); ++i) {
      if (a.dataHashes[i] != b.dataHashes[i]) {
        return differ("physics data (" + a.dataHashes[i].first + ")");
      }
    }
    return differ("physics data files");
  }
  if (a.material != b.material) return differ("phantom materials");
  // A history count above 0 in the chamber sums is what shows that a run scored the chambers.
  // WriteRunResult needs chamber and run histories to be equal, which a mixture of the two kinds
  // could not give.
  if ((a.sums.Chamber().Histories() > 0) != (b.sums.Chamber().Histories() > 0)) {
    return both +
           " differ in the pencil chambers (one scored them, the other did not): they "
           "cannot be merged";
  }
  if (a.referenceComputed != b.referenceComputed) {
    return both +
           " normalised differently (one computed the air-kerma reference, the other counted "
           "it): they cannot be merged";
  }
  if (!SameBand(a.band, b.band)) {
    return both + " were run with different target regions (" + labelA + ": " + BandText(a.band) +
           "; " + labelB + ": " + BandText(b.band) +
           "): the history-by-history sums of one region cannot be made from another's; they "
           "cannot be merged";
  }
  // Compares each stream of one side with each of the other, because a side may itself be a merge
  // of several runs.
  for (const StreamRange& sa : a.streams) {
    for (const StreamRange& sb : b.streams) {
      if (Overlap(sa, sb)) {
        return both + " drew on the same random numbers (" + labelA + ": " + StreamText(sa) + "; " +
               labelB + ": " + StreamText(sb) +
               "): their histories are not independent; they cannot be merged";
      }
    }
  }
  // Refuses a shared seed even where the streams do not overlap. This keeps each seed once in the
  // merged list, which ReadRunSums demands when it reads the merged sums again.
  for (const std::uint64_t seed : a.seeds) {
    if (std::find(b.seeds.begin(), b.seeds.end(), seed) != b.seeds.end()) {
      return both + " both ran seed " + std::to_string(seed) +
             ": their histories are the same, not independent; they cannot be merged";
    }
  }
  // The sum is limited because it becomes a float in the result's header; the negated form also
  // refuses NaN.
  if (!(a.requestedHistories + b.requestedHistories <= std::numeric_limits<float>::max())) {
    return both + " together request more histories than a result's header holds";
  }
  return "";
}

// Adds two runs for which MergeProblem returned empty text; it does no checks of its own. The
// result starts as a copy of the first run, so what is not changed below, such as the band, the
// conditions and the data hashes, is the first run's. Seeds and streams are appended in the same
// order and so stay paired by index.
RunSums MergeRuns(const RunSums& a, const RunSums& b) {
  RunSums merged = a;
  merged.seeds.insert(merged.seeds.end(), b.seeds.begin(), b.seeds.end());
  merged.streams.insert(merged.streams.end(), b.streams.begin(), b.streams.end());
  // References add up as the tallies do: 100 and 300 give 400, and the combined tally is
  // normalised by that one number.
  merged.computedReference = a.computedReference + b.computedReference;
  merged.requestedHistories = a.requestedHistories + b.requestedHistories;
  // Two runs that stopped for the same reason keep it, and others become "merged". Two checkpoints
  // also become "merged", because the chunk list and options that ReadRunSums requires of a
  // checkpoint are dropped below.
  merged.stop = a.stop == b.stop && a.stop != RunStop::kCheckpoint ? a.stop : RunStop::kMerged;
  // MergeProblem does not compare the preset names, so they may differ here, and then neither name
  // is kept.
  if (a.phantomPreset != b.phantomPreset) merged.phantomPreset.clear();
  merged.checkpoint.reset();
  merged.target.clear();
  // The hash belongs to the first run's result file. WriteRunResult gives the merged sums the hash
  // of the new one.
  merged.doseHash.clear();
  merged.sums.Add(b.sums);
  return merged;
}

// Writes neighbouring numbers as a range, so {0, 1, 2, 5, 7, 8} becomes "0-2, 5, 7-8". The list
// must be increasing, as ParseChunkList demands when it reads the text back. An empty list is
// written as "none" and not as empty text, which ParseChunkList refuses.
std::string ChunkListText(const std::vector<std::size_t>& chunks) {
  if (chunks.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < chunks.size();) {
    std::size_t last = i;
    while (last + 1 < chunks.size() && chunks[last + 1] == chunks[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(chunks[i]);
    if (last > i) text += "-" + std::to_string(chunks[last]);
    i = last + 1;
  }
  return text;
}

// Reads the text of ChunkListText back into single numbers: "0-2, 5" gives {0, 1, 2, 5}. Text that
// is malformed or out of order gives no value, while "none" gives an empty list, so the caller can
// tell a checkpoint without chunks from a damaged line.
std::optional<std::vector<std::size_t>> ParseChunkList(std::string_view text) {
  std::vector<std::size_t> chunks;
  if (text == "none") return chunks;
  while (!text.empty()) {
    const std::size_t comma = text.find(", ");
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 2);
    // A separator with nothing after it leaves the text empty, which would end the loop as if the
    // list were complete; "1, " is refused here.
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;
    const std::size_t dash = item.find('-');
    std::size_t first = 0;
    std::size_t last = 0;
    if (!ParseWhole(item.substr(0, dash), first)) return std::nullopt;
    last = first;
    // A range must go upwards, so "5-5" and "5-3" are both refused, and a single chunk is written
    // without a dash.
    if (dash != std::string_view::npos &&
        (!ParseWhole(item.substr(dash + 1), last) || last <= first))
      return std::nullopt;
    // The bound is tested before the range is spelled out below, so a huge last number cannot fill
    // the memory. Each item must begin after the last chunk so far, which refuses duplicates and
    // overlaps: in "0-4, 4" the second item fails because 4 is not above 4.
    if (last >= kMaxChunks || (!chunks.empty() && first <= chunks.back())) return std::nullopt;
    for (std::size_t c = first; c <= last; ++c) chunks.push_back(c);
  }
  if (chunks.empty()) return std::nullopt;
  return chunks;
}

// A checkpoint has no result file beside it, so kNoResultFile stands in place of the hash.
// MergeRunFiles sees that value and does not look for a NAME.dose.
void WriteRunCheckpoint(const RunSums& run, const std::filesystem::path& path) {
  WriteFileAtomically(path, FormatRunSums(run, kNoResultFile));
}

// The enumerator's value is the index into kStops, and ParseRunStop turns an index back into an
// enumerator. A new stop must be added at the same place in both, and the text must not change if
// older files are to be read.
const char* RunStopText(RunStop stop) {
  return kStops[static_cast<std::size_t>(stop)];
}

std::optional<RunStop> ParseRunStop(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStops); ++i) {
    if (text == kStops[i]) return static_cast<RunStop>(i);
  }
  return std::nullopt;
}

const char* ProgramVersion() {
  return KELVANE_VERSION;
}

// Builds the HDF5 result without writing a file, by the same steps as WriteRunResult. The tally is
// taken by value because it is normalised here. The uncertainty is computed first, from the tally
// as it was summed, since NormaliseTally changes it.
Hdf5Result RunHdf5Result(const RunSums& run, DoseTally tally, double countedReference,
                         const RunConditions& conditions) {
  const std::int64_t histories = run.sums.Histories();
  const double reference = run.referenceComputed ? run.computedReference : countedReference;
  RequireResult(tally, reference, histories);
  const RunUncertainty uncertainty =
      ComputeUncertainty(tally, countedReference, !run.referenceComputed);
  NormaliseTally(tally, reference);
  return Hdf5ResultOf(run, tally, uncertainty, conditions, histories);
}

// Makes the files of a run and commits them together; the returned resultPath tells the name used,
// which can differ from the one asked for. The steps depend on each other: the uncertainties and
// chamber readings come before the normalisation, the result file's text after it, and the side
// files last because they hold that text's hash. The tally is a copy of the caller's, so
// normalising it leaves the caller's own alone.
WrittenResult WriteRunResult(const RunSums& run, DoseTally tally, double countedReference,
                             const RunConditions& conditions,
                             const std::filesystem::path& resultPath,
                             const std::optional<FileIdentity>& foundAtStart) {
  const double counted = countedReference;
  WrittenResult written;
  written.histories = run.sums.Histories();
  written.reference = run.referenceComputed ? run.computedReference : counted;
  RequireResult(tally, written.reference, written.histories);
  written.uncertainty = ComputeUncertainty(tally, counted, !run.referenceComputed);
  const ExactChamberSums chamber = run.sums.Chamber();
  std::optional<ChamberRecord> chamberRecord;
  if (chamber.Histories() > 0) {
    // The chamber readings are normalised with the reference of the whole run, so chambers that
    // scored only some of the histories would give readings that are too low.
    if (chamber.Histories() != written.histories) {
      throw RunError("the pencil chambers scored " + std::to_string(chamber.Histories()) +
                     " of the " + std::to_string(written.histories) +
                     " histories; no result file was written");
    }
    chamberRecord = ChamberReadings(chamber.Sums(), conditions.phantomDiameter * 0.5,
                                    written.reference, counted, tally.history->reference2,
                                    !run.referenceComputed, conditions.beamWidthAxial);
    chamberRecord->version = ProgramVersion();
  }
  NormaliseTally(tally, written.reference);
  // Only the result file's grid has a NAME.dose and a NAME.unc; any other leaves its sums alone.
  const bool resultFile = tally.grid.FitsResultFile();
  const std::string result = resultFile ? FormatResultFile(tally, conditions) : std::string();

  UncertaintyInfo info;
  info.histories = written.histories;
  info.seeds = SeedListText(run.seeds);
  info.streams = StreamRangesText(run.streams);
  info.method = std::string("history by history; air-kerma reference ") +
                (run.referenceComputed ? "computed" : "counted");
  info.referenceSigmaPercent = written.uncertainty.referenceSigmaPercent;
  info.stop = RunStopText(run.stop);
  info.target = run.target;
  // The hash is taken from the text in memory, before a file is written, so the side files can
  // name it. On a grid without a NAME.dose, kNoResultFile takes its place.
  info.doseHash = resultFile ? Fnv1a64Hex(result) : std::string(kNoResultFile);
  info.dataHashes = run.dataHashes;
  info.material = run.material;
  info.phantomLength = run.phantomLength;
  const std::string unc = resultFile ? FormatUncertaintyFile(ResultHeaderLines(result),
                                                             written.uncertainty.sigmaPercent, info)
                                     : std::string();

  // One commit: the side files first and the result file last, so that a result file always
  // stands beside the side files that name its hash.
  const std::string sums = FormatRunSums(run, info.doseHash);
  const std::string h5 = FormatHdf5Result(
      Hdf5ResultOf(run, tally, written.uncertainty, conditions, written.histories));
  std::string chamberText;
  if (chamberRecord) {
    // The hash is set before the record is formatted and before it is copied into the returned
    // value, so the file and the caller see the same record.
    chamberRecord->doseHash = info.doseHash;
    chamberText = FormatChamberFile(*chamberRecord);
  }
  written.chamber = chamberRecord;
  const auto writeAs = [&](const std::filesystem::path& path, const std::function<bool()>& may) {
    const std::filesystem::path sumsPath = WithExtension(path, ".sums");
    std::vector<FileToWrite> set = {{sumsPath, sums}, {Hdf5PathFor(path), h5}};
    if (chamberRecord) set.push_back({ChamberPathFor(path), chamberText});
    if (resultFile) {
      // Putting the uncertainty file at the front and the result at the back gives the order .unc,
      // .sums, .h5, .chamber, .dose. On a grid without a result file the set is .sums, .h5 and, if
      // the chambers were scored, .chamber.
      set.insert(set.begin(), {UncertaintyPathFor(path), unc});
      set.push_back({path, result});
    }
    return WriteFileSetAtomically(set, may);
  };
  // What the run found at its start: NAME.dose, or NAME.h5 for a grid without one.
  const std::filesystem::path guarded = resultFile ? resultPath : Hdf5PathFor(resultPath);
  written.resultPath = resultPath;
  // With no identity from the start of the run there is nothing to compare, so the files are
  // written under the name asked for without a condition.
  if (!foundAtStart) {
    writeAs(resultPath, nullptr);
    return written;
  }
  // The comparison is handed over as a condition of the write and not made beforehand. A false
  // result means that the file found at the start has changed, and the search for another name
  // begins.
  if (writeAs(resultPath, [&] { return IdentifyFile(guarded) == *foundAtStart; })) return written;
  // Another run wrote the result since this one began: it is kept, and this one takes the first
  // name none of whose files exists.
  const std::string stem = resultPath.stem().string();
  // Numbering starts at 2, so "scan.dose" is followed by "scan-2.dose" and "scan-3.dose". If a
  // candidate is taken, the write returns false and the next number is tried.
  for (int number = 2; number <= kMaxFreeResultNumber; ++number) {
    const std::filesystem::path candidate =
        resultPath.parent_path() / (stem + "-" + std::to_string(number) + ".dose");
    const auto free = [&] {
      // All five names a run can write must be free, not only the result's, so that files of two
      // runs never share one stem.
      return !IdentifyFile(candidate).exists &&
             !IdentifyFile(UncertaintyPathFor(candidate)).exists &&
             !IdentifyFile(WithExtension(candidate, ".sums")).exists &&
             !IdentifyFile(Hdf5PathFor(candidate)).exists &&
             !IdentifyFile(ChamberPathFor(candidate)).exists;
    };
    if (writeAs(candidate, free)) {
      written.resultPath = candidate;
      return written;
    }
  }
  throw RunError(resultPath.string() +
                 ": cannot write the result: another run wrote it after "
                 "this one began, and " +
                 stem + "-2.dose to " + stem + "-" + std::to_string(kMaxFreeResultNumber) +
                 ".dose are all taken; nothing was written");
}

// Reads the runs, checks them, adds them up and writes one result. All inputs are read and
// compared before the first file is written, so a refusal leaves the disk as it was. A run may be
// named by its .dose, .sums or .h5 file. With partial set, checkpoints are merged as they are;
// without it they are refused.
MergedFiles MergeRunFiles(const std::vector<std::filesystem::path>& runs,
                          const std::filesystem::path& output, bool partial) {
  if (output.extension() != ".dose" && output.extension() != kHdf5ResultExtension) {
    throw RunError("the output " + output.string() + " must be a NAME.dose or NAME.h5 file");
  }
  // WriteRunResult derives its file names from the .dose path, so an output named NAME.h5 is
  // turned into that first.
  const std::filesystem::path resultPath = WithExtension(output, ".dose");
  if (runs.size() < 2) throw RunError("two or more runs are needed to merge");
  std::vector<std::string> labels;
  std::vector<RunSums> read;
  std::vector<std::filesystem::path> inputs;  // every run's sums and result file
  // Each run's grid and phantom (a sums file's are those of the result file), which must be the
  // first run's.
  std::vector<std::pair<DoseGrid, PhantomConditions>> phantoms;
  // Adds a run's grid and phantom to the list and compares them with the first run's; the first
  // run is thus compared with itself and passes. The run's label must already be in labels,
  // because the message uses the last one.
  const auto samePhantom = [&](const DoseGrid& grid, const PhantomConditions& phantom) {
    phantoms.emplace_back(grid, phantom);
    const std::string both = labels.front() + " and " + labels.back();
    if (grid != phantoms.front().first) {
      throw RunError(both + " were run on different tally grids (" +
                     phantoms.front().first.Describe() + "; " + grid.Describe() +
                     "): they cannot be merged; nothing was written");
    }
    if (phantom != phantoms.front().second) {
      throw RunError(both +
                     " were run with different phantoms (phantom.json): they cannot be merged; "
                     "nothing was written");
    }
  };
  for (const std::filesystem::path& run : runs) {
    // An HDF5 result holds its own sums.
    if (run.extension() == kHdf5ResultExtension) {
      labels.push_back(run.string());
      const Hdf5Result result = ReadHdf5Result(run, labels.back());
      samePhantom(result.dose.Grid(), result.phantom);
      read.push_back(RunSumsFromHdf5(result, labels.back()));
      inputs.push_back(run);
      continue;
    }
    const std::filesystem::path sumsPath =
        run.extension() == ".sums" ? run : WithExtension(run, ".sums");
    const std::filesystem::path dosePath = WithExtension(sumsPath, ".dose");
    labels.push_back(sumsPath.string());
    samePhantom(DoseGrid(), PhantomConditions());
    read.push_back(ReadRunSums(sumsPath, labels.back()));
    // ReadRunSums accepts the stop "checkpoint" only together with the line of chunks done, so the
    // checkpoint read in the message below is there.
    if (read.back().stop == RunStop::kCheckpoint && !partial) {
      throw RunError(labels.back() +
                     " is a checkpoint, the sums of the chunks a run finished "
                     "before it was stopped (" +
                     ChunkListText(read.back().checkpoint->chunks) +
                     "), not a whole run: Halvrun1 --resume " + labels.back() +
                     " finishes it, or kelvane-merge --partial merges it as it is; nothing was "
                     "written");
    }
    // The result beside the sums must be the one written with them: a result run again
    // afterwards, or put there from elsewhere, would give the merge sums that are not its own.
    inputs.push_back(sumsPath);
    // A run on a grid that no NAME.dose holds has its sums alone.
    if (read.back().doseHash == kNoResultFile) continue;
    const std::string doseLabel = dosePath.string();
    const std::string dose = ReadBoundedFile(dosePath, doseLabel, kResultFileLimits);
    if (Fnv1a64Hex(dose) != read.back().doseHash) {
      throw InputError(doseLabel, 0,
                       "expected the result file written with " + labels.back() +
                           " (its dose fnv1a64 " + read.back().doseHash + "), found one of hash " +
                           Fnv1a64Hex(dose) + ": the result was written again after its sums " +
                           "were kept, or the files belong to other runs");
    }
    inputs.push_back(dosePath);
  }
  // All names that a merge could write are compared, including those that this grid or these runs
  // would not produce, and with each input's sums and result files.
  for (const char* extension : {".dose", ".unc", ".sums", ".h5", ".chamber"}) {
    const std::filesystem::path written = WithExtension(output, extension);
    for (const std::filesystem::path& input : inputs) {
      if (SameFile(written, input)) {
        throw RunError("the output " + output.string() + " would write " + written.string() +
                       ", which is the input " + input.string() +
                       ": the merge would replace its own input; name another output");
      }
    }
  }
  RunSums merged = read.front();
  std::string mergedLabel = labels.front();
  for (std::size_t i = 1; i < read.size(); ++i) {
    // Each run is compared with the sum of those before it and not just with the first. The seeds
    // and streams of the third run are thus checked against both the first and the second.
    const std::string problem = MergeProblem(merged, mergedLabel, read[i], labels[i]);
    if (!problem.empty()) throw RunError(problem + "; nothing was written");
    merged = MergeRuns(merged, read[i]);
    mergedLabel = labels.front() + " (with the runs after it)";
  }
  merged.version = ProgramVersion();
  RunConditions conditions = RunSumsConditions(merged, labels.front());
  // The joken.dat lines are still the first run's, with its own history count, so the count is
  // replaced by the total requested. The cast cannot overflow, because MergeProblem limited the
  // total to the largest float.
  conditions.historyCount = static_cast<float>(merged.requestedHistories);
  const WrittenResult written =
      WriteRunResult(merged, merged.sums.Tally(merged.band), merged.sums.AirKermaReference(),
                     conditions, resultPath);
  MergedFiles files;
  files.runs = read.size();
  files.histories = written.histories;
  files.bandSigmaPercent = written.uncertainty.bandSigmaPercent;
  // Where the grid has no NAME.dose, the name reported is that of the sums file, which is written
  // in either case.
  files.written = merged.sums.Grid().FitsResultFile() ? output : WithExtension(output, ".sums");
  return files;
}

}  // namespace kelvane
