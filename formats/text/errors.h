// The errors of the programs' file handling: an input file at fault (with its line), any other
// failure of a run, and the quoting of file content in their messages.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// A failure to read an input file: names the file, the line (0 when the file as a whole is at
// fault, for example when it cannot be opened) and what was expected there.
// what() is "FILE:LINE: MESSAGE", or "FILE: MESSAGE" when the line is 0.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, int line, std::string message);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

// Any other failure of a run that is not tied to a line of an input file (a refused run
// condition, a result file that cannot be written).
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File content quoted in a message: printable ASCII and valid UTF-8 as they are, every other
// byte (a control character, a byte of another encoding) as \xNN, so that the message stays
// valid UTF-8 whatever the file holds. At most `maxBytes` bytes of `text` are shown, then "...".
std::string EscapedText(std::string_view text, std::size_t maxBytes = 60);
bool IsValidUtf8(std::string_view text);

}  // namespace kelvane
