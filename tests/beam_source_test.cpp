/*
 * Checks how a CT-style run is set up and how photons enter the phantom, from a set of run
 * conditions to the order in which histories run. DeriveBeamGeometry comes first in nearly every
 * test because it both returns the beam geometry and rewrites the conditions in place: it
 * normalises the spectrum and appends one bowtie row, and the later calls read those results.
 * Expected values come from hand arithmetic, from the plain formulas in the reference namespace,
 * or from scripted random numbers that make a draw predictable. Widths in the conditions are full
 * widths, while the geometry holds half widths.
 */
#include "engine/source/beam_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/random/history_stream.h"
#include "engine/reference/reference_transport.h"
#include "formats/text/errors.h"
#include "tests/dose_test_support.h"

namespace kelvane {
namespace {

using test::BasicConditions;
using test::DrawsSince;
using test::FlatTables;
using test::ScriptedStream;

// A rotation width of 40 asks for a half width of 20 cm, but the tangent from a focus 60 cm away
// to a radius of 15 cm crosses the centre plane at 60 * 15 / sqrt(60^2 - 15^2) = 15.4919 cm. The
// fan is cut to that value, so its half angle becomes asin(15 / 60).
TEST(DeriveBeamGeometry, ClampedFanOfTheExample) {
  RunConditions conditions = BasicConditions(60.0f, 40.0f, 10.0f, 30.0f, 1000.0f, 120);
  conditions.bowtieLastIndex = 1;
  conditions.bowtieProfile[2] = {12.0f, 0.9f};
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  EXPECT_FLOAT_EQ(g.phantomRadius, 15.0f);
  EXPECT_NEAR(g.tangentHalfWidth, 15.4919f, 5e-5f);
  EXPECT_EQ(g.halfWidthRotation, g.tangentHalfWidth);
  EXPECT_FLOAT_EQ(g.halfWidthAxial, 5.0f);
  EXPECT_NEAR(g.fanHalfAngle, 0.252680f, 1e-6f);
  EXPECT_NEAR(g.fanHalfAngle, std::asin(0.25f), 1e-6f);
  // The cone angle is atan(5 / 60), from half the axial width of 10 and the focus distance.
  EXPECT_NEAR(g.coneHalfAngle, 0.0831412f, 1e-7f);
  EXPECT_EQ(g.axialHalfLength, 20.0f);
  // One past bin 120, the single bin that the helper fills.
  EXPECT_EQ(g.lastBin, 121);
  // Row N+2 is appended 5 cm beyond the last listed row, with its filter path.
  EXPECT_EQ(conditions.bowtieProfile[3].offAxisPosition, 17.0f);
  EXPECT_EQ(conditions.bowtieProfile[3].filterPath, 0.9f);
}

// Half of the rotation width, 5 cm, lies inside the tangent, so it is kept and the angle is a
// plain atan. With only one bowtie row at 0, the row appended at 5 cm just reaches the fan edge.
TEST(DeriveBeamGeometry, NarrowFanIsNotClamped) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  conditions.bowtieProfile[1] = {0.0f, 0.2f};
  conditions.bowtieLastIndex = 0;
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  EXPECT_EQ(g.halfWidthRotation, 5.0f);
  EXPECT_NEAR(g.fanHalfAngle, std::atan(5.0 / 60.0), 1e-7);
}

// The listed bins are the whole spectrum of a case. A listed zero must not extend the range: with
// 200 positive and 250 zero, the result is 201.
struct LastBinCase {
  std::vector<std::pair<int, float>> values;  // bin, raw value
  int lastBin;
};

TEST(DeriveBeamGeometry, LastBinIsOnePastTheHighestPositiveBin) {
  const LastBinCase cases[] = {
      {{{100, 1.0f}, {240, 2.0f}}, 241},
      {{{300, 1.0f}}, 301},
      {{{200, 3.0f}, {250, 0.0f}}, 201},
      {{{1, 0.5f}, {2, 0.0f}, {150, 1.0f}}, 151},
  };
  for (const LastBinCase& c : cases) {
    RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 1);
    // Clears the bin filled by the helper, so only the values of the case decide the result.
    conditions.spectrum.fill(0.0f);
    for (auto [bin, value] : c.values) conditions.spectrum[static_cast<std::size_t>(bin)] = value;
    EXPECT_EQ(DeriveBeamGeometry(conditions).lastBin, c.lastBin)
        << "first listed bin " << c.values[0].first;
  }
}

// The raw values 1 and 3 sum to 4, giving shares of 0.25 and 0.75 and, out of 1000 histories,
// counts of 250 and 750. Leaving bin 3 out of the sum would give bin 120 a share of 1 and all the
// histories.
TEST(DeriveBeamGeometry, NormalisesOverAllBinsIncludingThoseBelowFiveKeV) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 1);
  conditions.spectrum.fill(0.0f);
  conditions.spectrum[3] = 1.0f;  // 1.5 keV: counts in the sum, never simulated
  conditions.spectrum[120] = 3.0f;
  // Called for its effect on the conditions; the returned geometry is not needed.
  DeriveBeamGeometry(conditions);
  EXPECT_EQ(conditions.spectrum[3], 0.25f);
  EXPECT_EQ(conditions.spectrum[120], 0.75f);
  EXPECT_EQ(BinPhotonCount(conditions, 120), 750);
  EXPECT_EQ(BinPhotonCount(conditions, 3), 250);
}

TEST(BinPhotonCount, ProductIsFormedInDoublePrecisionAndTruncated) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1.0e8f, 1);
  conditions.spectrum.fill(0.0f);
  // 0.3f + 0.7f is exactly 1, so the normalised values are 0.3f and 0.7f themselves. In single
  // precision their products with 1e8 would round to 30000002 and 70000000.
  conditions.spectrum[100] = 0.3f;
  conditions.spectrum[101] = 0.7f;
  DeriveBeamGeometry(conditions);
  // 0.3f is slightly above 0.3 and its product is about 30000001.19; 0.7f is slightly below 0.7
  // and its product is about 69999998.81. Truncation drops the fractions, where rounding would
  // turn the second into 69999999.
  EXPECT_EQ(BinPhotonCount(conditions, 100), 30000001);
  EXPECT_EQ(BinPhotonCount(conditions, 101), 69999998);
  EXPECT_EQ(BinPhotonCount(conditions, 102), 0);
  EXPECT_EQ(BinPhotonCount(conditions, 301), 0);  // past the end of the spectrum
}

// The change is a plain function pointer, so the lambdas in the table must not capture anything.
// The message part is matched as a substring, and where it holds a file line it also pins which
// input line is blamed.
struct RefusalCase {
  const char* name;
  void (*change)(RunConditions&);
  const char* messagePart;
};

TEST(DeriveBeamGeometry, RefusesConditionsOutsideTheDesign) {
  const RefusalCase cases[] = {
      {"focus inside the phantom", [](RunConditions& c) { c.focusToCentre = 15.0f; }, "focus"},
      {"focus on the phantom surface", [](RunConditions& c) { c.phantomDiameter = 120.0f; },
       "focus"},
      {"no phantom", [](RunConditions& c) { c.phantomDiameter = 0.0f; }, "phantom diameter"},
      {"fan of zero width", [](RunConditions& c) { c.beamWidthRotation = 0.0f; },
       "rotation direction"},
      {"first bowtie row off axis",
       [](RunConditions& c) { c.bowtieProfile[1].offAxisPosition = 0.5f; }, "first bowtie row"},
      {"fan beyond the bowtie profile", [](RunConditions& c) { c.beamWidthRotation = 10.2f; },
       "bowtie profile"},
      {"all-zero spectrum", [](RunConditions& c) { c.spectrum.fill(0.0f); }, "no positive value"},
      {"all-negative spectrum", [](RunConditions& c) { c.spectrum.fill(-1.0f); },
       "no positive value"},
      {"negative fluence",
       [](RunConditions& c) {
         // A positive value elsewhere keeps this apart from the spectra without a positive value,
         // which have their own message. The two values sum to 0, yet the message must name row
         // 120 itself.
         c.spectrum[100] = 1.0f;
         c.spectrum[120] = -1.0f;
       },
       "joken.dat:129: expected a fluence of 0 or more in spectrum row 120"},
      {"spectrum summing beyond single precision",
       [](RunConditions& c) {
         // Each value fits in a float, whose largest value is about 3.4e38, but the sum of 6e38
         // does not.
         c.spectrum[100] = 3.0e38f;
         c.spectrum[120] = 3.0e38f;
       },
       "sum"},
      {"2^31 histories in one bin", [](RunConditions& c) { c.historyCount = 2147483648.0f; },
       "2147483647"},
      {"spectrum only below 5 keV",
       [](RunConditions& c) {
         // Bins are 0.5 keV wide, so bin 5 is 2.5 keV and lies below bin 10, the first one that
         // runs.
         c.spectrum.fill(0.0f);
         c.spectrum[5] = 1.0f;
       },
       "joken.dat:14: expected a positive fluence at 5 keV or above"},
      {"no whole history in any bin", [](RunConditions& c) { c.historyCount = 0.5f; },
       "joken.dat:7:"},
      {"a share too small for one history",
       [](RunConditions& c) {
         // Bin 120 keeps its raw value of 1 against 1e6 in bin 5, so its share of 1000 histories
         // is about 0.001 and truncates to 0. Bin 5 would receive 999, but it never runs.
         c.spectrum[5] = 1.0e6f;
         c.historyCount = 1000.0f;
       },
       "joken.dat:7: expected enough histories for at least one to run"},
      // Zero-width and vanishing beams give no photon that moves: refused before any history.
      {"axial width 0", [](RunConditions& c) { c.beamWidthAxial = 0.0f; },
       "joken.dat:5: expected a beam width along"},
      {"rotation width 1e-40", [](RunConditions& c) { c.beamWidthRotation = 1e-40f; },
       "joken.dat:4: expected a beam width in the rotation direction from 0.01"},
      // Out-of-range geometry names its own value and line, not a consequence of it.
      {"focus 1e38", [](RunConditions& c) { c.focusToCentre = 1e38f; },
       "joken.dat:3: expected a focus to"},
      {"diameter 1e-30", [](RunConditions& c) { c.phantomDiameter = 1e-30f; },
       "joken.dat:6: expected a phantom diameter"},
      {"diameter beyond the header field", [](RunConditions& c) { c.phantomDiameter = 1000.0f; },
       "joken.dat:6:"},
      {"negative first bowtie position",
       [](RunConditions& c) { c.bowtieProfile[1].offAxisPosition = -0.0f; },
       "joken.dat:9: expected the first bowtie row"},
  };
  for (const RefusalCase& c : cases) {
    // One flat bowtie row at 0: the appended row lies at 5 cm, which a half width of 5 still meets.
    RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
    c.change(conditions);
    // Copied after the change and before the call, so the comparison below shows that a refusal
    // comes before normalisation has written to the spectrum.
    const RunConditions before = conditions;
    try {
      DeriveBeamGeometry(conditions);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(conditions.spectrum, before.spectrum) << c.name << ": the spectrum was changed";
  }
  // The limits themselves are accepted.
  RunConditions edge =
      BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 2147483520.0f, 120);  // largest float below 2^31
  EXPECT_NO_THROW(DeriveBeamGeometry(edge));
  // Bin 120 holds the whole spectrum, so its count equals the history count, 2^31 - 128.
  EXPECT_EQ(BinPhotonCount(edge, 120), 2147483520);
  // Bins below 10 never run, so a count there that would not fit is no reason to refuse.
  RunConditions lowBins = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 3.0e9f, 120);
  // With 3 in bin 5 and 1 in bin 120, the shares of 3e9 are 2.25e9, too large for a 32-bit count,
  // and 750000000, which fits.
  lowBins.spectrum[5] = 3.0f;
  EXPECT_NO_THROW(DeriveBeamGeometry(lowBins));
  EXPECT_EQ(BinPhotonCount(lowBins, 120), 750000000);
}

// The engine's entry point and the plain one, by the quadratic and divisions as written.
TEST(RayEntry, RayThroughTheExamplePoint) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  // The focus is at y = -60 and the ray runs along (5, 60, 2), of length 60.2412. Theta is
  // measured from the y axis, so cosTheta = 60 / 60.2412, and phi turns from x towards z, so
  // cosPhi = 5 / sqrt(29). Both functions must meet the same numbers.
  for (const Photon& p :
       {RayEntry(g, 60.0f, 5.0f, 2.0f), reference::PlainRayEntry(60.0f, 15.0f, 5.0f, 2.0f)}) {
    EXPECT_NEAR(p.x, 3.79057f, 2e-5f);
    EXPECT_NEAR(p.y, -14.51315f, 2e-5f);
    EXPECT_NEAR(p.z, 1.51623f, 2e-5f);
    EXPECT_NEAR(std::hypot(p.x, p.y), 15.0f, 2e-5f);
    EXPECT_NEAR(p.cosTheta, 0.995996f, 1e-6f);
    EXPECT_NEAR(p.sinTheta, 0.0893934f, 1e-7f);
    EXPECT_NEAR(p.cosPhi, 0.928477f, 1e-6f);
    EXPECT_NEAR(p.sinPhi, 0.371391f, 1e-6f);
  }
}

// The engine's path excess, from which its per-entry weights are made, and the plain weight.
TEST(BowtieWeight, InterpolatesTheProfileLinearlyInPosition) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  conditions.bowtieLastIndex = 2;
  conditions.bowtieProfile[1] = {0.0f, 1.0f};
  conditions.bowtieProfile[2] = {2.0f, 1.5f};
  conditions.bowtieProfile[3] = {5.0f, 3.0f};
  DeriveBeamGeometry(conditions);  // appends row 4 at 10 cm, path 3.0
  const PhysicsData data = test::FlatData(0.1f, 0.1f, 0.1f, 0.02f, 0.5f);
  struct {
    float xc;
    double path;
  } const cases[] = {
      {1.0e-6f, 1.0 + 0.25e-6},
      {1.0f, 1.25},
      {2.0f, 1.5},  // exactly on a row: that row's path
      {3.5f, 2.25},
      {5.0f, 3.0},
      {7.0f, 3.0},  // beyond the last listed row, within 5 cm: the last listed path
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(BowtiePathExcess(conditions, c.xc), c.path - 1.0, 1e-6) << "xc = " << c.xc;
    EXPECT_NEAR(reference::PlainBowtieWeight(conditions, data, c.xc, 120),
                std::exp(-(c.path - 1.0) * 0.5), 2e-7)
        << "xc = " << c.xc;
  }
}

// A copy of the stream predicts the two uniforms, fan first and cone second, and the sampled
// photon is then compared with the plain ray entry. The bowtie path is 0 throughout, and its
// appended row at 20 cm covers the clamped fan of 15.49 cm.
TEST(SampleSourcePhoton, DrawsFanThenConeAndStartsOnTheSurface) {
  RunConditions conditions = BasicConditions(60.0f, 40.0f, 10.0f, 30.0f, 1000.0f, 120);
  conditions.bowtieProfile[1] = {0.0f, 0.0f};
  conditions.bowtieLastIndex = 1;
  conditions.bowtieProfile[2] = {15.0f, 0.0f};
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  const PhysicsTables tables = FlatTables(0.1f, 0.1f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  HistoryStream stream(InitialiseRandomStream(), lookups);
  double reference = 0.0;
  for (int history = 0; history < 500; ++history) {
    // Taken before sampling. After its two draws the copy must stand where the real stream stands,
    // which is what the DrawsSince check of 0 means.
    RandomStream copy = stream.State();
    const float u1 = NextUniform(copy);
    const float u2 = NextUniform(copy);
    const Photon p = SampleSourcePhoton(120, stream, g, conditions, tables, reference);
    // A fan number of 0 makes the sampler draw again, so the two predicted uniforms would no
    // longer describe the photon.
    if (u1 == 0.0f) continue;
    ASSERT_EQ(DrawsSince(copy, stream.State()), 0) << "one attempt takes exactly two uniforms";
    const float xc = 60.0f * std::tan(u1 * g.fanHalfAngle);
    const float zc = 60.0f * std::tan(u2 * g.coneHalfAngle);
    // The local variable named reference does not hide the namespace here, because a name before
    // :: is looked up only among namespaces and types.
    const Photon expected = reference::PlainRayEntry(60.0f, 15.0f, xc, zc);
    ASSERT_NEAR(p.x, expected.x, 1e-5f);
    ASSERT_NEAR(p.z, expected.z, 1e-5f);
    ASSERT_NEAR(p.sinPhi, expected.sinPhi, 1e-6f);
    EXPECT_NEAR(std::hypot(p.x, p.y), 15.0f, 1e-4f);
    EXPECT_LT(xc, g.halfWidthRotation);
    EXPECT_EQ(p.energy, 60.0f);
    EXPECT_EQ(p.component, 1);
    // The photon lies on the line from the focus through (xc, 0, zc).
    EXPECT_NEAR(p.x * 60.0f, xc * (p.y + 60.0f), 1e-3f);
    // The ratio of the x and y direction cosines is the slope of the ray, which must equal the fan
    // offset over the focus distance.
    EXPECT_NEAR(p.sinTheta * p.cosPhi / p.cosTheta, xc / 60.0f, 1e-6f);
  }
}

TEST(SampleSourcePhoton, RedrawsBothNumbersWhenTheFanOffsetIsZero) {
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  const PhysicsTables tables = FlatTables(0.1f, 0.1f, 0.1f);
  const UniformLookups lookups = TabulateUniformLookups();
  // The first pair has a fan number of 0 and is dropped together with its cone number, 9000. The
  // photon must come from 8192 and 4096; redrawing only the fan number would use three draws
  // instead of four.
  const RandomStream start = ScriptedStream({0, 9000, 8192, 4096});
  HistoryStream stream(start, lookups);
  double reference = 0.0;
  const Photon p = SampleSourcePhoton(120, stream, g, conditions, tables, reference);
  EXPECT_EQ(DrawsSince(start, stream.State()), 4);
  const Photon expected = RayEntry(g, 60.0f, 60.0f * std::tan(test::Uniform(8192) * g.fanHalfAngle),
                                   60.0f * std::tan(test::Uniform(4096) * g.coneHalfAngle));
  // Exact equality is meant: the expected photon goes through the same engine function with the
  // same single-precision offsets.
  EXPECT_EQ(p.x, expected.x);
  EXPECT_EQ(p.z, expected.z);
}

// The four cases place the ray inside the square, outside it in the fan direction, outside it in
// the cone direction, and on its midline. The cone number of 0 in the last one is valid and causes
// no redraw.
TEST(SampleSourcePhoton, AddsWeightedAirKermaOnlyInsideTheReferenceSquare) {
  // Fan half width 5 cm, cone half width 1 cm: u = 0.05 gives xc ~ 0.25, u = 0.2 gives zc ~ 0.2.
  RunConditions conditions = BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 120);
  conditions.bowtieLastIndex = 1;
  conditions.bowtieProfile[1] = {0.0f, 0.0f};
  // The path rises from 0 to 1 over the first centimetre, so it equals xc there. The largest
  // offset used, from u = 0.2, is about 0.998 cm, so exp(-xc * 0.7) holds in each case.
  conditions.bowtieProfile[2] = {1.0f, 1.0f};
  const BeamGeometry g = DeriveBeamGeometry(conditions);
  const PhysicsTables tables = FlatTables(0.1f, 0.1f, 0.1f, 0.03f, 0.7f);
  struct {
    float u1, u2;
    bool counted;
  } const cases[] = {
      {0.05f, 0.2f, true}, {0.2f, 0.2f, false}, {0.05f, 0.9f, false}, {0.05f, 0.0f, true}};
  const UniformLookups lookups = TabulateUniformLookups();
  for (const auto& c : cases) {
    HistoryStream stream(ScriptedStream({test::EntryFor(c.u1), test::EntryFor(c.u2)}), lookups);
    // Starting at 1 rather than 0 shows that the sampler adds to the tally and leaves it alone
    // when the ray misses the square.
    double reference = 1.0;
    const Photon p = SampleSourcePhoton(120, stream, g, conditions, tables, reference);
    const float xc = 60.0f * std::tan(test::Uniform(test::EntryFor(c.u1)) * g.fanHalfAngle);
    ASSERT_LT(p.weight, 1.0f);
    EXPECT_NEAR(p.weight, std::exp(-xc * 0.7f), 1e-6f);
    // A counted photon adds 0.03 * 60 keV * weight. For u1 = 0.05 the weight is about 0.84, so the
    // tally goes from 1 to about 2.51.
    EXPECT_FLOAT_EQ(reference, c.counted ? 1.0f + 0.03f * 60.0f * p.weight : 1.0f)
        << c.u1 << " " << c.u2;
  }
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// The run's order: every bin from 10 to lastBin begins, also one that runs no history, and
// each bin runs its BinPhotonCount histories one after another.
TEST(ForEachHistory, VisitsTheBinsInOrderWithTheirCounts) {
  RunConditions conditions = test::BasicConditions(60.0f, 10.0f, 2.0f, 30.0f, 1000.0f, 12);
  conditions.spectrum[14] = 3.0f;  // bins 12 and 14 share 1000 histories 1 : 3; 13 runs none
  const BeamGeometry geometry = DeriveBeamGeometry(conditions);
  std::vector<std::int32_t> begun;
  std::vector<std::int32_t> histories;
  const std::int64_t run = ForEachHistory(
      conditions, geometry, [&](std::int32_t bin) { begun.push_back(bin); },
      [&](std::int32_t bin) { histories.push_back(bin); });
  // lastBin itself, 15, is also begun although its count is 0. The parentheses keep the commas in
  // the braces from splitting the macro arguments.
  EXPECT_EQ(begun, (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15}));
  // Parentheses make 250 copies of 12; braces would make a vector of two elements.
  std::vector<std::int32_t> expected(250, 12);
  expected.insert(expected.end(), 750, 14);
  EXPECT_EQ(histories, expected);
  // The return value is the number of histories run, here 250 + 750.
  EXPECT_EQ(run, 1000);
}

}  // namespace
}  // namespace kelvane
