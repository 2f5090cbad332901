// kelvane-joken: makes a run conditions file from a spectrum CSV file, as the set-up screen
// would, so that the engine can be run in batch without the front end.
//
//   kelvane-joken --spectrum s120_body.csv [--result NAME] [--focus 60] [--width-rotation 40]
//                 [--width-axial 10] [--diameter 30] [--histories 1e8] [-o joken.dat]
//                 [--phantom NAME] [--length CM] [--ring-width CM] [--slice-width CM]
//                 [--both-halves]
//
// joken.dat is written with the phantom's phantom.json beside it, as one set.

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/command_line.h"
#include "formats/run_conditions/phantom_conditions.h"
#include "formats/run_conditions/run_conditions.h"
#include "formats/run_conditions/run_conditions_writer.h"
#include "formats/run_conditions/setup_rules.h"
#include "formats/spectrum/spectrum_file.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "tools/installed_data.h"

namespace {

constexpr const char* kDescription =
    "kelvane-joken: writes the run conditions file joken.dat for Halvrun1 from a spectrum CSV\n"
    "file, checked by the same rules as the set-up screen of Kelvane-1, and the phantom's\n"
    "conditions phantom.json beside it.";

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

// The option that sets a key of phantom.json.
std::string OptionOfKey(std::string_view key) {
  if (key == "length_cm") return "--length";
  if (key == "ring_width_cm") return "--ring-width";
  if (key == "slice_width_cm") return "--slice-width";
  return "--phantom";
}

// The phantom of the options: the preset's (the 40 cm tissue phantom by default) with the
// lengths and grid given by hand. A preset of its own diameter and length takes neither from
// the options. Sets `diameter` to the preset's when it has one.
kelvane::PhantomConditions PhantomOf(Options& options, double& diameter) {
  const std::string name = options.count("--phantom") != 0 ? options["--phantom"] : "default";
  const kelvane::PhantomPreset* preset = kelvane::FindPhantomPreset(name);
  if (preset == nullptr) {
    throw std::runtime_error("--phantom: expected one of " + kelvane::PhantomPresetNames() +
                             ", found \"" + name + "\"");
  }
  kelvane::PhantomConditions phantom = kelvane::PresetConditions(*preset);
  if (preset->diameter > 0.0) {
    for (const char* option : {"--diameter", "--length"}) {
      const bool given = std::string_view(option) == "--diameter"
                             ? options.count("--diameter given") != 0
                             : options.count("--length") != 0;
      if (given) {
        throw std::runtime_error(std::string(option) + ": the preset " + name +
                                 " is the phantom of its standard (" +
                                 kelvane::CGeneral(preset->diameter) + " cm across, " +
                                 kelvane::CGeneral(preset->length) +
                                 " cm long); leave the option out, or use --phantom default");
      }
    }
    diameter = preset->diameter;
  }
  if (options.count("--length") != 0) {
    const double length = ParseNumber("--length", options["--length"]);
    // Another length is a phantom set by hand.
    if (length != phantom.length) phantom.preset.clear();
    phantom.length = length;
  }
  if (options.count("--ring-width") != 0) {
    phantom.ringWidth = ParseNumber("--ring-width", options["--ring-width"]);
  }
  if (options.count("--slice-width") != 0) {
    phantom.sliceWidth = ParseNumber("--slice-width", options["--slice-width"]);
  }
  if (options.count("--both-halves") != 0) phantom.slices = kelvane::DoseGrid::Slices::kBothHalves;
  const std::vector<kelvane::PhantomFault> faults = kelvane::FindPhantomFaults(phantom);
  if (!faults.empty()) {
    throw std::runtime_error(OptionOfKey(faults.front().key) + ": " + faults.front().reason);
  }
  return phantom;
}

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

  const kelvane::PhantomConditions phantom = PhantomOf(options, values.phantomDiameter);

  const std::filesystem::path output = options["-o"];
  if (SameFile(output, spectrumPath)) {
    throw std::runtime_error("-o: the output \"" + output.string() +
                             "\" is the spectrum file it is made from");
  }
  // phantom.json and the material file go beside joken.dat, where the engine looks for them.
  const std::filesystem::path directory = output.parent_path();
  const std::filesystem::path phantomPath = directory / kelvane::kPhantomFileName;
  if (SameFile(phantomPath, spectrumPath) || SameFile(phantomPath, output)) {
    throw std::runtime_error("-o: the phantom's " + phantomPath.string() +
                             " would be the spectrum file or the run conditions file");
  }

  const kelvane::SpectrumSet spectrum = kelvane::LoadSpectrumSet(spectrumPath);
  // The set-up screen's rules and then the engine's own, each refusal put on the option at fault.
  if (const auto refused = kelvane::CheckSetup(spectrumName, resultName, values, spectrum)) {
    throw std::runtime_error(OptionOf(refused->field) + ": " +
                             (refused->byEngine ? "the engine would refuse this run: " : "") +
                             refused->reason);
  }
  try {
    kelvane::GridForPhantom(phantom, values.phantomDiameter);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error("--ring-width, --slice-width: the tally grid of a phantom " +
                             kelvane::CGeneral(values.phantomDiameter) + " cm across and " +
                             kelvane::CGeneral(phantom.length) +
                             " cm long cannot be tallied: " + error.what());
  }
  const std::string joken =
      kelvane::FormatCheckedRunConditions(spectrumName, resultName, values, spectrum);
  const std::filesystem::path copied =
      kelvane::WriteRunSet(output, joken, phantom, kelvane::tools::InstalledDataDir("materials"));
  std::cout << "wrote " << options["-o"] << " and " << phantomPath.string() << " ("
            << (phantom.preset.empty() ? "a phantom set by hand" : "phantom " + phantom.preset)
            << ")" << (copied.empty() ? "" : " with " + copied.string()) << " for " << resultName
            << ".dose\n";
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
  // The default diameter stands in `options`; whether one was given decides against a preset's.
  CLI::Option* diameterOption =
      app.add_option("--diameter", options["--diameter"], "phantom diameter, cm (default 30)");
  app.add_option("--histories", options["--histories"], "number of photon histories (default 1e8)");
  std::string phantom, length, ringWidth, sliceWidth;
  CLI::Option* phantomOption =
      app.add_option("--phantom", phantom,
                     "the phantom preset: " + kelvane::PhantomPresetNames() +
                         " (default: default, the 40 cm tissue phantom of --diameter)");
  CLI::Option* lengthOption =
      app.add_option("--length", length, "phantom length, cm, 1 to 200 (default 40)");
  CLI::Option* ringOption = app.add_option(
      "--ring-width", ringWidth, "width of the tally's rings, cm, 0.01 to 5 (default 0.1)");
  CLI::Option* sliceOption = app.add_option(
      "--slice-width", sliceWidth, "thickness of the tally's slices, cm, 0.01 to 5 (default 0.5)");
  bool bothHalves = false;
  app.add_flag("--both-halves", bothHalves,
               "tally slices along z from one end of the phantom to the other, instead of by |z| "
               "from the central plane");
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
  if (*diameterOption) options["--diameter given"] = "";
  if (*phantomOption) options["--phantom"] = phantom;
  if (*lengthOption) options["--length"] = length;
  if (*ringOption) options["--ring-width"] = ringWidth;
  if (*sliceOption) options["--slice-width"] = sliceWidth;
  if (bothHalves) options["--both-halves"] = "";
  try {
    return Run(std::move(options));
  } catch (const std::exception& error) {
    std::cerr << "kelvane-joken: " << error.what() << "\n";
    return 1;
  }
}
