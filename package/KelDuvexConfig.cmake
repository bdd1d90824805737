# The CMake package of the keltmpxx SDK, in lib/cmake/KelDuvex of the
# package folder:
#   find_package(KelDuvex CONFIG REQUIRED)   (the folder on CMAKE_PREFIX_PATH)
#   target_link_libraries(my-host PRIVATE KelDuvex::KelDuvex)
# The target carries the include folder (KelDuvex.h, KelDuvexClass.h),
# compiles the GUID definitions (KelDuvex_i.c) into the target that links it
# (link it to the host's executable alone, or the GUIDs are defined twice),
# and links ole32 and uuid (the system's own interface IDs).
get_filename_component(_kelduvex_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(KelDuvex_INCLUDE_DIR "${_kelduvex_prefix}/include")
if(NOT EXISTS "${KelDuvex_INCLUDE_DIR}/KelDuvex.h" OR NOT EXISTS "${KelDuvex_INCLUDE_DIR}/KelDuvex_i.c")
  set(KelDuvex_FOUND FALSE)
  set(KelDuvex_NOT_FOUND_MESSAGE "KelDuvex.h or KelDuvex_i.c is missing from ${KelDuvex_INCLUDE_DIR}")
  return()
endif()
if(NOT TARGET KelDuvex::KelDuvex)
  add_library(KelDuvex::KelDuvex INTERFACE IMPORTED)
  set_target_properties(KelDuvex::KelDuvex PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KelDuvex_INCLUDE_DIR}"
    INTERFACE_SOURCES "${KelDuvex_INCLUDE_DIR}/KelDuvex_i.c"
    INTERFACE_LINK_LIBRARIES "ole32;uuid")
endif()
# The definitions are C that compiles as C++ too: a project without C
# compiles them as C++.
get_property(_kelduvex_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "C" IN_LIST _kelduvex_languages)
  set_source_files_properties("${KelDuvex_INCLUDE_DIR}/KelDuvex_i.c" PROPERTIES LANGUAGE CXX)
endif()
unset(_kelduvex_languages)
unset(_kelduvex_prefix)
