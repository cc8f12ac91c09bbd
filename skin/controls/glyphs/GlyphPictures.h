#pragma once
// The edit buttons' glyphs and the shell's item pictures as PNG files, drawn
// at build time by MakeGlyphPictures.

#include <cstddef>

struct TGlyphPicture {
  const char* Name;
  const unsigned char* Data;
  size_t Size;
};

// "SF", "SR", "SD", "SE", "SC", then "" (the empty picture of any other kind).
extern const TGlyphPicture kEditButtonPictures[6];
// "file", "folder".
extern const TGlyphPicture kShellItemPictures[2];
