/*
 * Turns the typed form into the generator's command line, runs the generator and hands back the
 * name of the file made. MakeSpectrumFile lets SpectrumArguments check everything first, so
 * neither the replace question nor the generator is reached with a refused form. Both take the
 * name from SpectrumFileName, so the path looked up for an existing file is the one passed after
 * "-o". An empty result stands for a refusal, a declined replacement or a failed run alike.
 */
#include "frontend/setup/spectrum_dialog.h"

#include <cmath>
#include <sstream>
#include <system_error>

#include "formats/text/errors.h"
#include "formats/text/number_format.h"
#include "frontend/setup/setup_screen.h"

namespace kelvane::frontend {
namespace {

// Lowers only A to Z by hand, so the locale plays no part and the bytes of other UTF-8 characters
// stay as they are.
bool EndsWithCsv(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".csv";
}

// The text of a box without its blanks, as the generator is given it: the number read as the
// screen reads it, written back in the C locale's shortest form.
std::string NumberArgument(double value) {
  return CGeneral(value);
}

}  // namespace

std::string SpectrumFileName(const SpectrumForm& form) {
  std::string name = form.fileName;
  if (name.empty()) {
    // BoxNumber gives an infinity for text such as "1e999"; the name then takes "0" in its place.
    // A voltage of 120 with "body" gives "s120_body".
    const double kV = BoxNumber(form.tubeVoltage);
    name = "s" + (std::isfinite(kV) ? CFixed(kV, 0) : std::string("0")) + "_" + form.bowtie;
  }
  // "scan" becomes "scan.csv" and "scan.CSV" stays. The result ends in a four-byte extension
  // either way, which SpectrumArguments relies on when it cuts four bytes off.
  return EndsWithCsv(name) ? name : name + ".csv";
}

std::optional<std::vector<std::string>> SpectrumArguments(const SpectrumForm& form,
                                                          const std::filesystem::path& directory,
                                                          std::string& refusal,
                                                          const ui::Translator& tr) {
  // `box` arrives as the untranslated source text and is translated here, while `allowed` must
  // already be translated.
  const auto Refusal = [&tr](const char* box, const std::string& allowed,
                             const std::string& typed) {
    return InputRefusalText(tr.translate("SpectrumDialog", box), allowed, typed, tr);
  };
  const double kV = BoxNumber(form.tubeVoltage);
  // Both ends are accepted. An empty box reads as 0 and is refused here, whereas the aluminium and
  // copper boxes accept it as 0 mm.
  if (!(kV >= 30.0 && kV <= 140.0)) {
    refusal =
        Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "管電圧"),
                tr.translate("SpectrumDialog", "30 kV 以上 140 kV 以下の値"), form.tubeVoltage);
    return std::nullopt;
  }
  std::vector<std::string> arguments = {"--kv", NumberArgument(kV)};
  // Only the box of the chosen way is read, so the other may hold anything, and the generator gets
  // either --hvl or --al.
  if (form.byHalfValueLayer) {
    const double hvl = BoxNumber(form.halfValueLayerMm);
    // There is no upper limit, so an overflowing entry, read as infinity, needs its own test.
    if (!(hvl > 0.0 && std::isfinite(hvl))) {
      refusal =
          Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "半価層"),
                  tr.translate("SpectrumDialog", "0 mm Al より大きい値"), form.halfValueLayerMm);
      return std::nullopt;
    }
    arguments.insert(arguments.end(), {"--hvl", NumberArgument(hvl)});
  } else {
    const double aluminium = BoxNumber(form.aluminiumMm);
    if (!(aluminium >= 0.0 && aluminium <= 100.0)) {
      refusal =
          Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "アルミニウム付加フィルタ"),
                  tr.translate("SpectrumDialog", "0 mm 以上 100 mm 以下の値"), form.aluminiumMm);
      return std::nullopt;
    }
    arguments.insert(arguments.end(), {"--al", NumberArgument(aluminium)});
  }
  const double copper = BoxNumber(form.copperMm);
  if (!(copper >= 0.0 && copper <= 10.0)) {
    refusal = Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "銅付加フィルタ"),
                      tr.translate("SpectrumDialog", "0 mm 以上 10 mm 以下の値"), form.copperMm);
    return std::nullopt;
  }
  bool knownBowtie = false;
  for (const char* name : kBowtieNames) knownBowtie = knownBowtie || form.bowtie == name;
  if (!knownBowtie) {
    refusal = Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "ボウタイフィルタ"),
                      tr.translate("SpectrumDialog", "body, head または flat"), form.bowtie);
    return std::nullopt;
  }
  const std::string fileName = SpectrumFileName(form);
  // The set-up screen takes a result name from the loaded file, so the name without its extension
  // must pass the rule for result names.
  if (!ResultNameAccepted(fileName.substr(0, fileName.size() - 4))) {
    refusal =
        Refusal(QT_TRANSLATE_NOOP("SpectrumDialog", "ファイル名"),
                ui::Arg(tr.translate("SpectrumDialog",
                                     "「.」で始まらず「/」「\\」や制御文字を含まない、拡張子 "
                                     ".csv の前が %1 バイトまでの名前（結果の名前になります）"),
                        {std::to_string(kMaxResultNameBytes)}),
                form.fileName);
    return std::nullopt;
  }
  arguments.insert(arguments.end(), {"--cu", NumberArgument(copper), "--bowtie", form.bowtie, "-o",
                                     (directory / fileName).string()});
  return arguments;
}

std::optional<std::string> MakeSpectrumFile(const SpectrumForm& form,
                                            const std::filesystem::path& directory,
                                            const SpectrumGenerator& generator,
                                            ui::Dialogs& dialogs, const ui::Translator& tr) {
  std::string refusal;
  const std::optional<std::vector<std::string>> arguments =
      SpectrumArguments(form, directory, refusal, tr);
  if (!arguments) {
    dialogs.Warning(refusal);
    return std::nullopt;
  }
  const std::string fileName = SpectrumFileName(form);
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still brings up the
  // question.
  if (std::filesystem::exists(std::filesystem::symlink_status(directory / fileName, error)) &&
      !dialogs.Confirm(ui::Arg(tr.translate("SpectrumDialog",
                                            "スペクトルファイル「%1」はすでにあります。\n"
                                            "新しいスペクトルで置き換えますか？"),
                               {EscapedText(fileName, fileName.size())}))) {
    return std::nullopt;
  }
  std::ostringstream out, err;
  // Calling an empty std::function would throw; status 1 sends that case through the failure
  // report below.
  const int status = generator ? generator(*arguments, out, err) : 1;
  if (status != 0) {
    // The generator's first line says what went wrong; its usage text is for a shell.
    std::string said = err.str();
    // Without a line feed, find gives npos and substr keeps the whole text.
    said = said.substr(0, said.find('\n'));
    if (!generator) {
      said = tr.translate("SpectrumDialog", "スペクトル生成プログラムなしでビルドされています");
    }
    dialogs.Warning(tr.translate("SpectrumDialog", "スペクトルファイルを作成できません。") + "\n" +
                    EscapedText(said, said.size()));
    return std::nullopt;
  }
  return fileName;
}

}  // namespace kelvane::frontend
