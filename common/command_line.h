// Reading a program's command line with CLI11, the same way in every program: --help and
// --version print and end with status 0, an option the program does not have ends with status 2
// and the usage on stderr.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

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

// Why `text` is not a whole number from `low` to `high` (decimal digits, a leading minus at most,
// nothing around them), as "expected a whole number from 1 to 4096, found 0"; empty when it is
// one, which then goes into `value`.
inline std::string WholeNumberMessage(std::string_view text, long long low, long long high,
                                      long long* value = nullptr) {
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && end == text.data() + text.size() && number >= low && number <= high) {
    if (value != nullptr) *value = number;
    return {};
  }
  return "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
         ", found " + std::string(text);
}

// An option's check that its value is such a whole number, with that message.
inline CLI::Validator WholeNumberFrom(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) { return WholeNumberMessage(text, low, high); },
      std::to_string(low) + "-" + std::to_string(high));
}

// An option's check that its value is a finite per cent above 0 and at most 100, as decimal
// digits with a point and an exponent at most (no "nan", "inf" or hexadecimal), in any locale.
inline CLI::Validator PercentAboveZero() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                                  std::chars_format::general);
        if (error == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
            value > 0.0 && value <= 100.0) {
          return {};
        }
        return "expected a finite per cent above 0 and at most 100, found " + text;
      },
      "(0-100]");
}

}  // namespace kelvane
