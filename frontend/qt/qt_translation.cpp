/*
 * Picks one of two screen languages from a locale and keeps the matching Qt catalogues installed
 * for as long as one object lives. The language is settled first and decides both loads;
 * QtTranslator then looks texts up in whatever the application has installed at the time of the
 * call.
 */
#include "frontend/qt/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

namespace kelvane::qt {

QString ScreenLanguage(const QLocale& locale) {
  return locale.language() == QLocale::Japanese ? QStringLiteral("ja") : QStringLiteral("en");
}

QStringList CatalogueDirectories() {
  // applicationDirPath needs the application object, so that must exist before this runs, also
  // when it runs as the constructor's default argument.
  const QDir programDirectory(QCoreApplication::applicationDirPath());
  return {
      programDirectory.filePath(QStringLiteral("translations")),
      QDir::cleanPath(programDirectory.filePath(QStringLiteral("../share/kelvane/translations")))};
}

ScreenTranslations::ScreenTranslations(const QLocale& locale, const QStringList& directories)
    : language_(ScreenLanguage(locale)) {
  if (language_ != QStringLiteral("ja")) {
    auto screens = std::make_unique<QTranslator>();
    for (const QString& directory : directories) {
      if (screens->load(QStringLiteral("kelvane_") + language_, directory)) {
        // The application keeps only the bare pointer; moving the owner into the member leaves
        // that address valid.
        QCoreApplication::installTranslator(screens.get());
        screens_ = std::move(screens);
        break;
      }
    }
  }
  auto qtTexts = std::make_unique<QTranslator>();
  if (qtTexts->load(QStringLiteral("qtbase_") + language_,
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtTexts.get());
    qt_ = std::move(qtTexts);
  }
}

ScreenTranslations::~ScreenTranslations() {
  if (qt_) QCoreApplication::removeTranslator(qt_.get());
  if (screens_) QCoreApplication::removeTranslator(screens_.get());
}

std::string QtTranslator::translate(const char* context, const char* source) const {
  return QCoreApplication::translate(context, source).toStdString();
}

}  // namespace kelvane::qt
