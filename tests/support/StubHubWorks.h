// Stand-in works for the online hub's tasks: no network, each call counted by kind, an answer set
// by the test, and a gate that holds every work until the test opens it (so a task stays pending
// for as long as a test needs). Plain functions, as OnlineHubRequests takes them.
//
//   test::StubHubWorks stub;                // resets the counts, answers and gate
//   stub.Close();                           // works now wait
//   OnlineHubContext context{hub, account, tasks, "stub", 1, test::StubHubWorks::Requests()};
//   RefreshOnlineHub(context, true);
//   stub.Open();                            // let them finish
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "online/OnlineHub.h"

namespace clankrow::test {

class StubHubWorks {
public:
  StubHubWorks() {
    std::lock_guard lock(State().mutex);
    State() = {};
  }
  ~StubHubWorks() { Open(); }

  static OnlineHubRequests Requests() {
    OnlineHubRequests requests;
    requests.players = [](const std::string&, uint16_t) { return Call("users", ""); };
    requests.rankings = [](const std::string&, uint16_t) { return Call("rankings", ""); };
    requests.friends = [](const std::string&, uint16_t, const std::string& token) { return Call("friends", token); };
    requests.achievements = [](const std::string&, uint16_t, const std::string& token) {
      return Call("achievements", token);
    };
    requests.chat = [](const std::string&, uint16_t, const std::string&, int64_t since) {
      return Call("chat", std::to_string(since));
    };
    requests.chatSend = [](const std::string&, uint16_t, const std::string&, const std::string& text) {
      return Call("chat-send", text);
    };
    requests.leaderboard = [](const std::string&, uint16_t, const std::string& chartId) {
      return Call("leaderboard", chartId);
    };
    return requests;
  }

  // The answer of every later call of `kind`; without one a call answers ok with message `kind`
  // (a leaderboard call: one "entry=" record whose second field is the chart id).
  void Answer(const std::string& kind, OnlineResult result) {
    std::lock_guard lock(State().mutex);
    State().answers[kind] = std::move(result);
  }
  void Close() {
    std::lock_guard lock(State().mutex);
    State().closed = true;
  }
  void Open() {
    {
      std::lock_guard lock(State().mutex);
      State().closed = false;
    }
    State().changed.notify_all();
  }
  int Calls(const std::string& kind) const {
    std::lock_guard lock(State().mutex);
    const auto found = State().calls.find(kind);
    return found == State().calls.end() ? 0 : found->second;
  }
  // The arguments of the calls of `kind` (token, since, text or chart id), in the order the works
  // ran (works run side by side, so not necessarily the launch order).
  std::vector<std::string> Arguments(const std::string& kind) const {
    std::lock_guard lock(State().mutex);
    const auto found = State().arguments.find(kind);
    return found == State().arguments.end() ? std::vector<std::string>() : found->second;
  }
  std::string LastArgument(const std::string& kind) const {
    const std::vector<std::string> arguments = Arguments(kind);
    return arguments.empty() ? std::string() : arguments.back();
  }

private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    std::map<std::string, int> calls;
    std::map<std::string, std::vector<std::string>> arguments;
    std::map<std::string, OnlineResult> answers;
    Shared& operator=(const Shared& other) {
      closed = other.closed;
      calls = other.calls;
      arguments = other.arguments;
      answers = other.answers;
      return *this;
    }
    Shared() = default;
    Shared(const Shared&) = delete;
  };
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static OnlineResult Call(const std::string& kind, const std::string& argument) {
    std::unique_lock lock(State().mutex);
    ++State().calls[kind];
    State().arguments[kind].push_back(argument);
    State().changed.wait(lock, [] { return !State().closed; });
    const auto found = State().answers.find(kind);
    if (found != State().answers.end()) return found->second;
    OnlineResult result;
    result.ok = true;
    result.message = kind;
    if (kind == "leaderboard") result.lines = {"entry=1|" + argument + "|900000|99.50|Singleplayer"};
    return result;
  }
};

}  // namespace clankrow::test
