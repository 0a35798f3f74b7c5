# nlohmann-json is header-only. Natively Debian's CMake package is used; the
# cross build must not see /usr/include as a whole (glibc headers), so it gets
# a directory that holds only a link to Debian's nlohmann/ folder.
if(NOT TARGET tessivar_nlohmann_json)
  add_library(tessivar_nlohmann_json INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(_json_dir ${CMAKE_BINARY_DIR}/third_party/nlohmann_json/include)
    file(MAKE_DIRECTORY ${_json_dir})
    if(NOT EXISTS ${_json_dir}/nlohmann)
      file(CREATE_LINK /usr/include/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
    endif()
    target_include_directories(tessivar_nlohmann_json SYSTEM INTERFACE ${_json_dir})
  else()
    find_package(nlohmann_json 3.9 REQUIRED)
    target_link_libraries(tessivar_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endif()
