/*
 * Checks the settings, runs the phantoms, turns the results into f(D) and writes and reads the
 * table. RunSweep goes spectrum by spectrum, the body phantom first, because its CTDIvol is the
 * denominator for the water phantoms that follow. It reaches the engine only through a
 * PhantomRunner, which EngineRunner supplies, and the dose results of both kinds of phantom pass
 * through DoseDataOf and ScanOf, so they get the same helical analysis. Run count, seeds and
 * console numbering rest on that order of runs. FormatSizeTable and ParseSizeTable share one
 * column layout and must change together.
 */
#include "tools/sweep/size_sweep.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "engine/parallel/chunk_plan.h"
#include "engine/run/engine_run.h"
#include "engine/run/run_result.h"
#include "engine/run/scratch_run.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"
#include "report/protocol.h"

namespace fs = std::filesystem;

namespace kelvane::sweep {
namespace {

// The narrowest phantom whose peripheral band (1 cm wide, centred 1 cm under the surface) lies
// clear of the centre band, and the ranges of the other settings.
constexpr double kMinDiameterCm = 4.0;
// The messages in SettingsProblem spell these limits out as text (1e12, 4096, 40, 999 and 1998),
// so a changed limit needs its message changed too.
constexpr double kMaxHistories = 1e12;
constexpr int kMaxThreads = 4096;
constexpr double kMaxBeamWidthMm = 40.0;  // beyond it CTDI100 holds only part of the dose
constexpr double kMaxFocusCm = 999.0;

// The one number format of the table and the messages; a value read back by ParseSizeTable has
// this precision, not that of the run.
std::string Number(double value) {
  return CGeneral(value, 6);
}

// Runs in the order RunSweep makes them: per spectrum the body phantom, then the diameters.
std::size_t RunCount(const SweepSettings& settings) {
  // Two spectra and three diameters give 2 x (3 + 1) = 8 runs. The seed check and the "run i of n"
  // lines both depend on this matching RunSweep's loops.
  return settings.spectra.size() * (settings.diametersCm.size() + 1);
}

// The relative uncertainties add in quadrature, as for independent runs: 3 % and 4 % give 5 % of
// the quotient. If either estimate has no sigma, the quotient has none, rather than one that is
// too small.
report::Estimate Quotient(const report::Estimate& numerator, const report::Estimate& denominator) {
  report::Estimate out;
  out.value = numerator.value / denominator.value;
  const std::optional<double> a = numerator.SigmaPercent();
  const std::optional<double> b = denominator.SigmaPercent();
  if (a && b) out.sigma = std::abs(out.value) * std::hypot(*a, *b) / 100.0;
  return out;
}

// The factor counts as exact, so the relative uncertainty stays the same; the absolute value keeps
// sigma from turning negative.
report::Estimate ScaledEstimate(const report::Estimate& estimate, double factor) {
  report::Estimate out{estimate.value * factor, std::nullopt};
  if (estimate.sigma) out.sigma = *estimate.sigma * std::abs(factor);
  return out;
}

// The report's analysis of one result with the helical scan of `scan`.
report::SeriesResult ScanOf(const report::DoseData& data, const ScanSettings& scan) {
  report::ReportSettings settings;
  // The integration length is cut to the tally's own, because SettingsProblem admits water
  // phantoms down to 1 cm, shorter than the chamber.
  settings.lengthsMm = {std::min(report::kChamberLengthMm, report::TallyLengthMm(data.Grid()))};
  const report::DoseAnalysis analysis = report::AnalyseDose(data, settings);
  report::ProtocolSettings protocol;
  protocol.series = {report::ScanSeries::Helical(scan.pitch, scan.scanLengthMm)};
  report::ProtocolAnalysis result =
      report::AnalyseProtocol(data, analysis, settings, protocol, std::nullopt);
  // One series was asked for, so the front one is the helical scan.
  return std::move(result.series.front());
}

}  // namespace

// For D = 20 cm: 3.704369 x exp(-0.7343874) = 1.777.
double Tg204Factor(double diameterCm) {
  return kTg204Coefficient * std::exp(-kTg204Exponent * diameterCm);
}

// Returns the message for the first problem found, or an empty string. The order matters: the fan
// width is checked before the diameters and the water length before the scan length, because the
// later check uses the earlier value as its limit. Ranges are written as !(inside), so that NaN,
// which fails every comparison, is refused. Whether the spectrum files exist is not looked at
// here.
std::string SettingsProblem(const SweepSettings& s) {
  if (s.spectra.empty()) return "--spectrum: expected at least one spectrum file";
  std::set<std::string> names;
  for (const fs::path& spectrum : s.spectra) {
    // Only the file name reaches the table and the plot, so a/s.csv and b/s.csv would run together
    // under one name and one colour.
    if (!names.insert(spectrum.filename().string()).second)
      return "--spectrum: expected spectrum files of different names, found " +
             spectrum.filename().string() + " twice";
  }
  if (!(s.fanWidthCm >= 1.0 && s.fanWidthCm <= 2.0 * kMaxFocusCm))
    return "--fan-width: expected a fan width from 1 to 1998 cm, found " + Number(s.fanWidthCm);
  if (!(s.focusCm > 0 && s.focusCm <= kMaxFocusCm))
    return "--focus: expected a focus distance above 0 and up to 999 cm, found " +
           Number(s.focusCm);
  if (s.diametersCm.empty()) return "--diameters: expected at least one diameter";
  std::set<double> seen;
  for (const double d : s.diametersCm) {
    // The beam has to span the phantom: a 50 cm fan takes diameters up to 50 cm.
    if (!(d >= kMinDiameterCm && d <= s.fanWidthCm)) {
      return "--diameters: expected diameters from " + Number(kMinDiameterCm) +
             " cm to the fan width, " + Number(s.fanWidthCm) + " cm (--fan-width), found " +
             Number(d);
    }
    // The focus must lie outside the phantom: with a wide enough fan, D = 130 cm has a radius of
    // 65 cm and would enclose a focus at 60 cm.
    if (!(d / 2 < s.focusCm))
      return "--diameters: a phantom of " + Number(d) + " cm holds the focus at " +
             Number(s.focusCm) + " cm (--focus)";
    if (!seen.insert(d).second) return "--diameters: " + Number(d) + " cm is given twice";
  }
  // Histories are held as a double so that 1e7 can be typed; the floor comparison refuses 1000.5,
  // and the upper bound refuses infinity.
  if (!(s.histories >= 1 && s.histories <= kMaxHistories && std::floor(s.histories) == s.histories))
    return "--histories: expected a whole number from 1 to 1e12, found " + Number(s.histories);
  if (s.threads < 0 || s.threads > kMaxThreads)
    return "--threads: expected 0 (one per core) to 4096, found " + std::to_string(s.threads);
  const std::uint64_t runs = RunCount(s);
  // Both lists are known to be filled by now, so `runs` is at least 2 and runs - 1 cannot wrap.
  // The first test keeps the subtraction from wrapping in turn. With 8 runs the largest first seed
  // is kMaxSeed - 7, so the last run still gets a valid one.
  if (s.seed > kMaxSeed || kMaxSeed - s.seed < runs - 1) {
    return "--seed: expected a first seed from 0 to " + std::to_string(kMaxSeed + 1 - runs) +
           " (each of the " + std::to_string(runs) + " runs takes the next), found " +
           std::to_string(s.seed);
  }
  if (!(s.waterLengthCm >= kMinPhantomLength && s.waterLengthCm <= kMaxPhantomLength))
    return "--water-length: expected a length from 1 to 200 cm, found " + Number(s.waterLengthCm);
  // The factor 10 turns cm into mm: a 100 cm phantom takes scans up to 1000 mm.
  if (!(s.scanLengthMm > 0 && s.scanLengthMm <= 10 * s.waterLengthCm))
    return "--scan-length: expected a length above 0 and up to the water phantom's, " +
           Number(10 * s.waterLengthCm) + " mm (--water-length), found " + Number(s.scanLengthMm);
  if (!(s.pitch >= 0.01 && s.pitch <= 10))
    return "--pitch: expected a pitch from 0.01 to 10, found " + Number(s.pitch);
  if (!(s.beamWidthMm >= 0.1 && s.beamWidthMm <= kMaxBeamWidthMm))
    return "--beam-width: expected a width from 0.1 to 40 mm (a wider beam's CTDI100 holds only "
           "part of its dose), found " +
           Number(s.beamWidthMm);
  return {};
}

// Carries an engine result over into the form the report code analyses, so that the sweep needs no
// result file in between.
report::DoseData DoseDataOf(const Hdf5Result& result) {
  report::DoseData data;
  const RunConditions& c = result.conditions;
  // Filled by position: the values must follow the order of the header's fields, and two lengths
  // swapped by mistake would still compile.
  data.header = {c.spectrumFile,   c.focusToCentre,   c.beamWidthRotation,
                 c.beamWidthAxial, c.phantomDiameter, c.historyCount};
  data.dose = result.dose;
  data.phantomLengthCm = result.phantom.length;
  data.sigmaPercent = SigmaPercentOf(result);
  data.referenceSigmaPercent = result.referenceSigmaPercent;
  return data;
}

// CTDIvol from the dose in the PMMA itself. It goes into the table for comparison; f is divided by
// the chamber value instead.
report::Estimate BodyCtdivol(const report::DoseData& body, const ScanSettings& scan) {
  return ScanOf(body, scan).ctdivol[report::kWeighted];
}

report::Estimate ChamberCtdivol(const ChamberRecord& chambers, const ScanSettings& scan) {
  const ChamberEstimate& weighted = chambers.reading[kChamberWeighted][0];
  // Reading x chamber length / beam width gives the weighted CTDI, and dividing by the pitch gives
  // CTDIvol. A reading of 0.3 with a 10 cm chamber, a 4 cm beam and pitch 1 gives 0.3 x 10 / 4 / 1
  // = 0.75; a sigma of 2 % then becomes 0.015.
  const double value = weighted.value * chambers.lengthCm / chambers.beamWidthCm / scan.pitch;
  return {value, value * weighted.sigmaPercent / 100};
}

// The water run gives the numerator, the chambers of the body run the denominator. With a middle
// mean of 1.2, a body CTDIvol of 0.6 and D = 20 cm, f is 2.0 and the ratio 2.0 / 1.777 = 1.125.
// Both phantoms must have been run with the same beam and be analysed with the same `scan`, or the
// quotient means nothing.
SizePoint SizePointOf(const std::string& spectrum, const report::DoseData& water,
                      const BodyIndices& body, const ScanSettings& scan) {
  const report::SeriesResult series = ScanOf(water, scan);
  SizePoint point;
  point.spectrum = spectrum;
  // Taken from the result's own conditions, not from the request, so the fit is evaluated at the
  // diameter that was run.
  point.diameterCm = water.header.phantomDiameter;
  point.middleMean = series.middle[report::kMean];
  point.middleCentre = series.middle[report::kCentre];
  point.middlePeriphery = series.middle[report::kPeriphery];
  point.ctdivolWater = series.ctdivol[report::kWeighted];
  point.ctdivolBody = body.chamber;
  point.ctdivolBodyDose = body.dose;
  point.factor = Quotient(point.middleMean, body.chamber);
  point.tg204 = Tg204Factor(point.diameterCm);
  // The fit counts as exact, so the ratio keeps the relative uncertainty of f.
  point.ratio = ScaledEstimate(point.factor, 1 / point.tg204);
  return point;
}

// The diameter is not set here; RunSweep passes it with the beam's setup values.
PhantomConditions WaterPhantom(double lengthCm) {
  PhantomConditions phantom;
  phantom.length = lengthCm;
  phantom.materialFile = kWaterMaterialFile;
  return phantom;
}

// kBodyPreset has to stay a name FindPhantomPreset knows, since the result is dereferenced at
// once. The 32 cm diameter is given separately in RunSweep.
PhantomConditions BodyPhantom() {
  return PresetConditions(*FindPhantomPreset(kBodyPreset));
}

// Works on its own copy of the spectrum. A profile that ends at 20 cm under a 50 cm fan gets one
// more position at 25 cm, with the filter path and fluence of the one at 20 cm; a profile that
// already reaches the half-width is returned unchanged.
SpectrumSet SpectrumForFan(SpectrumSet spectrum, double fanWidthCm, const std::string& label) {
  const double half = fanWidthCm / 2;
  const auto last = static_cast<std::size_t>(spectrum.lastDirection);
  if (spectrum.offAxisPosition[last] >= half) return spectrum;
  // `last` is an index, so the new position needs the slot last + 1 to exist in the fixed arrays.
  if (last + 1 >= static_cast<std::size_t>(kSpectrumDirections)) {
    throw std::invalid_argument(label + ": its bowtie profile ends at " +
                                Number(spectrum.offAxisPosition[last]) +
                                " cm, short of the fan's half-width " + Number(half) +
                                " cm, and holds no room for another position: expected a "
                                "narrower --fan-width or a profile that reaches it");
  }
  spectrum.offAxisPosition[last + 1] = half;
  spectrum.filterPathMm[last + 1] = spectrum.filterPathMm[last];
  spectrum.fluence[last + 1] = spectrum.fluence[last];
  // Raised after the entries are filled in; this is what makes the new position part of the
  // profile.
  spectrum.lastDirection += 1;
  return spectrum;
}

// The returned function holds its own copy of the settings and may outlive the argument, but the
// stop signal is copied as a pointer, so its target must live as long as the runner is used.
PhantomRunner EngineRunner(const SweepSettings& settings) {
  return [settings](const RunRequest& request, std::ostream& console) {
    EngineOptions options;
    options.threads = settings.threads;
    options.seed = request.seed;
    // Both phantoms of a spectrum have the same beam, whose computed reference is one number:
    // it divides out of f exactly, without the counted reference's noise.
    options.exactReference = true;
    options.estimator = settings.trackLength ? DoseEstimator::kTrackLength : DoseEstimator::kAnalog;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    double lastLine = 0;
    options.onProgress = [&](std::int64_t done, std::int64_t total) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The first test also guards the division by `done` below. At most one line is printed per
      // interval, and none for the finished run, which RunSweep reports itself.
      if (done <= 0 || done >= total || seconds - lastLine < kConsoleProgressSeconds) return;
      lastLine = seconds;
      // The time left assumes a steady rate: 25 of 100 done after 30 s gives 30 x 75 / 25 = 90 s.
      console << ProgressLine(
                     done, total,
                     seconds * static_cast<double>(total - done) / static_cast<double>(done))
              << std::endl;
    };
    options.chamber = request.chambers;
    options.stopSignal = settings.stopSignal;
    // RunSweep hands out rising seeds from settings.seed, so only the first run matches.
    if (request.seed == settings.seed) options.signalAfterChunk = settings.signalAfterChunk;
    // A stream without a buffer discards what is written to it, which keeps the engine's own
    // output off the sweep's console.
    std::ostream silent(nullptr);
    KeptRun kept = RunInScratchFolder(request.jokenText, request.phantom, settings.dataDirectory,
                                      "the data folder (--data)", options, silent);
    RunOutcome outcome;
    // The chamber record is obtained by writing the result out, so the file goes into a temporary
    // folder that is gone at the end of this block, and only the record is kept.
    if (request.chambers) {
      ScratchFolder folder("kelvane-sweep");
      outcome.chambers = WriteRunResult(kept.run, kept.tally, kept.countedReference,
                                        kept.conditions, folder.path() / "body.dose")
                             .chamber;
      // RunSweep dereferences the body run's chambers without a test, so a runner has to fill them
      // when asked or throw.
      if (!outcome.chambers) throw RunError("the run scored no pencil chamber");
    }
    // Moves the tally out of `kept`, so it must come after the chamber block, which still reads
    // it.
    outcome.result =
        RunHdf5Result(kept.run, std::move(kept.tally), kept.countedReference, kept.conditions);
    return outcome;
  };
}

// Expects settings that passed SettingsProblem. The points come back by spectrum and, within one,
// in the order of the diameters. The first failing run throws, so a partial list is never
// returned.
std::vector<SizePoint> RunSweep(const SweepSettings& settings, const PhantomRunner& runner,
                                std::ostream& console) {
  const ScanSettings scan{settings.scanLengthMm, settings.pitch};
  const std::size_t total = RunCount(settings);
  std::size_t index = 0;
  std::vector<SizePoint> points;
  // Every spectrum is read before the first run, so that a bad file costs no run.
  std::vector<SpectrumSet> spectra;
  for (const fs::path& path : settings.spectra) {
    try {
      spectra.push_back(SpectrumForFan(LoadSpectrumSet(path), settings.fanWidthCm, path.string()));
    } catch (const std::invalid_argument& error) {
      // An invalid_argument from reading or extending the spectrum becomes an InputError that
      // names the file; other exceptions pass unchanged.
      throw InputError(path.string(), 0, error.what());
    }
  }
  for (std::size_t which = 0; which < spectra.size(); ++which) {
    const std::string name = settings.spectra[which].filename().string();
    const SpectrumSet& spectrum = spectra[which];
    // Runs `label` on `phantom` of `diameter` cm: its result as the report reads it.
    const auto run = [&](const std::string& label, const PhantomConditions& phantom,
                         double diameter, bool chambers) {
      // Counted up before use, so the first run is number 1 and takes the starting seed itself: a
      // start of 7 gives 7, 8, 9 and so on.
      ++index;
      const std::uint64_t seed = settings.seed + index - 1;
      console << "run " << index << " of " << total << ": " << label << " (seed " << seed << ")"
              << std::endl;
      try {
        // The beam width is converted from mm to cm here, 40 becoming 4; the other lengths already
        // are in cm.
        const SetupValues values{settings.focusCm, settings.fanWidthCm, settings.beamWidthMm / 10,
                                 diameter, settings.histories};
        const std::string joken = FormatCheckedRunConditions(name, "sweep", values, spectrum);
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        RunOutcome outcome = runner({label, joken, phantom, seed, chambers}, console);
        console
            << "  done in "
            << CFixed(
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   1)
            << " s" << std::endl;
        return outcome;
      } catch (const std::exception& error) {
        // A stopped run's checkpoint went with its temporary folder: the sweep starts again.
        if (settings.stopSignal != nullptr && *settings.stopSignal != 0) {
          // Once a signal has arrived, whatever exception ended the run is reported as a stop,
          // since its own text would mislead.
          throw RunError("stopped by signal " + std::to_string(settings.stopSignal->load()) +
                         " in run " + std::to_string(index) + " of " + std::to_string(total) +
                         " (" + label + "): no table or plot was written");
        }
        throw RunError(label + ": " + error.what());
      }
    };
    const std::string bodyLabel = "body CTDI phantom 32 cm, spectrum " + name;
    // Run once per spectrum, with chambers, and shared by all its diameters. A failure here
    // therefore ends the sweep before any water phantom of this spectrum is run.
    const RunOutcome body = run(bodyLabel, BodyPhantom(), 32.0, true);
    BodyIndices indices;
    try {
      // Chamber value first, dose value second, as SizePointOf expects; both are Estimates, so a
      // swap would compile and change f unnoticed.
      indices = {ChamberCtdivol(*body.chambers, scan), BodyCtdivol(DoseDataOf(body.result), scan)};
    } catch (const std::invalid_argument& error) {
      throw RunError(bodyLabel + ": " + error.what());
    }
    for (const double diameter : settings.diametersCm) {
      const std::string label = "water phantom " + Number(diameter) + " cm, spectrum " + name;
      const report::DoseData water =
          DoseDataOf(run(label, WaterPhantom(settings.waterLengthCm), diameter, false).result);
      try {
        // The analysis lies outside the `run` lambda, so its errors get the run's label added
        // here.
        points.push_back(SizePointOf(name, water, indices, scan));
      } catch (const std::invalid_argument& error) {
        throw RunError(label + ": " + error.what());
      }
    }
  }
  return points;
}

// The order follows the appends in FormatSizeTable and the column numbers in ParseSizeTable. The
// parser compares the whole line, so renaming a column makes tables written earlier unreadable.
const char* const kSizeTableHeader =
    "spectrum,diameter_cm,f,f_sigma,f_tg204,f_over_tg204,f_over_tg204_sigma,"
    "dl0_mean_per_kair,dl0_mean_sigma,dl0_centre_per_kair,dl0_centre_sigma,"
    "dl0_periphery_per_kair,dl0_periphery_sigma,ctdivol_water_per_kair,ctdivol_water_sigma,"
    "ctdivol_body_per_kair,ctdivol_body_sigma,ctdivol_body_pmma_dose_per_kair,"
    "ctdivol_body_pmma_dose_sigma";

namespace {

// Name and diameter, f with its sigma, the fit, then seven more pairs: 2 + 2 + 1 + 14 = 19.
constexpr std::size_t kColumns = 19;

// Quotes a name only where a plain field would break the row: a,b.csv is written in quotes,
// s120_body.csv as it stands. An inner quote is doubled, which SplitRow undoes.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A missing sigma leaves an empty field, so the number of columns stays fixed. The leading comma
// means that the row must already hold its first field.
void Append(std::string& row, const report::Estimate& estimate) {
  row += "," + Number(estimate.value) + ",";
  if (estimate.sigma) row += Number(*estimate.sigma);
}

// The fields of a CSV line, a quoted field with "" for a quote; nothing for a quote left open.
std::optional<std::vector<std::string>> SplitRow(const std::string& line) {
  // Starts with one empty field, so an empty line counts as one field, not none.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Two quotes in a row stand for one inside the field; the extra step skips the second, which
      // would otherwise close the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

}  // namespace

// Comment lines, then the header, then one row per point. The parser skips the lines before the
// header by their #, so any added line needs one too.
std::string FormatSizeTable(const std::vector<SizePoint>& points, const SweepSettings& s) {
  std::string text = std::string("# kelvane-sweep ") + ProgramVersion() +
                     ": size-specific conversion factors f(D) = D_L(0) of a long water phantom "
                     "of diameter D / CTDIvol of the 32 cm PMMA body CTDI phantom\n";
  text += "# helical scan of " + Number(s.scanLengthMm) + " mm at pitch " + Number(s.pitch) +
          ", beam " + Number(s.beamWidthMm) + " mm x " + Number(s.fanWidthCm) +
          " cm at the rotation centre, focus " + Number(s.focusCm) + " cm; water phantoms " +
          Number(s.waterLengthCm) + " cm long; " + Number(s.histories) + " histories a run, " +
          (s.trackLength ? "track-length" : "analog") + " dose estimator\n";
  text +=
      "# doses per free-in-air air kerma at the rotation centre (K_air) at that pitch; "
      "CTDIvol of the body phantom is the 100 mm pencil chambers' air kerma (and beside it "
      "the PMMA dose's); sigma is 1 standard uncertainty; f_tg204 = 3.704369 "
      "exp(-0.03671937 D), D in cm\n";
  text += kSizeTableHeader;
  text += "\n";
  for (const SizePoint& p : points) {
    std::string row = Field(p.spectrum) + "," + Number(p.diameterCm);
    Append(row, p.factor);
    row += "," + Number(p.tg204);
    // The order of this list is the order of the columns after f_tg204.
    for (const report::Estimate* e : {&p.ratio, &p.middleMean, &p.middleCentre, &p.middlePeriphery,
                                      &p.ctdivolWater, &p.ctdivolBody, &p.ctdivolBodyDose}) {
      Append(row, *e);
    }
    text += row + "\n";
  }
  return text;
}

// Reads back what FormatSizeTable writes, with LF or CR LF line ends. Lines starting with # are
// skipped only before the header; after it each line has to be a full row, so a blank line is an
// error. A closing line break adds no line.
std::vector<SizePoint> ParseSizeTable(const std::string& text, const std::string& label) {
  std::vector<SizePoint> points;
  bool header = false;
  int lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // find returns npos, larger than any size, when the last line has no line break; the min then
    // ends it at the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      if (line.starts_with("#")) continue;
      if (line != kSizeTableHeader)
        throw InputError(label, lineNumber, "expected the header " + std::string(kSizeTableHeader));
      header = true;
      continue;
    }
    const std::optional<std::vector<std::string>> fields = SplitRow(line);
    if (!fields || fields->size() != kColumns) {
      throw InputError(label, lineNumber,
                       "expected " + std::to_string(kColumns) + " comma-separated fields");
    }
    // Throws for text that is no number and for infinity or NaN. Only a sigma column may be empty,
    // and then the result is empty too.
    const auto number = [&](std::size_t column, bool mayBeEmpty) -> std::optional<double> {
      const std::string& field = (*fields)[column];
      if (mayBeEmpty && field.empty()) return std::nullopt;
      double value = 0;
      if (!ParseCNumber(field, value) || !std::isfinite(value)) {
        throw InputError(label, lineNumber,
                         "expected a number in column " + std::to_string(column + 1) + " (" +
                             SplitRow(kSizeTableHeader)->at(column) + "), found \"" + field + "\"");
      }
      return value;
    };
    // Reads a value and the sigma in the next column. The first dereference holds because number()
    // with false either returns a value or throws.
    const auto estimate = [&](std::size_t column) {
      return report::Estimate{*number(column, false), number(column + 1, true)};
    };
    SizePoint p;
    p.spectrum = (*fields)[0];
    p.diameterCm = *number(1, false);
    // Columns count from 0. Each estimate takes two, so from the ratio at 5 on the numbers rise by
    // 2; the fit alone in column 4 has no sigma.
    p.factor = estimate(2);
    p.tg204 = *number(4, false);
    p.ratio = estimate(5);
    p.middleMean = estimate(7);
    p.middleCentre = estimate(9);
    p.middlePeriphery = estimate(11);
    p.ctdivolWater = estimate(13);
    p.ctdivolBody = estimate(15);
    p.ctdivolBodyDose = estimate(17);
    points.push_back(std::move(p));
  }
  // Reached with empty text or with comment lines alone; a header without rows is accepted and
  // gives an empty list.
  if (!header)
    throw InputError(label, lineNumber, "expected the header " + std::string(kSizeTableHeader));
  return points;
}

// In one folder the two files go out as a set. In different folders they are written one after the
// other, so if the table fails the new plot may stand alone, but a failed plot leaves the table
// untouched.
void WriteSweepFiles(const fs::path& table, const std::string& tableText, const fs::path& plot,
                     const std::string& plotBytes) {
  // The table last: a table is there only with its plot.
  const FileToWrite files[] = {{plot, plotBytes}, {table, tableText}};
  if (fs::absolute(plot).parent_path() == fs::absolute(table).parent_path()) {
    WriteFileSetAtomically(files);
  } else {
    WriteFileAtomically(plot, plotBytes);
    WriteFileAtomically(table, tableText);
  }
}

}  // namespace kelvane::sweep
