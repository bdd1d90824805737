# What the package holds and how the binaries in it are made. Every build
# installs the same tree (runtime, SDK); the release build adds CodeView
# symbols in PDBs beside the binaries, strips the DWARF that the GCC-built
# runtime libraries bring along, and keeps time stamps and build paths out of
# what it ships.
option(KELTMPXX_RELEASE_IMAGE "CodeView PDBs, stripped and reproducible binaries (clang and lld)" OFF)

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
  # Compile directories are written as ".", so the objects name no folder of
  # this machine; -Brepro makes the PE time stamp a hash of the contents.
  target_compile_options(build_options INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-g -gcodeview -ffile-compilation-dir=.>)
  target_link_options(build_options INTERFACE -Wl,-Xlink=-Brepro)
endif()

# ship_binary(<target> INSTALL_NAME <file name> PDB <name without .pdb>)
# installs the target's file under its shipped name into bin/ (component
# runtime) and, in the release build, its PDB beside it (component symbols).
function(ship_binary target)
  cmake_parse_arguments(ARG "" "INSTALL_NAME;PDB" "" ${ARGN})
  install(FILES $<TARGET_FILE:${target}> DESTINATION bin RENAME ${ARG_INSTALL_NAME} COMPONENT runtime)
  if(NOT KELTMPXX_RELEASE_IMAGE)
    return()
  endif()
  set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ARG_PDB}.pdb)
  # The CodeView record names the PDB file alone (%_PDB%), not its path here.
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} -Wl,-Xlink=-pdbaltpath:%_PDB%)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${KELTMPXX_STRIP} --strip-debug $<TARGET_FILE:${target}>
    COMMENT "Stripping the DWARF sections of ${target}"
    VERBATIM)
  install(FILES ${pdb} DESTINATION bin COMPONENT symbols)
endfunction()
