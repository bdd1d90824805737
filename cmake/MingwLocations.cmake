# Where the mingw-w64 GCC (POSIX threads flavour) keeps its own runtime and the
# target's headers and import libraries, as its driver reports them, rather
# than as one distribution lays them out. Sets MINGW_GCC_DIR (libgcc and the
# C++ headers) and MINGW_TARGET_ROOT (include/ and lib/ of the target).
set(MINGW_GCC_DRIVER ${TOOLCHAIN_PREFIX}-gcc-posix)
execute_process(COMMAND ${MINGW_GCC_DRIVER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE libgcc_failed)
execute_process(COMMAND ${MINGW_GCC_DRIVER} -print-file-name=libkernel32.a
                OUTPUT_VARIABLE kernel32 OUTPUT_STRIP_TRAILING_WHITESPACE)
if(libgcc_failed OR NOT IS_ABSOLUTE "${libgcc}" OR NOT IS_ABSOLUTE "${kernel32}")
  message(FATAL_ERROR "${MINGW_GCC_DRIVER} not found or not answering: install Debian's "
                      "g++-mingw-w64-x86-64-posix (scripts/setup does).")
endif()
get_filename_component(MINGW_GCC_DIR "${libgcc}" DIRECTORY)
get_filename_component(kernel32 "${kernel32}" ABSOLUTE)
get_filename_component(kernel32_dir "${kernel32}" DIRECTORY)
get_filename_component(MINGW_TARGET_ROOT "${kernel32_dir}" DIRECTORY)
