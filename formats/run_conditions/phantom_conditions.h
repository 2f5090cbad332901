// The phantom of a run beyond what joken.dat holds: its length, its material and the data file
// that describes it, and the tally grid. joken.dat keeps the diameter (line 6); a run without
// these conditions is the 40 cm tissue phantom on the result file's grid.
//
// They are kept in phantom.json beside joken.dat:
//   {"format": "kelvane-phantom", "version": 1, "preset": "ctdi-head", "length_cm": 15,
//    "material_file": "pmma.dat", "ring_width_cm": 0.1, "slice_width_cm": 0.5,
//    "slices": "folded", "table_position_cm": 0}
// "preset" is a preset's name or null (conditions set by hand); every key but "format" and
// "version" may be left out and then takes the value of the 40 cm tissue phantom (the table
// position 0, which is then not written).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/grid/dose_grid.h"

namespace kelvane {

struct PhantomConditions {
  std::string preset;                         // the preset's name, empty for conditions set by hand
  double length = 40.0;                       // cm, 1 to 200
  std::string materialFile = "ICRUSoft.dat";  // the phantom material's interaction data
  double ringWidth = 0.1;                     // cm
  double sliceWidth = 0.5;                    // cm
  DoseGrid::Slices slices = DoseGrid::Slices::kFoldedByAbsoluteZ;
  // cm, the beam's central plane along the axis from the phantom's middle (the table position);
  // an offset needs the grid along both halves and lies within the phantom.
  double tablePosition = 0.0;

  friend bool operator==(const PhantomConditions&, const PhantomConditions&) = default;
};

// The tally grid of a phantom `diameter` cm across: the result file's grid whenever the phantom
// fits it (at most 40 cm across and 40 cm long, the default widths, folded), otherwise rings and
// slices of the given widths up to the phantom's surface and ends (the last ones rounded up).
// Throws std::invalid_argument as DoseGrid does.
DoseGrid GridForPhantom(const PhantomConditions& phantom, double diameter);

// The file of the conditions, in the working directory beside joken.dat.
inline constexpr std::string_view kPhantomFileName = "phantom.json";
inline constexpr std::string_view kPhantomFormat = "kelvane-phantom";
inline constexpr int kPhantomFormatVersion = 1;

// What the conditions may be.
inline constexpr double kMinPhantomLength = 1.0;    // cm
inline constexpr double kMaxPhantomLength = 200.0;  // cm
inline constexpr double kMinCellWidth = 0.01;       // cm, rings and slices
inline constexpr double kMaxCellWidth = 5.0;        // cm

// A standard phantom chosen by name.
struct PhantomPreset {
  std::string_view name;
  double diameter;  // cm; 0 for the diameter the set-up gives (line 6 of joken.dat)
  double length;    // cm
  std::string_view materialFile;
  std::string_view materialName;  // as line 2 of the material file names it
};

// The presets: default (the 40 cm tissue phantom of the set-up's diameter), ctdi-head,
// ctdi-body, wide-beam and long-water.
std::span<const PhantomPreset> PhantomPresets();
// The preset of that name, or nullptr.
const PhantomPreset* FindPhantomPreset(std::string_view name);
// "default, ctdi-head, ...", for messages and help texts.
std::string PhantomPresetNames();
// The conditions of a preset, on the default grid.
PhantomConditions PresetConditions(const PhantomPreset& preset);

// Why `conditions` cannot be written or run, in English ("expected a phantom length from 1 to
// 200 cm, found 0.5 cm"), each fault with the key it falls on; empty when they can.
struct PhantomFault {
  std::string_view key;  // "length_cm", "material_file", ...
  std::string reason;
};
std::vector<PhantomFault> FindPhantomFaults(const PhantomConditions& conditions);

// The text of phantom.json: the keys in the order above, two-space indents, a line end after
// the closing brace. Numbers in their shortest form, the same in every locale.
std::string FormatPhantomConditions(const PhantomConditions& conditions);

// Reads the text of phantom.json. Throws InputError naming `label`, the line and what was
// expected there: JSON that does not parse, another format or a version of it this program does
// not read, an unknown or repeated key, a value of the wrong kind or outside its range, a
// material file that is not a plain file name of the working directory, an unknown preset.
PhantomConditions ParsePhantomConditions(std::string_view text,
                                         const std::string& label = std::string(kPhantomFileName));

// phantom.json of `directory` read within the input files' limits; the 40 cm tissue phantom on
// the result file's grid (PhantomConditions{}) when there is none.
PhantomConditions LoadPhantomConditions(const std::filesystem::path& directory = ".");
// Whether `directory` holds a phantom.json (of any kind: a directory there is refused on load).
bool HasPhantomFile(const std::filesystem::path& directory = ".");

// The text checked (FindPhantomFaults: RunError naming the key and what was expected) and
// written to `path` atomically.
void WritePhantomConditions(const PhantomConditions& conditions,
                            const std::filesystem::path& path = std::string(kPhantomFileName));

// Writes the run conditions `jokenText` to `jokenPath` and `phantom` to phantom.json beside it
// as one set (WriteFileSetAtomically: both or neither), with the phantom's material file copied
// from `materialsDirectory` beside them when it is absent there. ICRUSoft.dat, one of the
// engine's own physics data files, is never copied. Throws RunError, with nothing written, when
// a file of the material's name stands there with other bytes (it is never replaced, earlier
// runs may have used it), when the material file cannot be read, or when the set cannot be
// written; InputError for conditions FindPhantomFaults refuses.
// Returns the material file copied, or an empty path.
std::filesystem::path WriteRunSet(const std::filesystem::path& jokenPath,
                                  std::string_view jokenText, const PhantomConditions& phantom,
                                  const std::filesystem::path& materialsDirectory);

// The material a phantom data file names on line 2 after its density ("1.190  material = PMMA"
// gives "PMMA"); empty when the file cannot be read or names none.
std::string MaterialNameOf(const std::filesystem::path& materialFile);

// The engine's lines of the phantom for its dialogue, without line ends:
//   " Phantom: ctdi-head, 15.0 cm long, 16.0 cm across"
//   " Material: PMMA (pmma.dat)"
//   " Tally grid: 160 rings of 0.1 cm x 30 slices of 0.5 cm by |z|"
std::vector<std::string> PhantomDialogueLines(const PhantomConditions& conditions, double diameter,
                                              const std::string& materialName);
// The same lines for the run of `directory`: its phantom.json (`conditions`, as loaded from it),
// the diameter on line 6 of its joken.dat and the name its material file gives; none when the
// directory holds no phantom.json. Throws InputError for a joken.dat it cannot read.
std::vector<std::string> PhantomDialogueOf(const std::filesystem::path& directory,
                                           const PhantomConditions& conditions);

}  // namespace kelvane
