// The screens' language: Japanese under a Japanese locale, English under every other, for the
// start, set-up and viewer windows, the messages their logic composes, and Qt's own standard
// buttons, with the catalogues Kelvane-1 installs (kelvane_en.qm from the build tree, Qt's
// qtbase_*.qm).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/qt/form1.h"
#include "frontend/qt/form2.h"
#include "frontend/qt/form4.h"
#include "frontend/qt/qt_controls.h"
#include "frontend/qt/qt_translation.h"
#include "frontend/setup/engine_progress.h"
#include "frontend/setup/setup_screen.h"
#include "tests/frontend_fixtures.h"
#include "tests/support/message_box_closer.h"
#include "tests/support/scratch_directory.h"
#include "tests/viewer_qt_support.h"

namespace kelvane::qt {
namespace {

// The catalogues as Kelvane-1 installs them for `locale`, the screens' own from the build tree.
ScreenTranslations Install(const char* locale) {
  return ScreenTranslations(QLocale(QString::fromLatin1(locale)),
                            {QStringLiteral(KELVANE_TRANSLATIONS_DIR)});
}

TEST(ScreenLanguage, JapaneseOnlyForAJapaneseLocale) {
  const struct {
    const char* locale;
    const char* language;
  } cases[] = {{"ja_JP", "ja"}, {"ja", "ja"},    {"en_US", "en"}, {"C", "en"},
               {"de_DE", "en"}, {"zh_CN", "en"}, {"fr_FR", "en"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenLanguage(QLocale(QString::fromLatin1(c.locale))),
              QString::fromLatin1(c.language))
        << c.locale;
  }
}

TEST(ScreenLanguage, CataloguesAreFoundAndRemovedAgain) {
  {
    const ScreenTranslations english = Install("en_US");
    EXPECT_TRUE(english.ScreensTranslated());
    EXPECT_TRUE(english.QtTranslated());
    EXPECT_EQ(QCoreApplication::translate("Start", "新規計算"), "New run");
  }
  EXPECT_EQ(QCoreApplication::translate("Start", "新規calc"), "新規calc");
  EXPECT_EQ(QCoreApplication::translate("Start", "新規計算"), QString::fromUtf8("新規計算"));
  const ScreenTranslations japanese = Install("ja_JP");
  EXPECT_FALSE(japanese.ScreensTranslated());  // the source language needs no catalogue
  EXPECT_TRUE(japanese.QtTranslated());
}

// The string literals of a C++ source, their escapes read, in order; comments and character
// literals are passed over.
std::vector<std::string> StringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
    } else if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (source[i] == '\'' || source[i] == '"') {
      const char quote = source[i];
      std::string text;
      for (++i; i < source.size() && source[i] != quote; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
          const char next = source[++i];
          text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
          text += source[i];
        }
      }
      if (quote == '"') literals.push_back(text);
    }
  }
  return literals;
}

// Whether a text holds kana, kanji or full-width forms: a text a Japanese reader reads.
bool HasJapanese(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) ||
        (u >= 0xFF01 && u <= 0xFF5E))
      return true;
  }
  return false;
}

// Every Japanese text written in the front end's sources is marked for translation: it stands in
// the English catalogue (a text written in pieces, each piece within one of its sources). Only
// the names of the screens' fonts are not texts to translate.
TEST(Catalogue, EveryJapaneseTextOfTheSourcesIsInIt) {
  const std::filesystem::path root = std::filesystem::path(KELVANE_SOURCE_DIR) / "frontend";
  QFile catalogue(QString::fromStdString((root / "translations" / "kelvane_en.ts").string()));
  ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
  QStringList sources;
  QXmlStreamReader xml(&catalogue);
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("source"))
      sources << xml.readElementText();
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  ASSERT_GT(sources.size(), 100);
  const QStringList fonts = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("ＭＳ ゴシック"),
                             QStringLiteral("メイリオ")};
  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    for (const std::string& literal : StringLiterals(testing::ReadFile(entry.path()))) {
      const QString text = QString::fromStdString(literal);
      if (!HasJapanese(text) || fonts.contains(text)) continue;
      ++checked;
      const bool listed = std::any_of(sources.begin(), sources.end(),
                                      [&](const QString& source) { return source.contains(text); });
      EXPECT_TRUE(listed) << entry.path().filename() << ": \"" << literal
                          << "\" is not marked for translation";
    }
  }
  EXPECT_GT(checked, 100);
}

// What each screen shows under one locale: a few of its texts by the object that shows them.
struct LanguageCase {
  const char* locale;
  // Start screen
  const char* newCalculation;
  const char* guideLine;
  // Set-up screen
  const char* startButton;
  const char* backButton;
  const char* noFileSelected;
  // Viewer
  const char* reportButton;
  const char* chooseFile;
  const char* hint;
  const char* unreadableResult;
  // The wait box and the refusal, composed by the logic
  const char* running;
  const char* refusalStart;
  // Qt's standard buttons
  const char* yes;
  const char* no;
};

const LanguageCase kCases[] = {
    {"en_US", "New run", "You need the following data", "Start the simulation", "Back",
     "No file is selected", "Export report", "Choose a file", "Move the mouse over",
     "The result file cannot be read. The display is unchanged.\n",
     "*** Please wait until the run has finished. ***\n\nRunning: 50 % (about 2 min 10 s left)",
     "*** An entry is wrong ***\n\"Diameter\": a value from ", "&Yes", "&No"},
    {"ja_JP", "新規計算", "以下のデータが必要です", "シミュレーション スタート", "前画面へ戻る",
     "ファイルが選択されていません", "レポート出力", "ファイルを選択", "Axial 線量分布画像上で",
     "結果ファイルを読み込めません。表示は変わりません。\n",
     "*** 計算終了までしばらくお待ちください。 ***\n\n計算中: 50 %（残り約 2 分 10 秒）",
     "*** 入力に誤りがあります ***\n「直径」: ", "はい(&Y)", "いいえ(&N)"},
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.locale;
}

class LanguageTest : public ::testing::TestWithParam<LanguageCase> {
 protected:
  template <typename T>
  T* Find(QWidget* window, const char* name) {
    T* widget = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static bool HasLabel(QWidget* window, const char* text) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (label->text() == QString::fromUtf8(text)) return true;
    }
    return false;
  }

  ScreenTranslations translations_ = Install(GetParam().locale);
  testing::ScratchDirectory dir_;
  testing::RecordingDialogs dialogs_;
};

TEST_P(LanguageTest, StartAndSetupScreens) {
  const LanguageCase& c = GetParam();
  testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(6, "120 kV"));
  Form1::Options options;
  options.setup.workingDirectory = dir_.path();
  options.setup.dialogs = &dialogs_;
  options.setup.settingsFile = dir_.path() / "settings.ini";
  options.setup.startEngine = [](const std::string&) { return true; };
  options.quit = [] {};
  Form1 start(options);
  EXPECT_EQ(Find<QPushButton>(&start, "Command3")->text(), QString::fromUtf8(c.newCalculation));
  EXPECT_TRUE(HasLabel(&start, c.guideLine)) << c.guideLine;

  start.Show();
  Find<QPushButton>(&start, "Command3")->click();
  Form4* setup = start.SetupWindow();
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(Find<QPushButton>(setup, "Command3")->text(), QString::fromUtf8(c.startButton));
  EXPECT_EQ(Find<QPushButton>(setup, "Command2")->text(), QString::fromUtf8(c.backButton));
  // A message the screen's logic shows goes through the same catalogue.
  Find<QPushButton>(setup, "Command1")->setEnabled(true);
  Find<QPushButton>(setup, "Command1")->click();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text, c.noFileSelected);
  setup->close();
}

TEST_P(LanguageTest, ViewerWithAResultAndAnUnreadableOne) {
  const LanguageCase& c = GetParam();
  dir_.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  dir_.Write("broken.dose", "not a result\r\n");
  Form2::Options options;
  options.workingDirectory = dir_.path();
  options.zoom = 1;
  Form2 form([] {}, std::make_shared<frontend::ViewerState>(), options);
  form.OpenFromStart();
  EXPECT_EQ(Find<QPushButton>(&form, "Command15")->text(), QString::fromUtf8(c.reportButton));
  EXPECT_EQ(Find<QLabel>(&form, "Label6")->text(), QString::fromUtf8(c.chooseFile));
  auto* file1 = Find<QtFileList>(&form, "File1");
  ASSERT_TRUE(file1->Choose(QStringLiteral("synthetic_30cm.dose")));
  Find<QPushButton>(&form, "Command14")->click();
  EXPECT_TRUE(Find<QLabel>(&form, "Label32")->isVisible());
  EXPECT_EQ(Find<QLabel>(&form, "Label32")->text(), QString::fromUtf8(c.hint));
  // The reader's own detail (English) stands below the screen's sentence.
  ASSERT_TRUE(file1->Choose(QStringLiteral("broken.dose")));
  Find<QPushButton>(&form, "Command14")->setEnabled(true);
  testing::MessageBoxCloser closer;
  Find<QPushButton>(&form, "Command14")->click();
  ASSERT_EQ(closer.texts.size(), 1);
  const std::string shown = closer.texts[0].toStdString();
  EXPECT_EQ(shown.rfind(c.unreadableResult, 0), 0u) << shown;
  EXPECT_GT(shown.size(), std::string(c.unreadableResult).size());
}

TEST_P(LanguageTest, MessagesComposedByTheLogic) {
  const LanguageCase& c = GetParam();
  const QtTranslator tr;
  ProgressRecord running;
  running.state = RunState::kRunning;
  running.historiesDone = 50;
  running.historiesTotal = 100;
  running.secondsLeft = 130;
  const frontend::WaitView view = frontend::ViewOfRun(running, true, 5, "s120", 1, tr);
  EXPECT_EQ(view.text.rfind(c.running, 0), 0u) << view.text;
  const std::string refusal =
      frontend::RefusalText(SetupRefusal{SetupField::kPhantomDiameter, "", false}, "0", 0, tr);
  EXPECT_EQ(refusal.rfind(c.refusalStart, 0), 0u) << refusal;
}

// Where each text stands on a window: no label runs into another label, a box or a button
// beside it, or past the window's edge, and every button's caption fits the button. The box the
// viewer shows the plane position in lies in the blank part of its label by design. The set-up
// screen is laid out for a 1366 x 768 screen, the viewer at its design size.
void ExpectTextsClear(QWidget* window) {
  std::vector<QWidget*> shown;
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const auto* label = qobject_cast<QLabel*>(w);
    if (label != nullptr && label->text().isEmpty() && label->pixmap().isNull()) continue;
    if (w->isVisible() && (label != nullptr || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w))) {
      shown.push_back(w);
    }
  }
  const auto name = [](const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    return (w->objectName() + " \"" + (label ? label->text() : QString()) + "\"").toStdString();
  };
  // A label's text as drawn, which may be narrower than the label.
  const auto area = [](const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    if (label == nullptr || label->text().isEmpty()) return w->geometry();
    QRect text = label->fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), 0, label->text());
    text.moveTopLeft(w->geometry().topLeft() + label->contentsRect().topLeft());
    return text;
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool isLabel = qobject_cast<QLabel*>(shown[i]) != nullptr;
    if (isLabel) {
      EXPECT_TRUE(window->rect().contains(area(shown[i]))) << name(shown[i]);
    }
    if (auto* button = qobject_cast<QPushButton*>(shown[i]); button && !button->text().isEmpty()) {
      const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + icon, button->width() - 4)
          << name(button) << " " << button->text().toStdString();
    }
    for (std::size_t j = 0; j < shown.size(); ++j) {
      if (i == j || !isLabel || (j < i && qobject_cast<QLabel*>(shown[j]))) continue;
      if (shown[i]->objectName() == "Label35" && shown[j]->objectName() == "Text6") continue;
      const QRect overlap = area(shown[i]).intersected(area(shown[j]));
      // A glyph's bounding box is rounded out to whole pixels: one pixel is no collision.
      EXPECT_TRUE(overlap.width() <= 1 || overlap.height() <= 1)
          << name(shown[i]) << " runs into " << name(shown[j]) << " by " << overlap.width() << " x "
          << overlap.height();
    }
  }
}

TEST_P(LanguageTest, NoTextRunsIntoAnotherOrOffItsWindow) {
  testing::WriteFile(dir_.path() / "s120.csv", testing::SpectrumCsv(6, "120 kV"));
  dir_.Write("synthetic_30cm.dose", testing::ResultFileText().Make(testing::PlausibleGrid()));
  Form4::Options setupOptions;
  setupOptions.workingDirectory = dir_.path();
  setupOptions.dialogs = &dialogs_;
  setupOptions.settingsFile = dir_.path() / "settings.ini";
  setupOptions.startEngine = [](const std::string&) { return true; };
  setupOptions.screen = QRect(0, 0, 1366, 768);
  Form4 setup([] {}, setupOptions);
  setup.Logic().EnterFromStart();
  setup.Show();
  {
    SCOPED_TRACE("set-up screen");
    ExpectTextsClear(&setup);
  }
  setup.hide();

  Form2::Options viewerOptions;
  viewerOptions.workingDirectory = dir_.path();
  viewerOptions.zoom = 1;
  Form2 viewer([] {}, std::make_shared<frontend::ViewerState>(), viewerOptions);
  viewer.OpenFromStart();
  viewer.show();
  ASSERT_TRUE(Find<QtFileList>(&viewer, "File1")->Choose(QStringLiteral("synthetic_30cm.dose")));
  Find<QPushButton>(&viewer, "Command14")->click();
  SCOPED_TRACE("viewer");
  ExpectTextsClear(&viewer);
}

// The question box the screens ask with: Qt's Yes and No in the screens' language.
TEST_P(LanguageTest, YesNoBoxButtons) {
  const LanguageCase& c = GetParam();
  QtDialogs dialogs(nullptr);
  QString yes, no;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(dialogs.Confirm("?"));
  EXPECT_EQ(yes, QString::fromUtf8(c.yes));
  EXPECT_EQ(no, QString::fromUtf8(c.no));
}

INSTANTIATE_TEST_SUITE_P(Locales, LanguageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                           return std::string(info.param.locale);
                         });

}  // namespace
}  // namespace kelvane::qt
