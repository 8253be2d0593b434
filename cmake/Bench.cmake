# The benchmark harness: in-process timings (Google Benchmark), the input
# generator and the baseline program that bench/run_bench.py times against
# the tool. Off by default, so a plain build needs no benchmark library.
option(KORVEX_BUILD_BENCH "Build the benchmark harness in bench/" OFF)

# The launcher that reports a command's peak resident memory, for the
# benchmarks' figures and for the tests that bound a run's memory; statically
# linked where it can be, so that its own size never hides the command's.
if((KORVEX_BUILD_BENCH OR KORVEX_BUILD_TESTS) AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(C -static KORVEX_HAVE_STATIC_C)
  add_executable(korvex_peak_rss bench/peak_rss.c)
  set_target_properties(korvex_peak_rss PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_options(korvex_peak_rss PRIVATE -O2)
  if(KORVEX_HAVE_STATIC_C)
    target_link_options(korvex_peak_rss PRIVATE -static)
  endif()
endif()

if(KORVEX_BUILD_BENCH)
  add_subdirectory(bench)
endif()
