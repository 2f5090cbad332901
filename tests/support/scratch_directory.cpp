/*
 * Makes a uniquely named directory for a test and deletes its whole tree on destruction. The
 * default constructor takes the running test's name as tag and delegates to the other, which
 * cleans the tag and lets mkdtemp create the directory.
 */
#include "tests/support/scratch_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/files.h"

namespace kelvane::testing {

namespace {

// The running test's suite and name ("Suite.Name"), or "test" outside a test.
std::string RunningTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "test";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// `tag` with what does not belong in a file name (the "/" of parameterised tests, blanks)
// replaced by "_".
std::string FileNamePart(std::string_view tag) {
  std::string part(tag);
  for (char& c : part) {
    // The cast matters because isalnum is undefined for negative char values. "a tag/b" becomes
    // "a_tag_b", so a slash cannot add a directory level.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
  }
  return part;
}

}  // namespace

ScratchDirectory::ScratchDirectory() : ScratchDirectory(RunningTestName()) {}

ScratchDirectory::ScratchDirectory(std::string_view tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("kelvane-" + FileNamePart(tag) + "-XXXXXX"))
          .string();
  // mkdtemp overwrites the six X in `pattern` itself, so afterwards it holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch directory " + pattern + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchDirectory::Write(const std::filesystem::path& name,
                                              std::string_view contents) const {
  const std::filesystem::path file = path_ / name;
  WriteFile(file, contents);
  return file;
}

}  // namespace kelvane::testing
