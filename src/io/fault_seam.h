// Fault injection for the test build only (KORVEX_FAULT_INJECTION); the
// shipped tool is compiled without this file.
//
// Every checked operation of src/io/checked_file.cpp asks InjectedFault
// first. The environment variable KORVEX_FAULT arms one failure:
//   op:K:E      the K-th checked operation (counting from 1) fails with the
//               error number E, as if the operating system had refused it;
//   op:K:short  the K-th checked operation delivers fewer bytes than asked
//               for, when it is a read or a write (code 100 or 101);
//   alloc:K     the K-th allocation by operator new and every later one
//               throw std::bad_alloc.
// When KORVEX_FAULT_TRACE names a file, a run that ends normally writes into
// it one line per checked operation, its kind letter and the location it
// reports as eight hexadecimal digits, then "alloc" and the number of
// allocations made.
#pragma once

#include "io/locations.h"

enum class TOperation : char {
  Open = 'O',
  Create = 'C',
  SetPosition = 'S',
  GetPosition = 'P',
  GetSize = 'Z',
  Read = 'R',
  ReadByte = 'B',
  Write = 'W',
  WriteLine = 'L',
  Flush = 'X',  // closing a file that still holds buffered lines
  Close = 'F',
  Console = 'T',
};

// Counts one checked operation. Returns 0 to let it run, else the code it must
// fail with: the armed error number, or 100 or 101 for a short read or write.
int InjectedFault(TOperation Operation, TLocation Where);
