# Writes a C++ source holding script files as byte arrays, so the test
# program carries its corpus with it into any Wine prefix.
# cmake -DOUTPUT=file.cpp -DSEED_DIR=dir -DREGRESSION_DIR=dir -P EmbedScripts.cmake
set(arrays "")
set(serial 0)

function(append_table out table files)
  set(body "")
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    math(EXPR serial "${serial} + 1")
    # A trailing 0 keeps the array non-empty for an empty file.
    string(APPEND arrays "const unsigned char Script${serial}[] = {${bytes}0};\n")
    string(APPEND body "    {\"${name}\", std::string(reinterpret_cast<const char*>(Script${serial}), ${size})},\n")
  endforeach()
  set(serial ${serial} PARENT_SCOPE)
  set(arrays "${arrays}" PARENT_SCOPE)
  set(${out} "${${out}}const std::vector<ScriptFile> ${table} = {\n${body}};\n" PARENT_SCOPE)
endfunction()

file(GLOB SEEDS ${SEED_DIR}/*.regscript)
file(GLOB REGRESSIONS ${REGRESSION_DIR}/*.regscript)
set(tables "")
append_table(tables SeedScripts "${SEEDS}")
append_table(tables RegressionScripts "${REGRESSIONS}")
set(text "// Generated from tests/fuzz/corpus and tests/fuzz/regressions; do not edit.\n#include \"tests/fuzz/FuzzCorpus.h\"\n\nnamespace {\n${arrays}}  // namespace\n\n${tables}")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
