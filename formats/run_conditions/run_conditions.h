// The run conditions file joken.dat: the engine's record of it and its reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/constants.h"

namespace kelvane {

// Lines 1 and 2 of joken.dat, the spectrum file name and the result file name, are "(A30)"
// fields; a result file name ends in ".dose", its side files replace that with ".unc" and ".sums".
inline constexpr std::size_t kNameFieldBytes = 30;
inline constexpr std::string_view kResultExtension = ".dose";

inline constexpr int kMaxBowtieLastIndex = 25;  // rows 0..25 in the file
inline constexpr int kBowtieCapacity = 27;      // plus the row that the beam geometry appends

struct BowtieRow {
  float offAxisPosition = 0.0f;  // cm, in the plane through the rotation centre
  float filterPath = 0.0f;       // cm of aluminium: total filtration plus bowtie path
};

struct RunConditions {
  std::string spectrumFile;  // exactly 30 bytes, blank padded: a label for the result header
  std::string
      resultFile;  // exactly 30 bytes, blank padded; trailing blanks are not part of the name
  float focusToCentre = 0.0f;
  float beamWidthRotation = 0.0f;
  float beamWidthAxial = 0.0f;
  float phantomDiameter = 0.0f;
  float historyCount = 0.0f;  // held as a real number, as in the file
  std::int32_t bowtieLastIndex = 0;
  std::array<BowtieRow, kBowtieCapacity + 1> bowtieProfile{};  // indexed 1..N+1 (N+2 once extended)
  std::array<float, kEnergyBins + 1> spectrum{};               // indexed 1..300, not normalised
};

// The range of the geometry values that a run accepts. The upper bound of 999.9 cm is the
// largest value the result file's "(F5.1)" header fields hold; the lower bounds keep every ray
// of the beam, and the phantom, within what single-precision geometry resolves (a beam of 1e-40
// cm gives no photon that moves).
inline constexpr float kMaxGeometryValue = 999.9f;  // cm
inline constexpr float kMinBeamWidth = 0.01f;       // cm
inline constexpr float kMinPhantomDiameter = 0.1f;  // cm, one ring of the tally across

// Reads `path` (normally joken.dat in the working directory). Messages name the file as `label`.
// Throws InputError naming the file and line on a missing, short or malformed file, and on a
// result file name (line 2) that could not be written safely: longer than its 30-byte field
// (it is refused, not cut), not a plain file name in the working directory (a directory part,
// "." or "..", a control character), not ending in ".dose", hidden (starting with "."), or one
// whose files NAME.dose, NAME.unc and NAME.sums would overwrite an input of the run: joken.dat,
// the physics data files or the spectrum file named on line 1.
RunConditions LoadRunConditions(const std::filesystem::path& path = "joken.dat",
                                const std::string& label = "joken.dat");

// The same reading of a text held in memory.
RunConditions ParseRunConditions(std::string text, const std::string& label = "joken.dat");

// Refuses, with an InputError naming `label` and the line of the value at fault, conditions that
// cannot give a result: geometry values outside the ranges above, a focus inside the phantom, a
// bowtie profile that does not start with the central ray at 0 cm or whose positions do not
// increase, a filter path that is negative or below the central ray's (whose weight would exceed
// 1), a beam wider than the profile, a negative fluence, a spectrum without a positive value from
// 5 keV up, a history count that runs no history or more than a bin can count. The engine checks
// this before its first history, and the writers of joken.dat before they write.
void CheckRunConditions(const RunConditions& conditions, const std::string& label = "joken.dat");

// The line of joken.dat that holds a value: the focus distance is on line 3, the bowtie row r
// (1..N+1) on line 8 + r, the spectrum row of bin k (1..300) on line 9 + N + k.
inline constexpr int kFocusLine = 3;
inline constexpr int kWidthRotationLine = 4;
inline constexpr int kWidthAxialLine = 5;
inline constexpr int kDiameterLine = 6;
inline constexpr int kHistoryCountLine = 7;
inline constexpr int kBowtieIndexLine = 8;
inline int BowtieRowLine(int row) {
  return 8 + row;
}
inline int SpectrumRowLine(const RunConditions& conditions, int bin) {
  return 9 + conditions.bowtieLastIndex + bin;
}

// Why `resultName` cannot name a run's result file, as line 2 of joken.dat must name it (the
// rules of LoadRunConditions: at most 30 bytes, a plain file name ending in ".dose", not hidden,
// whose files are not `spectrumName`, the spectrum file of line 1, unless that is empty), as
// "expected ..., found ..."; empty when it can.
std::string ResultFileNameProblem(std::string_view resultName, std::string_view spectrumName);

// The result file name: resultFile without its trailing blanks.
std::string ResultFileName(const RunConditions& conditions);

}  // namespace kelvane
