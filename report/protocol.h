// From one rotation to a protocol: the dose of an axial series or a helical scan by superposition
// of the single rotation's profile f(z), CTDIvol and DLP, the equilibrium dose D_eq with the
// approach to it h(L) = D_L(0) / D_eq and the equilibrium length (AAPM TG-111), CTDI100 of a wide
// beam by the IEC 60601-2-44 method, and the scaling of every ratio to mGy.
//
// The tally is averaged over the rotation's angle (rings about the axis), so the dose of a
// rotation whose source is shifted by s along the axis is f(z - s) exactly, and a series is the
// sum of shifted profiles (a helical scan their integral over the table's travel, divided by the
// travel per rotation). Within a slice f is taken as constant (the slice's mean), so every series
// dose is a linear combination of cells (CellWeights) and takes its sigma from Evaluate. A
// folded grid holds f(|z|); the dose beyond the tally's cover is not known and counts as zero.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "report/dose_indices.h"

namespace kelvane::report {

// A scan series of the one rotation of a result, centred on z = 0.
struct ScanSeries {
  enum class Kind { kHelical, kAxial };
  Kind kind = Kind::kHelical;
  double pitch = 1;         // helical: table travel per rotation / T
  double scanLengthMm = 0;  // helical: the source's travel along the axis
  double incrementMm = 0;   // axial: table increment b between rotations
  int rotations = 0;        // axial: N

  static ScanSeries Helical(double pitch, double scanLengthMm);
  static ScanSeries Axial(double incrementMm, int rotations);

  // The table travel per rotation b in cm, for an axial beam width T cm.
  double TravelCm(double beamWidthCm) const;
  // p for a helical scan, b / T for an axial series.
  double Pitch(double beamWidthCm) const;
  // L for a helical scan, N b for an axial series, in cm: the length DLP takes.
  double ScanLengthCm(double beamWidthCm) const;
  // "helical, pitch 1, 300 mm" or "axial, 10 x 40 mm".
  std::string Describe() const;
  // Throws std::invalid_argument naming the value for a pitch, length or increment that is not
  // a positive finite number, or a rotation count below 1.
  void Check() const;
};

// The cell weights of the series' dose in `ringWeights`' band, averaged over from <= z <= to (cm)
// or, for from == to, at the point z (the mean of its two one-sided limits).
CellWeights SeriesDoseWeights(const RingWeightTable& ringWeights, const ScanSeries& series,
                              double beamWidthCm, double from, double to, const DoseGrid& grid);

// The doses of one series.
struct SeriesResult {
  ScanSeries series;
  double pitch = 0;         // effective
  double travelCm = 0;      // b
  double scanLengthCm = 0;  // the length of DLP
  // The dose along the axis of the centre, the periphery and the mean: [band][slice - 1], on the
  // tally's slices (|z| for a folded grid, whose series are symmetric about z = 0).
  std::array<std::vector<Estimate>, 3> profile;
  std::array<Estimate, kRegions> middle;   // the dose at z = 0, the middle of the scan
  std::array<Estimate, kRegions> ctdivol;  // CTDIw / p (the weighted entry; others CTDI100 / p)
  Estimate dlp;                            // CTDIvol x the scan length, ratio x cm
  std::vector<std::array<Estimate, kRegions>> middleByLength;  // D_L(0) at this pitch, L of the
                                                               // settings' lengths
};

// The approach to equilibrium of TG-111: D_L(0) = (1/b) integral of f over |z| <= L/2.
struct EquilibriumResult {
  bool reached = false;
  double plateauLengthMm = 0;  // the longest L: the phantom's tallied length less kEndMarginMm
  std::array<double, kRegions> increasePercent{};  // D_L(0)'s rise over the plateau's last 100 mm
  std::array<Estimate, kRegions> deq;              // D_eq at pitch 1 (per b = T)
  std::vector<std::array<Estimate, kRegions>> h;   // h(L) for the settings' lengths
  std::array<std::optional<double>, kRegions> leqMm;  // L where h first reaches kLeqFraction
  std::string method;                                 // how D_eq was found, or why it was not
};

// Margin at the phantom's ends left out of the plateau (mm, both ends together): within it the
// scatter from beyond the end is missing.
inline constexpr double kEndMarginMm = 100;
// The plateau is taken as reached when D_L(0) rises by less than this (per cent) over its last
// 100 mm.
inline constexpr double kPlateauPercent = 1.0;
// L_eq: the scan length at which h(L) reaches this fraction.
inline constexpr double kLeqFraction = 0.98;

EquilibriumResult AnalyseEquilibrium(const DoseData& data, const DoseAnalysis& analysis,
                                     const std::vector<double>& lengthsMm);

// CTDI100 of a wide beam (T > 40 mm) by the IEC 60601-2-44 method:
//   CTDI100(T) = CTDI100(ref) x CTDIfree-air(T) / CTDIfree-air(ref),
// each result a ratio to its own free-in-air air kerma at the rotation centre K_air. The
// free-in-air CTDI over a length that covers the whole beam is K_air for both (a flat primary
// profile of width T: (1/T) integral K dz = K(0)), unless the reference's pencil chamber record
// gives its CTDI100 free in air, which is then used.
struct WideBeamResult {
  double referenceWidthCm = 0;
  std::string referenceFile;
  double freeInAirRatio = 1;  // CTDIfree-air(T) / CTDIfree-air(ref), in each one's K_air
  std::string freeInAirNote;
  std::array<Estimate, kRegions> ctdi100;  // by the method; the weighted entry is CTDIw
};

// Throws std::invalid_argument naming `referenceFile` and what is expected when the reference
// is not of the same phantom, spectrum and focus, or its width is not within (0, 40] mm.
WideBeamResult WideBeamCtdi(const DoseData& data, const DoseData& reference,
                            const ReportSettings& settings, const std::string& referenceFile,
                            std::optional<double> referenceFreeInAir);

// The scaling of the ratios to mGy: the free-in-air air kerma at the rotation centre per 100 mAs,
// given directly or through the free-in-air CTDI100 per 100 mAs, and the mAs of the protocol.
struct AbsoluteDose {
  double kairPer100mAs = 0;  // mGy
  double mAs = 100;
  std::string source;  // how K_air was found
  double MilliGrayPerUnit() const { return kairPer100mAs * mAs / 100; }
};

// K_air from --ctdi-air (mGy per 100 mAs): CTDIfree-air / (CTDIfree-air / K_air), the ratio of
// the pencil chamber record when there is one, else 1 (a flat beam within the chamber). Throws
// std::invalid_argument for a value that is not positive, or an mAs that is not.
AbsoluteDose AbsoluteFromCtdiAir(double ctdiAirPer100mAs, double mAs,
                                 std::optional<double> freeInAirRatio);
AbsoluteDose AbsoluteFromKair(double kairPer100mAs, double mAs);

Estimate Scaled(const Estimate& estimate, double factor);

// Everything of a protocol that the report quotes beyond the single rotation.
struct ProtocolSettings {
  std::vector<ScanSeries> series;
  std::optional<AbsoluteDose> absolute;
};

struct ProtocolAnalysis {
  std::vector<SeriesResult> series;
  EquilibriumResult equilibrium;
  std::optional<WideBeamResult> wideBeam;
  std::optional<AbsoluteDose> absolute;
  // CTDIw that CTDIvol divides: by the IEC method for a wide beam with a reference, else the
  // plain CTDI100's.
  std::array<Estimate, kRegions> ctdi100;
  bool wideBeamWarning = false;                            // T > 40 mm and a plain CTDI100 quoted
  std::array<Estimate, kRegions> ctdi100CapturedFraction;  // CTDI100 / CTDI over the tally
};

// Throws std::invalid_argument as ScanSeries::Check.
ProtocolAnalysis AnalyseProtocol(const DoseData& data, const DoseAnalysis& analysis,
                                 const ReportSettings& settings, const ProtocolSettings& protocol,
                                 const std::optional<WideBeamResult>& wideBeam);

// The wide-beam limit of the plain CTDI100, T in mm.
inline constexpr double kWideBeamMm = 40;

}  // namespace kelvane::report
