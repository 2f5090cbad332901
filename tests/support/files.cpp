/*
 * Reads and writes whole files, splits and joins their text by line, and copies data files into a
 * directory of the caller's choice. Files are opened in binary mode, so line ends pass through
 * unchanged on every platform. CrLfLines and JoinLines undo each other when every line ends in CR
 * LF, and WithCrLfLine relies on that to swap a single line.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvane::testing {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    // Without a final newline, end + 1 would pass the end of the text, which remove_prefix does
    // not allow. "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a".
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::vector<std::string> LinesWithoutCr(std::string_view text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return lines;
}

std::vector<std::string> CrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) {
      // The marker makes an unterminated last line differ from a terminated one: "a\r\nb" gives
      // "a" and "b<no CR LF>".
      lines.push_back(std::string(text) + "<no CR LF>");
      break;
    }
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += lineEnd;
  }
  return text;
}

std::string WithCrLfLine(std::string_view text, int line, std::string_view replacement) {
  std::vector<std::string> lines = CrLfLines(text);
  // Lines count from 1; 0 wraps to a huge index, so at() throws for it as for a line past the end.
  lines.at(static_cast<std::size_t>(line - 1)) = replacement;
  return JoinLines(lines, "\r\n");
}

std::vector<std::string> DirectoryEntries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::filesystem::path DataFile(const std::filesystem::path& relative) {
  return std::filesystem::path(KELVANE_DATA_DIR) / relative;
}

std::filesystem::path CopyDataFile(const std::filesystem::path& relative,
                                   const std::filesystem::path& directory) {
  // Only the file name is kept, so subdirectories in the relative path are not recreated.
  const std::filesystem::path copy = directory / relative.filename();
  std::filesystem::copy_file(DataFile(relative), copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy;
}

void CopyPhysicsData(const std::filesystem::path& directory) {
  for (const char* name : kPhysicsDataFiles) CopyDataFile(name, directory);
}

}  // namespace kelvane::testing
