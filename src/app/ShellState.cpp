#include "app/ShellState.h"

namespace clankrow {

ShellState::~ShellState() {
  // Completion handlers hold references into this record, so no task may outlive any of it; the
  // works themselves only hold copies and return soon once transfers are cancelled.
  onlineTasks.clear();
}

}  // namespace clankrow
