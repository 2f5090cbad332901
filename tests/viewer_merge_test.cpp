// The viewer's "PDF" (the loaded result's report opened) and "結果を統合" (the selected results'
// runs merged in-process, as kelvane-merge merges them), with real runs of the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/run/run_result.h"
#include "frontend/viewer/viewer.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_test_support.h"

namespace kelvane::frontend {
namespace {

namespace fs = std::filesystem;
using testing::Message;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The rig with a result r.dose loaded from `dir`.
void LoadResult(testing::ViewerRig& rig, const ScratchDirectory& dir) {
  WriteFile(dir / "r.dose", testing::ResultFileText{}.Make(testing::NamedGrid()));
  rig.viewer->OpenFromStart();
  rig.file1.Select("r.dose");
  rig.viewer->ShowResultHeader();
  rig.viewer->LoadAndDraw();
  ASSERT_EQ(rig.state->dataShown, 1);
}

TEST(ViewerReportPdf, OpensTheLoadedResultsPdfAndOffersTheReportWhenItIsMissing) {
  ScratchDirectory dir;
  testing::ViewerRig rig(dir.path());
  EXPECT_FALSE(rig.openPdf.enabled);  // nothing loaded
  rig.viewer->OpenReportPdf();
  EXPECT_TRUE(rig.desktop.opened.empty());
  LoadResult(rig, dir);
  EXPECT_TRUE(rig.openPdf.enabled);
  const fs::path pdf = dir / "r_report" / "r.pdf";

  // No report yet: the question; No writes and opens nothing, Yes writes the report first.
  for (const bool yes : {false, true}) {
    rig.dialogs.messages.clear();
    rig.dialogs.answer = yes;
    rig.viewer->OpenReportPdf();
    ASSERT_FALSE(rig.dialogs.messages.empty());
    EXPECT_EQ(rig.dialogs.messages[0].kind, Message::Kind::kQuestion);
    EXPECT_TRUE(Contains(rig.dialogs.messages[0].text, "レポートはまだありません"));
    EXPECT_TRUE(Contains(rig.dialogs.messages[0].text, pdf.string()));
    EXPECT_EQ(rig.reports.size(), yes ? 1u : 0u);
    EXPECT_TRUE(rig.desktop.opened.empty());  // the rig's writer writes no PDF
  }

  // The loaded result's PDF, whatever file is selected in the list afterwards.
  fs::create_directory(dir / "r_report");
  WriteFile(pdf, "%PDF-1.4\n");
  WriteFile(dir / "other.dose", "not a result\n");
  rig.file1.Select("other.dose");
  rig.dialogs.messages.clear();
  rig.viewer->OpenReportPdf();
  ASSERT_EQ(rig.desktop.opened.size(), 1u);
  EXPECT_EQ(rig.desktop.opened[0], pdf);
  EXPECT_TRUE(rig.dialogs.messages.empty());

  // No application to open it: said so, naming the file.
  rig.desktop.opens = false;
  rig.viewer->OpenReportPdf();
  ASSERT_EQ(rig.dialogs.messages.size(), 1u);
  EXPECT_EQ(rig.dialogs.messages[0].kind, Message::Kind::kWarning);
  EXPECT_TRUE(Contains(rig.dialogs.messages[0].text, pdf.string()));

  rig.viewer->ResetViewer();
  EXPECT_FALSE(rig.openPdf.enabled);
}

// Runs of the sample conditions with 2 x 10^4 histories, kept as NAME.dose and NAME.sums.
class ViewerMerge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runs_ = new ScratchDirectory;
    testing::CopyPhysicsData(runs_->path());
    const std::string sample = ReadFile(testing::DataFile("samples/joken.dat"));
    const std::string joken = testing::WithCrLfLine(sample, 7, "2.000E+04");
    Run(joken, 1, "a");
    Run(joken, 2, "b");
    Run(joken, 3, "c");
    Run(joken, 1, "a-again");  // the same random numbers as a
    // Another phantom: other conditions.
    Run(testing::WithCrLfLine(joken, 6, "016.0"), 4, "small");
  }
  static void TearDownTestSuite() {
    delete runs_;
    runs_ = nullptr;
  }
  static void Run(const std::string& joken, int seed, const std::string& name) {
    WriteFile(*runs_ / "joken.dat", joken);
    const testing::ProgramRun run =
        testing::RunProgram(testing::Halvrun1(), {"--seed", std::to_string(seed), "--threads", "2"},
                            runs_->path(), {"\n\n"});
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    fs::rename(*runs_ / "sample60.sums", *runs_ / (name + ".sums"));
    fs::rename(*runs_ / "sample60.dose", *runs_ / (name + ".dose"));
    fs::remove(*runs_ / "sample60.unc");
  }

  // The runs' results and sums in a directory of the test's own.
  void SetUp() override {
    for (const fs::directory_entry& entry : fs::directory_iterator(runs_->path())) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".dose" || extension == ".sums")
        fs::copy_file(entry.path(), dir_ / entry.path().filename());
    }
    rig_.file1.path = dir_.path().string();
  }

  // The files a set NAME.dose, NAME.unc, NAME.sums in `directory` is written as.
  static std::vector<fs::path> Set(const fs::path& directory, const std::string& name) {
    return {directory / (name + ".dose"), directory / (name + ".unc"),
            directory / (name + ".sums")};
  }

  static ScratchDirectory* runs_;
  ScratchDirectory dir_;
  testing::ViewerRig rig_{dir_.path()};
};

ScratchDirectory* ViewerMerge::runs_ = nullptr;

TEST_F(ViewerMerge, TheButtonNeedsTwoOrMoreSelectedResults) {
  const std::vector<std::vector<std::string>> selections = {
      {}, {"a.dose"}, {"a.dose", "b.dose"}, {"a.dose", "b.dose", "c.dose"}};
  for (const std::vector<std::string>& selection : selections) {
    rig_.viewer->SetSelectedResults(selection);
    EXPECT_EQ(rig_.merge.enabled, selection.size() >= 2) << selection.size();
  }
  rig_.viewer->SetSelectedResults({"a.dose"});
  rig_.desktop.answers = {"m"};
  rig_.viewer->MergeSelectedResults();
  EXPECT_TRUE(rig_.desktop.questions.empty());
  EXPECT_FALSE(fs::exists(dir_ / "m.dose"));
  // A reload of the list keeps one file selected at most.
  rig_.viewer->SetSelectedResults({"a.dose", "b.dose"});
  rig_.file1.selected = "b.dose";
  rig_.viewer->ResultsChanged();
  EXPECT_EQ(rig_.viewer->SelectedResults(), std::vector<std::string>{"b.dose"});
  EXPECT_FALSE(rig_.merge.enabled);
}

// Two and three selected results give the bytes kelvane-merge writes for the same runs, and the
// viewer says what it wrote as the tool does; the new result is listed and selected.
TEST_F(ViewerMerge, WritesWhatKelvaneMergeWritesAndListsIt) {
  const std::vector<std::vector<std::string>> selections = {{"a", "b"}, {"a", "b", "c"}};
  for (const std::vector<std::string>& runs : selections) {
    SCOPED_TRACE(runs.size());
    ScratchDirectory tool;
    std::vector<std::string> arguments = {"-o", "m.dose"};
    std::vector<std::string> selection;
    for (const std::string& run : runs) {
      for (const char* extension : {".dose", ".sums"})
        fs::copy_file(dir_ / (run + extension), tool / (run + extension));
      arguments.push_back(run + ".sums");
      selection.push_back(run + ".dose");
    }
    const testing::ProgramRun merged = testing::RunProgram(
        testing::BuiltProgram("tools/merge/kelvane-merge"), arguments, tool.path());
    ASSERT_EQ(merged.exitStatus, 0) << merged.output;

    const std::string name = "m" + std::to_string(runs.size());
    for (const fs::path& file : Set(dir_.path(), name)) fs::remove(file);
    rig_.dialogs.messages.clear();
    rig_.viewer->SetSelectedResults(selection);
    rig_.desktop.answers = {name};
    const int refreshes = rig_.file1.refreshes;
    rig_.viewer->MergeSelectedResults();
    const std::vector<fs::path> ours = Set(dir_.path(), name);
    const std::vector<fs::path> theirs = Set(tool.path(), "m");
    for (std::size_t i = 0; i < ours.size(); ++i) {
      ASSERT_TRUE(fs::exists(ours[i])) << ours[i];
      EXPECT_TRUE(ReadFile(ours[i]) == ReadFile(theirs[i])) << ours[i] << " differs";
    }
    ASSERT_FALSE(rig_.dialogs.messages.empty());
    const Message& said = rig_.dialogs.messages.back();
    EXPECT_EQ(said.kind, Message::Kind::kInformation);
    // "from N runs, H histories; 1 sigma ... S %", as the tool printed it.
    const std::size_t from = merged.output.find(" from ");
    ASSERT_NE(from, std::string::npos) << merged.output;
    std::string counts = merged.output.substr(from + 6);
    counts = counts.substr(0, counts.find(';'));
    EXPECT_TRUE(Contains(said.text, counts + "; ")) << said.text << " / " << merged.output;
    const std::size_t region = merged.output.find("region ");
    EXPECT_TRUE(
        Contains(said.text, merged.output.substr(region, merged.output.size() - region - 1)))
        << said.text << " / " << merged.output;
    EXPECT_TRUE(Contains(said.text, ours[0].string()));
    EXPECT_GT(rig_.file1.refreshes, refreshes);
    EXPECT_EQ(rig_.file1.FileName(), name + ".dose");
    EXPECT_FALSE(rig_.merge.enabled);
  }
}

TEST_F(ViewerMerge, RunsThatCannotBeMergedAreRefusedWithTheReasonAndNothingIsWritten) {
  const std::vector<std::vector<std::string>> refused = {
      {"a.dose", "a-again.dose"},         // the same seed twice
      {"a.dose", "small.dose"},           // other conditions
      {"a.dose", "b.dose", "small.dose"}  // the third one other
  };
  for (const std::vector<std::string>& selection : refused) {
    SCOPED_TRACE(selection.back());
    // What MergeRunFiles says of them.
    std::vector<fs::path> runs;
    for (const std::string& name : selection) runs.push_back(dir_ / name);
    std::string reason;
    try {
      MergeRunFiles(runs, dir_ / "probe.dose");
    } catch (const std::exception& e) {
      reason = e.what();
    }
    ASSERT_FALSE(reason.empty());
    rig_.dialogs.messages.clear();
    rig_.viewer->SetSelectedResults(selection);
    rig_.desktop.answers = {"m"};
    rig_.viewer->MergeSelectedResults();
    ASSERT_EQ(rig_.dialogs.messages.size(), 1u);
    EXPECT_EQ(rig_.dialogs.messages[0].kind, Message::Kind::kWarning);
    EXPECT_TRUE(Contains(rig_.dialogs.messages[0].text, "統合できません"));
    EXPECT_TRUE(Contains(rig_.dialogs.messages[0].text, reason)) << rig_.dialogs.messages[0].text;
    for (const fs::path& file : Set(dir_.path(), "m")) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(dir_ / "probe.dose"));
  }
}

// The merged result's name follows the set-up screen's rules for a result name and is none of the
// inputs; an existing result of that name is replaced only when the user says Yes.
TEST_F(ViewerMerge, TheNameIsAskedUntilItIsAResultNameThatIsNoInput) {
  rig_.viewer->SetSelectedResults({"a.dose", "b.dose"});
  rig_.desktop.answers = {"", "sub/m", ".m", "12345678901234567890123456", "a", "b.dose"};
  rig_.viewer->MergeSelectedResults();  // then cancelled
  EXPECT_EQ(rig_.desktop.questions.size(), 7u);
  ASSERT_EQ(rig_.dialogs.messages.size(), 6u);
  for (const Message& message : rig_.dialogs.messages)
    EXPECT_EQ(message.kind, Message::Kind::kWarning) << message.text;
  EXPECT_TRUE(Contains(rig_.dialogs.messages[4].text, "a.dose"));
  EXPECT_EQ(ReadFile(dir_ / "a.dose"), ReadFile(runs_->path() / "a.dose"));

  // c.dose is another result: kept unless the user says Yes.
  for (const bool yes : {false, true}) {
    rig_.dialogs.messages.clear();
    rig_.dialogs.answer = yes;
    rig_.viewer->SetSelectedResults({"a.dose", "b.dose"});
    rig_.desktop.answers = {"c.dose"};
    rig_.viewer->MergeSelectedResults();
    ASSERT_FALSE(rig_.dialogs.messages.empty());
    EXPECT_EQ(rig_.dialogs.messages[0].kind, Message::Kind::kQuestion);
    EXPECT_EQ(ReadFile(dir_ / "c.dose") == ReadFile(runs_->path() / "c.dose"), !yes);
    EXPECT_EQ(fs::exists(dir_ / "c.unc"), yes);
  }
}

}  // namespace
}  // namespace kelvane::frontend
