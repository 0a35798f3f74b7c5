# nlohmann::json (Debian's nlohmann-json3-dev, header-only) as the target
# nlohmann_json::nlohmann_json in both builds. The cross build cannot take
# /usr/include as a whole (glibc's headers would shadow MinGW's), so it sees a
# folder in the build tree that holds only a link to nlohmann's headers.
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  set(_json_include ${CMAKE_BINARY_DIR}/third_party/nlohmann_json/include)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/bootstrap (nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY ${_json_include})
  file(CREATE_LINK /usr/include/nlohmann ${_json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_json_include}
                        INTERFACE_INCLUDE_DIRECTORIES ${_json_include})
else()
  find_package(nlohmann_json 3.9 REQUIRED CONFIG)
endif()
