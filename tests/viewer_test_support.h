// Shared by the viewer tests: the viewer wired to recording controls, grids whose cells tell
// where they came from, and result files written in the engine's layout.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frontend/viewer/viewer.h"
#include "tests/support/recording_ui.h"

namespace kelvane::testing {

// The desktop as the viewer sees it: the names it answers with, one for each question (nothing,
// as a cancel, when they run out), and the documents it was asked to open.
struct RecordingDesktop : frontend::ViewerDesktop {
  std::optional<std::string> AskName(const std::string& prompt,
                                     const std::string& suggestion) override {
    questions.push_back(prompt + " [" + suggestion + "]");
    if (answers.empty()) return std::nullopt;
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  bool OpenDocument(const std::filesystem::path& path) override {
    opened.push_back(path);
    return opens;
  }
  std::vector<std::string> answers;
  std::vector<std::string> questions;
  std::vector<std::filesystem::path> opened;
  bool opens = true;
};

// The viewer with every control recorded. The state is kept apart, as it outlives the window.
struct ViewerRig {
  // The inner sizes of Form2's surfaces at its design size, in pixels.
  RecordingSurface picture1{357, 357}, picture2{357, 357}, picture3{357, 357}, picture4{189, 157},
      picture5{357, 253}, picture6{413, 357}, picture7{69, 269};
  RecordingFileList file1;
  RecordingButton command14{false};
  RecordingTextBox text1, text2, text3, text4, text5, text6;
  RecordingLabel label32{false}, label33{false}, label35{false}, label36{false};
  std::array<RecordingLabel, 11> scaleLabels;  // 0 % of the top to 100 %, bottom up
  RecordingDialogs dialogs;
  RecordingLabel uncertainty{false};
  RecordingLabel keysHint{false};
  // Enabled, as a new button is: the viewer decides.
  RecordingButton report{true};
  RecordingButton openPdf{true};
  RecordingButton merge{true};
  RecordingDesktop desktop;
  // The reports asked for: the result, whether with its uncertainty and whether an earlier one
  // may be replaced; `reportFailure` makes the writer throw it.
  struct ReportCall {
    std::filesystem::path result;
    bool withUncertainty = false;
    bool replace = false;
  };
  std::vector<ReportCall> reports;
  std::string reportFailure;
  std::unique_ptr<frontend::ViewerState> state = std::make_unique<frontend::ViewerState>();
  std::unique_ptr<frontend::Viewer> viewer;

  explicit ViewerRig(const std::filesystem::path& workingDirectory = {},
                     frontend::ViewerFaults faults = {}) {
    std::array<ui::Label*, 11> scale{};
    for (std::size_t k = 0; k < scale.size(); ++k) scale[k] = &scaleLabels[k];
    viewer = std::make_unique<frontend::Viewer>(
        frontend::ViewerControls{
            picture1,
            picture2,
            picture3,
            picture4,
            picture5,
            picture6,
            picture7,
            file1,
            command14,
            text1,
            text2,
            text3,
            text4,
            text5,
            text6,
            label32,
            label33,
            label35,
            label36,
            dialogs,
            scale,
            &uncertainty,
            &keysHint,
            &report,
            [this](const std::filesystem::path& result, bool withSigma, bool replace) {
              if (!reportFailure.empty()) throw std::runtime_error(reportFailure);
              reports.push_back({result, withSigma, replace});
              return std::vector<std::filesystem::path>{result.parent_path() / "r_report" /
                                                        "r.pdf"};
            },
            [](const std::filesystem::path& result) {
              return result.parent_path() / (result.stem().string() + "_report");
            },
            faults,
            &openPdf,
            [](const std::filesystem::path& result) {
              const std::string stem = result.stem().string();
              return result.parent_path() / (stem + "_report") / (stem + ".pdf");
            },
            &merge,
            &desktop},
        *state, workingDirectory);
  }

  // Puts a grid in place as a load would, with the given phantom diameter, and draws it.
  void ShowGrid(const LoadedDoseGrid& grid, double diameter) {
    state->grid = grid;
    state->phantomDiameter = diameter;
    state->phantomRadiusMm = 5 * diameter;
    viewer->DrawLoadedResult();
  }

  std::vector<RecordingSurface*> DoseSurfaces() {
    return {&picture1, &picture2, &picture3, &picture4, &picture5, &picture6};
  }
};

// A dose in percent that names its cell, within 0 to 98 % so that the colour scale does not
// saturate: each component has a band of its own 33 % wide (total 0..32, primary 33..65,
// scattered 66..98), within it each slice is 0.8 % (two colour levels) above the one before, and
// each ring 0.004 % above its inner neighbour. Every cell differs from every other, and at one
// ring the pictures of two components or two slices differ in colour.
inline double CellPercent(int component, int slice, int ring) {
  return 33.0 * component + 0.8 * (slice - 1) + 0.004 * (ring - 1);
}

inline LoadedDoseGrid NamedGrid() {
  LoadedDoseGrid grid;
  for (int c = 0; c <= 2; ++c) {
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) grid.At(c, s, r) = CellPercent(c, s, r) / 100.0;
    }
  }
  return grid;
}

// A dose in percent for a cell of any grid: each component in a band of its own 30 % wide
// (total 0..24, primary 30..54, scattered 60..84), within it a step pattern in which the next
// ring and the next slice each lie at least 2 % (five colour levels) away, plus a part too small
// to see that makes every cell differ from every other.
inline double GridCellPercent(const DoseGrid& grid, int component, int slice, int ring) {
  return 30.0 * component + 2.0 * ((7 * slice + 3 * ring) % 13) +
         1e-7 * static_cast<double>(grid.Index(slice, ring));
}

inline DoseMap NamedMap(const DoseGrid& grid) {
  DoseMap map(grid);
  for (int c = 0; c <= 2; ++c) {
    for (int s = 1; s <= grid.SliceCount(); ++s) {
      for (int r = 1; r <= grid.Rings(); ++r)
        map.At(c, s, r) = GridCellPercent(grid, c, s, r) / 100;
    }
  }
  return map;
}

// "E11.4" as the engine writes it: a blank, then 0.dddd (or .dddd without the leading zero),
// E, the exponent's sign and two digits.
inline std::string FortranE11(double value, bool leadingZero) {
  int exponent = 0;
  double mantissa = 0;
  if (value != 0) {
    exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
    mantissa = value / std::pow(10.0, exponent);
    if (std::fabs(std::round(std::fabs(mantissa) * 1e4)) >= 1e4) {
      ++exponent;
      mantissa /= 10;
    }
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.4f", std::fabs(mantissa));
  std::string text = leadingZero ? digits : digits + 1;
  text = (value < 0 ? "-" : "") + text;
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  text += tail;
  return std::string(11 - text.size(), ' ') + text;
}

struct ResultFileText {
  std::string spectrum = "spectrum120kV.csv             ";  // 30 characters
  std::string focus = " 60.0", widthRotation = " 40.0", widthAxial = " 10.0", diameter = " 30.0";
  std::string histories = "0.10E+09";
  bool leadingZero = true;
  std::string eol = "\r\n";

  // Header lines, then row (slice, ring) with primary, scattered and total from `grid`.
  std::string Make(const LoadedDoseGrid& grid) const {
    std::string text = spectrum + eol + focus + eol + widthRotation + eol + widthAxial + eol +
                       diameter + eol + histories + eol;
    for (int s = 1; s <= kTallySlices; ++s) {
      for (int r = 1; r <= kTallyRings; ++r) {
        char ring[16];
        std::snprintf(ring, sizeof ring, "%4d", r);
        text += ring + FortranE11(grid.At(1, s, r), leadingZero) +
                FortranE11(grid.At(2, s, r), leadingZero) +
                FortranE11(grid.At(0, s, r), leadingZero) + eol;
      }
    }
    return text;
  }
};

}  // namespace kelvane::testing
