// Helpers shared by the beam source, transport, scattering and tally tests: a random stream whose
// next draws are chosen by the test, small hand-made physics tables (built like the shipped ones,
// with every derived table) and run conditions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>

#include "engine/physics/physics_tables.h"
#include "engine/random/random_stream.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane::test {

// A stream whose first draws return entries[n] / 16384.1 exactly, n = 0, 1, ... (at most 23).
// Each draw replaces entry k by entry j + entry k with k = 55 - n and j = 24 - n, which are
// disjoint for the first 23 draws: entry k holds the wanted value and entry j holds 0.
inline RandomStream ScriptedStream(std::span<const int> entries) {
  if (entries.size() > 23) throw std::invalid_argument("at most 23 scripted draws");
  RandomStream stream;
  for (int i = 1; i <= 55; ++i) stream.seedTable[static_cast<std::size_t>(i)] = (i * 37) % 1000 + 1;
  int n = 0;
  for (int value : entries) {
    stream.seedTable[static_cast<std::size_t>(55 - n)] = value;
    stream.seedTable[static_cast<std::size_t>(24 - n)] = 0;
    ++n;
  }
  stream.lagLow = 24;
  stream.lagHigh = 55;
  return stream;
}
inline RandomStream ScriptedStream(std::initializer_list<int> entries) {
  return ScriptedStream(std::span<const int>(entries.begin(), entries.size()));
}

// The uniform that a scripted entry gives.
inline float Uniform(int entry) {
  return static_cast<float>(entry) / kRandomDivisor;
}

// The stream entry whose uniform is the largest one not above u.
inline int EntryFor(float u) {
  int entry = static_cast<int>(u * 16384.1);
  while (entry < 16383 && Uniform(entry + 1) <= u) ++entry;
  while (entry > 0 && Uniform(entry) > u) --entry;
  return entry;
}

// Draws taken from a stream since the state `before` (fewer than 55).
inline int DrawsSince(const RandomStream& before, const RandomStream& after) {
  return ((before.lagHigh - after.lagHigh) % 55 + 55) % 55;
}

// Tissue with the same coefficients (per cm) at every energy, flat scattering functions
// (S(x) / incoherentLimit = 1, so the binding test never rejects), a linear coherent cumulative
// over 0..11 1/angstrom, and the given per-bin air and filter coefficients.
inline PhysicsData FlatData(float photoelectric, float incoherent, float coherent,
                            float airEnergyTransfer = 0.02f, float filterAttenuation = 0.5f) {
  PhysicsData data;
  auto& t = data.tissue;
  t.rowCount = 2;
  const float energies[3] = {0.0f, 1.0f, 1000.0f};
  for (int i = 1; i <= 2; ++i) {
    const auto row = static_cast<std::size_t>(i);
    t.rowEnergy[row] = energies[i];
    t.photoelectric[row] = photoelectric;
    t.incoherent[row] = incoherent;
    t.coherent[row] = coherent;
  }
  auto& s = data.scatter;
  for (int i = 1; i <= kScatterRows; ++i) {
    const auto row = static_cast<std::size_t>(i);
    s.momentumTransfer[row] = 0.25f * static_cast<float>(i - 1);
    s.coherentCumulative[row] = static_cast<float>(i - 1);
    s.incoherentFunction[row] = 1.0f;
  }
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    data.airEnergyTransfer[static_cast<std::size_t>(bin)] = airEnergyTransfer;
    data.filterAttenuation[static_cast<std::size_t>(bin)] = filterAttenuation;
  }
  return data;
}

inline PhysicsTables FlatTables(float photoelectric, float incoherent, float coherent,
                                float airEnergyTransfer = 0.02f, float filterAttenuation = 0.5f) {
  return BuildPhysicsTables(
      FlatData(photoelectric, incoherent, coherent, airEnergyTransfer, filterAttenuation));
}

// Conditions of a monoenergetic beam in `bin` with a flat bowtie profile (one row at 0).
inline RunConditions BasicConditions(float focusToCentre, float beamWidthRotation,
                                     float beamWidthAxial, float phantomDiameter,
                                     float historyCount, int bin) {
  RunConditions conditions;
  conditions.spectrumFile = "test.csv                      ";
  conditions.resultFile = "test.dose                     ";
  conditions.focusToCentre = focusToCentre;
  conditions.beamWidthRotation = beamWidthRotation;
  conditions.beamWidthAxial = beamWidthAxial;
  conditions.phantomDiameter = phantomDiameter;
  conditions.historyCount = historyCount;
  conditions.bowtieLastIndex = 0;
  conditions.bowtieProfile[1] = {0.0f, 0.2f};
  conditions.spectrum[static_cast<std::size_t>(bin)] = 1.0f;
  return conditions;
}

}  // namespace kelvane::test
