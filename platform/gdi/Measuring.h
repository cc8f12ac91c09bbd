#pragma once
// How text is measured: as one line, or stretches of a paragraph as they
// measure within it, shaped where it needs shaping (Shaping.h) and glyph by
// glyph otherwise. Not for callers: the text calls hold TextLock.
// Design: docs/text-layout.md.

#include <climits>
#include <string_view>

#include "platform/gdi/Shaping.h"

namespace gdi {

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
  // The width of text laid out as one line.
  int Width(std::string_view s) const;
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

}  // namespace gdi
