// The frame adapter: only frames take it; a frame on a skinned form is
// painted from its section and gives its window procedure back when the
// adapter goes.

#include <gtest/gtest.h>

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
  adapter->SkinData()->SetSkinSection("FORMTITLE");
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
