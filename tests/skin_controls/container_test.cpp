// Handlers of containers, scroll boxes, controls that paint their own client
// and static texts: the skinned border and bars around the client, who
// paints the client, and the section a static text takes from its bevels.

#include <gtest/gtest.h>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acContainerWnd.h"
#include "skin/core/sMessages.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/ScrollSkin.h"

namespace {

constexpr TColor kPanelLow = 0x406080;

struct BoxSkin : ScrollSkin {
  BoxSkin() {
    const int i = s.AddNewSection("PANEL_LOW", -1, 1, 0, kPanelLow, 0);
    auto& g = s.gd[size_t(i)];
    g.BorderIndex = g.ImgTL = g.ImgTR = g.ImgBL = g.ImgBR = g.OuterMask = -1;
    InitConstantIndexes(s, false);
    s.gd[size_t(i)].ScrollBorderOffset = 0;  // the border keeps the frame's width
  }
};

class ContainerHandlerTest : public SkinnedScrollsTest {
 protected:
  COLORREF At(HWND w, int x, int y) {
    const POINT o = GetWindowSurfaceOffset(w);
    return SurfacePixel(w, o.x + x, o.y + y);
  }
  void Repaint(HWND w) {
    RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Application->ProcessMessages();
  }
  // A scroll box 160 x 120 whose child reaches below it: a vertical bar.
  TScrollBox* Box(TForm& form) {
    auto* box = new TScrollBox(&form);
    box->SetParent(&form);
    box->SetBounds(20, 20, 160, 120);
    auto* inner = new TPanel(&form);
    inner->SetParent(box);
    inner->SetBounds(0, 0, 60, 400);
    ShowForm(form);
    return box;
  }
  static int ClientWidth(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r.right - r.left;
  }
};

}  // namespace

TEST_F(ContainerHandlerTest, ScrollBoxGetsTheSectionsBorderAndSkinnedBar) {
  BoxSkin k;
  TForm form(nullptr);
  TScrollBox* box = Box(form);
  HWND w = box->Handle();
  ASSERT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL);
  const int before = ClientWidth(w);
  TacSkinParams p;
  p.Control = box;
  auto h = CreateWndHandler<TacScrollBoxWnd>(w, nullptr, &k.s, p, true);
  EXPECT_EQ(h->SkinData->SkinSection(), "PANEL_LOW");
  Repaint(w);
  EXPECT_GT(h->cxLeftEdge, 0);
  EXPECT_EQ(ClientWidth(w), 160 - h->cxLeftEdge - h->cxRightEdge - kSkinWidth);
  EXPECT_EQ(At(w, 0, 60), COLORREF(kPanelLow)) << "left border";
  EXPECT_EQ(At(w, 80, 119), COLORREF(kPanelLow)) << "bottom border";
  EXPECT_EQ(At(w, 160 - h->cxRightEdge - kSkinWidth + 1, h->cyTopEdge + 1), COLORREF(kArrowUp)) << "up arrow";
  EXPECT_EQ(At(w, 120, 60), COLORREF(kPanelLow)) << "client beside the child";
  ReleaseWndHandler(w, true, true, h);
  EXPECT_EQ(ClientWidth(w), before);
}

TEST_F(ContainerHandlerTest, NativePaintKeepsTheControlsClientUnderASkinnedBorder) {
  BoxSkin k;
  TForm form(nullptr);
  TScrollBox* box = Box(form);
  box->SetColor(0x0000C0);
  HWND w = box->Handle();
  TacSkinParams p;
  p.Control = box;
  p.SkinSection = "PANEL_LOW";
  auto h = CreateWndHandler<TacNativePaint>(w, nullptr, &k.s, p, true);
  Repaint(w);
  EXPECT_EQ(At(w, 0, 60), COLORREF(kPanelLow)) << "border";
  EXPECT_EQ(At(w, 120, 60), COLORREF(0x0000C0)) << "the control's own client";
  ReleaseWndHandler(w, true, true, h);
}

TEST_F(ContainerHandlerTest, ContainerBorderOnlyWithAClientEdge) {
  BoxSkin k;
  TForm form(nullptr);
  ShowForm(form);
  struct Case {
    DWORD exStyle;
    bool skinned;
  } cases[] = {{WS_EX_CLIENTEDGE, true}, {0, false}};
  for (const Case& c : cases) {
    HWND w = CreateWindowExW(c.exStyle, "STATIC", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 20, 100, 60,
                             form.Handle(), nullptr, nullptr, nullptr);
    Repaint(w);
    const COLORREF own = At(w, 0, 30);
    TacSkinParams p;
    p.SkinSection = "PANEL_LOW";
    auto h = CreateWndHandler<TacContainerWnd>(w, nullptr, &k.s, p, true);
    Repaint(w);
    if (c.skinned)
      EXPECT_EQ(At(w, 0, 30), COLORREF(kPanelLow));
    else
      EXPECT_EQ(At(w, 0, 30), own);
    EXPECT_EQ(At(w, 50, 30), COLORREF(kPanelLow)) << "client from the cache";
    ReleaseWndHandler(w, true, true, h);
    DestroyWindow(w);
  }
}

TEST_F(ContainerHandlerTest, StaticTextSectionFollowsTheBevels) {
  struct Case {
    bool kind;
    TBevelCut outer, inner;
    const char* section;
  } cases[] = {
      {true, bvLowered, bvRaised, "GROUPBOX"}, {true, bvLowered, bvNone, "PANEL_LOW"},
      {true, bvRaised, bvLowered, "GROUPBOX"}, {true, bvRaised, bvNone, "PANEL"},
      {true, bvSpace, bvRaised, "TRANSPARENT"}, {false, bvLowered, bvRaised, "TRANSPARENT"},
  };
  for (const Case& c : cases) EXPECT_EQ(StaticTextSection(c.kind, c.outer, c.inner), c.section) << c.section;
}

TEST_F(ContainerHandlerTest, StaticTextPaintsItsSectionCaptionAndGraphicChildren) {
  BoxSkin k;
  TForm form(nullptr);
  auto* text = new TPanel(&form);
  text->SetParent(&form);
  text->SetBounds(20, 20, 160, 60);
  text->SetCaption("Hello");
  auto* mark = new TLabel(&form);  // a graphic child: painted with the client
  mark->SetParent(text);
  mark->SetBounds(130, 40, 20, 16);
  mark->SetCaption("##");
  mark->Font()->SetColor(0x0000FF);
  ShowForm(form);
  HWND w = text->Handle();
  TacSkinParams p;
  p.Control = text;
  p.SkinSection = "PANEL_LOW";
  auto h = CreateWndHandler<TacStaticTextWnd>(w, nullptr, &k.s, p, true);
  Repaint(w);
  EXPECT_EQ(At(w, 4, 4), COLORREF(kPanelLow)) << "the section under the caption";
  TBitmap surface;
  GetWindowSurfaceBitmap(w, surface);
  const POINT o = GetWindowSurfaceOffset(w);
  auto countIn = [&](TRect r, auto&& pred) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y) {
      const auto* row = static_cast<const uint8_t*>(surface.ScanLine(o.y + y));
      for (int x = r.Left; x < r.Right; ++x) {
        const uint8_t* px = row + (o.x + x) * 4;
        n += pred(RGB(px[2], px[1], px[0]));
      }
    }
    return n;
  };
  // The section's font colour (black) writes the caption.
  EXPECT_GT(countIn(TRect(0, 0, 120, 60), [](COLORREF c) { return GetRValue(c) < 0x30 && GetGValue(c) < 0x30; }), 5)
      << "the caption";
  EXPECT_GT(countIn(TRect(128, 38, 152, 58), [](COLORREF c) { return GetRValue(c) > 0xC0 && GetGValue(c) < 0x60; }), 3)
      << "the graphic child";
  ReleaseWndHandler(w, true, true, h);
}

// A static text painted while partly covered (its erase DC clipped to a part
// of it) takes its picture afresh at its next paint; a whole one keeps it.
TEST_F(ContainerHandlerTest, PartlyCoveredStaticTextRebuildsItsPictureAtItsNextPaint) {
  BoxSkin k;
  TForm form(nullptr);
  auto* text = new TPanel(&form);
  text->SetParent(&form);
  text->SetBounds(20, 20, 160, 60);
  text->SetEnabled(false);  // a disabled one shows its parent through: it repaints when moved
  ShowForm(form);
  HWND w = text->Handle();
  TacSkinParams p;
  p.Control = text;
  p.SkinSection = "PANEL_LOW";
  auto h = CreateWndHandler<TacStaticTextWnd>(w, nullptr, &k.s, p, true);
  Repaint(w);
  TsCommonData* d = h->SkinData;
  EXPECT_FALSE(d->HalfVisible);
  const COLORREF first = At(w, 4, 4);
  TsGenState& look = k.s.gd[size_t(k.s.GetSkinIndex("PANEL_LOW"))].Props[0];
  // The skin's colour changes behind the handler's back: a whole repaint of the client keeps the picture
  // (a frame repaint makes it again: the frame's paint prepares it).
  look.Color = 0x20A040;
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Application->ProcessMessages();
  EXPECT_EQ(At(w, 4, 4), first);
  // Half of it painted, as when a window covering the other half went away.
  HDC dc = GetDC(w);
  IntersectClipRect(dc, 0, 0, 80, 60);
  SendMessageW(w, WM_ERASEBKGND, WPARAM(dc), 0);
  ReleaseDC(w, dc);
  EXPECT_TRUE(d->HalfVisible);
  Repaint(w);
  EXPECT_FALSE(d->HalfVisible);
  EXPECT_NE(At(w, 4, 4), first) << "the picture was made again";
  ReleaseWndHandler(w, true, true, h);
}

TEST_F(ContainerHandlerTest, StaticTextShownAgainHandsTheSkinToItsChildren) {
  BoxSkin k;
  TForm form(nullptr);
  auto* text = new TPanel(&form);
  text->SetParent(&form);
  text->SetBounds(20, 20, 160, 60);
  auto* inner = new TPanel(&form);  // a windowed child that was hidden with it
  inner->SetParent(text);
  inner->SetBounds(10, 10, 40, 20);
  ShowForm(form);
  TacSkinParams p;
  p.Control = text;
  p.SkinSection = "PANEL_LOW";
  auto h = CreateWndHandler<TacStaticTextWnd>(text->Handle(), nullptr, &k.s, p, true);
  std::vector<int> heard;
  TWndMethod old = inner->WindowProc;
  inner->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_SKINCOMMAND && m.LParam == LPARAM(&k.s)) heard.push_back(SkinCommandOf(m));
    old(m);
  };
  text->SetVisible(false);
  EXPECT_TRUE(heard.empty());
  text->SetVisible(true);
  EXPECT_EQ(heard, (std::vector<int>{SKC_SKINCHANGED, SKC_SKINLOADED}));
  inner->WindowProc = old;
  ReleaseWndHandler(text->Handle(), true, true, h);
}
