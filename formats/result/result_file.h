// The reading side of the result file: its six-line header and its 40 x 200 dose rows, read as
// a stream of numbers (a number ends at a blank, a comma or a line end).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/constants.h"
#include "formats/grid/dose_map.h"
#include "formats/text/text_file.h"

namespace kelvane {

// A result file is 312 070 bytes of lines up to 38 bytes long; these bounds leave room for files
// written by hand and still refuse anything that is not a result file before it fills memory.
inline constexpr FileLimits kResultFileLimits{1u << 20, 4096, "a result file"};

// The result file's doses, on its grid (formats/grid/dose_map.h).
using LoadedDoseGrid = DoseMap;

// The header values of a result file.
struct ResultHeader {
  std::string spectrumName;  // line 1 whole, trailing blanks kept
  double focusToCentre = 0;
  double beamWidthRotation = 0;
  double beamWidthAxial = 0;
  double phantomDiameter = 0;
  double historyCount = 0;
};

struct ResultFileContents {
  ResultHeader header;
  LoadedDoseGrid grid;
  std::string bytes;  // the file as read, for the side files that name it by its hash
};

// Reads the header of the result file at `path`. Throws InputError naming the file as `label`,
// the line, and what was expected there, when the file cannot be opened, ends early, or holds a
// non-number where a number is due; and, before anything is read, when it is not a regular file
// (a directory, a device, a FIFO), is larger than 1 MiB or has a line longer than 4096 bytes.
// File content quoted in a message is valid UTF-8 (other bytes as \xNN).
ResultHeader ReadResultHeader(const std::filesystem::path& path, const std::string& label);

// Reads the header and the 8000 dose rows (slice 1..40, and within it ring 1..200; each row the
// ring number, which is read and ignored, then primary, scattered and total). Rows are placed by
// their position. Errors as ReadResultHeader; nothing is returned from a file that fails.
std::unique_ptr<ResultFileContents> ReadResultFile(const std::filesystem::path& path,
                                                   const std::string& label);

}  // namespace kelvane
