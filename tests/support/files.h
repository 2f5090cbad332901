// Whole files and their lines, directory listings and the shipped data files, for tests that
// prepare and inspect files.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::testing {

// The bytes of a file; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces (or creates) a file with `text`; throws std::runtime_error when that fails.
void WriteFile(const std::filesystem::path& path, std::string_view text);

// The lines of a text, split at LF; a CR before the LF stays part of its line. A last line
// without a line end counts; the empty text has no lines.
std::vector<std::string> Lines(std::string_view text);
// The same with a CR before each LF dropped.
std::vector<std::string> LinesWithoutCr(std::string_view text);
// The lines of a text that must end every line with CR LF; a last line without one is marked
// "<no CR LF>", so that a comparison shows it.
std::vector<std::string> CrLfLines(std::string_view text);
// The lines put back together, each followed by `lineEnd`.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd);
// A text of CR LF lines with its line `line` (from 1) replaced by `replacement`; throws
// std::out_of_range when it has no such line.
std::string WithCrLfLine(std::string_view text, int line, std::string_view replacement);

// The names in a directory, sorted.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& directory);

// The shipped data files (data/ in the source tree) and the physics data files among them,
// which every engine run reads from its working directory.
inline constexpr std::array<const char*, 3> kPhysicsDataFiles = {"ICRUSoft.dat", "AirMUtr.dat",
                                                                 "Mus.dat"};
std::filesystem::path DataFile(const std::filesystem::path& relative);
// Copies the shipped `relative` into `directory` under its own file name; returns the copy.
std::filesystem::path CopyDataFile(const std::filesystem::path& relative,
                                   const std::filesystem::path& directory);
// Copies the three physics data files into `directory`.
void CopyPhysicsData(const std::filesystem::path& directory);

}  // namespace kelvane::testing
