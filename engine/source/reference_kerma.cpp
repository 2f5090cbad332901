/*
 * Finds the expected kerma share of one history without drawing a random number, then scales it by
 * the histories of each bin. Fan and cone entries are drawn independently, so the mean over the
 * fan table and the fraction of the cone table simply multiply.
 */
#include "engine/source/reference_kerma.h"

#include <cmath>

namespace kelvane {

double ExpectedReferenceShare(std::int32_t bin, const BeamGeometry& geometry,
                              const PhysicsTables& tables) {
  // Refuses bin 0 and bins past the table before they can index it.
  if (bin < 1 || bin > kEnergyBins) return 0.0;
  const float E = static_cast<float>(bin) * 0.5f;
  const float attenuation = tables.filterAttenuation[static_cast<std::size_t>(bin)];
  const float transfer = tables.airEnergyTransfer[static_cast<std::size_t>(bin)];
  std::int64_t drawable = 0;  // fan entries that are not drawn again
  double inRegion = 0.0;
  for (const FanRay& ray : geometry.fanRays) {
    // A redrawn entry must stay out of the divisor too, or the mean would come out too low.
    if (!(ray.xc > 0.0f)) continue;
    ++drawable;
    if (ray.xc <= 0.5f) {
      const float weight = std::exp(-ray.pathExcess * attenuation);
      inRegion += static_cast<double>(transfer * E * weight);
    }
  }
  std::int64_t coneInRegion = 0;
  for (const float zc : geometry.coneOffsets) coneInRegion += zc <= 0.5f ? 1 : 0;
  // Either count being 0 would make the quotient below 0 / 0.
  if (drawable == 0 || geometry.coneOffsets.empty()) return 0.0;
  return inRegion / static_cast<double>(drawable) * static_cast<double>(coneInRegion) /
         static_cast<double>(geometry.coneOffsets.size());
}

double ComputedAirKermaReference(const std::vector<std::int64_t>& historiesByBin,
                                 const BeamGeometry& geometry, const PhysicsTables& tables) {
  double reference = 0.0;
  for (std::size_t bin = 0; bin < historiesByBin.size(); ++bin) {
    if (historiesByBin[bin] <= 0) continue;
    reference += static_cast<double>(historiesByBin[bin]) *
                 ExpectedReferenceShare(static_cast<std::int32_t>(bin), geometry, tables);
  }
  return reference;
}

}  // namespace kelvane
