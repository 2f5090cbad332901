// kelvane-joken refuses what the engine would refuse, with the option at fault, and never
// writes over the spectrum file it reads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/file_helpers.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

class JokenTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvane_joken_tool_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::copy_file(fs::path(KELVANE_DATA_DIR) / "spectra" / "s120_body.csv", dir_ / "s120_body.csv");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs kelvane-joken in the scratch directory; returns its exit status, its stderr in `errors`.
  int Run(const std::string& arguments) {
    const fs::path program = fs::path(KELVANE_BINARY_DIR) / "tools" / "joken" / "kelvane-joken";
    const std::string command = "cd '" + dir_.string() + "' && '" + program.string() + "' " +
                                arguments + " >/dev/null 2>errors.txt";
    const int status = std::system(command.c_str());
    errors = ReadFile(dir_ / "errors.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string errors;
};

TEST_F(JokenTool, WritesTheRunConditionsOfTheDefaults) {
  ASSERT_EQ(Run("--spectrum s120_body.csv"), 0) << errors;
  const std::string joken = ReadFile(dir_ / "joken.dat");
  EXPECT_EQ(
      joken.rfind(
          "s120_body.csv\r\ns120_body.dose\r\n060.0\r\n040.0\r\n010.0\r\n030.0\r\n1.000E+08\r\n",
          0),
      0u);
}

TEST_F(JokenTool, RefusesWhatTheEngineWouldRefuseAndWritesNothing) {
  const std::string spectrum = ReadFile(dir_ / "s120_body.csv");
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"--spectrum s120_body.csv -o s120_body.csv",
       "-o: the output \"s120_body.csv\" is the spectrum file"},
      {"--spectrum s120_body.csv -o ./s120_body.csv", "is the spectrum file"},
      {"--spectrum ./s120_body.csv -o ../$(basename $PWD)/s120_body.csv", "is the spectrum file"},
      {"--spectrum s120_body.csv --histories 1e39",
       "--histories: the engine would refuse this run: expected a number"},
      {"--spectrum s120_body.csv --histories 0.4", "--histories: the engine would refuse this run"},
      {"--spectrum s120_body.csv --focus 1e300", "--focus: the engine would refuse this run"},
      {"--spectrum s120_body.csv --diameter 130",
       "--focus: the engine would refuse this run: expected a focus to "
       "rotation-centre distance greater than the phantom radius"},
      {"--spectrum s120_body.csv --diameter 1e-30", "--diameter: the engine would refuse this run"},
      {"--spectrum s120_body.csv --result ''", "--result: expected a file name of 1 to 25 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.arguments), 1) << c.arguments;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.arguments << "\n" << errors;
    EXPECT_FALSE(fs::exists(dir_ / "joken.dat")) << c.arguments;
    EXPECT_EQ(ReadFile(dir_ / "s120_body.csv"), spectrum) << c.arguments;
  }
}

}  // namespace
}  // namespace kelvane
