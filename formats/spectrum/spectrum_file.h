// The spectrum CSV file read by the set-up screen: a comment line, then one line for each row of
// cells (a cell ends at a comma or the line end; blank lines are passed over): N alone, the
// per-direction positions, a second per-direction row that is read past, the filtration paths
// and 300 rows of fluences. Each of the last four kinds of row holds a label and exactly N + 1
// numbers, so that a cell too many or too few is found on its own line rather than shifting
// every later value. The label of fluence row k is its energy in keV, k x 0.5 ("0.5" to
// "150.0"), so that a row left out or moved is found on its own line too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "formats/spectrum/spectrum_set.h"

namespace kelvane {

// Reads a whole spectrum file into a new SpectrumSet. Throws InputError naming the file (its
// name without directory, bytes that are not UTF-8 as \xNN), the line, the column (the cell's
// number on its line) and what was expected when the file cannot be read or does not match the
// layout. Only a regular file is read, and only when its size and its lines stay within bounds
// that every spectrum file meets. Off-axis positions must be 0 or more and increase from
// direction to direction; filtration paths and fluences must be 0 or more; the energy label
// of row k must give k x 0.5 keV to its printed digits (and lie nearer that bin than any
// other). Nothing after the 300th energy row is read.
SpectrumSet LoadSpectrumSet(const std::filesystem::path& path);

// The same from the file's text; `label` names the file in messages.
SpectrumSet ParseSpectrumSet(std::string_view text, const std::string& label);

// The first line of the file (without its line end; a leading UTF-8 byte-order mark is skipped),
// or "" for an empty file. Throws InputError when the file cannot be read, as LoadSpectrumSet.
std::string ReadSpectrumComment(const std::filesystem::path& path);

}  // namespace kelvane
