// kelvane-dose-compare: compares two kelvane-batch-dose summaries of one case, made by two
// versions of the engine, and prints the figures; exit status 0 when the new dose lies within
// the statistical noise of the old one, 1 when it does not (or a file is unreadable).
//
//   kelvane-dose-compare OLD NEW [--independent]
//
// --independent: the two runs drew independent random numbers (different SKIP), so that a sum
// of z^2 far below its expectation is also a failure.

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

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
  const bool independent = argc == 4 && std::string(argv[3]) == "--independent";
  if (argc != 3 && !independent) {
    std::cerr << "usage: kelvane-dose-compare OLD NEW [--independent]\n";
    return 2;
  }
  try {
    const kelvane::stats::Comparison comparison =
        kelvane::stats::CompareDoseSummaries(Load(argv[1]), Load(argv[2]), independent);
    std::cout << kelvane::stats::FormatComparison(comparison);
    return comparison.Passed() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "kelvane-dose-compare: " << error.what() << '\n';
    std::cout << "comparison: FAIL\n";
    return 1;
  }
}
