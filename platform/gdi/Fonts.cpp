// Fonts through fontconfig and FreeType: faces opened once per file and
// size, their measures, the faces that draw what a face lacks, and the
// glyphs measured and drawn from each (Fonts.h).

#include "platform/gdi/Fonts.h"

#include FT_SIZES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/gdi/Shaping.h"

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

FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

}  // namespace

gdi::FaceFile::~FaceFile() {
  if (face) FT_Done_Face(face);
  if (besideSpace) HarfBuzz()->set_destroy(besideSpace);
}

std::mutex& gdi::TextLock() {
  static std::mutex m;
  return m;
}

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
  RecentFallback& recent = recentFallbacks[c & 0xFF];
  if (recent.c == c) return recent.face;
  if (const auto known = fallbacks.find(c); known != fallbacks.end()) {
    recent = RecentFallback{c, known->second};
    return known->second;
  }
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
  recent = RecentFallback{c, found};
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

// A kept glyph, measured (loaded, not rendered) at its first use, as lately looked up in recent;
// load(g) loads it into the slot.
template <class Key, class Loader>
Glyph& MeasuredIn(std::unordered_map<Key, Glyph>& cache, std::array<FontFace::RecentGlyph, 256>& recent, Key key,
                  Loader&& load) {
  FontFace::RecentGlyph& r = recent[key & 0xFF];
  if (r.key == uint32_t(key)) return *r.glyph;
  const auto [it, added] = cache.try_emplace(key);
  if (added) load(it->second);
  r = FontFace::RecentGlyph{uint32_t(key), &it->second};
  return it->second;
}

// The same with its coverage, rendered at its first drawing.
template <class Key, class Loader>
const Glyph& DrawnIn(std::unordered_map<Key, Glyph>& cache, std::array<FontFace::RecentGlyph, 256>& recent, Key key,
                     Loader&& load) {
  FontFace::RecentGlyph& r = recent[key & 0xFF];
  Glyph& g = r.key == uint32_t(key) ? *r.glyph : cache[key];
  r = FontFace::RecentGlyph{uint32_t(key), &g};
  if (!g.drawn) {
    g.drawn = true;
    Rasterise(load(g), g);
  }
  return g;
}

}  // namespace

int FontFace::IndexAdvance(FT_UInt glyph) {
  if (glyph < indexAdvances.size() && indexAdvances[glyph] > 0) return indexAdvances[glyph] - 1;
  const int advance =
      MeasuredIn(indexed, recentIndexed, uint32_t(glyph), [&](Glyph& g) { return LoadIndex(glyph, g); }).advance;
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
  return DrawnIn(indexed, recentIndexed, uint32_t(glyph), [&](Glyph& g) { return LoadIndex(glyph, g); });
}

Glyph& FontFace::Measured(char32_t c) {
  return MeasuredIn(glyphs, recentGlyphs, c, [&](Glyph& g) { return Load(c, g); });
}

const Glyph& FontFace::Drawn(char32_t c) {
  return DrawnIn(glyphs, recentGlyphs, c, [&](Glyph& g) { return Load(c, g); });
}

// Caller holds TextLock.
FontFace* gdi::FaceOf(HFONT font) {
  HFONT__* f = As<HFONT__>(font, OBJ_FONT);
  if (!f) return nullptr;
  if (!f->face) f->face = OpenFace(f->log);
  return f->face ? f->face->Live() : nullptr;
}


bool GetFontFamilyName(HFONT font, char* name, int size) {
  std::lock_guard lock(TextLock());
  FontFace* f = FaceOf(font);
  if (!f || !name || size <= 0) return false;
  std::strncpy(name, f->family.c_str(), size_t(size) - 1);
  name[size - 1] = 0;
  return true;
}
