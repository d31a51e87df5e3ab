// A fixed list of keys played into the real game (support/RunningGame.h), then a picture and a
// close: the older way of writing a game test, kept for tests not yet moved. New tests drive a
// RunningGame themselves and wait for what they expect instead of sleeping.
//
//   test::GameRun run = test::RunGameUnderXvfb(dir.path(), {.keys = {"Down", "Return"}});
//   run.exitCode == 0; run.shot.Pixel(300, 600)
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/RunningGame.h"
#include "support/Screenshot.h"

namespace clankrow::test {

struct GameScript {
  std::vector<std::string> args{};  // the game's command line
  // xdotool key names, pressed one after the other; "sleep:<seconds>" and "shot:<name>" between them
  std::vector<std::string> keys{};
  bool selfExit = false;           // the keys make the game quit by itself: wait for that, no picture
  std::string extraEnvironment{};   // "NAME=value NAME='value'" for the game
};

struct GameRun {
  bool windowSeen = false;        // the window appeared
  bool aliveBeforeClose = false;  // still running after the keys (when not selfExit)
  int exitCode = -1;              // the game's exit status
  XwdImage shot;                  // its window after the keys
  std::string errorText;          // what it wrote on standard error
};

// A picture a "shot:<name>" step took during the run in `folder`.
inline XwdImage ReadShot(const std::filesystem::path& folder, const std::string& name) {
  return ReadXwd(folder / ".run" / (name + ".xwd"));
}

inline GameRun RunGameUnderXvfb(const std::filesystem::path& folder, const GameScript& script) {
  GameOptions options;
  // NAME=value words; a value may be in single quotes.
  std::string word;
  bool quoted = false;
  for (const char c : script.extraEnvironment + " ") {
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!word.empty()) options.environment.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  RunningGame game(folder, script.args, options);
  GameRun result;
  result.windowSeen = game.windowSeen();
  for (const std::string& key : script.keys) {
    if (key.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(key.c_str() + 6)));
    } else if (key.rfind("shot:", 0) == 0) {
      game_detail::RunTool({"xwd", "-root", "-silent", "-out", (folder / ".run" / (key.substr(5) + ".xwd")).string()},
                           game_detail::EnvironmentWith({"DISPLAY=" + game.display()}));
    } else {
      game.Hold(key, RunningGame::kHold);
      std::this_thread::sleep_for(RunningGame::kHold);
    }
  }
  if (script.selfExit) {
    game.WaitForExit(15s);
  } else {
    result.shot = game.Shot();
    result.aliveBeforeClose = game.Alive();
    game.Close();
  }
  result.exitCode = game.exitCode().value_or(-1);
  result.errorText = game.errorText();
  return result;
}

}  // namespace clankrow::test
