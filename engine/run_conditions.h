// The run conditions file joken.dat: the engine's record of it and its reader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvane {

inline constexpr int kMaxBowtieLastIndex = 25;  // rows 0..25 in the file
inline constexpr int kBowtieCapacity = 27;      // plus the row that the beam geometry appends
inline constexpr int kEnergyBins = 300;         // bin k is k x 0.5 keV

struct BowtieRow {
  float offAxisPosition = 0.0f;  // cm, in the plane through the rotation centre
  float filterPath = 0.0f;       // cm of aluminium: total filtration plus bowtie path
};

struct RunConditions {
  std::string spectrumFile;  // exactly 30 bytes, blank padded: a label for the result header
  std::string resultFile;    // exactly 30 bytes, blank padded; trailing blanks are not part of the name
  float focusToCentre = 0.0f;
  float beamWidthRotation = 0.0f;
  float beamWidthAxial = 0.0f;
  float phantomDiameter = 0.0f;
  float historyCount = 0.0f;  // held as a real number, as in the file
  std::int32_t bowtieLastIndex = 0;
  std::array<BowtieRow, kBowtieCapacity + 1> bowtieProfile{};  // indexed 1..N+1 (N+2 once extended)
  std::array<float, kEnergyBins + 1> spectrum{};              // indexed 1..300, not normalised
};

// Reads `path` (normally joken.dat in the working directory). Messages name the file as `label`.
// Throws InputError naming the file and line on a missing, short or malformed file, and on a
// result name that is not a plain file name in the working directory.
RunConditions LoadRunConditions(const std::filesystem::path& path = "joken.dat",
                                const std::string& label = "joken.dat");

// The result file name: resultFile without its trailing blanks.
std::string ResultFileName(const RunConditions& conditions);

}  // namespace kelvane
