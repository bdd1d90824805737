# What the package holds and how the binaries in it are made. Every build
# installs the same tree (runtime, SDK); the release build adds CodeView
# symbols in PDBs beside the binaries, strips the DWARF that the GCC-built
# runtime libraries bring along, and keeps time stamps and build paths out of
# what it ships.
option(KELTMPXX_RELEASE_IMAGE "CodeView PDBs, stripped and reproducible binaries (clang and lld)" OFF)
# The folder the PDBs name in place of this machine's: sources are
# C:/keltmpxx/src/..., a path a debugger's source path maps to a checkout.
set(KELTMPXX_PDB_ROOT "C:/keltmpxx")

if(KELTMPXX_RELEASE_IMAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELTMPXX_RELEASE_IMAGE needs clang and lld: configure with `cmake --preset release`.")
  endif()
  # lld keeps the DWARF of the GCC-built runtime libraries even with -s.
  find_program(KELTMPXX_STRIP NAMES llvm-strip-19 llvm-strip-18 llvm-strip-17 llvm-strip-16 llvm-strip
               NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KELTMPXX_STRIP)
    message(FATAL_ERROR "llvm-strip not found: install Debian's llvm (scripts/setup does).")
  endif()
  # Python writes the PE checksum after stripping.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # The release is the same bytes from any folder and any environment. What
  # reaches the PDBs: the compile command lines (kept out), the source and
  # build folders (mapped to fixed names), the linker's working folder
  # (-pdbsourcepath) and its command line, which names the PDB, the map and
  # the .def (given relative to the folder the linker runs in, see
  # link_path) and a -libpath: for each entry of the builder's LIBRARY_PATH,
  # which the clang driver adds by itself: the link runs without it.
  # -Brepro makes the PE time stamp a hash of the contents.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "KELTMPXX_RELEASE_IMAGE needs clang 16 or newer (-gno-codeview-command-line).")
  endif()
  target_compile_options(build_options INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-g -gcodeview -gno-codeview-command-line -ffile-compilation-dir=.
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}=${KELTMPXX_PDB_ROOT}/src
      -ffile-prefix-map=${PROJECT_BINARY_DIR}=${KELTMPXX_PDB_ROOT}/build>)
  target_link_options(build_options INTERFACE -Wl,-Xlink=-Brepro)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env --unset=LIBRARY_PATH)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env --unset=LIBRARY_PATH)
endif()

# link_path(<variable> <absolute path>) gives the path as the link command
# of a target of the current folder names it: relative to the folder the
# linker runs in (the build's top folder with Ninja, the target's folder
# otherwise), so that the command line the PDB records names no folder of
# this machine.
function(link_path variable path)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(link_dir ${CMAKE_BINARY_DIR})
  else()
    set(link_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  file(RELATIVE_PATH relative ${link_dir} ${path})
  set(${variable} ${relative} PARENT_SCOPE)
endfunction()

# ship_binary(<target> INSTALL_NAME <file name> PDB <name without .pdb>)
# installs the target's file under its shipped name into bin/ (component
# runtime) and, in the release build, its PDB beside it (component symbols).
function(ship_binary target)
  cmake_parse_arguments(ARG "" "INSTALL_NAME;PDB" "" ${ARGN})
  install(FILES $<TARGET_FILE:${target}> DESTINATION bin RENAME ${ARG_INSTALL_NAME} COMPONENT runtime)
  # The linker's map beside the binary: it names every object linked in, and
  # the release tests hold it against the package's third-party notices.
  link_path(map ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ARG_PDB}.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  if(NOT KELTMPXX_RELEASE_IMAGE)
    return()
  endif()
  set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ARG_PDB}.pdb)
  link_path(pdb_argument ${pdb})
  file(RELATIVE_PATH link_dir ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  # The CodeView record names the PDB file alone (%_PDB%), not its path here;
  # the linker's folder is written as its place below the fixed build root.
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb_argument} -Wl,-Xlink=-pdbaltpath:%_PDB%
                      -Wl,-Xlink=-pdbsourcepath:${KELTMPXX_PDB_ROOT}/build/${link_dir})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KELTMPXX_STRIP} --strip-debug $<TARGET_FILE:${target}>
    # The checksum the linker would write, which signing tools set too: a
    # signature taken off gives back these bytes exactly.
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pe-checksum.py $<TARGET_FILE:${target}>
    COMMENT "Stripping the DWARF sections of ${target}, writing its checksum"
    VERBATIM)
  install(FILES ${pdb} DESTINATION bin COMPONENT symbols)
endfunction()
