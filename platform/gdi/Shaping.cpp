// Shaping: FriBidi's levels, runs of one level, face and script shaped by
// HarfBuzz, the texts shaped lately kept, and lines laid out from them
// (Shaping.h).

#include "platform/gdi/Shaping.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

namespace gdi {

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

bool NeedsShaping(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  while (i < s.size())
    if (!PlainCharacter(NextCodePoint(s, i))) return true;
  return false;
}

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
      pieces.push_back(Piece{r->level, text->faces[r->face], uint32_t(lo - glyphs.begin()), uint32_t(hi - glyphs.begin())});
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

// Things made from text lately, by a key (the face and what the text was made
// with) and the text: kept up to a number of bytes, the one used longest ago
// going first. A look-up reads the text where the caller has it: the index is
// a table of the entries by their hash, looked through from the hash's place
// on, twice as large as what it holds at least. An entry is one block: the
// value, the text, and the bytes the value asks to keep beside them.
template <class Key, class Value>
class TTextCache {
 public:
  explicit TTextCache(size_t bytes) : limit_(bytes) { latest_.prev = latest_.next = &latest_; }
  ~TTextCache() {
    while (latest_.next != &latest_) Drop(static_cast<Entry*>(latest_.prev));
  }
  TTextCache(const TTextCache&) = delete;
  TTextCache& operator=(const TTextCache&) = delete;

  // What is kept for key and text, nullptr when nothing is; found, it becomes the latest used.
  Value* Find(const Key& key, std::string_view text) {
    if (count_ == 0) return nullptr;
    const size_t hash = HashOf(key, text);
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (!slot.entry) return nullptr;
      Entry* e = slot.entry;
      if (slot.hash == hash && e->key == key && e->Text() == text) {
        Unlink(e);
        LinkFirst(e);
        return &e->value;
      }
    }
  }
  // Keeps value for key and text, with extra bytes beside it that fill(value, bytes) fills, and lets go
  // of those used longest ago past the limit; holds: what the value holds elsewhere. The value as kept,
  // nullptr when it alone is past the limit.
  template <class Fill>
  Value* Keep(const Key& key, std::string_view text, Value value, size_t extra, size_t holds, Fill&& fill) {
    const size_t block = sizeof(Entry) + (text.size() + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                             alignof(std::max_align_t) + extra;
    const size_t bytes = block + holds + kEntryBytes;
    if (bytes > limit_) return nullptr;
    auto* e = new (::operator new(block)) Entry{{}, HashOf(key, text), key, std::move(value), text.size(), bytes};
    std::copy(text.begin(), text.end(), e->TextBytes());
    fill(e->value, reinterpret_cast<unsigned char*>(e) + block - extra);
    LinkFirst(e);
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(e);
    ++count_;
    bytes_ += bytes;
    while (bytes_ > limit_) Drop(static_cast<Entry*>(latest_.prev));
    return &e->value;
  }
  Value* Keep(const Key& key, std::string_view text, Value value, size_t holds) {
    return Keep(key, text, std::move(value), 0, holds, [](Value&, unsigned char*) {});
  }
  // Lets go of what gone(key) says.
  template <class Gone>
  void DropIf(Gone&& gone) {
    for (Link* l = latest_.next; l != &latest_;) {
      Entry* e = static_cast<Entry*>(l);
      l = l->next;
      if (gone(e->key)) Drop(e);
    }
  }

 private:
  static constexpr size_t kEntryBytes = 48;  // its place in the table and the allocator's own
  struct Link {
    Link* prev = nullptr;
    Link* next = nullptr;
  };
  struct alignas(std::max_align_t) Entry : Link {
    size_t hash;
    Key key;
    Value value;
    size_t textSize;
    size_t bytes;
    char* TextBytes() { return reinterpret_cast<char*>(this + 1); }
    std::string_view Text() { return std::string_view(TextBytes(), textSize); }
  };
  static size_t HashOf(const Key& key, std::string_view text) {
    return std::hash<std::string_view>()(text) ^ key.Hash();
  }
  size_t Mask() const { return slots_.size() - 1; }
  void LinkFirst(Entry* e) {
    e->prev = &latest_;
    e->next = latest_.next;
    latest_.next->prev = e;
    latest_.next = e;
  }
  static void Unlink(Entry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
  }
  void Place(Entry* e) {
    size_t i = e->hash & Mask();
    while (slots_[i].entry) i = (i + 1) & Mask();
    slots_[i] = Slot{e->hash, e};
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.entry) Place(slot.entry);
  }
  // Takes e out of the table and the list, and moves up the entries after it that its place kept from theirs.
  void Drop(Entry* e) {
    size_t i = e->hash & Mask();
    while (slots_[i].entry != e) i = (i + 1) & Mask();
    slots_[i] = Slot{};
    for (size_t j = (i + 1) & Mask(); slots_[j].entry; j = (j + 1) & Mask()) {
      const size_t home = slots_[j].hash & Mask();
      // Entry j may fill the hole at i when its own place is not within (i, j].
      if (((j - home) & Mask()) >= ((j - i) & Mask())) {
        slots_[i] = slots_[j];
        slots_[j] = Slot{};
        i = j;
      }
    }
    Unlink(e);
    --count_;
    bytes_ -= e->bytes;
    e->~Entry();
    ::operator delete(e);
  }
  // A place of the table: the entry's hash beside it, so that a look-up and a move read the entries they
  // pass by no further.
  struct Slot {
    size_t hash = 0;
    Entry* entry = nullptr;
  };
  size_t limit_;
  Link latest_;  // the list of entries, the latest used first
  std::vector<Slot> slots_;
  size_t count_ = 0, bytes_ = 0;
};

// A word shaped (with the spaces after it): its glyphs in visual order, their
// clusters counted from its first byte, and the few drawn off their pen position.
struct ShapedWord {
  std::vector<ShapedText::Glyph> glyphs;
  std::vector<ShapedText::Offset> offsets;
};

// The same as kept: the glyphs and offsets lie in the cache's entry, beside the word's text.
struct KeptWord {
  const ShapedText::Glyph* glyphs = nullptr;
  const ShapedText::Offset* offsets = nullptr;
  uint32_t glyphCount = 0, offsetCount = 0;
};

// Words shaped lately, by face, script and direction, and their text.
struct WordKey {
  const FontFace* face;
  hb_script_t script;
  bool rtl;
  bool operator==(const WordKey&) const = default;
  size_t Hash() const { return std::hash<const void*>()(face) * 31 + size_t(script) * 2 + rtl; }
};

TTextCache<WordKey, KeptWord>& Words() {
  static auto* const words = new TTextCache<WordKey, KeptWord>(size_t{128} << 10);
  return *words;
}

// Whether a word that begins with c, after a space, shapes in the face as it
// does after the text before it: no layout rule of the face's file names the
// space together with c's glyph or a glyph its substitutions may make of it.
// The rules that name the space are read once a file. (A rule whose class of
// "any other glyph" takes the space in names it in no list the library gives:
// a word after such a space shapes as the start of a long run did, which was
// always cut after a space.)
bool BeginsWordApart(const HarfBuzzApi& hb, FontFace* face, hb_font_t* font, char32_t c) {
  if (!face->file) return false;
  FaceFile& file = *face->file;
  hb_face_t* layout = hb.font_get_face(font);
  if (!file.spaceRulesRead) {
    file.spaceRulesRead = true;
    const hb_codepoint_t space = face->CharIndex(U' ');
    file.besideSpace = hb.set_create();
    // A rule matches the glyphs before, in and after its input; what it puts in their place is matched, if
    // at all, by a rule of its own.
    hb_set_t* named = hb.set_create();
    hb_set_t* outputs = hb.set_create();
    for (const hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS})
      for (unsigned k = 0, n = hb.ot_layout_table_get_lookup_count(layout, table); k < n; ++k) {
        hb.set_clear(named);
        hb.ot_layout_lookup_collect_glyphs(layout, table, k, named, named, named, outputs);
        if (hb.set_has(named, space)) hb.set_union(file.besideSpace, named);
      }
    hb.set_destroy(named);
    hb.set_destroy(outputs);
    hb.set_del(file.besideSpace, space);
  }
  if (hb.set_is_empty(file.besideSpace)) return true;
  const FT_UInt glyph = face->CharIndex(c);
  const auto [known, added] = file.beginsWordApart.try_emplace(glyph, false);
  if (added) {
    hb_set_t* made = hb.set_create();
    hb.set_add(made, glyph);
    if (const unsigned n = hb.ot_layout_table_get_lookup_count(layout, HB_OT_TAG_GSUB)) {
      hb_set_t* all = hb.set_create();
      hb.set_add_range(all, 0, n - 1);
      hb.ot_layout_lookups_substitute_closure(layout, all, made);
      hb.set_destroy(all);
    }
    hb.set_intersect(made, file.besideSpace);
    known->second = hb.set_is_empty(made);
    hb.set_destroy(made);
  }
  return known->second;
}

// What shaping a text needs for each of its characters, kept from one text to

namespace {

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
  std::vector<uint32_t> wordStarts;  // the run's words, by their first character
  ShapedWord word;                   // the word (or the few new words) being shaped
  // New words met one after another, each standing alone between spaces, in the order they are
  // appended: shaped together in one buffer, then kept one by one.
  struct NewWord {
    uint32_t from, to;  // its bytes in the text
    bool again;         // the same as a word before it among these: kept once
    uint32_t k0, k1;    // its characters in the run
    bool plain;         // placed as the plain path places it, without the shaper
  };
  std::vector<NewWord> fresh;
  // What shaping asks of a character, as read lately for it (by its low byte): a text repeats its few
  // letters, and the libraries are asked once for each.
  struct Facts {
    char32_t c = ~char32_t{0};
    hb_script_t script = HB_SCRIPT_INVALID;
    FriBidiCharType type = 0;
    bool clings = false;
  };
  std::array<Facts, 256> facts;
  const Facts& FactsOf(const HarfBuzzApi& hb, const FriBidiApi* fb, char32_t c) {
    Facts& f = facts[c & 0xFF];
    if (f.c != c)
      f = Facts{c, hb.unicode_script(hb.unicode_funcs_get_default(), c), fb ? fb->get_bidi_type(c) : 0, Clings(hb, c)};
    return f;
  }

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
  // Scripts the plain path draws keep its measures: no kerning, no ligatures.
  bool simple = false;
  for (hb_script_t s : {HB_SCRIPT_COMMON, HB_SCRIPT_LATIN, HB_SCRIPT_GREEK, HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN,
                        HB_SCRIPT_GEORGIAN, HB_SCRIPT_HAN, HB_SCRIPT_HIRAGANA, HB_SCRIPT_KATAKANA, HB_SCRIPT_HANGUL,
                        HB_SCRIPT_HEBREW})
    simple = simple || s == script;
  // Text of a simple script is placed as the plain path places it, one glyph a character at its advance,
  // where HarfBuzz is needed for none of its characters: Hebrew letters without marks and spaces, and
  // printable characters of the first two blocks read left to right (a Latin word, or a number and a
  // file's extension in a right-to-left name), which a line then draws as it draws them alone. HarfBuzz
  // shapes Hebrew with marks, characters read right to left that may be mirrored, and anything else.
  const auto placedPlain = [&](size_t k0, size_t k1) {
    if (!simple) return false;
    for (size_t k = k0; k < k1; ++k) {
      const char32_t c = w.run[k].c;
      const bool hebrewLetter = c >= 0x05D0 && c <= 0x05F4 && (c <= 0x05EA || c >= 0x05EF);
      const bool printable = c >= 0x20 && c < 0x100 && !(c >= 0x7F && c < 0xA0) && c != 0xAD;
      if (!(script == HB_SCRIPT_HEBREW && (hebrewLetter || c == ' ')) && !(printable && !rtl)) return false;
    }
    return true;
  };
  // One glyph per character of [k0, k1), in the run's direction.
  const auto appendPlain = [&](size_t k0, size_t k1) {
    const size_t first = out.glyphs.size();
    for (size_t k = k0; k < k1; ++k) {
      const FT_UInt g = face->CharIndex(w.run[k].c);
      out.glyphs.push_back(
          ShapedText::Glyph{w.run[k].at, 0, uint16_t(g), ShapedText::Glyph::Pixels(face->IndexAdvance(g))});
      out.width += out.glyphs.back().advance;
    }
    if (rtl) std::reverse(out.glyphs.begin() + ptrdiff_t(first), out.glyphs.end());
  };
  // (Also where HarfBuzz cannot read the face.)
  if (!font || placedPlain(0, e)) return appendPlain(0, e);
  const hb_feature_t plain[] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u},
                                {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}};
  // Shapes the text's bytes [from, to) (the rest of the text their context) into the word: its glyphs in
  // visual order, their clusters counted from byte from.
  hb_buffer_t* buffer = w.buffer;
  // Shapes what the buffer holds into the word, clusters counted from byte from.
  const auto shapeBuffer = [&](size_t from, ShapedWord& word) {
    hb.buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb.buffer_set_script(buffer, script);
    hb.buffer_set_language(buffer, hb.language_get_default());
    hb.shape(font, buffer, simple ? plain : nullptr, simple ? 3u : 0u);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb.buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb.buffer_get_glyph_positions(buffer, &count);
    word.glyphs.clear();
    word.offsets.clear();
    word.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      const auto pixels = [](hb_position_t v) { return ShapedText::Glyph::Pixels(Round26(v)); };
      const bool unsafe = (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
      if (pos[i].x_offset != 0 || pos[i].y_offset != 0)
        word.offsets.push_back(
            ShapedText::Offset{uint32_t(word.glyphs.size()), pixels(pos[i].x_offset), pixels(pos[i].y_offset)});
      word.glyphs.push_back(ShapedText::Glyph{uint32_t(info[i].cluster - from), unsafe, uint16_t(info[i].codepoint),
                                              pixels(pos[i].x_advance)});
    }
  };
  const auto shape = [&](std::string_view context, size_t from, size_t to, ShapedWord& word) {
    hb.buffer_clear_contents(buffer);
    hb.buffer_add_utf8(buffer, context.data(), int(context.size()), unsigned(from), int(to - from));
    shapeBuffer(from, word);
  };
  // The run is shaped a word at a time (a word with the spaces after it), as HarfBuzz shapes short text
  // fastest and the same words come back: a word is cut from the text before it only after a space, and
  // only where no layout rule of the face can reach across that space (BeginsWordApart). Between spaces
  // (or the text's ends) a word shapes alike with or without the text around it: letters join nothing
  // across a space. So it is shaped alone, and what it gives is kept for the next time it comes. A word
  // at the run's edge next to other text (another face's, a number in a right-to-left word) is shaped
  // with that text as its context, as joining letters need, and not kept.
  const auto append = [&](const KeptWord& word, uint32_t at) {
    const uint32_t base = uint32_t(out.glyphs.size());
    for (uint32_t k = 0; k < word.offsetCount; ++k) {
      const ShapedText::Offset& o = word.offsets[k];
      out.offsets.push_back(ShapedText::Offset{base + o.glyph, o.dx, o.dy});
    }
    for (uint32_t k = 0; k < word.glyphCount; ++k) {
      ShapedText::Glyph g = word.glyphs[k];
      g.cluster = g.cluster + at;
      out.glyphs.push_back(g);
      out.width += g.advance;
    }
  };
  const auto viewOf = [](const ShapedWord& word) {
    return KeptWord{word.glyphs.data(), word.offsets.data(), uint32_t(word.glyphs.size()),
                    uint32_t(word.offsets.size())};
  };
  const WordKey key{face, script, rtl};
  // Keeps the word's glyphs (clusters counted from its first byte) for the next time it comes.
  const auto keep = [&](std::string_view word, const KeptWord& shaped) {
    const size_t glyphBytes = shaped.glyphCount * sizeof(ShapedText::Glyph);
    Words().Keep(key, word, KeptWord{}, glyphBytes + shaped.offsetCount * sizeof(ShapedText::Offset), 0,
                 [&](KeptWord& kept, unsigned char* bytes) {
                   std::copy_n(shaped.glyphs, shaped.glyphCount, reinterpret_cast<ShapedText::Glyph*>(bytes));
                   std::copy_n(shaped.offsets, shaped.offsetCount,
                               reinterpret_cast<ShapedText::Offset*>(bytes + glyphBytes));
                   kept = KeptWord{reinterpret_cast<const ShapedText::Glyph*>(bytes),
                                   reinterpret_cast<const ShapedText::Offset*>(bytes + glyphBytes), shaped.glyphCount,
                                   shaped.offsetCount};
                 });
  };
  // New words standing alone, met one after another, are shaped in one buffer: HarfBuzz's cost is
  // mostly per call on words this short. Where nothing reaches across the spaces between them (as their
  // cuts were chosen), the buffer gives each word the glyphs it gives it alone, and each is cut out of it
  // and kept. Should a word's first glyph be marked unsafe to cut before there (something of the face
  // did reach across), each word is shaped alone instead. A buffer of a simple script takes sixteen
  // words; one of a joining or otherwise complex script four, as the shaper's time a glyph grows with
  // such a buffer's length (its lookups look further).
  const size_t wordsABuffer = simple ? 16 : 4;
  std::vector<ShapingScratch::NewWord>& fresh = w.fresh;
  fresh.clear();
  const auto shapeAlone = [&](const ShapingScratch::NewWord& n) {
    const std::string_view word = text.substr(n.from, n.to - n.from);
    shape(word, 0, word.size(), w.word);
    append(viewOf(w.word), n.from);
    if (!n.again) keep(word, viewOf(w.word));
  };
  // A word standing alone that needs no shaper (Hebrew letters without points in a pointed text) waits
  // among the new words for its place, and is placed plain; the others are added to the buffer one by
  // one, as if the plain ones between them were not there: nothing reaches across the spaces around them.
  const auto shapeFresh = [&] {
    if (std::count_if(fresh.begin(), fresh.end(), [](const ShapingScratch::NewWord& n) { return !n.plain; }) <= 1) {
      for (const ShapingScratch::NewWord& n : fresh) n.plain ? appendPlain(n.k0, n.k1) : shapeAlone(n);
      return fresh.clear();
    }
    // The words are appended in visual order: from the last in stored order when the run reads right to left.
    // The buffer holds them in stored order, their clusters counted from the first one's byte, the text
    // from there to the last one's end their only context.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const ShapingScratch::NewWord& n : fresh)
      if (!n.plain) lo = std::min(lo, n.from), hi = std::max(hi, n.to);
    const std::string_view context = text.substr(lo, hi - lo);
    hb.buffer_clear_contents(buffer);
    for (size_t i = 0; i < fresh.size(); ++i) {
      const ShapingScratch::NewWord& n = fresh[rtl ? fresh.size() - 1 - i : i];
      if (!n.plain) hb.buffer_add_utf8(buffer, context.data(), int(context.size()), n.from - lo, int(n.to - n.from));
    }
    shapeBuffer(0, w.word);
    // Each word's glyphs, in the buffer's visual order: those of its bytes, one stretch a word.
    std::vector<ShapedText::Glyph>& glyphs = w.word.glyphs;
    std::vector<ShapedText::Offset>& offsets = w.word.offsets;
    bool apart = true;
    size_t g = 0;
    for (const ShapingScratch::NewWord& n : fresh) {
      if (n.plain) continue;
      const size_t before = g;
      while (g < glyphs.size() && glyphs[g].cluster >= n.from - lo && glyphs[g].cluster < n.to - lo) {
        if (glyphs[g].cluster == n.from - lo && glyphs[g].unsafe && n.from != lo) apart = false;
        ++g;
      }
      if (g == before) apart = false;
    }
    if (!apart || g != glyphs.size()) {
      for (const ShapingScratch::NewWord& n : fresh) n.plain ? appendPlain(n.k0, n.k1) : shapeAlone(n);
      return fresh.clear();
    }
    g = 0;
    size_t o = 0;
    for (const ShapingScratch::NewWord& n : fresh) {
      if (n.plain) {
        appendPlain(n.k0, n.k1);
        continue;
      }
      const size_t firstGlyph = g, firstOffset = o;
      for (; g < glyphs.size() && glyphs[g].cluster < n.to - lo && glyphs[g].cluster >= n.from - lo; ++g)
        glyphs[g].cluster = glyphs[g].cluster - (n.from - lo);
      for (; o < offsets.size() && offsets[o].glyph < g; ++o) offsets[o].glyph -= uint32_t(firstGlyph);
      const KeptWord word{glyphs.data() + firstGlyph, offsets.data() + firstOffset, uint32_t(g - firstGlyph),
                          uint32_t(o - firstOffset)};
      append(word, n.from);
      if (!n.again) keep(text.substr(n.from, n.to - n.from), word);
    }
    fresh.clear();
  };
  const auto shapeWord = [&](size_t k0, size_t k1) {
    const uint32_t from = w.run[k0].at, to = uint32_t(k1 < e ? w.run[k1].at : end);
    const bool alone = (from == 0 || text[from - 1] == ' ' || text[from] == ' ') &&
                       (to == text.size() || text[to] == ' ' || text[to - 1] == ' ');
    if (!alone) {
      shapeFresh();
      shape(text, from, to, w.word);
      return append(viewOf(w.word), from);
    }
    // Counted among the words of a buffer only where shaped; a stretch of plain words waits no longer than that.
    const auto full = [&] {
      return fresh.size() == 4 * wordsABuffer ||
             std::count_if(fresh.begin(), fresh.end(), [](const ShapingScratch::NewWord& n) { return !n.plain; }) ==
                 ptrdiff_t(wordsABuffer);
    };
    if (placedPlain(k0, k1)) {
      fresh.push_back(ShapingScratch::NewWord{from, to, true, uint32_t(k0), uint32_t(k1), true});
      if (full()) shapeFresh();
      return;
    }
    const std::string_view word = text.substr(from, to - from);
    const KeptWord* kept = Words().Find(key, word);
    // (The new words kept first may let go of the one found.)
    if (kept && !fresh.empty()) shapeFresh(), kept = Words().Find(key, word);
    if (kept) return append(*kept, from);
    bool again = false;
    for (const ShapingScratch::NewWord& n : fresh)
      again = again || (!n.plain && text.substr(n.from, n.to - n.from) == word);
    fresh.push_back(ShapingScratch::NewWord{from, to, again, uint32_t(k0), uint32_t(k1), false});
    if (full()) shapeFresh();
  };
  // Words in stored order, appended in visual order.
  std::vector<uint32_t>& starts = w.wordStarts;
  starts.clear();
  starts.push_back(0);
  for (size_t k = 1; k < e; ++k)
    if (w.run[k - 1].c == U' ' && w.run[k].c != U' ' && !w.FactsOf(hb, FriBidi(), w.run[k].c).clings &&
        BeginsWordApart(hb, face, font, w.run[k].c))
      starts.push_back(uint32_t(k));
  starts.push_back(uint32_t(e));
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    const size_t n = rtl ? starts.size() - 2 - i : i;
    shapeWord(starts[n], starts[n + 1]);
  }
  shapeFresh();
}

// The face that draws c for the font's own face (opened), which lacks some characters.
FontFace* FaceFor(FontFace* own, char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || own->CharIndex(c) != 0) return own;
  FontFace* other = own->FallbackFor(c);
  return other ? other : own;
}

// The size from which the allocator maps a block of its own, whose pages are made as they are first written.
constexpr size_t kMappedBlock = size_t{128} << 10;

// Makes the pages of a block of that size or more at once, ahead of its writing: a long text's glyphs
// written one by one would stop at each page's first write for the system to make it. (A system that
// cannot makes them as they are written.)
void MakePages(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kMappedBlock) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (uintptr_t(block) + page - 1) & ~(page - 1), to = (uintptr_t(block) + bytes) & ~(page - 1);
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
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
  const auto strong = [](hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
  };

  // Levels: even left to right, odd right to left. Text of right-to-left
  // letters (with the marks on them) and spaces alone (a Hebrew or Arabic
  // name, a line of words) has them without the whole algorithm, and without a
  // list of its characters: as FriBidi gives them, its letters, their marks and
  // the spaces between them at 1, and the spaces before its first letter and
  // after its last at the paragraph's level.
  const FriBidiApi* fb = FriBidi();
  bool lettersAndSpaces = fb != nullptr;
  size_t n = 0, firstLetter = SIZE_MAX, lastLetter = 0;
  hb_script_t script = HB_SCRIPT_COMMON;  // the first strong one, which the characters before it take
  bool scriptFound = false;
  for (size_t i = 0; i < text.size(); ++n) {
    const char32_t c = NextCodePoint(text, i);
    if (!scriptFound && !lettersAndSpaces) continue;
    const ShapingScratch::Facts& facts = w.FactsOf(*hb, fb, c);
    if (!scriptFound && strong(facts.script)) script = facts.script, scriptFound = true;
    if (!lettersAndSpaces) continue;
    const FriBidiCharType type = facts.type;
    if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) {
      firstLetter = std::min(firstLetter, n);
      lastLetter = n;
    } else if (type == FRIBIDI_TYPE_NSM && firstLetter != SIZE_MAX && lastLetter + 1 == n) {
      lastLetter = n;  // a mark takes the direction of the letter it is on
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
  MakePages(shaped.glyphs.data(), n * sizeof(ShapedText::Glyph));
  // A long text's runs (one a character at most) are reserved at once where the allocator maps a block of
  // its own, of which only the pages written are made: grown by doubling, they would be copied into fresh
  // pages again and again (a line of words in another face than its spaces has two runs a word).
  if (n * sizeof(ShapedText::Run) >= kMappedBlock) shaped.runs.reserve(n);
  uint16_t face = 0;  // the last run's, among the text's faces
  // Shapes the run's characters [0, e) and leaves those after them to the next.
  const auto shapeRun = [&](size_t e) {
    const uint32_t firstGlyph = uint32_t(shaped.glyphs.size());
    const size_t end = e < w.run.size() ? w.run[e].at : text.size();
    ShapeRun(*hb, w, text, e, end, run.face, run.script, (run.level & 1) != 0, shaped);
    if (shaped.faces.empty() || shaped.faces[face] != run.face) {
      face = uint16_t(std::find(shaped.faces.begin(), shaped.faces.end(), run.face) - shaped.faces.begin());
      if (face == shaped.faces.size()) shaped.faces.push_back(run.face);
    }
    shaped.runs.push_back(ShapedText::Run{run.level, face, w.run[0].at, firstGlyph, uint32_t(shaped.glyphs.size())});
    w.run.erase(w.run.begin(), w.run.begin() + ptrdiff_t(e));
  };
  w.run.clear();
  w.run.reserve(std::min(n, kMaxShapedRun) + 1);
  for (size_t i = 0, k = 0; i < text.size(); ++k) {
    const uint32_t at = uint32_t(i);
    const char32_t c = NextCodePoint(text, i);
    const ShapingScratch::Facts& facts = w.FactsOf(*hb, fb, c);
    if (strong(facts.script)) script = facts.script;
    const RunKey here{levelOf(k), k > 0 && facts.clings ? run.face : FaceFor(own, c), script};
    w.run.push_back(ShapingScratch::RunCharacter{at, c});
    const size_t read = w.run.size() - 1;  // characters of the run before this one
    if (k == 0) run = here;
    if (here == run && read < kMaxShapedRun) continue;
    size_t e = read;
    if (here == run) {
      size_t cut = e;
      while (cut > 1 && w.run[cut - 1].c != U' ') --cut;
      if (cut > 1) e = cut;
      while (e > 1 && w.FactsOf(*hb, fb, w.run[e].c).clings) --e;
    }
    shapeRun(e);
    run = here;
  }
  shapeRun(w.run.size());

  w.Trim();
  return shaped;
}

// Texts shaped lately, by face, direction and text: a line is mostly measured
// and then drawn, a list repaints the same names, and the pieces between tabs
// of a column or two repeat. A text larger than the cache is shaped for its
// caller alone.
class ShapedTexts {
 public:
  std::shared_ptr<const ShapedText> Get(FontFace* f, std::string_view text, bool rtl) {
    Kept* kept = Take(f, text, rtl);
    return kept == &loose_ ? std::move(loose_.shaped) : kept->shaped;
  }
  // The place in texts of the text shaped, added there unless the paragraph made with stamp (NewStamp)
  // has it already: its pieces alike share one.
  uint32_t PlaceIn(std::vector<std::shared_ptr<const ShapedText>>& texts, uint32_t stamp, FontFace* f,
                   std::string_view text, bool rtl) {
    Kept* kept = Take(f, text, rtl);
    if (kept == &loose_) {
      texts.push_back(std::move(loose_.shaped));
      return uint32_t(texts.size() - 1);
    }
    // (A stamp met again after it wrapped round names a place that holds another text.)
    if (kept->stamp == stamp && kept->place < texts.size() && texts[kept->place] == kept->shaped) return kept->place;
    kept->stamp = stamp;
    kept->place = uint32_t(texts.size());
    texts.push_back(kept->shaped);
    return kept->place;
  }
  uint32_t NewStamp() { return ++stamps_; }
  // The face is going: its texts go with it (another face may come at its address).
  void Forget(const FontFace* f) {
    cache_.DropIf([f](const Key& k) { return k.face == f; });
  }

 private:
  struct Key {
    const FontFace* face;
    bool rtl;
    bool operator==(const Key&) const = default;
    size_t Hash() const { return std::hash<const void*>()(face) * 2 + rtl; }
  };
  struct Kept {
    std::shared_ptr<const ShapedText> shaped;
    uint32_t stamp = 0, place = 0;  // the paragraph that took it last, and its place among that one's texts
  };
  Kept* Take(FontFace* f, std::string_view text, bool rtl) {
    const Key key{f, rtl};
    if (Kept* kept = cache_.Find(key, text)) return kept;
    loose_ = Kept{std::make_shared<const ShapedText>(ShapeSegment(f, text, rtl))};
    const size_t bytes = loose_.shaped->Bytes();
    Kept* kept = cache_.Keep(key, text, loose_, bytes);
    return kept ? kept : &loose_;
  }
  TTextCache<Key, Kept> cache_{size_t{4} << 20};
  Kept loose_;  // a text shaped too large to keep, on its way to the caller
  uint32_t stamps_ = 0;
};

ShapedTexts& Shaped() {
  static auto* const s = new ShapedTexts;
  return *s;
}

}  // namespace

std::shared_ptr<const ShapedText> ShapedTextOf(FontFace* f, std::string_view text, bool rtl) {
  return Shaped().Get(f, text, rtl);
}

void ForgetShapedLines(const FontFace* f) {
  Shaped().Forget(f);
  Words().DropIf([f](const WordKey& k) { return k.face == f; });
}

ShapedParagraph::ShapedParagraph(FontFace* f, std::string_view text, bool rtl, int tabWidth)
    : tabWidth(tabWidth), size(uint32_t(text.size())) {
  pieces.reserve(tabWidth > 0 ? size_t(std::count(text.begin(), text.end(), '\t')) + 1 : 1);
  const uint32_t stamp = Shaped().NewStamp();
  for (size_t start = 0;;) {
    size_t tab = tabWidth > 0 ? text.find('\t', start) : std::string_view::npos;
    if (tab == std::string_view::npos) tab = text.size();
    pieces.push_back(Piece{uint32_t(start), Shaped().PlaceIn(texts, stamp, f, text.substr(start, tab - start), rtl)});
    if (tab == text.size()) break;
    start = tab + 1;
  }
}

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

ShapedLine Shape(FontFace* f, std::string_view text, bool rtl, int tabWidth) {
  return LayOut(f, text, std::make_shared<const ShapedParagraph>(f, text, rtl, tabWidth), 0, text.size(), rtl);
}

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

}  // namespace gdi
