// Fault injection for the test build only (KORVEX_FAULT_INJECTION); the
// shipped tool is compiled without this file.
//
// Every call of src/platform/platform.cpp that reaches the system asks
// InjectedFault first. The environment variable KORVEX_FAULT arms a failure:
//   op:K:E      the K-th such call (counting from 1) fails with the error
//               number E, as if the operating system had refused it;
//   op:K:short  the K-th call, when it is a read or a write, moves only the
//               first half of the bytes asked for, as the system may;
//   op:K:none   the K-th call, when it is a write, stores nothing and
//               reports no error (a read: finds the end);
//   alloc:K     the K-th allocation by operator new and every later one
//               throw std::bad_alloc;
//   alloc:K:once  only the K-th throws, as a large request fails where
//               small ones still succeed.
// Up to MaxArmedCalls "op:" failures may be armed at once, separated by
// commas (op:3:none,op:4:short).
// When KORVEX_FAULT_TRACE names a file, a run that ends normally writes into
// it one line per call, its kind letter and the location it reports as eight
// hexadecimal digits, then "alloc" and the number of allocations made.
#pragma once

#include "platform/locations.h"

enum class TOperation : char {
  Open = 'O',
  Create = 'C',
  FileInfo = 'I',  // the fstat of a file just opened
  Seek = 'S',
  Read = 'R',
  Write = 'W',
  Console = 'T',  // a write to standard output or standard error
  Sync = 'Y',
  Close = 'F',
  Rename = 'N',
  Resolve = 'L',      // a name's links resolved
  Permissions = 'P',  // a file's mode and owner set
};

// What InjectedFault returns for an armed short transfer, and for one that
// moves nothing.
inline constexpr int InjectedShortTransfer = -1;
inline constexpr int InjectedNoTransfer = -2;
inline constexpr int MaxArmedCalls = 8;

// Counts one call. Returns 0 to let it run, InjectedShortTransfer for a read
// or write that is to move half its bytes, InjectedNoTransfer for one that
// is to move none, else the error number it must fail with.
int InjectedFault(TOperation Operation, TLocation Where);
