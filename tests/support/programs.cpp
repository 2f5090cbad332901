/*
 * Runs a program as a child process and hands back its exit status and console text. RunProgram
 * fills a temporary file with the input, forks, puts such files on the child's descriptors 0, 1
 * and 2, and polls until the child ends or its time is up; only then does it read the output back.
 * With files instead of pipes, a large output cannot fill a pipe and stall the child while the
 * parent waits. The path helpers and RunHalvrun1 build on this.
 */
#include "tests/support/programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace kelvane::testing {

namespace {

bool WriteAll(int fd, const std::string& text) {
  // A write may take only part of the text, so each turn goes on from `done`: when 4 of 10 bytes
  // went out, the next call offers the other 6.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// An unnamed temporary file, deleted when closed.
class TemporaryFile {
 public:
  TemporaryFile() : file_(std::tmpfile()) {
    if (!file_) throw std::runtime_error("cannot make a temporary file");
  }
  ~TemporaryFile() { std::fclose(file_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Descriptor() const { return ::fileno(file_); }
  // Rewinds after writing, because the child's descriptor 0 is a duplicate sharing this file
  // offset and would otherwise start at the end of the input.
  void Fill(const std::string& text) const {
    if (!WriteAll(Descriptor(), text)) throw std::runtime_error("cannot write a temporary file");
    ::lseek(Descriptor(), 0, SEEK_SET);
  }
  std::string Contents() const {
    std::string text;
    ::lseek(Descriptor(), 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = ::read(Descriptor(), buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments,
                      const std::filesystem::path& directory, const ProgramOptions& options) {
  const TemporaryFile input, output;
  const std::unique_ptr<TemporaryFile> errors =
      options.separateErrors ? std::make_unique<TemporaryFile>() : nullptr;
  input.Fill(options.input);

  // Everything the child needs is made before the fork: after it, the child only calls what is
  // safe there (the tests may have other threads).
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = directory.string();
  const std::string cannotStart = "cannot start " + program.string() + " in " + where + "\n";
  // When not kept apart, descriptors 1 and 2 share one open file and its offset, so the two
  // streams follow each other in the order written and do not overwrite one another.
  const int errorDescriptor = errors ? errors->Descriptor() : output.Descriptor();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork to start " + program.string());
  if (pid == 0) {
    // The directory changes before execv, so a relative program path is looked up from
    // `directory`.
    if (::dup2(input.Descriptor(), 0) < 0 || ::dup2(output.Descriptor(), 1) < 0 ||
        ::dup2(errorDescriptor, 2) < 0 || ::chdir(where.c_str()) != 0) {
      WriteAll(errorDescriptor, cannotStart);
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    // Reached only when execv fails, as it does not return otherwise.
    WriteAll(2, cannotStart);
    ::_exit(127);
  }

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  int status = 0;
  bool exited = false, stopped = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Death by a signal leaves this false, and exitStatus then keeps its -1.
      exited = WIFEXITED(status);
      break;
    }
    if (done < 0 && errno != EINTR) break;  // lost: no status to give
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      stopped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (exited) run.exitStatus = WEXITSTATUS(status);
  run.output = output.Contents();
  if (errors) run.errors = errors->Contents();
  if (stopped) {
    run.output += "\n[" + program.filename().string() + " stopped at the time limit of " +
                  std::to_string(options.timeLimit.count()) + " ms]\n";
  }
  return run;
}

std::filesystem::path BuiltProgram(const std::filesystem::path& relative) {
  return std::filesystem::path(KELVANE_BINARY_DIR) / relative;
}

std::filesystem::path Halvrun1() {
  return BuiltProgram("engine/Halvrun1");
}

ProgramRun RunHalvrun1(const std::filesystem::path& directory, const std::string& input) {
  ProgramOptions options;
  options.input = input;
  return RunProgram(Halvrun1(), {}, directory, options);
}

}  // namespace kelvane::testing
