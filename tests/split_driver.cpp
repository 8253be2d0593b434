// korvex's splitter as korvex-unpack runs it: INPUT taken apart into DIR,
// no console, the input opened without waiting. Prints how the split ended,
// "END CODE LOCATION" (LOCATION as korvex's report writes it), for the
// comparison with korvex's own process under the fault seam.
#include <new>
#include <string>

#include "app/split.h"
#include "io/checked_file.h"
#include "platform/platform.h"
#include "text/bytes.h"

int main(int argc, char** argv) {
  PrepareProcess();
  if (argc != 3) return 2;
  TSplitRequest Request;
  TSplitResult Result;
  std::string Line;
  try {
    Request.Input = argv[1];
    const std::optional<TRunNames> Names = DeriveNames(LastPartOf(Request.Input));
    if (!Names) return 2;
    Request.Names = *Names;
    Request.Directory = NameInDirectory(argv[2], "");
    Request.Console = false;
    Request.OpenWithoutWaiting = true;
    Result = SplitAyFile(Request);
    AppendDecimal(Line, static_cast<unsigned>(Result.End));
    Line += ' ';
    AppendDecimal(Line, static_cast<unsigned>(Result.Code));
    Line += ' ';
    const std::string Report = FormatRunError(Result.Code, Result.Where);
    Line += Report.substr(Report.size() - 8);
    Line += '\n';
  } catch (const std::bad_alloc&) {
    // An allocation of the driver's own, not the splitter's, which reports
    // its own.
    Line.assign("driver\n");
  }
  OsWriteUnchecked(StdoutFd, Line.data(), Line.size());
  return 0;
}
