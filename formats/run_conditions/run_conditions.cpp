#include "formats/run_conditions/run_conditions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/record_reader.h"
#include "formats/text/text_file.h"

namespace kelvane {

namespace {

// The result file is created in the working directory under this name, so the name must not
// lead anywhere else: no directory part, not "." or "..", no byte that ends a path early, and
// no control character (a line break would shift the lines of joken.dat as the writers write it).
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ResultFileName(const RunConditions& conditions) {
  std::string name = conditions.resultFile;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string ResultFileNameProblem(std::string_view resultName, std::string_view spectrumName) {
  const auto refused = [&](const std::string& expected) {
    return "expected " + expected + ", found \"" + EscapedText(resultName) + "\"";
  };
  if (resultName.size() > kNameFieldBytes) {
    return refused("a result file name of at most " + std::to_string(kNameFieldBytes) +
                   " bytes (the field holds no more)");
  }
  if (!IsPlainFileName(resultName)) {
    return refused(
        "a result file name without a directory part (not empty, \".\" or \"..\", no \"/\", "
        "\"\\\" or control character)");
  }
  if (!resultName.ends_with(kResultExtension))
    return refused("a result file name ending in \".dose\"");
  if (resultName == kResultExtension) return "expected a result name before \".dose\", found none";
  // A hidden name is not listed with the results, and names like the writer's own temporary
  // and lock files.
  if (resultName.starts_with('.')) {
    return refused("a result file name that does not start with \".\" (a hidden file)");
  }
  // The run's own inputs lie in the same directory. Ending in ".dose", the result and its side
  // files (".unc", ".sums" in its place) keep off joken.dat and the physics data files; the
  // spectrum file of line 1 may bear any name.
  const std::string_view stem = resultName.substr(0, resultName.size() - kResultExtension.size());
  if (spectrumName.empty()) return "";
  const std::filesystem::path spectrumPath =
      std::filesystem::path(std::string(spectrumName)).lexically_normal();
  for (const std::string_view extension :
       {kResultExtension, std::string_view(".unc"), std::string_view(".sums")}) {
    if (std::filesystem::path(std::string(stem) + std::string(extension)) == spectrumPath) {
      return refused("a result file name whose files (" + std::string(stem) +
                     ".dose, .unc, .sums) are not the spectrum file \"" +
                     EscapedText(spectrumName) + "\" of line 1");
    }
  }
  return "";
}

RunConditions LoadRunConditions(const std::filesystem::path& path, const std::string& label) {
  return ParseRunConditions(ReadBoundedFile(path, label, kInputFileLimits), label);
}

RunConditions ParseRunConditions(std::string text, const std::string& label) {
  RecordReader reader(label, std::move(text));
  RunConditions conditions;

  // Line 1 is a label for the result header, "(A30)", and the spectrum file that the result's
  // files must not overwrite.
  const std::string spectrumLine(reader.NextLine("the spectrum file name"));
  conditions.spectrumFile = spectrumLine.substr(0, std::min(spectrumLine.size(), kNameFieldBytes));
  conditions.spectrumFile.resize(kNameFieldBytes, ' ');
  // The result name is read whole, so that a name longer than its field is refused rather than
  // cut to another name.
  const std::string_view resultLine = reader.NextLine("the result file name");
  const std::string_view resultName = WithoutTrailingBlanks(resultLine);
  if (const std::string problem =
          ResultFileNameProblem(resultName, WithoutTrailingBlanks(spectrumLine));
      !problem.empty()) {
    throw InputError(reader.label(), reader.lineNumber(), problem);
  }
  conditions.resultFile = std::string(resultName);
  conditions.resultFile.resize(kNameFieldBytes, ' ');

  conditions.focusToCentre = reader.ReadFreeReal("the focus to rotation-centre distance (cm)");
  conditions.beamWidthRotation =
      reader.ReadFreeReal("the beam width in the rotation direction (cm)");
  conditions.beamWidthAxial = reader.ReadFreeReal("the beam width along the body axis (cm)");
  conditions.phantomDiameter = reader.ReadFreeReal("the phantom diameter (cm)");
  conditions.historyCount = reader.ReadFreeReal("the number of histories");
  conditions.bowtieLastIndex = reader.ReadFreeInteger("the index of the last bowtie row");
  const int N = conditions.bowtieLastIndex;
  if (N < 0 || N > kMaxBowtieLastIndex) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected the index of the last bowtie row from 0 to " +
                         std::to_string(kMaxBowtieLastIndex) + ", found " + std::to_string(N));
  }

  const FixedLayout bowtieLayout("(F5.1,F9.4)");
  for (int row = 1; row <= N + 1; ++row) {
    std::array<float, 2> fields{};
    reader.ReadFixed(bowtieLayout, fields,
                     "bowtie row " + std::to_string(row - 1) + " \"(F5.1,F9.4)\"");
    conditions.bowtieProfile[static_cast<std::size_t>(row)] = BowtieRow{fields[0], fields[1]};
  }

  // Row k is bin k, k x 0.5 keV: its energy column must say so, so that a row left out or moved
  // cannot shift the fluences into other bins. The writer gives the energy to 0.1 keV.
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    std::array<float, 2> values{};
    reader.ReadFreeReals(values, "spectrum row " + std::to_string(bin) + " (energy and fluence)");
    const double binEnergy = 0.5 * bin;
    if (!(std::fabs(static_cast<double>(values[0]) - binEnergy) <= 0.05)) {
      throw InputError(reader.label(), reader.lineNumber(),
                       "expected spectrum row " + std::to_string(bin) + " at " +
                           CGeneral(binEnergy) + " keV, found an energy of " +
                           CGeneral(static_cast<double>(values[0])) + " keV");
    }
    conditions.spectrum[static_cast<std::size_t>(bin)] = values[1];
  }
  return conditions;
}

namespace {

std::string Number(double value) {
  return CGeneral(value);
}

// Largest count one energy bin may run: the history counter is a signed 32-bit integer.
constexpr double kBinCountLimit = 2147483648.0;  // 2^31

}  // namespace

void CheckRunConditions(const RunConditions& conditions, const std::string& label) {
  const auto fail = [&](int line, const std::string& message) {
    throw InputError(label, line, message);
  };
  const auto inRange = [&](int line, float value, float lowest, const char* what,
                           const char* lowWhy) {
    if (!(value >= lowest) || !(value <= kMaxGeometryValue)) {
      fail(line, std::string("expected ") + what + " from " + Number(lowest) + " to " +
                     Number(kMaxGeometryValue) + " cm" + (value < lowest ? lowWhy : "") +
                     ", found " + Number(value) + " cm");
    }
  };
  const float F = conditions.focusToCentre;
  const float R = conditions.phantomDiameter * 0.5f;
  inRange(kFocusLine, F, kMinPhantomDiameter, "a focus to rotation-centre distance", "");
  inRange(kWidthRotationLine, conditions.beamWidthRotation, kMinBeamWidth,
          "a beam width in the rotation direction",
          " (a narrower beam gives no photon that the engine can follow)");
  inRange(kWidthAxialLine, conditions.beamWidthAxial, kMinBeamWidth,
          "a beam width along the body axis",
          " (a narrower beam gives no photon that the engine can follow)");
  inRange(kDiameterLine, conditions.phantomDiameter, kMinPhantomDiameter, "a phantom diameter", "");
  if (!(F > R)) {
    fail(kFocusLine,
         "expected a focus to rotation-centre distance greater than the phantom radius (" +
             Number(R) + " cm), found " + Number(F) +
             " cm: the focus would lie inside the phantom");
  }

  // The bowtie profile: the central ray first, then rays further and further out.
  const int N = conditions.bowtieLastIndex;
  if (N < 0 || N > kMaxBowtieLastIndex) {
    fail(kBowtieIndexLine, "expected the index of the last bowtie row from 0 to " +
                               std::to_string(kMaxBowtieLastIndex) + ", found " +
                               std::to_string(N));
  }
  const auto& profile = conditions.bowtieProfile;
  // A negative zero is refused with the negatives: "-000.5" written into the 5 columns of a row
  // reads as -0 with the rest of the row shifted into the path.
  if (profile[1].offAxisPosition != 0.0f || std::signbit(profile[1].offAxisPosition)) {
    fail(BowtieRowLine(1), "expected the first bowtie row at the central ray, 0 cm, found " +
                               Number(profile[1].offAxisPosition) + " cm");
  }
  for (int row = 2; row <= N + 1; ++row) {
    const float previous = profile[static_cast<std::size_t>(row - 1)].offAxisPosition;
    const float position = profile[static_cast<std::size_t>(row)].offAxisPosition;
    if (!(position > previous)) {
      fail(BowtieRowLine(row), "expected bowtie positions that increase from row to row, found " +
                                   Number(position) + " cm after " + Number(previous) + " cm");
    }
  }
  // The source weights a ray by exp(-mu x (T(xc) - T(central ray))), mu the filter's attenuation
  // in the bin. A path below the central ray's gives weights above 1, which soon pass what the
  // dose sums hold (2^39 keV a cell and chunk) and then single precision: at 5 keV (522 /cm in
  // the shipped Mus.dat) 2 mm less is enough. Paths of at least the central one keep every
  // weight within 0 to 1, for any path the file can hold and whatever the tables.
  const float centralPath = profile[1].filterPath;
  for (int row = 1; row <= N + 1; ++row) {
    const float path = profile[static_cast<std::size_t>(row)].filterPath;
    if (!std::isfinite(path))
      fail(BowtieRowLine(row), "expected a finite filter path, found " + Number(path));
    const std::string named = "bowtie row " + std::to_string(row - 1);
    if (path < 0.0f) {
      fail(BowtieRowLine(row), "expected a filter path of 0 cm or more in " + named + ", found " +
                                   Number(path) + " cm");
    }
    if (path < centralPath) {
      fail(BowtieRowLine(row),
           "expected a filter path in " + named + " of at least the central ray's " +
               Number(centralPath) +
               " cm (row 0): a ray is weighted by exp(-mu x (its path - the central path)), "
               "which a shorter path takes beyond what the dose sums hold, found " +
               Number(path) + " cm");
    }
  }
  // The half width the source samples (the fan clamped to the one that just touches the
  // phantom) must lie within the profile, which holds its last row for 5 cm more.
  const float tangentHalfWidth = F / std::sqrt(F * F / (R * R) - 1.0f);
  const float halfWidth = std::min(conditions.beamWidthRotation * 0.5f, tangentHalfWidth);
  const float lastPosition = profile[static_cast<std::size_t>(N + 1)].offAxisPosition;
  if (halfWidth > lastPosition + 5.0f) {
    fail(kWidthRotationLine,
         "expected a beam half width in the rotation direction within the bowtie profile (its "
         "last row lies at " +
             Number(lastPosition) + " cm, held for 5 cm beyond), found " + Number(halfWidth) +
             " cm");
  }

  // The spectrum: some photons at 5 keV or above, the lowest energy followed.
  std::int32_t highest = kEnergyBins;
  while (highest >= 1 && !(conditions.spectrum[static_cast<std::size_t>(highest)] > 0.0f))
    --highest;
  if (highest < 1)
    fail(SpectrumRowLine(conditions, 1),
         "expected a positive fluence in some spectrum row, found no positive value");
  // A negative fluence would take photons from the sum and give the other bins more histories
  // than the file asks for.
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const float fluence = conditions.spectrum[static_cast<std::size_t>(bin)];
    if (fluence < 0.0f) {
      fail(SpectrumRowLine(conditions, bin), "expected a fluence of 0 or more in spectrum row " +
                                                 std::to_string(bin) + " (" + Number(bin * 0.5) +
                                                 " keV), found " + Number(fluence));
    }
  }
  float sum = 0.0f;
  for (int bin = 1; bin <= kEnergyBins; ++bin)
    sum += conditions.spectrum[static_cast<std::size_t>(bin)];
  if (!(sum > 0.0f) || !std::isfinite(sum)) {
    fail(SpectrumRowLine(conditions, 1),
         "expected spectrum values with a positive, finite sum, found a sum of " + Number(sum));
  }
  if (highest < kFirstRunBin) {
    fail(SpectrumRowLine(conditions, highest),
         "expected a positive fluence at 5 keV or above (spectrum row 10 or later), found the last "
         "one in row " +
             std::to_string(highest));
  }

  // The histories: at least one must run, and no bin may run more than its counter holds.
  const float histories = conditions.historyCount;
  if (!(histories >= 1.0f))
    fail(kHistoryCountLine,
         "expected a number of histories of at least 1, found " + Number(histories));
  double run = 0.0;
  for (int bin = kFirstRunBin; bin <= kEnergyBins; ++bin) {
    const float normalised = conditions.spectrum[static_cast<std::size_t>(bin)] / sum;
    const double count = static_cast<double>(normalised) * static_cast<double>(histories);
    if (!(count < kBinCountLimit)) {
      fail(kHistoryCountLine, "expected at most 2147483647 histories in any energy bin, found " +
                                  Number(count) + " in bin " + std::to_string(bin) + " (" +
                                  Number(bin * 0.5) + " keV)");
    }
    if (count >= 1.0) run += std::trunc(count);
  }
  if (run < 1.0) {
    fail(kHistoryCountLine, "expected enough histories for at least one to run, found " +
                                Number(histories) +
                                ": no energy bin from 5 keV up gets a whole history");
  }
}

}  // namespace kelvane
