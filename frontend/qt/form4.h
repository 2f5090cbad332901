// The run set-up screen's window: the spectrum area (browse, comment, load and the two preview
// plots) and the run area (the input boxes and the start button).
#pragma once

#include <QRect>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_surface.h"
#include "frontend/qt/qt_translation.h"
#include "frontend/qt/qt_window.h"
#include "frontend/qt/spectrum_dialog.h"
#include "frontend/setup/setup_screen.h"
#include "frontend/ui.h"

namespace kelvane::qt {

class Form4 : public QWidget, public ui::Window {
  Q_OBJECT

 public:
  struct Options {
    // Where joken.dat is written and the engine runs; the current directory when empty.
    std::filesystem::path workingDirectory;
    // Starts the engine for a run of the given result name; Halvrun1 in a terminal window when
    // empty.
    std::function<bool(const std::string& resultName)> startEngine;
    // Message boxes; Qt's modal boxes when null.
    ui::Dialogs* dialogs = nullptr;
    // The part of the screen the window may use; the available area of its screen when empty.
    QRect screen;
    // The scale of the whole window; 0 fits it to `screen` (ui::FitZoom).
    double zoom = 0;
    // Where the typed values are kept (an INI file); the user's settings of Kelvane-1 when empty.
    std::filesystem::path settingsFile;
    // The spectrum dialog's generator; kelvane-spectrum's library where it was built when null.
    frontend::SpectrumGenerator spectrumGenerator;
  };

  Form4(std::function<void()> showStartScreen, Options options, QWidget* parent = nullptr);
  ~Form4() override;

  frontend::SetupScreen& Logic() { return *logic_; }
  // The spectrum dialog, made by the first click of "スペクトル作成…" (tests).
  SpectrumDialog* SpectrumWindow() const { return spectrumDialog_; }
  // What the "スペクトル作成…" button does: the dialog, modal; a file it made is selected and
  // loaded.
  void OpenSpectrumDialog();

  void Show() override;
  void Hide() override { hide(); }
  bool Visible() const override { return isVisible(); }
  // The scale the window was laid out in.
  double Zoom() const { return zoom_; }

 protected:
  // The window's close control leads back to the start screen, as "前画面へ戻る" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  QtLabel* AddLabel(const QString& text, int x, int y, ui::Rgb colour = ui::kBlack);
  QtTextBox* AddBox(const QString& name, int x, int y, int width);
  void AddFrame(int x, int y, int width, int height, const QString& mark);

  double zoom_ = 1;
  ScaledLayout layout_;
  // The line being laid out: its last label, that label's design y, and the design x of the box
  // after it and how far that box was moved to clear the label.
  struct Row {
    QtLabel* label = nullptr;
    int y = -1;
    int boxX = 0;
    int shift = 0;
  } row_;
  QtSurface* picture3_;
  QtSurface* picture4_;
  QtDriveList* drive1_;
  QtDirectoryList* dir1_;
  QtFileList* file1_;
  QtTextBox *text1_, *text2_, *text3_, *text4_, *text5_, *text6_, *text7_;
  QtButton *command1_, *command2_, *command3_, *command4_;
  QtTextBox *threads_, *seed_, *target_;
  QtChoice* phantom_;
  QtTextBox* length_;
  SpectrumDialog* spectrumDialog_ = nullptr;
  ui::Dialogs* externalDialogs_ = nullptr;
  std::filesystem::path workingDirectory_;
  frontend::SpectrumGenerator spectrumGenerator_;
  std::unique_ptr<QtDialogs> ownDialogs_;
  std::unique_ptr<frontend::SetupMemory> memory_;
  QtTranslator translator_;
  std::unique_ptr<frontend::SetupScreen> logic_;
};

}  // namespace kelvane::qt
