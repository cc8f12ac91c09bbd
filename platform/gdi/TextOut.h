#pragma once
// Text drawn into a device context: glyphs blended in the text colour,
// turned as the font says, with underlines and strike-outs. Not for callers.
// Design: docs/text-layout.md.

#include <string_view>
#include <vector>

#include "platform/gdi/Measuring.h"

namespace gdi {

// Draws text with its cell's top-left at device (x, y), turned as the font says; underlined: byte offsets
// of characters drawn underlined; dx: the caller's advances, one per character in stored order; laidOut:
// the shaped text's glyphs, already laid out. Caller holds TextLock.
void DrawRun(HDC__* dc, FontFace* face, int x, int y, std::string_view text, const Measure& m,
             const std::vector<size_t>* underlined, const int* dx = nullptr, const ShapedLine* laidOut = nullptr);

}  // namespace gdi
