// Two started shells on one LAN link over loopback, driven by hand: the steps the LAN tests of the
// shell share (the Multiplayer menu's input, the link's events pumped until something holds, the
// host hosting and the guest joining).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/FrameLoop.h"
#include "app/MultiplayerScenes.h"
#include "support/FrameInputs.h"
#include "support/LoopbackPeers.h"

namespace clankrow::test {

// The library record of that title (a test failure when there is none).
inline int32_t IndexOf(const ShellState& state, const std::string& title) {
  const std::vector<SongRecord>& songs = state.songDatabase.songs;
  for (size_t i = 0; i < songs.size(); ++i) {
    if (songs[i].title == title) return static_cast<int32_t>(i);
  }
  ADD_FAILURE() << title;
  return -1;
}

// One frame of Multiplayer input applied to the shell, without drawing.
inline void RunMenuInput(ShellState& state, const FrameInput& input) {
  const MultiplayerLayout layout = LayoutMultiplayerMenu(input.screenWidth, input.screenHeight);
  ApplyMultiplayerAction(state, HandleMultiplayerInput(state.multiplayerIndex, input, layout));
}

// Runs step 14 of the frame loop on the shell until `done` holds; false after 20 s.
inline bool PumpUntil(ShellState& state, const std::function<bool()>& done) {
  return WaitUntil(
      [&] {
        ApplyLanEvents(state);
        return done();
      },
      std::chrono::seconds(20));
}

// Whether `side` has taken the match clock that `other` last sent it, and so every press and burst
// sent before it: trivially so when `side` is in no running round or `other` has sent no clock yet.
inline bool HasTheClockOf(const ShellState& side, const ShellState& other) {
  const GameSimulation& match = side.simulation;
  if (side.scene != AppScene::Playing || match.matchState != MatchState::Running) return true;
  return other.run.lanClockSent < 0.0 || (match.peerClock && *match.peerClock >= other.run.lanClockSent);
}

// Tests step both sides' frames faster than real time, one after the other. A side that steps on
// before its link's thread has handed over what the other sent would run ahead of the other by as
// many frames as the thread was kept from running, and a shared machine can keep it for seconds (the
// sides then part for a lag no player caused). So after each pair of frames both sides take what the
// other sent, up to its latest clock; false when that did not come within 20 s.
inline bool TakeEachOthersClock(ShellState& a, ShellState& b) {
  return WaitUntil(
      [&] {
        ApplyLanEvents(a);
        ApplyLanEvents(b);
        return HasTheClockOf(a, b) && HasTheClockOf(b, a);
      },
      std::chrono::seconds(20));
}

// The host shell hosts on a free port and the guest shell joins it through their menus; both end
// in Song Select, connected, each having heard the other's ALIVE (as two players are by the time
// one picks a chart: a pick then waits for the other side to have it).
inline void ConnectOverLoopback(ShellState& host, ShellState& guest) {
  const uint16_t freePort = PortOf(BoundSocket(false).fd);
  host.settings.networkPort = freePort;
  guest.settings.networkPort = freePort;
  const FrameInput select = Frame().Press(InputAction::MenuSelect).input;
  host.scene = AppScene::Multiplayer;
  host.multiplayerIndex = static_cast<int32_t>(MultiplayerRow::HostLan);
  RunMenuInput(host, select);
  ASSERT_TRUE(WaitUntil([&] { return host.lan.statusText().starts_with("Waiting for client"); }));
  guest.scene = AppScene::Multiplayer;
  guest.multiplayerIndex = static_cast<int32_t>(MultiplayerRow::JoinLan);
  RunMenuInput(guest, select);
  ApplyNetworkJoinAction(guest, NetworkJoinAction::Connect);
  ASSERT_TRUE(PumpUntil(guest, [&] { return guest.scene == AppScene::SongSelect; })) << guest.statusText;
  ASSERT_TRUE(PumpUntil(host, [&] { return host.statusText == "Client connected."; })) << host.statusText;
  ASSERT_TRUE(WaitUntil([&] {
    ApplyLanEvents(host);
    ApplyLanEvents(guest);
    return host.lan.peerHasSentAlive() && guest.lan.peerHasSentAlive();
  }));
}

}  // namespace clankrow::test
