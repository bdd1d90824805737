# Cross-compiles for 64-bit Windows with Debian's clang 16 and lld 16, against the
# headers and libraries of the mingw-w64 GCC (POSIX threads flavour): a second
# compiler over the same code and the same runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwLocations.cmake)

# clang 16 or newer: it can keep each compile command line out of the PDB
# (-gno-codeview-command-line), which the release needs to be reproducible
# from any folder. Debian names each version's driver after its number.
find_program(KELTMPXX_CLANG NAMES clang-19 clang-18 clang-17 clang-16 NO_CMAKE_FIND_ROOT_PATH)
find_program(KELTMPXX_CLANGXX NAMES clang++-19 clang++-18 clang++-17 clang++-16 NO_CMAKE_FIND_ROOT_PATH)
if(NOT KELTMPXX_CLANG OR NOT KELTMPXX_CLANGXX)
  message(FATAL_ERROR "clang 16 or newer not found: install Debian's clang-16 (scripts/setup does).")
endif()
set(CMAKE_C_COMPILER   ${KELTMPXX_CLANG})
set(CMAKE_CXX_COMPILER ${KELTMPXX_CLANGXX})
set(CMAKE_C_COMPILER_TARGET   ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
# windres preprocesses with the mingw GCC; the resources are the same either way.
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)

# clang looks for a GCC installation named by version only ("12"); Debian's
# POSIX flavour lives in "12-posix", so name its C++ headers and libraries here,
# where that GCC's driver says they are.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${MINGW_GCC_DIR}/include/c++
    ${MINGW_GCC_DIR}/include/c++/${TOOLCHAIN_PREFIX}
    ${MINGW_GCC_DIR}/include/c++/backward)
# lld 16 or newer: lld 14 starts the export table's ordinals at 0 whatever the
# .def says. Debian names each version's ld.lld after its number.
find_program(KELTMPXX_LLD NAMES ld.lld-19 ld.lld-18 ld.lld-17 ld.lld-16 ld.lld NO_CMAKE_FIND_ROOT_PATH)
if(NOT KELTMPXX_LLD)
  message(FATAL_ERROR "ld.lld not found: install Debian's lld-16 (scripts/setup does).")
endif()
execute_process(COMMAND ${KELTMPXX_LLD} --version OUTPUT_VARIABLE lld_version_text)
string(REGEX MATCH "LLD ([0-9]+)" lld_version "${lld_version_text}")
if(CMAKE_MATCH_1 LESS 16)
  message(FATAL_ERROR "${KELTMPXX_LLD} is ${lld_version}; the DLL needs lld 16 or newer (Debian's lld-16).")
endif()

# -pthread brings in winpthreads, which the POSIX-flavour libstdc++ needs and
# which the GCC driver adds by itself.
set(linker_flags "-fuse-ld=lld --ld-path=${KELTMPXX_LLD} -L${MINGW_GCC_DIR} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${linker_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${linker_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${linker_flags}")

set(CMAKE_FIND_ROOT_PATH ${MINGW_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

