// The pencil chamber's record NAME.chamber, which a run with the chamber writes beside its result
// NAME.dose, with it as one set: "key = value" lines, CR LF ended, every number written with
// std::to_chars (the shortest text that reads back to the same double, in every locale):
//
//   Kelvane pencil chamber readings
//   version = 0.1.0
//   quantity = mean air kerma in the chamber volume over the air-kerma reference
//   length cm = 10                       the chamber's length, centred on the central plane
//   centre r cm = 0 0.35                 the centre chamber's radii
//   periphery r cm = 14.65 15.35         the periphery's (1 cm under the surface, about the axis)
//   beam width cm = 10                   T, the axial beam width at the rotation centre
//   histories = 1000000
//   reference = counted                  or "computed", as the dose's
//   free in air = 0.99 0                 value, then its 1 sigma in per cent
//   centre total = 0.21 0.45             (then primary, scattered; periphery; weighted total)
//   centre total / free in air = 0.21 0.4   the reading over the free-in-air reading
//   ...
//   dose fnv1a64 = 0123456789abcdef      the FNV-1a hash of the result written with it
//   checksum fnv1a64 = ...               of every byte before this line
//
// Every reading is the chamber's mean air kerma over the free-in-air air kerma at the rotation
// centre (the dose's reference), so that CTDI100 over that reference is reading x length / T.
// "free in air" is the centre chamber's reading with the phantom taken away; the ratios to it
// carry the chamber's own noise alone (both readings come from the same beam).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvane {

struct ChamberEstimate {
  double value = 0.0;
  double sigmaPercent = 0.0;
};

enum ChamberPlace : std::size_t { kChamberCentre, kChamberPeriphery, kChamberWeighted };
enum ChamberComponent : std::size_t { kChamberTotal, kChamberPrimary, kChamberScattered };

struct ChamberRecord {
  std::string version;
  double lengthCm = 0.0;
  std::array<double, 2> centreRadiiCm{};
  std::array<double, 2> peripheryRadiiCm{};
  double beamWidthCm = 0.0;
  std::int64_t histories = 0;
  bool referenceComputed = false;
  ChamberEstimate freeInAir;
  // By place (centre, periphery, weighted = 1/3 centre + 2/3 periphery) and component (total,
  // primary, scattered; the weighted reading has its total only).
  std::array<std::array<ChamberEstimate, 3>, 3> reading{};
  std::array<std::array<ChamberEstimate, 3>, 3> toFreeInAir{};
  std::string doseHash;
};

// NAME.chamber beside NAME.dose.
std::filesystem::path ChamberPathFor(const std::filesystem::path& resultPath);

// The whole file, its checksum line last; `record.doseHash` names the result it belongs to.
std::string FormatChamberFile(const ChamberRecord& record);

// Reads NAME.chamber. Throws InputError naming `label`, the line and what was expected, for a
// file whose checksum is missing or does not match, whose lines are not the keys above in their
// order, or whose numbers are not finite (a sigma below 0).
ChamberRecord ReadChamberFile(const std::filesystem::path& path, const std::string& label);

}  // namespace kelvane
