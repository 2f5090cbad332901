// kelvane-physics-data: writes ICRUSoft.dat, AirMUtr.dat and Mus.dat for the engine.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "formats/text/text_file.h"
#include "tools/physics-data/physics_data.h"

namespace {

using namespace kelvane::physics_data;

constexpr char kUsage[] =
    "usage: kelvane-physics-data [--material NAME | --composition EL:FRACTION,...]\n"
    "                            [--density G_PER_CM3] [--nist-dir DIR] [--output-dir DIR]\n"
    "\n"
    "Writes ICRUSoft.dat, AirMUtr.dat and Mus.dat into the output directory (default: the\n"
    "working directory).\n"
    "  --material NAME      phantom material: icru4 (ICRU four-component soft tissue, 1.00,\n"
    "                       the default), water (1.00), pmma (1.19), icru44 (ICRU-44 soft\n"
    "                       tissue, 1.06)\n"
    "  --composition LIST   any composition by mass, e.g. H:0.111894,O:0.888106 (needs\n"
    "                       --density)\n"
    "  --density D          density in g/cm3; overrides the material's own\n"
    "  --nist-dir DIR       folder of air_dry.csv and aluminium.csv (default: the project's\n"
    "                       data/nist)\n";

double ParseDensity(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(value > 0.0) || !std::isfinite(value)) {
    throw GeneratorError("--density \"" + text + "\" is not a positive number");
  }
  return value;
}

int Run(int argc, char** argv) {
  std::optional<std::string> materialName, composition, densityText;
  std::filesystem::path nistDir = KELVANE_NIST_DIR;
  std::filesystem::path outputDir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) throw GeneratorError("option " + std::string(option) + " needs a value");
    const std::string value = argv[++i];
    if (option == "--material") {
      materialName = value;
    } else if (option == "--composition") {
      composition = value;
    } else if (option == "--density") {
      densityText = value;
    } else if (option == "--nist-dir") {
      nistDir = value;
    } else if (option == "--output-dir") {
      outputDir = value;
    } else {
      throw GeneratorError("unknown option " + std::string(option));
    }
  }
  if (materialName && composition) {
    throw GeneratorError("give either --material or --composition, not both");
  }

  Material material;
  if (composition) {
    if (!densityText) throw GeneratorError("--composition needs --density");
    material = ParseComposition(*composition, ParseDensity(*densityText));
  } else {
    material = BuiltInMaterial(materialName.value_or("icru4"));
    if (densityText) material.density = ParseDensity(*densityText);
  }

  // Everything is computed before the first file is written, so that a failure leaves the
  // output directory as it was.
  const NistTable air = ReadNistTable(nistDir / "air_dry.csv");
  const NistTable aluminium = ReadNistTable(nistDir / "aluminium.csv");
  for (const std::string& warning : EdgeWarnings(material)) {
    std::cerr << "kelvane-physics-data: warning: " << warning << "\n";
  }
  const std::string tissue = MakeTissueFile(material);
  const std::string airFile = MakeAirFile(air, material.density);
  const std::string filterFile = MakeFilterFile(aluminium);

  kelvane::WriteFileAtomically(outputDir / "ICRUSoft.dat", tissue);
  kelvane::WriteFileAtomically(outputDir / "AirMUtr.dat", airFile);
  kelvane::WriteFileAtomically(outputDir / "Mus.dat", filterFile);
  std::cout << "wrote ICRUSoft.dat, AirMUtr.dat and Mus.dat for " << material.name << " at "
            << material.density << " g/cm3 into " << outputDir.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-physics-data: " << error.what() << "\n";
    return 1;
  }
}
