#pragma once
// Grids of the framework: rows and columns of cells, the first FixedRows rows
// and FixedCols columns staying in place as titles while the rest scroll under
// the window's own scroll bars. A cell is chosen with the mouse or the arrow,
// page and home/end keys; the grid paints its title cells in one of three
// drawing styles and leaves the content of a cell to its descendants (a
// string grid draws its texts, a draw grid asks OnDrawCell).
//
// Calling out (docs/architecture.md §3): the grid's WndProc watches itself (TFreeWatch) after a new size (the
// children laid out) and returns once it went. OnDrawCell is an event, never a plain std::function: the
// painting stops once a cell's code freed the grid, and touches nothing of it, not even its canvas; so does
// each drawing step on the canvas whose change events freed it (DrawFixedFace answers so).

#include <functional>
#include <vector>

#include "platform/vcl/StdCtrls.h"

enum TGridDrawingStyle { gdsClassic, gdsThemed, gdsGradient };

enum TGridOption {
  goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goDrawFocusSelected, goRowSelect, goThumbTracking
};
using TGridOptions = TSet<TGridOption>;

enum TGridDrawStateFlag { gdSelected, gdFocused, gdFixed };
using TGridDrawState = TSet<TGridDrawStateFlag>;

struct TGridCoord {
  int X = 0;
  int Y = 0;
  bool operator==(const TGridCoord&) const = default;
};

using TDrawCellEvent =
    TEventOf<int /*ACol*/, int /*ARow*/, const TRect& /*Rect*/, TGridDrawState /*State*/>;
using TSelectCellEvent = TEventOf<int /*ACol*/, int /*ARow*/, bool& /*CanSelect*/>;

class TCustomGrid : public TCustomControl {
 public:
  explicit TCustomGrid(TComponent* AOwner);

  int ColCount() const { return int(FColWidths.size()); }
  void SetColCount(int Value);
  int RowCount() const { return int(FRowHeights.size()); }
  void SetRowCount(int Value);
  int FixedCols() const { return FFixedCols; }
  void SetFixedCols(int Value);
  int FixedRows() const { return FFixedRows; }
  void SetFixedRows(int Value);
  // Sizes of every column and row; setting the default resizes them all.
  int DefaultColWidth() const { return FDefaultColWidth; }
  void SetDefaultColWidth(int Value);
  int DefaultRowHeight() const { return FDefaultRowHeight; }
  void SetDefaultRowHeight(int Value);
  int ColWidths(int Index) const { return FColWidths.at(size_t(Index)); }
  void SetColWidths(int Index, int Value);
  int RowHeights(int Index) const { return FRowHeights.at(size_t(Index)); }
  void SetRowHeights(int Index, int Value);
  int GridLineWidth() const { return FGridLineWidth; }
  void SetGridLineWidth(int Value);

  // The focused cell; setting it scrolls it into view.
  int Col() const { return FCurrent.X; }
  void SetCol(int Value) { FocusCell(Value, FCurrent.Y); }
  int Row() const { return FCurrent.Y; }
  void SetRow(int Value) { FocusCell(FCurrent.X, Value); }
  // The first scrolling column and row shown.
  int LeftCol() const { return FTopLeft.X; }
  void SetLeftCol(int Value) { MoveTopLeft(Value, FTopLeft.Y); }
  int TopRow() const { return FTopLeft.Y; }
  void SetTopRow(int Value) { MoveTopLeft(FTopLeft.X, Value); }
  // Scrolling columns and rows wholly shown from LeftCol and TopRow.
  int VisibleColCount();
  int VisibleRowCount();

  // How the title cells look: raised faces (classic), flat faces with a
  // divider (themed), or a gradient from GradientStartColor to GradientEndColor.
  TGridDrawingStyle DrawingStyle() const { return FDrawingStyle; }
  void SetDrawingStyle(TGridDrawingStyle Value);
  TColor GradientStartColor() const { return FGradientStartColor; }
  void SetGradientStartColor(TColor Value);
  TColor GradientEndColor() const { return FGradientEndColor; }
  void SetGradientEndColor(TColor Value);
  TColor FixedColor() const { return FFixedColor; }
  void SetFixedColor(TColor Value);
  // Which of the window's bars the grid has; a change makes the window again.
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TGridOptions Options() const { return FOptions; }
  void SetOptions(TGridOptions Value);
  // While set, the grid fills a cell's background (and a string grid draws its text) before OnDrawCell.
  bool DefaultDrawing = true;

  // The cell's rectangle in client coordinates; empty when it is not shown.
  TRect CellRect(int ACol, int ARow);
  // The cell under a client point; (-1, -1) outside every cell.
  TGridCoord MouseCoord(int X, int Y);

  TDrawCellEvent OnDrawCell;
  TSelectCellEvent OnSelectCell;
  TNotifyEvent OnTopLeftChanged;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void WndProc(TMessage& Message) override;
  bool DoKeyDown(TMessage& Message) override;
  void CreateHandleDone() override;
  void Paint() override;
  // Paints one cell into Rect; the grid has drawn the title cells' faces and filled the others.
  virtual void DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State);
  // Asks OnSelectCell; false too when the handler freed the grid.
  virtual bool SelectCell(int ACol, int ARow);
  virtual void SizeChanged(int OldColCount, int OldRowCount) {
    (void)OldColCount;
    (void)OldRowCount;
  }
  // A title cell's face in the drawing style; whether the canvas (and the grid) still lives.
  [[nodiscard]] bool DrawFixedFace(TCanvas* Canvas, const TRect& Rect);

 private:
  // Moves the focus to the cell (within the scrolling ones) and scrolls it into view.
  void FocusCell(int ACol, int ARow);
  void MoveTopLeft(int ALeft, int ATop);
  // The largest LeftCol / TopRow that still leaves no room after the last column / row.
  int MaxLeftCol();
  int MaxTopRow();
  void ScrollIntoView(int ACol, int ARow);
  void UpdateScrollRange();
  void Scroll(int Bar, int Code, int Thumb);
  void ClampTopLeft();
  // Sizes or counts changed: the shown cells, the bars and the picture follow.
  void ShapeChanged();
  // Start of each shown column (or row) and the index it shows, fixed ones first.
  struct Span {
    int Index, Start, Size;
  };
  std::vector<Span> Spans(bool Columns);
  int FixedExtent(bool Columns) const;

  std::vector<int> FColWidths, FRowHeights;
  int FFixedCols = 1, FFixedRows = 1;
  int FDefaultColWidth = 64, FDefaultRowHeight = 24, FGridLineWidth = 1;
  TGridCoord FCurrent{1, 1}, FTopLeft{1, 1};
  TGridDrawingStyle FDrawingStyle = gdsThemed;
  TColor FGradientStartColor = clWhite, FGradientEndColor = TColor(0xDCDCDC), FFixedColor = clBtnFace;
  TScrollStyle FScrollBars = ssBoth;
  TFormBorderStyle FBorderStyle = bsSingle;
  TGridOptions FOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine};
  bool FUpdatingBars = false;
};

// A grid whose cells the application paints in OnDrawCell.
class TDrawGrid : public TCustomGrid {
 public:
  using TCustomGrid::TCustomGrid;
};

// A grid holding a text in every cell, drawn left-aligned and centred in height.
class TStringGrid : public TDrawGrid {
 public:
  explicit TStringGrid(TComponent* AOwner) : TDrawGrid(AOwner) { SizeChanged(0, 0); }
  String Cells(int ACol, int ARow) const;
  void SetCells(int ACol, int ARow, const String& Value);

 protected:
  void DrawCell(int ACol, int ARow, const TRect& Rect, TGridDrawState State) override;
  void SizeChanged(int OldColCount, int OldRowCount) override;

 private:
  std::vector<std::vector<String>> FCells;  // by row, then column
};

void RegisterGridsClasses();
