#pragma once
// Grid and tree handlers on top of the edit handler. A grid, framework or
// not, is reached through its published properties by name: the handler saves
// the grid's own colours, writes the skin's into the same properties while
// skinned and writes the saved ones back when it lets go; a property the grid
// does not publish is left alone. The tree-view handler keeps the tree's
// colours in step with its section through tree-view messages.

#include "skin/controls/acEditWnd.h"

// While its thumb is dragged, a bar of a grid or tree takes the track
// position as its position (no redraw), so the component reads where the
// thumb is.
void TakeTrackPosition(HWND Wnd, int Bar);

class TacGridWnd : public TacEditWnd {
 public:
  void acWndProc(TMessage& Message) override;

  TColor IndColor = clNone, FixedColor = clNone, TitleColor = clNone, EvenRowColor = clNone, OddRowColor = clNone,
         FooterColor = clNone, GridLineColor = clNone, TitleFontColor = clNone, SelectionColor = clNone,
         FooterCellColor = clNone, SelectionTextColor = clNone, GridFixedLineColor = clNone,
         FixedGradientMirrorTo = clNone, FixedGradientMirrorFrom = clNone;

 protected:
  void SaveStdParams() override;
  void RestoreStdParams() override;
  void SetSkinParams() override;
};

// An extended grid: the grid's colours plus its row, line, indicator, title,
// grouping, category and detail-panel colours, its indicator and title line
// and fill styles.
class TacGridEhWnd : public TacGridWnd {
 public:
  void acWndProc(TMessage& Message) override;

  bool Fixed3D = false;
  TColor DarkColor = clNone, BrightColor = clNone, DataHorzColor = clNone, DataVertColor = clNone,
         DataGroupColor = clNone, CategoriesColor = clNone, CategoriesFontColor = clNone, RowDetailColor = clNone;
  // Styles and line flags, kept as the properties' ordinal values.
  TColor IndHorzLines = 0, IndVertLines = 0, InfFillStyle = 0, TitleHorzLines = 0, TitleFillStyle = 0;

 protected:
  void SaveStdParams() override;
  void RestoreStdParams() override;
  void SetSkinParams() override;
};

class TacTreeViewWnd : public TacEditWnd {
 public:
  void acWndProc(TMessage& Message) override;
  bool SkipBG = false;

 protected:
  void SaveStdParams() override;
  void RestoreStdParams() override;
  void SetSkinParams() override;

 private:
  // The colour and font colour the tree shows in its section's current state.
  void SkinColors(TColor& Color, TColor& FontColor);
};

// The object a dotted property path ("ControlLook.FixedGradientFrom") names
// the last part of, and that part; nullptr when a sub-object is missing.
TObject* PropPathOwner(TObject* Obj, const String& Path, String& Name);

// ---- Virtual trees ----

// What a virtual tree asks its header-drawing events to paint.
enum TDropMarkMode { dmmNone, dmmLeft, dmmRight };
struct THeaderPaintInfo {
  TCanvas* TargetCanvas = nullptr;
  TCollectionItem* Column = nullptr;  // nullptr for the area right of the last column
  TRect PaintRectangle;
  TRect TextRectangle;
  bool IsHoverIndex = false, IsDownIndex = false, IsEnabled = true, ShowHeaderGlyph = false, ShowSortGlyph = false,
       ShowRightBorder = false;
  TDropMarkMode DropMark = dmmNone;
  TPoint GlyphPos;
  TPoint SortGlyphPos;
};
enum THeaderPaintElement { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText };
using THeaderPaintElements = TSet<THeaderPaintElement>;
using TVTAdvancedHeaderPaintEvent =
    std::function<void(TPersistent* Sender, THeaderPaintInfo& PaintInfo, const THeaderPaintElements& Elements)>;
using TVTHeaderPaintQueryElementsEvent =
    std::function<void(TPersistent* Sender, THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements)>;

// A virtual tree, known by its published properties: its selection, hot and
// file colours follow the skin (selection colours only where the tree kept the
// system's), and its column header is painted from the skin through the
// tree's header-drawing events while the application has none of its own.
class TacVirtualTreeViewWnd : public TacEditWnd {
 public:
  void acWndProc(TMessage& Message) override;
  void AdvancedHeaderDraw(TPersistent* Sender, THeaderPaintInfo& PaintInfo, const THeaderPaintElements& Elements);
  void HeaderDrawQueryElements(TPersistent* Sender, THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements);

  TColor HotColor = clNone, FileTextColor = clNone, FolderTextColor = clNone, SelectionTextColor = clNone,
         CompressedTextColor = clNone, FocusedSelectionColor = clNone, UnfocusedSelectionColor = clNone,
         FocusedSelectionBorderColor = clNone, UnfocusedSelectionBorderColor = clNone;
  bool OwnerDraw = false;  // the header drew itself before the skin came

 protected:
  void SaveStdParams() override;
  void RestoreStdParams() override;
  void SetSkinParams() override;

 private:
  // The border strips from the cache, then the tree's own non-client painting and the skinned bars.
  void WMNCPaint(TMessage& Message);
  // The tree printed into the message's DC: its rows below the header, its frame and bars from the skin.
  void WMPrint(TMessage& Message);
  // Rebuilds the control's cache (and the skin's colours) when the background changed.
  // False when the parent's paint code it ran freed the handler (PrepareCtrlCache).
  [[nodiscard]] bool RefreshCache(bool DlgCache);
  // The header events this handler set (an application's own are never touched).
  bool DrawHooked = false, QueryHooked = false;
};
