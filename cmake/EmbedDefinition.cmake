# cmake -DINPUT=<definition> -DOUTPUT=<source.cpp> -P EmbedDefinition.cmake
# Writes a source that registers the definition's text (as bytes, so any
# character of the text survives) when the program starts.
include(${CMAKE_CURRENT_LIST_DIR}/EmbedBytes.cmake)
embed_bytes(${INPUT} bytes)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include \"platform/vcl/Definitions.h\"

namespace {
const char kText[] = {
${bytes}0};
struct Registrar {
  Registrar() { RegisterWindowDefinition(kText); }
} registrar;
}  // namespace
")
