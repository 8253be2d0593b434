#include <new>

#include "app/run.h"
#include "io/checked_file.h"
#include "io/platform.h"

#ifdef _WIN32
// MinGW's start-up code expands wildcards in the command line unless the
// program defines this as 0; the argument must reach the run as typed.
extern "C" {
int _dowildcard = 0;
}
#endif

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::RunMemory);
  }
}
