// The Account Login scene's case: the screen's input applied to the shell (the user name setting
// with the profile and, logged out, the account following it; the saves; the login, avatar upload
// and ping requests), then the drawing. Main thread only.
#pragma once

#include "app/ShellState.h"
#include "ui/AccountLoginScreen.h"
#include "ui/FrameInput.h"

namespace clankrow {

void RunAccountLoginCase(ShellState& state, const FrameInput& input);

// What the case does with one frame's effects; tests call it too.
void ApplyAccountLoginEffects(ShellState& state, const AccountLoginEffects& effects);

// The screen as the shell draws it (also behind the online overlay).
void DrawAccountLoginOf(const ShellState& state);

}  // namespace clankrow
