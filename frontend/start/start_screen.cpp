/*
 * Keeps the start screen's guide lines in one table and turns its buttons into calls on the
 * callbacks in StartNavigation. Both ways to a working screen bring that screen up first and hide
 * this window last, so an exception from the callback leaves the start screen visible.
 */
#include "frontend/start/start_screen.h"

namespace kelvane::frontend {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The title carries no translation mark, so lupdate does not extract it.
const std::vector<StartText>& StartScreenTexts() {
  using Style = StartText::Style;
  // The texts as written; the binding shows each translated in the context "Start".
  static const std::vector<StartText> texts = {
      {"Kelvane-1", ui::kBrightRed, Style::kTitle},
      {QT_TRANSLATE_NOOP("Start", "Ｘ線CT撮影時の被写体内線量分布計算"), ui::kBlue, Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "（モンテカルロシミュレーション）"), ui::kBlue, Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "円柱形ファントム"), ui::kBlack, Style::kFramed},
      {QT_TRANSLATE_NOOP("Start", "以下のデータが必要です"), ui::kBlack, Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "１．kelvane-spectrum（スペクトル作成…）で作成した"), ui::kBlack,
       Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "線束内のＸ線スペクトル分布データファイル"), ui::kBlack,
       Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "２．焦点 - 回転中心間距離"), ui::kBlack, Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "３．線束の大きさ（回転方向、体軸方向）"), ui::kBlack,
       Style::kNormal},
      {QT_TRANSLATE_NOOP("Start", "（ノンヘリカル・コーンビーム CT を想定）"), ui::kBlack,
       Style::kNormal},
  };
  return texts;
}

StartScreen::StartScreen(ui::Window& window, StartNavigation navigation)
    : window_(window), nav_(std::move(navigation)) {}

void StartScreen::NewCalculation() {
  SetupScreen& setup = nav_.setupScreen();
  setup.EnterFromStart();
  setup.Show();
  window_.Hide();
}

void StartScreen::SearchResults() {
  nav_.openViewer();
  window_.Hide();
}

void StartScreen::Quit() {
  nav_.quit();
}

}  // namespace kelvane::frontend
