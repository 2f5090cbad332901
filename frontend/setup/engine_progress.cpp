/*
 * Follows engine runs through the progress record each one is told to write, and puts their state
 * into words. Start chooses a record name, passes it to the engine and remembers the job; View
 * reads that record, probes its process and leaves the wording to ViewOfRun, which keeps no state.
 * Whether a job has ended is decided by View alone, and Running drops ended jobs from the list on
 * that basis.
 */
#include "frontend/setup/engine_progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "frontend/setup/setup_screen.h"

namespace kelvane::frontend {

bool ProcessRuns(std::int64_t pid) {
  // For kill, zero and negative ids address process groups, so they are refused first. Signal 0
  // delivers nothing and merely tests for existence; EPERM means the process exists but may not be
  // signalled by this user.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

double SteadySeconds() {
  // The steady clock is not moved by changes to the system time. Its starting point is arbitrary,
  // so only differences between two readings mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string SameNameRunningQuestion(const std::string& resultName, const ui::Translator& tr) {
  return ui::Arg(tr.translate("EngineProgress",
                              "結果ファイル「%1.dose」を書く計算がまだ実行中です。\n"
                              "もう一つ始めると、後から終わった計算の結果は別の名前（%1-2.dose "
                              "など）で保存されます。\n同じ名前の計算を始めますか？"),
                 {resultName});
}

std::string DurationText(double seconds, const ui::Translator& tr) {
  // Rounding up comes before the unit is chosen, so 59.4 becomes 60 and reads as 1 minute 0
  // seconds. Negative times count as 0. From an hour on the seconds are dropped: 3725 gives 1 hour
  // 2 minutes.
  const auto whole = static_cast<std::int64_t>(std::ceil(std::max(0.0, seconds)));
  if (whole < 60) return ui::Arg(tr.translate("EngineProgress", "%1 秒"), {std::to_string(whole)});
  if (whole < 3600) {
    return ui::Arg(tr.translate("EngineProgress", "%1 分 %2 秒"),
                   {std::to_string(whole / 60), std::to_string(whole % 60)});
  }
  return ui::Arg(tr.translate("EngineProgress", "%1 時間 %2 分"),
                 {std::to_string(whole / 3600), std::to_string(whole % 3600 / 60)});
}

WaitView ViewOfRun(const std::optional<ProgressRecord>& record, bool alive,
                   double secondsSinceStart, const std::string& resultName, int number,
                   const ui::Translator& tr) {
  // The title comes from the function that also names the window at launch, so the text matches
  // what the user sees.
  const std::string window =
      ui::Arg(tr.translate("EngineProgress", "計算エンジンのウィンドウ「%1」"),
              {EngineWindowTitle(resultName, number)});
  const std::string pleaseWait = tr.translate("Setup", kPleaseWait);
  WaitView view;
  if (!record) {
    // Having no record is normal while the engine starts up; only once the time limit has passed
    // does it count as a failed start.
    if (secondsSinceStart > kEngineStartSeconds) {
      view.text = ui::Arg(tr.translate("EngineProgress",
                                       "%1で計算エンジンが始まりませんでした。\n"
                                       "結果ファイルは書き込まれません。"),
                          {window});
      view.ended = view.failed = true;
      view.percent = 0;
    } else {
      view.text =
          pleaseWait + "\n\n" + tr.translate("EngineProgress", "計算エンジンを起動しています。");
    }
    return view;
  }
  // The process matters only while the record says the run is still going. A finished or failed
  // record stands even after its process has gone.
  const bool ongoing = record->state == RunState::kWaiting || record->state == RunState::kRunning;
  if (ongoing && !alive) {
    view.text =
        ui::Arg(tr.translate("EngineProgress",
                             "計算エンジンが計算の途中で終了しました（%1が閉じられました）。\n"
                             "結果ファイル「%2」は書き込まれていません。"),
                {window, record->result});
    view.ended = view.failed = true;
    view.percent = 0;
    return view;
  }
  switch (record->state) {
    case RunState::kWaiting:
      view.text = PleaseWaitText(resultName, tr);
      // A later job gets a text with its own numbered window title, so the user can tell which
      // window is waiting for Enter.
      if (number > 1) {
        view.text = pleaseWait + "\n\n" +
                    ui::Arg(tr.translate("EngineProgress",
                                         "%1で Enter キーを待っています。\n"
                                         "Enter キーを押すと計算が始まります。"),
                            {window});
      }
      view.percent = 0;
      break;
    case RunState::kRunning: {
      // A total of at least 1 avoids dividing by zero. Multiplying by 100 first keeps the integer
      // division useful: 250 of 1000 gives 25, where dividing first would give 0.
      const std::int64_t total = std::max<std::int64_t>(1, record->historiesTotal);
      view.percent =
          static_cast<int>(std::clamp<std::int64_t>(record->historiesDone * 100 / total, 0, 100));
      view.text =
          pleaseWait + "\n\n" +
          ui::Arg(tr.translate("EngineProgress", "計算中: %1 %"), {std::to_string(view.percent)});
      // Until a first history is done, no remaining time is shown.
      if (record->historiesDone > 0) {
        view.text += ui::Arg(tr.translate("EngineProgress", "（残り約 %1）"),
                             {DurationText(record->secondsLeft, tr)});
      }
      view.text += "\n" + window;
      break;
    }
    case RunState::kFinished:
      view.percent = 100;
      // The run counts as ended here although its window may still be waiting for Enter.
      view.ended = true;
      view.text =
          ui::Arg(tr.translate("EngineProgress",
                               "計算が終わりました。\n結果ファイル「%1」を書き込みました。"),
                  {record->result});
      if (!record->message.empty()) view.text += "\n" + record->message;
      view.text +=
          "\n" +
          ui::Arg(tr.translate("EngineProgress", "%1で Enter キーを押すと閉じます。"), {window});
      break;
    case RunState::kFailed:
      view.percent = 0;
      view.ended = view.failed = true;
      view.text = tr.translate("EngineProgress", "計算が止まりました。") + "\n" + record->message;
      break;
  }
  return view;
}

EngineJobs::EngineJobs(std::filesystem::path workingDirectory, ProcessProbe probe,
                       SecondsClock seconds, std::shared_ptr<const ui::Translator> translator)
    : workingDirectory_(std::move(workingDirectory)),
      probe_(std::move(probe)),
      seconds_(std::move(seconds)),
      translator_(translator ? std::move(translator)
                             : std::make_shared<const ui::SourceLanguage>()) {}

// Records of runs still going are left in place, since their engines go on using them. The
// error_code keeps a failed removal from throwing out of the destructor.
EngineJobs::~EngineJobs() {
  for (const Job& job : jobs_) {
    std::error_code error;
    if (Ended(job)) std::filesystem::remove(workingDirectory_ / job.record, error);
  }
}

bool EngineJobs::Ended(const Job& job) const {
  return View(job).ended;
}

// Besides counting, this clears ended jobs of every result name from the list and deletes their
// records, so Last no longer finds them afterwards.
int EngineJobs::Running(const std::string& resultName) {
  int running = 0;
  std::vector<Job> kept;
  for (Job& job : jobs_) {
    if (Ended(job)) {
      std::error_code error;
      std::filesystem::remove(workingDirectory_ / job.record, error);
      continue;
    }
    if (job.resultName == resultName) ++running;
    kept.push_back(std::move(job));
  }
  jobs_ = std::move(kept);
  return running;
}

std::optional<EngineJobs::Job> EngineJobs::Start(
    const std::string& resultName, EngineLaunchOptions options,
    const std::function<bool(const std::string&, const EngineLaunchOptions&)>& start) {
  Job job;
  job.resultName = resultName;
  job.number = Running(resultName) + 1;
  // The process id separates front ends sharing one directory, and the counter separates the runs
  // of this one. For "dup", process 4242 and counter 3 the name is ".dup.dose.4242-3.progress".
  job.record = "." + resultName + ".dose." + std::to_string(::getpid()) + "-" +
               std::to_string(++started_) + ".progress";
  // The clock is read before the launch, so the start limit in ViewOfRun includes the time the
  // launch itself takes.
  job.started = seconds_();
  options.number = job.number;
  // The engine gets a bare file name while View looks in workingDirectory_, so the engine has to
  // run in that same directory.
  options.engineArguments.insert(options.engineArguments.end(),
                                 {"--progress-file", job.record.string()});
  // A job enters the list only after a successful start; a failed one still uses up its counter
  // value.
  if (!start || !start(resultName, options)) return std::nullopt;
  jobs_.push_back(job);
  return job;
}

WaitView EngineJobs::View(const Job& job) const {
  const std::optional<ProgressRecord> record = ReadProgressRecord(workingDirectory_ / job.record);
  // The process id comes from the record, so without one there is nothing to probe.
  const bool alive = record && probe_(record->pid);
  return ViewOfRun(record, alive, seconds_() - job.started, job.resultName, job.number,
                   *translator_);
}

std::optional<EngineJobs::Job> EngineJobs::Last(const std::string& resultName) const {
  // Jobs are appended as they start, so searching backwards finds the newest of that name.
  for (auto job = jobs_.rbegin(); job != jobs_.rend(); ++job) {
    if (job->resultName == resultName) return *job;
  }
  return std::nullopt;
}

}  // namespace kelvane::frontend
