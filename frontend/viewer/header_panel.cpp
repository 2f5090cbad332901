#include "frontend/viewer/header_panel.h"

#include "frontend/viewer/number_text.h"

namespace kelvane::frontend {

std::vector<std::string> HeaderPanelLines(const ResultHeader& header, double phantomLength) {
  return {
      "",
      " Spectrum data",
      "    " + header.spectrumName,
      " SAD = " + FormatFixed(header.focusToCentre, 1, 1) + " cm",
      " Field size at SAD",
      "    " + FormatFixed(header.beamWidthRotation, 1, 1) + " × " +
          FormatFixed(header.beamWidthAxial, 1, 1) + " cm",
      " Phantom size",
      "    " + FormatFixed(phantomLength, 2, 1) + " × " +
          FormatFixed(header.phantomDiameter, 2, 1) + " cmφ",
      " History = " + FormatExponent(header.historyCount, 1),
  };
}

}  // namespace kelvane::frontend
