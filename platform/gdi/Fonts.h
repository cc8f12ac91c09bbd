#pragma once
// The faces text is measured and drawn with: found through fontconfig
// (FontMatches.h), opened with FreeType once per file and size, and the
// glyphs measured and drawn from each kept with it. Not for callers.
//
// Glyphs are rendered with FreeType's normal hinting and 8-bit coverage, at
// whole-pixel advances without kerning, so a string's width is the sum of its
// glyphs' advances. One lock (TextLock) guards FreeType, the faces, their
// glyph caches and what is shaped from them.
// Design: docs/text-layout.md.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gdi/FontMatches.h"
#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/ShapingLibraries.h"

namespace gdi {

// A glyph as measured (its advance) and, once drawn, its coverage.
struct Glyph {
  int advance = 0;
  bool drawn = false;  // the coverage below is the glyph's (measuring needs only the advance)
  int left = 0;  // bitmap offset from the pen position
  int top = 0;   // rows above the baseline
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> coverage;
};

// A font file opened once (at one face index within it) and shared by every size drawn from it.
struct FaceFile {
  FT_Face face = nullptr;
  // What the file's layout rules do with the space, read at the first text shaped a word at a time
  // (Shaping.cpp): the glyphs its rules name together with the space, and of the glyphs that begin words,
  // whether any glyph a substitution may make of them is among those.
  bool spaceRulesRead = false;
  hb_set_t* besideSpace = nullptr;
  std::unordered_map<uint32_t, bool> beginsWordApart;
  ~FaceFile();
};

// One size of a face file. The file's glyph slot is shared: a size is made
// the file's active one before each glyph is loaded. A size measured from the
// measures kept from an earlier run opens its file at its first glyph loaded:
// glyphs whose advances were kept then are loaded only to be drawn.
//
// A character the face lacks is drawn and measured with the face fontconfig
// ranks next for the font among those that have it (a fallback), on the
// face's baseline; what each character is drawn with is looked up once per
// size. A character no installed face has is drawn as the face's own
// missing-glyph box.
struct FontFace {
  std::string path;
  int index = 0;
  std::shared_ptr<FaceFile> file;
  FT_Size size = nullptr;
  std::string family;
  bool emboldenSynthetic = false;
  bool obliqueSynthetic = false;
  int em = 0;
  TEXTMETRIC tm;
  int underlinePos = 1;  // rows below the baseline
  int underlineThickness = 1;
  int strikePos = 0;  // rows above the baseline
  std::unordered_map<char32_t, Glyph> glyphs;
  LOGFONT request;  // the font the face was made for (the first one, when sizes are shared)
  int requestWeight = FW_NORMAL;  // and its weight and slant, which fallbacks are ranked for
  bool requestItalic = false;
  // The face matched again when this one's file did not open: it draws and measures in its place.
  std::shared_ptr<FontFace> replacement;
  std::unordered_map<char32_t, FontFace*> fallbacks;  // nullptr: no face has the character
  struct RecentFallback {
    char32_t c = ~char32_t{0};
    FontFace* face = nullptr;
  };
  std::array<RecentFallback, 256> recentFallbacks;  // the fallbacks of characters looked up lately
  std::unordered_map<uint32_t, Glyph> indexed;  // glyphs by their index in the file, as shaped text draws them
  std::vector<int> indexAdvances;  // their advances by index, plus one (0: not loaded yet), as shaping reads them
  struct CharIndexSlot {
    char32_t c = ~char32_t{0};
    FT_UInt glyph = 0;
  };
  std::array<CharIndexSlot, 256> charIndexes;  // the file's glyph of characters looked up lately
  // The glyphs of characters (and of glyph indexes) measured or drawn lately, by their low byte: text
  // reads the same few over and over. They point into glyphs and indexed, whose glyphs stay where they are.
  struct RecentGlyph {
    uint32_t key = ~uint32_t{0};
    Glyph* glyph = nullptr;
  };
  std::array<RecentGlyph, 256> recentGlyphs, recentIndexed;
  hb_font_t* shaper = nullptr;  // this size for HarfBuzz, made at the first run shaped with it
  bool shaperTried = false;

  // Takes the text lock: the face file's list of sizes and its active size are shared.
  ~FontFace();
  // The face that draws for this one: itself, or the one matched again in its place.
  FontFace* Live();
  // The same, with its file open at this size; nullptr when no face opens.
  FontFace* Opened();
  // The face, opened, that draws c where this one (opened) lacks it; nullptr when none has it.
  FontFace* FallbackFor(char32_t c);
  // The glyph's advance: loaded (hinted, as drawn) but not rendered.
  int Advance(char32_t c) {
    const RecentGlyph& r = recentGlyphs[c & 0xFF];
    return r.key == c ? r.glyph->advance : Measured(c).advance;
  }
  // The glyph with its coverage, rendered at its first drawing.
  const Glyph& Drawn(char32_t c);
  // The glyph as measured (loaded at its first use), its coverage not yet rendered perhaps.
  Glyph& Measured(char32_t c);
  FT_GlyphSlot Load(char32_t c, Glyph& g);
  // The same by glyph index, of this face (opened) itself.
  FT_GlyphSlot LoadIndex(FT_UInt glyph, Glyph& g);
  int IndexAdvance(FT_UInt glyph);
  // The glyph of c in this face's (opened) file, 0 when it has none.
  FT_UInt CharIndex(char32_t c);
  const Glyph& DrawnIndex(FT_UInt glyph);
  // HarfBuzz's font for this face (opened), measuring with its hinted advances; nullptr when it cannot be made.
  hb_font_t* Shaper();
  // The text metrics made from the face's measures.
  void SetMetrics(const FaceMetrics& k, int weight, bool italic);
};

// The lock every text call holds while it measures, shapes or draws.
std::mutex& TextLock();

// A 26.6 fixed-point length in whole pixels.
inline int Round26(FT_Pos v) { return int((v + 32) >> 6); }

// The face a font handle draws with (opened at its first use), or the one
// drawing in its place; nullptr when none opens. Caller holds TextLock.
FontFace* FaceOf(HFONT font);
inline FontFace* DcFace(HDC__* dc) { return FaceOf(dc->st.font); }

// The character of UTF-8 text at byte i, i moved past it; a byte that begins
// no whole sequence reads as U+FFFD and is passed alone.
inline char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) {
    ++i;
    return n == 0 ? char32_t(c) : U'\uFFFD';
  }
  char32_t cp = n == 0 ? c : (c & (0x3F >> n));
  for (int k = 1; k <= n; ++k) {
    if ((b(i + size_t(k)) & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (b(i + size_t(k)) & 0x3F);
  }
  i += size_t(n) + 1;
  return cp;
}

}  // namespace gdi
