// The spectrum CSV file read by the set-up screen: a comment line, then one stream of items
// (an item ends at a comma or a line end) giving N, the per-direction positions, a second
// per-direction row that is read past, the filtration paths and 300 rows of fluences.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "run_conditions_writer.h"

namespace kelvane {

// Reads a whole spectrum file into a new SpectrumSet. Throws InputError naming the file (its
// name without directory), the line and what was expected when the file cannot be opened or
// does not match the layout. Nothing after the 300th energy row is read.
SpectrumSet LoadSpectrumSet(const std::filesystem::path& path);

// The same from the file's text; `label` names the file in messages.
SpectrumSet ParseSpectrumSet(std::string_view text, const std::string& label);

// The first line of the file (without its line end; a leading UTF-8 byte-order mark is skipped),
// or "" for an empty file. Throws InputError when the file cannot be opened.
std::string ReadSpectrumComment(const std::filesystem::path& path);

}  // namespace kelvane
