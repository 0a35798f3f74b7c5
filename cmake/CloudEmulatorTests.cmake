# Tests that talk to the local cloud emulator. Each test program is one ctest
# entry run through cmake/with-cloud-emulator, which starts the native
# emulator for it (the Windows tree uses the native tree's binary, so
# scripts/test builds the native tree first).
if(CMAKE_CROSSCOMPILING)
  set(_emulator_default
      ${PROJECT_SOURCE_DIR}/build/native/tools/cloud-emulator/tessivar-cloud-emulator)
else()
  set(_emulator_default ${CMAKE_BINARY_DIR}/tools/cloud-emulator/tessivar-cloud-emulator)
endif()
set(TESSIVAR_CLOUD_EMULATOR_BINARY ${_emulator_default} CACHE FILEPATH
    "The native cloud emulator that tests run against")

# tessivar_add_emulator_test(<name> SOURCES ... LIBS ... [EMULATOR_ARGS ...] [SUITES ...])
# Natively each of SUITES (GoogleTest suite names) is its own ctest entry with
# its own emulator, so they run in parallel; under Wine the program is one
# entry (one Wine start).
function(tessivar_add_emulator_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;EMULATOR_ARGS;SUITES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(launcher ${PROJECT_SOURCE_DIR}/cmake/with-cloud-emulator --emulator
               ${TESSIVAR_CLOUD_EMULATOR_BINARY} ${T_EMULATOR_ARGS} --)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME wine:${name} COMMAND ${launcher} ${CMAKE_CROSSCOMPILING_EMULATOR}
                                       $<TARGET_FILE:${name}> --gtest_color=no)
    set_tests_properties(wine:${name} PROPERTIES LABELS "wine;cloud-emulator" TIMEOUT 600)
  elseif(T_SUITES)
    foreach(suite ${T_SUITES})
      string(REPLACE "/" "." entry ${suite})
      add_test(NAME ${name}:${entry} COMMAND ${launcher} $<TARGET_FILE:${name}>
                                             --gtest_filter=${suite}.*)
      set_tests_properties(${name}:${entry} PROPERTIES LABELS "native;cloud-emulator" TIMEOUT 600)
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "native;cloud-emulator" TIMEOUT 600)
  endif()
endfunction()
