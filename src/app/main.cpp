#include <new>

#include "app/run.h"
#include "io/checked_file.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::RunMemory);
  }
}
