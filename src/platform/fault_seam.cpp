#include "platform/fault_seam.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Nothing here allocates through operator new, so that the seam neither
// counts nor disturbs the allocations it watches.
namespace {

struct TTraceEntry {
  TOperation Operation;
  TLocation Where;
};

struct TSeam {
  bool Armed = false;
  // The calls that fail (0: none), each with its error number or
  // InjectedShortTransfer or InjectedNoTransfer.
  long FailOperations[MaxArmedCalls] = {};
  int FailCodes[MaxArmedCalls] = {};
  long FailAllocation = 0;  // 0: every allocation succeeds
  bool FailOnce = false;    // only allocation FailAllocation fails, not the later ones
  long Operations = 0;
  long Allocations = 0;
  const char* TracePath = nullptr;
  TTraceEntry* Trace = nullptr;
  long TraceCapacity = 0;
};

TSeam& Seam() {
  static TSeam State;
  return State;
}

void WriteTrace() {
  const TSeam& State = Seam();
  std::FILE* Out = std::fopen(State.TracePath, "w");
  if (Out == nullptr) return;
  for (long I = 0; I < State.Operations && I < State.TraceCapacity; ++I)
    std::fprintf(Out, "%c %08X\n", static_cast<char>(State.Trace[I].Operation),
                 static_cast<unsigned>(State.Trace[I].Where));
  std::fprintf(Out, "alloc %ld\n", State.Allocations);
  std::fclose(Out);
}

void Arm() {
  TSeam& State = Seam();
  State.Armed = true;
  if (const char* Fault = std::getenv("KORVEX_FAULT")) {
    char* End = nullptr;
    for (int I = 0; I < MaxArmedCalls && std::strncmp(Fault, "op:", 3) == 0; ++I) {
      State.FailOperations[I] = std::strtol(Fault + 3, &End, 10);
      if (*End == ':') {
        const char* Kind = End + 1;
        State.FailCodes[I] = std::strncmp(Kind, "short", 5) == 0  ? InjectedShortTransfer
                             : std::strncmp(Kind, "none", 4) == 0 ? InjectedNoTransfer
                                                                  : std::atoi(Kind);
      }
      const char* Next = std::strchr(Fault, ',');
      if (Next == nullptr) break;
      Fault = Next + 1;
    }
    if (std::strncmp(Fault, "alloc:", 6) == 0) {
      State.FailAllocation = std::strtol(Fault + 6, &End, 10);
      State.FailOnce = std::strcmp(End, ":once") == 0;
    }
  }
  State.TracePath = std::getenv("KORVEX_FAULT_TRACE");
  if (State.TracePath != nullptr) std::atexit(WriteTrace);
}

bool MovesBytes(TOperation Operation) {
  return Operation == TOperation::Read || Operation == TOperation::Write ||
         Operation == TOperation::Console;
}

}  // namespace

int InjectedFault(TOperation Operation, TLocation Where) {
  TSeam& State = Seam();
  if (!State.Armed) Arm();
  ++State.Operations;
  if (State.TracePath != nullptr) {
    if (State.Operations > State.TraceCapacity) {
      const long Capacity = State.TraceCapacity == 0 ? 1024 : 2 * State.TraceCapacity;
      void* Grown =
          std::realloc(State.Trace, static_cast<std::size_t>(Capacity) * sizeof(TTraceEntry));
      if (Grown != nullptr) {
        State.Trace = static_cast<TTraceEntry*>(Grown);
        State.TraceCapacity = Capacity;
      }
    }
    if (State.Operations <= State.TraceCapacity)
      State.Trace[State.Operations - 1] = {Operation, Where};
  }
  for (int I = 0; I < MaxArmedCalls; ++I) {
    if (State.Operations != State.FailOperations[I]) continue;
    const int Code = State.FailCodes[I];
    if (Code == InjectedShortTransfer || Code == InjectedNoTransfer)
      return MovesBytes(Operation) ? Code : 0;
    return Code;
  }
  return 0;
}

// Allocation failure: operator new counts every allocation and throws once the
// armed one is reached. Memory comes from malloc, so the library's own
// operator delete (free) matches it.
void* operator new(std::size_t Size) {
  TSeam& State = Seam();
  if (!State.Armed) Arm();
  ++State.Allocations;
  if (State.FailAllocation != 0 && (State.FailOnce ? State.Allocations == State.FailAllocation
                                                   : State.Allocations >= State.FailAllocation))
    throw std::bad_alloc();
  if (void* Memory = std::malloc(Size == 0 ? 1 : Size)) return Memory;
  throw std::bad_alloc();
}

// The library's temporary buffers (std::stable_sort's) come from the nothrow
// form: it counts and fails the same, as a null pointer, so that every
// allocation is from malloc and every delete below matches it.
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(Size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* Memory) noexcept { std::free(Memory); }
void operator delete(void* Memory, std::size_t) noexcept { std::free(Memory); }
void operator delete(void* Memory, const std::nothrow_t&) noexcept { std::free(Memory); }
