// The engine runs the front end has started, and what its wait box shows of one: each run is
// started with a progress record of its own (Halvrun1 --progress-file), which the box reads a
// few times a second and shows as a share done with the time left, then the end of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/progress/progress_record.h"
#include "frontend/setup/engine_launch.h"
#include "frontend/translator.h"

namespace kelvane::frontend {

// Whether a process of that id still runs.
using ProcessProbe = std::function<bool(std::int64_t pid)>;
// Seconds on a steady clock.
using SecondsClock = std::function<double()>;

// The system's answers: kill(pid, 0), and std::chrono::steady_clock.
bool ProcessRuns(std::int64_t pid);
double SteadySeconds();

// How long a run started may go without a record (its terminal opening, the engine loading)
// before it counts as one that never started.
inline constexpr double kEngineStartSeconds = 30.0;

// How often the wait box reads the record, in milliseconds.
inline constexpr int kWaitPollMilliseconds = 250;

// The question asked before a run is started while another of the same name runs.
std::string SameNameRunningQuestion(const std::string& resultName,
                                    const ui::Translator& tr = ui::SourceLanguage());

// What the wait box shows.
struct WaitView {
  std::string text;
  int percent = -1;    // the bar, 0 to 100; -1 while nothing is known (a busy bar)
  bool ended = false;  // the run finished, failed or its engine is gone: nothing more to wait for
  bool failed = false;
  friend bool operator==(const WaitView&, const WaitView&) = default;
};

// The view of a run of `resultName` (job `number` of that name) from its record, `alive` telling
// whether the engine's process still runs, `secondsSinceStart` since it was started: the
// request to wait and where the engine waits for Enter; the share done and the time left; the
// result written (and where, when another name was taken) and that the engine waits for Enter to
// close its window; the failure's message; or that the engine ended without a result (its
// window closed mid-run) or never started.
WaitView ViewOfRun(const std::optional<ProgressRecord>& record, bool alive,
                   double secondsSinceStart, const std::string& resultName, int number = 1,
                   const ui::Translator& tr = ui::SourceLanguage());

// A time left: "2 分 10 秒", "45 秒", "1 時間 5 分" (in English "2 min 10 s", "45 s", "1 h 5 min").
std::string DurationText(double seconds, const ui::Translator& tr = ui::SourceLanguage());

// The runs this front end started, by result name, each with its own record in the working
// directory (".NAME.dose.<front end pid>-<n>.progress").
class EngineJobs {
 public:
  struct Job {
    std::string resultName;
    int number = 1;  // among the runs of its name that ran when it started
    std::filesystem::path record;
    double started = 0.0;
  };

  EngineJobs(std::filesystem::path workingDirectory, ProcessProbe probe = ProcessRuns,
             SecondsClock seconds = SteadySeconds,
             std::shared_ptr<const ui::Translator> translator = nullptr);
  // The records of runs that have ended are removed; those of runs still going are left to them.
  ~EngineJobs();
  EngineJobs(const EngineJobs&) = delete;
  EngineJobs& operator=(const EngineJobs&) = delete;

  // How many runs of that name still run (waiting for Enter or running); runs that ended are
  // forgotten and their records removed.
  int Running(const std::string& resultName);

  // Starts a run of `resultName` through `start` (a launcher given the options to add), with its
  // record; the job, or nothing when it could not be started.
  std::optional<Job> Start(
      const std::string& resultName, EngineLaunchOptions options,
      const std::function<bool(const std::string&, const EngineLaunchOptions&)>& start);

  // The view of a job now.
  WaitView View(const Job& job) const;
  // The job last started of that name, if any is known.
  std::optional<Job> Last(const std::string& resultName) const;

 private:
  bool Ended(const Job& job) const;

  std::filesystem::path workingDirectory_;
  ProcessProbe probe_;
  SecondsClock seconds_;
  // The language of the wait box; the source language when null.
  std::shared_ptr<const ui::Translator> translator_;
  std::vector<Job> jobs_;
  int started_ = 0;
};

}  // namespace kelvane::frontend
