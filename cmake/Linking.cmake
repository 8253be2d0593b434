# How the korvex, korvex-pack and korvex-info executables are linked.
#
# A run is short (around a millisecond for a typical file), so the dynamic
# loader's work at every start (finding, mapping and relocating libstdc++,
# libm, libgcc_s and libc) would be most of it. With KORVEX_STATIC_RUNTIME
# the release executable (Release, MinSizeRel) is linked statically when the
# static C library is there, else with the C++ runtime linked in, else as
# usual. Other configurations keep the usual linking: valgrind sees through
# a static C library's allocator, and sanitizers need the shared runtime.
# Distributions that want shared runtimes turn the option off.
option(KORVEX_STATIC_RUNTIME "Link korvex statically, so that start-up needs no dynamic loader" ON)

if(KORVEX_STATIC_RUNTIME AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  include(CheckCXXSourceCompiles)
  set(_korvex_saved_link_options "${CMAKE_REQUIRED_LINK_OPTIONS}")
  set(_korvex_probe "#include <string>\nint main(int c, char** v) { return static_cast<int>(std::string(v[0], c).size()); }")

  # Fully static: no loader and no start-up relocation of the program
  # itself; measured the fastest start. Not for Windows, where only the
  # runtime libraries are linked in.
  if(NOT WIN32)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    check_cxx_source_compiles("${_korvex_probe}" KORVEX_LINKS_STATIC)
  endif()
  set(_korvex_release "$<CONFIG:Release,MinSizeRel>")
  if(KORVEX_LINKS_STATIC)
    foreach(_korvex_tool korvex korvex-pack korvex-info korvex-unpack)
      target_link_options(${_korvex_tool} PRIVATE "$<${_korvex_release}:-static>")
    endforeach()
  else()
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
    check_cxx_source_compiles("${_korvex_probe}" KORVEX_LINKS_STATIC_RUNTIME)
    if(KORVEX_LINKS_STATIC_RUNTIME)
      foreach(_korvex_tool korvex korvex-pack korvex-info korvex-unpack)
        target_link_options(${_korvex_tool} PRIVATE "$<${_korvex_release}:-static-libstdc++;-static-libgcc>")
      endforeach()
    endif()
  endif()
  set(CMAKE_REQUIRED_LINK_OPTIONS "${_korvex_saved_link_options}")
endif()
