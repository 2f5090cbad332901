// kelvane-sweep: the size-specific conversion factors f(D) of AAPM TG-204 from engine runs, as a
// table TABLE.csv and a plot TABLE.png beside it (tools/sweep/size_sweep.h).
//
//   kelvane-sweep --diameters 10,15,... [--spectrum FILE]... [--histories N] [--threads N]
//                 [--seed K] [--scan-length MM] [--pitch P] [--beam-width MM] [--fan-width CM]
//                 [--focus CM] [--water-length CM] [--track-length] [--data DIR]
//                 [--plot FILE] -o TABLE.csv

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/command_line.h"
#include "engine/run/stop_signals.h"
#include "formats/text/number_format.h"
#include "tools/installed_data.h"
#include "tools/sweep/size_plot.h"
#include "tools/sweep/size_sweep.h"

namespace fs = std::filesystem;

namespace {

// The text is prose for --help only. Tg204Factor computes from constants of its own, so a change
// of the fit has to be made in both places.
constexpr const char* kDescription =
    "kelvane-sweep: the size-specific conversion factors f(D) of AAPM TG-204 from engine runs.\n"
    "For each spectrum it runs the 32 cm PMMA body CTDI phantom (preset ctdi-body) once and a\n"
    "long water phantom (water.dat) of each diameter D, with the same beam, and writes\n"
    "f(D) = D_L(0) / CTDIvol: the area-weighted mean dose of the water phantom's central slice\n"
    "at the middle of a helical scan, over CTDIvol of the body phantom at the same pitch (the\n"
    "air kerma of its 100 mm pencil chambers), beside TG-204's fit 3.704369 exp(-0.03671937 D),\n"
    "with 1 sigma, into TABLE.csv and a plot TABLE.png; the two are written together or not at\n"
    "all.";

// Takes Qt's messages once Run has installed it: debug, info and QStandardPaths warnings are
// dropped, the rest goes to stderr under the program's name, so stdout keeps only progress and
// results. After a fatal message Qt still aborts when this returns.
void BatchMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: "))) return;
  std::cerr << "kelvane-sweep: " << message.toStdString() << "\n";
}

// Why `path` cannot take a file the tool writes (its folder missing, a folder in its place).
std::string OutputProblem(const fs::path& path, const char* option) {
  // With an error_code the lookups below return false instead of throwing, so a folder that cannot
  // be examined is reported as missing.
  std::error_code error;
  // A bare name such as f.csv has an empty parent path, which is_directory would deny; "." puts
  // the current folder in its place.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, error))
    return std::string(option) + ": expected a file in an existing folder, found " + path.string() +
           " (no folder " + folder.string() + ")";
  // A regular file already at `path` is no problem here; only a folder in its place is.
  if (fs::is_directory(path, error))
    return std::string(option) + ": expected a file, found the folder " + path.string();
  return {};
}

// One console line per table row. The sigma is left out when the estimate has none; for D = 20 cm
// the fit prints as 1.777.
std::string Summary(const kelvane::sweep::SizePoint& p) {
  using kelvane::CFixed;
  std::string line = "  " + p.spectrum + "  D = " + CFixed(p.diameterCm, 1) +
                     " cm  f = " + CFixed(p.factor.value, 3);
  if (p.factor.sigma) line += " +- " + CFixed(*p.factor.sigma, 3);
  return line + "  TG-204 " + CFixed(p.tg204, 3) + "  ratio " + CFixed(p.ratio.value, 3);
}

// Starts Qt, sweeps, builds both outputs and writes them. The Qt application comes first because
// the plot's text needs it, and because a platform that fails to load then ends the program before
// any run has been spent.
int Run(const kelvane::sweep::SweepSettings& settings, const fs::path& table,
        const fs::path& plot) {
  // Installed before the application exists, so that messages of Qt's own start-up pass through it
  // too.
  qInstallMessageHandler(BatchMessages);
  // QGuiApplication keeps a reference to the count and may edit the list, so both are writable
  // locals that outlive it. The user's arguments are not passed on, and "offscreen" needs no
  // display.
  int qtArgc = 3;
  char name[] = "kelvane-sweep", platform[] = "-platform", offscreen[] = "offscreen";
  char* qtArgv[] = {name, platform, offscreen, nullptr};
  QGuiApplication application(qtArgc, qtArgv);

  const std::vector<kelvane::sweep::SizePoint> points =
      kelvane::sweep::RunSweep(settings, kelvane::sweep::EngineRunner(settings), std::cout);
  const std::string text = kelvane::sweep::FormatSizeTable(points, settings);
  const std::string conditions = "helical scan of " + kelvane::CGeneral(settings.scanLengthMm) +
                                 " mm, beam " + kelvane::CGeneral(settings.beamWidthMm) +
                                 " mm, fan " + kelvane::CGeneral(settings.fanWidthCm) +
                                 " cm, water phantoms " +
                                 kelvane::CGeneral(settings.waterLengthCm) + " cm long, " +
                                 kelvane::CGeneral(settings.histories) + " histories a run";
  // Table text and PNG bytes both exist in memory before the first file is written, so a failed
  // encoding leaves neither behind.
  const std::string png = kelvane::sweep::DrawSizePlot(points, conditions);
  kelvane::sweep::WriteSweepFiles(table, text, plot, png);
  for (const kelvane::sweep::SizePoint& p : points) std::cout << Summary(p) << "\n";
  std::cout << "wrote " << table.string() << "\nwrote " << plot.string() << "\n";
  return 0;
}

}  // namespace

// The options are bound straight to the fields of `settings`, so a default named in a help text
// holds only while it agrees with the initial value in SweepSettings.
int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-sweep"};
  kelvane::sweep::SweepSettings settings;
  std::vector<std::string> spectra;
  std::string output, plot, data;
  // Signed, so that -1 arrives as -1 and can be refused below; settings.seed is unsigned.
  long long seed = 0;
  app.add_option("--diameters", settings.diametersCm,
                 "the water phantoms' diameters D, cm, separated by commas (10,15,20); required")
      ->delimiter(',')
      ->required();
  // Repeated options add up in the order given, which is also the order of the runs and thus of
  // their seeds.
  app.add_option("--spectrum", spectra,
                 "a spectrum CSV file; may be repeated (default the installed s120_body.csv)")
      ->take_all();
  app.add_option("--histories", settings.histories, "histories of each run (default 1e7)");
  app.add_option("--threads", settings.threads,
                 "threads of each run, 0 for one per core (default)");
  app.add_option("--seed", seed,
                 "the first run's seed; each further run takes the next (default 0)");
  app.add_option("--scan-length", settings.scanLengthMm,
                 "the helical scan's length L, mm, the source's travel (default 300)");
  app.add_option("--pitch", settings.pitch,
                 "the helical scan's pitch, which divides out of f (default 1)");
  app.add_option("--beam-width", settings.beamWidthMm,
                 "the axial beam width T at the rotation centre, mm, 0.1 to 40 (default 40)");
  app.add_option("--fan-width", settings.fanWidthCm,
                 "the beam's width in the rotation plane at the rotation centre, cm (default 50); "
                 "a bowtie profile that ends short of it is continued at its last filter path");
  app.add_option("--focus", settings.focusCm,
                 "the focus to rotation centre distance, cm (default 60)");
  app.add_option("--water-length", settings.waterLengthCm,
                 "the water phantoms' length, cm, 1 to 200 (default 100)");
  app.add_flag("--track-length", settings.trackLength,
               "score the dose along every flight (the track-length estimator)");
  app.add_option("--data", data,
                 "the folder of the physics data files and materials/ (default the installed "
                 "share/kelvane)");
  app.add_option("--plot", plot, "the plot's PNG file (default TABLE.png beside the table)");
  app.add_option("-o,--output", output, "the table TABLE.csv to write; required")->required();
  app.set_version_flag("--version", std::string("kelvane-sweep ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;

  try {
    if (seed < 0)
      throw std::invalid_argument("--seed: expected 0 or more, found " + std::to_string(seed));
    // The cast cannot wrap after the test above. SettingsProblem checks the upper end, with room
    // for one seed per run.
    settings.seed = static_cast<std::uint64_t>(seed);
    settings.dataDirectory = data.empty() ? kelvane::tools::InstalledDataDir(".") : fs::path(data);
    if (spectra.empty()) {
      settings.spectra = {kelvane::tools::InstalledDataDir("spectra") / "s120_body.csv"};
    } else {
      settings.spectra.assign(spectra.begin(), spectra.end());
    }
    const fs::path table = output;
    // out/f.csv gives out/f.png. A table itself named f.png would give its own name, which the
    // comparison below refuses.
    const fs::path plotPath =
        plot.empty() ? fs::path(table).replace_extension(".png") : fs::path(plot);
    // All checks come before the first run, and each later one is skipped once a problem is found,
    // so the user sees the first.
    std::string problem = kelvane::sweep::SettingsProblem(settings);
    if (problem.empty()) problem = OutputProblem(table, "-o");
    if (problem.empty()) problem = OutputProblem(plotPath, "--plot");
    if (problem.empty() &&
        fs::absolute(table).lexically_normal() == fs::absolute(plotPath).lexically_normal()) {
      problem = "--plot: expected a file other than the table " + table.string();
    }
    if (!problem.empty()) throw std::invalid_argument(problem);
    // Stopped, a run leaves nothing in the temporary folders, which go with it.
    kelvane::CatchStopSignals();
    // The engine options carry this pointer into each run, and RunSweep reads it to tell a stopped
    // run from a failed one.
    settings.stopSignal = &kelvane::StopSignal();
    // Takes 0 to 1,000,000,000; EngineRunner applies the count to the first run only. The -1 is
    // overwritten whenever the text is accepted.
    if (const char* after = std::getenv("KELVANE_TEST_SIGNAL_AFTER_CHUNK")) {
      long long count = -1;
      if (!kelvane::WholeNumberMessage(after, 0, 1'000'000'000, &count).empty()) {
        throw std::invalid_argument("KELVANE_TEST_SIGNAL_AFTER_CHUNK: expected a chunk count");
      }
      settings.signalAfterChunk = count;
    }
    // Inside the try block, so that a failure in the sweep, the drawing or the writing also ends
    // as one message and status 1.
    return Run(settings, table, plotPath);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-sweep: " << error.what() << "\n";
    return 1;
  }
}
