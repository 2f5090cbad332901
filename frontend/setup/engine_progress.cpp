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
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string SameNameRunningQuestion(const std::string& resultName) {
  return "結果ファイル「" + resultName +
         ".dose」を書く計算がまだ実行中です。\n"
         "もう一つ始めると、後から終わった計算の結果は別の名前（" +
         resultName + "-2.dose など）で保存されます。\n同じ名前の計算を始めますか？";
}

std::string JapaneseDuration(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::ceil(std::max(0.0, seconds)));
  if (whole < 60) return std::to_string(whole) + " 秒";
  if (whole < 3600) return std::to_string(whole / 60) + " 分 " + std::to_string(whole % 60) + " 秒";
  return std::to_string(whole / 3600) + " 時間 " + std::to_string(whole % 3600 / 60) + " 分";
}

WaitView ViewOfRun(const std::optional<ProgressRecord>& record, bool alive,
                   double secondsSinceStart, const std::string& resultName, int number) {
  const std::string window =
      "計算エンジンのウィンドウ「" + EngineWindowTitle(resultName, number) + "」";
  WaitView view;
  if (!record) {
    if (secondsSinceStart > kEngineStartSeconds) {
      view.text = window + "で計算エンジンが始まりませんでした。\n結果ファイルは書き込まれません。";
      view.ended = view.failed = true;
      view.percent = 0;
    } else {
      view.text = std::string(kPleaseWait) + "\n\n計算エンジンを起動しています。";
    }
    return view;
  }
  const bool ongoing = record->state == RunState::kWaiting || record->state == RunState::kRunning;
  if (ongoing && !alive) {
    view.text = "計算エンジンが計算の途中で終了しました（" + window +
                "が閉じられました）。\n結果ファイル「" + record->result +
                "」は書き込まれていません。";
    view.ended = view.failed = true;
    view.percent = 0;
    return view;
  }
  switch (record->state) {
    case RunState::kWaiting:
      view.text = PleaseWaitText(resultName);
      if (number > 1) {
        view.text = std::string(kPleaseWait) + "\n\n" + window +
                    "で Enter キーを待っています。\nEnter キーを押すと計算が始まります。";
      }
      view.percent = 0;
      break;
    case RunState::kRunning: {
      const std::int64_t total = std::max<std::int64_t>(1, record->historiesTotal);
      view.percent =
          static_cast<int>(std::clamp<std::int64_t>(record->historiesDone * 100 / total, 0, 100));
      view.text = std::string(kPleaseWait) + "\n\n計算中: " + std::to_string(view.percent) + " %";
      if (record->historiesDone > 0)
        view.text += "（残り約 " + JapaneseDuration(record->secondsLeft) + "）";
      view.text += "\n" + window;
      break;
    }
    case RunState::kFinished:
      view.percent = 100;
      view.ended = true;
      view.text = "計算が終わりました。\n結果ファイル「" + record->result + "」を書き込みました。";
      if (!record->message.empty()) view.text += "\n" + record->message;
      view.text += "\n" + window + "で Enter キーを押すと閉じます。";
      break;
    case RunState::kFailed:
      view.percent = 0;
      view.ended = view.failed = true;
      view.text = "計算が止まりました。\n" + record->message;
      break;
  }
  return view;
}

EngineJobs::EngineJobs(std::filesystem::path workingDirectory, ProcessProbe probe,
                       SecondsClock seconds)
    : workingDirectory_(std::move(workingDirectory)),
      probe_(std::move(probe)),
      seconds_(std::move(seconds)) {}

EngineJobs::~EngineJobs() {
  for (const Job& job : jobs_) {
    std::error_code error;
    if (Ended(job)) std::filesystem::remove(workingDirectory_ / job.record, error);
  }
}

bool EngineJobs::Ended(const Job& job) const {
  return View(job).ended;
}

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
  job.record = "." + resultName + ".dose." + std::to_string(::getpid()) + "-" +
               std::to_string(++started_) + ".progress";
  job.started = seconds_();
  options.number = job.number;
  options.engineArguments.insert(options.engineArguments.end(),
                                 {"--progress-file", job.record.string()});
  if (!start || !start(resultName, options)) return std::nullopt;
  jobs_.push_back(job);
  return job;
}

WaitView EngineJobs::View(const Job& job) const {
  const std::optional<ProgressRecord> record = ReadProgressRecord(workingDirectory_ / job.record);
  const bool alive = record && probe_(record->pid);
  return ViewOfRun(record, alive, seconds_() - job.started, job.resultName, job.number);
}

std::optional<EngineJobs::Job> EngineJobs::Last(const std::string& resultName) const {
  for (auto job = jobs_.rbegin(); job != jobs_.rend(); ++job) {
    if (job->resultName == resultName) return *job;
  }
  return std::nullopt;
}

}  // namespace kelvane::frontend
