// kelvane-joken: makes a run conditions file from a spectrum CSV file, as the set-up screen
// would, so that the engine can be run in batch without the front end.
//
//   kelvane-joken --spectrum s120_body.csv [--result NAME] [--focus 60] [--width-rotation 40]
//                 [--width-axial 10] [--diameter 30] [--histories 1e8] [-o joken.dat]

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/command_line.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/run_conditions/setup_rules.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"

namespace {

constexpr const char* kDescription =
    "kelvane-joken: writes the run conditions file joken.dat for Halvrun1 from a spectrum CSV\n"
    "file, checked by the same rules as the set-up screen of Kelvane-1.";

// The longest spectrum file stem that a default result name keeps: with "_run" it fills the 25
// bytes of a result name.
constexpr std::size_t kLongestStem = 21;

double ParseNumber(const std::string& option, const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    throw std::runtime_error(option + ": expected a number, found \"" + text + "\"");
  }
  return value;
}

// Whether `a` and `b` name the same file: the same file where both exist, otherwise the same
// absolute path with its links resolved.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  const std::filesystem::path ca = std::filesystem::weakly_canonical(a, ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(b, ec);
  return !ec && ca == cb;
}

// The option that gives an entered value.
std::string OptionOf(kelvane::SetupField field) {
  switch (field) {
    case kelvane::SetupField::kResultName:
      return "--result";
    case kelvane::SetupField::kFocusToCentre:
      return "--focus";
    case kelvane::SetupField::kBeamWidthRotation:
      return "--width-rotation";
    case kelvane::SetupField::kBeamWidthAxial:
      return "--width-axial";
    case kelvane::SetupField::kPhantomDiameter:
      return "--diameter";
    case kelvane::SetupField::kHistoryCount:
      return "--histories";
    case kelvane::SetupField::kSpectrum:
      break;
  }
  return "--spectrum";
}

// The options as given, by name; every value is checked after parsing, by the same rules as the
// set-up screen, so that a refusal names the option at fault.
using Options = std::map<std::string, std::string>;

int Run(Options options) {
  const std::filesystem::path spectrumPath = options["--spectrum"];
  const std::string spectrumName = spectrumPath.filename().string();
  // The result is never named as the spectrum: the report's cell table NAME.csv would take the
  // spectrum file's name.
  const std::string stem = spectrumPath.stem().string();
  const std::string resultName =
      options.count("--result") != 0 ? options["--result"] : stem.substr(0, kLongestStem) + "_run";
  if (resultName + ".csv" == spectrumName) {
    throw std::runtime_error("--result: \"" + resultName + "\" is the spectrum file's name; " +
                             resultName + ".csv of its report would be taken for the spectrum " +
                             spectrumName + ": choose another name");
  }

  kelvane::SetupValues values;
  values.focusToCentre = ParseNumber("--focus", options["--focus"]);
  values.beamWidthRotation = ParseNumber("--width-rotation", options["--width-rotation"]);
  values.beamWidthAxial = ParseNumber("--width-axial", options["--width-axial"]);
  values.phantomDiameter = ParseNumber("--diameter", options["--diameter"]);
  values.historyCount = ParseNumber("--histories", options["--histories"]);

  const std::filesystem::path output = options["-o"];
  if (SameFile(output, spectrumPath)) {
    throw std::runtime_error("-o: the output \"" + output.string() +
                             "\" is the spectrum file it is made from");
  }

  const kelvane::SpectrumSet spectrum = kelvane::LoadSpectrumSet(spectrumPath);
  // The set-up screen's rules and then the engine's own, each refusal put on the option at fault.
  if (const auto refused = kelvane::CheckSetup(spectrumName, resultName, values, spectrum)) {
    throw std::runtime_error(OptionOf(refused->field) + ": " +
                             (refused->byEngine ? "the engine would refuse this run: " : "") +
                             refused->reason);
  }
  kelvane::WriteRunConditions(spectrumName, resultName, values, spectrum, output);
  std::cout << "wrote " << options["-o"] << " for " << resultName << ".dose\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-joken"};
  Options options = {
      {"--focus", "60"},    {"--width-rotation", "40"}, {"--width-axial", "10"},
      {"--diameter", "30"}, {"--histories", "1e8"},     {"-o", "joken.dat"},
  };
  std::string spectrum, result;
  // Checked after the other options, so that an unknown option is reported as such.
  CLI::Option* spectrumOption =
      app.add_option("--spectrum", spectrum, "the spectrum CSV file to read (required)");
  CLI::Option* resultOption =
      app.add_option("--result", result,
                     "result name, 1 to 25 bytes (default: the spectrum file's stem and _run)");
  app.add_option("--focus", options["--focus"],
                 "focus to rotation-centre distance, cm (default 60)");
  app.add_option("--width-rotation", options["--width-rotation"],
                 "beam width in the rotation plane at the centre, cm (default 40)");
  app.add_option("--width-axial", options["--width-axial"],
                 "beam width along the axis at the centre, cm (default 10)");
  app.add_option("--diameter", options["--diameter"], "phantom diameter, cm (default 30)");
  app.add_option("--histories", options["--histories"], "number of photon histories (default 1e8)");
  app.add_option("-o,--output", options["-o"],
                 "the run conditions file to write (default joken.dat)");
  app.set_version_flag("--version", std::string("kelvane-joken ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  if (!*spectrumOption) {
    std::cerr << "kelvane-joken: --spectrum is required\n" << app.help();
    return 2;
  }
  options["--spectrum"] = spectrum;
  if (*resultOption) options["--result"] = result;
  try {
    return Run(std::move(options));
  } catch (const std::exception& error) {
    std::cerr << "kelvane-joken: " << error.what() << "\n";
    return 1;
  }
}
