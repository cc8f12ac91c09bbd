// The frame adapter: only frames take it; a frame on a skinned form is
// painted from its section and gives its window procedure back when the
// adapter goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/ExtCtrls.h"
#include "skin/core/sMessages.h"
#include "platform/vcl/Menus.h"
#include "skin/controls/acSBUtils.h"
#include "skin/forms/sFrameAdapter.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class FrameAdapterTest : public FormSkinTest {
 protected:
  // The form's surface at a point of the frame's client area.
  static COLORREF FrameAt(TForm& form, TFrame* frame, int x, int y) {
    const TPoint p = frame->ClientToScreen(TPoint(x, y));
    RECT wr;
    GetWindowRect(form.Handle(), &wr);
    return At(form, p.X - wr.left, p.Y - wr.top);
  }
  // A 100 x 60 frame at (20, 20) of Parent, with an adapter that paints it from Section.
  // Under: a procedure put on the frame before the adapter, which sees what the adapter passes on.
  static TsFrameAdapter* AdaptedFrame(TForm& Form, TWinControl* Parent, const char* Section,
                                      const std::function<void(TMessage&, const TWndMethod&)>& Under = {}) {
    auto* frame = new TFrame(&Form);
    frame->SetParent(Parent);
    frame->SetBounds(20, 20, 100, 60);
    if (Under) frame->WindowProc = [Under, own = frame->WindowProc](TMessage& M) { Under(M, own); };
    auto* adapter = new TsFrameAdapter(frame);
    (void)adapter->SkinData()->SetSkinSection(Section);
    return adapter;
  }
};

// A frame in the designer.
class DesignedFrame : public TFrame {
 public:
  using TFrame::TFrame;
  void Design(bool On) { SetComponentState(On ? ComponentState() | csDesigning : ComponentState() & ~unsigned(csDesigning)); }
};

}  // namespace

TEST_F(FrameAdapterTest, OnlyAFrameTakesIt) {
  TForm form(nullptr);
  try {
    TsFrameAdapter a(&form);
    FAIL() << "placed on a form";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "TsFrameAdapter adapter must be placed on the handled frame");
  }
  EXPECT_EQ(form.ComponentCount(), 0);
}

TEST_F(FrameAdapterTest, AFrameOnASkinnedFormIsPaintedFromItsSection) {
  TForm form(nullptr);
  auto* frame = new TFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(20, 20, 100, 60);
  auto* panel = new TPanel(frame);
  panel->SetParent(frame);
  panel->SetBounds(60, 30, 30, 20);
  auto* adapter = new TsFrameAdapter(frame);
  (void)adapter->SkinData()->SetSkinSection("FORMTITLE");
  Show(form);
  auto* sp = new TsSkinProvider(&form);
  adapter->Loaded();
  Repaint(sp);
  EXPECT_EQ(frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1);
  RedrawWindow(frame->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Application->ProcessMessages();
  EXPECT_EQ(FrameAt(form, frame, 5, 5), ColorToRGB(kTitleColor));
  EXPECT_EQ(FrameAt(form, frame, 50, 50), ColorToRGB(kTitleColor));
  // Its children see the section's colour as their background.
  EXPECT_EQ(TColor(frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBGCOLOR), 0)), ColorToRGB(kTitleColor));

  // Gone: the frame's own procedure answers again.
  delete adapter;
  EXPECT_EQ(frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 0);
}

TEST_F(FrameAdapterTest, SkinnedFrameHasSkinnedBarsAndPopupsUntilTheSkinGoes) {
  TForm form(nullptr);
  auto* frame = new TFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(20, 20, 100, 60);
  auto* menu = new TPopupMenu(frame);
  menu->Items()->Add(new TMenuItem(menu));
  auto* adapter = new TsFrameAdapter(frame);
  Show(form);
  new TsSkinProvider(&form);
  adapter->Loaded();
  const LPARAM m = LPARAM(adapter->SkinData()->SkinManager());
  frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED), m);
  ASSERT_NE(adapter->ListSW, nullptr);
  EXPECT_EQ(GetScrollWnd(frame->Handle()), adapter->ListSW.get());
  EXPECT_TRUE(menu->OwnerDraw());
  // Frame windows erase with the skin's first palette brush.
  const auto classBrush = [&] { return reinterpret_cast<HBRUSH>(GetClassLongPtrW(frame->Handle(), GCLP_HBRBACKGROUND)); };
  EXPECT_EQ(classBrush(), manager->Brushes[0]);

  frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), m);
  EXPECT_EQ(adapter->ListSW, nullptr);
  EXPECT_EQ(GetScrollWnd(frame->Handle()), nullptr);
  // Back to the button face, which the plain frame paints with.
  EXPECT_EQ(classBrush(), GetSysColorBrush(COLOR_BTNFACE));
  delete adapter;
}

TEST_F(FrameAdapterTest, ASkinLoadBeforeTheFrameHasAWindowMakesNoWindowAndNoBars) {
  TForm form(nullptr);
  auto* frame = new TFrame(&form);
  auto* adapter = new TsFrameAdapter(frame);
  frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED), LPARAM(adapter->SkinData()->SkinManager()));
  EXPECT_FALSE(frame->HandleAllocated());
  EXPECT_EQ(adapter->ListSW, nullptr);
  // Placed and shown on a skinned form, it gets them.
  frame->SetParent(&form);
  frame->SetBounds(10, 10, 100, 60);
  Show(form);
  new TsSkinProvider(&form);
  frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED), LPARAM(adapter->SkinData()->SkinManager()));
  EXPECT_NE(adapter->ListSW, nullptr);
  delete adapter;
}

TEST_F(FrameAdapterTest, ADesignedFrameGivesItsParentTheSkinsColourAndBackTheButtonFace) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 200, 100);
  panel->SetColor(clWhite);
  auto* frame = new DesignedFrame(&form);
  frame->SetParent(panel);
  frame->SetBounds(5, 5, 100, 60);
  frame->Design(true);
  auto* adapter = new TsFrameAdapter(frame);
  Show(form);
  adapter->Loaded();
  const int g = manager->ConstData.IndexGLobalInfo;
  ASSERT_TRUE(manager->IsValidSkinIndex(g));
  EXPECT_EQ(panel->Color(), manager->gd[size_t(g)].Props[0].Color);
  frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), LPARAM(adapter->SkinData()->SkinManager()));
  EXPECT_EQ(panel->Color(), clBtnFace);
  frame->Design(false);
  delete adapter;
}

namespace {

// A panel whose answer to the complex-background question the test decides.
struct AnsweringPanel {
  TPanel* panel;
  LRESULT complex = 0;
  explicit AnsweringPanel(TWinControl* Parent) : panel(new TPanel(Parent)) {
    panel->SetParent(Parent);
    panel->SetBounds(0, 0, 260, 160);
    TWndMethod old = panel->WindowProc;
    panel->WindowProc = [this, old](TMessage& M) {
      if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_COMPLEXBG) {
        M.Result = complex;
        return;
      }
      old(M);
    };
  }
};

// The adapter's own answer: the frame's scroll-bar handler sits in front of it
// and answers some commands (refresh, complex background) itself.
LRESULT Own(TsFrameAdapter& A, int Cmd, LPARAM LParam) {
  TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(Cmd), LParam);
  A.NewWndProc(m);
  return m.Result;
}

}  // namespace

TEST_F(FrameAdapterTest, SkinCommandsAnswerAsTheFrameIsSkinnedOrNot) {
  struct Case {
    const char* what;
    const char* section;  // "NOSUCH" leaves the frame unskinned
    int cmd;
    LRESULT parentComplex;
    LRESULT result;           // -1: not checked
    int info1;                // the second field of the skin-info record, -2: not asked
    bool childSees;           // the command reaches the frame's children
    std::vector<WPARAM> redraw;  // WM_SETREDRAW passed on to the frame's own procedure
  };
  const int title = manager->GetSkinIndex("FORMTITLE");
  const std::vector<Case> cases{
      {"skinned", "FORMTITLE", SKC_ISSKINNED, 0, 1, -2, false, {}},
      {"skinned without a section of its own", "NOSUCH", SKC_ISSKINNED, 0, 1, -2, false, {}},
      {"its section's index", "FORMTITLE", SKC_GETSKININDEX, 0, title + 1, -2, false, {}},
      {"skin info", "FORMTITLE", SKC_GETSKININFO, 0, -1, title, false, {}},
      {"skin info unskinned", "NOSUCH", SKC_GETSKININFO, 0, -1, -1, false, {}},
      {"animations stop in the children", "FORMTITLE", SKC_STOPANIMATION, 0, -1, -2, true, {}},
      {"animations stop unskinned too", "NOSUCH", SKC_STOPANIMATION, 0, -1, -2, true, {}},
      {"plain section is no complex background", "FORMTITLE", SKC_COMPLEXBG, 0, 0, -2, false, {}},
      {"unskinned: the frame's own answer", "NOSUCH", SKC_COMPLEXBG, 1, 0, -2, false, {}},
      {"freeze over a plain parent: nothing", "FORMTITLE", SKC_BEGINREDRAW, 0, -1, -2, false, {}},
      {"freeze over a complex parent", "FORMTITLE", SKC_BEGINREDRAW, 1, -1, -2, false, {0}},
      {"thaw over a complex parent", "FORMTITLE", SKC_ENDREDRAW, 1, -1, -2, false, {1}},
      {"freeze unskinned over a complex parent", "NOSUCH", SKC_BEGINREDRAW, 1, -1, -2, false, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<WPARAM> redraw;  // outlives the form, whose procedure counts into it
    TForm form(nullptr);
    AnsweringPanel parent(&form);
    parent.complex = c.parentComplex;
    auto* adapter = AdaptedFrame(form, parent.panel, c.section, [&redraw](TMessage& M, const TWndMethod& Own) {
      if (M.Msg == WM_SETREDRAW) redraw.push_back(M.WParam);
      Own(M);
    });
    TCustomFrame* frame = adapter->Frame;
    auto* child = new TPanel(frame);
    child->SetParent(frame);
    child->SetBounds(5, 5, 20, 20);
    std::vector<int> childCmds;
    TWndMethod childOld = child->WindowProc;
    child->WindowProc = [&childCmds, childOld](TMessage& M) {
      if (M.Msg == WM_SKINCOMMAND) childCmds.push_back(SkinCommandOf(M));
      childOld(M);
    };
    Show(form);
    adapter->Loaded();
    redraw.clear();
    childCmds.clear();

    int32_t info[2] = {0, -2};
    const LPARAM lp = c.cmd == SKC_GETSKININFO ? LPARAM(info) : 0;
    const LRESULT r = Own(*adapter, c.cmd, lp);
    if (c.result != -1) {
      EXPECT_EQ(r, c.result);
    }
    if (c.info1 != -2) {
      EXPECT_EQ(info[1], c.info1);
    }
    EXPECT_EQ(std::count(childCmds.begin(), childCmds.end(), c.cmd) > 0, c.childSees);
    EXPECT_EQ(redraw, c.redraw);
    delete adapter;
  }
}

TEST_F(FrameAdapterTest, PrintingOrRebuildingTheBackgroundTellsTheFramesOnResize) {
  TForm form(nullptr);
  auto* adapter = AdaptedFrame(form, &form, "FORMTITLE");
  TCustomFrame* frame = adapter->Frame;
  Show(form);
  adapter->Loaded();
  int resized = 0;
  frame->OnResize = [&](TObject*) { ++resized; };

  TBitmap out;
  out.SetSize(100, 60);
  frame->Perform(WM_PRINT, WPARAM(out.Canvas()->Handle()), PRF_CLIENT);
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(out.Canvas()->Pixels(50, 30), ColorToRGB(kTitleColor));

  // A refresh tells it only when the background had to be rebuilt.
  const auto refresh = [&] {
    adapter->SkinData()->FUpdating = true;
    Own(*adapter, SKC_REFRESH, 0);
  };
  adapter->SkinData()->BGChanged = false;
  refresh();
  EXPECT_EQ(resized, 1);
  adapter->SkinData()->BGChanged = true;
  refresh();
  EXPECT_EQ(resized, 2);
  delete adapter;
}
