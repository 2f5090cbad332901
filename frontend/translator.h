// The language of the screens' texts. The screens' logic is written in Japanese, the source
// language; a Translator gives each text in the user's language. The Qt binding's translator
// looks the texts up in the installed catalogue (QCoreApplication::translate); SourceLanguage
// keeps them as written.
//
// Texts are marked where they are written, so that Qt's lupdate extracts them into the
// catalogue: a call `translator.translate("Context", "text")` with both strings literal, or, for
// a text kept in a table or a constant and translated where it is shown,
// QT_TRANSLATE_NOOP("Context", "text"), which leaves the text as it is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace kelvane::ui {

class Translator {
 public:
  virtual ~Translator() = default;
  // The text in the user's language, UTF-8; the source text where there is no translation.
  // Named as Qt names it, so that lupdate finds the texts at their calls.
  virtual std::string translate(const char* context, const char* source) const = 0;
};

// The texts as written (Japanese).
class SourceLanguage final : public Translator {
 public:
  std::string translate(const char*, const char* source) const override { return source; }
};

// `text` with %1, %2, ... replaced by the values, in order, as QString::arg places them, so that
// a translation may put them wherever its sentence needs them. A "%" not followed by the number
// of a value is kept.
inline std::string Arg(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string s;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const auto index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < values.size()) {
        s += *(values.begin() + index);
        ++i;
        continue;
      }
    }
    s += text[i];
  }
  return s;
}

}  // namespace kelvane::ui
