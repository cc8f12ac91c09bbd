# cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAME=<resource name> -DTYPE=<RT_ constant> -P EmbedResource.cmake
# Writes a source that adds the file's bytes to the program's resources under
# NAME when the program starts. The source also defines the function
# TarnwickResource_<NAME>, which the embedding names to the linker, so that a
# library's resources reach every program that links the library.
include(${CMAKE_CURRENT_LIST_DIR}/EmbedBytes.cmake)
embed_bytes(${INPUT} bytes)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include <cstdint>

#include \"platform/win/Resources.h\"

namespace {
const uint8_t kBytes[] = {
${bytes}};
struct Registrar {
  Registrar() { RegisterResource(\"${NAME}\", ${TYPE}, kBytes, sizeof(kBytes)); }
} registrar;
}  // namespace

extern \"C\" void TarnwickResource_${NAME}() {}
")
