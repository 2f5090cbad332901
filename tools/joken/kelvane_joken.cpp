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
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "frontend/setup/setup_screen.h"

namespace {

constexpr const char* kDescription =
    "kelvane-joken: writes the run conditions file joken.dat for Halvrun1 from a spectrum CSV\n"
    "file, checked by the same rules as the set-up screen of Kelvane-1.";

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

// The option that gave the value on a line of joken.dat.
std::string OptionOfLine(int line) {
  switch (line) {
    case 2:
      return "--result";
    case kelvane::kFocusLine:
      return "--focus";
    case kelvane::kWidthRotationLine:
      return "--width-rotation";
    case kelvane::kWidthAxialLine:
      return "--width-axial";
    case kelvane::kDiameterLine:
      return "--diameter";
    case kelvane::kHistoryCountLine:
      return "--histories";
    default:
      return "--spectrum";
  }
}

// The options as given, by name; every value is checked after parsing, by the same rules as the
// set-up screen, so that a refusal names the option at fault.
using Options = std::map<std::string, std::string>;

int Run(Options options) {
  const std::filesystem::path spectrumPath = options["--spectrum"];
  const std::string spectrumName = spectrumPath.filename().string();
  std::string resultName =
      options.count("--result") != 0 ? options["--result"] : spectrumPath.stem().string();
  // The same limits as the set-up screen: not empty, no directory part, and short enough that the
  // name with ".dose" fits the engine's 30-byte field.
  if (!kelvane::frontend::ResultNameAccepted(resultName)) {
    throw std::runtime_error(
        "--result: expected a file name of 1 to 25 bytes without \"/\" or \"\\\", found \"" +
        kelvane::EscapedText(resultName) + "\"");
  }

  kelvane::SetupValues values;
  values.focusToCentre = ParseNumber("--focus", options["--focus"]);
  values.beamWidthRotation = ParseNumber("--width-rotation", options["--width-rotation"]);
  values.beamWidthAxial = ParseNumber("--width-axial", options["--width-axial"]);
  values.phantomDiameter = ParseNumber("--diameter", options["--diameter"]);
  values.historyCount = ParseNumber("--histories", options["--histories"]);
  if (values.beamWidthAxial < 1.0)
    throw std::runtime_error("--width-axial: the beam must be at least 1 cm wide");
  if (values.beamWidthRotation < 10.0)
    throw std::runtime_error("--width-rotation: the beam must be at least 10 cm wide");

  const std::filesystem::path output = options["-o"];
  if (SameFile(output, spectrumPath)) {
    throw std::runtime_error("-o: the output \"" + output.string() +
                             "\" is the spectrum file it is made from");
  }

  const kelvane::SpectrumSet spectrum = kelvane::LoadSpectrumSet(spectrumPath);
  try {
    kelvane::WriteRunConditions(spectrumName, resultName, values, spectrum, output);
  } catch (const kelvane::InputError& refused) {
    // The engine's own rules refused a value: say which option gave it.
    throw std::runtime_error(OptionOfLine(refused.line()) +
                             ": the engine would refuse this run: " + refused.message());
  }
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
  app.add_option("--spectrum", spectrum, "the spectrum CSV file to read")->required();
  CLI::Option* resultOption = app.add_option(
      "--result", result, "result name, 1 to 25 bytes (default: the spectrum file's stem)");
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
  options["--spectrum"] = spectrum;
  if (*resultOption) options["--result"] = result;
  try {
    return Run(std::move(options));
  } catch (const std::exception& error) {
    std::cerr << "kelvane-joken: " << error.what() << "\n";
    return 1;
  }
}
