// kelvane-dose-compare: compares two kelvane-batch-dose summaries of one case, made by two
// versions of the engine, and prints the figures; exit status 0 when the new dose lies within
// the statistical noise of the old one, 1 when it does not (or a file is unreadable).
//
//   kelvane-dose-compare OLD NEW [--independent]
//
// --independent: the two runs drew independent random numbers (different SKIP), so that a sum
// of z^2 far below its expectation is also a failure.

#include <CLI/CLI.hpp>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "common/command_line.h"
#include "engine/reference/dose_statistics.h"

namespace {

kelvane::stats::DoseSummary Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  return kelvane::stats::ParseDoseSummary(text.str(), path);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelvane-dose-compare: compares two dose summaries of kelvane-batch-dose, slice by slice "
      "and\n"
      "ring by ring; exit status 0 when they agree, 1 when they do not.",
      "kelvane-dose-compare"};
  std::string oldFile, newFile;
  bool independent = false;
  app.add_option("OLD", oldFile, "the summary of the old version")->required();
  app.add_option("NEW", newFile, "the summary of the new version")->required();
  app.add_flag("--independent", independent,
               "the two runs drew independent random numbers (different seeds)");
  app.set_version_flag("--version", std::string("kelvane-dose-compare ") + KELVANE_VERSION);
  if (const std::optional<int> status = kelvane::ParseCommandLine(app, argc, argv)) return *status;
  try {
    const kelvane::stats::Comparison comparison =
        kelvane::stats::CompareDoseSummaries(Load(oldFile), Load(newFile), independent);
    std::cout << kelvane::stats::FormatComparison(comparison);
    return comparison.Passed() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "kelvane-dose-compare: " << error.what() << '\n';
    std::cout << "comparison: FAIL\n";
    return 1;
  }
}
