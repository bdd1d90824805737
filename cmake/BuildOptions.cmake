# What every target of ours is built with, carried by one INTERFACE target
# that each of them links: warnings, the Windows API level, and the runtimes
# linked in so that every binary imports system DLLs only.
add_library(build_options INTERFACE)
target_compile_options(build_options INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>)
target_compile_definitions(build_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_link_options(build_options INTERFACE -static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>)
