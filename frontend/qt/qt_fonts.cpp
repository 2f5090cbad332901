#include "frontend/qt/qt_fonts.h"

#include <QStringList>

namespace kelvane::qt {

QString InstalledFontFamily(const std::string& screenFamily) {
  if (screenFamily == "ＭＳ Ｐゴシック" || screenFamily == "ＭＳ ゴシック" ||
      screenFamily == "メイリオ") {
    return QStringLiteral("IPAPGothic");
  }
  if (screenFamily == "Times New Roman") return QStringLiteral("Liberation Serif");
  return QString::fromStdString(screenFamily);
}

QFont ScreenFont(const std::string& screenFamily, double points) {
  QFont font(InstalledFontFamily(screenFamily));
  font.setPointSizeF(points);
  // Japanese text falls back to the gothic face when the chosen face lacks a glyph.
  font.setFamilies(QStringList{InstalledFontFamily(screenFamily), QStringLiteral("IPAPGothic")});
  return font;
}

}  // namespace kelvane::qt
