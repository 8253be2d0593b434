# The benchmark harness: in-process timings (Google Benchmark), the input
# generator and the baseline program that bench/run_bench.py times against
# the tool. Off by default, so a plain build needs no benchmark library.
option(KORVEX_BUILD_BENCH "Build the benchmark harness in bench/" OFF)
if(KORVEX_BUILD_BENCH)
  add_subdirectory(bench)
endif()
