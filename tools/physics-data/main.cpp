// kelvane-physics-data: writes ICRUSoft.dat, AirMUtr.dat and Mus.dat for the engine.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "common/command_line.h"
#include "formats/text/number_format.h"
#include "formats/text/text_file.h"
#include "tools/installed_data.h"
#include "tools/physics-data/physics_data.h"

namespace {

using namespace kelvane::physics_data;

constexpr const char* kDescription =
    "kelvane-physics-data: writes the physics data files ICRUSoft.dat, AirMUtr.dat and Mus.dat of\n"
    "Halvrun1 into the output directory, from xraylib and the NIST tables of air and aluminium.";

// The option reaches this point as text, so the message can quote what was typed. "1.19" gives
// 1.19, while "0", "-1" and "abc" throw.
double ParseDensity(const std::string& text) {
  double value = 0;
  // Written as !(value > 0.0) rather than value <= 0.0 because a NaN fails every comparison and
  // would otherwise pass; isfinite then stops infinity.
  if (!kelvane::ParseCNumber(text, value) || !(value > 0.0) || !std::isfinite(value)) {
    throw GeneratorError("--density \"" + text + "\" is not a positive number");
  }
  return value;
}

// The output folder, made with its parents when missing.
void MakeFolder(const std::filesystem::path& folder) {
  // The error_code form does not throw for a failed creation, so the failure can be reported with
  // the folder's name. A folder that already exists is no error.
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw GeneratorError(folder.string() + ": cannot make the folder: " + error.message());
  }
}

// An empty optional means that the option was not given, which Run uses to choose its path and to
// find conflicting options. The two folders hold their defaults before parsing starts, so an
// absent option leaves them as they are.
struct Arguments {
  std::optional<std::string> materialName, composition, densityText, phantomFile;
  std::filesystem::path nistDir = kelvane::tools::InstalledDataDir("nist");
  std::filesystem::path outputDir = ".";
};

// With --phantom-file one tissue file is written and the NIST tables are never opened; otherwise
// the three engine files are written. Both paths return 0, and failures leave as exceptions for
// main to report.
int Run(const Arguments& arguments) {
  // The names bind by position. The first four members share one type, so reordering them in
  // Arguments would swap their meaning here without a compile error.
  const auto& [materialName, composition, densityText, phantomFile, nistDir, outputDir] = arguments;
  if (materialName && composition) {
    throw GeneratorError("give either --material or --composition, not both");
  }

  Material material;
  if (composition) {
    // A free composition has no density of its own to fall back on, unlike the built-in materials.
    if (!densityText) throw GeneratorError("--composition needs --density");
    material = ParseComposition(*composition, ParseDensity(*densityText));
  } else {
    material = BuiltInMaterial(materialName.value_or("icru4"));
    // Only the density changes and the mass fractions stay, so water at 0.998 is still 0.111894 H
    // and 0.888106 O.
    if (densityText) material.density = ParseDensity(*densityText);
  }

  if (phantomFile) {
    const std::filesystem::path name = *phantomFile;
    // The empty test comes first because front() needs at least one character. A name with a
    // directory part differs from its own filename(): "data/pmma.dat" against "pmma.dat".
    if (phantomFile->empty() || name.filename() != name || *phantomFile == "." ||
        *phantomFile == ".." || phantomFile->front() == '.') {
      throw GeneratorError("--phantom-file \"" + *phantomFile +
                           "\": expected a plain file name (no directory part, not hidden)");
    }
    // ICRUSoft.dat is not in this list, so the phantom file may take that name.
    for (const char* other : {"AirMUtr.dat", "Mus.dat", "joken.dat", "phantom.json"}) {
      if (*phantomFile == other) {
        throw GeneratorError("--phantom-file \"" + *phantomFile +
                             "\": expected a name other than the engine's other inputs");
      }
    }
    // Warnings go to stderr and do not stop the run; stdout carries only the final summary.
    for (const std::string& warning : EdgeWarnings(material)) {
      std::cerr << "kelvane-physics-data: warning: " << warning << "\n";
    }
    // The text is complete before the folder is made, so a failed cross section leaves nothing
    // behind.
    const std::string tissue = MakeTissueFile(material);
    MakeFolder(outputDir);
    kelvane::WriteFileAtomically(outputDir / name, tissue);
    std::cout << "wrote " << *phantomFile << " for " << material.name << " at "
              << kelvane::CGeneral(material.density) << " g/cm3 into " << outputDir.string()
              << "\n";
    return 0;
  }

  // Everything is computed before the first file is written, so that a failure leaves the
  // output directory as it was.
  const NistTable air = ReadNistTable(nistDir / "air_dry.csv");
  const NistTable aluminium = ReadNistTable(nistDir / "aluminium.csv");
  for (const std::string& warning : EdgeWarnings(material)) {
    std::cerr << "kelvane-physics-data: warning: " << warning << "\n";
  }
  const std::string tissue = MakeTissueFile(material);
  // The phantom density is a factor in this file, so AirMUtr.dat belongs to the ICRUSoft.dat of
  // the same run: for pmma its coefficients are 1.19 times those of the table.
  const std::string airFile = MakeAirFile(air, material.density);
  // This one depends on the aluminium table and xraylib alone, not on the chosen material.
  const std::string filterFile = MakeFilterFile(aluminium);

  MakeFolder(outputDir);
  kelvane::WriteFileAtomically(outputDir / "ICRUSoft.dat", tissue);
  kelvane::WriteFileAtomically(outputDir / "AirMUtr.dat", airFile);
  kelvane::WriteFileAtomically(outputDir / "Mus.dat", filterFile);
  std::cout << "wrote ICRUSoft.dat, AirMUtr.dat and Mus.dat for " << material.name << " at "
            << material.density << " g/cm3 into " << outputDir.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "kelvane-physics-data"};
  // The options below store straight into these members by reference, so the object must outlive
  // the parsing.
  Arguments arguments;
  app.add_option("--material", arguments.materialName,
                 "phantom material: icru4 (ICRU four-component soft tissue, 1.00 g/cm3, the "
                 "default), water (1.00), pmma (1.19), polyethylene (0.96), icru44 (ICRU-44 soft "
                 "tissue, 1.06)");
  app.add_option("--composition", arguments.composition,
                 "any composition by mass, e.g. H:0.111894,O:0.888106 (needs --density)");
  app.add_option("--density", arguments.densityText,
                 "density in g/cm3; overrides the material's own");
  app.add_option("--phantom-file", arguments.phantomFile,
                 "write only the phantom material's data file (the format of ICRUSoft.dat), "
                 "under this plain file name, such as pmma.dat for phantom.json to name")
      ->type_name("NAME");
  app.add_option(
      "--nist-dir", arguments.nistDir,
      "folder of air_dry.csv and aluminium.csv (default: the installed share/kelvane/nist)");
  app.add_option(
      "--output-dir", arguments.outputDir,
      "where the three files are written, made when missing (default: the working directory)");
  app.set_version_flag("--version", std::string("kelvane-physics-data ") + KELVANE_VERSION);
  // A returned status ends the program before any data is computed.
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(arguments);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-physics-data: " << error.what() << "\n";
    return 1;
  }
}
