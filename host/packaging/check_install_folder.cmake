# Installs the build into a scratch folder and checks that it holds exactly
# the files tessivar.exe needs at run time, and that no binary in it needs a
# DLL of the MinGW runtime (every one carries its own C and C++ runtime).
# cmake -DBUILD_DIR=... -DPREFIX=... -DOBJDUMP=... -P check_install_folder.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/install_files.cmake)
set(expected ${TESSIVAR_INSTALL_FILES})
file(GLOB_RECURSE found RELATIVE ${PREFIX} LIST_DIRECTORIES true ${PREFIX}/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "install folder holds\n  ${found}\ninstead of\n  ${expected}")
endif()

set(problems "")
set(binaries ${TESSIVAR_INSTALL_FILES})
list(FILTER binaries INCLUDE REGEX "\\.(exe|dll|so)$")
foreach(binary ${binaries})
  execute_process(COMMAND ${OBJDUMP} -p ${PREFIX}/${binary} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE dumped)
  if(NOT dumped EQUAL 0)
    list(APPEND problems "${binary}: not a PE file")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(dll MATCHES "^lib.*\\.dll$")
      list(APPEND problems "${binary} needs ${dll}")
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "binaries need the MinGW runtime:\n  ${problems}")
endif()
message(STATUS "install folder complete: ${found}")
