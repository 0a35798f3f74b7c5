# GoogleTest from Debian's sources, built with whichever compiler this tree
# uses, so the same tests run natively and (cross-compiled) under Wine.
enable_testing()
include(GoogleTest)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
endif()

# tessivar_add_test(<name> SOURCES ... LIBS ... [NATIVE_ONLY] [WINDOWS_ONLY] [LABELS ...])
# Natively every test case becomes its own ctest entry. Under Wine each test
# program is one entry (one Wine start per program instead of one per case),
# named "wine:<name>" so the summary shows what ran through Wine.
function(tessivar_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_NATIVE_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME wine:${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(wine:${name} PROPERTIES LABELS "wine;${T_LABELS}" TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "native;${T_LABELS}"
                         TIMEOUT 300)
  endif()
endfunction()

# tessivar_give_own_display(<test>...): under Wine these test programs run on
# an X display of their own (cmake/wine-run starts it) and in a Wine prefix
# of their own, one at a time: they test the keyboard focus, which a new
# window of another test program takes on a shared display, and which goes
# with the active window that a shared wineserver hands to another program
# that shows one.
function(tessivar_give_own_display)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT TESSIVAR_WINE_OWN_DISPLAY=1
               WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-own-display)
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK own_x_display)
endfunction()

# tessivar_add_benchmark(<name> SOURCES ... LIBS ...): native only.
function(tessivar_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CROSSCOMPILING OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
