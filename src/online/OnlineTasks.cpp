#include "online/OnlineTasks.h"

#include <chrono>
#include <exception>
#include <utility>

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
  try {
    // A work that throws still hands a result to the main thread: the failure.
    result = std::async(std::launch::async, [work = std::move(work)]() -> OnlineResult {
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
  tasks.push_back(OnlineTask{std::move(key), std::move(result), std::move(done)});
  return true;
}

void PollOnlineTasks(std::vector<OnlineTask>& tasks) {
  size_t index = 0;
  while (index < tasks.size()) {
    OnlineTask& task = tasks[index];
    if (task.result.valid() && task.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++index;
      continue;
    }
    OnlineTask finished = std::move(task);
    tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(index));
    OnlineResult result = finished.result.valid() ? finished.result.get() : FailedResult(kOnlineTaskFailed);
    if (finished.done) finished.done(std::move(result));
  }
}

}  // namespace clankrow
