// Per-control skin records and skin commands on real (headless) windows: a
// command reaching a record without the window's procedure, broadcasts over
// graphic and windowed children, update nesting, the colour children see and
// the background answers they get.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sSkinRecords.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/GlowSkin.h"

namespace {

// A skin with plain sections made in code.
struct CodeSkin {
  TacSkinRecords s;
  CodeSkin() { s.CommonSkinData.Active = true; }
  int Add(const String& name, int transparency, TColor color) {
    const int i = s.AddNewSection(name, -1, 3, transparency, color, 0);
    auto& g = s.gd[size_t(i)];
    g.BorderIndex = g.ImgTL = g.ImgTR = g.ImgBL = g.ImgBR = g.OuterMask = -1;
    return i;
  }
};

// A handler in front of a control's WindowProc, as skinned controls install
// one: it logs, runs the common handlers and passes the rest on.
struct Handler {
  TWinControl* ctrl;
  TsCommonData data;
  TWndMethod old;
  std::vector<UINT>* log;
  Handler(TWinControl* c, const TacSkinRecords* skin, std::vector<UINT>* l) : ctrl(c), data(c, true), log(l) {
    old = c->WindowProc;
    c->WindowProc = [this](TMessage& m) {
      if (log) log->push_back(m.Msg);
      if (!HandleCommonMessage(m, &data)) old(m);
    };
    data.WndProc = c->WindowProc;
    data.FSkinManager = skin;
    c->HandleNeeded();
    data.InitCommonProp();
    data.Loaded(false);
  }
  ~Handler() { ctrl->WindowProc = old; }
};

// A subclass of the window procedure that logs every message reaching the window.
struct WndSpy {
  static inline std::vector<std::pair<HWND, UINT>> log;
  static inline WNDPROC old = nullptr;
  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    log.emplace_back(w, m);
    return CallWindowProcW(old, w, m, wp, lp);
  }
  explicit WndSpy(HWND w) : wnd(w) {
    log.clear();
    old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Proc))));
  }
  ~WndSpy() { SetWindowLongPtrW(wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(old))); }
  static int Count(UINT m) {
    int n = 0;
    for (auto& e : log) n += e.second == m;
    return n;
  }
  HWND wnd;
};

class SkinCommandTest : public WindowTest {};

}  // namespace

TEST_F(SkinCommandTest, CommandReachesTheRecordWithoutTheWindowProcedure) {
  CodeSkin k;
  k.Add("TPANEL", 0, 0x336699);
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  ShowForm(form);
  std::vector<UINT> handlerLog;
  Handler h(panel, &k.s, &handlerLog);
  ASSERT_EQ(GetWndSkinData(panel->Handle()), &h.data);
  EXPECT_TRUE(IsWindowSkinned(panel->Handle()));
  EXPECT_EQ(h.data.SkinIndex, 0);  // the owner's class name is its section

  WndSpy spy(panel->Handle());
  handlerLog.clear();
  EXPECT_EQ(SendSkinCommand(panel->Handle(), SKC_ISSKINNED), 1);
  EXPECT_EQ(SendSkinCommand(panel->Handle(), SKC_GETSKINDATA), LRESULT(&h.data));
  EXPECT_EQ(WndSpy::Count(WM_SKINCOMMAND), 0);  // never through the window
  EXPECT_EQ(handlerLog, (std::vector<UINT>{WM_SKINCOMMAND, WM_SKINCOMMAND}));

  // Other messages through SendSkinMessage take the same direct road; a window
  // without a record gets them from the window system.
  SendSkinMessage(panel->Handle(), WM_SETREDRAW, 1, 0);
  EXPECT_EQ(WndSpy::Count(WM_SETREDRAW), 0);
  EXPECT_EQ(handlerLog.back(), UINT(WM_SETREDRAW));
  auto* plain = new TPanel(&form);
  plain->SetParent(&form);
  plain->HandleNeeded();
  WndSpy plainSpy(plain->Handle());
  EXPECT_EQ(SendSkinCommand(plain->Handle(), SKC_ISSKINNED), 0);
  EXPECT_EQ(WndSpy::Count(WM_SKINCOMMAND), 1);
  EXPECT_FALSE(IsWindowSkinned(plain->Handle()));

  // The record leaves the window when it goes.
  {
    TsCommonData temp(plain, false);
    EXPECT_EQ(GetWndSkinData(plain->Handle()), &temp);
  }
  EXPECT_EQ(GetWndSkinData(plain->Handle()), nullptr);
}

TEST_F(SkinCommandTest, BroadcastsReachGraphicAndWindowedChildrenAndStopAtOneBeingDestroyed) {
  CodeSkin k;
  k.Add("TPANEL", 0, 0x336699);
  TForm form(nullptr);
  std::vector<std::pair<TControl*, int>> got;  // (control, command)
  auto listen = [&](TControl* c) {
    TWndMethod old = c->WindowProc;
    c->WindowProc = [&got, c, old](TMessage& m) {
      // (IsWindowSkinned asks windows with a command of its own)
      if (m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_BGCHANGED) got.emplace_back(c, SkinCommandOf(m));
      old(m);
    };
  };
  // form: label, box (panel with a label and an edit inside), skinned (panel with a label), last label
  auto* label1 = new TLabel(&form);
  auto* box = new TPanel(&form);
  auto* inner1 = new TLabel(&form);
  auto* inner2 = new TEdit(&form);
  auto* skinned = new TPanel(&form);
  auto* skinnedChild = new TLabel(&form);
  auto* last = new TLabel(&form);
  label1->SetParent(&form);
  box->SetParent(&form);
  inner1->SetParent(box);
  inner2->SetParent(box);
  skinned->SetParent(&form);
  skinnedChild->SetParent(skinned);
  last->SetParent(&form);
  ShowForm(form);
  Handler h(skinned, &k.s, nullptr);
  for (TControl* c : std::initializer_list<TControl*>{label1, box, inner1, inner2, skinned, skinnedChild, last}) listen(c);
  h.data.WndProc = skinned->WindowProc;  // the record's procedure is what commands call

  TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_BGCHANGED), 0);
  (void)BroadcastToChildren(&form, m);
  std::vector<TControl*> order;
  for (auto& [c, cmd] : got) order.push_back(c);
  // The skinned panel passes the message on itself; the broadcast does not walk into it.
  EXPECT_EQ(order, (std::vector<TControl*>{label1, box, inner1, inner2, skinned, last}));

  // Only direct child windows for the window walk.
  got.clear();
  BroadcastToChildWindows(form.Handle(), m);
  order.clear();
  for (auto& [c, cmd] : got) order.push_back(c);
  EXPECT_EQ(order, (std::vector<TControl*>{box, skinned}));

  // A child being destroyed ends the walk: the children after it are not reached.
  got.clear();
  box->Destroying();
  (void)BroadcastToChildren(&form, m);
  order.clear();
  for (auto& [c, cmd] : got) order.push_back(c);
  EXPECT_EQ(order, (std::vector<TControl*>{label1}));
}

TEST_F(SkinCommandTest, NestedEndUpdateClearsTheFlagAtOnceButTellsTheOwnerOnlyAtTheEnd) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  ShowForm(form);
  std::vector<UINT> log;
  CodeSkin k;
  k.Add("TPANEL", 0, 0);
  Handler h(panel, &k.s, nullptr);
  std::vector<int> cmds;
  TWndMethod inner = panel->WindowProc;
  panel->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_SKINCOMMAND) cmds.push_back(SkinCommandOf(m));
    inner(m);
  };
  h.data.BeginUpdate();
  h.data.BeginUpdate();
  EXPECT_TRUE(h.data.FUpdating);
  EXPECT_EQ(cmds, (std::vector<int>{SKC_BEGINUPDATE, SKC_BEGINUPDATE}));
  h.data.EndUpdate();
  EXPECT_FALSE(h.data.FUpdating);  // cleared by the inner call already
  EXPECT_EQ(cmds.size(), 2u);
  h.data.EndUpdate();
  EXPECT_EQ(cmds.back(), SKC_ENDUPDATE);
  EXPECT_EQ(h.data.FUpdateCount, 0);
  panel->WindowProc = inner;
}

TEST_F(SkinCommandTest, ChildrenSeeTheColourTheParentPaints) {
  // A section at transparency T over its parent: the painters weigh the parent
  // by T * 255 div 100, and the colour answered to children must match.
  struct Case {
    int t;
    TColor section, parent, expected;
  } cases[] = {
      {0, 0x102030, 0xFFFFFF, 0x102030},
      {100, 0x102030, 0x0000FF, 0x0000FF},
      {50, 0x000000, 0xFFFFFF, 0x7E7E7E},  // 127 * 255 >> 8 (a weight of 50 would give 0x313131)
      {20, 0xFF0000, 0x0000FF, 0xCC0032},
  };
  for (const Case& c : cases) {
    CodeSkin k;
    k.Add("TPANEL", c.t, c.section);
    TForm form(nullptr);
    form.SetColor(c.parent);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    ShowForm(form);
    Handler h(panel, &k.s, nullptr);
    EXPECT_EQ(ControlBgColor(panel), c.expected) << c.t;
    // The painted pixel agrees.
    auto parent = NewBitmap32(1, 1);
    FillRect32(parent.get(), TRect(0, 0, 1, 1), c.parent, 0xFF);
    TCacheInfo ci;
    ci.Bmp = parent.get();
    ci.Ready = true;
    auto own = NewBitmap32(1, 1);
    PaintSectionBg(h.data.SkinIndex, ci, 0, TRect(0, 0, 1, 1), TPoint(0, 0), own.get(), &k.s, -1, -1, clFuchsia);
    EXPECT_EQ(GetPixel32(own.get(), 0, 0) & 0xFFFFFF, SwapRedBlue(uint32_t(c.expected))) << c.t;
  }
}

TEST_F(SkinCommandTest, BackgroundAnswersToChildren) {
  CodeSkin k;
  const int opaque = k.Add("TPANEL", 0, 0x0000FF);
  TForm form(nullptr);
  form.SetColor(0x00FF00);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 20, 50, 40);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  ASSERT_EQ(h.data.SkinIndex, opaque);

  // A plain section answers its colour.
  TacBackgroundInfo info;
  ASSERT_TRUE(QueryParentBgInfo(info, panel, false));
  EXPECT_EQ(info.BgType, 1);
  EXPECT_EQ(info.Color, TColor(0x0000FF));

  // A section with a gradient needs the image: not ready until the owner builds it.
  k.s.gd[size_t(opaque)].Props[0].GradientPercent = 50;
  h.data.BGChanged = true;
  h.data.FCacheBmp->SetSize(0, 0);
  QueryParentBgInfo(info, panel, false);
  EXPECT_EQ(info.BgType, 3);
  h.data.FCacheBmp->SetSize(50, 40);
  h.data.BGChanged = false;
  QueryParentBgInfo(info, panel, false);
  EXPECT_EQ(info.BgType, 2);
  EXPECT_EQ(info.Bmp, h.data.FCacheBmp.get());
  EXPECT_EQ(info.Offset, TPoint(0, 0));

  // An unskinned parent answers its own colour; the parent cache of the record becomes that colour.
  TacBackgroundInfo formInfo;
  QueryParentBgInfo(formInfo, &form, false);
  EXPECT_EQ(formInfo.BgType, 1);
  EXPECT_EQ(formInfo.Color, TColor(0x00FF00));
  const TCacheInfo ci = h.data.GetParentCache();
  EXPECT_FALSE(ci.Ready);
  EXPECT_EQ(ci.FillColor, TColor(0x00FF00));

  // An unknown section: not skinned, and the plain control colour is answered.
  EXPECT_TRUE(h.data.SetSkinSection("NOSUCHSECTION"));
  EXPECT_EQ(h.data.SkinIndex, -1);
  EXPECT_EQ(h.data.BorderIndex, -1);
  EXPECT_FALSE(h.data.Skinned());
  panel->SetColor(0x123456);
  QueryParentBgInfo(info, panel, false);
  EXPECT_EQ(info.BgType, 1);
  EXPECT_EQ(info.Color, TColor(0x123456));
}

TEST_F(SkinCommandTest, CacheCopiesLeaveOutChildrenThatPaintThemselves) {
  CodeSkin k;
  k.Add("TPANEL", 0, 0x0000FF);
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 20, 10);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  label->SetBounds(2, 2, 4, 4);
  auto* edit = new TEdit(&form);
  edit->SetParent(panel);
  edit->SetBounds(10, 2, 6, 6);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  h.data.PrepareCacheBmp();
  FillRect32(h.data.FCacheBmp.get(), TRect(0, 0, 20, 10), 0xABCDEF, 0xFF);

  auto target = NewBitmap32(20, 10);
  FillRect32(target.get(), TRect(0, 0, 20, 10), 0, 0xFF);
  CopyCacheToDC(panel, &h.data, TPoint(0, 0), TRect(0, 0, 20, 10), target->Canvas()->Handle(), false, 0, 0);
  EXPECT_EQ(GetPixel32(target.get(), 0, 0) & 0xFFFFFF, SwapRedBlue(0xABCDEFu));
  EXPECT_EQ(GetPixel32(target.get(), 3, 3) & 0xFFFFFF, 0u);        // the graphic label is left out
  EXPECT_EQ(GetPixel32(target.get(), 12, 4) & 0xFFFFFF, SwapRedBlue(0xABCDEFu));  // a windowed edit is not

  FillRect32(target.get(), TRect(0, 0, 20, 10), 0, 0xFF);
  CopyCacheToWndDC(panel->Handle(), &h.data, TPoint(0, 0), TRect(0, 0, 20, 10), target->Canvas()->Handle(), false, 0, 0);
  EXPECT_EQ(GetPixel32(target.get(), 12, 4) & 0xFFFFFF, 0u);  // child windows are left out
  EXPECT_EQ(GetPixel32(target.get(), 3, 3) & 0xFFFFFF, SwapRedBlue(0xABCDEFu));

  // A group box window (button style 7) is left out by its frame alone: the
  // caption band it answers and the border strips of the skin's group-box section.
  const int gbSec = k.Add("GROUPBOX", 0, 0);
  const int gbMask = k.s.MakeNewItem(gbSec, "BORDERSMASK", "GROUPBOX", itisaBorder, TRect(0, 0, 6, 6), 1, 0, 0);
  k.s.ma[size_t(gbMask)].WL = 1;
  k.s.ma[size_t(gbMask)].WR = 2;
  k.s.ma[size_t(gbMask)].WB = 3;
  k.s.gd[size_t(gbSec)].BorderIndex = gbMask;
  k.s.ConstData.Sections[ssGroupBox] = gbSec;
  edit->SetVisible(false);
  auto* box = new TPanel(&form);
  box->SetParent(panel);
  box->SetBounds(2, 0, 16, 10);
  const TWndMethod boxProc = box->WindowProc;
  box->WindowProc = [boxProc](TMessage& m) {
    if (m.Msg == WM_SKINCOMMAND && HIWORD(m.WParam) == SKC_GETSKINMANAGER)
      m.Result = 4;
    else
      boxProc(m);
  };
  const LONG_PTR boxStyle = GetWindowLongPtrW(box->Handle(), GWL_STYLE) | 7;
  SetWindowLongPtrW(box->Handle(), GWL_STYLE, boxStyle);
  struct Case {
    int x, y;
    bool shown;
  };
  const Case cases[] = {{8, 5, true}, {0, 5, true}, {8, 3, false}, {2, 5, false}, {16, 5, false}, {8, 7, false}};
  auto copyAndCheck = [&](bool edgeToo) {
    FillRect32(target.get(), TRect(0, 0, 20, 10), 0, 0xFF);
    CopyCacheToWndDC(panel->Handle(), &h.data, TPoint(0, 0), TRect(0, 0, 20, 10), target->Canvas()->Handle(), false, 0, 0);
    for (const Case& c : cases) {
      const bool shown = c.shown && !(edgeToo && c.x > 0);
      EXPECT_EQ(GetPixel32(target.get(), c.x, c.y) & 0xFFFFFF, shown ? SwapRedBlue(0xABCDEFu) : 0u)
          << c.x << "," << c.y << (edgeToo ? " with a client edge" : "");
    }
  };
  copyAndCheck(false);
  // With a client edge the box is left out whole.
  SetWindowLongPtrW(box->Handle(), GWL_EXSTYLE, GetWindowLongPtrW(box->Handle(), GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
  copyAndCheck(true);
  box->WindowProc = boxProc;
}

TEST_F(SkinCommandTest, RegionsCornersAndTextColoursFromASection) {
  // A border mask of one 6 x 6 frame whose top-left and bottom-right corner pixels are the key.
  CodeSkin k;
  const int sec = k.Add("TPANEL", 0, 0x0000FF);
  k.s.MasterBitmap = NewBitmap32(6, 6);
  FillRect32(k.s.MasterBitmap.get(), TRect(0, 0, 6, 6), 0x808080, 0xFF);
  SetPixel32(k.s.MasterBitmap.get(), 0, 0, 0x00FF00FF);
  SetPixel32(k.s.MasterBitmap.get(), 5, 5, 0x00FF00FF);
  const int mask = k.s.MakeNewItem(sec, "BORDERSMASK", "TPANEL", itisaBorder, TRect(0, 0, 6, 6), 1, 0, 0);
  TsMaskData& m = k.s.ma[size_t(mask)];
  m.WL = m.WT = m.WR = m.WB = 2;
  m.Width = m.Height = 6;
  k.s.gd[size_t(sec)].BorderIndex = mask;

  HRGN rgn = CreateMaskRegion(sec, TSize{20, 10}, &k.s);
  ASSERT_NE(rgn, nullptr);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0));
  EXPECT_TRUE(PtInRegion(rgn, 1, 0));
  EXPECT_FALSE(PtInRegion(rgn, 19, 9));  // the right-hand run placed against the width, at the bottom
  EXPECT_TRUE(PtInRegion(rgn, 10, 5));
  DeleteObject(rgn);
  EXPECT_EQ(CreateMaskRegion(k.Add("PLAIN", 0, 0), TSize{20, 10}, &k.s), nullptr);

  auto bmp = NewBitmap32(20, 10);
  FillRect32(bmp.get(), TRect(0, 0, 20, 10), 0x123456, 0xFF);
  FillTransparentCorners(sec, bmp.get(), &k.s);
  EXPECT_EQ(GetPixel32(bmp.get(), 0, 0), 0u);
  EXPECT_EQ(GetPixel32(bmp.get(), 19, 9), 0u);
  EXPECT_NE(GetPixel32(bmp.get(), 1, 0), 0u);

  // Text colours: a readable hot state gives its own; state 0 asks the window, and nothing skinned answers.
  k.s.gd[size_t(sec)].Props[1].FontColor.Color = 0x00AA00;
  k.s.gd[size_t(sec)].Props[0].FontColor.Color = 0x0000AA;
  EXPECT_EQ(GetSectionFontColor(nullptr, sec, &k.s, 1), TColor(0x00AA00));
  EXPECT_EQ(GetSectionFontColor(nullptr, sec, &k.s, 0), clBtnText);
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  EXPECT_EQ(GetSectionFontColor(panel->Handle(), sec, &k.s, 0), TColor(0x0000AA));

  // The section that paints a hot child: its own while that state is readable,
  // else the parent's showing through (a see-through hot state asks the parent).
  const int btn = k.Add("BTN", 0, 0x00FF00);
  auto* child = new TPanel(&form);
  child->SetParent(panel);
  child->SetBounds(5, 5, 40, 20);
  Handler c(child, &k.s, nullptr);
  EXPECT_TRUE(c.data.SetSkinSection("BTN"));
  ASSERT_EQ(c.data.SkinIndex, btn);
  const struct {
    int transparency, state, section;
  } cases[] = {{30, 1, btn}, {60, 1, sec}, {60, 0, sec}, {0, 0, btn}};
  for (const auto& t : cases) {
    for (auto& st : k.s.gd[size_t(btn)].Props) st.Transparency = t.transparency;
    EXPECT_EQ(GetControlStateSection(child, btn, &k.s, t.state), t.section) << t.transparency << " " << t.state;
  }
  EXPECT_EQ(GetControlStateSection(nullptr, btn, &k.s, 0), -1);  // nothing skinned answers
  k.s.CommonSkinData.Active = false;
  EXPECT_EQ(GetControlStateSection(child, btn, &k.s, 1), -1);
  k.s.CommonSkinData.Active = true;
}

TEST_F(SkinCommandTest, GraphicChildrenPaintIntoAPrintedImage) {
  struct Box : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    void Paint() override {
      Canvas()->Brush()->SetColor(0x00FF00);
      EXPECT_TRUE(Canvas()->FillRect(TRect(0, 0, Width(), Height())));
    }
  };
  TForm form(nullptr);
  form.SetColor(0x0000FF);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 40, 20);
  panel->SetColor(0xFF0000);
  auto* box = new Box(&form);
  box->SetParent(panel);
  box->SetBounds(5, 4, 6, 6);
  ShowForm(form);
  auto target = NewBitmap32(50, 30);
  FillRect32(target.get(), TRect(0, 0, 50, 30), 0, 0xFF);
  EXPECT_TRUE(PaintChildrenToDC(target->Canvas()->Handle(), panel, true, TPoint(3, 2)));
  EXPECT_EQ(GetPixel32(target.get(), 8, 6) & 0xFFFFFF, 0x00FF00u);   // the child at its place plus the offset
  EXPECT_EQ(GetPixel32(target.get(), 7, 5) & 0xFFFFFF, 0u);          // not the box moved without the offset
  EXPECT_EQ(GetPixel32(target.get(), 20, 10) & 0xFFFFFF, 0u);        // the panel itself is not painted here
}

namespace {

// A graphic control of a program that answers skin commands: it paints a
// colour over its whole area (or, without one, leaves what lies under it) and
// keeps the commands it was sent.
struct CommandBox : TGraphicControl {
  using TGraphicControl::TGraphicControl;
  TColor fill = clNone;
  std::vector<int> commands;
  void Paint() override {
    if (fill == clNone) return;
    Canvas()->Brush()->SetColor(fill);
    EXPECT_TRUE(Canvas()->FillRect(TRect(0, 0, Width(), Height())));
  }
  void WndProc(TMessage& m) override {
    if (m.Msg == WM_SKINCOMMAND) commands.push_back(SkinCommandOf(m));
    TGraphicControl::WndProc(m);
  }
  bool Got(int Cmd) const { return std::find(commands.begin(), commands.end(), Cmd) != commands.end(); }
};

}  // namespace

// Children overlapping in the printed image: every background is laid before
// any child paints, so a child that leaves its pixels shows the one under it.
// Over a plain section with a border the child's background takes the
// border strips from the parent's image and the rest from its colour.
TEST_F(SkinCommandTest, PrintedGraphicChildrenLieOverTheirParentsBackgroundAndEachOther) {
  CodeSkin k;
  const int sec = k.Add("TPANEL", 0, 0x0000FF);
  const int mask = k.s.MakeNewItem(sec, "BORDERSMASK", "TPANEL", itisaBorder, TRect(0, 0, 6, 6), 1, 0, 0);
  k.s.ma[size_t(mask)].WL = k.s.ma[size_t(mask)].WT = k.s.ma[size_t(mask)].WR = k.s.ma[size_t(mask)].WB = 3;
  k.s.gd[size_t(sec)].BorderIndex = mask;
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 40, 20);
  auto* below = new CommandBox(&form);
  below->SetParent(panel);
  below->SetBounds(10, 8, 10, 10);
  below->fill = 0x00FF00;
  auto* above = new CommandBox(&form);  // paints nothing of its own
  above->SetParent(panel);
  above->SetBounds(14, 2, 26, 18);
  auto* corner = new CommandBox(&form);
  corner->SetParent(panel);
  corner->SetBounds(0, 0, 8, 8);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  ASSERT_TRUE(h.data.Skinned());
  // The panel's image: grey with white border strips.
  h.data.PrepareCacheBmp();
  FillRect32(h.data.FCacheBmp.get(), TRect(0, 0, 40, 20), 0xFFFFFF, 0xFF);
  FillRect32(h.data.FCacheBmp.get(), TRect(3, 3, 37, 17), 0x808080, 0xFF);

  auto target = NewBitmap32(40, 20);
  FillRect32(target.get(), TRect(0, 0, 40, 20), 0, 0xFF);
  EXPECT_TRUE(PaintChildrenToDC(target->Canvas()->Handle(), panel, true, TPoint(0, 0)));
  auto at = [&](int x, int y) { return GetPixel32(target.get(), x, y) & 0xFFFFFF; };
  EXPECT_EQ(at(16, 12), SwapRedBlue(0x00FF00u));  // the lower child through the one above it
  EXPECT_EQ(at(30, 10), SwapRedBlue(0x0000FFu));  // the section's colour inside the border
  EXPECT_EQ(at(38, 10), 0xFFFFFFu);               // the image's right border strip
  EXPECT_EQ(at(20, 18), 0xFFFFFFu);               // and its bottom one
  EXPECT_EQ(at(1, 5), 0xFFFFFFu);                 // the left one under the corner child
  EXPECT_EQ(at(5, 1), 0xFFFFFFu);                 // the top one
  EXPECT_EQ(at(5, 5), SwapRedBlue(0x0000FFu));
}

// A child the target's clip leaves out is told it is half visible; on an MDI
// frame form an aligned child is told to repaint itself first.
TEST_F(SkinCommandTest, PrintedGraphicChildrenHearWhatTheTargetAndTheirFormAsk) {
  TForm form(nullptr);
  auto* inside = new CommandBox(&form);
  auto* cut = new CommandBox(&form);
  auto* aligned = new CommandBox(&form);
  for (CommandBox* c : {inside, cut, aligned}) {
    c->SetParent(&form);
    c->fill = 0x00FF00;
  }
  inside->SetBounds(5, 40, 10, 10);
  cut->SetBounds(60, 40, 10, 10);
  aligned->SetAlign(alTop);
  aligned->SetHeight(20);
  form.SetFormStyle(fsMDIForm);
  ShowForm(form, 100, 80);
  auto target = NewBitmap32(100, 80);
  HDC dc = target->Canvas()->Handle();
  IntersectClipRect(dc, 0, 0, 50, 80);
  EXPECT_TRUE(PaintChildrenToDC(dc, &form, true, TPoint(0, 0)));
  EXPECT_TRUE(cut->Got(SKC_SETHALFVISIBLE));
  EXPECT_FALSE(inside->Got(SKC_SETHALFVISIBLE));
  EXPECT_TRUE(aligned->Got(SKC_INVALIDATE));
  EXPECT_FALSE(inside->Got(SKC_INVALIDATE));
  EXPECT_EQ(GetPixel32(target.get(), 8, 44) & 0xFFFFFF, SwapRedBlue(0x00FF00u));
}

// A child's paint event that frees another child or the parent: the freed one is neither painted nor
// copied to the target, and the walk stops with the parent.
TEST_F(SkinCommandTest, APrintedChildsPaintFreeingAnotherChildOrTheParentSkipsWhatIsGone) {
  struct FreeingBox : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    std::function<void()> onPaint;
    void Paint() override {
      if (auto f = std::exchange(onPaint, nullptr)) f();
      Canvas()->Brush()->SetColor(0x00FF00);
      EXPECT_TRUE(Canvas()->FillRect(TRect(0, 0, Width(), Height())));
    }
  };
  enum Frees { Before, After, Parent };
  const struct {
    const char* what;
    Frees frees;
    bool beforeShown, middleShown, afterShown;
  } cases[] = {
      {"a child painted before it", Before, false, true, true},
      {"a child painted after it", After, true, true, false},
      {"the parent", Parent, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 40, 20);
    FreeingBox* boxes[3];
    for (int i = 0; i < 3; ++i) {
      boxes[i] = new FreeingBox(&form);
      boxes[i]->SetParent(panel);
      boxes[i]->SetBounds(2 + 12 * i, 4, 8, 8);
    }
    ShowForm(form);
    boxes[1]->onPaint = [&] {
      switch (c.frees) {
        case Before: delete boxes[0]; break;
        case After: delete boxes[2]; break;
        case Parent: delete panel; break;
      }
    };
    auto target = NewBitmap32(40, 20);
    FillRect32(target.get(), TRect(0, 0, 40, 20), 0, 0xFF);
    // The answer: whether the parent still lives.
    EXPECT_EQ(PaintChildrenToDC(target->Canvas()->Handle(), panel, true, TPoint(0, 0)), c.frees != Parent);
    auto shown = [&](int i) { return (GetPixel32(target.get(), 6 + 12 * i, 8) & 0xFFFFFF) != 0; };
    EXPECT_EQ(shown(0), c.beforeShown);
    EXPECT_EQ(shown(1), c.middleShown);
    EXPECT_EQ(shown(2), c.afterShown);
  }
}

// The hot graphic control a library holds in the manager is the control at
// the cursor, wherever the cursor is; freed, it is hot no more.
TEST_F(SkinCommandTest, TheManagersHotGraphicControlIsTheControlAtTheCursor) {
  TsSkinManager manager(nullptr);
  ASSERT_TRUE(manager.IsDefault());
  TForm form(nullptr);
  auto* lower = new CommandBox(&form);
  auto* upper = new CommandBox(&form);
  for (CommandBox* c : {lower, upper}) {
    c->SetParent(&form);
    c->SetBounds(10, 10, 30, 20);
  }
  ShowForm(form);
  SetCursorPos(20, 20);
  EXPECT_EQ(ControlAtCursor(), upper);
  manager.SetActiveGraphControl(lower);
  EXPECT_EQ(ControlAtCursor(), lower);
  delete lower;
  EXPECT_EQ(manager.ActiveGraphControl(), nullptr);
  EXPECT_EQ(ControlAtCursor(), upper);
}

// A graphic control is under the mouse only where its parent's window can
// show it: not on a part that lies outside the form.
TEST_F(SkinCommandTest, TheMouseIsOverAGraphicControlOnlyWhereItsParentShowsIt) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(-20, 10, 100, 60);
  auto* box = new CommandBox(&form);
  box->SetParent(panel);
  box->SetBounds(0, 10, 40, 20);
  form.SetBounds(100, 100, 300, 200);
  form.SetBorderStyle(bsNone);
  form.Show();
  Application->ProcessMessages();
  const TPoint shown = box->ClientToScreen(TPoint(30, 5));
  const TPoint hidden = box->ClientToScreen(TPoint(5, 5));  // left of the form
  SetCursorPos(shown.X, shown.Y);
  EXPECT_TRUE(IsMouseOverControl(box));
  SetCursorPos(hidden.X, hidden.Y);
  EXPECT_FALSE(IsMouseOverControl(box));
}

// Hover, glow and fade follow the switches of the control's own manager,
// not those of the default one.
TEST_F(SkinCommandTest, TheControlsOwnManagerDecidesItsHoverGlowAndFade) {
  TsSkinManager defaultOne(nullptr), own(nullptr);
  ASSERT_TRUE(defaultOne.IsDefault());
  ASSERT_FALSE(own.IsDefault());
  int sec = -1, glow = -1;
  GlowSkin::Build(defaultOne, sec, glow);
  GlowSkin::Build(own, sec, glow);
  struct Switches {
    bool noHover, glowing, animation;
  };
  struct Case {
    Switches byDefault, byOwn;
    int state;
    bool glows, fades;
  } cases[] = {
      {{true, false, false}, {false, true, true}, 1, true, true},
      {{false, true, true}, {false, true, false}, 1, true, false},
      {{false, true, true}, {true, true, true}, 0, false, false},
      {{false, true, true}, {false, false, true}, 1, false, false},
  };
  auto set = [](TsSkinManager& m, const Switches& s) {
    m.Options.SetOption(TacOptions::NoMouseHover, s.noHover);
    m.Effects.AllowGlowing = s.glowing;
    m.Effects.AllowAnimation = s.animation;
  };
  Application->OnIdle = [](TObject*, bool& done) { done = false; };  // idle without waiting
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    set(defaultOne, c.byDefault);
    set(own, c.byOwn);
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(20, 20, 80, 40);
    ShowForm(form);
    Handler h(panel, &own, nullptr);
    ASSERT_TRUE(h.data.Skinned());
    auto moveTo = [](const TPoint& p) {
      SetCursorPos(p.X, p.Y);
      Application->ProcessMessages();
      Application->HandleMessage();  // idle: the control under the mouse is told
    };
    moveTo(TPoint(300, 250));
    moveTo(panel->ClientToScreen(TPoint(40, 20)));  // the mouse comes onto the panel
    EXPECT_TRUE(h.data.FMouseAbove);
    EXPECT_EQ(h.data.CurrentState(), c.state);
    EXPECT_EQ(h.data.GlowID >= 0, c.glows);
    EXPECT_EQ(h.data.AnimTimer != nullptr, c.fades);  // the glow fades in
    h.data.KillAnimation();
    FreeAllGlows(true);
    h.data.GlowID = -1;
  }
  Application->OnIdle = nullptr;
  set(defaultOne, {false, true, true});
}

TEST_F(SkinCommandTest, HoverFollowsTheCursorIntoChildWindows) {
  CodeSkin k;
  k.Add("TPANEL", 0, 0);
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 100, 60);
  auto* edit = new TEdit(&form);
  edit->SetParent(panel);
  edit->SetBounds(10, 10, 40, 20);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  label->SetBounds(60, 10, 20, 20);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  auto moveTo = [&](TWinControl* c, int x, int y) {
    const TPoint s = c->ClientToScreen(TPoint(x, y));
    InjectMouseMove(s.X, s.Y);
  };
  panel->Perform(CM_MOUSEENTER, 0, 0);
  EXPECT_TRUE(h.data.FMouseAbove);
  moveTo(panel, 20, 15);  // over the edit, a window inside the panel
  EXPECT_EQ(ControlAtCursor(), edit);
  panel->Perform(CM_MOUSELEAVE, 0, 0);
  EXPECT_TRUE(h.data.FMouseAbove);
  moveTo(panel, 65, 15);
  EXPECT_EQ(ControlAtCursor(), label);
  moveTo(panel, 200, 200);  // off the panel
  panel->Perform(CM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(h.data.FMouseAbove);
}

// The control's window class is erased with the skin's main colour while the
// control is skinned and with the button face otherwise (kind 142 keeps its own).
TEST_F(SkinCommandTest, ClassBrushFollowsTheSkin) {
  CodeSkin k;
  k.Add("TPANEL", 0, 0x0000FF);
  k.s.Brushes[0] = CreateSolidBrush(0x123456);
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  ShowForm(form);
  Handler h(panel, &k.s, nullptr);
  ASSERT_TRUE(h.data.Skinned());
  auto brush = [&] { return HBRUSH(GetClassLongPtrW(panel->Handle(), GCLP_HBRBACKGROUND)); };
  h.data.UpdateSkinColors(false);
  EXPECT_EQ(brush(), k.s.Brushes[0]);
  EXPECT_TRUE(h.data.SetSkinSection("NOSUCHSECTION"));
  h.data.UpdateSkinColors(false);
  EXPECT_EQ(brush(), GetSysColorBrush(COLOR_BTNFACE));
  HBRUSH own = CreateSolidBrush(0x654321);
  SetClassLongPtrW(panel->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(own));
  h.data.COC = 142;
  h.data.UpdateSkinColors(false);
  EXPECT_EQ(brush(), own);
  SetClassLongPtrW(panel->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(GetSysColorBrush(COLOR_BTNFACE)));
  DeleteObject(own);
}

// A focused panel shows no focus state, whatever class the program derived from the panel; other
// controls do.
TEST_F(SkinCommandTest, AFocusedPanelOfAnyDerivedClassShowsNoFocusState) {
  struct TToolPanel : TPanel {
    using TPanel::TPanel;
  };
  CodeSkin k;
  k.Add("TPANEL", 0, 0);
  TForm form(nullptr);
  auto* plain = new TPanel(&form);
  auto* derived = new TToolPanel(&form);
  auto* edit = new TEdit(&form);
  for (TWinControl* c : {static_cast<TWinControl*>(plain), static_cast<TWinControl*>(derived), static_cast<TWinControl*>(edit)}) {
    c->SetParent(&form);
    c->SetBounds(10, 10 + 30 * form.ControlCount(), 80, 24);
  }
  ShowForm(form);
  struct Case {
    TWinControl* control;
    int focused;
  } cases[] = {{plain, 0}, {derived, 0}, {edit, 1}};
  for (const Case& c : cases) {
    Handler h(c.control, &k.s, nullptr);
    ::SetFocus(c.control->Handle());
    EXPECT_EQ(h.data.CurrentState(), c.focused) << c.control->ClassName();
  }
}
