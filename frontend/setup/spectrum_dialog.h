// The spectrum dialog of the set-up screen: makes a spectrum file with the project's generator
// (kelvane-spectrum's library) into the working directory, from a tube voltage, a flat
// aluminium filter or the half-value layer it should give, a copper filter and a bowtie filter,
// so that a first run needs no shell. What it makes, the set-up screen lists, selects and loads.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "frontend/translator.h"
#include "frontend/ui.h"

namespace kelvane::frontend {

// The bowtie filters of the generator, as its --bowtie option names them.
inline constexpr const char* kBowtieNames[] = {"body", "head", "flat"};

// What the dialog's boxes and choices hold, as typed.
struct SpectrumForm {
  std::string tubeVoltage = "120";       // kV
  bool byHalfValueLayer = false;         // the aluminium is found from the HVL
  std::string aluminiumMm = "10.68";     // added flat aluminium, mm
  std::string halfValueLayerMm = "8.4";  // first HVL of the central ray, mm Al
  std::string copperMm = "0";            // added copper, mm
  std::string bowtie = "body";           // one of kBowtieNames
  std::string fileName;                  // without ".csv"; empty: "s<kV>_<bowtie>"
};

// The file name the form makes: its name, or "s<kV>_<bowtie>" when empty, with ".csv" added
// unless it ends in it (in any case).
std::string SpectrumFileName(const SpectrumForm& form);

// The generator's command line for the form, writing into `directory`; or, in `refusal`, the
// input-error report naming the box at fault and what it allows (numbers are read as the set-up
// screen reads its boxes, full-width digits too).
std::optional<std::vector<std::string>> SpectrumArguments(
    const SpectrumForm& form, const std::filesystem::path& directory, std::string& refusal,
    const ui::Translator& tr = ui::SourceLanguage());

// The generator as the dialog runs it: kelvane-spectrum's command line without the program
// name; its exit status, and what it says on `out` and `err`.
using SpectrumGenerator = std::function<int(const std::vector<std::string>& arguments,
                                            std::ostream& out, std::ostream& err)>;

// The dialog's "作成" (make): checks the form, asks before an existing file is replaced, runs the
// generator, and reports a refusal or a failure with a warning box. The made file's name
// (without directory) when a file was written.
std::optional<std::string> MakeSpectrumFile(const SpectrumForm& form,
                                            const std::filesystem::path& directory,
                                            const SpectrumGenerator& generator,
                                            ui::Dialogs& dialogs,
                                            const ui::Translator& tr = ui::SourceLanguage());

}  // namespace kelvane::frontend
