/*
 * Builds the header panel's text, translating the labels and leaving names and numbers independent
 * of the language.
 */
#include "frontend/viewer/header_panel.h"

#include "frontend/viewer/number_text.h"

namespace kelvane::frontend {

// A line's index is its row: the viewer draws line i at i line heights and skips empty ones, so
// the empty first entry leaves a blank top row. Phantom sizes are padded to two integer digits: 8
// gives "08.0".
std::vector<std::string> HeaderPanelLines(const ResultHeader& header, double phantomLength,
                                          std::int64_t histories, const ui::Translator& tr) {
  return {
      "",
      " " + tr.translate("Viewer", "Spectrum data"),
      "    " + header.spectrumName,
      " " + tr.translate("Viewer", "SAD =") + " " + FormatFixed(header.focusToCentre, 1, 1) + " cm",
      " " + tr.translate("Viewer", "Field size at SAD"),
      "    " + FormatFixed(header.beamWidthRotation, 1, 1) + " × " +
          FormatFixed(header.beamWidthAxial, 1, 1) + " cm",
      " " + tr.translate("Viewer", "Phantom size"),
      "    " + FormatFixed(phantomLength, 2, 1) + " × " +
          FormatFixed(header.phantomDiameter, 2, 1) + " cmφ",
      " " + tr.translate("Viewer", "History =") + " " +
          (histories > 0 ? std::to_string(histories) : FormatExponent(header.historyCount, 1)),
  };
}

}  // namespace kelvane::frontend
