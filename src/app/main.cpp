#include <new>

#include "app/run.h"
#include "io/checked_file.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return Run(argc, argv);
  } catch (const TRunEnded& Ended) {
    // The usage lines are written outside the splitter.
    EndWithReport(Ended.Code, Ended.Where);
  } catch (const std::bad_alloc&) {
    EndWithReport(OutOfMemoryCode, TLocation::RunMemory);
  }
}
