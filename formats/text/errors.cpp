/*
 * Builds the text of input errors and makes file content fit to quote in them. EscapedText and
 * IsValidUtf8 both step through the bytes with Utf8SequenceLength, so they agree on what counts as
 * valid UTF-8.
 */
#include "formats/text/errors.h"

#include <cstdint>
#include <string>

namespace kelvane {

// ---------------------------------------------------------------------------------------------
// Errors

namespace {

std::string Located(const std::string& file, int line, const std::string& message) {
  if (line <= 0) return file + ": " + message;
  return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

// The base class is initialised before the members, so Located reads file and message before they
// are moved from.
InputError::InputError(std::string file, int line, std::string message)
    : std::runtime_error(Located(file, line, message)),
      file_(std::move(file)),
      line_(line),
      message_(std::move(message)) {}

// ---------------------------------------------------------------------------------------------
// Quoting file content in messages

namespace {

// The length of the UTF-8 sequence that starts text[i], or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. E3 81 82 starts
  // with 3 and ends as 0x3042.
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and codes past the end of
  // Unicode.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string EscapedText(std::string_view text, std::size_t maxBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && i < maxBytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A valid sequence is copied whole, so the limit, tested only between characters, never splits
    // one.
    const std::size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0;
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // A control character or a byte that is not part of valid UTF-8.
    out += "\\x";
    // High half first: a line feed becomes \x0A.
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  if (i < text.size()) out += "...";
  return out;
}

// Control characters pass here, unlike in EscapedText, and empty text is valid.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace kelvane
