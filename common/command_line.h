// Reading a program's command line with CLI11, the same way in every program: --help and
// --version print and end with status 0, an option the program does not have ends with status 2
// and the usage on stderr.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

namespace kelvane {

// Parses the command line into `app`'s options. Returns the status the program must exit with
// when it is not to run (help or version shown, or an error reported on stderr), or nothing.
// A value an option does not accept ends like an unknown option, with status 2 and the usage,
// unless `badValueStatus` is given: then with that status and a line saying nothing was run.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv,
                                           std::optional<int> badValueStatus = std::nullopt) {
  const std::string& name = app.get_name();
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ExtrasError& error) {
    std::cerr << name << ": " << error.what() << "\n" << app.help();
    return 2;
  } catch (const CLI::ParseError& error) {
    if (badValueStatus) {
      std::cerr << name << ": " << error.what() << "\n"
                << name << ": nothing was run; " << name << " --help lists the options\n";
      return *badValueStatus;
    }
    std::cerr << name << ": " << error.what() << "\n" << app.help();
    return 2;
  }
}

}  // namespace kelvane
