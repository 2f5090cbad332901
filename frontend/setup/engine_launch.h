// How the set-up screen starts the engine Halvrun1: in a terminal window of its own, so that its
// console dialogue and its two Enter prompts work, detached from the front end, in the front
// end's working directory, with no arguments of its own. The window is titled with the result
// name, and, where the terminal is xterm, given a readable size and centred on the screen.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::frontend {

inline constexpr const char* kEngineProgram = "Halvrun1";

// The engine's terminal: columns and lines, and the font xterm is given for them.
inline constexpr int kEngineColumns = 100;
inline constexpr int kEngineLines = 32;
inline constexpr const char* kEngineFont = "Monospace";
inline constexpr int kEngineFontPoints = 11;
// The size of one character cell of that font as xterm draws it on a 96-dpi screen, in pixels
// (the least the plan assumes: a screen that measures a larger cell gives its own), what xterm
// adds around its cells (its inner border, on each side) and what the window manager adds
// around the terminal (title bar, borders), for fitting and centring the window.
inline constexpr int kEngineCellWidth = 11;
inline constexpr int kEngineCellHeight = 22;
inline constexpr int kEngineInnerBorder = 2;
inline constexpr int kEngineFrameWidth = 8;
inline constexpr int kEngineFrameHeight = 34;
// The fewest lines and columns the terminal is given, however small the screen.
inline constexpr int kEngineMinimumLines = 12;
inline constexpr int kEngineMinimumColumns = 60;
// How far each further window of one result name is moved right and down from the first.
inline constexpr int kEngineCascadeStep = 32;

// One program to start: no shell is involved, the arguments are passed as they stand.
struct ProcessStart {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path workingDirectory;
  friend bool operator==(const ProcessStart&, const ProcessStart&) = default;
};

// Starts a program without waiting for it; false when it could not be started.
using ProcessStarter = std::function<bool(const ProcessStart&)>;

// The part of the screen that windows may use, in pixels; empty when not known.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// One character cell of the terminal's font, in pixels.
struct CellSize {
  int width = kEngineCellWidth;
  int height = kEngineCellHeight;
};

struct EngineSearch {
  std::filesystem::path frontEndDirectory;        // the directory that holds Kelvane-1
  std::string pathVariable;                       // the value of PATH
  std::filesystem::path workingDirectory;         // where the engine runs
  ScreenArea screen;                              // where the engine's window is centred
  CellSize cell = {};                             // the terminal font's cell on that screen
  std::vector<std::string> engineArguments = {};  // options given to the engine after its name
};

// What a start adds to the plain one: arguments for Halvrun1 (after its path, as they stand:
// "--threads", "4", "--progress-file", ...), and the job's number among the runs of its result
// name that run at once (1 for the first): a later one's window is titled "Halvrun1 - dup (2)"
// and moved right and down from the first.
struct EngineLaunchOptions {
  std::vector<std::string> engineArguments;
  int number = 1;
};

// The xterm window of the engine: columns and lines (kEngineColumns x kEngineLines, fewer where
// the screen is smaller, never fewer than the minimum) and the place of its top-left corner,
// centred on the screen with the window manager's frame and kept inside it.
struct TerminalGeometry {
  int columns = kEngineColumns;
  int lines = kEngineLines;
  int x = 0, y = 0;
  bool placed = false;  // false when the screen is not known: the window manager places it
  friend bool operator==(const TerminalGeometry&, const TerminalGeometry&) = default;
};
TerminalGeometry EngineTerminalGeometry(const ScreenArea& screen, const CellSize& cell,
                                        int number = 1);
// xterm's -geometry value: "100x32+133+13", or "100x32" unplaced.
std::string XtermGeometryText(const TerminalGeometry& geometry);

// The first executable regular file called `name` in the directories of a PATH value, as an
// absolute path; empty entries are passed over.
std::optional<std::filesystem::path> FindOnPath(const std::string& name,
                                                const std::string& pathVariable);

// The engine window's title: "Halvrun1 - " and the result name, and " (2)" for the second job
// of that name. It never begins with "-", so a terminal cannot take a name such as "-e" for an
// option of its own.
std::string EngineWindowTitle(const std::string& resultName, int number = 1);

// The engine is the Halvrun1 beside the front end, or else the first one on PATH. It is run as
// "x-terminal-emulator -T <title> -e <engine>" where that terminal exists (Debian's choice of
// terminal; -T and -e are what every one of them takes), else as "xterm ... -e <engine>". Where
// the terminal is xterm, it is also given the font, the size and the centred position. Nothing
// when the engine or a terminal cannot be found.
std::optional<ProcessStart> PlanEngineStart(const EngineSearch& search,
                                            const std::string& resultName,
                                            const EngineLaunchOptions& options = {});

// Starts a run of a result name with the options given; false when there is nothing to start or
// the start failed.
using EngineStarter =
    std::function<bool(const std::string& resultName, const EngineLaunchOptions& options)>;

// Plans each start with `search` at the time of the call and hands it to `starter`.
EngineStarter MakeEngineStarter(EngineSearch search, ProcessStarter starter);

// A launcher for the set-up screen: plans the start of a run named `resultName` with `search` at
// the time of the call and hands it to `starter`; false when there is nothing to start or the
// start failed.
std::function<bool(const std::string& resultName)> MakeEngineLauncher(EngineSearch search,
                                                                      ProcessStarter starter);

}  // namespace kelvane::frontend
