// The framework's grids: cells chosen with the mouse and the keys, scrolling
// under the window's own bars, the title cells in each drawing style, and a
// change of bars that makes the window again.

#include "platform/vcl/Grids.h"
#include "platform/vcl/TypInfo.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

class GridTest : public WindowTest {
 protected:
  // A string grid of 6 columns and 30 rows (one fixed of each), 200 x 150 on a shown form.
  TStringGrid* MakeGrid(TForm& form) {
    auto* g = new TStringGrid(&form);
    g->SetParent(&form);
    g->SetBounds(10, 10, 200, 150);
    g->SetColCount(6);
    g->SetRowCount(30);
    for (int r = 0; r < 30; ++r)
      for (int c = 0; c < 6; ++c) g->SetCells(c, r, std::to_string(c) + ":" + std::to_string(r));
    ShowForm(form);
    return g;
  }
  void Key(int vk, bool ctrl = false) {
    if (ctrl) InjectKey(VK_CONTROL, true);
    InjectKey(vk, true);
    InjectKey(vk, false);
    Application->ProcessMessages();
    if (ctrl) InjectKey(VK_CONTROL, false);
    Application->ProcessMessages();
  }
  // The colour at a client point of a control on a form at the screen's corner.
  static COLORREF Pixel(TWinControl* c, int x, int y) {
    const TPoint s = c->ClientToScreen(TPoint(x, y));
    return SurfacePixel(c->GetParentForm()->Handle(), s.X, s.Y);
  }
};

}  // namespace

TEST_F(GridTest, MouseAndKeysChooseCellsAndScrollThemIntoView) {
  TForm form(nullptr);
  TStringGrid* g = MakeGrid(form);
  int clicks = 0;
  g->OnClick = [&](TObject*) { ++clicks; };
  bool allow = true;
  g->OnSelectCell = [&](TObject*, int, int, bool& can) { can = allow; };
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->Row(), 1);
  EXPECT_EQ(g->CellRect(2, 1), TRect(130, 25, 194, 49));  // 64 x 24 cells, one-pixel lines
  EXPECT_EQ(g->MouseCoord(140, 30), (TGridCoord{2, 1}));

  ClickControlAt(g, TPoint(140, 60));
  EXPECT_TRUE(g->Focused());
  EXPECT_EQ(g->Col(), 2);
  EXPECT_EQ(g->Row(), 2);
  EXPECT_EQ(clicks, 1);
  // A title cell is not chosen; a refused cell is not either.
  ClickControlAt(g, TPoint(30, 60));
  EXPECT_EQ(g->Col(), 2);
  allow = false;
  ClickControlAt(g, TPoint(70, 85));
  EXPECT_EQ(g->Row(), 2);
  allow = true;

  Key(VK_DOWN);
  Key(VK_RIGHT);
  EXPECT_EQ(g->Row(), 3);
  EXPECT_EQ(g->Col(), 3);
  EXPECT_EQ(g->LeftCol(), 3);  // column 3 was not shown: it comes in as the last whole one
  Key(VK_LEFT);
  Key(VK_LEFT);
  Key(VK_LEFT);  // stops at the first scrolling column
  EXPECT_EQ(g->Col(), 1);
  EXPECT_EQ(g->LeftCol(), 1);
  // A page down moves by the rows shown and scrolls the focused row into view.
  const int shown = g->VisibleRowCount();
  Key(VK_NEXT);
  EXPECT_EQ(g->Row(), 3 + shown);
  EXPECT_GT(g->TopRow(), 1);
  EXPECT_FALSE(g->CellRect(1, g->Row()).IsEmpty());
  Key(VK_END, true);
  EXPECT_EQ(g->Row(), 29);
  const TRect last = g->CellRect(1, 29);
  EXPECT_LE(last.Bottom, g->ClientHeight());
  EXPECT_EQ(g->TopRow(), 30 - shown);
  Key(VK_HOME, true);
  EXPECT_EQ(g->Row(), 1);
  EXPECT_EQ(g->TopRow(), 1);
}

TEST_F(GridTest, TheWindowsBarsScrollTheRowsAndColumns) {
  TForm form(nullptr);
  TStringGrid* g = MakeGrid(form);
  HWND w = g->Handle();
  ASSERT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 28);  // the 29 scrolling rows
  EXPECT_EQ(int(si.nPage), g->VisibleRowCount());
  EXPECT_EQ(si.nMax - int(si.nPage) + 1, 30 - g->VisibleRowCount() - 1);

  // A click on the bar's lower arrow scrolls one row, a thumb position anywhere.
  RECT wr;
  GetWindowRect(w, &wr);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  const int edge = GetSystemMetrics(SM_CXEDGE);
  const int arrowX = wr.right - edge - bar / 2, arrowY = wr.bottom - edge - GetSystemMetrics(SM_CYHSCROLL) - 4;
  InjectMouseMove(arrowX, arrowY);
  InjectMouseButton(TMouseButton::Left, true, arrowX, arrowY);
  InjectMouseButton(TMouseButton::Left, false, arrowX, arrowY);
  Application->ProcessMessages();
  EXPECT_EQ(g->TopRow(), 2);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 1);
  SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 10), 0);
  EXPECT_EQ(g->TopRow(), 11);
  SendMessageW(w, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(g->TopRow(), 30 - g->VisibleRowCount());
  // A dragged thumb moves the rows only with thumb tracking.
  SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3), 0);
  EXPECT_NE(g->TopRow(), 4);
  TGridOptions options = g->Options();
  options.Include(goThumbTracking);
  g->SetOptions(options);
  SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3), 0);
  EXPECT_EQ(g->TopRow(), 4);
  SendMessageW(w, WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(g->LeftCol(), 2);

  // Other bars make the window again; rows that all fit need no bar.
  SetPropValue(g, "ScrollBars", "ssHorizontal");
  EXPECT_NE(g->Handle(), w);
  EXPECT_FALSE(GetWindowLongPtrW(g->Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_EQ(g->LeftCol(), 2);
  g->SetScrollBars(ssBoth);
  g->SetRowCount(3);
  EXPECT_FALSE(GetWindowLongPtrW(g->Handle(), GWL_STYLE) & WS_VSCROLL);
  EXPECT_TRUE(GetWindowLongPtrW(g->Handle(), GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(g->TopRow(), 1);
}

TEST_F(GridTest, TitleCellsShowTheDrawingStyleAndTheFocusedRowItsHighlight) {
  TForm form(nullptr);
  TStringGrid* g = MakeGrid(form);
  g->SetFixedColor(TColor(0x4080C0));
  g->SetGradientStartColor(TColor(0x0000F0));
  g->SetGradientEndColor(TColor(0xF00000));
  struct Case {
    TGridDrawingStyle style;
    COLORREF top, middle, bottom;  // at x 8 of the first title cell
  } cases[] = {
      {gdsClassic, ColorToRGB(clBtnHighlight), 0x4080C0, ColorToRGB(clBtnShadow)},
      {gdsThemed, 0x4080C0, 0x4080C0, ColorToRGB(clBtnShadow)},
      {gdsGradient, 0x0000F0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    SetOrdProp(g, "DrawingStyle", c.style);
    g->Update();
    EXPECT_EQ(Pixel(g, 8, 0), c.top);
    if (c.style == gdsGradient) {
      // Red falls and blue rises from top to bottom.
      const COLORREF mid = Pixel(g, 8, 12), low = Pixel(g, 8, 23);
      EXPECT_LT(GetRValue(mid), 0xF0);
      EXPECT_GT(GetBValue(mid), 0);
      EXPECT_LT(GetRValue(low), GetRValue(mid));
      EXPECT_GT(GetBValue(low), GetBValue(mid));
    } else {
      EXPECT_EQ(Pixel(g, 8, 12), c.middle);
      EXPECT_EQ(Pixel(g, 8, 23), c.bottom);
    }
  }
  // The focused cell shows its frame over the window colour; with row selection the row is highlighted.
  g->SetFocus();
  Application->ProcessMessages();
  g->Update();
  EXPECT_EQ(Pixel(g, 120, 40), ColorToRGB(clWindow));
  EXPECT_EQ(Pixel(g, 65, 25), ColorToRGB(clWindowText));  // the dotted frame's corner
  TGridOptions options = g->Options();
  options.Include(goRowSelect);
  g->SetOptions(options);
  g->Update();
  EXPECT_EQ(Pixel(g, 120, 40), ColorToRGB(clHighlight));
  EXPECT_EQ(Pixel(g, 120, 70), ColorToRGB(clWindow));
  // The text of a cell is drawn into it.
  TBitmap surface;
  GetWindowSurfaceBitmap(form.Handle(), surface);
  const TPoint cell = g->ClientToScreen(TPoint(67, 51));
  int ink = 0;
  for (int y = cell.Y; y < cell.Y + 22; ++y)
    for (int x = cell.X; x < cell.X + 53; ++x) ink += surface.Canvas()->Pixels(x, y) != TColor(ColorToRGB(clWindow));
  EXPECT_GT(ink, 10);
}
