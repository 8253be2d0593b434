#include "info/output.h"

void TOutput::Flush() {
  Target.append(Buffer, Size);
  Size = 0;
}
