// kelvane-sweep's work: the size-specific conversion factors of AAPM TG-204 from engine runs.
// For each spectrum it runs the 32 cm PMMA body CTDI phantom once and a long water phantom of
// each diameter D, with the same beam, and quotes
//   f(D) = D_L(0) of the water phantom (area-weighted mean dose over the central slice, at the
//          middle of a helical scan of length L at pitch p) / CTDIvol of the body phantom,
// D_L(0) from the report's own superposition of the single rotation (report/protocol.h), beside
// TG-204's exponential fit f(D) = 3.704369 exp(-0.03671937 D). CTDIvol = CTDIw / p is the air
// kerma of the 100 mm pencil chambers (engine/tally/chamber_tally.h), as a scanner's CTDIvol and
// TG-204's are; the report's CTDIvol of the PMMA dose is quoted beside it. The pitch divides out
// of f.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "formats/result/chamber_file.h"
#include "formats/result/hdf5_result.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "report/dose_indices.h"

namespace kelvane::sweep {

// AAPM Report 204 (2011), the fit to the factors for CTDIvol in the 32 cm phantom, D in cm.
inline constexpr double kTg204Coefficient = 3.704369;
inline constexpr double kTg204Exponent = 0.03671937;  // per cm
// The spread of the four groups' factors about the fit, as a fraction (the band of the plot).
inline constexpr double kTg204Spread = 0.10;
double Tg204Factor(double diameterCm);

// The water phantom's material file and the preset of the body phantom.
inline constexpr const char* kWaterMaterialFile = "water.dat";
inline constexpr const char* kBodyPreset = "ctdi-body";

struct SweepSettings {
  std::vector<double> diametersCm;
  std::vector<std::filesystem::path> spectra;
  double histories = 1e7;  // per run
  int threads = 0;         // 0: one per core
  std::uint64_t seed = 0;  // the first run's; each run takes the next
  double scanLengthMm = 300;
  double pitch = 1;
  double beamWidthMm = 40;  // T, the axial beam width at the rotation centre
  double fanWidthCm = 50;   // the beam's width in the rotation plane at the rotation centre
  double focusCm = 60;      // focus to rotation centre
  double waterLengthCm = 100;
  bool trackLength = false;  // score the dose along the flights (engine/tally/track_length.h)
  std::filesystem::path dataDirectory;  // the physics data files and materials/
  // Set to a signal's number by a handler that does nothing else, to stop the sweep at the
  // running run's next chunk (EngineOptions::stopSignal); nothing is written then.
  const std::atomic<int>* stopSignal = nullptr;
  // For the tests of stopping: the first run raises SIGTERM once this many of its chunks have
  // finished (EngineOptions::signalAfterChunk); negative for never.
  std::int64_t signalAfterChunk = -1;
};

// Why `settings` cannot be run, naming the option and what was expected ("--diameters: expected
// diameters from 2 to 100 cm, found 0"); empty when they can. The files are not read.
std::string SettingsProblem(const SweepSettings& settings);

// The dose data the report's functions take, from a run's result held in memory.
report::DoseData DoseDataOf(const Hdf5Result& result);

// One row of the table: a spectrum and a diameter.
struct SizePoint {
  std::string spectrum;  // the spectrum file's name
  double diameterCm = 0;
  report::Estimate factor;  // f(D)
  double tg204 = 0;         // the fit at D
  report::Estimate ratio;   // f(D) / the fit
  // The water phantom's doses at the middle of the scan, D_L(0), per K_air at the pitch: the
  // area-weighted mean of the central slice, the centre band and the peripheral band (1 cm deep).
  report::Estimate middleMean, middleCentre, middlePeriphery;
  // CTDIw / p of the water phantom's central 100 mm (its dose), and CTDIvol of the body phantom
  // (the pencil chambers' air kerma, and the report's of the PMMA dose), per K_air.
  report::Estimate ctdivolWater, ctdivolBody, ctdivolBodyDose;
};

// The scan both phantoms are given.
struct ScanSettings {
  double scanLengthMm = 300;
  double pitch = 1;
};

// CTDIvol (CTDIw / p) of the body phantom's result from its PMMA dose, with its 1 sigma.
report::Estimate BodyCtdivol(const report::DoseData& body, const ScanSettings& scan);
// CTDIvol of the body phantom's pencil chambers: the weighted reading x the chamber's length / T
// / p, with its 1 sigma.
report::Estimate ChamberCtdivol(const ChamberRecord& chambers, const ScanSettings& scan);
// The body phantom's CTDIvol, of the chambers and of the dose.
struct BodyIndices {
  report::Estimate chamber;
  report::Estimate dose;
};
// The row of the water phantom's result, against the body phantom's CTDIvol of the same beam.
// The two come from independent runs: the relative sigmas of f add in quadrature. Throws
// std::invalid_argument as the report's functions do.
SizePoint SizePointOf(const std::string& spectrum, const report::DoseData& water,
                      const BodyIndices& body, const ScanSettings& scan);

// The phantoms of the runs.
PhantomConditions WaterPhantom(double lengthCm);
PhantomConditions BodyPhantom();

// The spectrum's bowtie profile continued, at its last filter path, to the fan's half-width
// when it ends short of it (so that the whole fan is weighted as its edge). Throws
// std::invalid_argument naming `label` when the profile holds no room for another position.
SpectrumSet SpectrumForFan(SpectrumSet spectrum, double fanWidthCm, const std::string& label);

// What runs one phantom: the text of joken.dat, its phantom and the seed, to the result.
struct RunRequest {
  std::string label;  // "water phantom 20 cm, spectrum s120_body.csv"
  std::string jokenText;
  PhantomConditions phantom;
  std::uint64_t seed = 0;
  bool chambers = false;  // score the pencil chambers too
};
struct RunOutcome {
  Hdf5Result result;
  std::optional<ChamberRecord> chambers;
};
using PhantomRunner = std::function<RunOutcome(const RunRequest& request, std::ostream& console)>;

// The engine in this process (RunInScratchFolder), telling its share done on `console`; the
// chambers' readings are those WriteRunResult writes.
PhantomRunner EngineRunner(const SweepSettings& settings);

// Runs the body phantom and every water phantom of every spectrum through `runner`, telling on
// `console` which run of how many it starts, and returns the rows, spectrum by spectrum, in the
// order of the diameters. Throws InputError for a spectrum file that cannot be read, RunError
// naming the phantom, its diameter and the spectrum for a run that fails, and RunError naming the
// signal and the run it stopped when settings.stopSignal is set.
std::vector<SizePoint> RunSweep(const SweepSettings& settings, const PhantomRunner& runner,
                                std::ostream& console);

// The table: "# " lines with the conditions, then the header (kSizeTableHeader) and one row per
// point; numbers in the C locale's "%g" of 6 digits, an estimate without sigma with an empty
// sigma, LF line ends.
extern const char* const kSizeTableHeader;
std::string FormatSizeTable(const std::vector<SizePoint>& points, const SweepSettings& settings);
// Reads such a table back. Throws InputError naming `label`, the line and what was expected.
std::vector<SizePoint> ParseSizeTable(const std::string& text, const std::string& label);

// Writes the table and its plot: as one set (WriteFileSetAtomically, the table last) when they
// share a folder, else the plot and then the table, each atomically. Throws RunError naming the
// file that could not be written; a file not replaced is left as it was.
void WriteSweepFiles(const std::filesystem::path& table, const std::string& tableText,
                     const std::filesystem::path& plot, const std::string& plotBytes);

}  // namespace kelvane::sweep
