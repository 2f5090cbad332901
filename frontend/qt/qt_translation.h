// The screens' language. Japanese is the language the screens are written in; every locale
// whose language is not Japanese gets the English catalogue (kelvane_en.qm). Qt's own texts
// (the standard buttons "Yes", "No", "Cancel" and the file and input dialogs) follow the same
// choice through Qt's catalogues (qtbase_ja.qm, qtbase_en.qm).
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <vector>

#include "frontend/translator.h"

class QCoreApplication;

namespace kelvane::qt {

// The screens' language for a locale: "ja" for a Japanese locale, "en" for any other.
QString ScreenLanguage(const QLocale& locale);

// Where kelvane_<language>.qm is looked for, first found first: the folder "translations"
// beside the program (the build tree), then share/kelvane/translations of the installation the
// program belongs to (<prefix>/bin/..).
QStringList CatalogueDirectories();

// The catalogues installed into the application for one language; removed again when this is
// destroyed.
class ScreenTranslations {
 public:
  // Installs the catalogues for `locale` into the running application: the screens' own
  // (none for Japanese, whose texts are the source) from the first of `directories` that holds
  // it, and Qt's from its translations folder. Missing catalogues leave those texts as written.
  explicit ScreenTranslations(const QLocale& locale,
                              const QStringList& directories = CatalogueDirectories());
  ScreenTranslations(const ScreenTranslations&) = delete;
  ScreenTranslations& operator=(const ScreenTranslations&) = delete;
  ~ScreenTranslations();

  const QString& Language() const { return language_; }
  // Whether the screens' own catalogue was found (always false for Japanese).
  bool ScreensTranslated() const { return screens_ != nullptr; }
  // Whether Qt's catalogue for the language was found.
  bool QtTranslated() const { return qt_ != nullptr; }

 private:
  QString language_;
  std::unique_ptr<QTranslator> screens_;
  std::unique_ptr<QTranslator> qt_;
};

// The plain-C++ screens' translator: the texts of the catalogues installed in the application
// (QCoreApplication::translate), UTF-8.
class QtTranslator final : public ui::Translator {
 public:
  std::string translate(const char* context, const char* source) const override;
};

}  // namespace kelvane::qt
