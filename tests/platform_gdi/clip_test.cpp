// Region arithmetic and clip regions with many rectangles, checked against a
// reference worked out the slow way: pixel by pixel, and one rectangle at a
// time through CombineRgn.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

// The area every pixel check covers: a little wider than the bitmaps.
constexpr int kLo = -6, kHi = 46;

RECT Sorted(const RECT& r) {
  return RECT{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}

bool Inside(const RECT& r, int x, int y) {
  const RECT s = Sorted(r);
  return x >= s.left && x < s.right && y >= s.top && y < s.bottom;
}

// A region in its one form: in each band the rectangles are sorted and do not
// touch, and touching bands differ. Equal pixel sets then compare equal.
::testing::AssertionResult Canonical(HRGN rgn) {
  const int n = GetRegionRects(rgn, nullptr, 0);
  std::vector<RECT> r(static_cast<size_t>(n));
  GetRegionRects(rgn, r.data(), n);
  std::vector<std::vector<RECT>> bands;
  for (const RECT& x : r) {
    if (IsRectEmpty(&x)) return ::testing::AssertionFailure() << "empty rectangle";
    if (bands.empty() || bands.back().front().top != x.top) {
      if (!bands.empty() && bands.back().front().bottom > x.top)
        return ::testing::AssertionFailure() << "bands overlap at row " << x.top;
      bands.push_back({x});
      continue;
    }
    const RECT& prev = bands.back().back();
    if (prev.bottom != x.bottom || prev.right >= x.left)
      return ::testing::AssertionFailure() << "spans unsorted, touching or uneven at row " << x.top;
    bands.back().push_back(x);
  }
  for (size_t i = 1; i < bands.size(); ++i) {
    const auto& a = bands[i - 1];
    const auto& b = bands[i];
    if (a.front().bottom != b.front().top || a.size() != b.size()) continue;
    const bool same = std::equal(a.begin(), a.end(), b.begin(),
                                 [](const RECT& p, const RECT& q) { return p.left == q.left && p.right == q.right; });
    if (same) return ::testing::AssertionFailure() << "equal bands not joined at row " << b.front().top;
  }
  return ::testing::AssertionSuccess();
}

// Rectangles over the checked area, some overlapping, touching, inside out or empty.
std::vector<RECT> SomeRects(std::mt19937& rng, int count) {
  auto coord = [&] { return kLo + 2 + int(rng() % unsigned(kHi - kLo - 4)); };
  std::vector<RECT> out;
  for (int i = 0; i < count; ++i) {
    RECT r{coord(), coord(), coord(), coord()};
    if (i % 5 == 1 && !out.empty()) r = RECT{out.back().right, out.back().top, coord(), out.back().bottom};
    if (i % 7 == 3) r.right = r.left;
    out.push_back(r);
  }
  return out;
}

TEST(Region, ManyRectanglesCombineAsPixelsDo) {
  const struct {
    int mode;
    std::function<bool(bool, bool)> op;
  } modes[] = {
      {RGN_AND, [](bool a, bool b) { return a && b; }},
      {RGN_OR, [](bool a, bool b) { return a || b; }},
      {RGN_XOR, [](bool a, bool b) { return a != b; }},
      {RGN_DIFF, [](bool a, bool b) { return a && !b; }},
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<RECT> ra = SomeRects(rng, 1 + round), rb = SomeRects(rng, 1 + round % 9);
    // Made at once, and joined one rectangle at a time: the same region.
    HRGN a = CreateRectsRgn(ra.data(), int(ra.size())), b = CreateRectsRgn(rb.data(), int(rb.size()));
    HRGN slow = CreateRectRgn(0, 0, 0, 0);
    for (const RECT& r : ra) {
      HRGN one = CreateRectRgnIndirect(&r);
      CombineRgn(slow, slow, one, RGN_OR);
      DeleteObject(one);
    }
    EXPECT_TRUE(EqualRgn(a, slow));
    EXPECT_TRUE(Canonical(a));
    // Which pixels each list of rectangles covers.
    auto cover = [](const std::vector<RECT>& rects) {
      std::vector<bool> in;
      for (int y = kLo; y < kHi; ++y)
        for (int x = kLo; x < kHi; ++x)
          in.push_back(std::any_of(rects.begin(), rects.end(), [&](const RECT& r) { return Inside(r, x, y); }));
      return in;
    };
    const std::vector<bool> inA = cover(ra), inB = cover(rb);
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    for (const auto& m : modes) {
      SCOPED_TRACE("mode " + std::to_string(m.mode));
      CombineRgn(out, a, b, m.mode);
      ASSERT_TRUE(Canonical(out));
      int wrong = 0;
      size_t i = 0;
      for (int y = kLo; y < kHi; ++y)
        for (int x = kLo; x < kHi; ++x, ++i) wrong += bool(PtInRegion(out, x, y)) != m.op(inA[i], inB[i]);
      EXPECT_EQ(wrong, 0);
    }
    for (HRGN r : {a, b, slow, out}) DeleteObject(r);
  }
  EXPECT_EQ(CreateRectsRgn(nullptr, 2), nullptr);
  HRGN none = CreateRectsRgn(nullptr, 0);
  RECT box;
  EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
  DeleteObject(none);
}

// One clip step in logical units: ExcludeClipRect, IntersectClipRect, or a
// region of many rectangles cut out with ExtSelectClipRgn (device units).
enum class Step { Exclude, Intersect, CutMany };
struct ClipStep {
  Step step;
  RECT r;
  std::vector<RECT> many = {};
};

// The controls of a small form: rows of equal boxes, as a dialog lays them out.
std::vector<ClipStep> Grid(int cols, int rows, int x0, int y0, int w, int h, int gap) {
  std::vector<ClipStep> out;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      const int l = x0 + i * (w + gap), t = y0 + j * (h + gap);
      out.push_back({Step::Exclude, RECT{l, t, l + w, t + h}});
    }
  return out;
}

TEST(ClipRegion, ManyExclusionsClipAsOneAtATime) {
  struct Case {
    const char* name;
    POINT viewport;
    bool surfaceDC;  // a window surface DC at (3, 2), visible only inside (1, 1, 38, 30)
    bool startClip;  // a clip region with a hole before the steps
    std::vector<ClipStep> steps;
  };
  std::vector<ClipStep> overlapping{{Step::Exclude, {2, 2, 12, 9}},   {Step::Exclude, {8, 5, 20, 14}},
                                    {Step::Exclude, {12, 2, 20, 5}},  {Step::Exclude, {20, 2, 30, 14}},
                                    {Step::Exclude, {0, 14, 40, 16}}, {Step::Exclude, {5, 20, 6, 21}}};
  std::vector<ClipStep> mixed = Grid(4, 3, 1, 1, 8, 6, 2);
  mixed.insert(mixed.begin() + 5, {Step::Intersect, {3, 2, 35, 25}});
  mixed.push_back({Step::Exclude, {30, 28, 20, 18}});  // corners given the other way round
  mixed.push_back({Step::Exclude, {10, 10, 10, 30}});  // empty
  mixed.push_back({Step::Exclude, {-50, -50, -40, -40}});
  std::vector<ClipStep> batch{{Step::CutMany, {}, {}}};
  for (const ClipStep& s : Grid(5, 4, 0, 0, 7, 5, 1)) batch[0].many.push_back(s.r);
  batch.push_back({Step::Exclude, {6, 3, 9, 40}});
  const std::vector<Case> cases{
      {"a grid of controls", {0, 0}, false, false, Grid(5, 6, 1, 1, 6, 4, 2)},
      {"controls that touch share no edge", {0, 0}, false, false, Grid(6, 5, 0, 0, 6, 5, 0)},
      {"overlapping and touching", {0, 0}, false, false, overlapping},
      {"an intersection among exclusions", {4, -3}, false, false, mixed},
      {"over a clip region with a hole", {0, 0}, false, true, Grid(5, 5, 2, 2, 5, 4, 3)},
      {"on a window surface", {-2, 1}, true, true, mixed},
      {"many cut out at once", {1, 2}, true, false, batch},
  };
  constexpr int W = 40, H = 32;
  const RECT hole{10, 8, 24, 18};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(W, H);
    HDC dc = s.dc;
    POINT surfaceOrg{0, 0};
    HRGN surfaceVis = nullptr;
    if (c.surfaceDC) {
      surfaceOrg = POINT{3, 2};
      surfaceVis = CreateRectRgn(1, 1, 38, 30);
      dc = CreateSurfaceDC(s.bmp, surfaceOrg, surfaceVis);
      ASSERT_NE(dc, nullptr);
    }
    SetViewportOrgEx(dc, c.viewport.x, c.viewport.y, nullptr);
    // The slow reference: the clip region in device units, one CombineRgn per rectangle.
    HRGN ref = CreateRectRgn(-10000, -10000, 10000, 10000);
    if (c.startClip) {
      HRGN start = CreateRectRgn(0, 0, 36, 28), cut = CreateRectRgnIndirect(&hole);
      CombineRgn(start, start, cut, RGN_DIFF);
      SelectClipRgn(dc, start);
      CombineRgn(ref, start, nullptr, RGN_COPY);
      DeleteObject(start);
      DeleteObject(cut);
    }
    // Device pixel (x, y) lands on bitmap pixel (x + surfaceOrg.x, y + surfaceOrg.y).
    HRGN bitmapArea = CreateRectRgn(-surfaceOrg.x, -surfaceOrg.y, W - surfaceOrg.x, H - surfaceOrg.y);
    if (surfaceVis) {
      HRGN v = CreateRectRgn(1 - surfaceOrg.x, 1 - surfaceOrg.y, 38 - surfaceOrg.x, 30 - surfaceOrg.y);
      CombineRgn(bitmapArea, bitmapArea, v, RGN_AND);
      DeleteObject(v);
    }
    HRGN visible = CreateRectRgn(0, 0, 0, 0);
    for (const ClipStep& st : c.steps) {
      auto toDevice = [&](RECT r) {
        OffsetRect(&r, c.viewport.x, c.viewport.y);
        return r;
      };
      int got = ERROR;
      if (st.step == Step::CutMany) {
        HRGN many = CreateRectsRgn(st.many.data(), int(st.many.size()));
        got = ExtSelectClipRgn(dc, many, RGN_DIFF);
        CombineRgn(ref, ref, many, RGN_DIFF);
        DeleteObject(many);
      } else {
        got = st.step == Step::Exclude ? ExcludeClipRect(dc, st.r.left, st.r.top, st.r.right, st.r.bottom)
                                       : IntersectClipRect(dc, st.r.left, st.r.top, st.r.right, st.r.bottom);
        const RECT d = Sorted(toDevice(st.r));
        HRGN one = CreateRectRgnIndirect(&d);
        CombineRgn(ref, ref, one, st.step == Step::Exclude ? RGN_DIFF : RGN_AND);
        DeleteObject(one);
      }
      EXPECT_EQ(got, CombineRgn(visible, ref, bitmapArea, RGN_AND));
    }
    // Compared over a wide frame: with no clip region at first, the DC's reaches further than the reference.
    HRGN frame = CreateRectRgn(-1000, -1000, 1000, 1000);
    CombineRgn(ref, ref, frame, RGN_AND);
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(dc, clip), 1);
    EXPECT_TRUE(Canonical(clip));
    CombineRgn(clip, clip, frame, RGN_AND);
    EXPECT_TRUE(EqualRgn(clip, ref));
    RECT box, refBox;
    GetClipBox(dc, &box);
    GetRgnBox(visible, &refBox);
    if (!IsRectEmpty(&refBox)) OffsetRect(&refBox, -c.viewport.x, -c.viewport.y);
    EXPECT_TRUE(EqualRect(&box, &refBox));
    // Every pixel: asked for, and drawn.
    s.Fill(0);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{-100, -100, 100, 100};
    FillRect(dc, &all, red);
    DeleteObject(red);
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int dx = x - surfaceOrg.x, dy = y - surfaceOrg.y;
        const bool want = PtInRegion(visible, dx, dy);
        wrong += bool(PtVisible(dc, dx - c.viewport.x, dy - c.viewport.y)) != want;
        wrong += (s.At(x, y) == 0x00FF0000u) != want;
      }
    EXPECT_EQ(wrong, 0);
    // A saved clip comes back whole after more exclusions.
    const int saved = SaveDC(dc);
    ExcludeClipRect(dc, 0, 0, 20, 20);
    RestoreDC(dc, saved);
    GetClipRgn(dc, clip);
    CombineRgn(clip, clip, frame, RGN_AND);
    EXPECT_TRUE(EqualRgn(clip, ref));
    for (HRGN r : {ref, bitmapArea, visible, clip, frame}) DeleteObject(r);
    if (surfaceVis) {
      DeleteDC(dc);
      DeleteObject(surfaceVis);
    }
  }
}

}  // namespace
