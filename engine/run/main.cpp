// Halvrun1: the Monte Carlo dose engine. Takes no arguments; works in the current directory.
#include <exception>
#include <iostream>

#include "engine/run/engine_run.h"

int main() {
  try {
    kelvane::EngineRun(std::cin, std::cout);
    return 0;
  } catch (const std::exception& error) {
    kelvane::ReportEngineFailure(std::cin, std::cout, std::cerr, error.what());
    return 1;
  }
}
