// Interaction data of the phantom, scattering functions, air energy transfer and filter
// attenuation: loaded once from ICRUSoft.dat, AirMUtr.dat and Mus.dat, read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

namespace kelvane {

inline constexpr int kTissueCapacity = 35;
inline constexpr int kScatterRows = 45;
inline constexpr int kPhysicsBins = 300;

struct TissueCoefficients {
  std::int32_t rowCount = 0;
  // Indexed 1..rowCount; energies in keV, coefficients per cm.
  std::array<float, kTissueCapacity + 1> rowEnergy{};
  std::array<float, kTissueCapacity + 1> coherent{};
  std::array<float, kTissueCapacity + 1> incoherent{};
  std::array<float, kTissueCapacity + 1> photoelectric{};
  // Natural logarithms of the columns above, taken once at load time (single precision).
  std::array<float, kTissueCapacity + 1> logEnergy{};
  std::array<float, kTissueCapacity + 1> logCoherent{};
  std::array<float, kTissueCapacity + 1> logIncoherent{};
  std::array<float, kTissueCapacity + 1> logPhotoelectric{};
};

struct ScatterFunctions {
  // Indexed 1..45.
  std::array<float, kScatterRows + 1> momentumTransfer{};    // 1/angstrom
  std::array<float, kScatterRows + 1> coherentCumulative{};  // running integral of F^2
  std::array<float, kScatterRows + 1> incoherentFunction{};  // S(x)
  float coherentTotal = 0.0f;    // coherentCumulative(45)
  float incoherentLimit = 0.0f;  // incoherentFunction(45)
};

struct PhysicsTables {
  TissueCoefficients tissue;
  ScatterFunctions scatter;
  std::array<float, kPhysicsBins + 1> airEnergyTransfer{};  // indexed by energy bin 1..300
  std::array<float, kPhysicsBins + 1> filterAttenuation{};  // per cm, indexed by bin 1..300
};

struct TissueValues {
  float coherent;
  float incoherent;
  float photoelectric;
};

// Reads the three files from `directory` (the working directory by default). Throws InputError
// naming the file and line when a file is missing, short, not numeric, or breaks a condition the
// lookups rely on.
PhysicsTables LoadPhysicsTables(const std::filesystem::path& directory = ".");

// Log-log interpolation of the three tissue coefficients at E keV.
TissueValues InterpolateTissue(const PhysicsTables& tables, float E);
// Linear interpolation of S(x).
float InterpolateIncoherentFunction(const PhysicsTables& tables, float x);
// Inverse of the coherent cumulative at u in [0, 1).
float SampleCoherentMomentum(const PhysicsTables& tables, float u);

}  // namespace kelvane
