// Entry point of the clankrow executable.
//
// Besides the window's close button and the Main Menu's Quit, SIGTERM and SIGINT close the game the
// same way (settings, profiles and library saved). For automated runs only, the environment
// variable CLANKROW_EXIT_AFTER_FRAMES=<n> closes it after n frames, and CLANKROW_READY_FILE=<path>
// has it create that file once its first frame is shown; nothing else reads them.
#include <csignal>
#include <cstdlib>

#include "app/Startup.h"
#include "charts/TextParse.h"

namespace {

volatile std::sig_atomic_t closeRequested = 0;

void RequestClose(int) { closeRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
  clankrow::TuneAllocatorForImports();
  std::signal(SIGTERM, RequestClose);
  std::signal(SIGINT, RequestClose);
  clankrow::RunOptions options;
  options.closeFlag = &closeRequested;
  if (const char* frames = std::getenv("CLANKROW_EXIT_AFTER_FRAMES")) {
    options.exitAfterFrames = clankrow::ReadLeadingInt64(frames).value_or(-1);
  }
  if (const char* ready = std::getenv("CLANKROW_READY_FILE")) options.readyFile = ready;
  return clankrow::RunClankrow(argc, argv, options);
}
