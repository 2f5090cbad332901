// Result files and uncertainty side files made from grids, for the tests of the report.
#pragma once

#include <cmath>
#include <functional>
#include <string>

#include "formats/constants.h"
#include "formats/result/result_file.h"
#include "formats/result/uncertainty_file.h"
#include "formats/text/number_format.h"

namespace kelvane::testing {

// The six header lines of a result, CR LF ended, as the engine writes them.
inline std::string ResultHeaderLines(double beamWidthAxial, double diameter,
                                     double histories = 1e6) {
  const std::string eol = "\r\n";
  return FortranA("s120_body.csv", 30) + eol + FortranF(60, 5, 1) + eol + FortranF(40, 5, 1) + eol +
         FortranF(beamWidthAxial, 5, 1) + eol + FortranF(diameter, 5, 1) + eol +
         FortranE(histories, 8, 2) + eol;
}

// A whole result file: `header`, then the rows of `grid` (total = primary + scattered as given).
inline std::string ResultText(const std::string& header, const DoseMap& grid) {
  std::string text = header;
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      text += FortranI(r, 4) + FortranE(grid.At(1, s, r), 11, 4) +
              FortranE(grid.At(2, s, r), 11, 4) + FortranE(grid.At(0, s, r), 11, 4) + "\r\n";
    }
  }
  return text;
}

// A grid whose every component holds value(slice, ring) (primary and scattered half each).
inline DoseMap GridOf(const std::function<double(int, int)>& value) {
  DoseMap grid;
  for (int s = 1; s <= kTallySlices; ++s) {
    for (int r = 1; r <= kTallyRings; ++r) {
      const double v = value(s, r);
      grid.At(0, s, r) = v;
      grid.At(1, s, r) = v / 2;
      grid.At(2, s, r) = v / 2;
    }
  }
  return grid;
}

// The side file of the result `resultText` (whose header lines are `header`), every cell's sigma
// `cellPercent` (0 where the dose is 0), the reference's `referencePercent`.
inline std::string SideFileFor(const std::string& header, const std::string& resultText,
                               const DoseMap& dose, double cellPercent, double referencePercent) {
  DoseMap sigma;
  for (int c = 0; c < 3; ++c) {
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) {
        sigma.At(c, s, r) = dose.At(c, s, r) != 0 ? cellPercent : 0.0;
      }
    }
  }
  UncertaintyInfo info;
  info.histories = 987654;
  info.seeds = "0";
  info.method = "history by history; air-kerma reference counted";
  info.referenceSigmaPercent = referencePercent;
  info.stop = "history count reached";
  info.doseHash = Fnv1a64Hex(resultText);
  info.dataHashes = {{"ICRUSoft.dat", "0123456789abcdef"},
                     {"AirMUtr.dat", "1111222233334444"},
                     {"Mus.dat", "aaaabbbbccccdddd"}};
  return FormatUncertaintyFile(header, sigma, info);
}

// A side file text whose checksum line is made again over the bytes before it, as for a file the
// writer wrote that way: a side file of other conditions, rather than one edited since.
inline std::string Resealed(const std::string& unc) {
  const std::size_t at = unc.rfind("checksum fnv1a64 = ");
  std::string text = at == std::string::npos ? unc : unc.substr(0, at);
  return text + "checksum fnv1a64 = " + Fnv1a64Hex(text) + "\r\n";
}

}  // namespace kelvane::testing
