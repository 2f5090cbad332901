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
// lead anywhere else: no directory part, not "." or "..", no byte that ends a path early.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string ResultFileName(const RunConditions& conditions) {
  std::string name = conditions.resultFile;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

RunConditions LoadRunConditions(const std::filesystem::path& path, const std::string& label) {
  return ParseRunConditions(ReadBoundedFile(path, label, kInputFileLimits), label);
}

RunConditions ParseRunConditions(std::string text, const std::string& label) {
  RecordReader reader(label, std::move(text));
  RunConditions conditions;

  conditions.spectrumFile = reader.ReadText(30, "the spectrum file name");
  conditions.resultFile = reader.ReadText(30, "the result file name");
  const std::string resultName = ResultFileName(conditions);
  if (!IsPlainFileName(resultName)) {
    throw InputError(
        reader.label(), reader.lineNumber(),
        "expected a result file name without a directory part (not empty, \".\" or \"..\", "
        "no \"/\" or \"\\\"), found \"" +
            EscapedText(resultName) + "\"");
  }
  // A name of ".dose" alone is a hidden file, which no list of results shows.
  if (resultName == ".dose") {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected a result name before \".dose\", found none");
  }
  // The run's own inputs lie in the same directory; a result written over one of them would
  // destroy it.
  for (const char* input : {"joken.dat", "ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"}) {
    if (resultName == input) {
      throw InputError(
          reader.label(), reader.lineNumber(),
          "expected a result file name other than the run's input \"" + resultName + "\"");
    }
  }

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

  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    std::array<float, 2> values{};  // the energy column is not used: row k is bin k
    reader.ReadFreeReals(values, "spectrum row " + std::to_string(bin) + " (energy and fluence)",
                         1u);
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
  for (int row = 1; row <= N + 1; ++row) {
    const float path = profile[static_cast<std::size_t>(row)].filterPath;
    if (!std::isfinite(path))
      fail(BowtieRowLine(row), "expected a finite filter path, found " + Number(path));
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
