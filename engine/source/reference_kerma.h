// The air-kerma reference computed instead of counted.
//
// The counted reference adds, for every history whose ray crosses the reference region at the
// rotation centre (0 < xc <= 0.5 cm, 0 <= zc <= 0.5 cm), the free-in-air kerma share
// airEnergyTransfer x E x weight of the ray. Its expected value per history of a bin is an
// integral over the beam, which the source's tables make a finite sum: the ray's two numbers each
// take one of the 16384 entries of the random stream's table, equally often, the fan entries with
// xc = 0 being drawn again. So the expectation is the mean of the share over the fan entries
// inside the region (each weighted as the source weights it, in the same single-precision
// operations), times the fraction of cone entries inside it. A run's computed reference is that
// expectation times each bin's history count, summed over the bins: what the counted reference
// approaches, without its noise.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/physics/physics_tables.h"
#include "engine/source/beam_source.h"
#include "formats/run_conditions/run_conditions.h"

namespace kelvane {

// The expected share of one history of `bin` in the air-kerma reference.
double ExpectedReferenceShare(std::int32_t bin, const BeamGeometry& geometry,
                              const PhysicsTables& tables);

// The sum over bins of historiesByBin[bin] x ExpectedReferenceShare(bin): historiesByBin is
// indexed by bin (entries beyond it count as 0).
double ComputedAirKermaReference(const std::vector<std::int64_t>& historiesByBin,
                                 const BeamGeometry& geometry, const PhysicsTables& tables);

}  // namespace kelvane
