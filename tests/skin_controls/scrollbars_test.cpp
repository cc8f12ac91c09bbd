// Skinned non-client scroll bars on a memo: the room they take, what they
// paint from the skin's scroll sections, and the mouse on the virtual clock
// (arrow repeat, thumb drag to the last valid position).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "tests/skin_controls/ScrollSkin.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// The window messages the memo's WM_VSCROLL traffic leaves in a log.
struct ScrollLog {
  // Only WM_VSCROLL is kept, in order of arrival, so tests can count codes as well as look at the
  // last entries.
  std::vector<std::pair<int, int>> msgs;  // code, position
  TWndMethod old;
  TControl* ctrl;
  // The hook captures this, so a log must stay where it was built. Declare it after the form and
  // before the skin handler: locals die in reverse, so the handler goes first and the memo is
  // still alive when the old procedure is put back.
  explicit ScrollLog(TControl* c) : ctrl(c) {
    old = c->WindowProc;
    c->WindowProc = [this](TMessage& m) {
      // The low word of WParam is the scroll code and the high word the position, which carries
      // meaning for the two thumb codes only.
      if (m.Msg == WM_VSCROLL) msgs.emplace_back(int(m.WParam & 0xFFFF), int(m.WParam >> 16));
      old(m);
    };
  }
  ~ScrollLog() { ctrl->WindowProc = old; }
  int Count(int code) const {
    int n = 0;
    for (auto& m : msgs) n += m.first == code;
    return n;
  }
};

// Two coordinate systems meet here: At counts from the corner of the memo's window, while the bar
// rectangles and the injected mouse use screen coordinates. A test that probes pixels must first
// subtract the window's origin.
class SkinnedScrollBarTest : public SkinnedScrollsTest {
 protected:
  // A memo of 100 lines with a vertical bar on a shown form.
  TMemo* Memo(TForm& form) {
    // The form is passed as owner and frees the memo, so no test deletes it.
    auto* memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->SetBounds(20, 20, 160, 140);
    memo->SetScrollBars(ssVertical);
    for (int i = 0; i < 100; ++i) memo->Lines()->Add("line " + std::to_string(i));
    ShowForm(form);
    // Starts every test from the first line, whatever position filling the memo left behind.
    SendMessageW(memo->Handle(), WM_VSCROLL, SB_TOP, 0);
    return memo;
  }
  static SCROLLINFO Info(HWND w) {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(w, SB_VERT, &si);
    return si;
  }
  // No skin record is passed, so the handler works from the parameters with the EDIT section.
  // Tests that need a particular owner or kind build a TsScrollWndData and call CreateWndHandler
  // themselves.
  TacHandlerPtr<TacScrollWnd> Skin(TMemo* memo, ScrollSkin& k) {
    TacSkinParams p;
    p.Control = memo;
    p.SkinSection = "EDIT";
    return CreateWndHandler<TacScrollWnd>(memo->Handle(), nullptr, &k.s, p, true);
  }
  // A window pixel of the memo, in its own window coordinates.
  COLORREF At(TMemo* memo, int x, int y) {
    // The surface offset is added so that x and y may also name pixels of the non-client area,
    // where the bars are.
    const POINT o = GetWindowSurfaceOffset(memo->Handle());
    return SurfacePixel(memo->Handle(), o.x + x, o.y + y);
  }
  // A plain cast is enough because an explicit TColor has the same byte order as a COLORREF; it
  // would not resolve a system colour.
  static COLORREF Rgb(TColor c) { return COLORREF(c); }
  // Moves the clock in steps of 5 ms and handles messages after each, so a timer that falls due is
  // served before time goes on. A length that is no multiple of 5 is rounded up.
  void Advance(int ms) {
    for (int t = 0; t < ms; t += 5) {
      Headless().AdvanceClock(5);
      Application->ProcessMessages();
    }
  }
};

}  // namespace

// A control takes the scroll width of the manager that skins it; skin
// records that are no manager, or none, fall back to the default manager, and
// without any manager the system's width applies.
TEST_F(SkinnedScrollBarTest, ScrollWidthComesFromTheSkinningManager) {
  ScrollSkin k;
  TsSkinManager other(nullptr);
  other.ScrollsOptions.SetScrollSize(9);
  // Creating a second manager must not displace the fixture's one as the default, or the fallback
  // rows below would expect the wrong width.
  ASSERT_EQ(DefaultSkinManager(), manager.get());
  const struct {
    const TacSkinRecords* skinnedBy;
    int width;
  } cases[] = {{&other, 9}, {manager.get(), kSkinWidth}, {&k.s, kSkinWidth}, {nullptr, kSkinWidth}};
  for (const auto& c : cases) EXPECT_EQ(GetScrollWidth(c.skinnedBy), c.width);
  // The second manager is still alive here, yet it does not move up to be the default.
  manager.reset();
  EXPECT_EQ(DefaultSkinManager(), nullptr);
  EXPECT_EQ(GetScrollWidth(&k.s), GetSystemMetrics(SM_CXVSCROLL));
}

TEST_F(SkinnedScrollBarTest, BarTakesTheSkinsWidthAndPaintsItsSections) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  RECT before{};
  GetClientRect(memo->Handle(), &before);
  // What is left of the 160 pixels after the client and the system bar is the width of both frame
  // edges. It must be above zero, or the check that the skinned client takes them over would prove
  // nothing.
  const int frame = 160 - (before.right - before.left) - GetSystemMetrics(SM_CXVSCROLL);
  // Style and scroll state are noted before skinning and compared after the release.
  const LONG_PTR style = GetWindowLongPtrW(memo->Handle(), GWL_STYLE);
  const SCROLLINFO state = Info(memo->Handle());

  auto h = Skin(memo, k);
  EXPECT_EQ(GetScrollWnd(memo->Handle()), h.get());
  RECT c{};
  GetClientRect(memo->Handle(), &c);
  // The skin's edit has no border of its own: its client takes the frame's edge too.
  EXPECT_EQ(c.right - c.left, 160 - kSkinWidth);
  EXPECT_GT(frame, 0);
  EXPECT_TRUE(h->sBarVert->fScrollVisible);
  EXPECT_FALSE(h->sBarHorz->fScrollVisible);

  // RDW_FRAME includes the non-client area, where the bar is, and RDW_UPDATENOW paints before the
  // call returns, so the pixels can be read straight away.
  RedrawWindow(memo->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  RECT wr{};
  GetWindowRect(memo->Handle(), &wr);
  // The bar's rectangle comes in screen coordinates; taking off the window's origin gives the ones
  // At expects.
  const TRect v = MovedRect(GetVScrollRect(h.get(), memo->Handle()), -wr.left, -wr.top);
  ASSERT_EQ(v.Width(), kSkinWidth);
  const int x = v.Left + 1;  // off the arrow glyphs in the middle
  int thumbLen = 0, thumbStart = 0;
  // The thumb's start is measured in the coordinates of the rectangle passed in, so here it serves
  // directly as a y for At.
  GetThumbMetrics(h->sBarVert.get(), v, thumbLen, thumbStart);
  // Each probe is well inside its part: the track one lies halfway between the thumb's end and the
  // top of the down arrow, which is kSkinWidth high.
  struct Probe {
    const char* what;
    int y;
    TColor want;
  } probes[] = {
      {"up arrow", v.Top + 1, kArrowUp},
      {"thumb", thumbStart + thumbLen / 2, kThumb},
      {"track after the thumb", (thumbStart + thumbLen + v.Bottom - kSkinWidth) / 2, kTrackAfter},
      {"down arrow", v.Bottom - 2, kArrowDown},
  };
  for (const Probe& p : probes) EXPECT_EQ(At(memo, x, p.y), Rgb(p.want)) << p.what;

  // Scrolled to the middle, the track before the thumb shows its own section.
  SendMessageW(memo->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
  SendMessageW(memo->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
  SendMessageW(memo->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
  // The position has changed since the bar was last measured, so the handler is updated before the
  // thumb is located and the pixel read.
  UpdateScrolls(h.get(), true);
  GetThumbMetrics(h->sBarVert.get(), v, thumbLen, thumbStart);
  EXPECT_EQ(At(memo, x, (v.Top + kSkinWidth + thumbStart) / 2), Rgb(kTrackBefore));

  // Given back: the system's bar and client width again.
  ReleaseWndHandler(memo->Handle(), true, true, h);
  GetClientRect(memo->Handle(), &c);
  EXPECT_EQ(c.right - c.left, before.right - before.left);
  // The release must leave no trace: no handler found for the window, no window property, and the
  // old style, range and page.
  EXPECT_EQ(GetScrollWnd(memo->Handle()), nullptr);
  EXPECT_EQ(GetPropW(memo->Handle(), kSkinDataProp), nullptr);
  EXPECT_EQ(GetWindowLongPtrW(memo->Handle(), GWL_STYLE), style);
  const SCROLLINFO after = Info(memo->Handle());
  EXPECT_EQ(after.nMax, state.nMax);
  EXPECT_EQ(after.nPage, state.nPage);
}

TEST_F(SkinnedScrollBarTest, ArrowRepeatsAfterTheDelayAndStopsOffTheArrow) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  ScrollLog log(memo);  // behind the handler, as the memo's own code
  auto h = Skin(memo, k);
  // Left in screen coordinates, unlike in the painting test, because the injected mouse uses them.
  const TRect v = GetVScrollRect(h.get(), memo->Handle());
  const int x = v.Left + kSkinWidth / 2, y = v.Bottom - 3;  // the down arrow

  InjectMouseMove(x, y);
  InjectMouseButton(TMouseButton::Left, true, x, y);
  Application->ProcessMessages();
  EXPECT_EQ(log.Count(SB_LINEDOWN), 1);  // at once
  // 59 steps of 5 ms end just short of the 300 ms delay.
  Advance(295);
  EXPECT_EQ(log.Count(SB_LINEDOWN), 1);  // nothing during the delay
  // The first 5 ms complete the delay and the other 165 hold three periods of 55, so one immediate
  // step and three repeats make 4. The end of the delay adds no step of its own.
  Advance(5 + 55 * 3);
  EXPECT_EQ(log.Count(SB_LINEDOWN), 4);  // then every 55 ms

  // Off the arrow the repeats stop; back on it they go on.
  InjectMouseMove(x, v.Top + v.Height() / 2);
  // Two full periods pass with the button still held, so a timer that ignored the mouse position
  // would show up in the count.
  Advance(110);
  EXPECT_EQ(log.Count(SB_LINEDOWN), 4);
  InjectMouseMove(x, y);
  Advance(55);
  // Only a lower bound, so the test does not depend on where in its period the timer stands when
  // the mouse returns.
  EXPECT_GE(log.Count(SB_LINEDOWN), 5);

  InjectMouseButton(TMouseButton::Left, false, x, y);
  Application->ProcessMessages();
  EXPECT_EQ(log.Count(SB_ENDSCROLL), 1);
  const int n = log.Count(SB_LINEDOWN);
  // More than three periods, enough to show that the release ended the repeats.
  Advance(200);
  EXPECT_EQ(log.Count(SB_LINEDOWN), n);
}

TEST_F(SkinnedScrollBarTest, ThumbDragStopsAtTheLastValidPosition) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  ScrollLog log(memo);  // behind the handler, as the memo's own code
  auto h = Skin(memo, k);
  const TRect v = GetVScrollRect(h.get(), memo->Handle());
  int len = 0, start = 0;
  // GetThumbMetrics works from the range, page and position stored in the bar, so these are read
  // from the window first. The mask must be set, as it selects which fields get filled.
  h->sBarVert->ScrollInfo.fMask = SIF_ALL;
  GetScrollInfo(memo->Handle(), SB_VERT, &h->sBarVert->ScrollInfo);
  GetThumbMetrics(h->sBarVert.get(), v, len, start);
  const int x = v.Left + kSkinWidth / 2, y = start + len / 2;

  InjectMouseMove(x, y);
  InjectMouseButton(TMouseButton::Left, true, x, y);
  Application->ProcessMessages();
  ASSERT_TRUE(h->fThumbTracking);
  int last = -1;
  // The first move is an ordinary drag; the second goes 40 pixels below the bar, where an
  // unlimited position would run past the end.
  for (int to : {y + 20, v.Bottom + 40}) {  // beyond the end of the bar
    InjectMouseMove(x, to);
    Application->ProcessMessages();
    ASSERT_FALSE(log.msgs.empty());
    last = log.msgs.back().second;
    EXPECT_EQ(log.msgs.back().first, SB_THUMBTRACK);
  }
  const SCROLLINFO si = Info(memo->Handle());
  // The last position is the one where the final page just fits. With a range of 0 to 99 and a
  // page of 10 it is 99 - 9 = 90, showing 90 to 99.
  const int lastValid = si.nMax - (int(si.nPage) - 1);  // never one past
  EXPECT_EQ(last, lastValid);
  InjectMouseButton(TMouseButton::Left, false, x, v.Bottom + 40);
  Application->ProcessMessages();
  EXPECT_EQ(log.Count(SB_THUMBPOSITION), 1);
  // Second from the end, because the release is expected to add one more message after the final
  // position.
  EXPECT_EQ(log.msgs[log.msgs.size() - 2].second, lastValid);
  EXPECT_EQ(GetScrollPos(memo->Handle(), SB_VERT), lastValid);
  EXPECT_FALSE(h->fThumbTracking);

  // Back to the top: the first position.
  GetScrollInfo(memo->Handle(), SB_VERT, &h->sBarVert->ScrollInfo);
  // The thumb now lies at the far end of the track, so the point to grab is measured afresh.
  GetThumbMetrics(h->sBarVert.get(), v, len, start);
  InjectMouseMove(x, start + len / 2);
  InjectMouseButton(TMouseButton::Left, true, x, start + len / 2);
  Application->ProcessMessages();
  ASSERT_TRUE(h->fThumbTracking);
  InjectMouseMove(x, v.Top - 40);
  Application->ProcessMessages();
  // Above the bar the position stops at 0 and does not go negative.
  EXPECT_EQ(log.msgs.back().second, 0);
  InjectMouseButton(TMouseButton::Left, false, x, v.Top - 40);
  Application->ProcessMessages();
}

namespace {

// The object a provider's record names as its owner: a form animation host.
struct FakeProvider : TObject, TacAnimatedForm {
  // The tests use this object only as an owner of a certain type, so it has neither a form nor
  // skin data to offer.
  TCustomForm* AnimForm() override { return nullptr; }
  TsCommonData* AnimSkinData() override { return nullptr; }
  bool PaintAll() override { return true; }
};

}  // namespace

TEST_F(SkinnedScrollBarTest, RefreshCommandReachesAProvidersFormAndAnAdaptedFrameOnly) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  FakeProvider provider;
  // Either the owner's type or the record's kind is enough for the command to be passed on; the
  // last row has neither.
  struct Row {
    const char* name;
    TObject* owner;
    uint8_t kind;
    bool forwarded;
  } rows[] = {{"provider's form", &provider, 0, true},
              {"adapted frame", nullptr, kFrameKind, true},
              {"any other window", nullptr, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The record belongs to the test and the handler only points to it, so it is declared first
    // and the handler is reset before it goes.
    TsScrollWndData data(r.owner, true);
    data.FSkinManager = &k.s;
    data.COC = r.kind;
    EXPECT_TRUE(data.SetSkinSection("EDIT"));
    data.UpdateIndexes(true);
    ASSERT_TRUE(data.Skinned());
    auto h = CreateWndHandler<TacScrollWnd>(memo->Handle(), &data, &k.s, TacSkinParams(), true);
    int seen = 0;
    TWndMethod old = memo->WindowProc;
    memo->WindowProc = [&](TMessage& m) {
      // Counts the refresh commands that get past the handler to the memo's own procedure.
      seen += m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_REFRESH;
      old(m);
    };
    SendSkinCommand(memo->Handle(), SKC_REFRESH);
    EXPECT_EQ(seen, r.forwarded ? 1 : 0);
    memo->WindowProc = old;
    h.reset();
  }
}

TEST_F(SkinnedScrollBarTest, PressedArrowMovesOnlyWithShiftedContent) {
  ScrollSkin k;
  // The button is painted through the manager, so that must hold the skin and be active before
  // anything is drawn.
  manager->TakeSkin(k.s);
  manager->CommonSkinData.Active = true;
  // Paints the button in its pressed state on a fresh bitmap and returns the top left corner of
  // the box around the arrow. The smallest x and y are taken separately, so no black pixel need
  // lie at that corner.
  auto inkCorner = [&](bool shift) {
    manager->ButtonsOptions.ShiftContentOnClick = shift;
    auto bar = NewBitmap32(17, 17);
    PaintScrollButton(TRect(0, 0, 17, 17), 2, bar.get(), manager.get(), asTop);
    // 100 lies outside the 17 by 17 bitmap, so a result that is still 100 means no arrow was
    // found.
    POINT first{100, 100};
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 17; ++x)
        if (ColorToRGB(bar->Canvas()->Pixels(x, y)) == 0)  // the arrow, in the section's black font colour
          first = POINT{std::min(first.x, LONG(x)), std::min(first.y, LONG(y))};
    return first;
  };
  const POINT still = inkCorner(false), moved = inkCorner(true);
  ASSERT_LT(still.x, 100);
  EXPECT_EQ(moved.x, still.x + 1);
  EXPECT_EQ(moved.y, still.y + 1);
}

TEST_F(SkinnedScrollBarTest, ThumbLengthFollowsPageButtonsAndTheSmallestThumb) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  auto h = Skin(memo, k);
  TacScrollBar* bar = h->sBarVert.get();
  // The handler made this record itself; the rows change its button length in place.
  auto* data = dynamic_cast<TsScrollWndData*>(h->SkinData);
  ASSERT_NE(data, nullptr);
  struct Row {
    const char* name;
    UINT page;
    int buttons;  // button length asked of the record (-1: the skin's)
    int want;
  } rows[] = {{"no page: the button length", 0, 20, 20},
              {"no page, short buttons: the smallest thumb", 0, 4, kDefaultMinThumbSize},
              {"no buttons: at least 19", 0, 0, 19},
              {"half the range: half the track", 50, 10, 40},
              {"a tiny page: the smallest thumb", 1, 10, kDefaultMinThumbSize}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    data->VertScrollData()->FButtonsSize = r.buttons;
    // A fresh structure keeps the memo's own values and those of the row before out of the
    // calculation.
    bar->ScrollInfo = SCROLLINFO();
    bar->ScrollInfo.nMin = 0;
    bar->ScrollInfo.nMax = 99;
    bar->ScrollInfo.nPage = r.page;
    int length = 0, start = 0;
    // On a bar of 100 with buttons of 10 the track is 80. A page of 50 out of 100 positions gives
    // 40, while a page of 1 gives less than one pixel and is raised to the smallest thumb.
    GetThumbMetrics(bar, TRect(0, 0, 12, 100), length, start);
    EXPECT_EQ(length, r.want);
  }
  data->VertScrollData()->FButtonsSize = -1;
  h.reset();
}

TEST_F(SkinnedScrollBarTest, SizeBoxSizesTheFormOnlyAtItsCornerOnEitherSide) {
  ScrollSkin k;
  for (bool left : {false, true}) {
    SCOPED_TRACE(left ? "bars on the left" : "bars on the right");
    TForm form(nullptr);
    form.SetBounds(100, 100, 300, 240);
    auto* memo = new TMemo(&form);
    memo->SetParent(&form);
    memo->SetScrollBars(ssBoth);
    // With wrapping on, the long lines would be folded and there would be nothing to scroll
    // sideways; the size box needs both bars.
    memo->SetWordWrap(false);
    for (int i = 0; i < 30; ++i) memo->Lines()->Add(std::string(60, 'x'));
    ShowForm(form);
    if (left)
      SetWindowLongPtrW(memo->Handle(), GWL_EXSTYLE, GetWindowLongPtrW(memo->Handle(), GWL_EXSTYLE) | WS_EX_LEFTSCROLLBAR);
    auto h = Skin(memo, k);
    // Hits a point 2 pixels past the end of the horizontal bar, on the side where the vertical bar
    // stands, which is inside the box between them. The hit test takes screen coordinates.
    auto boxHit = [&] {
      RedrawWindow(memo->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
      const TRect hr = GetHScrollRect(h.get(), memo->Handle());
      const int x = left ? hr.Left - 2 : hr.Right + 2;
      return SendMessageW(memo->Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, hr.Top + 2));
    };
    // Away from the form's corner the box is only a box.
    memo->SetBounds(left ? 20 : 0, 0, 200, 150);
    EXPECT_NE(boxHit(), HTBOTTOMRIGHT);
    // In the form's bottom corner (bottom-left for bars on the left) it sizes the form.
    RECT fc{};
    GetClientRect(form.Handle(), &fc);
    // The memo's outer corner is laid exactly on the client's: for bars on the right its right
    // edge is fc.right - 200 + 200.
    memo->SetBounds(left ? 0 : fc.right - 200, fc.bottom - 150, 200, 150);
    // The same hit code is expected on both sides, also for the bottom left corner.
    EXPECT_EQ(boxHit(), HTBOTTOMRIGHT);
    EXPECT_TRUE(SizeBoxAtParentCorner(h.get(), memo->Handle()));
    h.reset();
  }
}

TEST_F(SkinnedScrollBarTest, NarrowClientHidesTheBarAndTheMinimizeCommandStops) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  int seen077 = 0, seen086 = 0;
  TWndMethod old = memo->WindowProc;  // behind the handler, as the memo's own code
  memo->WindowProc = [&](TMessage& m) {
    // The conditional picks the counter to raise; any system command other than 0xF077 lands in
    // the second one.
    if (m.Msg == WM_SYSCOMMAND) ((m.WParam & 0xFFFF) == 0xF077 ? seen077 : seen086) += 1;
    old(m);
  };
  auto h = Skin(memo, k);
  SendMessageW(memo->Handle(), WM_SYSCOMMAND, 0xF077, 0);
  SendMessageW(memo->Handle(), WM_SYSCOMMAND, 0xF086, 0);
  // The handler keeps 0xF077 to itself, while 0xF086 goes on to the memo.
  EXPECT_EQ(seen077, 0);
  EXPECT_EQ(seen086, 1);
  // A window narrower than the bar keeps WS_VSCROLL but shows no bar.
  memo->SetBounds(20, 20, kSkinWidth - 2, 140);
  Application->ProcessMessages();
  // The style bit says the window wants a bar and fScrollVisible whether there is room for one, so
  // neither can stand in for the other.
  EXPECT_TRUE(GetWindowLongPtrW(memo->Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_FALSE(h->sBarVert->fScrollVisible);
  h.reset();
  memo->WindowProc = old;
}

TEST_F(SkinnedScrollBarTest, BarShorterThanItsTwoButtonsShowsTwoHalvesAndNoThumb) {
  ScrollSkin k;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  memo->SetBounds(20, 20, 160, 24);
  auto h = Skin(memo, k);
  RedrawWindow(memo->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Application->ProcessMessages();
  const TRect v = GetVScrollRect(h.get(), memo->Handle());
  RECT wr{};
  GetWindowRect(memo->Handle(), &wr);
  ASSERT_TRUE(h->sBarVert->fScrollVisible);
  // Makes sure the bar really has no room for a track between two full buttons, or the checks
  // below would test the ordinary layout.
  ASSERT_LE(v.Height(), 2 * kSkinWidth);
  const int x = v.Left - wr.left + v.Width() / 2;
  EXPECT_EQ(At(memo, x, v.Top - wr.top + 1), Rgb(kArrowUp));
  EXPECT_EQ(At(memo, x, v.Bottom - wr.top - 2), Rgb(kArrowDown));
  // Looks at every row down the middle, since even a thumb one pixel high would be wrong here.
  for (int y = v.Top - wr.top; y < v.Bottom - wr.top; ++y) EXPECT_NE(At(memo, x, y), Rgb(kThumb)) << y;
  h.reset();
}

TEST_F(SkinnedScrollBarTest, SectionsBorderOffsetWidensTheClientOfAControlButNotOfAProvidersForm) {
  ScrollSkin k;
  // Must be set before the handlers are created, as the client width is read right after that.
  k.s.gd[size_t(k.s.GetSkinIndex("EDIT"))].ScrollBorderOffset = -1;
  TForm form(nullptr);
  TMemo* memo = Memo(form);
  FakeProvider provider;
  int width[2] = {};
  for (TObject* owner : {static_cast<TObject*>(nullptr), static_cast<TObject*>(&provider)}) {
    TsScrollWndData data(owner, true);
    data.FSkinManager = &k.s;
    EXPECT_TRUE(data.SetSkinSection("EDIT"));
    data.UpdateIndexes(true);
    auto h = CreateWndHandler<TacScrollWnd>(memo->Handle(), &data, &k.s, TacSkinParams(), true);
    RECT c{};
    GetClientRect(memo->Handle(), &c);
    // A client rectangle starts at 0, so its right edge is the width. Slot 0 is for the record
    // without an owner, slot 1 for the provider's.
    width[owner ? 1 : 0] = c.right;
    h.reset();
  }
  EXPECT_EQ(width[0], width[1] + 2) << "one pixel more on each side, for the control only";
}
