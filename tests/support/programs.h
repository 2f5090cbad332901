// The built programs run as separate processes: in a working directory, with a given standard
// input, their console captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::testing {

struct ProgramOptions {
  std::string input;                             // standard input, then end of file
  bool separateErrors = false;                   // standard error into ProgramRun::errors
  std::chrono::milliseconds timeLimit{300'000};  // stopped (SIGKILL) after this long
};

struct ProgramRun {
  // The exit status; 127 when the program could not be started, -1 when it did not exit by
  // itself (a signal, or stopped at the time limit, which the output then says).
  int exitStatus = -1;
  std::string output;  // standard output, and standard error with it unless kept apart
  std::string errors;  // standard error, when kept apart
};

// Runs `program` with `arguments` in `directory` and waits for it. Its input and output pass
// through unnamed temporary files: nothing is added to the directory.
ProgramRun RunProgram(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const ProgramOptions& options = {});

// A program of the build tree, by its path there ("tools/joken/kelvane-joken").
std::filesystem::path BuiltProgram(const std::filesystem::path& relative);
// The built engine.
std::filesystem::path Halvrun1();

// Runs the built Halvrun1 in `directory` with `input` (by default the two Enter presses it waits
// for); its console is the output, standard output and error as they were written.
ProgramRun RunHalvrun1(const std::filesystem::path& directory, const std::string& input = "\n\n");

}  // namespace kelvane::testing
