// kelvane-spectrum: writes a spectrum CSV file for the set-up screen (see --help).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/spectrum/spectrum_generator.h"

int main(int argc, char** argv) {
  try {
    return kelvane::spectrum::RunSpectrumTool(std::vector<std::string>(argv + 1, argv + argc),
                                              std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "kelvane-spectrum: " << error.what() << "\n";
    return 1;
  }
}
