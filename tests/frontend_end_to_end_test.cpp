// From the set-up screen to a started engine: a sample spectrum is loaded, a short run is
// started through the real detached-process launcher, and stand-ins for the terminal and the
// engine record what they were given and which joken.dat they found.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <filesystem>

#include "frontend/qt/form1.h"
#include "frontend/qt/form4.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_engine_start.h"
#include "frontend/setup/engine_launch.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/recording_ui.h"
#include "tests/support/scratch_directory.h"

namespace kelvane::qt {
namespace {

namespace fs = std::filesystem;

// Drives the start and set-up windows by clicking their buttons, with two shell scripts in place
// of the terminal and the engine. The clicks lead through the launcher to the terminal script,
// which replaces itself with the engine script; both leave their files in the directory they run
// in. The windows and the recorded process start are checked first. The scripts' files are read
// only after the engine's last one has appeared, because the processes run detached from the test.
void WriteScript(const fs::path& path, const std::string& body) {
  testing::WriteFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Waits for a file that the stand-in engine writes last (by renaming it into place).
bool WaitForFile(const fs::path& path) {
  QElapsedTimer timer;
  timer.start();
  while (!fs::exists(path)) {
    // Gives up after 30 seconds, so that an engine that never starts fails the test instead of
    // hanging it.
    if (timer.elapsed() > 30000) return false;
    QThread::msleep(20);
  }
  return true;
}

TEST(EndToEnd, StartingARunHandsTheEngineTheJokenDatTheWriterMakes) {
  testing::ScratchDirectory root("end-to-end");
  const fs::path app = root.path() / "app", bin = root.path() / "bin", work = root.path() / "work";
  for (const fs::path& d : {app, bin, work}) fs::create_directory(d);
  testing::CopyDataFile("spectra/s120_body.csv", work);

  // Drops its arguments up to and including -e, then becomes the command after it: of -T, the
  // title, -e and the engine's path, only the path is left to run. Without -e it exits with status
  // 2 and the engine's files never appear.
  WriteScript(
      bin / "x-terminal-emulator",
      "printf '%s\\n' \"$@\" > terminal_args.tmp && mv terminal_args.tmp terminal_args.txt\n"
      "while [ $# -gt 0 ] && [ \"$1\" != \"-e\" ]; do shift; done\n"
      "[ \"$1\" = \"-e\" ] || exit 2\nshift\nexec \"$@\"\n");
  // The joken.dat copy comes last, so once engine_joken.dat exists the other two files are
  // complete.
  WriteScript(app / "Halvrun1",
              "pwd > engine_pwd.txt\necho $# > engine_argc.txt\n"
              "cp joken.dat engine_joken.tmp && mv engine_joken.tmp engine_joken.dat\n");

  std::vector<frontend::ProcessStart> started;
  testing::RecordingDialogs dialogs;
  Form1::Options options;
  options.setup.workingDirectory = work;
  options.setup.dialogs = &dialogs;
  options.setup.startEngine = frontend::MakeEngineLauncher(
      {app, bin.string(), work, {}, {}}, [&](const frontend::ProcessStart& start) {
        // Recorded before the real start, so the list holds the request even if starting fails.
        started.push_back(start);
        return StartDetached(start);
      });
  Form1 start(options);
  start.Show();
  start.findChild<QPushButton*>("Command3")->click();
  Form4* setup = start.SetupWindow();
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(setup->findChild<QtFileList*>("File1")->Choose("s120_body.csv"));
  setup->findChild<QPushButton*>("Command1")->click();
  setup->findChild<QtTextBox*>("Text5")->setText("2000");
  setup->findChild<QPushButton*>("Command3")->click();

  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, frontend::PleaseWaitText("s120_body"));
  EXPECT_TRUE(start.isVisible());
  EXPECT_FALSE(setup->isVisible());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, (bin / "x-terminal-emulator").string());
  EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"-T", "Halvrun1 - s120_body", "-e",
                                                            (app / "Halvrun1").string()}));
  EXPECT_EQ(started[0].workingDirectory, work);

  ASSERT_TRUE(WaitForFile(work / "engine_joken.dat"));
  EXPECT_EQ(testing::ReadFile(work / "terminal_args.txt"),
            "-T\nHalvrun1 - s120_body\n-e\n" + (app / "Halvrun1").string() + "\n");
  EXPECT_EQ(fs::path(testing::ReadFile(work / "engine_pwd.txt")).string(), work.string() + "\n");
  // The shell's count leaves out the script's own name: 0 means that nothing followed the engine's
  // path.
  EXPECT_EQ(testing::ReadFile(work / "engine_argc.txt"), "0\n");
  // Only the 2000 was typed, into Text5; the other four values must come from the screen itself.
  const SetupValues values{60, 40, 10, 30, 2000};
  EXPECT_EQ(testing::ReadFile(work / "engine_joken.dat"),
            FormatRunConditions("s120_body.csv", "s120_body", values, setup->Logic().Spectrum()));
}

}  // namespace
}  // namespace kelvane::qt
