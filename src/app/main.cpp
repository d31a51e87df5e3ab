// Entry point of the clankrow executable.
#include <cstdio>

int main(int argc, char** argv) {
  // The window, the screens and the frame loop arrive with the application shell; until then the
  // executable proves that the game links and says so.
  std::puts("Clankrow 0.1.7: the chart, match and record cores are built; the game window comes later.");
  return 0;
}
