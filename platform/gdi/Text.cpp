// Fonts through fontconfig and FreeType, text output and measuring, DrawText layout.
//
// Glyphs are rendered with FreeType's normal hinting and 8-bit coverage, at
// whole-pixel advances without kerning, so a string's width is the sum of its glyphs' advances.
// One lock guards FreeType, the face cache and the glyph caches.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/gdi/FontMatches.h"
#include "platform/gdi/GdiInternal.h"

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
  ~FaceFile() {
    if (face) FT_Done_Face(face);
  }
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

  // Takes the text lock: the face file's list of sizes and its active size are shared.
  ~FontFace();
  // The face that draws for this one: itself, or the one matched again in its place.
  FontFace* Live();
  // The same, with its file open at this size; nullptr when no face opens.
  FontFace* Opened();
  // The face, opened, that draws c where this one (opened) lacks it; nullptr when none has it.
  FontFace* FallbackFor(char32_t c);
  // The glyph's advance: loaded (hinted, as drawn) but not rendered.
  int Advance(char32_t c);
  // The glyph with its coverage, rendered at its first drawing.
  const Glyph& Drawn(char32_t c);
  FT_GlyphSlot Load(char32_t c, Glyph& g);
  // The text metrics made from the face's measures.
  void SetMetrics(const FaceMetrics& k, int weight, bool italic);
};

}  // namespace gdi

using namespace gdi;

namespace {

constexpr int kDefaultEm = 12;        // lfHeight 0
constexpr int kMaxEm = 2048;          // larger requests are clamped
const char kFallbackFamily[] = "DejaVu Sans";

// Faces that window definitions name but Debian does not ship, and the free faces
// drawn in their place: narrow sans faces whose advances are close enough that
// text laid out for the named face fits the same controls.
struct StandIn {
  const char* named;
  const char* face;
};
constexpr StandIn kStandIns[] = {{"Tahoma", "Liberation Sans"}, {"MS Sans Serif", "Liberation Sans"}};

std::mutex& TextLock() {
  static std::mutex m;
  return m;
}

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

}  // namespace

std::string gdi::FontEngineVersion() {
  FT_Int major = 0, minor = 0, patch = 0;
  if (FT_Library lib = Library()) FT_Library_Version(lib, &major, &minor, &patch);
  return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
}

namespace {

bool SameFamily(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int Round26(FT_Pos v) { return int((v + 32) >> 6); }

// The face file opened once for every size drawn from it; nullptr when FreeType cannot open it.
std::shared_ptr<FaceFile> OpenFile(const std::string& path, int index) {
  static std::map<std::pair<std::string, int>, std::weak_ptr<FaceFile>> files;
  std::weak_ptr<FaceFile>& slot = files[std::make_pair(path, index)];
  if (auto open = slot.lock()) return open;
  FT_Face face = nullptr;
  if (FT_New_Face(Library(), path.c_str(), index, &face) != 0) return nullptr;
  auto open = std::make_shared<FaceFile>();
  open->face = face;
  slot = open;
  return open;
}

// A new size of the file at em pixels, made the file's active one; nullptr when FreeType cannot make it.
FT_Size NewSize(FT_Face face, int em) {
  FT_Size size = nullptr;
  if (FT_New_Size(face, &size) != 0) return nullptr;
  if (FT_Activate_Size(size) != 0 || FT_Set_Pixel_Sizes(face, 0, FT_UInt(em)) != 0) {
    FT_Done_Size(size);
    return nullptr;
  }
  return size;
}

std::shared_ptr<FontFace> SizeOf(const FontMatch& m, const LOGFONT& lf, int weight, bool italic);

std::shared_ptr<FontFace> OpenFace(const LOGFONT& lf) {
  if (!Library()) return nullptr;
  const bool italic = lf.lfItalic != 0;
  const int weight = lf.lfWeight > 0 ? int(lf.lfWeight) : FW_NORMAL;
  std::string requested(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  if (requested.empty()) requested = kFallbackFamily;
  for (const StandIn& s : kStandIns)
    if (SameFamily(requested, s.named)) requested = s.face;
  FontMatch m;
  bool found = MatchFont(requested, weight, italic, m);
  // Anything fontconfig substitutes for a missing family would measure differently per machine.
  if (!found || !SameFamily(m.family, requested)) found = MatchFont(kFallbackFamily, weight, italic, m);
  return found ? SizeOf(m, lf, weight, italic) : nullptr;
}

// The size of the matched face for the font. Sizes by file, size and synthesis
// are shared by every font handle that asks for the same.
std::shared_ptr<FontFace> SizeOf(const FontMatch& m, const LOGFONT& lf, int weight, bool italic) {
  static std::map<std::tuple<std::string, int, int, bool, bool>, std::weak_ptr<FontFace>> cache;
  const bool wantBold = weight >= FW_SEMIBOLD, haveBold = m.weight >= FC_WEIGHT_DEMIBOLD;
  const bool wantItalic = italic, haveItalic = m.slant != FC_SLANT_ROMAN;
  const bool bold = wantBold && !haveBold, oblique = wantItalic && !haveItalic;
  const auto made = [&](int em) {
    auto f = std::make_shared<FontFace>();
    f->path = m.file;
    f->index = m.index;
    f->family = m.family;
    f->em = em;
    f->emboldenSynthetic = bold;
    f->obliqueSynthetic = oblique;
    f->request = lf;
    f->requestWeight = weight;
    f->requestItalic = italic;
    // Text measured in an earlier run measures the same without loading its glyphs.
    if (const Advances* kept = KeptAdvances(m.file, m.index, em, bold, oblique)) {
      f->glyphs.reserve(kept->size());
      for (const auto& [c, advance] : *kept) f->glyphs[c].advance = advance;
    }
    return f;
  };
  // A size already open at a character height is shared as it is; one
  // measured in an earlier run is measured as then, and opened when drawn.
  if (lf.lfHeight <= 0) {
    const int em = std::clamp(lf.lfHeight < 0 ? int(-lf.lfHeight) : kDefaultEm, 1, kMaxEm);
    std::weak_ptr<FontFace>& slot = cache[std::make_tuple(m.file, m.index, em, bold, oblique)];
    if (auto cached = slot.lock()) return cached;
    FaceMetrics kept;
    if (KeptMetrics(m.file, m.index, em, bold, oblique, kept)) {
      auto f = made(em);
      f->SetMetrics(kept, weight, italic);
      slot = f;
      return f;
    }
  }

  std::shared_ptr<FaceFile> file = OpenFile(m.file, m.index);
  if (!file) {
    // The file does not open as a font: fontconfig answers again without it.
    RejectFontFile(m.file);
    return OpenFace(lf);
  }
  FT_Face face = file->face;
  int em;
  if (lf.lfHeight < 0) {
    em = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // Cell height: ascent plus descent of the face.
    const int cell = face->ascender - face->descender;
    em = cell > 0 ? int((int64_t(lf.lfHeight) * face->units_per_EM + cell / 2) / cell) : lf.lfHeight;
  } else {
    em = kDefaultEm;
  }
  em = std::clamp(em, 1, kMaxEm);
  const auto key = std::make_tuple(m.file, m.index, em, bold, oblique);
  if (auto cached = cache[key].lock()) return cached;
  FT_Size size = NewSize(face, em);
  if (!size) return nullptr;
  auto f = made(em);
  f->file = std::move(file);
  f->size = size;
  const FT_Size_Metrics& sm = size->metrics;
  FaceMetrics k;
  k.ascent = Round26(sm.ascender);
  k.descent = Round26(-sm.descender);
  k.maxWidth = Round26(sm.max_advance);
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->xAvgCharWidth > 0) {
    k.aveWidth = Round26(FT_MulFix(os2->xAvgCharWidth, sm.x_scale));
    if (os2->yStrikeoutPosition > 0) k.strikePos = Round26(FT_MulFix(os2->yStrikeoutPosition, sm.y_scale));
  }
  k.underlinePos = std::max(1, Round26(-FT_MulFix(face->underline_position, sm.y_scale)));
  k.underlineThickness = std::max(1, Round26(FT_MulFix(face->underline_thickness, sm.y_scale)));
  if (k.strikePos <= 0) k.strikePos = k.ascent / 3;
  if (k.aveWidth <= 0) k.aveWidth = f->Advance(U'x');
  f->SetMetrics(k, weight, italic);
  KeepMetrics(m.file, m.index, em, bold, oblique, k);
  cache[key] = f;
  return f;
}

}  // namespace

void FontFace::SetMetrics(const FaceMetrics& k, int weight, bool italic) {
  tm.tmAscent = k.ascent;
  tm.tmDescent = k.descent;
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, int(tm.tmHeight) - em);
  tm.tmMaxCharWidth = k.maxWidth;
  tm.tmAveCharWidth = k.aveWidth;
  tm.tmWeight = weight;
  tm.tmItalic = italic ? 1 : 0;
  underlinePos = k.underlinePos;
  underlineThickness = k.underlineThickness;
  strikePos = k.strikePos;
}

FontFace::~FontFace() {
  std::lock_guard lock(TextLock());
  if (size) FT_Done_Size(size);
  glyphs.clear();
  file.reset();
}

FontFace* FontFace::Live() {
  FontFace* f = this;
  while (f->replacement) f = f->replacement.get();
  return f;
}

FontFace* FontFace::Opened() {
  FontFace* f = Live();
  if (f->size) return f;
  // Measured from the kept measures so far: the file opens now.
  if (!f->file) f->file = OpenFile(f->path, f->index);
  if (f->file) f->size = NewSize(f->file->face, f->em);
  if (f->size) return f;
  // The file no longer opens as a font: fontconfig answers again without it,
  // and the face it gives draws (and, from now on, measures) in this one's place.
  f->file.reset();
  RejectFontFile(f->path);
  f->replacement = OpenFace(f->request);
  if (f->replacement.get() == f) f->replacement.reset();
  return f->replacement ? f->replacement->Opened() : nullptr;
}

FontFace* FontFace::FallbackFor(char32_t c) {
  if (const auto known = fallbacks.find(c); known != fallbacks.end()) return known->second;
  // Fallback sizes stay open for the rest of the run, as few as the scripts drawn.
  static auto* const sizes = new std::map<FontFace*, std::shared_ptr<FontFace>>;
  FontFace* found = nullptr;
  FontMatch m;
  if (MatchFallback(family, requestWeight, requestItalic, c, m) && !(m.file == path && m.index == index)) {
    LOGFONT lf = request;
    lf.lfHeight = -em;
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    std::strncpy(lf.lfFaceName, m.family.c_str(), LF_FACESIZE - 1);
    if (std::shared_ptr<FontFace> other = SizeOf(m, lf, requestWeight, requestItalic)) {
      found = other->Opened();
      (*sizes)[other.get()] = std::move(other);
    }
    if (found && (found == this || FT_Get_Char_Index(found->file->face, c) == 0)) found = nullptr;
  }
  fallbacks[c] = found;
  return found;
}

// Loads c into its face's glyph slot at this size, synthesised as that face is, and sets g's advance;
// the slot then holds the glyph's outline, or nullptr when it cannot be loaded.
FT_GlyphSlot FontFace::Load(char32_t c, Glyph& g) {
  FontFace* own = Opened();
  if (!own) return nullptr;
  FontFace* from = own;
  FT_UInt glyph = FT_Get_Char_Index(own->file->face, c);
  // Control characters have no glyph in any face.
  if (glyph == 0 && c >= 0x20 && (c < 0x7F || c >= 0xA0))
    if (FontFace* other = own->FallbackFor(c)) {
      from = other;
      glyph = FT_Get_Char_Index(other->file->face, c);
    }
  FT_Face face = from->file->face;
  if (FT_Activate_Size(from->size) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
    return nullptr;
  FT_GlyphSlot slot = face->glyph;
  if (from->obliqueSynthetic) FT_GlyphSlot_Oblique(slot);
  if (from->emboldenSynthetic) FT_GlyphSlot_Embolden(slot);
  g.advance = Round26(slot->advance.x);
  // Kept as the font's own, so that the next run measures it without looking for its face.
  KeepAdvance(own->path, own->index, own->em, own->emboldenSynthetic, own->obliqueSynthetic, c, g.advance);
  return slot;
}

int FontFace::Advance(char32_t c) {
  auto it = glyphs.find(c);
  if (it != glyphs.end()) return it->second.advance;
  Glyph& g = glyphs[c];
  Load(c, g);
  return g.advance;
}

const Glyph& FontFace::Drawn(char32_t c) {
  Glyph& g = glyphs[c];
  if (g.drawn) return g;
  g.drawn = true;
  FT_GlyphSlot slot = Load(c, g);
  if (!slot || FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = int(bm.width);
  g.rows = int(bm.rows);
  g.coverage.resize(size_t(g.width) * size_t(g.rows));
  for (int y = 0; y < g.rows; ++y)
    std::memcpy(g.coverage.data() + size_t(y) * size_t(g.width), bm.buffer + ptrdiff_t(y) * bm.pitch,
                size_t(g.width));
  return g;
}

namespace {

// Caller holds TextLock.
FontFace* FaceOf(HFONT font) {
  HFONT__* f = As<HFONT__>(font, OBJ_FONT);
  if (!f) return nullptr;
  if (!f->face) f->face = OpenFace(f->log);
  return f->face ? f->face->Live() : nullptr;
}

FontFace* DcFace(HDC__* dc) { return FaceOf(dc->st.font); }

char32_t NextCodePoint(std::string_view s, size_t& i) {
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

// Tab stops every eight average character widths from the line start, when expanding tabs.
struct Measure {
  FontFace* face;
  int tabWidth = 0;  // 0: tabs are ordinary characters
  int Advance(char32_t c, int x) const {
    if (c == U'\t' && tabWidth > 0) return (x / tabWidth + 1) * tabWidth - x;
    return face->Advance(c);
  }
  int Width(std::string_view s) const {
    int x = 0;
    for (size_t i = 0; i < s.size();) x += Advance(NextCodePoint(s, i), x);
    return x;
  }
};

template <class Fn>
void BlendCoverage(HDC__* dc, int gx, int gy, int w, int h, Fn&& coverageAt, COLORREF color) {
  HBITMAP__* b = dc->st.bitmap;
  const uint32_t c = ColorToBgra(color);
  const uint32_t cr = (c >> 16) & 255, cg = (c >> 8) & 255, cb = c & 255;
  dc->visible.ForEachRectIn(RECT{gx, gy, gx + w, gy + h}, [&](const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t a = coverageAt(x - gx, y - gy);
        if (a == 0) continue;
        const uint32_t d = b->Read(x, y), ia = 255 - a;
        const uint32_t nr = Div255(cr * a + ((d >> 16) & 255) * ia);
        const uint32_t ng = Div255(cg * a + ((d >> 8) & 255) * ia);
        const uint32_t nb = Div255(cb * a + (d & 255) * ia);
        b->Write(x, y, (nr << 16) | (ng << 8) | nb);
      }
  });
}

// Text turned about its reference point by the font's escapement, in quarter turns counter-clockwise
// (other angles are drawn level). Maps rectangles of the level text, relative to the reference point,
// onto the device.
struct Turn {
  int quarters = 0;
  int x = 0, y = 0;
  static int QuartersOf(const HFONT__* hf) {
    if (!hf) return 0;
    const int e = ((hf->log.lfEscapement % 3600) + 3600) % 3600;
    return e % 900 == 0 ? e / 900 : 0;
  }
  RECT Map(int u0, int v0, int u1, int v1) const {
    switch (quarters) {
      case 1: return RECT{x + v0, y - u1, x + v1, y - u0};   // reads upward
      case 2: return RECT{x - u1, y - v1, x - u0, y - v0};   // upside down
      case 3: return RECT{x - v1, y + u0, x - v0, y + u1};   // reads downward
      default: return RECT{x + u0, y + v0, x + u1, y + v1};
    }
  }
  // The level pixel (a, b) of a w x h block that lands at (dx, dy) of its mapped rectangle.
  void Back(int dx, int dy, int w, int h, int& a, int& b) const {
    switch (quarters) {
      case 1: a = w - 1 - dy; b = dx; break;
      case 2: a = w - 1 - dx; b = h - 1 - dy; break;
      case 3: a = dy; b = h - 1 - dx; break;
      default: a = dx; b = dy; break;
    }
  }
};

// Draws text with its cell's top-left at device (x, y), turned as the font says. Caller holds TextLock.
void DrawRun(HDC__* dc, FontFace* face, int x, int y, std::string_view text, const Measure& m,
             const std::vector<size_t>* underlined) {
  const HFONT__* hf = As<HFONT__>(dc->st.font, OBJ_FONT);
  const Turn t{Turn::QuartersOf(hf), x, y};
  // Rendered first, so that measuring the run does not load its glyphs once more.
  for (size_t i = 0; i < text.size();)
    if (const char32_t c = NextCodePoint(text, i); c != U'\t' || m.tabWidth == 0) face->Drawn(c);
  const int width = m.Width(text);
  const int baseline = face->tm.tmAscent;
  auto fill = [&](int u0, int v0, int u1, int v1, COLORREF c) { FillDeviceRect(dc, t.Map(u0, v0, u1, v1), c); };
  if (dc->st.bkMode == OPAQUE) fill(0, 0, width, face->tm.tmHeight, dc->st.bkColor);
  const COLORREF color = dc->st.textColor;
  int penX = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = NextCodePoint(text, i);
    const int adv = m.Advance(c, penX);
    if (c != U'\t' || m.tabWidth == 0) {
      const Glyph& g = face->Drawn(c);
      if (g.width > 0 && g.rows > 0) {
        const int u0 = penX + g.left, v0 = baseline - g.top;
        const RECT r = t.Map(u0, v0, u0 + g.width, v0 + g.rows);
        BlendCoverage(
            dc, r.left, r.top, r.right - r.left, r.bottom - r.top,
            [&](int dx, int dy) {
              int a = 0, b = 0;
              t.Back(dx, dy, g.width, g.rows, a, b);
              return uint32_t(g.coverage[size_t(b) * size_t(g.width) + size_t(a)]);
            },
            color);
      }
    }
    if (underlined && std::find(underlined->begin(), underlined->end(), at) != underlined->end())
      fill(penX, baseline + face->underlinePos, penX + adv, baseline + face->underlinePos + face->underlineThickness,
           color);
    penX += adv;
  }
  if (hf && hf->log.lfUnderline)
    fill(0, baseline + face->underlinePos, width, baseline + face->underlinePos + face->underlineThickness, color);
  if (hf && hf->log.lfStrikeOut)
    fill(0, baseline - face->strikePos, width, baseline - face->strikePos + face->underlineThickness, color);
}

HDC__* DrawDc(HDC h) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  return (dc && dc->st.bitmap) ? dc : nullptr;
}

}  // namespace

bool GetFontFamilyName(HFONT font, char* name, int size) {
  std::lock_guard lock(TextLock());
  FontFace* f = FaceOf(font);
  if (!f || !name || size <= 0) return false;
  std::strncpy(name, f->family.c_str(), size_t(size) - 1);
  name[size - 1] = 0;
  return true;
}

namespace {

// Caller holds TextLock.
BOOL FontMetricsOf(HFONT font, TEXTMETRIC* metrics) {
  FontFace* f = FaceOf(font);
  if (!f) return FALSE;
  *metrics = f->tm;
  const HFONT__* hf = As<HFONT__>(font, OBJ_FONT);
  metrics->tmUnderlined = hf && hf->log.lfUnderline;
  metrics->tmStruckOut = hf && hf->log.lfStrikeOut;
  return TRUE;
}

// Caller holds TextLock.
BOOL FaceExtent(HFONT font, const char* text, int length, SIZE* size) {
  if (!size || length < 0 || (!text && length > 0)) return FALSE;
  FontFace* f = FaceOf(font);
  if (!f) return FALSE;
  size->cx = Measure{f}.Width(std::string_view(text ? text : "", size_t(length)));
  size->cy = f->tm.tmHeight;
  return TRUE;
}

// The font a new DC measures with once the handle is selected into it.
HFONT SelectedFont(HFONT font) {
  return Lookup(font, OBJ_FONT) ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

}  // namespace

BOOL GetTextMetrics(HDC h, TEXTMETRIC* metrics) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc || !metrics) return FALSE;
  std::lock_guard lock(TextLock());
  return FontMetricsOf(dc->st.font, metrics);
}

BOOL GetTextExtentPoint32(HDC h, const char* text, int length, SIZE* size) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc) return FALSE;
  std::lock_guard lock(TextLock());
  return FaceExtent(dc->st.font, text, length, size);
}

BOOL GetFontTextMetrics(HFONT font, TEXTMETRIC* metrics) {
  if (!metrics) return FALSE;
  font = SelectedFont(font);
  std::lock_guard lock(TextLock());
  return FontMetricsOf(font, metrics);
}

BOOL GetFontTextExtent(HFONT font, const char* text, int length, SIZE* size) {
  font = SelectedFont(font);
  std::lock_guard lock(TextLock());
  return FaceExtent(font, text, length, size);
}

BOOL TextOut(HDC h, int x, int y, const char* text, int length) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0 || (!text && length > 0)) return FALSE;
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return FALSE;
  const POINT p = dc->ToSurface(x, y);
  DrawRun(dc, f, p.x, p.y, std::string_view(text ? text : "", size_t(length)), Measure{f}, nullptr);
  return TRUE;
}

BOOL ExtTextOut(HDC h, int x, int y, UINT options, const RECT* r, const char* text, int length, const int*) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0) return FALSE;
  if (r && (options & ETO_OPAQUE)) {
    FillDeviceRect(dc, dc->ToSurface(*r), dc->st.bkColor);
  }
  if (length == 0) return TRUE;
  if (!r || !(options & ETO_CLIPPED)) return TextOut(h, x, y, text, length);
  SaveDC(h);
  IntersectClipRect(h, r->left, r->top, r->right, r->bottom);
  const BOOL ok = TextOut(h, x, y, text, length);
  RestoreDC(h, -1);
  return ok;
}

// ---- DrawText ----

namespace {

struct Line {
  size_t begin = 0, end = 0;  // byte range in the prepared text
  bool ellipsis = false;      // "..." follows the range
  size_t tail = 0, tailEnd = 0;  // a path's last part, kept after the "..."
};

struct Layout {
  std::string text;                // without prefix marks
  std::vector<size_t> underlined;  // byte offsets of prefixed characters
  std::vector<Line> lines;
  std::vector<int> widths;
};

size_t NextIndex(std::string_view s, size_t i) {
  NextCodePoint(s, i);
  return i;
}

void Prepare(std::string_view src, UINT format, Layout& out) {
  const bool prefixes = !(format & DT_NOPREFIX);
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (prefixes && c == '&') {
      if (i + 1 < src.size() && src[i + 1] == '&') {
        out.text += '&';
        ++i;
      } else if (i + 1 < src.size() && !(format & DT_HIDEPREFIX)) {
        out.underlined.push_back(out.text.size());
      }
      continue;
    }
    if ((format & DT_SINGLELINE) && (c == '\r' || c == '\n')) continue;
    // CR LF, LF and a lone CR each end a line.
    if (c == '\r') {
      if (i + 1 < src.size() && src[i + 1] == '\n') continue;
      out.text += '\n';
      continue;
    }
    out.text += c;
  }
}

// Greedy word wrap of one paragraph [b, e) into lines of at most maxWidth.
void Wrap(const Layout& l, size_t b, size_t e, int maxWidth, bool breakWords, const Measure& m,
          std::vector<Line>& lines) {
  const std::string_view s = l.text;
  auto width = [&](size_t x, size_t y) { return m.Width(s.substr(x, y - x)); };
  auto trimEnd = [&](size_t x, size_t y) {
    while (y > x && s[y - 1] == ' ') --y;
    return y;
  };
  size_t start = b;
  while (true) {
    size_t lineEnd = start;  // end of the last word that fits
    size_t i = start;
    while (i < e) {
      size_t wordEnd = i;
      while (wordEnd < e && s[wordEnd] == ' ') ++wordEnd;
      while (wordEnd < e && s[wordEnd] != ' ') ++wordEnd;
      if (lineEnd != start && width(start, trimEnd(start, wordEnd)) > maxWidth) break;
      if (lineEnd == start && width(start, trimEnd(start, wordEnd)) > maxWidth && breakWords) {
        // A single word wider than the line: cut it at the last character that fits.
        size_t cut = start, k = start;
        while (k < wordEnd) {
          const size_t next = NextIndex(s, k);
          if (cut != start && width(start, next) > maxWidth) break;
          cut = next;
          k = next;
        }
        lineEnd = cut;
        i = cut;
        break;
      }
      lineEnd = wordEnd;
      i = wordEnd;
    }
    if (lineEnd == start) lineEnd = e;  // empty paragraph
    lines.push_back(Line{start, trimEnd(start, lineEnd)});
    start = lineEnd;
    while (start < e && s[start] == ' ') ++start;
    if (start >= e) break;
  }
}

}  // namespace

int DrawText(HDC h, const char* text, int length, RECT* r, UINT format) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc || !r || (!text && length != 0)) return 0;
  const std::string_view src(text ? text : "", length < 0 ? std::strlen(text) : size_t(length));
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return 0;
  Measure m{f, (format & DT_EXPANDTABS) ? 8 * int(f->tm.tmAveCharWidth) : 0};
  Layout l;
  Prepare(src, format, l);
  const int maxWidth = r->right - r->left;
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  size_t p = 0;
  while (p <= l.text.size() && !l.text.empty()) {
    size_t e = l.text.find('\n', p);
    if (e == std::string::npos) e = l.text.size();
    if (wrap) {
      Wrap(l, p, e, maxWidth, (format & DT_EDITCONTROL) != 0, m, l.lines);
    } else {
      l.lines.push_back(Line{p, e});
    }
    p = e + 1;
  }
  const bool ellipsis = (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) != 0;
  const int dotsWidth = m.Width("...");
  for (Line& line : l.lines) {
    const std::string_view s = std::string_view(l.text).substr(line.begin, line.end - line.begin);
    int w = m.Width(s);
    if (ellipsis && w > maxWidth) {
      // A path keeps its last part (from the last separator on) after the
      // "..."; words are cut whole; otherwise whole characters go from the end.
      std::string_view head = s;
      if (format & DT_PATH_ELLIPSIS) {
        const size_t sep = s.find_last_of("\\/");
        if (sep != std::string_view::npos && sep > 0) {
          line.tail = line.begin + sep;
          line.tailEnd = line.end;
          head = s.substr(0, sep);
        }
      }
      const int tailWidth = m.Width(std::string_view(l.text).substr(line.tail, line.tailEnd - line.tail));
      size_t keep = 0;
      for (size_t i = 0; i < head.size();) {
        const size_t next = NextIndex(head, i);
        if (m.Width(head.substr(0, next)) + dotsWidth + tailWidth > maxWidth) break;
        i = next;
        if ((format & DT_WORD_ELLIPSIS) && !(format & DT_PATH_ELLIPSIS) && next < head.size() && head[next] != ' ' &&
            head[next] != '\t')
          continue;  // inside a word
        keep = next;
      }
      line.end = line.begin + keep;
      line.ellipsis = true;
      w = m.Width(std::string_view(l.text).substr(line.begin, keep)) + dotsWidth + tailWidth;
    }
    l.widths.push_back(w);
  }
  const int lineHeight = f->tm.tmHeight + ((format & DT_EXTERNALLEADING) ? f->tm.tmExternalLeading : 0);
  const int total = lineHeight * int(l.lines.size());
  int maxLine = 0;
  for (int w : l.widths) maxLine = std::max(maxLine, w);
  if (format & DT_CALCRECT) {
    r->right = r->left + maxLine;
    r->bottom = r->top + total;
    return total;
  }
  if (!dc->st.bitmap) return 0;
  int y = r->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = r->top + (r->bottom - r->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = r->bottom - lineHeight;
  }
  const DCState savedState = dc->st;
  if (!(format & DT_NOCLIP)) {
    const POINT a = dc->ToDevice(r->left, r->top), b = dc->ToDevice(r->right, r->bottom);
    const RegionData rect = RegionData::FromRect(a.x, a.y, b.x, b.y);
    dc->st.clip = dc->st.hasClip ? Combine(dc->st.clip, rect, RGN_AND) : rect;
    dc->st.hasClip = true;
    dc->UpdateVisible();
  }
  for (size_t i = 0; i < l.lines.size(); ++i) {
    const Line& line = l.lines[i];
    const int w = l.widths[i];
    int x = r->left;
    if (format & DT_CENTER) x = r->left + (maxWidth - w) / 2;
    else if (format & DT_RIGHT) x = r->right - w;
    std::string run = l.text.substr(line.begin, line.end - line.begin);
    if (line.ellipsis) run += "..." + l.text.substr(line.tail, line.tailEnd - line.tail);
    std::vector<size_t> marks;
    for (size_t u : l.underlined)
      if (u >= line.begin && u < line.end) marks.push_back(u - line.begin);
    const POINT d = dc->ToSurface(x, y + int(i) * lineHeight);
    DrawRun(dc, f, d.x, d.y, run, m, &marks);
  }
  dc->st.clip = savedState.clip;
  dc->st.hasClip = savedState.hasClip;
  dc->UpdateVisible();
  return (format & DT_SINGLELINE) ? (y - r->top) + total : total;
}
