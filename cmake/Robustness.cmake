# Robustness builds: the fault-injecting twin of the tool for the tests, and
# the fuzz target (fuzz/CMakeLists.txt).

# korvex_faulty is the tool compiled from the same sources with the fault
# seam of src/platform/fault_seam.h; the shipped korvex never contains it.
option(KORVEX_FAULT_INJECTION "Build korvex_faulty, the tool with fault injection, for the tests"
       ${KORVEX_BUILD_TESTS})
option(KORVEX_FUZZ "Build the fuzz target with libFuzzer (needs clang)" OFF)

if(KORVEX_FAULT_INJECTION)
  # The platform layer with the seam in its system calls; a program links it
  # in place of korvex_platform.
  add_library(korvex_platform_faulty STATIC src/platform/platform.cpp src/platform/file_shell.cpp
                                         src/platform/text_conversion.cpp src/platform/fault_seam.cpp)
  target_include_directories(korvex_platform_faulty PUBLIC src)
  target_compile_definitions(korvex_platform_faulty PRIVATE KORVEX_FAULT_INJECTION)
  target_compile_options(korvex_platform_faulty PRIVATE ${KORVEX_WARNINGS})

  add_executable(korvex_faulty ${KORVEX_SOURCES} src/app/main.cpp)
  target_include_directories(korvex_faulty PRIVATE src)
  target_link_libraries(korvex_faulty PRIVATE korvex_platform_faulty)
  target_compile_options(korvex_faulty PRIVATE ${KORVEX_WARNINGS})

  # korvex's splitter alone, as korvex-unpack runs it in process, with the
  # seam: its failures must be korvex's own (tests/unpack_core_test.cpp).
  add_executable(korvex_split_faulty ${KORVEX_SOURCES} tests/split_driver.cpp)
  target_include_directories(korvex_split_faulty PRIVATE src)
  target_link_libraries(korvex_split_faulty PRIVATE korvex_platform_faulty korvex_format)
  target_compile_options(korvex_split_faulty PRIVATE ${KORVEX_WARNINGS})

  # korvex-pack's twin, for its own sweep.
  get_target_property(KORVEX_PACK_SOURCES korvex_pack SOURCES)
  add_executable(korvex-pack_faulty ${KORVEX_PACK_SOURCES} src/pack/main.cpp)
  target_include_directories(korvex-pack_faulty PRIVATE src)
  target_link_libraries(korvex-pack_faulty PRIVATE korvex_platform_faulty)
  target_compile_options(korvex-pack_faulty PRIVATE ${KORVEX_WARNINGS})
  target_compile_definitions(korvex-pack_faulty PRIVATE KORVEX_VERSION="${PROJECT_VERSION}")

  # korvex-info's twin, for its own sweep.
  add_executable(korvex-info_faulty src/info/main.cpp)
  target_link_libraries(korvex-info_faulty PRIVATE korvex_info korvex_platform_faulty korvex_cli
    Threads::Threads)
  target_compile_options(korvex-info_faulty PRIVATE ${KORVEX_WARNINGS})
  target_compile_definitions(korvex-info_faulty PRIVATE KORVEX_VERSION="${PROJECT_VERSION}")
endif()

# The fuzz target, or with the tests its replay program, which runs the seed
# corpus and the kept inputs of fuzz/regressions as a test.
if(KORVEX_FUZZ OR (KORVEX_BUILD_TESTS AND NOT WIN32))
  add_subdirectory(fuzz)
endif()
