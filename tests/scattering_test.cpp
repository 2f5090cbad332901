#include "engine/transport/scattering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "engine/random/history_stream.h"
#include "engine/reference/reference_transport.h"
#include "tests/dose_test_support.h"

namespace kelvane {
namespace {

using test::DrawsSince;
using test::ScriptedStream;

// ---- Synthetic scattering functions ----
// Rows at x_i = 12 ((i - 1) / 44)^2, dense at small x where the angular shapes are decided.
// S(x) = 1 - exp(-1.5 x) rises from 0 over about 1/angstrom, as a bound electron's does; the
// squared form factor F^2(x) = (1 + x^2 / b^2)^-2 has the cumulative in x^2,
// integral of F^2 d(x^2) = b^2 x^2 / (b^2 + x^2), that makes the angle follow F^2 over cos theta.
constexpr double kFormFactorWidth = 1.2;

double AnalyticS(double x) {
  return 1.0 - std::exp(-1.5 * x);
}
double AnalyticCumulative(double x) {
  const double b2 = kFormFactorWidth * kFormFactorWidth;
  return b2 * x * x / (b2 + x * x);
}

PhysicsTables SyntheticTables() {
  PhysicsData data = test::FlatData(0.1f, 0.2f, 0.01f);
  ScatterFunctions& s = data.scatter;
  for (int i = 1; i <= kScatterRows; ++i) {
    const auto row = static_cast<std::size_t>(i);
    const double t = static_cast<double>(i - 1) / (kScatterRows - 1);
    s.momentumTransfer[row] = static_cast<float>(12.0 * t * t);
    s.incoherentFunction[row] = static_cast<float>(AnalyticS(s.momentumTransfer[row]));
    s.coherentCumulative[row] = static_cast<float>(AnalyticCumulative(s.momentumTransfer[row]));
  }
  return BuildPhysicsTables(data);
}

// The row interval [j, j + 1] that holds x (the last one beyond the table).
std::size_t RowBelow(const ScatterFunctions& s, double x) {
  std::size_t j = 1;
  while (j + 1 < kScatterRows && !(s.momentumTransfer[j + 1] > x)) ++j;
  return j;
}

// S(x) / incoherentLimit as the engine sees it: linear between rows, and 1 from 10 1/angstrom on.
double TableSRatio(const ScatterFunctions& s, double x) {
  if (x >= 10.0) return 1.0;
  const std::size_t j = RowBelow(s, x);
  const double x0 = s.momentumTransfer[j], x1 = s.momentumTransfer[j + 1];
  const double s0 = s.incoherentFunction[j], s1 = s.incoherentFunction[j + 1];
  return (s0 + (s1 - s0) * (x - x0) / (x1 - x0)) / s.incoherentFunction[kScatterRows];
}

// Density in x of SampleCoherentMomentum: the cumulative is linear between rows.
double TableMomentumDensity(const ScatterFunctions& s, double x) {
  const std::size_t j = RowBelow(s, x);
  return (s.coherentCumulative[j + 1] - s.coherentCumulative[j]) /
         (s.momentumTransfer[j + 1] - s.momentumTransfer[j]);
}

// Klein-Nishina cross section per unit solid angle, up to a constant, at the cosine c.
double KleinNishina(double E, double c) {
  const double r = 1.0 / (1.0 + E / 511.0 * (1.0 - c));
  return r * r * (r + 1.0 / r - (1.0 - c * c));
}

double MomentumTransfer(double E, double c) {
  return std::sqrt((1.0 - c) / 2.0) * E / 12.4;
}

// ---- Chi-square machinery ----

double MidpointIntegral(const std::function<double(double)>& f, double lo, double hi, int steps) {
  const double h = (hi - lo) / steps;
  double sum = 0.0;
  for (int i = 0; i < steps; ++i) sum += f(lo + (i + 0.5) * h);
  return sum * h;
}

// Upper tail of the chi-square distribution with k degrees of freedom (Wilson-Hilferty).
double ChiSquareTail(double chi2, int k) {
  const double v = 2.0 / (9.0 * k);
  const double z = (std::cbrt(chi2 / k) - (1.0 - v)) / std::sqrt(v);
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// p-value of observed counts against expected weights (any scale), pooling neighbouring bins
// until each holds at least 20 expected counts.
double ChiSquarePValue(const std::vector<long>& observed, const std::vector<double>& weight) {
  const double totalWeight = std::accumulate(weight.begin(), weight.end(), 0.0);
  const double n = static_cast<double>(std::accumulate(observed.begin(), observed.end(), 0L));
  std::vector<double> o, e;
  double po = 0.0, pe = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    po += static_cast<double>(observed[i]);
    pe += n * weight[i] / totalWeight;
    if (pe >= 20.0) {
      o.push_back(po);
      e.push_back(pe);
      po = pe = 0.0;
    }
  }
  if (!o.empty()) {
    o.back() += po;
    e.back() += pe;
  }
  double chi2 = 0.0;
  for (std::size_t i = 0; i < o.size(); ++i) chi2 += (o[i] - e[i]) * (o[i] - e[i]) / e[i];
  return ChiSquareTail(chi2, static_cast<int>(o.size()) - 1);
}

constexpr int kBins = 30;

int CosineBin(float c) {
  const int bin = static_cast<int>((static_cast<double>(c) + 1.0) / 2.0 * kBins);
  return std::clamp(bin, 0, kBins - 1);
}

// Expected weight of each cosine bin for a density over cos theta.
std::vector<double> CosineBinWeights(const std::function<double(double)>& density) {
  std::vector<double> w(kBins);
  for (int b = 0; b < kBins; ++b) {
    w[static_cast<std::size_t>(b)] =
        MidpointIntegral(density, -1.0 + 2.0 * b / kBins, -1.0 + 2.0 * (b + 1) / kBins, 4000);
  }
  return w;
}

// ---- Compton: the engine's steps, worked values at 100 keV ----

TEST(ComptonSteps, KahnParametersAtOneHundredKeV) {
  const KahnParameters k = KahnParametersFor(100.0f);
  EXPECT_FLOAT_EQ(k.a, 5.11f);
  EXPECT_NEAR(k.p, 0.148156f, 1e-6f);
  EXPECT_NEAR(k.twoOverA, 2.0f / 5.11f, 1e-7f);
  EXPECT_FLOAT_EQ(k.aPlus2, 7.11f);
}

TEST(ComptonSteps, KahnTrialOutcomeAtOneHundredKeV) {
  const KahnParameters k = KahnParametersFor(100.0f);
  // First branch: eta = 1 + 2 u2 / a and cos = 1 - 2 u2, passing when u3 < 4 (1/eta - 1/eta^2);
  // second branch: eta = (a + 2) / (a + 2 (1 - u2)), passing when u3 < (c^2 + 1/eta) / 2.
  const double eta1 = 1.0 + 100.0 / 511.0;                   // u2 = 0.5, a right angle
  const double bound1 = 4.0 * (eta1 - 1.0) / (eta1 * eta1);  // 0.547518
  const double eta2 = 7.11 / 6.11;                           // 1.163666
  const double bound2 = 0.443070;
  struct Case {
    const char* name;
    float u1, u2, u3;
    bool passed;
    double cosine, eta;
  };
  const Case cases[] = {
      {"first branch, right angle", 0.0f, 0.5f, 0.0f, true, 0.0, eta1},
      {"first branch, u3 just below", 0.1f, 0.5f, static_cast<float>(bound1 - 2e-5), true, 0.0,
       eta1},
      {"first branch, u3 just above", 0.1f, 0.5f, static_cast<float>(bound1 + 2e-5), false, 0.0,
       eta1},
      {"first branch, sixty degrees", 0.1f, 0.25f, 0.0f, true, 0.5, 1.0 + 50.0 / 511.0},
      {"u1 = p takes the first branch", k.p, 0.5f, 0.0f, true, 0.0, eta1},
      {"first branch, backscatter", 0.0f, 1.0f, 0.0f, true, -1.0, 1.0 + 200.0 / 511.0},
      {"second branch, u3 just below", 0.5f, 0.5f, static_cast<float>(bound2 - 2e-5), true,
       0.163666, eta2},
      {"second branch, u3 just above", 0.5f, 0.5f, static_cast<float>(bound2 + 2e-5), false,
       0.163666, eta2},
      {"second branch maps 1 - u2", 0.5f, 0.25f, 0.0f, true, 1.0 - 5.11 * (7.11 / 6.61 - 1.0),
       7.11 / 6.61},
  };
  for (const Case& c : cases) {
    const KahnOutcome r = KahnTrialOutcome(k, c.u1, c.u2, c.u3);
    EXPECT_EQ(r.passed, c.passed) << c.name;
    EXPECT_NEAR(r.cosine, c.cosine, 5e-6) << c.name;
    EXPECT_NEAR(r.eta, c.eta, 2e-6) << c.name;
  }
  // The first branch's cosine is 1 - 2 u2 exactly, so u2 = 0.5 is exactly a right angle.
  EXPECT_EQ(KahnTrialOutcome(k, 0.0f, 0.5f, 0.0f).cosine, 0.0f);
}

TEST(ComptonSteps, ClampedCosineKeepsWithinOne) {
  const float above = std::nextafter(1.0f, 2.0f);
  const float below = std::nextafter(-1.0f, -2.0f);
  const float cases[][2] = {{above, 1.0f}, {1.5f, 1.0f},   {below, -1.0f}, {-1.5f, -1.0f},
                            {1.0f, 1.0f},  {-1.0f, -1.0f}, {0.3f, 0.3f},   {-0.7f, -0.7f}};
  for (const auto& c : cases) EXPECT_EQ(ClampedCosine(c[0]), c[1]) << c[0];
}

TEST(ComptonSteps, MomentumTransferAndResultFromTheCosine) {
  struct Case {
    const char* name;
    float E, u2;  // a first-branch trial at u2
    double energy, sine;
    double momentum;  // x at the trial's cosine
  };
  const Case cases[] = {
      {"right angle", 100.0f, 0.5f, 83.6334, 1.0, 5.70247},
      {"backscatter", 100.0f, 1.0f, 71.8706, 0.0, 100.0 / 12.4},
      {"forward", 100.0f, 0.0f, 100.0, 0.0, 0.0},
      // Beyond the incoherent-function limit, where the S test is skipped.
      {"backscatter at 150 keV", 150.0f, 1.0f, 150.0 / (1.0 + 300.0 / 511.0), 0.0, 12.0968},
  };
  for (const Case& c : cases) {
    const KahnOutcome trial = KahnTrialOutcome(KahnParametersFor(c.E), 0.0f, c.u2, 0.0f);
    const float cosT = ClampedCosine(trial.cosine);
    const ComptonResult r = ComptonResultOf(c.E, cosT, trial.eta);
    EXPECT_EQ(r.cosTheta, cosT) << c.name;
    EXPECT_NEAR(r.energy, c.energy, 5e-4) << c.name;
    EXPECT_NEAR(r.sinTheta, c.sine, 1e-6) << c.name;
    EXPECT_NEAR(MomentumTransferFromCosine(cosT, c.E / 12.4f), c.momentum, 5e-4) << c.name;
  }
  EXPECT_NEAR(MomentumTransferFromCosine(0.0f, 100.0f / 12.4f), 5.70247f, 2e-5f);
  EXPECT_GE(MomentumTransferFromCosine(-1.0f, 150.0f / 12.4f), kIncoherentFunctionLimit);
}

TEST(ComptonSteps, ResultSineKeepsItsDigitsNearPlusMinusOne) {
  // sqrt(1 - c^2) in float loses most of its digits where c^2 rounds near 1; the sine must stay
  // close to the exact one in relative terms, not only satisfy cos^2 + sin^2 = 1.
  const float cases[] = {
      std::nextafter(1.0f, 0.0f),  1.0f - 1e-6f, 0.9999f, -0.9999f, -1.0f + 1e-6f,
      std::nextafter(-1.0f, 0.0f), 1.0f,         -1.0f};
  for (float c : cases) {
    const ComptonResult r = ComptonResultOf(100.0f, c, 1.0f);
    const double exact = std::sqrt(1.0 - static_cast<double>(c) * c);
    EXPECT_NEAR(
        static_cast<double>(r.cosTheta) * r.cosTheta + static_cast<double>(r.sinTheta) * r.sinTheta,
        1.0, 1e-6)
        << c;
    EXPECT_NEAR(r.sinTheta, exact, 1e-6 * exact) << c;
    EXPECT_GE(r.sinTheta, 0.0f) << c;
  }
}

// ---- Compton: the angle-form steps of the reference sampler ----

TEST(ReferenceComptonSteps, WorkedValuesAtOneHundredKeV) {
  using namespace reference;
  const Kahn k = KahnFor(100.0f);
  EXPECT_FLOAT_EQ(k.a, 5.11f);
  EXPECT_NEAR(k.p, 0.148156f, 1e-6f);

  // First branch: cos = 1 - 2 u2, so u2 = 0.5 is a right angle.
  const KahnTrial right = KahnTrialFor(k, 0.0f, 0.5f);
  EXPECT_NEAR(ComptonCosine(k, right.eta), 0.0f, 1e-6f);
  EXPECT_NEAR(ComptonCosine(k, KahnTrialFor(k, 0.1f, 0.25f).eta), 0.5f, 1e-6f);
  EXPECT_NEAR(right.bound, 4.0 * (1.0 / right.eta - 1.0 / (right.eta * right.eta)), 1e-6);
  EXPECT_NEAR(ComptonScatteredEnergy(100.0f, 0.0f), 83.6334f, 5e-4f);
  EXPECT_NEAR(ComptonMomentumTransfer(ComptonAngle(0.0f), 100.0f), 5.70247f, 2e-5f);
  EXPECT_NEAR(ComptonScatteredEnergy(100.0f, -1.0f), 71.8706f, 5e-4f);

  // Second branch, which maps 1 - u2 and not u2: eta = (a + 2) / (a + 2 (1 - u2)).
  const KahnTrial second = KahnTrialFor(k, 0.5f, 0.5f);
  EXPECT_NEAR(second.eta, 1.163666f, 2e-6f);
  EXPECT_NEAR(ComptonCosine(k, second.eta), 0.163666f, 5e-6f);
  EXPECT_NEAR(second.bound, 0.443070f, 2e-6f);
  EXPECT_NEAR(KahnTrialFor(k, 0.5f, 0.25f).eta, 7.11f / 6.61f, 2e-6f);
  // At the boundary u1 = p the first branch is taken.
  EXPECT_NEAR(KahnTrialFor(k, k.p, 0.5f).eta, 1.0f + 1.0f / 5.11f, 1e-6f);

  // A backscattered 150 keV photon lies beyond the incoherent-function limit.
  EXPECT_NEAR(ComptonMomentumTransfer(kPi, 150.0f), 12.0968f, 5e-4f);
}

TEST(ReferenceComptonSteps, AngleFromCosine) {
  using reference::ComptonAngle;
  EXPECT_EQ(ComptonAngle(0.0f), kPi / 2.0f);
  EXPECT_EQ(ComptonAngle(-0.0f), kPi / 2.0f);
  EXPECT_EQ(ComptonAngle(1.0f), 0.0f);
  EXPECT_EQ(ComptonAngle(std::nextafter(1.0f, 2.0f)), 0.0f);
  // A cosine of -1 has an arctangent of -0 and must still come out as pi, not 0.
  EXPECT_EQ(ComptonAngle(-1.0f), kPi);
  EXPECT_EQ(ComptonAngle(std::nextafter(-1.0f, -2.0f)), kPi);
  EXPECT_NEAR(ComptonAngle(0.5f), std::acos(0.5), 1e-6);
  EXPECT_NEAR(ComptonAngle(-0.5f), std::acos(-0.5), 1e-6);
  EXPECT_NEAR(ComptonAngle(-0.999f), std::acos(-0.999), 1e-5);
  EXPECT_NEAR(ComptonAngle(1e-7f), std::acos(1e-7), 1e-6);
}

// ---- Draws from the stream, scripted ----

struct ScriptedCase {
  const char* name;
  float energy;
  std::vector<int> entries;
  int draws;
  double cosTheta;  // expected result, within the tolerance
  double tolerance;
};

TEST(SampleComptonScatter, DrawsInTheGivenOrder) {
  const PhysicsTables tables = SyntheticTables();
  const int half = 8192;     // u = 0.49999696
  const int high = 16383;    // u = 0.99993289
  const int second = 16000;  // u1 above p: the second branch
  const double c100 = 1.0 - 2.0 * test::Uniform(half);
  const double eta025 = 7.11 / (5.11 + 2.0 * (1.0 - test::Uniform(4096)));
  const std::vector<ScriptedCase> cases = {
      {"right angle, S test with u4 = 0", 100.0f, {0, half, 0, 0}, 4, c100, 1e-5},
      {"second branch maps 1 - u2",
       100.0f,
       {second, 4096, 0, 0},
       4,
       1.0 - 5.11 * (eta025 - 1.0),
       1e-5},
      {"Kahn rejection, then a new trial", 100.0f, {0, half, high, 0, half, 0, 0}, 7, c100, 1e-5},
      // At 20 keV and 90 degrees x = 1.14 and S / S(inf) = 0.82 < u4: rejected, drawn again.
      {"S rejection, then a new trial",
       20.0f,
       {0, half, 0, high, 0, half, 0, 0},
       8,
       1.0 - 2.0 * test::Uniform(half),
       1e-5},
      // Backscatter at 150 keV: x = 12.1 >= 10, accepted without a fourth number.
      {"backscatter skips the S test", 150.0f, {second, high, 0}, 3, -1.0, 1e-3},
  };
  const UniformLookups lookups = TabulateUniformLookups();
  for (const ScriptedCase& c : cases) {
    const RandomStream start = ScriptedStream(c.entries);
    HistoryStream stream(start, lookups);
    const ComptonResult r = SampleComptonScatter(c.energy, stream, tables);
    EXPECT_EQ(DrawsSince(start, stream.State()), c.draws) << c.name;
    EXPECT_NEAR(r.cosTheta, c.cosTheta, c.tolerance) << c.name;
    EXPECT_NEAR(r.cosTheta * r.cosTheta + r.sinTheta * r.sinTheta, 1.0, 1e-6) << c.name;
    EXPECT_GE(r.sinTheta, 0.0f) << c.name;
    EXPECT_NEAR(r.energy, c.energy / (1.0 + c.energy / 511.0 * (1.0 - r.cosTheta)), 1e-4 * c.energy)
        << c.name;
  }
}

TEST(SampleCoherentScatter, DrawsInTheGivenOrder) {
  const PhysicsTables tables = SyntheticTables();
  // u = 0.98 gives x ~ 7 1/angstrom, far beyond E / 12.4 = 1.6 at 20 keV: only one number drawn.
  const int far = test::EntryFor(0.98f);
  // u = 0.46 gives x ~ 1.1, v ~ 0.68 and cos ~ 0.07 at 20 keV, where the Thomson bound
  // (1 + cos^2) / 2 ~ 0.5 rejects u' = 0.6.
  const int wide = test::EntryFor(0.46f);
  const float vWide = SampleCoherentMomentum(tables, test::Uniform(wide)) * 12.4f / 20.0f;
  const double cWide = 1.0 - 2.0 * vWide * vWide;
  ASSERT_LT(cWide * cWide, 0.19);
  const std::vector<ScriptedCase> cases = {
      {"x = 0, no deflection", 20.0f, {0, 0}, 2, 1.0, 0.0},
      {"v > 1 redrawn", 20.0f, {far, 0, 0}, 3, 1.0, 0.0},
      {"Thomson rejection redrawn", 20.0f, {wide, test::EntryFor(0.6f), 0, 0}, 4, 1.0, 0.0},
      {"Thomson pass", 20.0f, {wide, test::EntryFor(0.4f)}, 2, cWide, 1e-6},
      // At 150 keV the same x is a small angle and passes.
      {"far x is fine at 150 keV",
       150.0f,
       {far, 0},
       2,
       1.0 - 2.0 * std::pow(SampleCoherentMomentum(tables, test::Uniform(far)) * 12.4 / 150.0, 2),
       1e-5},
  };
  const UniformLookups lookups = TabulateUniformLookups();
  for (const ScriptedCase& c : cases) {
    const RandomStream start = ScriptedStream(c.entries);
    HistoryStream stream(start, lookups);
    const CoherentResult r = SampleCoherentScatter(c.energy, stream, tables);
    EXPECT_EQ(DrawsSince(start, stream.State()), c.draws) << c.name;
    EXPECT_NEAR(r.cosTheta, c.cosTheta, c.tolerance) << c.name;
    EXPECT_NEAR(r.cosTheta * r.cosTheta + r.sinTheta * r.sinTheta, 1.0, 1e-6) << c.name;
    EXPECT_GE(r.sinTheta, 0.0f) << c.name;
  }
}

// ---- Rotation ----

Photon Direction(float cosTheta, float sinTheta, float cosPhi, float sinPhi) {
  Photon p;
  p.cosTheta = cosTheta;
  p.sinTheta = sinTheta;
  p.cosPhi = cosPhi;
  p.sinPhi = sinPhi;
  return p;
}

// RotateDirection on one scripted number, the stream entry `entry`; returns the number of draws.
int RotateBy(Photon& photon, float cosT, float sinT, int entry, const UniformLookups& lookups) {
  const RandomStream start = ScriptedStream({entry});
  HistoryStream stream(start, lookups);
  RotateDirection(photon, cosT, sinT, stream);
  return DrawsSince(start, stream.State());
}

TEST(RotateDirection, FromAlongPlusYTakesTheAzimuthItself) {
  const UniformLookups lookups = TabulateUniformLookups();
  for (int entry : {0, test::EntryFor(0.1f), test::EntryFor(0.3f), test::EntryFor(0.75f)}) {
    Photon p = Direction(1.0f, 0.0f, 0.6f, 0.8f);
    EXPECT_EQ(RotateBy(p, 0.6f, 0.8f, entry, lookups), 1);
    const float psi = test::Uniform(entry) * kPi * 2.0f;
    EXPECT_EQ(p.cosTheta, 0.6f) << entry;
    EXPECT_NEAR(p.sinTheta, 0.8f, 1e-6f) << entry;
    EXPECT_EQ(p.cosPhi, -std::cos(psi)) << entry;
    EXPECT_EQ(p.sinPhi, std::sin(psi)) << entry;
  }
}

TEST(RotateDirection, PolarCosineBeyondOneIsClamped) {
  // Old and scattering angles of cosine +-0.022 in one plane, rounding to just beyond +-1.
  const UniformLookups lookups = TabulateUniformLookups();
  const float c = 0.022f;
  const float s = std::sqrt(1.0f - c * c);
  struct Case {
    float cosT;
    int entry;
    float expected;
  };
  for (const Case k : {Case{c, 0, 1.0f}, Case{-c, 8192, -1.0f}}) {
    const float raw = s * std::cos(test::Uniform(k.entry) * kPi * 2.0f) * s + c * k.cosT;
    ASSERT_GT(std::fabs(raw), 1.0f) << "the case no longer rounds beyond 1";
    Photon p = Direction(c, s, 0.28f, 0.96f);
    RotateBy(p, k.cosT, s, k.entry, lookups);
    EXPECT_EQ(p.cosTheta, k.expected);
    EXPECT_EQ(p.sinTheta, 0.0f);
    EXPECT_EQ(p.cosPhi, 1.0f);
    EXPECT_EQ(p.sinPhi, 0.0f);
  }
}

// The new direction, computed in double as a rotation of the old unit vector d = (sin theta
// cos phi, cos theta, sin theta sin phi): cosT d + sinT (-cos psi e_theta + sin psi e_phi), with
// e_theta and e_phi the unit vectors of increasing theta and phi.
std::array<double, 3> RotatedVector(double theta, double phi, double cosT, float u) {
  const double psi = static_cast<double>(u * kPi * 2.0f);
  const double sinT = std::sqrt(1.0 - cosT * cosT);
  const std::array<double, 3> d = {std::sin(theta) * std::cos(phi), std::cos(theta),
                                   std::sin(theta) * std::sin(phi)};
  const std::array<double, 3> eTheta = {std::cos(theta) * std::cos(phi), -std::sin(theta),
                                        std::cos(theta) * std::sin(phi)};
  const std::array<double, 3> ePhi = {-std::sin(phi), 0.0, std::cos(phi)};
  std::array<double, 3> n{};
  for (int i = 0; i < 3; ++i) {
    n[i] = cosT * d[i] + sinT * (-std::cos(psi) * eTheta[i] + std::sin(psi) * ePhi[i]);
  }
  return n;
}

// The engine's rotation and the plain one (two divisions, cos and sin of psi evaluated) against
// the rotation of the vector, on the same number.
TEST(RotateDirection, MatchesAVectorRotation) {
  const UniformLookups lookups = TabulateUniformLookups();
  struct Case {
    double theta, phi, cosT;
    float u;
  };
  const Case cases[] = {
      {1.2, 0.4, 0.4, 0.37f},      {0.3, 2.5, -0.8, 0.9f},  {2.7, -1.9, 0.95, 0.05f},
      {1.5707963, 3.0, 0.0, 0.6f}, {0.05, 1.0, 0.2, 0.25f}, {2.0, 4.0, -0.3, 0.5f},
  };
  for (const Case& c : cases) {
    const Photon before =
        Direction(static_cast<float>(std::cos(c.theta)), static_cast<float>(std::sin(c.theta)),
                  static_cast<float>(std::cos(c.phi)), static_cast<float>(std::sin(c.phi)));
    const double oldVector[3] = {before.sinTheta * before.cosPhi, before.cosTheta,
                                 before.sinTheta * before.sinPhi};
    const auto cosT = static_cast<float>(c.cosT);
    const float sinT = std::sqrt(1.0f - cosT * cosT);
    const int entry = test::EntryFor(c.u);
    Photon engine = before;
    RotateBy(engine, cosT, sinT, entry, lookups);
    Photon plain = before;
    RandomStream stream = ScriptedStream({entry});
    reference::PlainRotateDirection(plain, cosT, sinT, stream);
    const std::array<double, 3> want = RotatedVector(c.theta, c.phi, c.cosT, test::Uniform(entry));
    for (const Photon& p : {engine, plain}) {
      const std::array<double, 3> got = {p.sinTheta * p.cosPhi, p.cosTheta, p.sinTheta * p.sinPhi};
      double length = 0.0, dot = 0.0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], 2e-5) << "theta " << c.theta << " component " << i;
        length += got[i] * got[i];
        dot += got[i] * oldVector[i];
      }
      EXPECT_NEAR(std::sqrt(length), 1.0, 1e-5) << c.theta;
      EXPECT_NEAR(dot, c.cosT, 1e-5) << c.theta;
      EXPECT_GE(p.sinTheta, 0.0f);
    }
  }
}

// ---- Distributions ----
// On the synthetic functions above and on the tables Halvrun1 builds from the shipped data. The
// targets are computed from the data columns alone, so a fault in a table the builder derives
// from them shows as a distribution that misses its target.

constexpr int kSamples = 200000;
constexpr double kPValueFloor = 1e-3;

struct TablesCase {
  const char* name;
  PhysicsTables tables;
};

std::vector<TablesCase> TablesCases() {
  return {{"synthetic", SyntheticTables()}, {"shipped", LoadPhysicsTables(KELVANE_DATA_DIR)}};
}

std::vector<long> ComptonHistogram(float E, const PhysicsTables& tables) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  std::vector<long> counts(kBins, 0);
  double worstEnergyError = 0.0;  // E' must belong to the returned angle
  for (int n = 0; n < kSamples; ++n) {
    const ComptonResult r = SampleComptonScatter(E, stream, tables);
    ++counts[static_cast<std::size_t>(CosineBin(r.cosTheta))];
    const double expected = E / (1.0 + E / 511.0 * (1.0 - r.cosTheta));
    worstEnergyError = std::max(worstEnergyError, std::fabs(r.energy - expected));
  }
  EXPECT_LT(worstEnergyError, 1e-5 * E) << E << " keV";
  return counts;
}

// The p-value of the Compton sampler's cosines at E against Klein-Nishina times S(x) / S(45),
// S interpolated linearly in the data.
double ComptonPValue(float E, const PhysicsTables& tables) {
  const std::vector<long> counts = ComptonHistogram(E, tables);
  const auto target = [&](double c) {
    return KleinNishina(E, c) * TableSRatio(tables.scatter, MomentumTransfer(E, c));
  };
  return ChiSquarePValue(counts, CosineBinWeights(target));
}

TEST(SampleComptonScatter, FollowsKleinNishinaTimesIncoherentFunction) {
  for (const TablesCase& c : TablesCases()) {
    for (float E : {20.0f, 60.0f, 150.0f})
      EXPECT_GT(ComptonPValue(E, c.tables), kPValueFloor) << c.name << ", " << E << " keV";
  }
}

// The check sees a fault in the acceptance table the builder derives: S(x) / S(45) taken one row
// too far on, on the shipped tables. (Subtler faults of that table, such as its slopes lost, lie
// within the noise of these samples; the table is held to the interpolation itself by
// SpeedPaths.IncoherentAcceptanceIsTheInterpolatedRatio.)
TEST(SampleComptonScatter, ChiSquareFailsForAFaultInTheAcceptanceTable) {
  const PhysicsTables tables = LoadPhysicsTables(KELVANE_DATA_DIR);
  PhysicsTables faulty = tables;
  for (std::size_t j = 1; j < kScatterRows; ++j)
    faulty.incoherentRatio[j] = tables.incoherentRatio[j + 1];
  // The bounds that decide most tests by the cell of x alone come from the ratio; wide open,
  // they leave every test to the faulty ratio, as bounds derived from it would follow it.
  for (AcceptanceBounds& bounds : faulty.acceptanceBounds)
    bounds = AcceptanceBounds{0, static_cast<std::uint16_t>(kRandomModulus)};
  EXPECT_LT(ComptonPValue(20.0f, faulty), 1e-6);
}

TEST(SampleComptonScatter, ChiSquareRejectsTheUnboundDensity) {
  // The check has the power to see the binding correction and where it is applied: plain
  // Klein-Nishina fails at 20 keV, as does S taken at sin(theta) E / 12.4 instead of sin(theta /
  // 2).
  for (const TablesCase& c : TablesCases()) {
    const std::vector<long> counts = ComptonHistogram(20.0f, c.tables);
    EXPECT_LT(
        ChiSquarePValue(counts, CosineBinWeights([](double c) { return KleinNishina(20.0, c); })),
        1e-6)
        << c.name;
    const auto wrongAngle = [&](double cosine) {
      return KleinNishina(20.0, cosine) *
             TableSRatio(c.tables.scatter, std::sqrt(1.0 - cosine * cosine) * 20.0 / 12.4);
    };
    EXPECT_LT(ChiSquarePValue(counts, CosineBinWeights(wrongAngle)), 1e-6) << c.name;
  }
}

// Density over cos theta of the coherent sampler, F^2 (1 + cos^2) / 2, with F^2 in the tabulated
// (piecewise linear cumulative) form: the momentum density over x, divided by x for the change
// of variable x^2 = k^2 (1 - cos) / 2, with k = E / 12.4.
double CoherentDensity(const ScatterFunctions& s, double E, double c, bool thomson) {
  const double x = MomentumTransfer(E, c);
  if (x <= 0.0) return 0.0;
  return TableMomentumDensity(s, x) / x * (thomson ? (1.0 + c * c) / 2.0 : 1.0);
}

std::vector<long> CoherentHistogram(float E, const PhysicsTables& tables) {
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  std::vector<long> counts(kBins, 0);
  for (int n = 0; n < kSamples; ++n) {
    ++counts[static_cast<std::size_t>(
        CosineBin(SampleCoherentScatter(E, stream, tables).cosTheta))];
  }
  return counts;
}

double CoherentPValue(float E, const PhysicsTables& tables, bool thomson = true) {
  const std::vector<long> counts = CoherentHistogram(E, tables);
  const auto target = [&](double c) { return CoherentDensity(tables.scatter, E, c, thomson); };
  return ChiSquarePValue(counts, CosineBinWeights(target));
}

TEST(SampleCoherentScatter, FollowsFormFactorTimesThomson) {
  for (const TablesCase& c : TablesCases()) {
    for (float E : {20.0f, 60.0f})
      EXPECT_GT(CoherentPValue(E, c.tables), kPValueFloor) << c.name << ", " << E << " keV";
  }
}

// The check sees a fault in the search table the builder derives for the cumulative: a search
// that starts one row late, on the shipped tables.
TEST(SampleCoherentScatter, ChiSquareFailsForAFaultInTheCumulativeSearch) {
  PhysicsTables faulty = LoadPhysicsTables(KELVANE_DATA_DIR);
  for (std::uint8_t& start : faulty.cumulativeSearchFrom) ++start;
  EXPECT_LT(CoherentPValue(20.0f, faulty), 1e-6);
}

TEST(SampleCoherentScatter, ChiSquareRejectsTheDensityWithoutThomson) {
  for (const TablesCase& c : TablesCases())
    EXPECT_LT(CoherentPValue(20.0f, c.tables, false), 1e-6) << c.name;
}

}  // namespace
}  // namespace kelvane
