#include "run_conditions.h"

#include <array>
#include <string_view>

#include "records.h"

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
  RecordReader reader = RecordReader::FromFile(path, label);
  RunConditions conditions;

  conditions.spectrumFile = reader.ReadText(30, "the spectrum file name");
  conditions.resultFile = reader.ReadText(30, "the result file name");
  const std::string resultName = ResultFileName(conditions);
  if (!IsPlainFileName(resultName)) {
    throw InputError(reader.label(), reader.lineNumber(),
                     "expected a result file name without a directory part (not empty, \".\" or \"..\", "
                     "no \"/\" or \"\\\"), found \"" +
                         resultName + "\"");
  }
  // The run's own inputs lie in the same directory; a result written over one of them would
  // destroy it.
  for (const char* input : {"joken.dat", "ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"}) {
    if (resultName == input) {
      throw InputError(reader.label(), reader.lineNumber(),
                       "expected a result file name other than the run's input \"" + resultName + "\"");
    }
  }

  conditions.focusToCentre = reader.ReadFreeReal("the focus to rotation-centre distance (cm)");
  conditions.beamWidthRotation = reader.ReadFreeReal("the beam width in the rotation direction (cm)");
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
    reader.ReadFixed(bowtieLayout, fields, "bowtie row " + std::to_string(row - 1) + " \"(F5.1,F9.4)\"");
    conditions.bowtieProfile[static_cast<std::size_t>(row)] = BowtieRow{fields[0], fields[1]};
  }

  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    std::array<float, 2> values{};  // the energy column is not used: row k is bin k
    reader.ReadFreeReals(values, "spectrum row " + std::to_string(bin) + " (energy and fluence)");
    conditions.spectrum[static_cast<std::size_t>(bin)] = values[1];
  }
  return conditions;
}

}  // namespace kelvane
