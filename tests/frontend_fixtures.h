// Shared helpers of the front-end tests: the text of a spectrum file, and the set-up screen wired
// to recording controls.
#pragma once

#include <cmath>
#include <string>

#include "formats/run_conditions/run_conditions_writer.h"
#include "frontend/setup/setup_screen.h"
#include "tests/support/recording_ui.h"

namespace kelvane::testing {

// A plausible spectrum file with directions 0..n: positions spread evenly from 0 to 20 cm (so
// that the default 40 cm beam lies within the profile), paths growing with the position, and a
// hump-shaped spectrum up to `kvp` keV that hardens and weakens off axis.
inline std::string SpectrumCsv(int n, const std::string& comment = "120 kV, 2.5 mm Al, body bowtie",
                               double kvp = 120.0) {
  auto position = [n](int c) { return n == 0 ? 0.0 : 20.0 * c / n; };
  auto path = [&](int c) { return 3.0 + 0.12 * position(c) * position(c); };
  std::string text = comment + "\r\n" + std::to_string(n) + "\r\n";
  auto row = [&](std::string label, auto value) {
    for (int c = 0; c <= n; ++c) {
      label += ',';
      label += std::to_string(value(c));
    }
    text += label + "\r\n";
  };
  row("Distance from center at SAD (cm)", position);
  row("Fan angle (deg)", [](int c) { return 0.9 * c; });
  row("Total filtration + bowtie (mm Al)", path);
  for (int k = 1; k <= kEnergyBins; ++k) {
    const double e = 0.5 * k;
    std::string line = std::to_string(e);
    for (int c = 0; c <= n; ++c) {
      double f = 0.0;
      if (e > 15.0 && e < kvp) {
        const double mu = 2.0 * std::pow(20.0 / e, 3.0) + 0.05;  // rough aluminium, per mm
        f = (kvp - e) * e * 0.01 * std::exp(-mu * path(c));
      }
      line += ',';
      line += std::to_string(f);
    }
    text += line + "\r\n";
  }
  return text;
}

// The set-up screen's controls as recording fakes.
struct RecordingSetupControls {
  explicit RecordingSetupControls(EventLog* log = nullptr) : window("Form4", log), dialogs(log) {}

  frontend::SetupControls Controls() {
    return {window, picture3, picture4, drive1, dir1,  file1,    text1,    text2,
            text3,  text4,    text5,    text6,  text7, command1, command3, dialogs};
  }

  RecordingWindow window;
  RecordingSurface picture3{600, 250};
  RecordingSurface picture4{330, 375};
  RecordingDriveList drive1;
  RecordingDirectoryList dir1;
  RecordingFileList file1;
  RecordingTextBox text1, text2, text3, text4, text5, text6, text7;
  RecordingButton command1, command3;
  RecordingDialogs dialogs;
};

}  // namespace kelvane::testing
