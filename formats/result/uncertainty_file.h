// The uncertainty side file NAME.unc that a run writes beside its result NAME.dose.
//
// It has the result file's layout, so that the result file's reader reads it: the same six
// header lines as the result (byte for byte), then 8000 rows "(I4,3E11.4)" of ring number and the
// 1 sigma relative uncertainty, in per cent, of the primary, scattered and total dose of that
// cell (0 where the dose is 0). After the rows come "key = value" lines, CR LF ended, that say
// how the uncertainty was found and which result it belongs to:
//
//   histories = 9961234                      the histories run, exactly
//   seeds = 0                                the seeds of the runs summed (blank separated)
//   streams = 0 0 1649267441664              per seed: its part of the random sequence, the
//                                            first number and the count (", " between seeds)
//   method = history by history; air-kerma reference counted   (or "... computed")
//   reference sigma % = 0.1234E+01           the air-kerma reference's own relative 1 sigma
//   stop = history count reached             or "target reached"
//   target = rings 1-5, slices 1-1, 0.1000E+01 % reached 0.9712E+00 %   (a run with a target only)
//   material = ICRU soft tissue              the phantom's material, as line 2 of ICRUSoft.dat
//                                            names it (no line for a data file that names none)
//   phantom length = 15                      cm, the phantom's length (no line for 40 cm)
//   dose fnv1a64 = 0123456789abcdef          FNV-1a hash of the result file's bytes
//   ICRUSoft.dat fnv1a64 = ...               and of each physics data file the run read
//   AirMUtr.dat fnv1a64 = ...
//   Mus.dat fnv1a64 = ...
//   checksum fnv1a64 = 0123456789abcdef      last: FNV-1a hash of every byte before this line
//
// The reader refuses a side file whose rows are not the ring numbers 1 to 200 of each slice in
// order, whose sigmas are negative or not finite, or whose checksum is missing (a file of an
// earlier version) or does not match (a file edited after it was written).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/result/result_file.h"

namespace kelvane {

// The 64-bit FNV-1a hash of `bytes` as 16 lower-case hexadecimal digits: it tells files apart
// (a result from another result), it is no protection against a file made to match.
std::string Fnv1a64Hex(std::string_view bytes);

// The first six lines of a result-layout text (a byte-order mark left out), each with its line
// end: the header that a result and its side file share.
std::string ResultHeaderLines(std::string_view text);

struct UncertaintyInfo {
  std::int64_t histories = 0;
  std::string seeds;
  std::string streams;
  std::string method;
  double referenceSigmaPercent = 0;
  std::string stop;
  std::string target;           // empty without a target
  std::string material;         // the phantom's material; empty when the data file names none
  double phantomLength = 40.0;  // cm
  std::string doseHash;
  std::vector<std::pair<std::string, std::string>> dataHashes;  // file name, hash
};

// The "key = value" lines that follow the rows, each ended by CR LF, without the checksum line.
std::string FormatUncertaintyTrailer(const UncertaintyInfo& info);

// The whole side file: `headerLines` (the result's six lines, each with its CR LF), the 8000 rows
// of `sigmaPercent` (each value rounded to single precision and written "E11.4"), the trailer and
// the checksum line over all of it.
std::string FormatUncertaintyFile(const std::string& headerLines,
                                  const LoadedDoseGrid& sigmaPercent, const UncertaintyInfo& info);

struct UncertaintyFileContents {
  std::string headerLines;      // lines 1 to 6, each with its line end, as in the file
  ResultHeader header;          // the same lines read as values
  LoadedDoseGrid sigmaPercent;  // (component 0 total, 1 primary, 2 scattered; slice; ring)
  UncertaintyInfo info;
};

// Reads NAME.unc. Throws InputError naming `label`, the line and what was expected, for a file
// that is not in this layout (as ReadResultFile, and for a missing or malformed key line), whose
// rows are not ring numbers in order or hold a negative or non-finite sigma, or whose checksum
// line is missing, not last, or does not match the bytes before it.
std::unique_ptr<UncertaintyFileContents> ReadUncertaintyFile(const std::filesystem::path& path,
                                                             const std::string& label);

// The side file's path for a result path: NAME.dose -> NAME.unc (another extension is replaced,
// a name without one gets ".unc" added).
std::filesystem::path UncertaintyPathFor(const std::filesystem::path& resultPath);

// What lies beside a result: no side file, one that belongs to it, or one that does not (with a
// message that names the side file and says why it was not used).
struct UncertaintyBeside {
  enum class State { kAbsent, kMatches, kMismatch };
  State state = State::kAbsent;
  std::unique_ptr<UncertaintyFileContents> contents;  // set when kMatches
  std::string message;                                // set when kMismatch
};

// Looks for the side file of the result at `resultPath`, whose bytes are `resultBytes`, and
// checks that it belongs to that result: a readable side file, the same six header lines (run
// conditions and history count), and the hash of these very result bytes. Never throws for a bad
// side file; that is kMismatch.
UncertaintyBeside LoadUncertaintyBeside(const std::filesystem::path& resultPath,
                                        std::string_view resultBytes);

}  // namespace kelvane
