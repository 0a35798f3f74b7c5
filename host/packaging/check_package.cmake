# Makes the ZIP with CPack into a scratch folder and checks its name and that
# it holds the install folder under one top folder.
# cmake -DBUILD_DIR=... -DOUT=... -DNAME=... -P check_package.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
                RESULT_VARIABLE packed OUTPUT_QUIET)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${packed}")
endif()
set(zip ${OUT}/${NAME}.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${OUT}/*.zip)
  message(FATAL_ERROR "no ${NAME}.zip; made: ${made}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(TRANSFORM entries REPLACE "/$" "")
list(SORT entries)
set(expected "")
foreach(file configuring-a-cloud-project.txt data data/app.so data/engine_assets
             data/icudtl.dat engine.dll file_selector.dll screen_retriever.dll tessivar.exe
             window_manager.dll)
  list(APPEND expected ${NAME}/${file})
endforeach()
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${NAME}.zip holds\n  ${entries}\ninstead of\n  ${expected}")
endif()
