#pragma once
// Small pictures the library draws itself at build time (MakeGlyphPictures),
// as PNG files: the edit buttons' glyphs and the shell's item pictures.
// Stand-ins for pictures a program would otherwise keep among its resources.

#include <cstdint>
#include <vector>

#include "platform/rtl/SysUtils.h"

// An edit button's glyph, 48 x 24: two 24 x 24 states (normal, hot) side by
// side. Kind: "SF" open a file, "SR" a folder, "SD" a date, "SE" more ("..."),
// "SC" a calculator; any other kind is an empty picture.
std::vector<uint8_t> EditButtonPicture(const String& Kind);
// A 16 x 16 picture of a file or a folder.
std::vector<uint8_t> ShellItemPicture(bool Folder);
