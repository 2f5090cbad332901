// The start screen (Form1): what it says, and the navigation to the two working screens, each of
// which is put back into its initial state before it is shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frontend/setup/setup_screen.h"
#include "frontend/translator.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// One line of the start screen's guide, top to bottom.
struct StartText {
  enum class Style {
    kTitle,
    kNormal,
    kFramed
  };  // kTitle: large italic; kFramed: in a red rounded box
  std::string text;
  ui::Rgb colour;
  Style style = Style::kNormal;
};

const std::vector<StartText>& StartScreenTexts();

// The buttons' texts as written, shown translated in the context "Start".
inline constexpr const char* kNewCalculationCaption =
    QT_TRANSLATE_NOOP("Start", "新規計算");  // Command3
inline constexpr const char* kSearchResultsCaption =
    QT_TRANSLATE_NOOP("Start", "結果検索");                                           // Command1
inline constexpr const char* kQuitToolTip = QT_TRANSLATE_NOOP("Start", " bye bye ");  // Command2
inline constexpr const char* kStartCaption = "Kelvane";

struct StartNavigation {
  // The set-up screen, created on its first use.
  std::function<SetupScreen&()> setupScreen;
  // Creates the viewer when there is none, resets it (file list refreshed, drawings and
  // read-outs blanked, hints hidden, "OK" disabled) and shows it.
  std::function<void()> openViewer;
  // Ends the program.
  std::function<void()> quit;
};

class StartScreen {
 public:
  StartScreen(ui::Window& window, StartNavigation navigation);

  void NewCalculation();  // Command3 "新規計算"
  void SearchResults();   // Command1 "結果検索"
  void Quit();            // Command2
  void Show() { window_.Show(); }

 private:
  ui::Window& window_;
  StartNavigation nav_;
};

}  // namespace kelvane::frontend
