#include "app/ShellState.h"

namespace clankrow {

ShellState::~ShellState() {
  // Completion handlers hold references into this record, so no task may outlive any of it; the
  // works themselves only hold copies. What the player sent is waited for (each transfer up to its
  // own time limit); everything else is cancelled.
  EndOnlineTasksForShutdown(onlineTasks);
}

OnlineHubContext HubContextOf(ShellState& state) {
  return {state.hub, state.account, state.onlineTasks, state.endpoints.backendHost, state.endpoints.backendPort, {}};
}

AvatarContext AvatarContextOf(ShellState& state) {
  return {state.accountAvatar,   state.accountAvatarUrl, state.accountAvatarFile,
          state.onlineMatch,     state.avatarCache,      state.onlineTasks,
          state.statusText,      state.dataDir,          state.endpoints.backendHost,
          state.endpoints.backendPort};
}

}  // namespace clankrow
