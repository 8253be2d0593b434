# Cross build for 64-bit Windows with MinGW-w64 (posix thread model),
# with the test programs run under wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win && ctest --test-dir build-win
#
# Debian 12 packages: g++-mingw-w64-x86-64-posix wine wine64
# (apt-get install --no-install-recommends is enough). Set WINEDEBUG=-all
# in the environment to keep wine's diagnostics off stderr; no display is
# needed for console programs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(KORVEX_MINGW_CC  NAMES ${KORVEX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(KORVEX_MINGW_CXX NAMES ${KORVEX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(KORVEX_MINGW_RC  NAMES ${KORVEX_MINGW_TRIPLE}-windres)

set(CMAKE_C_COMPILER   ${KORVEX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KORVEX_MINGW_CXX})
if(KORVEX_MINGW_RC)
  set(CMAKE_RC_COMPILER ${KORVEX_MINGW_RC})
endif()

# Look for libraries and headers only in the target's sysroot, for
# programs only on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the C and C++ run-times and winpthread statically, so that the .exe
# needs only the DLLs every Windows system has (KERNEL32, msvcrt).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Let ctest, add_test(NAME ... COMMAND <target>) and gtest_discover_tests run
# the target's programs under wine. The emulator is a command list: env sets
# WINEDEBUG=-all for every run, so wine's own messages (and Debian's "wine32
# is missing" hint) stay out of test output and test listings.
# Give -DCMAKE_CROSSCOMPILING_EMULATOR=... to run them some other way.
#
# wine starts its server and background services on first use, and they
# inherit that first process's output; ctest then waits for them (about
# three seconds per test). Create the prefix first, then start a server that
# stays (a lingering one can exit just as the next test's wine connects) and
# the services under it:
#
#   export WINEDEBUG=-all
#   wine wineboot </dev/null >/dev/null 2>&1
#   wineserver -w
#   wineserver -p </dev/null >/dev/null 2>&1
#   wine wineboot </dev/null >/dev/null 2>&1
#   ctest --test-dir build-win --output-on-failure
#   wineserver -k
#
# The first run also creates the wine prefix (~/.wine), a few seconds; give
# gtest_discover_tests a DISCOVERY_TIMEOUT well above its default of 5 s,
# or DISCOVERY_MODE PRE_TEST so that building does not need wine at all.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVEX_WINE NAMES wine wine64)
  find_program(KORVEX_ENV NAMES env)
  if(KORVEX_WINE AND KORVEX_ENV)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_ENV} WINEDEBUG=-all ${KORVEX_WINE})
  elseif(KORVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_WINE})
  endif()
endif()
