#pragma once
// Text in right-to-left or complex scripts (and any text read right to left)
// is laid out line by line: FriBidi gives each character its level, the line
// is cut into runs of one level, one face and one script, HarfBuzz shapes each
// run into glyphs (joined forms, ligatures, marks placed on their bases), and
// the runs are put in visual order. Glyph advances are still the hinted whole
// pixels FreeType gives; simple scripts (Hebrew among them) are shaped without
// kerning and ligatures, so a Latin word measures and draws the same inside such
// a line as alone; Hebrew letters without marks, and printable characters of
// the first two blocks read left to right, are placed one glyph each as the
// plain path places them, without HarfBuzz. Other text keeps the plain path:
// one glyph per character.
//
// Not for callers: the drawing layer's text calls (Measuring.h, TextOut.h,
// DrawText.cpp) lay their lines out with these, holding TextLock.
// Design: docs/text-layout.md.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gdi/Fonts.h"

namespace gdi {

// Whether text is drawn shaped: it holds characters the plain path does not draw as they are.
bool NeedsShaping(std::string_view s);

// A character drawn on (or joined to) the one before it: text is never cut
// between the two, and it is drawn with the face its base is drawn with.
bool Clings(const HarfBuzzApi& hb, char32_t c);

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
  // 16 bytes a run: a line of words in another face than its spaces has two a word.
  struct Run {
    FriBidiLevel level = 0;
    uint16_t face = 0;             // that draws them, among faces
    uint32_t from = 0;             // the byte offset of its first character
    uint32_t first = 0, last = 0;  // its glyphs, [first, last)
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
  std::vector<FontFace*> faces;  // that draw the runs, each once
  uint32_t size = 0;             // bytes of text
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
           runs.capacity() * sizeof(Run) + faces.capacity() * sizeof(FontFace*);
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
      // The span's glyphs drawn off their pen position, in the order of its glyphs.
      const std::vector<ShapedText::Offset>& offsets = span.text->offsets;
      auto o = std::partition_point(offsets.begin(), offsets.end(),
                                    [&span](const ShapedText::Offset& k) { return k.glyph < span.first; });
      for (uint32_t k = span.first; k < span.last; ++k) {
        const ShapedText::Glyph& s = span.text->glyphs[k];
        ShapedText::Offset off{};
        if (o != offsets.end() && o->glyph == k) off = *o++;
        fn(PlacedGlyph{span.face, s.glyph, x, off.dx, off.dy, s.advance, s.cluster + span.shift});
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
void PlaceLine(const std::shared_ptr<const ShapedText>& text, uint32_t from, uint32_t to, uint32_t at, ShapedLine& line);

// Text without tabs expanded shaped whole (rtl: it reads right to left), as
// lately shaped for the face when it was.
std::shared_ptr<const ShapedText> ShapedTextOf(FontFace* f, std::string_view text, bool rtl);
// The face is going: what was shaped with it goes too (another face may come at its address).
void ForgetShapedLines(const FontFace* f);

// Text shaped from its pieces between expanded tabs (or as one piece, tabs not
// expanded): each piece is shaped whole, as lately shaped when it was.
struct ShapedParagraph {
  // 8 bytes a piece (a line of thousands of tabs touches few fresh pages): its first byte, and its shaped
  // text among texts; it ends at the tab before the next piece (the last at the text's end).
  struct Piece {
    uint32_t begin = 0;
    uint32_t text = 0;
  };
  std::vector<Piece> pieces;
  std::vector<std::shared_ptr<const ShapedText>> texts;  // the pieces' own: pieces alike share one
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

  ShapedParagraph(FontFace* f, std::string_view text, bool rtl, int tabWidth);
  // The pen after the tab that follows a piece, from x.
  int TabStop(int x) const { return (x / tabWidth + 1) * tabWidth; }
  // Whether a line may begin or end at byte at with the glyphs its piece was shaped with.
  bool CutsCleanly(size_t at) const {
    const size_t i = PieceEndingFrom(at);
    return i >= pieces.size() || at <= pieces[i].begin || Text(i)->CutsCleanly(uint32_t(at - pieces[i].begin));
  }
};

// The text's bytes [from, to) laid out as a line for drawing: the pieces from
// the left, each after a tab at the next stop. A piece cut where its shaping
// does not cut cleanly is shaped again as the line holds it.
ShapedLine LayOut(FontFace* f, std::string_view text, const std::shared_ptr<const ShapedParagraph>& paragraph,
                  size_t from, size_t to, bool rtl);
// A line laid out for drawing; with tabWidth, tabs go to the next stop and the
// text between them is laid out piece by piece, from the left.
ShapedLine Shape(FontFace* f, std::string_view text, bool rtl, int tabWidth);

// Caller-given advances are summed within this reach of the pen's start: a pen
// pushed this far is off any surface, and no sum of advances overflows.
constexpr int kFarPen = 1 << 28;

inline int PenPlus(int x, int advance) {
  return int(std::clamp(int64_t(x) + advance, int64_t{-kFarPen}, int64_t{kFarPen}));
}

// Caller-given advances, one per character in stored order: each cluster of
// characters gets a cell as wide as their advances, cells go in the line's
// visual order, and a cluster's glyphs keep their places within its cell.
void PlaceInCells(ShapedLine& line, std::string_view text, const int* dx);

}  // namespace gdi
