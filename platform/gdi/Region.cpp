// Regions as band lists: each band is a run of rows sharing the same sorted,
// disjoint horizontal spans. Bands never overlap and adjacent equal bands are merged.

#include <cmath>

#include "platform/gdi/GdiInternal.h"

namespace gdi {

// Does set arithmetic on areas of pixels and offers it through region handles. The handle calls
// resolve each HRGN with Rgn, work on its RegionData and often report the resulting Type. Results
// are built top to bottom through AppendBand, or edited in place and finished by Coalesce, which
// keeps a region in one canonical form: bands sorted, none empty, equal neighbours merged. Box,
// Contains, Type and EqualRgn rely on that form, so new code that changes bands must restore it.
RegionData RegionData::FromRect(int l, int t, int r, int b) {
  RegionData d;
  if (l < r && t < b) d.bands.push_back(Band{t, b, {Span{l, r}}});
  return d;
}

RECT RegionData::Box() const {
  if (bands.empty()) return RECT{};
  // Top and bottom come from the first and last band because bands are sorted. Left and right need
  // each band's outer spans, and front() and back() are valid because no band is without spans.
  RECT box{INT32_MAX, bands.front().top, INT32_MIN, bands.back().bottom};
  for (const Band& b : bands) {
    box.left = std::min(box.left, LONG(b.spans.front().x0));
    box.right = std::max(box.right, LONG(b.spans.back().x1));
  }
  return box;
}

int RegionData::Type() const {
  if (bands.empty()) return NULLREGION;
  return (bands.size() == 1 && bands[0].spans.size() == 1) ? SIMPLEREGION : COMPLEXREGION;
}

bool RegionData::Contains(int x, int y) const {
  for (const Band& b : bands) {
    // Bands run downwards, so once one starts below y no later one can hold it.
    if (y < b.top) return false;
    if (y >= b.bottom) continue;
    for (const Span& s : b.spans)
      if (x >= s.x0 && x < s.x1) return true;
    return false;
  }
  return false;
}

// Moving everything by the same amount keeps order and gaps, so no Coalesce is needed.
void RegionData::Offset(int dx, int dy) {
  for (Band& b : bands) {
    b.top += dy;
    b.bottom += dy;
    for (Span& s : b.spans) {
      s.x0 += dx;
      s.x1 += dx;
    }
  }
}

void RegionData::Coalesce() {
  // In place: drops empty bands and joins touching bands with equal spans.
  size_t kept = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    Band& b = bands[i];
    if (b.spans.empty() || b.top >= b.bottom) continue;
    if (kept > 0) {
      // Compared with the last band kept, not the previous index, so a run of several equal bands
      // folds into one and dropped empty bands do not come between.
      Band& last = bands[kept - 1];
      if (last.bottom == b.top && last.spans == b.spans) {
        last.bottom = b.bottom;
        continue;
      }
    }
    // Skipped when nothing was dropped yet, as a band must not be moved onto itself.
    if (kept != i) bands[kept] = std::move(b);
    ++kept;
  }
  bands.resize(kept);
}

namespace {

bool Apply(bool a, bool b, int mode) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

// Edge k of a span list: x0 of span k / 2 for even k, x1 for odd k.
int Edge(const std::vector<Span>& s, size_t k) { return (k & 1) ? s[k / 2].x1 : s[k / 2].x0; }

// One row's spans combined in a single sweep over both lists' edges into out
// (cleared first). Spans that touch come out joined.
void CombineSpans(const std::vector<Span>* a, const std::vector<Span>* b, int mode, std::vector<Span>& out) {
  out.clear();
  // Stands in for a region absent from this row, so the sweep needs no special case.
  static const std::vector<Span> none;
  const std::vector<Span>& sa = a ? *a : none;
  const std::vector<Span>& sb = b ? *b : none;
  const size_t na = sa.size() * 2, nb = sb.size() * 2;
  size_t i = 0, j = 0;
  bool inA = false, inB = false, in = false;
  int start = 0;
  while (i < na || j < nb) {
    const int xa = i < na ? Edge(sa, i) : INT32_MAX;
    const int xb = j < nb ? Edge(sb, j) : INT32_MAX;
    const int x = std::min(xa, xb);
    // All edges at x are taken before deciding. For RGN_OR of [0, 5) and [5, 10), A turns off and
    // B on at 5, the result stays on, and one span [0, 10) comes out.
    for (; i < na && Edge(sa, i) == x; ++i) inA = !inA;
    for (; j < nb && Edge(sb, j) == x; ++j) inB = !inB;
    const bool now = Apply(inA, inB, mode);
    // Output changes only where the combined state flips. Both lists end outside their spans, so
    // the last open span has always been closed when the loop ends.
    if (now == in) continue;
    if (now) {
      start = x;
    } else {
      out.push_back(Span{start, x});
    }
    in = now;
  }
}

// Appends band [top, bottom) to out, joined to the last band when they touch and agree.
void AppendBand(RegionData& out, int top, int bottom, const std::vector<Span>& spans) {
  if (spans.empty()) return;
  if (!out.bands.empty()) {
    Band& last = out.bands.back();
    if (last.bottom == top && last.spans == spans) {
      last.bottom = bottom;
      return;
    }
  }
  out.bands.push_back(Band{top, bottom, spans});
}

}  // namespace

// Builds a separate result, so either input may be the region it is later assigned to. Take A with
// rows [0, 10) and B with rows [5, 15) under RGN_OR: the sweep makes ranges [0, 5) from A, [5, 10)
// from both and [10, 15) from B.
RegionData Combine(const RegionData& a, const RegionData& b, int mode) {
  if (mode == RGN_COPY) return a;
  // One sweep down both band lists: every row range between consecutive band
  // edges of either region is combined once.
  RegionData out;
  const std::vector<Band>& ba = a.bands;
  const std::vector<Band>& bb = b.bands;
  size_t i = 0, j = 0;
  int y = INT32_MAX;
  if (!ba.empty()) y = ba.front().top;
  if (!bb.empty()) y = std::min(y, bb.front().top);
  std::vector<Span> spans;
  while (i < ba.size() || j < bb.size()) {
    while (i < ba.size() && ba[i].bottom <= y) ++i;
    while (j < bb.size() && bb[j].bottom <= y) ++j;
    const bool inA = i < ba.size() && ba[i].top <= y;
    const bool inB = j < bb.size() && bb[j].top <= y;
    // The next edge is the current band's bottom if y is inside it, or its top if y is still
    // above. Nothing changes between y and the nearer of the two, so one span combination serves
    // the whole range.
    const int nextA = i < ba.size() ? (inA ? ba[i].bottom : ba[i].top) : INT32_MAX;
    const int nextB = j < bb.size() ? (inB ? bb[j].bottom : bb[j].top) : INT32_MAX;
    const int next = std::min(nextA, nextB);
    // Both lists ran out in the skips above.
    if (next == INT32_MAX) break;
    // A gap in both regions gives no band; y just jumps to the next top.
    if (inA || inB) {
      CombineSpans(inA ? &ba[i].spans : nullptr, inB ? &bb[j].spans : nullptr, mode, spans);
      AppendBand(out, y, next, spans);
    }
    y = next;
  }
  return out;
}

RegionData RegionData::FromRects(const std::vector<RECT>& rects) {
  // Down the row ranges between consecutive rectangle edges, keeping the
  // rectangles that cover the current range; their spans, sorted and joined,
  // make the range's band.
  std::vector<const RECT*> byTop;
  std::vector<int> ys;
  byTop.reserve(rects.size());
  ys.reserve(rects.size() * 2);
  // Empty rectangles are dropped first, as their edges would only add row ranges. The pointers
  // kept refer into the caller's vector.
  for (const RECT& r : rects)
    if (r.left < r.right && r.top < r.bottom) {
      byTop.push_back(&r);
      ys.push_back(int(r.top));
      ys.push_back(int(r.bottom));
    }
  std::sort(byTop.begin(), byTop.end(), [](const RECT* p, const RECT* q) { return p->top < q->top; });
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  RegionData out;
  std::vector<const RECT*> active;
  std::vector<Span> row, joined;
  size_t next = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int y = ys[k];
    // Rectangles that ended leave before new ones enter. Since ys holds every top and bottom,
    // whatever is active at y covers the range right down to ys[k + 1].
    std::erase_if(active, [y](const RECT* r) { return r->bottom <= y; });
    for (; next < byTop.size() && byTop[next]->top <= y; ++next) active.push_back(byTop[next]);
    row.clear();
    for (const RECT* r : active) row.push_back(Span{int(r->left), int(r->right)});
    std::sort(row.begin(), row.end(), [](const Span& p, const Span& q) { return p.x0 < q.x0; });
    joined.clear();
    for (const Span& s : row) {
      // Sorted by left edge, a span can only overlap or touch the last one joined: [0, 5), [5, 8),
      // [10, 12) become [0, 8), [10, 12). The max keeps a wide span from being cut short by one
      // inside it.
      if (!joined.empty() && s.x0 <= joined.back().x1) {
        joined.back().x1 = std::max(joined.back().x1, s.x1);
      } else {
        joined.push_back(s);
      }
    }
    AppendBand(out, y, ys[k + 1], joined);
  }
  return out;
}

// Changes the region in place, sparing a full Combine for a single rectangle. An empty rectangle
// clears the region under RGN_AND and leaves it alone otherwise.
void RegionData::ApplyRect(int l, int t, int r, int b, int mode) {
  if (mode == RGN_AND) {
    if (l >= r || t >= b) {
      bands.clear();
      return;
    }
    for (Band& band : bands) {
      band.top = std::max(band.top, t);
      band.bottom = std::min(band.bottom, b);
      if (band.top >= band.bottom) {
        band.spans.clear();
        continue;
      }
      size_t kept = 0;
      for (const Span& s : band.spans) {
        const Span c{std::max(s.x0, l), std::min(s.x1, r)};
        // Survivors are packed to the front while reading; kept never passes the span being read,
        // so nothing unread is overwritten.
        if (c.x0 < c.x1) band.spans[kept++] = c;
      }
      band.spans.resize(kept);
    }
    Coalesce();
    return;
  }
  // RGN_DIFF: only the bands the rectangle crosses change; those cut by its
  // top or bottom edge are split there first.
  if (l >= r || t >= b) return;
  size_t k = 0;
  while (k < bands.size() && bands[k].bottom <= t) ++k;
  for (; k < bands.size() && bands[k].top < b; ++k) {
    if (bands[k].top < t) {
      // The part above the rectangle becomes its own band with the old spans, and the loop then
      // meets the rest with its top at t.
      Band upper{bands[k].top, t, bands[k].spans};
      bands[k].top = t;
      bands.insert(bands.begin() + std::ptrdiff_t(k), std::move(upper));
      continue;  // the lower part comes next
    }
    if (bands[k].bottom > b) {
      // The part below b keeps the old spans; its top equals b, so the loop stops on reaching it.
      Band lower{b, bands[k].bottom, bands[k].spans};
      bands[k].bottom = b;
      bands.insert(bands.begin() + std::ptrdiff_t(k + 1), std::move(lower));
    }
    // Taken only after the insertions, which may move the bands in memory.
    std::vector<Span>& spans = bands[k].spans;
    std::vector<Span> cut;
    // At most one span can contain the whole rectangle and split in two, hence one extra place.
    cut.reserve(spans.size() + 1);
    for (const Span& s : spans) {
      if (s.x1 <= l || s.x0 >= r) {
        cut.push_back(s);
        continue;
      }
      // Cutting [3, 6) out of [0, 10) leaves [0, 3) and [6, 10); a span wholly inside the
      // rectangle leaves nothing.
      if (s.x0 < l) cut.push_back(Span{s.x0, l});
      if (s.x1 > r) cut.push_back(Span{r, s.x1});
    }
    spans = std::move(cut);
  }
  // Split bands the rectangle left as they were join their neighbours again.
  Coalesce();
}

// Gives the half-open span of row y inside the ellipse that fills the box, or false if the row has
// none; x0 and x1 may be unset then. In a 4 by 4 box at the origin, row 0 gives dy = -0.75 and dx
// about 1.32, so the span is [1, 3), and row 1 gives [0, 4).
bool EllipseRow(int l, int t, int r, int b, int y, int& x0, int& x1) {
  if (r <= l || b <= t || y < t || y >= b) return false;
  const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, a = (r - l) / 2.0, rb = (b - t) / 2.0;
  const double dy = (y + 0.5 - cy) / rb;
  if (dy * dy >= 1.0) return false;
  const double dx = a * std::sqrt(1.0 - dy * dy);
  // Pixels whose centres lie inside; symmetric about the centre.
  x0 = int(std::ceil(cx - dx - 0.5));
  x1 = int(std::floor(cx + dx - 0.5)) + 1;
  return x0 < x1;
}

}  // namespace gdi

using namespace gdi;

namespace {

// Takes the data by value and moves it in, so a temporary costs no copy of its bands.
HRGN NewRegion(RegionData data) {
  auto* r = new HRGN__;
  r->data = std::move(data);
  Register(r);
  return r;
}

HRGN__* Rgn(HRGN h) { return As<HRGN__>(h, OBJ_REGION); }

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // The corners may come in any order; they are sorted here.
  return NewRegion(RegionData::FromRect(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                        std::max(top, bottom)));
}

HRGN CreateRectRgnIndirect(const RECT* r) {
  return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr;
}

// Corners may come in any order here too. A count of zero makes a valid empty region, while a
// negative count or missing array gives null.
HRGN CreateRectsRgn(const RECT* rects, int count) {
  if (count < 0 || (count > 0 && !rects)) return nullptr;
  std::vector<RECT> ordered;
  ordered.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const RECT& r = rects[i];
    ordered.push_back(RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                           std::max(r.top, r.bottom)});
  }
  return NewRegion(RegionData::FromRects(ordered));
}

// Corners are not sorted: a reversed box yields an empty region.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  RegionData d;
  for (int y = top; y < bottom; ++y) {
    int x0, x1;
    if (EllipseRow(left, top, right, bottom, y, x0, x1)) d.bands.push_back(Band{y, y + 1, {Span{x0, x1}}});
  }
  // Each row was added as its own band, and neighbouring rows often have equal spans, above all
  // near the middle.
  d.Coalesce();
  return NewRegion(std::move(d));
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  HRGN__* r = Rgn(rgn);
  if (!r) return FALSE;
  r->data = RegionData::FromRect(std::min(left, right), std::min(top, bottom), std::max(left, right),
                                 std::max(top, bottom));
  return TRUE;
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  HRGN__* d = Rgn(dst);
  HRGN__* a = Rgn(src1);
  // RGN_COPY ignores src2, which may then be null; a stands in to satisfy the check below.
  HRGN__* b = mode == RGN_COPY ? a : Rgn(src2);
  if (!d || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR;
  // dst may be one of the sources, because the result is complete before it is assigned.
  d->data = Combine(a->data, b->data, mode);
  return d->data.Type();
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
  HRGN__* r = Rgn(rgn);
  if (!r) return ERROR;
  r->data.Offset(dx, dy);
  return r->data.Type();
}

int GetRgnBox(HRGN rgn, RECT* box) {
  HRGN__* r = Rgn(rgn);
  if (!r || !box) return ERROR;
  *box = r->data.Box();
  return r->data.Type();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
  HRGN__* r = Rgn(rgn);
  return r && r->data.Contains(x, y);
}

BOOL RectInRegion(HRGN rgn, const RECT* rc) {
  HRGN__* r = Rgn(rgn);
  if (!r || !rc) return FALSE;
  bool any = false;
  r->data.ForEachRectIn(*rc, [&](const RECT&) { any = true; });
  return any;
}

// Comparing band by band is enough because equal areas have equal band lists in canonical form.
// Position counts: the same shape moved elsewhere is not equal.
BOOL EqualRgn(HRGN a, HRGN b) {
  HRGN__* ra = Rgn(a);
  HRGN__* rb = Rgn(b);
  if (!ra || !rb) return FALSE;
  if (ra->data.bands.size() != rb->data.bands.size()) return FALSE;
  for (size_t i = 0; i < ra->data.bands.size(); ++i) {
    const Band& x = ra->data.bands[i];
    const Band& y = rb->data.bands[i];
    if (x.top != y.top || x.bottom != y.bottom || x.spans != y.spans) return FALSE;
  }
  return TRUE;
}

// Returns the full number of rectangles even when max is smaller, so a caller can pass null first
// to learn the size and then call again with room for all.
int GetRegionRects(HRGN rgn, RECT* rects, int max) {
  HRGN__* r = Rgn(rgn);
  if (!r) return 0;
  int n = 0;
  for (const Band& b : r->data.bands)
    for (const Span& s : b.spans) {
      if (rects && n < max) rects[n] = RECT{s.x0, b.top, s.x1, b.bottom};
      ++n;
    }
  return n;
}
