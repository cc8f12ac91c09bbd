/*
 * Lays out, paints and scrolls a grid of cells by whole columns and rows, holding the fixed ones
 * at the left and top. The shape setters clamp their value, bring the current cell and top-left
 * cell back into range, then refresh the scroll bars and repaint. Painting, hit testing and cell
 * rectangles all take positions from Spans, so they agree on where a cell lies. Keys and clicks go
 * through FocusCell, which asks SelectCell before it moves and scrolls the cell into view
 * afterwards. Program handlers may free the grid, so after one has run, code must check a watch or
 * a result before it touches a member. The string grid adds a text store that SizeChanged keeps as
 * large as the grid.
 */
#include "platform/vcl/Grids.h"

#include <algorithm>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/TypInfo.h"

namespace {

constexpr TColor kDataLineColor = clSilver;

// GradientFill takes 16-bit colour channels, so each 8-bit value moves to the high byte: 0xC0
// becomes 0xC000. ColorToRGB comes first because a TColor may name a system colour rather than
// hold its channels.
TRIVERTEX Vertex(int X, int Y, TColor Color) {
  const COLORREF c = ColorToRGB(Color);
  TRIVERTEX v;
  v.x = X;
  v.y = Y;
  v.Red = COLOR16(GetRValue(c) << 8);
  v.Green = COLOR16(GetGValue(c) << 8);
  v.Blue = COLOR16(GetBValue(c) << 8);
  return v;
}

// A dotted frame one pixel inside the cell: the keyboard's place. Answers whether the canvas still lives:
// a pixel's change events may free it.
[[nodiscard]] bool DrawDottedFrame(TCanvas* C, const TRect& R, TColor Color) {
  // Dots fall on even distances from the corner: a width of 5 gives 0, 2 and 4. Right and Bottom
  // are exclusive, so the far edges are drawn at one less.
  for (int x = R.Left; x < R.Right; ++x)
    if ((x - R.Left) % 2 == 0 && (!C->SetPixels(x, R.Top, Color) || !C->SetPixels(x, R.Bottom - 1, Color)))
      return false;
  for (int y = R.Top; y < R.Bottom; ++y)
    if ((y - R.Top) % 2 == 0 && (!C->SetPixels(R.Left, y, Color) || !C->SetPixels(R.Right - 1, y, Color)))
      return false;
  return true;
}

}  // namespace

TCustomGrid::TCustomGrid(TComponent* AOwner) : TCustomControl(AOwner) {
  // OnClick tells of a new focused cell, not of every click.
  ControlStyle = TControlStyle{csCaptureMouse, csOpaque, csDoubleClicks};
  FColor = clWindow;
  FTabStop = true;
  FWidth = 320;
  FHeight = 120;
  // Five columns and five rows are set up without a call to SizeChanged. A derived grid that keeps
  // data per cell has to match this starting size by itself.
  FColWidths.assign(5, FDefaultColWidth);
  FRowHeights.assign(5, FDefaultRowHeight);
}

// ---- Shape ----

void TCustomGrid::ShapeChanged() {
  // The clamp is called here as well as in UpdateScrollRange because the latter returns at once
  // while there is no window, and the top-left cell must stay a valid index even then.
  ClampTopLeft();
  UpdateScrollRange();
  Invalidate();
}

// Keeps at least one column, and at least one that is not fixed. The order matters: the fixed
// count is cut first, so that the clamp of the current cell gets a lower bound no greater than its
// upper one. Going from 5 columns with 2 fixed to 2 columns leaves 1 fixed and the current column
// at 1.
void TCustomGrid::SetColCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == ColCount()) return;
  const int oldCols = ColCount();
  FColWidths.resize(size_t(Value), FDefaultColWidth);
  FFixedCols = std::min(FFixedCols, Value - 1);
  FCurrent.X = std::clamp(FCurrent.X, FFixedCols, Value - 1);
  // Derived data must be resized before ShapeChanged asks for a repaint, since drawing indexes
  // that data by the new counts.
  SizeChanged(oldCols, RowCount());
  ShapeChanged();
}

void TCustomGrid::SetRowCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == RowCount()) return;
  const int oldRows = RowCount();
  FRowHeights.resize(size_t(Value), FDefaultRowHeight);
  FFixedRows = std::min(FFixedRows, Value - 1);
  FCurrent.Y = std::clamp(FCurrent.Y, FFixedRows, Value - 1);
  SizeChanged(ColCount(), oldRows);
  ShapeChanged();
}

void TCustomGrid::SetFixedCols(int Value) {
  // At least one column scrolls.
  Value = std::clamp(Value, 0, ColCount() - 1);
  if (Value == FFixedCols) return;
  FFixedCols = Value;
  // Raising the fixed count pushes the current and the top-left cell out of the fixed area.
  // Lowering it leaves both where they are, as they are still in range.
  FCurrent.X = std::max(FCurrent.X, Value);
  FTopLeft.X = std::max(FTopLeft.X, Value);
  ShapeChanged();
}

void TCustomGrid::SetFixedRows(int Value) {
  Value = std::clamp(Value, 0, RowCount() - 1);
  if (Value == FFixedRows) return;
  FFixedRows = Value;
  FCurrent.Y = std::max(FCurrent.Y, Value);
  FTopLeft.Y = std::max(FTopLeft.Y, Value);
  ShapeChanged();
}

// Applies to existing columns too, so widths given one by one through SetColWidths are
// overwritten. There is no early return for an equal value, because single columns may differ from
// the default.
void TCustomGrid::SetDefaultColWidth(int Value) {
  FDefaultColWidth = std::max(Value, 0);
  std::fill(FColWidths.begin(), FColWidths.end(), FDefaultColWidth);
  ShapeChanged();
}

void TCustomGrid::SetDefaultRowHeight(int Value) {
  FDefaultRowHeight = std::max(Value, 0);
  std::fill(FRowHeights.begin(), FRowHeights.end(), FDefaultRowHeight);
  ShapeChanged();
}

// An index out of range, negative ones included, makes at() throw std::out_of_range. A negative
// width becomes 0, which hides the column but keeps its index.
void TCustomGrid::SetColWidths(int Index, int Value) {
  FColWidths.at(size_t(Index)) = std::max(Value, 0);
  ShapeChanged();
}

void TCustomGrid::SetRowHeights(int Index, int Value) {
  FRowHeights.at(size_t(Index)) = std::max(Value, 0);
  ShapeChanged();
}

// The top-left cell depends on the line width only through the room in the window, and
// UpdateScrollRange clamps it for that case.
void TCustomGrid::SetGridLineWidth(int Value) {
  FGridLineWidth = std::max(Value, 0);
  UpdateScrollRange();
  Invalidate();
}

void TCustomGrid::SetDrawingStyle(TGridDrawingStyle Value) {
  if (Value == FDrawingStyle) return;
  FDrawingStyle = Value;
  Invalidate();
}

void TCustomGrid::SetGradientStartColor(TColor Value) {
  if (Value == FGradientStartColor) return;
  FGradientStartColor = Value;
  Invalidate();
}

void TCustomGrid::SetGradientEndColor(TColor Value) {
  if (Value == FGradientEndColor) return;
  FGradientEndColor = Value;
  Invalidate();
}

void TCustomGrid::SetFixedColor(TColor Value) {
  if (Value == FFixedColor) return;
  FFixedColor = Value;
  Invalidate();
}

void TCustomGrid::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  // The bars and the border are window styles read in CreateParams, so a change takes effect by
  // making the window again.
  RecreateWnd();
}

void TCustomGrid::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  RecreateWnd();
}

void TCustomGrid::SetOptions(TGridOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  Invalidate();
}

void TCustomGrid::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_TABSTOP;
  if (HasVerticalBar(FScrollBars)) Params.Style |= WS_VSCROLL;
  if (HasHorizontalBar(FScrollBars)) Params.Style |= WS_HSCROLL;
  if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// ---- Geometry ----

int TCustomGrid::FixedExtent(bool Columns) const {
  const std::vector<int>& sizes = Columns ? FColWidths : FRowHeights;
  const int fixed = Columns ? FFixedCols : FFixedRows;
  int extent = 0;
  for (int i = 0; i < fixed; ++i) extent += sizes[size_t(i)] + FGridLineWidth;
  return extent;
}

// Lists the cells on screen along one axis: the fixed ones from 0, then those from the top-left
// index on, leaving out what is scrolled away between them. It stops when the next start reaches
// the room, so the last cell may be cut off. With widths of 64, a line of 1, one fixed column,
// top-left 3 and a room of 200, columns 0, 3, 4 and 5 start at 0, 65, 130 and 195.
std::vector<TCustomGrid::Span> TCustomGrid::Spans(bool Columns) {
  const std::vector<int>& sizes = Columns ? FColWidths : FRowHeights;
  const int fixed = Columns ? FFixedCols : FFixedRows;
  const int first = Columns ? FTopLeft.X : FTopLeft.Y;
  const TRect client = ClientRect();
  const int room = Columns ? client.Width() : client.Height();
  std::vector<Span> spans;
  int pos = 0;
  auto add = [&](int i) {
    spans.push_back({i, pos, sizes[size_t(i)]});
    pos += sizes[size_t(i)] + FGridLineWidth;
  };
  for (int i = 0; i < fixed && pos < room; ++i) add(i);
  for (int i = first; i < int(sizes.size()) && pos < room; ++i) add(i);
  return spans;
}

// Counts scrolling columns that are wholly visible; the line after a column need not fit. A result
// of 0 is possible in a narrow window, so callers that use it as a page raise it to 1.
int TCustomGrid::VisibleColCount() {
  const int room = ClientRect().Width();
  int n = 0;
  for (const Span& s : Spans(true))
    if (s.Index >= FFixedCols && s.Start + s.Size <= room) ++n;
  return n;
}

int TCustomGrid::VisibleRowCount() {
  const int room = ClientRect().Height();
  int n = 0;
  for (const Span& s : Spans(false))
    if (s.Index >= FFixedRows && s.Start + s.Size <= room) ++n;
  return n;
}

namespace {

// The first index (not below Fixed) from which the cells up to Last fit into Room.
int FirstThatFitsUpTo(const std::vector<int>& Sizes, int Fixed, int Last, int Room, int Line) {
  // Walks back from Last while the next cell still fits, each cell counted with its line. Last is
  // taken even when it is larger than Room. For cells of 64, a line of 1, Last 9 and Room 200 the
  // sums are 65, 130 and 195; a fourth cell would make 260, so the answer is 7. The final max
  // covers a Last that lies inside the fixed area.
  int first = Last, used = Sizes[size_t(Last)] + Line;
  while (first > Fixed && used + Sizes[size_t(first - 1)] + Line <= Room) used += Sizes[size_t(--first)] + Line;
  return std::max(first, Fixed);
}

}  // namespace

// The furthest the grid scrolls: from this column on, the last column just fits. It is not below
// FFixedCols, which the clamp in ClampTopLeft relies on.
int TCustomGrid::MaxLeftCol() {
  return FirstThatFitsUpTo(FColWidths, FFixedCols, ColCount() - 1, ClientRect().Width() - FixedExtent(true),
                           FGridLineWidth);
}

int TCustomGrid::MaxTopRow() {
  return FirstThatFitsUpTo(FRowHeights, FFixedRows, RowCount() - 1, ClientRect().Height() - FixedExtent(false),
                           FGridLineWidth);
}

void TCustomGrid::ClampTopLeft() {
  // Without a window there is no room to measure, so the index bounds alone apply. The tighter
  // limit follows when the handle exists and CreateHandleDone updates the scroll range.
  if (!HandleAllocated()) {
    FTopLeft.X = std::clamp(FTopLeft.X, FFixedCols, ColCount() - 1);
    FTopLeft.Y = std::clamp(FTopLeft.Y, FFixedRows, RowCount() - 1);
    return;
  }
  FTopLeft.X = std::clamp(FTopLeft.X, FFixedCols, MaxLeftCol());
  FTopLeft.Y = std::clamp(FTopLeft.Y, FFixedRows, MaxTopRow());
}

// A cell scrolled away or past the window's edge gives an empty rectangle, which SetCells reads as
// nothing to repaint. A cell that is partly visible keeps its full size, so the result may reach
// beyond the client area.
TRect TCustomGrid::CellRect(int ACol, int ARow) {
  TRect r;
  bool col = false, row = false;
  for (const Span& s : Spans(true))
    if (s.Index == ACol) {
      r.Left = s.Start;
      r.Right = s.Start + s.Size;
      col = true;
    }
  for (const Span& s : Spans(false))
    if (s.Index == ARow) {
      r.Top = s.Start;
      r.Bottom = s.Start + s.Size;
      row = true;
    }
  return col && row ? r : TRect();
}

// The line after a cell belongs to that cell: one starting at 65 with width 64 and a line of 1
// answers for 65 to 129. If either axis misses, both come back as -1.
TGridCoord TCustomGrid::MouseCoord(int X, int Y) {
  TGridCoord c{-1, -1};
  for (const Span& s : Spans(true))
    if (X >= s.Start && X < s.Start + s.Size + FGridLineWidth) c.X = s.Index;
  for (const Span& s : Spans(false))
    if (Y >= s.Start && Y < s.Start + s.Size + FGridLineWidth) c.Y = s.Index;
  if (c.X < 0 || c.Y < 0) return {-1, -1};
  return c;
}

// ---- Scrolling and the focused cell ----

void TCustomGrid::UpdateScrollRange() {
  // SetScrollInfo may show or hide a bar, which resizes the client area and sends WM_SIZE back
  // into this method. The flag stops that nested call; the loop below deals with the new size
  // instead, and its limit of three passes ends a bar that keeps switching on and off.
  if (!HandleAllocated() || FUpdatingBars) return;
  FUpdatingBars = true;
  // Showing or hiding one bar changes the room, and with it the other bar's range.
  for (int pass = 0; pass < 3; ++pass) {
    const TRect before = ClientRect();
    ClampTopLeft();
    for (int bar : {SB_HORZ, SB_VERT}) {
      const bool vert = bar == SB_VERT;
      if (!(vert ? HasVerticalBar(FScrollBars) : HasHorizontalBar(FScrollBars))) continue;
      const int fixed = vert ? FFixedRows : FFixedCols;
      const int count = vert ? RowCount() : ColCount();
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_ALL;
      si.nMin = 0;
      si.nMax = count - fixed - 1;
      // Windows lets the position go up to nMax - nPage + 1, so this page makes the bar end at the
      // furthest top-left cell. With 10 columns, 1 fixed and MaxLeftCol 7, nMax is 8 and nPage 3;
      // the greatest position is 6, which is column 7 less the fixed one. When all fits, the page
      // covers the whole range and the bar goes away.
      si.nPage = UINT(count - (vert ? MaxTopRow() : MaxLeftCol()));
      si.nPos = (vert ? FTopLeft.Y : FTopLeft.X) - fixed;
      SetScrollInfo(FHandle, bar, &si, TRUE);
    }
    if (ClientRect() == before) break;
  }
  FUpdatingBars = false;
}

// Callers may pass any index, since the clamp brings it into range. If the clamped cell is the old
// one, nothing is repainted and no event runs. The event comes last because its handler may free
// the grid.
void TCustomGrid::MoveTopLeft(int ALeft, int ATop) {
  const TGridCoord old = FTopLeft;
  FTopLeft.X = ALeft;
  FTopLeft.Y = ATop;
  ClampTopLeft();
  if (FTopLeft == old) return;
  UpdateScrollRange();
  Invalidate();
  if (OnTopLeftChanged) (void)OnTopLeftChanged(this);
}

// Scrolls no further than needed. A cell before the top-left one becomes the top-left; for a later
// one the first index that lets it fit is computed, and the grid moves only if that lies beyond
// the present one. A cell already in full view thus moves nothing.
void TCustomGrid::ScrollIntoView(int ACol, int ARow) {
  if (!HandleAllocated()) return;
  const TRect client = ClientRect();
  TGridCoord tl = FTopLeft;
  if (ACol < tl.X) {
    tl.X = ACol;
  } else {
    const int from = FirstThatFitsUpTo(FColWidths, FFixedCols, ACol, client.Width() - FixedExtent(true), FGridLineWidth);
    if (from > tl.X) tl.X = from;
  }
  if (ARow < tl.Y) {
    tl.Y = ARow;
  } else {
    const int from =
        FirstThatFitsUpTo(FRowHeights, FFixedRows, ARow, client.Height() - FixedExtent(false), FGridLineWidth);
    if (from > tl.Y) tl.Y = from;
  }
  MoveTopLeft(tl.X, tl.Y);
}

bool TCustomGrid::SelectCell(int ACol, int ARow) {
  bool can = true;
  if (OnSelectCell && !OnSelectCell(this, ACol, ARow, can)) return false;  // the handler freed the grid
  return can;
}

// Out-of-range targets are pulled to the nearest scrolling cell, so key handling can step past the
// edge freely. A refusal by SelectCell leaves both the focus and the scroll position alone.
// FCurrent is set before Click so that the handler sees the new cell. Choosing the current cell
// again raises neither event but still scrolls it into view.
void TCustomGrid::FocusCell(int ACol, int ARow) {
  ACol = std::clamp(ACol, FFixedCols, ColCount() - 1);
  ARow = std::clamp(ARow, FFixedRows, RowCount() - 1);
  const TGridCoord target{ACol, ARow};
  if (!(target == FCurrent)) {
    if (!SelectCell(ACol, ARow)) return;
    FCurrent = target;
    Invalidate();
    if (!Click()) return;
  }
  ScrollIntoView(ACol, ARow);
}

// Works out a wanted position without checking its range; MoveTopLeft clamps it. SB_BOTTOM, for
// instance, asks for the last index and ends at MaxTopRow or MaxLeftCol.
void TCustomGrid::Scroll(int Bar, int Code, int Thumb) {
  const bool vert = Bar == SB_VERT;
  const int fixed = vert ? FFixedRows : FFixedCols;
  const int page = std::max(1, vert ? VisibleRowCount() : VisibleColCount());
  int pos = vert ? FTopLeft.Y : FTopLeft.X;
  switch (Code) {
    case SB_LINEUP: --pos; break;
    case SB_LINEDOWN: ++pos; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_THUMBTRACK:
      // While the thumb moves the cells follow it only when asked to; else they move when it is let go.
      if (!FOptions.Contains(goThumbTracking)) return;
      [[fallthrough]];
    case SB_THUMBPOSITION:
      // The bar counts from 0 at the first scrolling cell, so the fixed count is added back.
      pos = fixed + Thumb;
      break;
    case SB_TOP: pos = fixed; break;
    case SB_BOTTOM: pos = vert ? RowCount() - 1 : ColCount() - 1; break;
    default: return;
  }
  if (vert)
    MoveTopLeft(FTopLeft.X, pos);
  else
    MoveTopLeft(pos, FTopLeft.Y);
}

bool TCustomGrid::DoKeyDown(TMessage& Message) {
  if (TCustomControl::DoKeyDown(Message)) return true;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool rowSelect = FOptions.Contains(goRowSelect);
  int col = FCurrent.X, row = FCurrent.Y;
  switch (WORD(Message.WParam)) {
    case VK_UP: --row; break;
    case VK_DOWN: ++row; break;
    case VK_LEFT:
      // With whole rows selected the column makes no difference to the highlight, so left and
      // right scroll the view and leave the current cell alone.
      if (rowSelect) {
        MoveTopLeft(FTopLeft.X - 1, FTopLeft.Y);
        return true;
      }
      --col;
      break;
    case VK_RIGHT:
      if (rowSelect) {
        MoveTopLeft(FTopLeft.X + 1, FTopLeft.Y);
        return true;
      }
      ++col;
      break;
    case VK_PRIOR: row -= std::max(1, VisibleRowCount()); break;
    case VK_NEXT: row += std::max(1, VisibleRowCount()); break;
    // Ctrl picks the row instead of the column. Index 0 may be a fixed cell; FocusCell raises it
    // to the first scrolling one.
    case VK_HOME: (ctrl ? row : col) = 0; break;
    case VK_END: (ctrl ? row : col) = (ctrl ? RowCount() : ColCount()) - 1; break;
    default: return false;
  }
  FocusCell(col, row);
  return true;
}

void TCustomGrid::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_GETDLGCODE:
      // Without this answer a dialog's keyboard handling would use the arrow keys to move between
      // controls, and they would not reach DoKeyDown.
      Message.Result = DLGC_WANTARROWS;
      return;
    case WM_ERASEBKGND:
      Message.Result = 1;  // Paint fills everything
      return;
    case WM_HSCROLL:
    case WM_VSCROLL:
      // A non-zero LParam means the message comes from a scroll bar control, not from the window's
      // own bars, so it goes on to the base class.
      if (Message.LParam) break;
      Scroll(Message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(Message.WParam), HIWORD(Message.WParam));
      Message.Result = 0;
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // Taking the focus runs the program's OnExit and OnEnter, which may free the grid.
      if (CanFocus() && !Focused()) {
        const TFreeWatch self(Lifetime());
        SetFocus();
        if (self.Gone()) return;
      }
      const TGridCoord c = MouseCoord(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
      // Leaves out fixed cells as well as the -1 of a miss, since the fixed counts are not
      // negative. The message then still goes to the base class.
      if (c.X >= FFixedCols && c.Y >= FFixedRows) {
        // The cell's selection and OnClick run the program's code, which may free the grid.
        const TFreeWatch self(Lifetime());
        FocusCell(c.X, c.Y);
        if (self.Gone()) return;
      }
      break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The current cell looks different with and without the focus, so both changes need a
      // repaint.
      Invalidate();
      break;
    default:
      break;
  }
  if (Message.Msg != WM_SIZE) return TCustomControl::WndProc(Message);
  // Laying out the children for the new size runs their code, which may free the grid.
  const TFreeWatch self(this);
  TCustomControl::WndProc(Message);
  // The range depends on the client size, so it is worked out after the base class has handled the
  // change.
  if (!self.Gone()) UpdateScrollRange();
}

void TCustomGrid::CreateHandleDone() {
  TCustomControl::CreateHandleDone();
  UpdateScrollRange();
}

// ---- Painting ----

bool TCustomGrid::DrawFixedFace(TCanvas* C, const TRect& R) {
  switch (FDrawingStyle) {
    case gdsClassic: {
      TRect r = R;
      // Frame3D works on a copy, and the fill then uses the rectangle it leaves behind. False
      // means the canvas is gone and must stop the caller's painting.
      if (!Frame3D(C, r, clBtnHighlight, clBtnShadow, 1)) return false;
      C->Brush()->SetColor(FFixedColor);
      return C->FillRect(r);
    }
    case gdsThemed:
      C->Brush()->SetColor(FFixedColor);
      if (!C->FillRect(R)) return false;
      C->Brush()->SetColor(clBtnShadow);
      return C->FillRect(TRect(R.Left, R.Bottom - 1, R.Right, R.Bottom));
    case gdsGradient: {
      // The two vertices are opposite corners, and the vertical mode blends the start colour at
      // the top into the end colour at the bottom.
      TRIVERTEX v[2] = {Vertex(R.Left, R.Top, FGradientStartColor), Vertex(R.Right, R.Bottom, FGradientEndColor)};
      GRADIENT_RECT mesh{0, 1};
      GradientFill(C->Handle(), v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
      break;
    }
  }
  return true;
}

void TCustomGrid::DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State) {
  if (OnDrawCell) (void)OnDrawCell(this, ACol, ARow, Rect, State);
}

void TCustomGrid::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  const std::vector<Span> cols = Spans(true), rows = Spans(false);
  const bool focused = Focused();
  const bool rowSelect = FOptions.Contains(goRowSelect);
  const int line = FGridLineWidth;
  // A cell's drawing runs the program's code, which may free the grid: the paint stops there.
  const TFreeWatch self(Lifetime());
  for (const Span& r : rows) {
    for (const Span& k : cols) {
      const TRect rect(k.Start, r.Start, k.Start + k.Size, r.Start + r.Size);
      const bool fixed = k.Index < FFixedCols || r.Index < FFixedRows;
      TGridDrawState state;
      if (fixed) {
        state.Include(gdFixed);
      } else {
        const bool current = k.Index == FCurrent.X && r.Index == FCurrent.Y;
        if (current && focused) state.Include(gdFocused);
        // The focused cell shows its frame instead of the highlight unless asked otherwise.
        const bool selected = rowSelect ? r.Index == FCurrent.Y : current;
        // In a focused grid without goRowSelect and goDrawFocusSelected the current cell gets
        // gdFocused but not gdSelected; once the focus leaves it gets gdSelected. With goRowSelect
        // each scrolling cell of the current row is selected, focus or not.
        if (selected && (rowSelect || !focused || FOptions.Contains(goDrawFocusSelected))) state.Include(gdSelected);
      }
      // Starts each cell from the grid's own font, so that the highlight colour or a handler's
      // change to the font does not carry over to the next cell.
      c->SetFont(&FFont);
      if (fixed) {
        if (!DrawFixedFace(c, rect)) return;
      } else if (DefaultDrawing) {
        c->Brush()->SetColor(state.Contains(gdSelected) ? clHighlight : FColor);
        if (!c->FillRect(rect)) return;
      }
      if (state.Contains(gdSelected)) c->Font()->SetColor(clHighlightText);
      DrawCell(k.Index, r.Index, rect, state);
      if (self.Gone()) return;
      if (state.Contains(gdFocused) && !rowSelect && !DrawDottedFrame(c, rect, clWindowText)) return;
      if (line > 0) {
        const bool vert = FOptions.Contains(fixed ? goFixedVertLine : goVertLine);
        const bool horz = FOptions.Contains(fixed ? goFixedHorzLine : goHorzLine);
        const TColor lineColor = fixed ? clBtnShadow : kDataLineColor;
        // A line that is switched off still takes up its width and is filled with the grid's
        // colour. The right-hand strip includes the corner and the bottom one ends at rect.Right,
        // so the two do not overlap.
        c->Brush()->SetColor(vert ? lineColor : FColor);
        if (!c->FillRect(TRect(rect.Right, rect.Top, rect.Right + line, rect.Bottom + line))) return;
        c->Brush()->SetColor(horz ? lineColor : FColor);
        if (!c->FillRect(TRect(rect.Left, rect.Bottom, rect.Right, rect.Bottom + line))) return;
      }
    }
  }
  // What lies past the last column and row.
  c->Brush()->SetColor(FColor);
  const int right = cols.empty() ? 0 : cols.back().Start + cols.back().Size + line;
  const int bottom = rows.empty() ? 0 : rows.back().Start + rows.back().Size + line;
  // The right strip takes the full height; the one below stops where it begins, or at the client
  // edge if the cells reach past it.
  if (right < client.Right && !c->FillRect(TRect(right, 0, client.Right, client.Bottom))) return;
  if (bottom < client.Bottom)
    return (void)c->FillRect(TRect(0, bottom, std::min(right, int(client.Right)), client.Bottom));
}

// ---- String grid ----

String TStringGrid::Cells(int ACol, int ARow) const {
  if (ARow < 0 || ARow >= int(FCells.size()) || ACol < 0 || ACol >= int(FCells[size_t(ARow)].size())) return {};
  return FCells[size_t(ARow)][size_t(ACol)];
}

// A cell outside the store is ignored, just as Cells answers an empty string for it. Otherwise the
// text is kept even when the cell is out of view, and just that cell's rectangle is repainted.
void TStringGrid::SetCells(int ACol, int ARow, const String& Value) {
  if (ARow < 0 || ARow >= int(FCells.size()) || ACol < 0 || ACol >= int(FCells[size_t(ARow)].size())) return;
  FCells[size_t(ARow)][size_t(ACol)] = Value;
  if (HandleAllocated()) {
    const TRect r = CellRect(ACol, ARow);
    if (!r.IsEmpty()) {
      RECT wr = r;
      InvalidateRect(FHandle, &wr, FALSE);
    }
  }
}

// The cells that remain keep their text. Those cut off lose it, so shrinking and growing again
// brings back empty cells.
void TStringGrid::SizeChanged(int, int) {
  FCells.resize(size_t(RowCount()));
  for (auto& row : FCells) row.resize(size_t(ColCount()));
}

void TStringGrid::DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State) {
  if (DefaultDrawing) {
    // Indexed without a check: Paint takes its indices from the column and row sizes, and
    // SizeChanged keeps the store in step with them.
    const String& text = FCells[size_t(ARow)][size_t(ACol)];
    if (!text.empty()) {
      HDC dc = Canvas()->Handle();
      SetBkMode(dc, TRANSPARENT);
      // The text is drawn through GDI, so the canvas font's colour is handed over by hand; Paint
      // has set it to the highlight text colour for a selected cell.
      SetTextColor(dc, ColorToRGB(Canvas()->Font()->Color()));
      RECT r{Rect.Left + 2, Rect.Top, Rect.Right - 2, Rect.Bottom};
      DrawText(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
  }
  // The base call raises OnDrawCell and comes last, so a handler draws over the default text. It
  // may free the grid, so nothing may follow it here.
  TDrawGrid::DrawCell(ACol, ARow, Rect, State);
}

// ---- Published properties ----

void RegisterGridsClasses() {
  using G = TCustomGrid;
  // Values go through the public setters and meet the same clamps, so order matters to whoever
  // applies them: a FixedCols of 6 set while there are five columns is cut to 4. Enum and set
  // properties receive just names, so each list must follow the order of its enumerators.
  // DefaultDrawing is a plain field, and setting it asks for no repaint.
  RegisterPropertyClass<G, TCustomControl>(
      "TCustomGrid",
      {IntProp<G>("ColCount", [](G* g) { return g->ColCount(); }, [](G* g, int v) { g->SetColCount(v); }),
       IntProp<G>("RowCount", [](G* g) { return g->RowCount(); }, [](G* g, int v) { g->SetRowCount(v); }),
       IntProp<G>("FixedCols", [](G* g) { return g->FixedCols(); }, [](G* g, int v) { g->SetFixedCols(v); }),
       IntProp<G>("FixedRows", [](G* g) { return g->FixedRows(); }, [](G* g, int v) { g->SetFixedRows(v); }),
       IntProp<G>("DefaultColWidth", [](G* g) { return g->DefaultColWidth(); },
                  [](G* g, int v) { g->SetDefaultColWidth(v); }),
       IntProp<G>("DefaultRowHeight", [](G* g) { return g->DefaultRowHeight(); },
                  [](G* g, int v) { g->SetDefaultRowHeight(v); }),
       IntProp<G>("GridLineWidth", [](G* g) { return g->GridLineWidth(); }, [](G* g, int v) { g->SetGridLineWidth(v); }),
       EnumProp<G, TGridDrawingStyle>("DrawingStyle", {"gdsClassic", "gdsThemed", "gdsGradient"},
                                      [](G* g) { return g->DrawingStyle(); },
                                      [](G* g, TGridDrawingStyle v) { g->SetDrawingStyle(v); }),
       ColorProp<G>("GradientStartColor", [](G* g) { return g->GradientStartColor(); },
                    [](G* g, TColor v) { g->SetGradientStartColor(v); }),
       ColorProp<G>("GradientEndColor", [](G* g) { return g->GradientEndColor(); },
                    [](G* g, TColor v) { g->SetGradientEndColor(v); }),
       ColorProp<G>("FixedColor", [](G* g) { return g->FixedColor(); }, [](G* g, TColor v) { g->SetFixedColor(v); }),
       EnumProp<G, TScrollStyle>("ScrollBars", {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"},
                                 [](G* g) { return g->ScrollBars(); }, [](G* g, TScrollStyle v) { g->SetScrollBars(v); }),
       EnumProp<G, TFormBorderStyle>("BorderStyle", {"bsNone", "bsSingle"}, [](G* g) { return g->BorderStyle(); },
                                     [](G* g, TFormBorderStyle v) { g->SetBorderStyle(v); }),
       SetProp<G, TGridOption>("Options",
                               {"goFixedVertLine", "goFixedHorzLine", "goVertLine", "goHorzLine", "goDrawFocusSelected",
                                "goRowSelect", "goThumbTracking"},
                               [](G* g) { return g->Options(); }, [](G* g, TGridOptions v) { g->SetOptions(v); }),
       BoolProp<G>("DefaultDrawing", [](G* g) { return g->DefaultDrawing; }, [](G* g, bool v) { g->DefaultDrawing = v; }),
       EventProp<G>("OnDrawCell", &G::OnDrawCell), EventProp<G>("OnSelectCell", &G::OnSelectCell),
       EventProp<G>("OnTopLeftChanged", &G::OnTopLeftChanged)});
  RegisterPropertyClass<TDrawGrid, TCustomGrid>("TDrawGrid", {});
  RegisterPropertyClass<TStringGrid, TDrawGrid>("TStringGrid", {});
}
