// Fonts through fontconfig and FreeType, text output and measuring, DrawText layout.
//
// Glyphs are rendered with FreeType's normal hinting and 8-bit coverage, at
// whole-pixel advances without kerning, so a string's width is the sum of its glyphs' advances.
// One lock guards FreeType, the face cache and the glyph caches.
//
// Text in right-to-left or complex scripts (and any text read right to left)
// is laid out line by line: FriBidi gives each character its level, the line
// is cut into runs of one level, one face and one script, HarfBuzz shapes each
// run into glyphs (joined forms, ligatures, marks placed on their bases), and
// the runs are put in visual order. Glyph advances are still the hinted whole
// pixels FreeType gives; simple scripts (Hebrew among them) are shaped without
// kerning and ligatures, so a Latin word measures and draws the same inside such
// a line as alone, and Hebrew letters without marks are placed one glyph each
// as the plain path places them, without HarfBuzz. Other text keeps the plain
// path: one glyph per character.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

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
  std::unordered_map<uint32_t, Glyph> indexed;  // glyphs by their index in the file, as shaped text draws them
  std::vector<int> indexAdvances;  // their advances by index, plus one (0: not loaded yet), as shaping reads them
  struct CharIndexSlot {
    char32_t c = ~char32_t{0};
    FT_UInt glyph = 0;
  };
  std::array<CharIndexSlot, 256> charIndexes;  // the file's glyph of characters looked up lately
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
  int Advance(char32_t c);
  // The glyph with its coverage, rendered at its first drawing.
  const Glyph& Drawn(char32_t c);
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

// The em height a negative lfHeight asks for, within the sizes drawn (the most negative
// height has no positive counterpart in the field's type).
int CharacterHeight(LONG lfHeight) { return int(std::clamp(-int64_t(lfHeight), int64_t{1}, int64_t{kMaxEm})); }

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
    const int em = lf.lfHeight < 0 ? CharacterHeight(lf.lfHeight) : kDefaultEm;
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
    em = CharacterHeight(lf.lfHeight);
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

namespace {
void ForgetShapedLines(const FontFace* f);
}

FontFace::~FontFace() {
  std::lock_guard lock(TextLock());
  // Lines shaped earlier may name this face.
  ForgetShapedLines(this);
  if (shaper) HarfBuzz()->font_destroy(shaper);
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
  FT_GlyphSlot slot = from->LoadIndex(glyph, g);
  // Kept as the font's own, so that the next run measures it without looking for its face.
  if (slot) KeepAdvance(own->path, own->index, own->em, own->emboldenSynthetic, own->obliqueSynthetic, c, g.advance);
  return slot;
}

FT_GlyphSlot FontFace::LoadIndex(FT_UInt glyph, Glyph& g) {
  FT_Face face = file->face;
  if (FT_Activate_Size(size) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
    return nullptr;
  FT_GlyphSlot slot = face->glyph;
  if (obliqueSynthetic) FT_GlyphSlot_Oblique(slot);
  if (emboldenSynthetic) FT_GlyphSlot_Embolden(slot);
  g.advance = Round26(slot->advance.x);
  return slot;
}

namespace {

// Renders the glyph in the slot into g's coverage.
void Rasterise(FT_GlyphSlot slot, Glyph& g) {
  if (!slot || FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = int(bm.width);
  g.rows = int(bm.rows);
  g.coverage.resize(size_t(g.width) * size_t(g.rows));
  for (int y = 0; y < g.rows; ++y)
    std::memcpy(g.coverage.data() + size_t(y) * size_t(g.width), bm.buffer + ptrdiff_t(y) * bm.pitch,
                size_t(g.width));
}

hb_position_t ShapedAdvance(hb_font_t*, void* face, hb_codepoint_t glyph, void*) {
  return static_cast<FontFace*>(face)->IndexAdvance(glyph) * 64;
}

// The same for a run's glyphs at once.
void ShapedAdvances(hb_font_t*, void* face, unsigned count, const hb_codepoint_t* glyph, unsigned glyphStride,
                    hb_position_t* advance, unsigned advanceStride, void*) {
  FontFace* f = static_cast<FontFace*>(face);
  for (unsigned i = 0; i < count; ++i) {
    *advance = f->IndexAdvance(*glyph) * 64;
    glyph = reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(glyph) + glyphStride);
    advance = reinterpret_cast<hb_position_t*>(reinterpret_cast<char*>(advance) + advanceStride);
  }
}

// A cached glyph's advance, loaded (not rendered) at its first use; load(g) loads it into the slot.
template <class Key, class Loader>
int AdvanceIn(std::unordered_map<Key, Glyph>& cache, Key key, Loader&& load) {
  if (auto it = cache.find(key); it != cache.end()) return it->second.advance;
  Glyph& g = cache[key];
  load(g);
  return g.advance;
}

// A cached glyph with its coverage, rendered at its first drawing.
template <class Key, class Loader>
const Glyph& DrawnIn(std::unordered_map<Key, Glyph>& cache, Key key, Loader&& load) {
  Glyph& g = cache[key];
  if (!g.drawn) {
    g.drawn = true;
    Rasterise(load(g), g);
  }
  return g;
}

}  // namespace

int FontFace::IndexAdvance(FT_UInt glyph) {
  if (glyph < indexAdvances.size() && indexAdvances[glyph] > 0) return indexAdvances[glyph] - 1;
  const int advance = AdvanceIn(indexed, uint32_t(glyph), [&](Glyph& g) { return LoadIndex(glyph, g); });
  if (indexAdvances.empty()) indexAdvances.resize(size_t(std::max<FT_Long>(file->face->num_glyphs, 1)));
  if (glyph < indexAdvances.size() && advance >= 0) indexAdvances[glyph] = advance + 1;
  return advance;
}

FT_UInt FontFace::CharIndex(char32_t c) {
  CharIndexSlot& slot = charIndexes[c & 0xFF];
  if (slot.c != c) slot = CharIndexSlot{c, FT_Get_Char_Index(file->face, c)};
  return slot.glyph;
}

const Glyph& FontFace::DrawnIndex(FT_UInt glyph) {
  return DrawnIn(indexed, uint32_t(glyph), [&](Glyph& g) { return LoadIndex(glyph, g); });
}

hb_font_t* FontFace::Shaper() {
  if (shaperTried) return shaper;
  shaperTried = true;
  const HarfBuzzApi* hb = HarfBuzz();
  if (!hb) return nullptr;
  hb_blob_t* blob = hb->blob_create_from_file_or_fail(path.c_str());
  if (!blob) return nullptr;
  hb_face_t* face = hb->face_create(blob, unsigned(index) & 0xFFFF);
  hb->blob_destroy(blob);
  hb_font_t* parent = hb->font_create(face);
  hb->face_destroy(face);
  // Positions in 26.6 pixels at this size; the advances are FreeType's hinted ones, as the plain path's.
  hb->font_set_scale(parent, em * 64, em * 64);
  shaper = hb->font_create_sub_font(parent);
  hb->font_destroy(parent);
  static hb_font_funcs_t* const funcs = [hb] {
    hb_font_funcs_t* f = hb->font_funcs_create();
    hb->font_funcs_set_glyph_h_advance_func(f, ShapedAdvance, nullptr, nullptr);
    hb->font_funcs_set_glyph_h_advances_func(f, ShapedAdvances, nullptr, nullptr);
    hb->font_funcs_make_immutable(f);
    return f;
  }();
  hb->font_set_funcs(shaper, funcs, this, nullptr);
  return shaper;
}

int FontFace::Advance(char32_t c) {
  return AdvanceIn(glyphs, c, [&](Glyph& g) { return Load(c, g); });
}

const Glyph& FontFace::Drawn(char32_t c) {
  return DrawnIn(glyphs, c, [&](Glyph& g) { return Load(c, g); });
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

// ---- Shaped lines ----

// Characters the plain path draws as they are: scripts written left to right
// whose characters each stand for one glyph, without marks placed on others.
// Anything else (right-to-left and complex scripts, combining marks, joiners,
// direction marks and embeddings) sends its text through shaping.
bool PlainCharacter(char32_t c) {
  if (c < 0x0300) return true;
  const std::pair<char32_t, char32_t> plain[] = {
      {0x0370, 0x0483}, {0x048A, 0x0590}, {0x10A0, 0x1100}, {0x1E00, 0x200C}, {0x2010, 0x2028},
      {0x202F, 0x2066}, {0x2070, 0x20D0}, {0x2100, 0x2CEF}, {0x2E00, 0x302A}, {0x3030, 0x3099},
      {0x309B, 0xA4D0}, {0xAC00, 0xD7B0}, {0xE000, 0xFB1D}, {0xFE30, 0xFE70}, {0xFF00, 0xFFF0},
      {0xFFFD, 0xFFFE}, {0x1F000, 0x1FB00}, {0x20000, 0x40000}};
  for (const auto& [from, to] : plain)
    if (c < to) return c >= from;
  return false;
}

bool NeedsShaping(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  while (i < s.size())
    if (!PlainCharacter(NextCodePoint(s, i))) return true;
  return false;
}

// A character drawn on (or joined to) the one before it: text is never cut
// between the two, and it is drawn with the face its base is drawn with.
bool Clings(const HarfBuzzApi& hb, char32_t c) {
  if (c == 0x200C || c == 0x200D) return true;
  switch (hb.unicode_general_category(hb.unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// One glyph of a shaped line, in visual order. x: pen position from the line's
// start; dx, dy: the glyph's offset from it (dy upward); cluster: the byte
// offset, in the line's text, of the characters it draws.
struct PlacedGlyph {
  FontFace* face;
  FT_UInt glyph;
  int x = 0, dx = 0, dy = 0, advance = 0;
  uint32_t cluster = 0;
};

struct ShapedLine;
struct ShapedParagraph;

// Text without expanded tabs shaped whole, once: a line, or a paragraph that is
// then cut into lines. Its runs (of one level, face and script) are kept in
// stored order, each with its glyphs in the run's own visual order; a line cut
// from it holds the glyphs of the characters it holds, its runs put in visual
// order. Its clusters (a glyph and those of the same characters) read in
// stored order give the width of any stretch of it.
struct ShapedText {
  struct Run {
    FriBidiLevel level = 0;
    uint32_t from = 0;             // the byte offset of its first character
    uint32_t first = 0, last = 0;  // its glyphs, [first, last)
    FontFace* face = nullptr;      // that draws them
  };
  // A glyph as shaped, drawn with its run's face; no pen position yet. cluster:
  // the byte offset of the characters it draws; unsafe: a cut there makes
  // either side shape otherwise (a ligature, joined letters, a kerned pair). A
  // font file holds at most 65,536 glyphs; advances and offsets in pixels, within +-32767.
  struct Glyph {
    uint32_t cluster : 31 = 0;
    uint32_t unsafe : 1 = 0;
    uint16_t glyph = 0;
    int16_t advance = 0;
    static int16_t Pixels(int v) { return int16_t(std::clamp(v, -32767, 32767)); }
  };
  // The few glyphs drawn off their pen position (marks, mostly), by index, ascending: 8 bytes a glyph
  // otherwise, which a long text touches first in fresh pages.
  struct Offset {
    uint32_t glyph = 0;
    int16_t dx = 0, dy = 0;
  };
  std::vector<Glyph> glyphs;
  std::vector<Offset> offsets;
  std::vector<Run> runs;
  uint32_t size = 0;  // bytes of text
  int width = 0;

  // A place among the clusters in stored order: a run, and a glyph of it
  // counted in the order the run reads (from its right end when it reads right to left).
  struct Place {
    uint32_t run = 0, k = 0;
  };
  bool Past(Place p) const { return p.run >= runs.size(); }
  const Glyph& At(Place p) const {
    const Run& r = runs[p.run];
    return glyphs[(r.level & 1) ? r.last - 1 - p.k : r.first + p.k];
  }
  // The place of the first cluster.
  Place Start() const { return Settle(Place{}); }
  // The place of the first cluster at byte at or after it.
  Place Seek(uint32_t at) const {
    const auto r = std::partition_point(runs.begin(), runs.end(), [at](const Run& k) { return k.from <= at; });
    Place p{uint32_t(r == runs.begin() ? 0 : r - runs.begin() - 1), 0};
    if (Past(p)) return p;
    // Clusters ascend in a left-to-right run's glyphs and descend in a right-to-left one's.
    const Run& run = runs[p.run];
    const auto g0 = glyphs.begin() + run.first, g1 = glyphs.begin() + run.last;
    if (run.level & 1)
      p.k = uint32_t(g1 - std::partition_point(g0, g1, [at](const Glyph& g) { return g.cluster >= at; }));
    else
      p.k = uint32_t(std::partition_point(g0, g1, [at](const Glyph& g) { return g.cluster < at; }) - g0);
    return Settle(p);
  }
  // The advances of the cluster at p (not past the end), and p moved to the next one.
  int Take(Place& p) const {
    const uint32_t cluster = At(p).cluster;
    int advance = 0;
    for (const uint32_t count = runs[p.run].last - runs[p.run].first; p.k < count && At(p).cluster <= cluster; ++p.k)
      advance += At(p).advance;
    p = Settle(p);
    return advance;
  }

  // Whether a line may end or begin at byte at with the glyphs shaped here: at
  // a cluster's start that the shaping did not mark (a cut inside a ligature or
  // between joined letters changes the forms on both sides).
  bool CutsCleanly(uint32_t at) const {
    if (at == 0 || at >= size) return true;
    Place p = Seek(at);
    if (Past(p) || At(p).cluster != at) return false;
    for (const uint32_t count = runs[p.run].last - runs[p.run].first; p.k < count && At(p).cluster == at; ++p.k)
      if (At(p).unsafe) return false;
    return true;
  }

  size_t Bytes() const {
    return sizeof *this + glyphs.capacity() * sizeof(Glyph) + offsets.capacity() * sizeof(Offset) +
           runs.capacity() * sizeof(Run);
  }
  // Where glyph k is drawn from its pen position.
  Offset OffsetOf(uint32_t k) const {
    if (offsets.empty()) return Offset{};
    const auto o = std::partition_point(offsets.begin(), offsets.end(), [k](const Offset& x) { return x.glyph < k; });
    return o != offsets.end() && o->glyph == k ? *o : Offset{};
  }

 private:
  // Past the end of empty runs and of the run p has read.
  Place Settle(Place p) const {
    while (p.run < runs.size() && p.k >= runs[p.run].last - runs[p.run].first) p = Place{p.run + 1, 0};
    return p;
  }
};

// A line laid out for drawing: stretches of shaped texts' glyphs in visual
// order; or whole pieces of a paragraph between tabs from its start, then
// such stretches; or, once placed in caller-given cells, glyphs of its own.
struct ShapedLine {
  struct Span {
    std::shared_ptr<const ShapedText> text;
    FontFace* face = nullptr;
    uint32_t first = 0, last = 0;  // its glyphs
    int x = 0;                     // the pen at its first glyph
    uint32_t shift = 0;            // added to a glyph's cluster, gives its offset in the line's text
  };
  // The paragraph's pieces [first, last), the first at its byte from, each after a tab at the next
  // stop: laid out as the line is drawn, so that a line of thousands of pieces keeps no span of each.
  struct Pieces {
    std::shared_ptr<const ShapedParagraph> paragraph;
    uint32_t first = 0, last = 0;
    uint32_t from = 0;
  };
  // What few lines have.
  struct Rare {
    Pieces pieces;
    std::vector<PlacedGlyph> placed;
  };
  std::vector<Span> spans;
  std::unique_ptr<Rare> rare;
  int width = 0;

  // Calls visit(context, span) with the spans of the pieces, from the left (defined with the paragraph).
  void ForEachPieceSpan(void (*visit)(void*, const Span&), void* context) const;
  // Calls fn with each glyph, its pen position and cluster the line's own, from the left.
  template <class Fn>
  void ForEachGlyph(Fn&& fn) const {
    const auto glyphsOf = [&fn](const Span& span) {
      int x = span.x;
      for (uint32_t k = span.first; k < span.last; ++k) {
        const ShapedText::Glyph& s = span.text->glyphs[k];
        const ShapedText::Offset o = span.text->OffsetOf(k);
        fn(PlacedGlyph{span.face, s.glyph, x, o.dx, o.dy, s.advance, s.cluster + span.shift});
        x += s.advance;
      }
    };
    if (rare) {
      for (const PlacedGlyph& g : rare->placed) fn(g);
      using GlyphsOf = decltype(glyphsOf);
      ForEachPieceSpan([](void* c, const Span& span) { (*static_cast<const GlyphsOf*>(c))(span); },
                       const_cast<void*>(static_cast<const void*>(&glyphsOf)));
    }
    for (const Span& span : spans) glyphsOf(span);
  }
};

// Appends the text's characters [from, to) to the line in visual order, from
// its end; their cluster offsets count from the line's byte at.
void PlaceLine(const std::shared_ptr<const ShapedText>& text, uint32_t from, uint32_t to, uint32_t at, ShapedLine& line) {
  const std::vector<ShapedText::Run>& runs = text->runs;
  const std::vector<ShapedText::Glyph>& glyphs = text->glyphs;
  struct Piece {
    FriBidiLevel level;
    FontFace* face;
    uint32_t first, last;
  };
  // Kept from one line to the next (the caller holds TextLock): a line of many pieces between tabs
  // places each without allocating.
  static auto* const scratch = new std::vector<Piece>;
  std::vector<Piece>& pieces = *scratch;
  pieces.clear();
  auto r = std::partition_point(runs.begin(), runs.end(), [from](const ShapedText::Run& k) { return k.from <= from; });
  if (r != runs.begin()) --r;
  for (; r != runs.end() && r->from < to; ++r) {
    const auto g0 = glyphs.begin() + r->first, g1 = glyphs.begin() + r->last;
    // Clusters ascend in a left-to-right run's glyphs and descend in a right-to-left one's.
    const bool rtl = (r->level & 1) != 0;
    const auto before = [rtl](uint32_t v) {
      return [rtl, v](const ShapedText::Glyph& g) { return rtl ? g.cluster >= v : g.cluster < v; };
    };
    const auto lo = std::partition_point(g0, g1, before(rtl ? to : from));
    const auto hi = std::partition_point(lo, g1, before(rtl ? from : to));
    if (lo < hi)
      pieces.push_back(Piece{r->level, r->face, uint32_t(lo - glyphs.begin()), uint32_t(hi - glyphs.begin())});
  }
  // Visual order: from the highest level down to the lowest odd one, every
  // sequence of runs at that level or above is reversed.
  FriBidiLevel highest = 0, lowestOdd = FriBidiLevel(127);
  for (const Piece& p : pieces) {
    highest = std::max(highest, p.level);
    if (p.level & 1) lowestOdd = std::min(lowestOdd, p.level);
  }
  for (int level = highest; level >= int(lowestOdd); --level)
    for (size_t i = 0; i < pieces.size();) {
      if (pieces[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < pieces.size() && pieces[j].level >= level) ++j;
      std::reverse(pieces.begin() + ptrdiff_t(i), pieces.begin() + ptrdiff_t(j));
      i = j;
    }
  for (const Piece& p : pieces) {
    line.spans.push_back(ShapedLine::Span{text, p.face, p.first, p.last, line.width, at - from});
    for (uint32_t k = p.first; k < p.last; ++k) line.width += glyphs[k].advance;
  }
}

// What shaping a text needs for each of its characters, kept from one text to
// the next (the caller holds TextLock): a long text takes no fresh memory for
// them, and pieces between tabs allocate nothing each.
struct ShapingScratch {
  struct RunCharacter {
    uint32_t at;  // its byte offset
    char32_t c;
  };
  std::vector<RunCharacter> run;  // the characters of the run being read
  std::vector<FriBidiChar> cps;   // the characters, as FriBidi reads them, where it reads them
  std::vector<FriBidiCharType> types;
  std::vector<FriBidiBracketType> brackets;
  std::vector<FriBidiLevel> levels;  // even left to right, odd right to left
  hb_buffer_t* buffer = nullptr;

  // A text far longer than most gives its memory back once shaped.
  void Trim() {
    constexpr size_t kKept = size_t{1} << 14;
    if (cps.capacity() <= kKept) return;
    for (auto* v : {&cps, &types, &brackets}) std::vector<uint32_t>().swap(*v);
    std::vector<FriBidiLevel>().swap(levels);
  }
};

ShapingScratch& Scratch() {
  static auto* const s = new ShapingScratch;
  return *s;
}

// Shapes text of one level, face and script, the characters [0, e) of the run
// read (they end at byte end of the text), appending its glyphs in visual order.
void ShapeRun(const HarfBuzzApi& hb, ShapingScratch& w, std::string_view text, size_t e, size_t end, FontFace* face,
              hb_script_t script, bool rtl, ShapedText& out) {
  hb_font_t* font = face->Shaper();
  // Hebrew letters and spaces without marks are a simple script's text: placed as the plain path places
  // letters, one glyph each at its advance, without kerning. HarfBuzz shapes Hebrew with marks.
  const auto plainHebrew = [&] {
    if (script != HB_SCRIPT_HEBREW) return false;
    for (size_t k = 0; k < e; ++k) {
      const char32_t c = w.run[k].c;
      if (c != ' ' && !(c >= 0x05D0 && c <= 0x05F4 && (c <= 0x05EA || c >= 0x05EF))) return false;
    }
    return true;
  };
  if (!font || plainHebrew()) {
    // One glyph per character, in the run's direction (also where HarfBuzz cannot read the face).
    const size_t first = out.glyphs.size();
    for (size_t k = 0; k < e; ++k) {
      const FT_UInt g = face->CharIndex(w.run[k].c);
      out.glyphs.push_back(
          ShapedText::Glyph{w.run[k].at, 0, uint16_t(g), ShapedText::Glyph::Pixels(face->IndexAdvance(g))});
      out.width += out.glyphs.back().advance;
    }
    if (rtl) std::reverse(out.glyphs.begin() + ptrdiff_t(first), out.glyphs.end());
    return;
  }
  hb_buffer_t* buffer = w.buffer;
  hb.buffer_clear_contents(buffer);
  const uint32_t begin = w.run[0].at;
  hb.buffer_add_utf8(buffer, text.data(), int(text.size()), begin, int(end - begin));
  hb.buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb.buffer_set_script(buffer, script);
  hb.buffer_set_language(buffer, hb.language_get_default());
  // Scripts the plain path draws keep its measures: no kerning, no ligatures.
  bool simple = false;
  for (hb_script_t s : {HB_SCRIPT_COMMON, HB_SCRIPT_LATIN, HB_SCRIPT_GREEK, HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN,
                        HB_SCRIPT_GEORGIAN, HB_SCRIPT_HAN, HB_SCRIPT_HIRAGANA, HB_SCRIPT_KATAKANA, HB_SCRIPT_HANGUL,
                        HB_SCRIPT_HEBREW})
    simple = simple || s == script;
  const hb_feature_t plain[] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u},
                                {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}};
  hb.shape(font, buffer, simple ? plain : nullptr, simple ? 3u : 0u);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb.buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb.buffer_get_glyph_positions(buffer, &count);
  for (unsigned i = 0; i < count; ++i) {
    const auto pixels = [](hb_position_t v) { return ShapedText::Glyph::Pixels(Round26(v)); };
    const bool unsafe = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
    if (pos[i].x_offset != 0 || pos[i].y_offset != 0)
      out.offsets.push_back(
          ShapedText::Offset{uint32_t(out.glyphs.size()), pixels(pos[i].x_offset), pixels(pos[i].y_offset)});
    out.glyphs.push_back(
        ShapedText::Glyph{info[i].cluster, unsafe, uint16_t(info[i].codepoint), pixels(pos[i].x_advance)});
    out.width += out.glyphs.back().advance;
  }
}

// The face that draws c for the font's own face (opened), which lacks some characters.
FontFace* FaceFor(FontFace* own, char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || own->CharIndex(c) != 0) return own;
  FontFace* other = own->FallbackFor(c);
  return other ? other : own;
}

// Text without tabs expanded shaped whole; rtl: it reads right to left.
ShapedText ShapeSegment(FontFace* f, std::string_view text, bool rtl) {
  ShapedText shaped;
  shaped.size = uint32_t(text.size());
  const HarfBuzzApi* hb = HarfBuzz();
  FontFace* own = f->Opened();
  if (!hb || !own || text.empty()) return shaped;
  ShapingScratch& w = Scratch();
  if (!w.buffer) w.buffer = hb->buffer_create();
  hb_unicode_funcs_t* unicode = hb->unicode_funcs_get_default();
  const auto strong = [](hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
  };

  // Levels: even left to right, odd right to left. Text of right-to-left
  // letters and spaces alone (a Hebrew or Arabic name, a line of words) has
  // them without the whole algorithm, and without a list of its characters:
  // as FriBidi gives them, its letters and the spaces between them at 1, and
  // the spaces before its first letter and after its last at the paragraph's level.
  const FriBidiApi* fb = FriBidi();
  bool lettersAndSpaces = fb != nullptr;
  size_t n = 0, firstLetter = SIZE_MAX, lastLetter = 0;
  hb_script_t script = HB_SCRIPT_COMMON;  // the first strong one, which the characters before it take
  bool scriptFound = false;
  for (size_t i = 0; i < text.size(); ++n) {
    const char32_t c = NextCodePoint(text, i);
    if (!scriptFound)
      if (const hb_script_t s = hb->unicode_script(unicode, c); strong(s)) script = s, scriptFound = true;
    if (!lettersAndSpaces) continue;
    const FriBidiCharType type = fb->get_bidi_type(c);
    if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) {
      firstLetter = std::min(firstLetter, n);
      lastLetter = n;
    } else if (type != FRIBIDI_TYPE_WS) {
      lettersAndSpaces = false;
    }
  }
  const bool levelsRead = fb && !lettersAndSpaces;
  if (levelsRead) {
    std::vector<FriBidiChar>& cps = w.cps;
    cps.resize(n);
    for (size_t i = 0, k = 0; i < text.size(); ++k) cps[k] = NextCodePoint(text, i);
    std::vector<FriBidiLevel>& levels = w.levels;
    levels.assign(n, 0);
    w.types.resize(n);
    w.brackets.resize(n);
    fb->get_bidi_types(cps.data(), FriBidiStrIndex(n), w.types.data());
    fb->get_bracket_types(cps.data(), FriBidiStrIndex(n), w.types.data(), w.brackets.data());
    FriBidiParType direction = rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (fb->get_par_embedding_levels_ex(w.types.data(), w.brackets.data(), FriBidiStrIndex(n), &direction,
                                        levels.data()) == 0)
      std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
  }
  const FriBidiLevel base = fb && rtl ? 1 : 0;
  const auto levelOf = [&](size_t k) {
    if (levelsRead) return w.levels[k];
    return k >= firstLetter && k <= lastLetter ? FriBidiLevel(1) : base;
  };

  // Runs of one level, face and script, each shaped in its direction, found
  // in one pass. Faces: the font's own, or the fallback that has the
  // character; a mark stays with its base. Scripts: characters common to
  // several take the script of the text before them (at the start, after).
  // A run longer than kMaxShapedRun characters is shaped in pieces, cut after
  // a space where it has one, so that HarfBuzz's buffer stays small.
  constexpr size_t kMaxShapedRun = 2048;
  struct RunKey {
    FriBidiLevel level;
    FontFace* face;
    hb_script_t script;
    bool operator==(const RunKey&) const = default;
  };
  RunKey run{};
  shaped.glyphs.reserve(n);
  // Shapes the run's characters [0, e) and leaves those after them to the next.
  const auto shapeRun = [&](size_t e) {
    const uint32_t firstGlyph = uint32_t(shaped.glyphs.size());
    const size_t end = e < w.run.size() ? w.run[e].at : text.size();
    ShapeRun(*hb, w, text, e, end, run.face, run.script, (run.level & 1) != 0, shaped);
    shaped.runs.push_back(ShapedText::Run{run.level, w.run[0].at, firstGlyph, uint32_t(shaped.glyphs.size()), run.face});
    w.run.erase(w.run.begin(), w.run.begin() + ptrdiff_t(e));
  };
  w.run.clear();
  w.run.reserve(std::min(n, kMaxShapedRun) + 1);
  for (size_t i = 0, k = 0; i < text.size(); ++k) {
    const uint32_t at = uint32_t(i);
    const char32_t c = NextCodePoint(text, i);
    if (const hb_script_t s = hb->unicode_script(unicode, c); strong(s)) script = s;
    const RunKey here{levelOf(k), k > 0 && Clings(*hb, c) ? run.face : FaceFor(own, c), script};
    w.run.push_back(ShapingScratch::RunCharacter{at, c});
    const size_t read = w.run.size() - 1;  // characters of the run before this one
    if (k == 0) run = here;
    if (here == run && read < kMaxShapedRun) continue;
    size_t e = read;
    if (here == run) {
      size_t cut = e;
      while (cut > 1 && w.run[cut - 1].c != U' ') --cut;
      if (cut > 1) e = cut;
      while (e > 1 && Clings(*hb, w.run[e].c)) --e;
    }
    shapeRun(e);
    run = here;
  }
  shapeRun(w.run.size());

  w.Trim();
  return shaped;
}

// Texts shaped lately, by face, direction and text: a line is mostly measured
// and then drawn, and a list repaints the same names. They are kept up to a
// number of bytes, the one used longest ago going first; a text larger than
// that is shaped for its caller alone.
class ShapedTexts {
 public:
  std::shared_ptr<const ShapedText> Get(FontFace* f, std::string_view text, bool rtl) {
    std::string key(reinterpret_cast<const char*>(&f), sizeof f);
    key += rtl ? 'r' : 'l';
    key += text;
    if (const auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->shaped;
    }
    auto shaped = std::make_shared<const ShapedText>(ShapeSegment(f, text, rtl));
    const size_t bytes = shaped->Bytes() + 2 * key.size() + kEntryBytes;
    if (bytes > kBytes) return shaped;
    order_.push_front(Entry{std::move(key), f, shaped, bytes});
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += bytes;
    while (bytes_ > kBytes) Drop(std::prev(order_.end()));
    return shaped;
  }
  // The face is going: its texts go with it (another face may come at its address).
  void Forget(const FontFace* f) {
    for (auto it = order_.begin(); it != order_.end();) {
      const auto next = std::next(it);
      if (it->face == f) Drop(it);
      it = next;
    }
  }

 private:
  static constexpr size_t kBytes = size_t{4} << 20;
  static constexpr size_t kEntryBytes = 128;  // the list node, the index's node and the text's own block
  struct Entry {
    std::string key;
    const FontFace* face;
    std::shared_ptr<const ShapedText> shaped;
    size_t bytes;
  };
  void Drop(std::list<Entry>::iterator it) {
    bytes_ -= it->bytes;
    index_.erase(it->key);
    order_.erase(it);
  }
  std::list<Entry> order_;  // the latest used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys are the entries' own
  size_t bytes_ = 0;
};

ShapedTexts& Shaped() {
  static auto* const s = new ShapedTexts;
  return *s;
}

void ForgetShapedLines(const FontFace* f) { Shaped().Forget(f); }

// Text shaped from its pieces between expanded tabs (or as one piece, tabs not
// expanded): each piece is shaped whole, and kept.
struct ShapedParagraph {
  // 8 bytes a piece (a line of thousands of tabs touches few fresh pages): its first byte, and its shaped
  // text among texts; it ends at the tab before the next piece (the last at the text's end).
  struct Piece {
    uint32_t begin = 0;
    uint32_t text = 0;
  };
  std::vector<Piece> pieces;
  std::vector<std::shared_ptr<const ShapedText>> texts;  // the pieces' own
  int tabWidth = 0;
  uint32_t size = 0;  // bytes of the text

  uint32_t End(size_t i) const { return i + 1 < pieces.size() ? pieces[i + 1].begin - 1 : size; }
  const ShapedText* Text(size_t i) const { return texts[pieces[i].text].get(); }
  // The first piece that ends at byte at or after it.
  size_t PieceEndingFrom(size_t at) const {
    const auto next =
        std::partition_point(pieces.begin(), pieces.end(), [at](const Piece& p) { return p.begin <= at; });
    return size_t(next - pieces.begin()) - (next == pieces.begin() ? 0 : 1);
  }

  ShapedParagraph(FontFace* f, std::string_view text, bool rtl, int tabWidth)
      : tabWidth(tabWidth), size(uint32_t(text.size())) {
    pieces.reserve(tabWidth > 0 ? size_t(std::count(text.begin(), text.end(), '\t')) + 1 : 1);
    // Pieces of a column or two repeat: a piece like one lately seen is that one's again.
    struct Seen {
      std::string_view text;
      uint32_t index = UINT32_MAX;  // among texts
    };
    std::array<Seen, 256> seen{};
    for (size_t start = 0;;) {
      size_t tab = tabWidth > 0 ? text.find('\t', start) : std::string_view::npos;
      if (tab == std::string_view::npos) tab = text.size();
      const std::string_view piece = text.substr(start, tab - start);
      // A few places on from its own, so that pieces whose hashes meet each keep theirs.
      size_t slot = std::hash<std::string_view>()(piece) % seen.size();
      for (int probe = 0; probe < 8 && seen[slot].index != UINT32_MAX && seen[slot].text != piece; ++probe)
        slot = (slot + 1) % seen.size();
      Seen& like = seen[slot];
      if (like.index == UINT32_MAX || like.text != piece) {
        like = Seen{piece, uint32_t(texts.size())};
        texts.push_back(Shaped().Get(f, piece, rtl));
      }
      pieces.push_back(Piece{uint32_t(start), like.index});
      if (tab == text.size()) break;
      start = tab + 1;
    }
  }
  // The pen after the tab that follows a piece, from x.
  int TabStop(int x) const { return (x / tabWidth + 1) * tabWidth; }
  // Whether a line may begin or end at byte at with the glyphs its piece was shaped with.
  bool CutsCleanly(size_t at) const {
    const size_t i = PieceEndingFrom(at);
    return i >= pieces.size() || at <= pieces[i].begin || Text(i)->CutsCleanly(uint32_t(at - pieces[i].begin));
  }
};

void ShapedLine::ForEachPieceSpan(void (*visit)(void*, const Span&), void* context) const {
  const Pieces& p = rare->pieces;
  if (!p.paragraph) return;
  ShapedLine piece;  // one piece at a time
  for (uint32_t i = p.first; i < p.last; ++i) {
    const ShapedParagraph& paragraph = *p.paragraph;
    const uint32_t begin = paragraph.pieces[i].begin;
    piece.spans.clear();
    PlaceLine(std::shared_ptr<const ShapedText>(p.paragraph, paragraph.Text(i)), 0, paragraph.End(i) - begin,
              begin - p.from, piece);
    for (const Span& span : piece.spans) visit(context, span);
    if (i + 1 < p.last) piece.width = p.paragraph->TabStop(piece.width);
  }
}

// The text's bytes [from, to) laid out as a line for drawing: the pieces from
// the left, each after a tab at the next stop. A piece cut where its shaping
// does not cut cleanly is shaped again as the line holds it.
ShapedLine LayOut(FontFace* f, std::string_view text, const std::shared_ptr<const ShapedParagraph>& paragraph,
                  size_t from, size_t to, bool rtl) {
  const ShapedParagraph& p = *paragraph;
  ShapedLine line;
  // The first piece the line holds (or whose tab it holds).
  const size_t firstPiece = p.PieceEndingFrom(from);
  const size_t endPiece = size_t(std::partition_point(p.pieces.begin() + ptrdiff_t(firstPiece), p.pieces.end(),
                                                      [to](const ShapedParagraph::Piece& k) { return k.begin < to; }) -
                                 p.pieces.begin());
  line.spans.reserve(endPiece - firstPiece);  // a span a piece at least
  for (size_t i = firstPiece; i < endPiece; ++i) {
    const uint32_t begin = p.pieces[i].begin, end = p.End(i);
    const ShapedText* shaped = p.Text(i);
    const size_t a = std::max<size_t>(begin, from), b = std::min<size_t>(end, to);
    const uint32_t at = uint32_t(a - from);
    const uint32_t ra = uint32_t(a - begin), rb = uint32_t(b - begin);
    if (a < b && shaped->CutsCleanly(ra) && shaped->CutsCleanly(rb)) {
      // The piece's glyphs kept with the paragraph that keeps them.
      PlaceLine(std::shared_ptr<const ShapedText>(paragraph, shaped), ra, rb, at, line);
    } else if (a < b) {
      PlaceLine(Shaped().Get(f, text.substr(a, b - a), rtl), 0, uint32_t(b - a), at, line);
    }
    if (end < to && i + 1 < p.pieces.size()) line.width = p.TabStop(line.width);
  }
  return line;
}

// A line laid out for drawing; with tabWidth, tabs go to the next stop and the
// text between them is laid out piece by piece, from the left.
ShapedLine Shape(FontFace* f, std::string_view text, bool rtl, int tabWidth) {
  return LayOut(f, text, std::make_shared<const ShapedParagraph>(f, text, rtl, tabWidth), 0, text.size(), rtl);
}

// Caller-given advances are summed within this reach of the pen's start: a pen
// pushed this far is off any surface, and no sum of advances overflows.
constexpr int kFarPen = 1 << 28;

int PenPlus(int x, int advance) { return int(std::clamp(int64_t(x) + advance, int64_t{-kFarPen}, int64_t{kFarPen})); }

// Caller-given advances, one per character in stored order: each cluster of
// characters gets a cell as wide as their advances, cells go in the line's
// visual order, and a cluster's glyphs keep their places within its cell.
void PlaceInCells(ShapedLine& line, std::string_view text, const int* dx) {
  std::vector<PlacedGlyph> glyphs;
  line.ForEachGlyph([&](const PlacedGlyph& g) { glyphs.push_back(g); });
  std::vector<uint32_t> at;
  for (size_t i = 0; i < text.size(); NextCodePoint(text, i)) at.push_back(uint32_t(i));
  std::vector<uint32_t> clusters;
  for (const PlacedGlyph& g : glyphs) clusters.push_back(g.cluster);
  std::sort(clusters.begin(), clusters.end());
  clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
  const auto cellOf = [&](uint32_t cluster) {
    const auto next = std::upper_bound(clusters.begin(), clusters.end(), cluster);
    const uint32_t end = next == clusters.end() ? uint32_t(text.size()) : *next;
    int w = 0;
    for (size_t k = size_t(std::lower_bound(at.begin(), at.end(), cluster) - at.begin()); k < at.size() && at[k] < end;
         ++k)
      w = PenPlus(w, dx[k]);
    return w;
  };
  std::vector<bool> placed(clusters.size(), false);
  int x = 0;
  for (size_t i = 0; i < glyphs.size();) {
    const uint32_t cluster = glyphs[i].cluster;
    const int shift = x - glyphs[i].x;
    size_t j = i;
    for (; j < glyphs.size() && glyphs[j].cluster == cluster; ++j) glyphs[j].x += shift;
    const size_t c = size_t(std::lower_bound(clusters.begin(), clusters.end(), cluster) - clusters.begin());
    if (!placed[c]) x = PenPlus(x, cellOf(cluster));
    placed[c] = true;
    i = j;
  }
  line.spans.clear();
  line.rare = std::make_unique<ShapedLine::Rare>();
  line.rare->placed = std::move(glyphs);
  line.width = x;
}

// Tab stops every eight average character widths from the line start, when expanding tabs.
struct Measure {
  FontFace* face;
  int tabWidth = 0;  // 0: tabs are ordinary characters
  bool shaped = false;  // lines are laid out by Shape (else one glyph per character, in stored order)
  bool rtl = false;     // lines read right to left
  // How text that reads as given is measured and drawn: shaped when it needs it (or is read right to left)
  // and HarfBuzz loads.
  static Measure For(FontFace* face, std::string_view text, int tabWidth = 0, bool rtl = false) {
    Measure m{face, tabWidth};
    m.rtl = rtl;
    m.shaped = (rtl || NeedsShaping(text)) && HarfBuzz();
    return m;
  }
  int Advance(char32_t c, int x) const {
    if (c == U'\t' && tabWidth > 0) return (x / tabWidth + 1) * tabWidth - x;
    return face->Advance(c);
  }
  int Width(std::string_view s) const {
    if (shaped) {
      if (tabWidth <= 0 || s.find('\t') == std::string_view::npos) return Shaped().Get(face, s, rtl)->width;
      const ShapedParagraph p(face, s, rtl, tabWidth);
      int x = 0;
      for (size_t i = 0; i < p.pieces.size(); ++i) {
        x += p.Text(i)->width;
        if (i + 1 < p.pieces.size()) x = p.TabStop(x);
      }
      return x;
    }
    int x = 0;
    for (size_t i = 0; i < s.size();) x += Advance(NextCodePoint(s, i), x);
    return x;
  }
  // The end of the character at i, with the marks and joiners that cling to it: where text may be cut.
  size_t NextCut(std::string_view s, size_t i) const {
    NextCodePoint(s, i);
    if (shaped)
      for (size_t next = i; next < s.size() && Clings(*HarfBuzz(), NextCodePoint(s, next));) i = next;
    return i;
  }
};

// Widths of stretches of a paragraph as they measure within it: the advances
// of its characters (the plain path) or of its shaped clusters, summed in
// stored order, with tabs to their stops from the stretch's start. This is a
// line's width when it is cut from the paragraph at clusters, so the places to
// cut a paragraph are read from it shaped once. Measuring from one start to
// ever further ends counts each character once; the count stops once it
// passes the limit.
class Ruler {
 public:
  Ruler(const Measure& m, std::string_view text, const ShapedParagraph* shaped, int limit = INT_MAX)
      : m_(m), text_(text), shaped_(shaped), limit_(limit) {}

  // The width of the text's bytes [from, to), or a width past the limit once it passes that.
  int Width(size_t from, size_t to) {
    if (from != from_ || (counted_ && last_ >= to)) Restart(from);
    while (pos_ < to && pos_ < text_.size() && x_ <= limit_) Step();
    return x_;
  }

 private:
  void Restart(size_t from) {
    from_ = from;
    pos_ = from;
    x_ = 0;
    counted_ = false;
    if (!shaped_) return;
    const auto& pieces = shaped_->pieces;
    piece_ = size_t(std::partition_point(pieces.begin(), pieces.end(),
                                         [from](const ShapedParagraph::Piece& p) { return p.begin <= from; }) -
                    pieces.begin());
    piece_ = piece_ > 0 ? piece_ - 1 : 0;
    place_ = shaped_->Text(piece_)->Seek(uint32_t(std::min<size_t>(from, shaped_->End(piece_)) - pieces[piece_].begin));
    pos_ = PieceAt();
  }
  // Where the piece's cluster at the cursor starts (its end, the place of its tab, once past its last).
  size_t PieceAt() const {
    const ShapedText* t = shaped_->Text(piece_);
    return t->Past(place_) ? shaped_->End(piece_) : shaped_->pieces[piece_].begin + t->At(place_).cluster;
  }
  void Step() {
    last_ = pos_;
    counted_ = true;
    if (!shaped_) {
      x_ += m_.Advance(NextCodePoint(text_, pos_), x_);
      return;
    }
    const ShapedText* t = shaped_->Text(piece_);
    if (!t->Past(place_)) {
      x_ += t->Take(place_);
    } else if (piece_ + 1 < shaped_->pieces.size()) {
      x_ = shaped_->TabStop(x_);
      ++piece_;
      place_ = shaped_->Text(piece_)->Start();
    } else {
      pos_ = text_.size();
      return;
    }
    pos_ = PieceAt();
  }

  const Measure& m_;
  std::string_view text_;
  const ShapedParagraph* shaped_;
  int limit_;
  size_t from_ = SIZE_MAX, pos_ = 0, last_ = 0;
  size_t piece_ = 0;
  ShapedText::Place place_;
  int x_ = 0;
  bool counted_ = false;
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

// Draws text with its cell's top-left at device (x, y), turned as the font says; dx: the caller's
// advances, one per character in stored order; laidOut: the shaped text's glyphs, already laid out.
// Caller holds TextLock.
void DrawRun(HDC__* dc, FontFace* face, int x, int y, std::string_view text, const Measure& m,
             const std::vector<size_t>* underlined, const int* dx = nullptr, const ShapedLine* laidOut = nullptr) {
  const HFONT__* hf = As<HFONT__>(dc->st.font, OBJ_FONT);
  const Turn t{Turn::QuartersOf(hf), x, y};
  std::optional<ShapedLine> own;
  const ShapedLine* shaped = laidOut;
  if (m.shaped && !shaped) {
    own = Shape(face, text, m.rtl, m.tabWidth);
    if (dx) PlaceInCells(*own, text, dx);
    shaped = &*own;
  } else if (!m.shaped) {
    // Rendered first, so that measuring the run does not load its glyphs once more.
    for (size_t i = 0; i < text.size();)
      if (const char32_t c = NextCodePoint(text, i); c != U'\t' || m.tabWidth == 0) face->Drawn(c);
  }
  int width = 0;
  if (shaped) {
    width = shaped->width;
  } else if (dx) {
    for (size_t i = 0, k = 0; i < text.size(); NextCodePoint(text, i)) width = PenPlus(width, dx[k++]);
  } else {
    width = m.Width(text);
  }
  const int baseline = face->tm.tmAscent;
  auto fill = [&](int u0, int v0, int u1, int v1, COLORREF c) { FillDeviceRect(dc, t.Map(u0, v0, u1, v1), c); };
  if (dc->st.bkMode == OPAQUE) fill(0, 0, width, face->tm.tmHeight, dc->st.bkColor);
  const COLORREF color = dc->st.textColor;
  const auto blit = [&](const Glyph& g, int u, int v) {
    if (g.width <= 0 || g.rows <= 0) return;
    const int u0 = u + g.left, v0 = v - g.top;
    const RECT r = t.Map(u0, v0, u0 + g.width, v0 + g.rows);
    BlendCoverage(
        dc, r.left, r.top, r.right - r.left, r.bottom - r.top,
        [&](int px, int py) {
          int a = 0, b = 0;
          t.Back(px, py, g.width, g.rows, a, b);
          return uint32_t(g.coverage[size_t(b) * size_t(g.width) + size_t(a)]);
        },
        color);
  };
  const auto underline = [&](size_t at, int u0, int u1) {
    if (underlined && std::find(underlined->begin(), underlined->end(), at) != underlined->end())
      fill(u0, baseline + face->underlinePos, u1, baseline + face->underlinePos + face->underlineThickness, color);
  };
  if (shaped) {
    shaped->ForEachGlyph([&](const PlacedGlyph& g) {
      blit(g.face->DrawnIndex(g.glyph), g.x + g.dx, baseline - g.dy);
      underline(g.cluster, g.x, g.x + g.advance);
    });
  }
  int penX = 0;
  for (size_t i = 0, k = 0; !shaped && i < text.size(); ++k) {
    const size_t at = i;
    const char32_t c = NextCodePoint(text, i);
    const int next = dx ? PenPlus(penX, dx[k]) : penX + m.Advance(c, penX);
    if (c != U'\t' || m.tabWidth == 0) blit(face->Drawn(c), penX, baseline);
    underline(at, penX, next);
    penX = next;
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
  const std::string_view s(text ? text : "", size_t(length));
  size->cx = Measure::For(f, s).Width(s);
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

namespace {

BOOL DrawLine(HDC h, int x, int y, const char* text, int length, bool rtl, const int* dx) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0 || (!text && length > 0)) return FALSE;
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return FALSE;
  const POINT p = dc->ToSurface(x, y);
  const std::string_view s(text ? text : "", size_t(length));
  DrawRun(dc, f, p.x, p.y, s, Measure::For(f, s, 0, rtl), nullptr, dx);
  return TRUE;
}

}  // namespace

BOOL TextOut(HDC h, int x, int y, const char* text, int length) {
  return DrawLine(h, x, y, text, length, false, nullptr);
}

BOOL ExtTextOut(HDC h, int x, int y, UINT options, const RECT* r, const char* text, int length, const int* dx) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0) return FALSE;
  if (r && (options & ETO_OPAQUE)) {
    FillDeviceRect(dc, dc->ToSurface(*r), dc->st.bkColor);
  }
  if (length == 0) return TRUE;
  const bool rtl = (options & ETO_RTLREADING) != 0;
  if (!r || !(options & ETO_CLIPPED)) return DrawLine(h, x, y, text, length, rtl, dx);
  SaveDC(h);
  IntersectClipRect(h, r->left, r->top, r->right, r->bottom);
  const BOOL ok = DrawLine(h, x, y, text, length, rtl, dx);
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
  std::vector<std::optional<ShapedLine>> laidOut;  // shaped lines cut from their paragraph, as drawn
};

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

// Greedy word wrap of one paragraph into lines of at most maxWidth, measured
// within the paragraph (shaped: the paragraph shaped once); line ranges are
// offset by begin, the paragraph's place in the prepared text. asDrawn(x, y)
// says whether the line [x, y) fits as drawn where that can differ from its
// width within the paragraph (a shaped line cut where its letters change
// form): such a line gives back a word, or a character of a word cut.
template <class AsDrawn>
void Wrap(std::string_view s, size_t begin, int maxWidth, bool breakWords, const Measure& m,
          const ShapedParagraph* shaped, AsDrawn&& asDrawn, std::vector<Line>& lines) {
  Ruler ruler(m, s, shaped, maxWidth);
  const size_t e = s.size();
  auto trimEnd = [&](size_t x, size_t y) {
    while (y > x && s[y - 1] == ' ') --y;
    return y;
  };
  std::vector<size_t> ends;  // where the line may end, as far as it fits within the paragraph
  // The end of the word last found: a word cut into many lines is looked for once.
  size_t wordFrom = 0, wordTo = 0;
  size_t start = 0;
  while (true) {
    ends.clear();
    size_t i = start;
    while (i < e) {
      size_t wordEnd = i;
      if (i >= wordFrom && i < wordTo && s[i] != ' ') {
        wordEnd = wordTo;
      } else {
        while (wordEnd < e && s[wordEnd] == ' ') ++wordEnd;
        wordFrom = wordEnd;
        while (wordEnd < e && s[wordEnd] != ' ') ++wordEnd;
        wordTo = wordEnd;
      }
      const bool over = ruler.Width(start, trimEnd(start, wordEnd)) > maxWidth;
      if (!ends.empty() && over) break;
      if (ends.empty() && over && breakWords) {
        // A single word wider than the line: cut it at the last character that fits.
        for (size_t k = start; k < wordEnd;) {
          const size_t next = m.NextCut(s, k);
          if (!ends.empty() && ruler.Width(start, next) > maxWidth) break;
          ends.push_back(next);
          k = next;
        }
        break;
      }
      ends.push_back(wordEnd);
      i = wordEnd;
    }
    while (ends.size() > 1 && !asDrawn(begin + start, begin + trimEnd(start, ends.back()))) ends.pop_back();
    const size_t lineEnd = ends.empty() ? e : ends.back();  // empty paragraph
    lines.push_back(Line{begin + start, begin + trimEnd(start, lineEnd)});
    start = lineEnd;
    while (start < e && s[start] == ' ') ++start;
    if (start >= e) break;
  }
}

// Cuts a line wider than maxWidth and puts "..." after what is kept: a path
// keeps its last part (from the last separator on) after the "..."; words are
// cut whole; otherwise whole characters go from the end. para: the line's
// paragraph, at paraBegin in the prepared text. Returns the line's width as drawn;
// laid, when given, gets the shaped line laid out for drawing where it is made
// from the paragraph's pieces (else it is left empty).
int CutWithEllipsis(const Layout& l, Line& line, std::string_view para, size_t paraBegin,
                    const std::shared_ptr<const ShapedParagraph>& shaped, const Measure& m, int maxWidth, UINT format,
                    std::optional<ShapedLine>* laid) {
  const std::string_view s = std::string_view(l.text).substr(line.begin, line.end - line.begin);
  std::string_view head = s;
  if (format & DT_PATH_ELLIPSIS) {
    const size_t sep = s.find_last_of("\\/");
    if (sep != std::string_view::npos && sep > 0) {
      line.tail = line.begin + sep;
      line.tailEnd = line.end;
      head = s.substr(0, sep);
    }
  }
  const std::string_view tail = std::string_view(l.text).substr(line.tail, line.tailEnd - line.tail);
  const int dotsWidth = m.Width("..."), tailWidth = m.Width(tail);
  const size_t from = line.begin - paraBegin;
  // Shaped text is measured as drawn, "..." and all: its head's last letter takes another form when cut.
  // Where the line starts a piece between tabs, the pieces before the head's last tab are the
  // paragraph's own, measured and laid out as it was shaped: only the last is shaped again.
  const bool byPieces = shaped && m.tabWidth > 0 && tail.find('\t') == std::string_view::npos &&
                        (from == 0 || para[from - 1] == '\t');
  const auto shapedCut = [&](size_t keep, std::optional<ShapedLine>* out) {
    if (out) out->reset();
    const std::string_view kept = head.substr(0, keep);
    const size_t lastTab = byPieces ? kept.rfind('\t') : std::string_view::npos;
    if (lastTab == std::string_view::npos) return m.Width(std::string(kept) + "..." + std::string(tail));
    const std::shared_ptr<const ShapedText> last =
        Shaped().Get(m.face, std::string(kept.substr(lastTab + 1)) + "..." + std::string(tail), m.rtl);
    const int before = shaped->TabStop(Ruler(m, para, shaped.get()).Width(from, from + lastTab));
    if (!out) return before + last->width;
    ShapedLine& cut = out->emplace();
    const auto endingAt = [&shaped](size_t at) { return uint32_t(shaped->PieceEndingFrom(at)); };
    cut.rare = std::make_unique<ShapedLine::Rare>();
    cut.rare->pieces = ShapedLine::Pieces{shaped, endingAt(from), endingAt(from + lastTab) + 1, uint32_t(from)};
    cut.width = before;
    PlaceLine(last, 0, last->size, uint32_t(lastTab + 1), cut);
    return cut.width;
  };
  const auto cutWidth = [&](size_t keep, std::optional<ShapedLine>* out = nullptr) {
    if (m.shaped) return shapedCut(keep, out);
    return m.Width(head.substr(0, keep)) + dotsWidth + tailWidth;
  };
  // The longest head that fits, cut after a whole character (or word); widths grow with the head, and
  // are read from the paragraph as measured there: as drawn on the plain path, the head's clusters' advances
  // for shaped text.
  const int room = int(std::clamp(int64_t(maxWidth) - dotsWidth - tailWidth, int64_t{-1}, int64_t{INT_MAX}));
  Ruler ruler(m, para, shaped.get(), room);
  size_t keep = 0;
  for (size_t i = 0; i < head.size();) {
    i = m.NextCut(head, i);
    if ((format & DT_WORD_ELLIPSIS) && !(format & DT_PATH_ELLIPSIS) && i < head.size() && head[i] != ' ' &&
        head[i] != '\t')
      continue;  // inside a word
    if (ruler.Width(from, from + i) > room) break;
    keep = i;
  }
  int w = cutWidth(keep, laid);
  if (m.shaped && w > maxWidth && keep > 0) {
    // The head as drawn is wider than its clusters were in the paragraph when its last letter takes
    // another form: a character given back mends that. Should it not, the longest head that fits as
    // drawn is searched among the shorter ones.
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < keep;) {
      i = m.NextCut(head, i);
      if (i < keep && (format & DT_WORD_ELLIPSIS) && !(format & DT_PATH_ELLIPSIS) && head[i] != ' ' &&
          head[i] != '\t')
        continue;
      if (i < keep) cuts.push_back(i);
    }
    size_t fits = 0, over = cuts.size() - 1;  // cuts[fits] fits (or is the empty head); cuts[over] and on do not
    if (cutWidth(cuts.back()) <= maxWidth) fits = over++;
    while (over - fits > 1) {
      const size_t mid = (fits + over) / 2;
      if (cutWidth(cuts[mid]) > maxWidth) over = mid;
      else fits = mid;
    }
    keep = cuts[fits];
    w = cutWidth(keep, laid);
  }
  line.end = line.begin + keep;
  line.ellipsis = true;
  return w;
}

}  // namespace

int DrawText(HDC h, const char* text, int length, RECT* r, UINT format) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  if (!dc || !r || (!text && length != 0)) return 0;
  const std::string_view src(text ? text : "", length < 0 ? std::strlen(text) : size_t(length));
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return 0;
  Layout l;
  Prepare(src, format, l);
  const Measure m =
      Measure::For(f, l.text, (format & DT_EXPANDTABS) ? 8 * int(f->tm.tmAveCharWidth) : 0,
                   (format & DT_RTLREADING) != 0);
  const int maxWidth = r->right - r->left;
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  const bool ellipsis = (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) != 0;
  // Each paragraph is measured once (shaped text: shaped once), and its lines are cut from it.
  size_t p = 0;
  while (p <= l.text.size() && !l.text.empty()) {
    size_t e = l.text.find('\n', p);
    if (e == std::string::npos) e = l.text.size();
    const std::string_view para = std::string_view(l.text).substr(p, e - p);
    std::shared_ptr<const ShapedParagraph> shaped;
    if (m.shaped) shaped = std::make_shared<const ShapedParagraph>(f, para, m.rtl, m.tabWidth);
    const size_t first = l.lines.size();
    if (wrap) {
      const auto asDrawn = [&](size_t x, size_t y) {
        if (!shaped || (shaped->CutsCleanly(x - p) && shaped->CutsCleanly(y - p))) return true;
        return LayOut(f, para, shaped, x - p, y - p, m.rtl).width <= maxWidth;
      };
      Wrap(para, p, maxWidth, (format & DT_EDITCONTROL) != 0, m, shaped.get(), asDrawn, l.lines);
    } else {
      l.lines.push_back(Line{p, e});
    }
    for (size_t i = first; i < l.lines.size(); ++i) {
      Line& line = l.lines[i];
      std::optional<ShapedLine> laid;
      int w = 0;
      const size_t a = line.begin - p, b = line.end - p;
      if (!shaped) {
        w = m.Width(std::string_view(l.text).substr(line.begin, line.end - line.begin));
      } else if (!ellipsis && !(format & DT_CALCRECT)) {
        laid = LayOut(f, para, shaped, a, b, m.rtl);  // as drawn, and as wide as its glyphs
        w = laid->width;
      } else if (shaped->CutsCleanly(a) && shaped->CutsCleanly(b)) {
        // The width of its glyphs, laid out only to be drawn; a line cut with "..." is measured only as far as it fits.
        w = Ruler(m, para, shaped.get(), ellipsis ? maxWidth : INT_MAX).Width(a, b);
      } else {
        laid = LayOut(f, para, shaped, a, b, m.rtl);
        w = laid->width;
      }
      if (ellipsis && w > maxWidth) {
        // Drawn as cut, "..." and all.
        w = CutWithEllipsis(l, line, para, p, shaped, m, maxWidth, format,
                            (format & DT_CALCRECT) ? nullptr : &laid);
      } else if (shaped && !laid && !(format & DT_CALCRECT)) {
        laid = LayOut(f, para, shaped, a, b, m.rtl);
      }
      l.widths.push_back(w);
      l.laidOut.push_back((format & DT_CALCRECT) ? std::nullopt : std::move(laid));
    }
    p = e + 1;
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
    DrawRun(dc, f, d.x, d.y, run, m, &marks, nullptr, l.laidOut[i] ? &*l.laidOut[i] : nullptr);
  }
  dc->st.clip = savedState.clip;
  dc->st.hasClip = savedState.hasClip;
  dc->UpdateVisible();
  return (format & DT_SINGLELINE) ? (y - r->top) + total : total;
}
