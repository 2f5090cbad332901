#include "engine/tally/chamber_tally.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/tally/uncertainty.h"
#include "formats/text/errors.h"
#include "formats/text/number_format.h"

namespace kelvane {

namespace {

constexpr double kPiDouble = 3.14159265358979323846;

// The stretch of [lo, hi] where a x t^2 + 2 b t + c <= 0 (a > 0), as its length; 0 when the
// quadratic stays positive there. `atLo` and `atHi` are the quadratic at the ends: both positive
// with the minimum outside [lo, hi], or a discriminant of 0 or less, miss without a square root.
double InsideLength(double a, double b, double c, double atLo, double atHi, double lo, double hi) {
  if (atLo > 0.0 && atHi > 0.0) {
    // Both ends outside: only a minimum between them can dip inside.
    const double vertex = -b;  // a x the parameter of the minimum
    if (!(vertex > a * lo && vertex < a * hi)) return 0.0;
  }
  const double discriminant = b * b - a * c;
  if (!(discriminant > 0.0)) return 0.0;
  const double root = std::sqrt(discriminant);
  const double t1 = std::max((-b - root) / a, lo);
  const double t2 = std::min((-b + root) / a, hi);
  return t2 > t1 ? t2 - t1 : 0.0;
}

}  // namespace

double PathInVolume(const ChamberVolume& volume, double x, double y, double z, double dx, double dy,
                    double dz, double s) {
  const double h = volume.halfLength;
  // The slab |z| <= h: both ends beyond the same face miss.
  const double zEnd = z + dz * s;
  if ((z > h && zEnd > h) || (z < -h && zEnd < -h)) return 0.0;

  // r^2(t) = a t^2 + 2 b t + r0^2 along the flight. The rejections on the squares come first:
  // most flights miss a chamber.
  const double a = dx * dx + dy * dy;
  const double b = x * dx + y * dy;
  const double r0 = x * x + y * y;
  const double rEnd = r0 + s * (2.0 * b + a * s);
  // Within the inner radius at both ends: the whole flight is (r^2 is convex along it).
  if (r0 < volume.innerSquared && rEnd < volume.innerSquared) return 0.0;
  if (r0 > volume.outerSquared && rEnd > volume.outerSquared &&
      (!(-b > 0.0) || !(-b < a * s) || b * b - a * (r0 - volume.outerSquared) <= 0.0)) {
    // Outside at both ends, and the nearest point to the axis is not between them or outside too.
    return 0.0;
  }

  double lo = 0.0;
  double hi = s;
  if (dz != 0.0) {
    const double ta = (-h - z) / dz;
    const double tb = (h - z) / dz;
    lo = std::max(lo, std::min(ta, tb));
    hi = std::min(hi, std::max(ta, tb));
  } else if (std::fabs(z) > h) {
    return 0.0;
  }
  if (!(hi > lo)) return 0.0;
  if (!(a > 0.0)) {
    // Along the axis: the radius does not change.
    return r0 >= volume.innerSquared && r0 <= volume.outerSquared ? hi - lo : 0.0;
  }
  const double rLo = r0 + lo * (2.0 * b + a * lo);
  const double rHi = r0 + hi * (2.0 * b + a * hi);
  const double outer = InsideLength(a, b, r0 - volume.outerSquared, rLo - volume.outerSquared,
                                    rHi - volume.outerSquared, lo, hi);
  if (!(outer > 0.0) || !(volume.innerSquared > 0.0)) return outer;
  const double inner = InsideLength(a, b, r0 - volume.innerSquared, rLo - volume.innerSquared,
                                    rHi - volume.innerSquared, lo, hi);
  return std::max(outer - inner, 0.0);
}

ChamberVolumes ChamberVolumesOf(double phantomRadius) {
  const double R = phantomRadius;
  const double half = kChamberDiameter / 2.0;
  const double depth = R - kChamberDepth;
  if (!(depth - half >= half)) {
    throw RunError("the pencil chamber needs a phantom of at least " +
                   CGeneral(2.0 * (kChamberDepth + 2.0 * half), 3) +
                   " cm diameter, for its periphery 1 cm under the surface to clear the centre "
                   "chamber; found " +
                   CGeneral(2.0 * R, 4) + " cm (joken.dat line 6)");
  }
  ChamberVolumes chambers;
  chambers.volumes[0] = ChamberVolume{0.0, half * half, kChamberLength / 2.0};
  chambers.volumes[1] = ChamberVolume{(depth - half) * (depth - half),
                                      (depth + half) * (depth + half), kChamberLength / 2.0};
  for (std::size_t v = 0; v < chambers.volumes.size(); ++v) {
    chambers.cm3[v] = kPiDouble *
                      (chambers.volumes[v].outerSquared - chambers.volumes[v].innerSquared) *
                      kChamberLength;
  }
  return chambers;
}

ChamberSetup MakeChamberSetup(float phantomRadius, float axialHalfLength,
                              const std::array<float, kEnergyBins + 1>& coefficient) {
  const ChamberVolumes chambers = ChamberVolumesOf(phantomRadius);
  if (!(static_cast<double>(axialHalfLength) >= kChamberLength / 2.0)) {
    throw RunError("the pencil chamber is " + CGeneral(kChamberLength, 3) +
                   " cm long: it needs a phantom at least that long, found " +
                   CGeneral(2.0 * axialHalfLength, 4) + " cm");
  }
  ChamberSetup setup;
  setup.phantomRadius = phantomRadius;
  setup.volumes = chambers.volumes;
  setup.volumeCm3 = chambers.cm3;
  setup.coefficient = coefficient;
  for (int bin = 1; bin <= kEnergyBins; ++bin) {
    const auto b = static_cast<std::size_t>(bin);
    setup.logEnergy[b] = std::log(bin * 0.5);
    setup.logCoefficient[b] =
        coefficient[b] > 0.0f ? std::log(static_cast<double>(coefficient[b])) : 0.0;
  }
  return setup;
}

double ChamberCoefficient(const ChamberSetup& setup, float E) {
  const double position = 2.0 * static_cast<double>(E);  // the bin of E, with its fraction
  if (!(position >= 1.0)) return setup.coefficient[1];
  if (!(position < kEnergyBins)) return setup.coefficient[kEnergyBins];
  const auto bin = static_cast<std::size_t>(position);
  const double low = setup.coefficient[bin];
  if (position == static_cast<double>(bin)) return low;
  const double high = setup.coefficient[bin + 1];
  if (!(low > 0.0) || !(high > 0.0)) {
    return low + (high - low) * (position - static_cast<double>(bin));
  }
  const double f = (std::log(static_cast<double>(E)) - setup.logEnergy[bin]) /
                   (setup.logEnergy[bin + 1] - setup.logEnergy[bin]);
  return std::exp(setup.logCoefficient[bin] +
                  (setup.logCoefficient[bin + 1] - setup.logCoefficient[bin]) * f);
}

void EndChamberHistory(ChamberTally& tally) {
  const double k = tally.reference;
  double total[kChamberVolumes];
  for (std::size_t v = 0; v < kChamberVolumes; ++v) {
    const double p = tally.pending[v][0];
    const double s = tally.pending[v][1];
    total[v] = p + s;
    double* sums = &tally.sums[v * ChamberTally::kPerVolume];
    sums[ChamberTally::kPrimary] += p;
    sums[ChamberTally::kScattered] += s;
    sums[ChamberTally::kPrimary2] += p * p;
    sums[ChamberTally::kScattered2] += s * s;
    sums[ChamberTally::kTotal2] += total[v] * total[v];
    sums[ChamberTally::kPrimaryReference] += p * k;
    sums[ChamberTally::kScatteredReference] += s * k;
    tally.pending[v][0] = 0.0;
    tally.pending[v][1] = 0.0;
  }
  tally.sums[ChamberTally::kCross] += total[0] * total[1];
  tally.reference = 0.0;
  ++tally.histories;
}

std::vector<double> FreeInAirShares(const ChamberSetup& setup, const BeamGeometry& geometry,
                                    const RunConditions& conditions, const PhysicsTables& tables) {
  const double F = conditions.focusToCentre;
  const ChamberVolume& centre = setup.volumes[0];
  const double a2 = centre.outerSquared;
  const double h = centre.halfLength;

  // Per cone entry: the ray's squared axial slope and the y from which it lies beyond |z| = h
  // (z = zc (y + F) / F on the ray).
  const std::size_t cones = geometry.coneOffsets.size();
  std::vector<double> slope2(cones);
  std::vector<double> yBeyond(cones);
  for (std::size_t c = 0; c < cones; ++c) {
    const double zc = geometry.coneOffsets[c];
    slope2[c] = (zc / F) * (zc / F);
    yBeyond[c] = zc > 0.0 ? h * F / zc - F : HUGE_VAL;
  }

  // Per fan entry that is drawn: the mean over the cone entries of the ray's path in the centre
  // volume. In the X-Y plane the ray is x = k (y + F), k = xc / F, inside the disc where
  // (1 + k^2) y^2 + 2 k^2 F y + k^2 F^2 - a^2 <= 0; its length is the y interval times
  // sqrt(1 + k^2 + (zc / F)^2).
  struct Crossing {
    float pathExcess;
    double meanPath;
  };
  std::vector<Crossing> crossings;
  std::int64_t drawable = 0;
  for (const FanRay& ray : geometry.fanRays) {
    if (!(ray.xc > 0.0f)) continue;
    ++drawable;
    const double k = ray.xc / F;
    const double q = 1.0 + k * k;
    const double discriminant = a2 * q - k * k * F * F;
    if (!(discriminant > 0.0)) continue;
    const double y1 = (-k * k * F - std::sqrt(discriminant)) / q;
    const double y2 = (-k * k * F + std::sqrt(discriminant)) / q;
    double path = 0.0;
    for (std::size_t c = 0; c < cones; ++c) {
      const double top = std::min(y2, yBeyond[c]);
      if (top > y1) path += (top - y1) * std::sqrt(q + slope2[c]);
    }
    crossings.push_back(Crossing{ray.pathExcess, path / static_cast<double>(cones)});
  }

  std::vector<double> shares(kEnergyBins + 2, 0.0);
  if (drawable == 0) return shares;
  for (std::int32_t bin = kFirstRunBin; bin <= std::min(geometry.lastBin, kEnergyBins); ++bin) {
    const auto b = static_cast<std::size_t>(bin);
    const float E = static_cast<float>(bin) * 0.5f;
    const float attenuation = tables.filterAttenuation[b];
    double sum = 0.0;
    for (const Crossing& crossing : crossings) {
      // The weight in the source's own single-precision operation.
      const float weight = std::exp(-crossing.pathExcess * attenuation);
      sum += static_cast<double>(weight) * crossing.meanPath;
    }
    shares[b] = static_cast<double>(E) * static_cast<double>(tables.airEnergyTransfer[b]) * sum /
                static_cast<double>(drawable);
  }
  return shares;
}

ChamberRecord ChamberReadings(const ChamberTally& sums, double phantomRadius, double reference,
                              double countedReference, double reference2, bool referenceCounted,
                              double beamWidth) {
  const ChamberVolumes chambers = ChamberVolumesOf(phantomRadius);
  const std::int64_t n = sums.histories;
  const double k = countedReference;
  const double kk = reference2;
  const auto percent = [](double relativeVariance) { return 100.0 * std::sqrt(relativeVariance); };
  // A reading over the reference, and over the free-in-air reading (whose noise is the
  // reference's alone, common to both, or none): x, its sum of squares, of products with k.
  const auto over = [&](double x, double xx, double xk, double volume) {
    return ChamberEstimate{x / (volume * reference),
                           percent(RatioRelativeVariance(x, xx, xk, k, kk, n, referenceCounted))};
  };
  const double freeInAir = sums.sums[ChamberTally::kFreeInAir] / chambers.cm3[0];
  const auto toFree = [&](double x, double xx, double volume) {
    return ChamberEstimate{x / volume / freeInAir,
                           percent(RatioRelativeVariance(x, xx, 0.0, k, kk, n, false))};
  };

  ChamberRecord record;
  record.lengthCm = kChamberLength;
  record.centreRadiiCm = {0.0, std::sqrt(chambers.volumes[0].outerSquared)};
  record.peripheryRadiiCm = {std::sqrt(chambers.volumes[1].innerSquared),
                             std::sqrt(chambers.volumes[1].outerSquared)};
  record.beamWidthCm = beamWidth;
  record.histories = n;
  record.referenceComputed = !referenceCounted;
  double referenceVariance = 0.0;
  if (referenceCounted && k > 0.0 && n >= 2) {
    const auto histories = static_cast<double>(n);
    referenceVariance = std::max((histories * kk / (k * k) - 1.0) / (histories - 1.0), 0.0);
  }
  record.freeInAir = ChamberEstimate{freeInAir / reference, percent(referenceVariance)};
  for (std::size_t v = 0; v < kChamberVolumes; ++v) {
    const auto value = [&](ChamberTally::Sum which) { return sums.Value(v, which); };
    const double p = value(ChamberTally::kPrimary);
    const double s = value(ChamberTally::kScattered);
    const double pk = value(ChamberTally::kPrimaryReference);
    const double sk = value(ChamberTally::kScatteredReference);
    const double volume = chambers.cm3[v];
    record.reading[v][kChamberTotal] = over(p + s, value(ChamberTally::kTotal2), pk + sk, volume);
    record.reading[v][kChamberPrimary] = over(p, value(ChamberTally::kPrimary2), pk, volume);
    record.reading[v][kChamberScattered] = over(s, value(ChamberTally::kScattered2), sk, volume);
    record.toFreeInAir[v][kChamberTotal] = toFree(p + s, value(ChamberTally::kTotal2), volume);
    record.toFreeInAir[v][kChamberPrimary] = toFree(p, value(ChamberTally::kPrimary2), volume);
    record.toFreeInAir[v][kChamberScattered] = toFree(s, value(ChamberTally::kScattered2), volume);
  }
  // CTDIw = 1/3 centre + 2/3 periphery, history by history: w = a c + b p, with the centre's
  // and the periphery's totals c and p over their volumes.
  const double a = 1.0 / (3.0 * chambers.cm3[0]);
  const double b = 2.0 / (3.0 * chambers.cm3[1]);
  const auto total = [&](std::size_t v, ChamberTally::Sum primary, ChamberTally::Sum scattered) {
    return sums.Value(v, primary) + sums.Value(v, scattered);
  };
  const double w = a * total(0, ChamberTally::kPrimary, ChamberTally::kScattered) +
                   b * total(1, ChamberTally::kPrimary, ChamberTally::kScattered);
  const double ww = a * a * sums.Value(0, ChamberTally::kTotal2) +
                    b * b * sums.Value(1, ChamberTally::kTotal2) +
                    2.0 * a * b * sums.sums[ChamberTally::kCross];
  const double wk =
      a * total(0, ChamberTally::kPrimaryReference, ChamberTally::kScatteredReference) +
      b * total(1, ChamberTally::kPrimaryReference, ChamberTally::kScatteredReference);
  record.reading[kChamberWeighted][kChamberTotal] = over(w, ww, wk, 1.0);
  record.toFreeInAir[kChamberWeighted][kChamberTotal] = toFree(w, ww, 1.0);
  return record;
}

}  // namespace kelvane
