#include "online/OnlineTasks.h"

#include <chrono>
#include <exception>
#include <utility>

#include "net/OnlineService.h"

namespace clankrow {

namespace {

OnlineResult FailedResult(const char* message) {
  OnlineResult result;
  result.ok = false;
  result.message = message;
  return result;
}

// A future that is ready at once with `result`, for a task whose thread never started.
std::future<OnlineResult> ReadyFuture(OnlineResult result) {
  std::promise<OnlineResult> promise;
  promise.set_value(std::move(result));
  return promise.get_future();
}

}  // namespace

bool LaunchOnlineTask(std::vector<OnlineTask>& tasks, std::string key, OnlineWork work, OnlineCompletion done,
                      bool unique) {
  if (unique) {
    for (const OnlineTask& task : tasks) {
      if (task.key == key) return false;
    }
  }
  std::future<OnlineResult> result;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  try {
    // A work that throws still hands a result to the main thread: the failure.
    result = std::async(std::launch::async, [work = std::move(work), cancel]() -> OnlineResult {
      SetThreadOnlineCancelFlag(cancel.get());
      struct ClearFlag {
        ~ClearFlag() { SetThreadOnlineCancelFlag(nullptr); }
      } clearFlag;
      try {
        if (!work) return FailedResult(kOnlineTaskFailed);
        return work();
      } catch (...) {
        return FailedResult(kOnlineTaskFailed);
      }
    });
  } catch (const std::exception&) {
    // No thread (the system's thread or memory limit): the task completes with the failure in the
    // next poll instead of ending the program.
    result = ReadyFuture(FailedResult(kOnlineTaskNotStarted));
  }
  tasks.push_back(OnlineTask{std::move(key), std::move(result), std::move(done), std::move(cancel)});
  return true;
}

void PollOnlineTasks(std::vector<OnlineTask>& tasks, const OnlineTaskKeys& only) {
  size_t index = 0;
  while (index < tasks.size()) {
    OnlineTask& task = tasks[index];
    if ((only && !only(task.key)) ||
        (task.result.valid() && task.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)) {
      ++index;
      continue;
    }
    OnlineTask finished = std::move(task);
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(index));
    OnlineResult result = finished.result.valid() ? finished.result.get() : FailedResult(kOnlineTaskFailed);
    if (finished.done) finished.done(std::move(result));
  }
}

// ---------------------------------------------------------------------------------------------
// Shutdown

bool OnlineTaskWaitedForAtShutdown(std::string_view key) {
  for (const std::string_view prefix : kOnlineShutdownWaitKeyPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

void CancelOnlineTasksForShutdown(std::vector<OnlineTask>& tasks, const OnlineTaskKeys& spared) {
  for (OnlineTask& task : tasks) {
    if (!task.cancel || OnlineTaskWaitedForAtShutdown(task.key) || (spared && spared(task.key))) continue;
    task.cancel->store(true);
  }
}

void EndOnlineTasksForShutdown(std::vector<OnlineTask>& tasks) {
  CancelOnlineTasksForShutdown(tasks);
  tasks.clear();  // each future waits for its work; every transfer has a time limit of its own
}

}  // namespace clankrow
