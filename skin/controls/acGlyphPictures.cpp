/*
 * Hands out fresh copies of bytes from the built-in picture tables, found by a scan over the names
 * or by a folder index of 0 or 1.
 */
#include "skin/controls/acGlyphPictures.h"

#include "skin/controls/glyphs/GlyphPictures.h"

namespace {

std::vector<uint8_t> Bytes(const TGlyphPicture& p) { return std::vector<uint8_t>(p.Data, p.Data + p.Size); }

}  // namespace

std::vector<uint8_t> EditButtonPicture(const String& Kind) {
  const TGlyphPicture* p = kEditButtonPictures;
  while (*p->Name && Kind != p->Name) ++p;  // the last one, nameless, is the empty picture
  return Bytes(*p);
}

std::vector<uint8_t> ShellItemPicture(bool Folder) { return Bytes(kShellItemPictures[Folder ? 1 : 0]); }
