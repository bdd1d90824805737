# What every target of ours is built with, carried by one INTERFACE target
# that each of them links: warnings, the Windows API level, and the runtimes
# linked in so that every binary imports system DLLs only.
add_library(build_options INTERFACE)
target_compile_options(build_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>)
target_compile_definitions(build_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_options(build_options INTERFACE -static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>)

# What the code of keltmpxx.dll is built with, on top of build_options: no
# exceptions and no run-time type information, so that the C++ runtime's
# exception support (its unwinder, terminate handler, demangler, and the
# thread-local state and thread library those need) stays out of the host's
# process. Linked PRIVATE by the libraries that make up the DLL; the samples,
# the tools and the tests keep the whole runtime.
add_library(dll_code INTERFACE)
target_compile_options(dll_code INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
# Each function and datum in a section of its own, so that the DLL's link
# (--gc-sections, module/CMakeLists.txt) keeps only what its code reaches.
target_compile_options(dll_code INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections -fdata-sections>)
# No compiler identification string in each object. The release build
# optimises the DLL's code for size: it waits on the registry and COM, and
# bench/RESULTS.md shows it no slower so.
target_compile_options(dll_code INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-fno-ident $<$<CONFIG:Release>:-Oz>>)
