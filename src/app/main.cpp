// Entry point of the clankrow executable.
#include <malloc.h>

#include <cstdio>

namespace {

// Importing a song allocates and frees a few hundred KiB. With glibc's defaults the freed top of the
// heap goes back to the kernel after every song and the page faults to take it again triple the time
// of a library import, so keep up to 64 MiB of freed memory in the process and serve blocks up to
// 32 MiB (glibc's ceiling) from the heap rather than from fresh mappings.
void TuneAllocatorForImports() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  TuneAllocatorForImports();
  // The window, the screens and the frame loop arrive with the application shell; until then the
  // executable proves that the game links and says so.
  std::puts("Clankrow 0.1.7: the chart, match and record cores are built; the game window comes later.");
  return 0;
}
