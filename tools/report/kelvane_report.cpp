// kelvane-report: the dosimetry report of a result file. Writes into the folder NAME_report
// beside NAME.dose (or -o DIR) the cell table NAME.csv, the axial profiles NAME-profiles.csv, the
// indices NAME.json and the printed report NAME.pdf, with the 1 sigma of the side file NAME.unc
// when there is one. The four are put in place as a set; an earlier report is replaced, as a
// whole, only with --force.
//
//   kelvane-report [--centre-band FROM TO] [--periphery-depth CM] [--length MM]...
//                  [--pitch P --scan-length MM]... [--increment MM --rotations N]...
//                  [--ctdi-air MGY | --kair MGY] [--mas N] [--reference-width-result FILE]
//                  [--without-uncertainty] [-o DIR] [--force] NAME.dose|NAME.h5

#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "report/pdf/write_report.h"

namespace {

constexpr const char* kDescription =
    "kelvane-report: the dosimetry report of a Halvrun1 result file NAME.dose (or its HDF5\n"
    "result NAME.h5, which holds the sigmas itself). Writes into the\n"
    "folder NAME_report beside it (or -o DIR) NAME.csv (every cell), NAME-profiles.csv (f(z) of\n"
    "the centre, the periphery and the section mean), NAME.json (run conditions, material and\n"
    "indices) and NAME.pdf (the printed report), every dose a ratio to the free-in-air air kerma\n"
    "at the rotation centre. The four files are put in place together or not at all; a folder\n"
    "that holds a report already is replaced, as a whole, only with --force. The 1 sigma\n"
    "uncertainty comes from the side file NAME.unc: without one the report has no sigma and\n"
    "says so; one that belongs to another result, or was changed, is refused (exit 1) unless\n"
    "--without-uncertainty is given.";

// Qt's notes on the session it runs in (no XDG_RUNTIME_DIR in a batch job, and the like) say
// nothing about the report: they are left out, and every other message goes to stderr as Qt
// would print it.
void BatchMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: "))) return;
  std::cerr << "kelvane-report: " << message.toStdString() << "\n";
}

int Run(const std::filesystem::path& result, const kelvane::report::WriteReportOptions& options) {
  qInstallMessageHandler(BatchMessages);
  // The PDF is drawn without a display.
  int qtArgc = 3;
  char name[] = "kelvane-report", platform[] = "-platform", offscreen[] = "offscreen";
  char* qtArgv[] = {name, platform, offscreen, nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  for (const std::filesystem::path& file : kelvane::report::WriteReport(result, options)) {
    std::cout << "wrote " << file.string() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-report"};
  std::string result;
  std::vector<double> centreBand;
  double peripheryDepth = 1.0;
  std::vector<double> lengths;
  bool withoutUncertainty = false;
  bool force = false;
  std::string outputDirectory;
  std::vector<double> pitches, scanLengths, increments;
  std::vector<int> rotations;
  std::optional<double> ctdiAir, kair, mAs;
  std::string referenceWidthResult;
  app.add_option("result", result, "the result file NAME.dose, or NAME.h5")->required();
  app.add_option("--centre-band", centreBand, "the centre band's radii FROM TO, cm (default 0 0.5)")
      ->expected(2);
  app.add_option("--periphery-depth", peripheryDepth,
                 "depth of the 1 cm wide peripheral band's centre under the surface, cm "
                 "(default 1)");
  app.add_option("--length", lengths,
                 "a length L, mm (0 < L <= 400), whose integral and h(L) to add to those of 50, "
                 "100, ..., 400 mm; may be repeated")
      ->take_all();
  app.add_option("--pitch", pitches,
                 "a helical scan's pitch P, paired in order with --scan-length; may be repeated")
      ->take_all();
  app.add_option("--scan-length", scanLengths,
                 "a helical scan's length, mm (the source's travel), paired with --pitch")
      ->take_all();
  app.add_option("--increment", increments,
                 "an axial series' table increment, mm, paired in order with --rotations; may be "
                 "repeated")
      ->take_all();
  app.add_option("--rotations", rotations,
                 "an axial series' number of rotations N, paired with --increment")
      ->take_all();
  auto* ctdiAirOption = app.add_option(
      "--ctdi-air", ctdiAir, "the free-in-air CTDI100 per 100 mAs, mGy: every dose also in mGy");
  app.add_option("--kair", kair,
                 "the free-in-air air kerma at the rotation centre per 100 mAs, mGy: every dose "
                 "also in mGy")
      ->excludes(ctdiAirOption);
  app.add_option("--mas", mAs, "the protocol's tube load, mAs (default 100)");
  app.add_option("--reference-width-result", referenceWidthResult,
                 "a result of the same conditions at a reference width of 40 mm or less, for "
                 "the CTDI100 of a beam wider than 40 mm by the IEC 60601-2-44 method");
  app.add_flag("--without-uncertainty", withoutUncertainty,
               "write the report without sigma, whatever side file lies beside the result");
  app.add_option("-o,--output-dir", outputDirectory,
                 "the report's folder, made for the four files (default: NAME_report beside the "
                 "result)");
  app.add_flag("--force", force,
               "replace, as a whole, a report that the folder holds already (without it such a "
               "folder is refused)");
  app.set_version_flag("--version", std::string("kelvane-report ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;

  kelvane::report::WriteReportOptions options;
  if (!centreBand.empty()) options.settings.centre = {centreBand[0], centreBand[1]};
  options.settings.peripheryDepth = peripheryDepth;
  for (const double length : lengths) options.settings.lengthsMm.push_back(length);
  options.settings.askedLengthsMm = lengths;
  std::sort(options.settings.lengthsMm.begin(), options.settings.lengthsMm.end());
  options.settings.lengthsMm.erase(
      std::unique(options.settings.lengthsMm.begin(), options.settings.lengthsMm.end()),
      options.settings.lengthsMm.end());
  if (pitches.size() != scanLengths.size() || increments.size() != rotations.size()) {
    std::cerr << "kelvane-report: expected each --pitch with a --scan-length and each --increment "
                 "with a --rotations, in pairs\n";
    return 2;
  }
  for (std::size_t i = 0; i < pitches.size(); ++i) {
    options.protocol.series.push_back(
        kelvane::report::ScanSeries::Helical(pitches[i], scanLengths[i]));
  }
  for (std::size_t i = 0; i < increments.size(); ++i) {
    options.protocol.series.push_back(
        kelvane::report::ScanSeries::Axial(increments[i], rotations[i]));
  }
  options.protocol.ctdiAirPer100mAs = ctdiAir;
  options.protocol.kairPer100mAs = kair;
  options.protocol.mAs = mAs;
  if (!referenceWidthResult.empty()) options.protocol.referenceWidthResult = referenceWidthResult;
  if (withoutUncertainty) options.uncertainty = kelvane::report::UncertaintyUse::kNever;
  if (!outputDirectory.empty()) options.outputDirectory = outputDirectory;
  if (force) options.existing = kelvane::report::ExistingReport::kReplace;
  try {
    return Run(result, options);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-report: " << error.what() << "\n";
    return 1;
  }
}
