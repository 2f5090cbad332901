// The viewer with a result's uncertainty side file: the read-outs' sigma, the profile's 1 sigma
// band, a side file that does not belong to its result, and the report button.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "formats/result/uncertainty_file.h"
#include "frontend/viewer/number_text.h"
#include "frontend/viewer/viewer.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_test_support.h"

namespace kelvane::frontend {
namespace {

using testing::Primitive;
using testing::ScratchDirectory;
using testing::WriteFile;

// A sigma in per cent that names its cell too: 1 + component + slice / 10 + ring / 1000.
double CellSigma(int component, int slice, int ring) {
  return 1.0 + component + 0.1 * slice + 0.001 * ring;
}

LoadedDoseGrid NamedSigma() {
  LoadedDoseGrid sigma;
  for (int c = 0; c <= 2; ++c) {
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) sigma.At(c, s, r) = CellSigma(c, s, r);
    }
  }
  return sigma;
}

// r.dose of the named grid in `dir`, with r.unc beside it written for `belongsTo` (the result's
// own bytes unless another text is given); no side file when `withSide` is false.
std::string WriteResult(const std::filesystem::path& dir, bool withSide,
                        const std::string& belongsTo = "") {
  const std::string dose = testing::ResultFileText().Make(testing::NamedGrid());
  WriteFile(dir / "r.dose", dose);
  if (withSide) {
    const std::string owner = belongsTo.empty() ? dose : belongsTo;
    UncertaintyInfo info;
    info.histories = 1000;
    info.seeds = "0";
    info.method = "history by history; air-kerma reference counted";
    info.stop = "history count reached";
    info.doseHash = Fnv1a64Hex(owner);
    WriteFile(dir / "r.unc", FormatUncertaintyFile(ResultHeaderLines(owner), NamedSigma(), info));
  }
  return dose;
}

void Load(testing::ViewerRig& rig) {
  rig.viewer->OpenFromStart();
  rig.file1.Select("r.dose");
  rig.viewer->ShowResultHeader();
  rig.viewer->LoadAndDraw();
  ASSERT_EQ(rig.state->dataShown, 1);
}

// The ends of the profile's grey curve segments by ring on the right-hand side: the band.
std::map<int, std::set<double>> BandPoints(const testing::RecordingSurface& profile) {
  std::map<int, std::set<double>> band;
  for (const Primitive& p : profile.Drawn(Primitive::Kind::kLineTo)) {
    if (p.colour == ui::kGrey && p.x2 > 0) band[static_cast<int>(p.x2)].insert(p.y2);
  }
  return band;
}

// Whether the profile's band lies at the total dose of `slice` times 1 +- its sigma (as read from
// the side file) at every ring from 2 to 150.
bool BandFollowsTheTotal(const testing::ViewerRig& rig, int slice) {
  const std::map<int, std::set<double>> band = BandPoints(rig.picture5);
  if (band.size() != 149u) return false;
  for (const auto& [ring, ends] : band) {
    const double total = 200.0 * rig.state->grid.At(0, slice, ring);
    const double sigma = rig.state->sigmaPercent.At(0, slice, ring) / 100;
    if (std::fabs(sigma - CellSigma(0, slice, ring) / 100) > 1e-6) return false;
    if (ends.size() != 2 || std::fabs(*ends.begin() - total * (1 - sigma)) > 1e-9 ||
        std::fabs(*ends.rbegin() - total * (1 + sigma)) > 1e-9) {
      return false;
    }
  }
  return true;
}

TEST(ViewerUncertainty, ReadOutsAndProfileCarryTheSigmaOfTheirCells) {
  ScratchDirectory dir;
  WriteResult(dir.path(), true);
  testing::ViewerRig rig(dir.path());
  Load(rig);
  EXPECT_TRUE(rig.dialogs.messages.empty());
  EXPECT_FALSE(rig.uncertainty.visible);
  // The header panel gives the side file's exact history count, not the header's rounded one.
  EXPECT_EQ(rig.picture4.Drawn(Primitive::Kind::kText).at(7).text, " History = 1000");

  rig.viewer->ProbeAtRadius(37.5, 0, ProbeTest::kSquare);  // ring 38 of slice 1
  EXPECT_TRUE(rig.uncertainty.visible);
  EXPECT_EQ(rig.uncertainty.text,
            UncertaintyReadout(CellSigma(1, 1, 38), CellSigma(2, 1, 38), CellSigma(0, 1, 38)));
  EXPECT_EQ(rig.uncertainty.text, "1σ: ± 2.1 / ± 3.1 / ± 1.1 %");
  // A cell without primary dose has no sigma to give: a dash, not an exact-looking "± 0.0".
  rig.state->grid.At(1, 1, 38) = 0;
  rig.viewer->ProbeAtRadius(37.5, 0, ProbeTest::kSquare);
  EXPECT_EQ(rig.uncertainty.text, "1σ: – / ± 3.1 / ± 1.1 %");
  rig.viewer->ProbeAtRadius(200, 0, ProbeTest::kSquare);  // off the phantom
  EXPECT_FALSE(rig.uncertainty.visible);

  // The band lies at the total dose times 1 +- sigma, ring by ring: of the total, not of a
  // component, and of the slice shown.
  EXPECT_TRUE(BandFollowsTheTotal(rig, 1));
  // Planted in the viewer's drawing: a band drawn from the primary dose's sigma is caught.
  {
    testing::ViewerRig planted(dir.path(), {.bandOfPrimarySigma = true});
    Load(planted);
    EXPECT_FALSE(BandFollowsTheTotal(planted, 1));
  }
  // A reset puts the read-out away with the pictures.
  rig.viewer->ProbeAtRadius(37.5, 0, ProbeTest::kSquare);
  rig.viewer->ResetViewer();
  EXPECT_FALSE(rig.uncertainty.visible);
}

TEST(ViewerUncertainty, WithoutItsOwnSideFileTheDoseIsShownWithoutSigma) {
  // A side file changed after it was written: a row's sigma, or its checksum line taken away
  // (as a side file of an earlier version has none).
  const auto editedSigma = [](std::string unc) {
    const std::size_t at = unc.find(" 0.1139E+01");  // the total of slice 1, ring 39
    if (at != std::string::npos) unc.replace(at, 11, " 0.1239E+01");
    return unc;
  };
  const auto withoutChecksum = [](const std::string& unc) {
    return unc.substr(0, unc.rfind("checksum fnv1a64 = "));
  };
  const struct {
    const char* name;
    bool withSide;
    bool other;  // the side file of another result
    std::function<std::string(std::string)> edit;
    const char* message;  // empty: no message
  } cases[] = {
      {"no side file", false, false, nullptr, ""},
      {"another result's", true, true, nullptr, "another run of the same conditions"},
      {"a sigma edited", true, false, editedSigma, "changed after it was written"},
      {"without its checksum", true, false, withoutChecksum,
       "written by an earlier version or cut short"},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    std::string other = testing::ResultFileText().Make(testing::NamedGrid());
    // Another dose, the same header: a digit of a body row changed.
    const std::size_t digit = other.find_first_of("123456789", other.size() / 2);
    other[digit] = other[digit] == '1' ? '2' : '1';
    WriteResult(dir.path(), c.withSide, c.other ? other : "");
    if (c.edit) {
      const std::string unc = testing::ReadFile(dir / "r.unc");
      const std::string edited = c.edit(unc);
      ASSERT_TRUE(edited != unc) << c.name;
      WriteFile(dir / "r.unc", edited);
    }
    testing::ViewerRig rig(dir.path());
    Load(rig);
    if (*c.message == '\0') {
      EXPECT_TRUE(rig.dialogs.messages.empty()) << c.name;
    } else {
      ASSERT_EQ(rig.dialogs.messages.size(), 1u) << c.name;
      EXPECT_NE(rig.dialogs.messages[0].text.find("不確かさなしで表示します"), std::string::npos);
      EXPECT_NE(rig.dialogs.messages[0].text.find(c.message), std::string::npos)
          << rig.dialogs.messages[0].text;
    }
    EXPECT_EQ(rig.picture4.Drawn(Primitive::Kind::kText).at(7).text, " History = 1.0E+08")
        << c.name;
    rig.viewer->ProbeAtRadius(37.5, 0, ProbeTest::kSquare);
    EXPECT_FALSE(rig.uncertainty.visible) << c.name;
    EXPECT_EQ(rig.text3.text, FormatFixed(100 * rig.state->grid.At(0, 1, 38), 1, 1)) << c.name;
    EXPECT_TRUE(BandPoints(rig.picture5).empty()) << c.name;
  }
}

TEST(ViewerReport, TheButtonWritesTheLoadedResultsReportAndSaysWhere) {
  ScratchDirectory dir;
  WriteResult(dir.path(), true);
  testing::ViewerRig rig(dir.path());
  EXPECT_FALSE(rig.report.enabled);  // nothing loaded yet
  rig.viewer->OpenFromStart();
  EXPECT_FALSE(rig.report.enabled);
  Load(rig);
  EXPECT_TRUE(rig.report.enabled);

  rig.viewer->ExportReport();
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_EQ(rig.reports[0].result, dir.path() / "r.dose");
  EXPECT_TRUE(rig.reports[0].withUncertainty);  // with the uncertainty of its side file
  EXPECT_FALSE(rig.reports[0].replace);
  ASSERT_EQ(rig.dialogs.messages.size(), 1u);
  EXPECT_EQ(rig.dialogs.messages[0].kind, testing::Message::Kind::kInformation);
  EXPECT_NE(rig.dialogs.messages[0].text.find((dir.path() / "r_report" / "r.pdf").string()),
            std::string::npos)
      << rig.dialogs.messages[0].text;

  // A broken file selected in the list (its load refused) leaves the loaded result the one
  // reported, and the message names it.
  WriteFile(dir / "broken.dose", "not a result\n");
  rig.file1.Select("broken.dose");
  rig.viewer->LoadAndDraw();
  rig.dialogs.messages.clear();
  rig.viewer->ExportReport();
  ASSERT_EQ(rig.reports.size(), 2u);
  EXPECT_EQ(rig.reports[1].result, dir.path() / "r.dose");
  ASSERT_EQ(rig.dialogs.messages.size(), 1u);
  EXPECT_NE(rig.dialogs.messages[0].text.find("表示中の結果 r.dose のレポート"), std::string::npos)
      << rig.dialogs.messages[0].text;

  // An earlier report in r_report/ is replaced only when the user says Yes to the question.
  std::filesystem::create_directory(dir / "r_report");
  WriteFile(dir / "r_report" / "r.json", "{}\n");
  for (const bool yes : {false, true}) {
    rig.dialogs.messages.clear();
    rig.dialogs.answer = yes;
    rig.viewer->ExportReport();
    ASSERT_FALSE(rig.dialogs.messages.empty());
    EXPECT_EQ(rig.dialogs.messages[0].kind, testing::Message::Kind::kQuestion);
    EXPECT_NE(rig.dialogs.messages[0].text.find((dir.path() / "r_report").string()),
              std::string::npos);
    ASSERT_EQ(rig.reports.size(), yes ? 3u : 2u);
    EXPECT_EQ(rig.dialogs.messages.size(), yes ? 2u : 1u);  // Yes: then where the files went
  }
  EXPECT_TRUE(rig.reports[2].replace);
  rig.dialogs.messages.clear();

  rig.reportFailure = "r_report/r.pdf: cannot be written";
  rig.dialogs.answer = true;
  rig.viewer->ExportReport();
  ASSERT_EQ(rig.dialogs.messages.size(), 2u);  // the question, then why nothing was written
  EXPECT_EQ(rig.dialogs.messages[1].kind, testing::Message::Kind::kWarning);
  EXPECT_NE(rig.dialogs.messages[1].text.find("cannot be written"), std::string::npos);

  rig.viewer->ResetViewer();
  EXPECT_FALSE(rig.report.enabled);
}

}  // namespace
}  // namespace kelvane::frontend
