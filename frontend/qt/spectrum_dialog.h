// The set-up screen's spectrum dialog (frontend::MakeSpectrumFile): the tube voltage, the flat
// aluminium or the half-value layer it should give, copper, the bowtie filter and the file name;
// "作成" makes the file into the working directory and closes the dialog.
#pragma once

#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "frontend/setup/spectrum_dialog.h"
#include "frontend/ui.h"

class QComboBox;
class QRadioButton;

namespace kelvane::qt {

class QtTextBox;

class SpectrumDialog : public QDialog {
  Q_OBJECT

 public:
  // The generator is kelvane-spectrum's library where it was built; null: the dialog says so.
  SpectrumDialog(std::filesystem::path workingDirectory, frontend::SpectrumGenerator generator,
                 ui::Dialogs& dialogs, double zoom, QWidget* parent = nullptr);

  // The form as the boxes and choices hold it.
  frontend::SpectrumForm Form() const;
  void SetForm(const frontend::SpectrumForm& form);
  // The name of the file the last "作成" made, if any.
  const std::optional<std::string>& MadeFile() const { return made_; }
  // "作成", as its button does.
  void Make();

 private:
  std::filesystem::path workingDirectory_;
  frontend::SpectrumGenerator generator_;
  ui::Dialogs& dialogs_;
  QtTextBox *kv_, *aluminium_, *hvl_, *copper_, *name_;
  QRadioButton *byAluminium_, *byHvl_;
  QComboBox* bowtie_;
  std::optional<std::string> made_;
};

// kelvane-spectrum's library as the dialog runs it, or null where it was not built.
frontend::SpectrumGenerator BuiltInSpectrumGenerator();

}  // namespace kelvane::qt
