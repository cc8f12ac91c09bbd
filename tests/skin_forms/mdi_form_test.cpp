// A skinned MDI form with three skinned children under the "framed" skin:
// the client's handler, the children's skinned frames, the maximised child's
// buttons in the form's menu line, and arranging the children.

#include <gtest/gtest.h>

#include "skin/controls/acMDIWnd.h"
#include "skin/forms/sMDIForm.h"
#include "tests/skin_forms/MdiFormSkin.h"

namespace {

TEST_F(MdiFormSkinTest, ClientIsSkinnedAndChildrenGetSkinnedFrames) {
  ASSERT_EQ(MDISkinProvider, sp);
  auto* mdi = dynamic_cast<TsMDIForm*>(sp->MDIForm);
  ASSERT_TRUE(mdi);
  ASSERT_TRUE(mdi->ListSW);
  EXPECT_EQ(mdi->ListSW->CtrlHandle, main->ClientHandle());
  EXPECT_EQ(mdi->ListSW->MDISkinData, sp->SkinData());
  Repaint();
  // Each child's frame is the skin's: its side border in the active or inactive frame of the mask.
  for (TForm* f : kids) {
    RECT wr, fr;
    GetWindowRect(f->Handle(), &wr);
    GetWindowRect(main->Handle(), &fr);
    const COLORREF side = At(*main, wr.left - fr.left, (wr.top + wr.bottom) / 2 - fr.top);
    EXPECT_TRUE(side == COLORREF(kBorderActive) || side == COLORREF(kBorderInactiveEdge)) << std::hex << side;
  }
}

TEST_F(MdiFormSkinTest, MaximisedChildButtonsMoveIntoTheMenuLineAndBack) {
  EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
  kids[1]->SetWindowState(wsMaximized);
  Repaint();
  EXPECT_EQ(main->ActiveMDIChild(), kids[1]);
  EXPECT_TRUE(MDIChildMaximizedWithMenu(sp));
  // The buttons lie in the menu line, below the title, at its right end.
  const int menuTop = sp->OffsetY() - GetSystemMetrics(SM_CYMENU);
  EXPECT_FALSE(sp->MDIMax.cpRect.IsEmpty());
  EXPECT_GE(sp->MDIMax.cpRect.Top, menuTop - 2);
  EXPECT_GT(sp->MDIMax.cpRect.Left, main->Width() / 2);
  // The restore button restores the child; the menu line has no buttons any more.
  auto* mdi = dynamic_cast<TsMDIForm*>(sp->MDIForm);
  mdi->RestoreClick(nullptr);
  EXPECT_EQ(kids[1]->WindowState(), wsNormal);
  EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
  // The close button closes the active child only.
  kids[2]->SetWindowState(wsMaximized);
  EXPECT_EQ(main->ActiveMDIChild(), kids[2]);
  mdi->CloseClick(nullptr);
  Application->ProcessMessages();
  EXPECT_FALSE(kids[2]->Visible());
  EXPECT_NE(main->ActiveMDIChild(), kids[2]);
}

TEST_F(MdiFormSkinTest, TileAndCascadeRefreshTheMenuLine) {
  kids[0]->SetWindowState(wsMaximized);
  sp->FLinesCount = 3;
  main->TileMode = tbVertical;
  main->Tile();
  // The stale count is dropped; the repaint that follows may count the lines again.
  EXPECT_NE(sp->FLinesCount, 3);
  EXPECT_EQ(kids[0]->WindowState(), wsNormal);
  EXPECT_FALSE(GetWindowLongPtrW(main->ActiveMDIChild()->Handle(), GWL_STYLE) & WS_SYSMENU);
  sp->FLinesCount = 3;
  main->Cascade();
  EXPECT_NE(sp->FLinesCount, 3);
}

}  // namespace
