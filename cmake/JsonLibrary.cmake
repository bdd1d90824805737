# The JSON library the probe writes its report with and the tests read it
# with: Debian's nlohmann-json3-dev, header only. Its headers are copied into
# the build tree at configure time, so the target's include path never holds
# the host's /usr/include (whose C and C++ headers are not the target's).
find_file(NLOHMANN_JSON_HEADER nlohmann/json.hpp
  PATHS ${CMAKE_SYSTEM_PREFIX_PATH}
  PATH_SUFFIXES include
  NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT NLOHMANN_JSON_HEADER)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install Debian's nlohmann-json3-dev (scripts/setup does), "
                      "or set NLOHMANN_JSON_HEADER to the path of its json.hpp.")
endif()
# Debian ships the library as json.hpp and the headers it includes beside it
# (detail/, thirdparty/): the whole nlohmann folder goes.
get_filename_component(nlohmann_json_source_dir ${NLOHMANN_JSON_HEADER} DIRECTORY)
set(nlohmann_json_include_dir ${CMAKE_BINARY_DIR}/third-party/include)
file(REMOVE_RECURSE ${nlohmann_json_include_dir}/nlohmann)
file(COPY ${nlohmann_json_source_dir}/ DESTINATION ${nlohmann_json_include_dir}/nlohmann)
add_library(json_library INTERFACE)
# SYSTEM: our warning flags are not the library's business.
target_include_directories(json_library SYSTEM INTERFACE ${nlohmann_json_include_dir})
