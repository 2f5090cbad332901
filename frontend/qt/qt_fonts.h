// The one place where the screens' font names meet the fonts installed on this system.
#pragma once

#include <QFont>
#include <QString>
#include <string>

namespace kelvane::qt {

// "ＭＳ Ｐゴシック", "ＭＳ ゴシック" and "メイリオ" become IPAPGothic; "Times New Roman" becomes
// Liberation Serif; any other name is used as it stands.
QString InstalledFontFamily(const std::string& screenFamily);

// A font of the given screen family and size in points.
QFont ScreenFont(const std::string& screenFamily, double points);

// The faces the screens use.
inline constexpr const char* kGothic = "ＭＳ Ｐゴシック";
inline constexpr const char* kMeiryo = "メイリオ";
inline constexpr const char* kTimes = "Times New Roman";

}  // namespace kelvane::qt
