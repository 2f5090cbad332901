#include "engine/run/run_result.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "formats/result/uncertainty_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// A sums file holds 112011 words of 17 bytes and a few hundred lines of joken.dat.
constexpr FileLimits kRunSumsLimits{8u << 20, 4096, "a run sums file"};
constexpr const char* kSumsTitle = "Kelvane run sums";

std::string HexDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

std::string JoinedSeeds(const std::vector<std::uint64_t>& seeds) {
  std::string text;
  for (const std::uint64_t seed : seeds) {
    if (!text.empty()) text += ' ';
    text += std::to_string(seed);
  }
  return text;
}

template <class Number>
bool ParseWhole(std::string_view text, Number& value, int base = 10) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ') ++at;
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PhysicsDataHashes(
    const std::filesystem::path& directory) {
  std::vector<std::pair<std::string, std::string>> hashes;
  for (const char* file : kPhysicsDataFiles) {
    hashes.emplace_back(file,
                        Fnv1a64Hex(ReadBoundedFile(directory / file, file, kInputFileLimits)));
  }
  return hashes;
}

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

std::string FormatRunSums(const RunSums& run) {
  std::string text;
  const auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line(kSumsTitle);
  line("version = " + run.version);
  line("seeds = " + JoinedSeeds(run.seeds));
  line(run.referenceComputed ? "reference = computed " + HexDouble(run.computedReference)
                             : "reference = counted");
  line("requested histories = " + HexDouble(run.requestedHistories));
  line("band = " + std::to_string(run.band.ringFirst) + " " + std::to_string(run.band.ringLast) +
       " " + std::to_string(run.band.sliceFirst) + " " + std::to_string(run.band.sliceLast));
  line("stop = " + run.stop);
  if (!run.target.empty()) line("target = " + run.target);
  for (const auto& [file, hash] : run.dataHashes) line(file + " fnv1a64 = " + hash);
  if (!run.material.empty()) line("material = " + run.material);
  for (const std::string& joken : run.jokenLines) line("joken = " + joken);
  const std::vector<std::uint64_t> words = run.sums.Words();
  line("words = " + std::to_string(words.size()));
  char word[24];
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::snprintf(word, sizeof word, "%016llx", static_cast<unsigned long long>(words[i]));
    text += word;
    text += (i % 4 == 3 || i + 1 == words.size()) ? "\r\n" : " ";
  }
  return text;
}

RunSums ReadRunSums(const std::filesystem::path& path, const std::string& label) {
  const std::string text = ReadBoundedFile(path, label, kRunSumsLimits);
  const std::vector<std::string> lines = TextLines(text);
  if (lines.empty() || lines[0] != kSumsTitle) {
    throw InputError(label, 1, std::string("expected \"") + kSumsTitle + "\": not a run sums file");
  }
  RunSums run;
  std::size_t at = 1;
  bool haveWords = false;
  std::vector<std::uint64_t> words;
  for (; at < lines.size(); ++at) {
    const int lineNumber = static_cast<int>(at) + 1;
    const std::string& line = lines[at];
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
    if (key == "version") {
      run.version = value;
    } else if (key == "seeds") {
      for (const std::string_view field : Fields(value)) {
        std::uint64_t seed = 0;
        if (!ParseWhole(field, seed)) throw bad("the seeds, whole numbers");
        run.seeds.push_back(seed);
      }
    } else if (key == "reference") {
      if (value == "counted") {
        run.referenceComputed = false;
      } else if (value.starts_with("computed ")) {
        char* end = nullptr;
        const std::string number = value.substr(9);
        run.computedReference = std::strtod(number.c_str(), &end);
        if (end != number.c_str() + number.size() || !(run.computedReference > 0.0)) {
          throw bad("\"counted\" or \"computed\" and the reference");
        }
        run.referenceComputed = true;
      } else {
        throw bad("\"counted\" or \"computed\" and the reference");
      }
    } else if (key == "requested histories") {
      char* end = nullptr;
      run.requestedHistories = std::strtod(value.c_str(), &end);
      if (end != value.c_str() + value.size() || !(run.requestedHistories > 0.0)) {
        throw bad("the requested history count");
      }
    } else if (key == "band") {
      const std::vector<std::string_view> fields = Fields(value);
      int numbers[4] = {};
      if (fields.size() != 4) throw bad("four numbers: first and last ring, first and last slice");
      for (std::size_t i = 0; i < 4; ++i) {
        if (!ParseWhole(fields[i], numbers[i])) {
          throw bad("four numbers: first and last ring, first and last slice");
        }
      }
      run.band = TallyBand{numbers[0], numbers[1], numbers[2], numbers[3]};
    } else if (key == "stop") {
      run.stop = value;
    } else if (key == "target") {
      run.target = value;
    } else if (key == "material") {
      run.material = value;
    } else if (key.ends_with(" fnv1a64")) {
      run.dataHashes.emplace_back(key.substr(0, key.size() - 8), value);
    } else if (key == "joken") {
      run.jokenLines.push_back(value);
    } else if (key == "words") {
      std::size_t count = 0;
      if (!ParseWhole(value, count) || count != ExactTally::kWords) {
        throw bad(std::to_string(ExactTally::kWords) + " words");
      }
      haveWords = true;
      ++at;
      break;
    }
    // Other keys are left for later versions to add.
  }
  if (!haveWords) {
    throw InputError(label, static_cast<int>(lines.size()) + 1,
                     "the file ends here; expected the line \"words = ...\"");
  }
  for (; at < lines.size() && words.size() < ExactTally::kWords; ++at) {
    for (const std::string_view field : Fields(lines[at])) {
      std::uint64_t word = 0;
      if (field.size() > 16 || !ParseWhole(field, word, 16)) {
        throw InputError(
            label, static_cast<int>(at) + 1,
            "expected 64-bit words in hexadecimal, found \"" + EscapedText(field) + "\"");
      }
      words.push_back(word);
    }
  }
  if (words.size() != ExactTally::kWords) {
    throw InputError(label, static_cast<int>(at) + 1,
                     "expected " + std::to_string(ExactTally::kWords) + " words, found " +
                         std::to_string(words.size()));
  }
  run.sums = ExactTally::FromWords(words);
  return run;
}

RunConditions RunSumsConditions(const RunSums& run, const std::string& label) {
  std::string text;
  for (const std::string& line : run.jokenLines) text += line + "\n";
  return ParseRunConditions(text, label + " (its joken.dat)");
}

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
      return differ("spectra (bin " + std::to_string(bin) + ", " + FortranF(bin * 0.5, 5, 1) +
                    " keV)");
    }
  }
  if (a.dataHashes != b.dataHashes) {
    for (std::size_t i = 0; i < a.dataHashes.size() && i < b.dataHashes.size(); ++i) {
      if (a.dataHashes[i] != b.dataHashes[i]) {
        return differ("physics data (" + a.dataHashes[i].first + ")");
      }
    }
    return differ("physics data files");
  }
  if (a.material != b.material) return differ("phantom materials");
  if (a.referenceComputed != b.referenceComputed) {
    return both +
           " normalised differently (one computed the air-kerma reference, the other counted "
           "it): they cannot be merged";
  }
  for (const std::uint64_t seed : a.seeds) {
    for (const std::uint64_t other : b.seeds) {
      if (seed == other) {
        return both + " both ran seed " + std::to_string(seed) +
               ": their histories are the same, not independent; they cannot be merged";
      }
    }
  }
  return "";
}

RunSums MergeRuns(const RunSums& a, const RunSums& b) {
  RunSums merged = a;
  merged.seeds.insert(merged.seeds.end(), b.seeds.begin(), b.seeds.end());
  merged.computedReference = a.computedReference + b.computedReference;
  merged.requestedHistories = a.requestedHistories + b.requestedHistories;
  merged.stop = a.stop == b.stop ? a.stop : "merged";
  merged.target.clear();
  merged.sums.Add(b.sums);
  return merged;
}

const char* ProgramVersion() {
  return KELVANE_VERSION;
}

WrittenResult WriteRunResult(const RunSums& run, DoseTally tally, double countedReference,
                             const RunConditions& conditions,
                             const std::filesystem::path& resultPath) {
  const double counted = countedReference;
  WrittenResult written;
  written.histories = run.sums.Histories();
  written.reference = run.referenceComputed ? run.computedReference : counted;
  RequireResult(tally, written.reference, written.histories);
  written.uncertainty = ComputeUncertainty(tally, counted, !run.referenceComputed);
  NormaliseTally(tally, written.reference);
  const std::string result = FormatResultFile(tally, conditions);

  UncertaintyInfo info;
  info.histories = written.histories;
  info.seeds = JoinedSeeds(run.seeds);
  info.method = std::string("history by history; air-kerma reference ") +
                (run.referenceComputed ? "computed" : "counted");
  info.referenceSigmaPercent = written.uncertainty.referenceSigmaPercent;
  info.stop = run.stop;
  info.target = run.target;
  info.doseHash = Fnv1a64Hex(result);
  info.dataHashes = run.dataHashes;
  info.material = run.material;
  const std::string unc =
      FormatUncertaintyFile(ResultHeaderLines(result), written.uncertainty.sigmaPercent, info);

  WriteFileAtomically(resultPath, result);
  std::filesystem::path sidePath = resultPath;
  WriteFileAtomically(UncertaintyPathFor(resultPath), unc);
  WriteFileAtomically(sidePath.replace_extension(".sums"), FormatRunSums(run));
  return written;
}

}  // namespace kelvane
