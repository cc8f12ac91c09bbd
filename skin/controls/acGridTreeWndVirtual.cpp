// The virtual-tree handler: colours by property name, the column header
// painted from the skin through the tree's header-drawing events, and the
// tree's border and printed image made from the control's cache.

#include <algorithm>

#include "platform/vcl/TypInfo.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acGridTreeWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sGradient.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sSkinManager.h"

namespace {

// Both events are looked up by published name at run time, so a tree that lacks one simply keeps
// its own header painting for it.
constexpr const char* kDrawEvent = "OnAdvancedHeaderDraw";
constexpr const char* kQueryEvent = "OnHeaderDrawQueryElements";

// The skin's value of a colour row.
enum class TreeValue { SectionFont, FocusedHighlight, UnfocusedHighlight, HighlightText, EditFont };

// One table drives saving, skinning and restoring, so a colour added here takes part in all three
// passes and needs only a field to be saved in.
struct TreeRow {
  const char* Path;
  TColor TacVirtualTreeViewWnd::*Field;
  TreeValue Value;
  TColor OnlyFrom;  // written only while the tree kept this colour (clNone: always)
};

// A row with clHighlight or clHighlightText in the last column is skinned only if the saved colour
// equals it: a tree that kept clHighlight for its focused selection gets the skin's highlight, one
// set to clRed stays red. Rows with clNone are written whatever was saved.
const TreeRow kTreeRows[] = {
    {"VETColors.CompressedTextColor", &TacVirtualTreeViewWnd::CompressedTextColor, TreeValue::SectionFont, clNone},
    {"VETColors.FileTextColor", &TacVirtualTreeViewWnd::FileTextColor, TreeValue::SectionFont, clNone},
    {"VETColors.FolderTextColor", &TacVirtualTreeViewWnd::FolderTextColor, TreeValue::SectionFont, clNone},
    {"Colors.FocusedSelectionColor", &TacVirtualTreeViewWnd::FocusedSelectionColor, TreeValue::FocusedHighlight,
     clHighlight},
    {"Colors.UnfocusedSelectionColor", &TacVirtualTreeViewWnd::UnfocusedSelectionColor, TreeValue::UnfocusedHighlight,
     clHighlight},
    {"Colors.FocusedSelectionBorderColor", &TacVirtualTreeViewWnd::FocusedSelectionBorderColor,
     TreeValue::FocusedHighlight, clHighlight},
    {"Colors.UnfocusedSelectionBorderColor", &TacVirtualTreeViewWnd::UnfocusedSelectionBorderColor,
     TreeValue::UnfocusedHighlight, clHighlight},
    {"Colors.SelectionTextColor", &TacVirtualTreeViewWnd::SelectionTextColor, TreeValue::HighlightText,
     clHighlightText},
    {"Colors.HotColor", &TacVirtualTreeViewWnd::HotColor, TreeValue::EditFont, clNone},
};

// SkinIndex matters only for SectionFont, which reads the normal state of the tree's own section
// and gives clNone for an index outside the skin. The other values are the skin's shared colours.
TColor TreeSkinValue(TreeValue V, const TacSkinRecords* S, int SkinIndex) {
  switch (V) {
    case TreeValue::SectionFont:
      return S->IsValidSkinIndex(SkinIndex) ? S->gd[size_t(SkinIndex)].Props[0].FontColor.Color : clNone;
    case TreeValue::FocusedHighlight: return S->GetHighLightColor(true);
    case TreeValue::UnfocusedHighlight: return S->GetHighLightColor(false);
    case TreeValue::HighlightText: return S->GetHighLightFontColor(true);
    case TreeValue::EditFont: return S->GetActiveEditFontColor();
  }
  return clNone;
}

// A control already being destroyed counts as gone, so its published properties are neither read
// nor written during teardown.
bool Alive(TControl* C) { return C && !(C->ComponentState() & csDestroying); }

// Accepts a null object, so the result of a nested property lookup can be passed in unchecked.
void SetColorIfExists(TObject* Obj, const char* Name, TColor Value) {
  if (Obj) SetOrdPropIfExists(Obj, Name, Value);
}

// Gives an empty string for a null object, an unpublished property and a property without a string
// getter; the header painting then leaves the text out.
String StrPropIfExists(TObject* Obj, const char* Name) {
  const TPropInfo* info = Obj ? GetPropInfo(Obj, Name) : nullptr;
  return info && info->GetStr ? info->GetStr(Obj) : String();
}

// The height of the tree's column header while it shows (0 when hidden or unknown).
int VisibleHeaderHeight(TControl* Tree) {
  TObject* header = Tree ? GetObjectPropByName(Tree, "Header") : nullptr;
  if (!header || !SetPropHasElement(header, "Options", "hoVisible")) return 0;
  // A negative height counts as 0, so the offset WMPrint builds from it cannot move the rows
  // upwards.
  return std::max(GetOrdPropIfExists(header, "Height"), 0);
}

}  // namespace

// Must run before SetSkinParams, which tests the fields filled here. A property the tree does not
// publish leaves its field at clNone.
void TacVirtualTreeViewWnd::SaveStdParams() {
  TacEditWnd::SaveStdParams();
  TControl* tree = SkinData ? SkinData->FOwnerControl : nullptr;
  if (!tree) return;
  for (const TreeRow& row : kTreeRows) {
    String name;
    // The path is split into owner and last part: "Colors.HotColor" yields the tree's Colors
    // object and the name "HotColor".
    if (TObject* o = PropPathOwner(tree, row.Path, name); o && HasProperty(o, name))
      this->*row.Field = TColor(GetOrdPropByName(o, name));
  }
  // Kept because SetSkinParams may switch the option on; RestoreStdParams puts this value back.
  OwnerDraw = SetPropHasElement(GetObjectPropByName(tree, "Header"), "Options", "hoOwnerDraw");
}

// Can run again while skinned: the colour test reads the saved fields, not the live properties, so
// a skin colour written by an earlier pass does not shut its row out of the next one.
void TacVirtualTreeViewWnd::SetSkinParams() {
  TacEditWnd::SetSkinParams();
  if (Destroyed || !SkinData) return;
  TControl* tree = SkinData->FOwnerControl;
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (!Alive(tree) || !skin) return;
  for (const TreeRow& row : kTreeRows) {
    String name;
    TObject* o = PropPathOwner(tree, row.Path, name);
    if (!o || !HasProperty(o, name) || (row.OnlyFrom != clNone && this->*row.Field != row.OnlyFrom)) continue;
    SetOrdPropByName(o, name, TreeSkinValue(row.Value, skin, SkinData->SkinIndex));
  }
  // The header paints from the skin, unless the application draws it itself.
  TObject* header = GetObjectPropByName(tree, "Header");
  // Tells whether this pass set the draw event, while DrawHooked remembers it across passes until
  // RestoreStdParams.
  bool hooked = false;
  // An event of another signature than these is left alone.
  try {
    // The assigned test also holds for this handler's own function from an earlier pass, so it is
    // not set twice.
    if (HasProperty(tree, kDrawEvent) && !IsMethodPropAssigned(tree, kDrawEvent)) {
      // The stored function captures this, so it must not stay in a living tree after the handler
      // is gone; RestoreStdParams clears it.
      SetMethodProp(tree, kDrawEvent,
                    std::any(TVTAdvancedHeaderPaintEvent(
                        [this](TPersistent* s, THeaderPaintInfo& i, const THeaderPaintElements& e) {
                          AdvancedHeaderDraw(s, i, e);
                        })));
      // Set only after SetMethodProp has returned: if it throws, the flag stays false and
      // RestoreStdParams leaves the event alone.
      DrawHooked = hooked = true;
    }
    // The query event goes only with the draw event: an application that draws the header itself
    // also keeps its own choice of elements.
    if (hooked && HasProperty(tree, kQueryEvent) && !IsMethodPropAssigned(tree, kQueryEvent)) {
      SetMethodProp(tree, kQueryEvent,
                    std::any(TVTHeaderPaintQueryElementsEvent(
                        [this](TPersistent* s, THeaderPaintInfo& i, THeaderPaintElements& e) {
                          HeaderDrawQueryElements(s, i, e);
                        })));
      QueryHooked = true;
    }
  } catch (const std::bad_any_cast&) {
  } catch (const EPropertyError&) {
  }
  if (hooked && header) ChangeSetPropByName(header, "Options", "hoOwnerDraw", true);
  if (TObject* column = GetObjectPropByName(tree, "PaintInfoColumn")) {
    SetColorIfExists(column, "Color", skin->GetGlobalColor());
    SetOrdPropIfExists(column, "Style", 1);
    if (header) {
      SetColorIfExists(header, "Color", skin->GetActiveEditColor());
      SetColorIfExists(GetObjectPropByName(header, "Font"), "Color", skin->GetGlobalFontColor());
    }
  }
  // RDW_FRAME is needed because the border and column header lie outside the client area;
  // RDW_UPDATENOW paints before the call returns.
  if (IsWindow(CtrlHandle))
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW | RDW_FRAME);
}

// Relies on SaveStdParams having run, since each row's field is written back as it stands,
// including rows that SetSkinParams skipped.
void TacVirtualTreeViewWnd::RestoreStdParams() {
  TacEditWnd::RestoreStdParams();
  TControl* tree = SkinData ? SkinData->FOwnerControl : nullptr;
  if (!Alive(tree)) return;
  for (const TreeRow& row : kTreeRows) {
    String name;
    if (TObject* o = PropPathOwner(tree, row.Path, name); o && HasProperty(o, name))
      SetOrdPropByName(o, name, this->*row.Field);
  }
  // Only the events this handler set are cleared: an application's own stay.
  if (DrawHooked && HasProperty(tree, kDrawEvent)) SetMethodProp(tree, kDrawEvent, std::any());
  if (QueryHooked && HasProperty(tree, kQueryEvent)) SetMethodProp(tree, kQueryEvent, std::any());
  TObject* header = GetObjectPropByName(tree, "Header");
  if (DrawHooked && header) ChangeSetPropByName(header, "Options", "hoOwnerDraw", OwnerDraw);
  // Cleared last, because the owner-draw option above is restored only while DrawHooked is still
  // set. A second call then touches neither event.
  DrawHooked = QueryHooked = false;
  if (TObject* column = GetObjectPropByName(tree, "PaintInfoColumn")) {
    SetOrdPropIfExists(tree, "Themed", 1);
    SetColorIfExists(column, "Color", clBtnFace);
    if (header) {
      SetColorIfExists(header, "Color", clBtnFace);
      SetColorIfExists(GetObjectPropByName(header, "Font"), "Color", clBtnText);
    }
  }
}

// Claims the elements that AdvancedHeaderDraw has branches for. The header glyph has none there,
// so it is left out of the set.
void TacVirtualTreeViewWnd::HeaderDrawQueryElements(TPersistent*, THeaderPaintInfo&, THeaderPaintElements& Elements) {
  Elements = THeaderPaintElements{hpeBackground, hpeDropMark, hpeSortGlyph, hpeText};
}

// Paints into a bitmap the size of the paint rectangle and copies it to the target in one step. A
// call that includes the background paints only that and returns; text, sort glyph and drop mark
// are handled in a call without it.
void TacVirtualTreeViewWnd::AdvancedHeaderDraw(TPersistent*, THeaderPaintInfo& PaintInfo,
                                               const THeaderPaintElements& Elements) {
  if (Destroyed || !SkinData || !SkinData->Skinned() || !PaintInfo.TargetCanvas) return;
  const TacSkinRecords* skin = SkinData->SkinManager();
  const TRect pr = PaintInfo.PaintRectangle;
  if (!skin || pr.Width() <= 0 || pr.Height() <= 0) return;
  // A skin without a section for column headers has them drawn as buttons.
  int section = skin->GetSkinIndex("COLHEADER");
  if (!skin->IsValidSkinIndex(section)) section = skin->GetSkinIndex("BUTTON");
  TBitmap* cache = SkinData->FCacheBmp.get();
  TCacheInfo ci = EmptyCI;
  if (cache && !cache->Empty()) ci = TCacheInfo{cache, 0, 0, clFuchsia, TRect(), true};
  auto b = NewBitmap32(pr.Width(), pr.Height());
  HDC target = PaintInfo.TargetCanvas->Handle();
  TObject* column = PaintInfo.Column;
  // Pressed wins over hot: a column with both flags set gets 2, one only hovered 1. The area right
  // of the last column stays at 0.
  const int state = !column ? 0 : PaintInfo.IsDownIndex ? 2 : PaintInfo.IsHoverIndex ? 1 : 0;
  // With no column the background is painted even if not asked for, and the return keeps the null
  // column away from the property reads below.
  if (!column || Elements.Contains(hpeBackground)) {
    PaintSkinItem(section, ci, -1, -1, skin, b.get(), pr.TopLeft(), TRect(0, 0, pr.Width(), pr.Height()), state);
    BitBlt(target, pr.Left, pr.Top, pr.Width(), pr.Height(), b->Canvas()->Handle(), 0, 0, SRCCOPY);
    return;
  }
  // Starts from what the target already shows, so text and glyphs land on the background painted
  // earlier and the final copy does not wipe it out.
  BitBlt(b->Canvas()->Handle(), 0, 0, pr.Width(), pr.Height(), target, pr.Left, pr.Top, SRCCOPY);
  TCanvas* c = b->Canvas();
  TObject* header = SkinData->FOwnerControl ? GetObjectPropByName(SkinData->FOwnerControl, "Header") : nullptr;
  if (auto* font = dynamic_cast<TFont*>(header ? GetObjectPropByName(header, "Font") : nullptr)) c->Font()->Assign(font);
  SetBkMode(c->Handle(), TRANSPARENT);
  const String text = StrPropIfExists(column, "Text");
  // Moves from target to bitmap coordinates: with pr.Left at 100, a text rectangle starting at 104
  // starts at 4 here.
  const TRect textRect = OffsetRectCopy(PaintInfo.TextRectangle, -pr.Left, -pr.Top);
  // When the drop mark is in the set too, the text is left to the last branch, so it is not drawn
  // twice.
  if (Elements.Contains(hpeText) && !Elements.Contains(hpeDropMark) && !text.empty())
    DrawSkinText(c, text, true, skin, state != 0 ? 1 : 0, section, 0, textRect);
  if (Elements.Contains(hpeSortGlyph) && PaintInfo.ShowSortGlyph) {
    const TacSide side = header && GetOrdPropIfExists(header, "SortDirection") != 0 ? asBottom : asTop;
    const int glyph = skin->ConstData.ScrollBtns[side].GlyphIndex;
    const int x = PaintInfo.SortGlyphPos.X - pr.Left;
    if (skin->IsValidImgIndex(glyph)) {
      const TsMaskData& m = skin->ma[size_t(glyph)];
      // Only the X of SortGlyphPos is used; the glyph is centred vertically, so one 8 pixels high
      // in a header of 20 starts at 6.
      PaintMaskFrame(b.get(), TPoint(x, (pr.Height() - m.Height) / 2), state,
                     TCacheInfo{b.get(), 0, 0, clFuchsia, TRect(), true}, m, 1);
    } else {
      const int shift = state == 2 && ShiftContentOnClickOf(skin) ? 1 : 0;
      const int s = skin->ConstData.ScrollBtns[asTop].SkinIndex;
      const TColor color = skin->IsValidSkinIndex(s)
                               ? skin->gd[size_t(s)].Props[size_t(std::min(state, 2))].FontColor.Color
                               : clBtnText;
      // Centres an arrow 3 pixels high: a header of 20 gives 8, or 9 when pressed in a skin that
      // shifts content on click.
      const int y = (pr.Height() - 3) / 2 + shift;
      // ColorToRGB comes first because a system colour carries a marker in its high byte, where
      // the opaque alpha is put.
      PaintSmallArrow(b.get(), TColor(0xFF000000u | uint32_t(ColorToRGB(color))),
                      TRect(x + shift, y, x + shift + 6, y + 3), 1);
    }
  }
  if (Elements.Contains(hpeDropMark) && !text.empty()) {
    const bool wrap = SetPropHasElement(column, "Options", "coWrapCaption");
    DrawSkinText(c, text, true, skin, state != 0 ? 1 : 0, section,
                 (wrap ? DT_WORDBREAK : DT_SINGLELINE) | DT_END_ELLIPSIS | DT_VCENTER, textRect);
  }
  BitBlt(target, pr.Left, pr.Top, pr.Width(), pr.Height(), b->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void TacVirtualTreeViewWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !d || !d->Skinned()) {
    TacEditWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_ERASEBKGND:
      // Reports the background as erased without drawing anything, which avoids a flash before the
      // tree paints.
      M.Result = 1;
      return;
    case WM_NCPAINT:
      if (!IsWindowVisible(CtrlHandle)) break;
      WMNCPaint(M);
      return;
    case WM_PRINT:
      WMPrint(M);
      return;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      // The bar follows the thumb while it is dragged.
      if (LOWORD(M.WParam) == SB_THUMBTRACK) TakeTrackPosition(CtrlHandle, M.Msg == WM_HSCROLL ? SB_HORZ : SB_VERT);
      // Horizontal scrolling needs no more than the track position and goes on to the base
      // handler.
      if (M.Msg == WM_HSCROLL) break;
      // Drawing is off while the tree scrolls, so rows, frame and bars appear together in the
      // single redraw below.
      SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
      // On false, return without reading any member, not even Destroyed.
      if (!Inherited<TacEditWnd>(M)) return;
      if (Destroyed) return;
      SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
      RedrawWindow(CtrlHandle, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
      return;
    }
  }
  TacEditWnd::acWndProc(M);
}

// True can also mean that the handler is marked Destroyed, so callers test both: the result first,
// because after false no member may be read.
bool TacVirtualTreeViewWnd::RefreshCache(bool DlgCache) {
  if (!SkinData->BGChanged) return true;
  if (!ParamsChanged) SetSkinParams();
  return Destroyed || PrepareCtrlCache(SkinData, CtrlHandle, DlgCache, this);
}

void TacVirtualTreeViewWnd::WMNCPaint(TMessage& M) {
  TsCommonData* d = SkinData;
  InitScrolls();
  UpdateWndGeometry(this);
  if (d->CheckUpdating(false)) return;
  if (!RefreshCache(DlgMode) || Destroyed) return;
  FillCacheCorners(d, 0, this);
  // The window DC covers the frame as well as the client area. No path returns before ReleaseDC;
  // that is why Destroyed only guards the bars below.
  HDC dc = GetWindowDC(CtrlHandle);
  // The tree's own frame is the client edge only: a plain border stays the window's. The strips
  // keep to the frame the skin left (a thin skin border gives the rows the rest of the edge).
  TBitmap* cache = d->FCacheBmp.get();
  // Limits the strip to 0 to 2 pixels: an edge of 1 stays 1, an edge of 3 becomes 2 and a negative
  // one 0, which skips the strips.
  const int strip = std::min(std::max(cxLeftEdge, 0), 2);
  if (cache && strip > 0 && (GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
    CopyBorderStrips(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, strip);
  LPARAM noFlags = 0;
  // Goes to the tree's previous window procedure, not back into WMPrint, and may end with the
  // handler destroyed.
  CallPrevWndProc(CtrlHandle, WM_PRINT, WPARAM(dc), noFlags);
  if (!Destroyed) PaintScrollBars(this, CtrlHandle, -1, dc);
  ReleaseDC(CtrlHandle, dc);
  M.Result = 0;
}

void TacVirtualTreeViewWnd::WMPrint(TMessage& M) {
  TsCommonData* d = SkinData;
  // A print goes ahead even during an update, whereas WMNCPaint leaves when CheckUpdating says so.
  d->FUpdating = false;
  InitScrolls();
  UpdateWndGeometry(this);
  if (!RefreshCache(false)) return;
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (Destroyed || !dc) return;
  const int e = std::max(cxLeftEdge, 0);
  // The tree's rows lie below its column header, which the tree keeps outside its client area.
  const int saved = SaveDC(dc);
  // With an edge of 2 and a visible header of 20, the rows' origin moves to (2, 22); with the
  // header hidden, to (2, 2).
  OffsetViewportOrgEx(dc, e, e + VisibleHeaderHeight(d->FOwnerControl), nullptr);
  LPARAM noFlags = 0;
  CallPrevWndProc(CtrlHandle, WM_PRINTCLIENT, WPARAM(dc), noFlags);
  // The offset must be undone before the message is forwarded and the strips and bars are drawn,
  // as these count from the window's corner.
  RestoreDC(dc, saved);
  if (Destroyed) return;
  if (!Forward(M)) return;
  if (Destroyed) return;
  FillCacheCorners(d, 0, this);
  // Copied after the tree's own output so the skin's frame ends on top, and over the full edge
  // width, without the limit of 2 in WMNCPaint.
  if (TBitmap* cache = d->FCacheBmp.get(); cache && e > 0)
    CopyBorderStrips(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0, e);
  PaintScrollBars(this, CtrlHandle, -1, dc);
  M.Result = 0;
}
