/*
 * Collects the entries for a spectrum file and has the file made. The constructor builds the
 * widgets and fills them through SetForm; Make reads them back through Form and passes them on
 * with the generator, and the dialog closes only when a file name comes back. The number boxes
 * travel as plain text, so nothing here checks their ranges.
 */
#include "frontend/qt/spectrum_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_fonts.h"
#include "frontend/qt/qt_translation.h"

#if KELVANE_HAVE_SPECTRUM_GENERATOR
#include "tools/spectrum/spectrum_generator.h"
#endif

namespace kelvane::qt {

// The choice falls at compile time. Without the library the result is an empty std::function,
// which tests false, and the dialog's constructor uses that to disable its make button.
frontend::SpectrumGenerator BuiltInSpectrumGenerator() {
#if KELVANE_HAVE_SPECTRUM_GENERATOR
  return [](const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    return spectrum::RunSpectrumTool(arguments, out, err);
  };
#else
  return {};
#endif
}

SpectrumDialog::SpectrumDialog(std::filesystem::path workingDirectory,
                               frontend::SpectrumGenerator generator, ui::Dialogs& dialogs,
                               double zoom, QWidget* parent)
    : QDialog(parent),
      workingDirectory_(std::move(workingDirectory)),
      generator_(std::move(generator)),
      dialogs_(dialogs) {
  setObjectName(QStringLiteral("SpectrumDialog"));
  setWindowTitle(QCoreApplication::translate("SpectrumDialog", "スペクトル作成"));
  setFont(ScreenFont(kGothic, 12 * zoom));
  const auto box = [this](const char* name) {
    auto* b = new QtTextBox(QString::fromLatin1(name), this);
    b->setAlignment(Qt::AlignCenter);
    return b;
  };
  kv_ = box("Kv");
  aluminium_ = box("Aluminium");
  hvl_ = box("Hvl");
  copper_ = box("Copper");
  name_ = box("FileName");
  // Both radio buttons have the dialog as parent, so Qt treats them as one exclusive group:
  // checking one unchecks the other.
  byAluminium_ = new QRadioButton(
      QCoreApplication::translate("SpectrumDialog", "アルミニウム付加フィルタ (mm)"), this);
  byAluminium_->setObjectName(QStringLiteral("ByAluminium"));
  byHvl_ = new QRadioButton(
      QCoreApplication::translate("SpectrumDialog", "中心線の第 1 半価層 (mm Al) から求める"),
      this);
  byHvl_->setObjectName(QStringLiteral("ByHvl"));
  bowtie_ = new QComboBox(this);
  bowtie_->setObjectName(QStringLiteral("Bowtie"));
  // Each entry shows a translated text but carries a fixed key as its data. Form and SetForm work
  // with the key, so the language of the screen never reaches the form.
  bowtie_->addItem(QCoreApplication::translate("SpectrumDialog", "体幹用 (body)"),
                   QStringLiteral("body"));
  bowtie_->addItem(QCoreApplication::translate("SpectrumDialog", "頭部用 (head)"),
                   QStringLiteral("head"));
  bowtie_->addItem(QCoreApplication::translate("SpectrumDialog", "なし (flat)"),
                   QStringLiteral("flat"));
  name_->setPlaceholderText(
      QCoreApplication::translate("SpectrumDialog", "空欄: s<kV>_<ボウタイ>"));
  name_->setMinimumWidth(static_cast<int>(280 * zoom));

  auto* intro =
      new QLabel(QCoreApplication::translate(
                     "SpectrumDialog",
                     "タングステン陽極管の X 線スペクトル (TASMIP) を作り、作業フォルダーに\n"
                     "保存して選択します。"),
                 this);
  auto* form = new QFormLayout;
  form->addRow(QCoreApplication::translate("SpectrumDialog", "管電圧 (kV, 30–140)"), kv_);
  form->addRow(byAluminium_, aluminium_);
  form->addRow(byHvl_, hvl_);
  form->addRow(QCoreApplication::translate("SpectrumDialog", "銅付加フィルタ (mm)"), copper_);
  form->addRow(QCoreApplication::translate("SpectrumDialog", "ボウタイフィルタ"), bowtie_);
  form->addRow(QCoreApplication::translate("SpectrumDialog", "ファイル名 (.csv)"), name_);
  auto* buttons = new QDialogButtonBox(this);
  auto* make = buttons->addButton(QCoreApplication::translate("SpectrumDialog", "作成"),
                                  QDialogButtonBox::AcceptRole);
  make->setObjectName(QStringLiteral("Make"));
  auto* close = buttons->addButton(QCoreApplication::translate("SpectrumDialog", "閉じる"),
                                   QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("Close"));
  // The click goes to Make and not straight to accept, so that a failed attempt leaves the dialog
  // open with its entries intact.
  connect(make, &QPushButton::clicked, this, [this] { Make(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(form);
  layout->addWidget(buttons);
  const auto choose = [this] {
    aluminium_->setEnabled(byAluminium_->isChecked());
    hvl_->setEnabled(byHvl_->isChecked());
  };
  // One connection is enough: the two buttons exclude each other, so switching between them always
  // toggles this one too.
  connect(byAluminium_, &QRadioButton::toggled, this, choose);
  // SetForm writes to every input widget, so it can run only once all of them exist.
  SetForm(frontend::SpectrumForm{});
  if (!generator_) {
    make->setEnabled(false);
    make->setToolTip(QCoreApplication::translate(
        "SpectrumDialog", "スペクトル生成プログラムなしでビルドされています"));
  }
}

// Both the aluminium and the half-value layer texts are returned, even the one whose box is
// disabled; byHalfValueLayer tells which of them was chosen.
frontend::SpectrumForm SpectrumDialog::Form() const {
  frontend::SpectrumForm form;
  form.tubeVoltage = kv_->Text();
  form.byHalfValueLayer = byHvl_->isChecked();
  form.aluminiumMm = aluminium_->Text();
  form.halfValueLayerMm = hvl_->Text();
  form.copperMm = copper_->Text();
  form.bowtie = bowtie_->currentData().toString().toStdString();
  form.fileName = name_->Text();
  return form;
}

void SpectrumDialog::SetForm(const frontend::SpectrumForm& form) {
  kv_->SetText(form.tubeVoltage);
  aluminium_->SetText(form.aluminiumMm);
  hvl_->SetText(form.halfValueLayerMm);
  copper_->SetText(form.copperMm);
  name_->SetText(form.fileName);
  (form.byHalfValueLayer ? byHvl_ : byAluminium_)->setChecked(true);
  // The boxes are set here as well because toggled fires only on a change. On the first call with
  // byHalfValueLayer true, byAluminium_ goes from unchecked to unchecked, emits nothing, and both
  // boxes would stay enabled.
  aluminium_->setEnabled(!form.byHalfValueLayer);
  hvl_->setEnabled(form.byHalfValueLayer);
  // findData gives -1 for a key that is not in the list; the first entry, "body", is then
  // selected.
  const int index = bowtie_->findData(QString::fromStdString(form.bowtie));
  bowtie_->setCurrentIndex(index >= 0 ? index : 0);
}

void SpectrumDialog::Make() {
  // Each attempt overwrites made_, so after a failed one no earlier name remains.
  made_ =
      frontend::MakeSpectrumFile(Form(), workingDirectory_, generator_, dialogs_, QtTranslator());
  if (made_) accept();
}

}  // namespace kelvane::qt
