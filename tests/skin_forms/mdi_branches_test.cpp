// The MDI side of skinned forms: the client area painted from the skin's MDI
// section and scrolled by skinned bars, child activation, a maximised child
// covering its siblings (they neither paint nor print) and lending its menu to
// the form's menu line, and the client window following the skin's removal
// and return.

#include <gtest/gtest.h>

#include "skin/controls/acMDIWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/forms/sMDIForm.h"
#include "tests/skin_forms/MdiFormSkin.h"

namespace {

class MdiBranchesTest : public MdiFormSkinTest {
 protected:
  HWND Client() { return main->ClientHandle(); }
  TacMDIWnd* Handler() {
    auto* mdi = dynamic_cast<TsMDIForm*>(sp->MDIForm);
    return mdi ? mdi->ListSW.get() : nullptr;
  }
  // A pixel of the client area as the client window erases it into a white bitmap.
  COLORREF Erased(int x, int y) {
    RECT cr;
    GetClientRect(Client(), &cr);
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(cr.right, cr.bottom);
    PaintSolidRect(b.Canvas()->Handle(), TRect(0, 0, cr.right, cr.bottom), TColor(0xFFFFFF));
    SendMessageW(Client(), WM_ERASEBKGND, WPARAM(b.Canvas()->Handle()), 0);
    const uint32_t p = GetPixel32(&b, x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  }
  // A pixel of what a form prints into a white bitmap of its size.
  static COLORREF Printed(TForm* f, int x, int y) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(f->Width(), f->Height());
    PaintSolidRect(b.Canvas()->Handle(), TRect(0, 0, f->Width(), f->Height()), TColor(0xFFFFFF));
    SendMessageW(f->Handle(), WM_PRINT, WPARAM(b.Canvas()->Handle()), PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
    const uint32_t p = GetPixel32(&b, x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  }
  int TopInClient(TForm* f) {
    RECT r;
    GetWindowRect(f->Handle(), &r);
    POINT p{r.left, r.top};
    ScreenToClient(Client(), &p);
    return p.y;
  }
};

TEST_F(MdiBranchesTest, ClientAreaShowsTheMdiSectionAndScrollsWithSkinnedBars) {
  ASSERT_TRUE(Handler());
  Repaint();
  RECT cr;
  GetClientRect(Client(), &cr);
  EXPECT_EQ(Erased(3, 3), COLORREF(kMDIArea));
  EXPECT_EQ(Erased(cr.right - 3, cr.bottom - 3), COLORREF(kMDIArea));

  // A child beyond the area's bottom: the skinned vertical bar shows, and a line down moves
  // every child up by one position of eight pixels.
  kids[0]->SetBounds(10, cr.bottom - 40, 220, 160);
  Application->ProcessMessages();
  ASSERT_TRUE(GetWindowLongPtrW(Client(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(Handler()->sBarVert->fScrollVisible);
  const int before = TopInClient(kids[0]), otherBefore = TopInClient(kids[1]);
  SendMessageW(Client(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(TopInClient(kids[0]), before - kMDIScrollUnit);
  EXPECT_EQ(TopInClient(kids[1]), otherBefore - kMDIScrollUnit);
}

TEST_F(MdiBranchesTest, ActivatingAChildMakesItsProviderTheChildProviderAndRecountsTheMenuLine) {
  for (size_t i : {0u, 2u, 1u}) {
    SCOPED_TRACE(i);
    sp->FLinesCount = 3;
    SendMessageW(Client(), WM_MDIACTIVATE, WPARAM(kids[i]->Handle()), 0);
    EXPECT_EQ(main->ActiveMDIChild(), kids[i]);
    EXPECT_EQ(ChildProvider, kidProviders[i]);
    EXPECT_NE(sp->FLinesCount, 3);  // counted again (or still to be counted)
  }
}

TEST_F(MdiBranchesTest, MaximisedChildCoversItsSiblingsAndLendsItsMenuToTheMenuLine) {
  // The form's own items hidden: only the child's menu can fill the menu line.
  main->Menu()->Items()->Items(0)->SetVisible(false);
  auto* childMenu = new TMainMenu(kids[1]);
  auto* edit = new TMenuItem(childMenu);
  edit->SetCaption("&Edit");
  childMenu->Items()->Add(edit);
  kids[1]->SetMenu(childMenu);

  struct Case {
    const char* how;
    int maximised;  // index of the child maximised by its system command, -1: restored
  };
  for (const Case& c : {Case{"kid 1 maximised", 1}, Case{"kid 2 maximised", 2}, Case{"restored", -1}}) {
    SCOPED_TRACE(c.how);
    if (c.maximised >= 0) {
      SendMessageW(kids[size_t(c.maximised)]->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else {
      SendMessageW(main->ActiveMDIChild()->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    Application->ProcessMessages();
    for (size_t i = 0; i < kids.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(IsZoomed(kids[i]->Handle()) != 0, int(i) == c.maximised);
      const bool covered = c.maximised >= 0 && int(i) != c.maximised;
      EXPECT_EQ(MDIChildCovered(kidProviders[i]), covered);
      // A covered child prints nothing.
      EXPECT_EQ(Printed(kids[i], 20, 20) == COLORREF(0xFFFFFF), covered);
    }
    if (c.maximised >= 0) {
      EXPECT_EQ(ChildProvider, kidProviders[size_t(c.maximised)]);
      EXPECT_TRUE(MDIChildMaximizedWithMenu(sp));
    } else {
      EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
    }
    // The menu line shows while the active child (the last maximised, kid 2, has no menu) has one.
    EXPECT_EQ(sp->MenuPresent(), main->ActiveMDIChild() == kids[1]);
  }
  // The form's image is painted again after the restore: the area shows the MDI section.
  Repaint();
  EXPECT_EQ(Erased(3, 3), COLORREF(kMDIArea));
}

TEST_F(MdiBranchesTest, SkinRemovalGivesTheClientWindowBackAndTheSkinsReturnTakesItAgain) {
  ASSERT_TRUE(IsWindowSkinned(Client()));
  const LONG_PTR skinnedProc = GetWindowLongPtrW(Client(), GWLP_WNDPROC);
  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_EQ(sp->MDIForm, nullptr);
  EXPECT_FALSE(IsWindowSkinned(Client()));
  EXPECT_NE(GetWindowLongPtrW(Client(), GWLP_WNDPROC), skinnedProc);
  manager->SetActive(true);
  Application->ProcessMessages();
  ASSERT_TRUE(sp->MDIForm);
  EXPECT_TRUE(IsWindowSkinned(Client()));
  ASSERT_TRUE(Handler());
  EXPECT_EQ(Handler()->MDISkinData, sp->SkinData());
}

}  // namespace
