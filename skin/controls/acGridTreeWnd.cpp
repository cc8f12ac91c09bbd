/*
 * Keeps the published colours of grids and the colours of tree views in step with the skin and
 * gives the controls their own values back afterwards. Each table row ties a property path to the
 * handler field that keeps the grid's value and to the skin value that replaces it. SaveRows fills
 * the fields, and WriteRows writes the skin's values or, given no skin, the kept ones. Each level
 * calls its base first and then works through its own table. The window procedures add what these
 * controls need in scrolling, erasing and printing around the edit handler's work.
 */
#include "skin/controls/acGridTreeWnd.h"

#include <algorithm>
#include <type_traits>

#include "platform/vcl/ComCtrls.h"
#include "skin/controls/acListViewWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMessages.h"

namespace {

constexpr TColor kBlack = 0x000000, kWhite = 0xFFFFFF;

// The skin's values a grid row takes.
enum class GridValue { Main, LabelText, Border, Grid, FromGradient, MirrorFrom, MirrorTo, Highlight, HighlightText,
                       DataLine, MainNormal, SectionFont, EvenRow, OddRow, BrightLine, DarkLine, LightMain, Zero, Two,
                       Three };

// Conditions and treatments of a grid row.
enum : unsigned {
  rfNeedsLook = 1,      // only when the grid also publishes "ControlLook"
  rfRgb = 2,            // kept as RGB
  rfNotSaved = 4,       // restored from another row's value
  rfGradient = 8,       // a kept clNone becomes clBtnFace
  rfNoneIsWindow = 16,  // a kept clNone becomes clWindow as RGB
  rfRowsDiffer = 32,    // written only when the kept even and odd row colours differ
  rfParentColor = 64,   // written only while the property's owner has ParentColor set
};

// One published value of a grid: the property (a dotted path), where the
// grid's own value is kept, its treatment and the skin's value.
template <class H>
struct GridRow {
  const char* Path;
  // A pointer to a member, so one constant table serves every handler object of the type.
  TColor H::*Field;
  unsigned Flags;
  GridValue Value;
};

// Properties that a grid lacks are passed over, so one table suits grids of different makes. Some
// rows share a field, such as TitleFont.Color and FixedFont.Color: on a grid with both, the later
// row's value is the one kept, and restoring writes it to both.
const GridRow<TacGridWnd> kGridRows[] = {
    {"FixedColor", &TacGridWnd::FixedColor, rfRgb, GridValue::Main},
    {"TitleFont.Color", &TacGridWnd::TitleFontColor, 0, GridValue::LabelText},
    {"FixedFont.Color", &TacGridWnd::TitleFontColor, rfNeedsLook | rfRgb, GridValue::LabelText},
    {"GridFixedLineColor", &TacGridWnd::GridFixedLineColor, rfNeedsLook, GridValue::Border},
    {"GridLineColor", &TacGridWnd::GridLineColor, rfNeedsLook, GridValue::Grid},
    {"ControlLook.FixedGradientFrom", &TacGridWnd::FixedGradientFrom, rfGradient, GridValue::FromGradient},
    {"ControlLook.FixedGradientTo", &TacGridWnd::FixedGradientTo, rfGradient, GridValue::Main},
    {"ControlLook.FixedGradientMirrorFrom", &TacGridWnd::FixedGradientMirrorFrom, rfGradient, GridValue::MirrorFrom},
    {"ControlLook.FixedGradientMirrorTo", &TacGridWnd::FixedGradientMirrorTo, rfGradient, GridValue::MirrorTo},
    {"SelectionColor", &TacGridWnd::SelectionColor, rfNeedsLook, GridValue::Highlight},
    {"SelectionTextColor", &TacGridWnd::SelectionTextColor, rfNeedsLook, GridValue::HighlightText},
    {"GridStyle.Title.StartColor", &TacGridWnd::FixedGradientFrom, 0, GridValue::FromGradient},
    {"GridStyle.Title.EndColor", &TacGridWnd::FixedGradientTo, 0, GridValue::Main},
    {"LineColors.FixedColor", &TacGridWnd::GridFixedLineColor, 0, GridValue::Border},
    {"LineColors.DataColor", &TacGridWnd::GridLineColor, 0, GridValue::DataLine},
    {"LineColors.ShadowColor", &TacGridWnd::GridLineColor, rfNotSaved, GridValue::DataLine},
    {"FooterColor", &TacGridWnd::FooterColor, 0, GridValue::MainNormal},
    {"FooterCellColor", &TacGridWnd::FooterCellColor, 0, GridValue::MainNormal},
    {"TitleColor", &TacGridWnd::TitleColor, 0, GridValue::MainNormal},
    {"IndicatorIconColor", &TacGridWnd::IndColor, 0, GridValue::SectionFont},
};

// Not every row is a colour: line switches and fill styles are ordinal properties too and travel
// through the same TColor fields.
const GridRow<TacGridEhWnd> kGridEhRows[] = {
    {"EvenRowColor", &TacGridEhWnd::EvenRowColor, rfNoneIsWindow | rfRowsDiffer, GridValue::EvenRow},
    {"OddRowColor", &TacGridEhWnd::OddRowColor, rfNoneIsWindow | rfRowsDiffer, GridValue::OddRow},
    {"GridLineParams.BrightColor", &TacGridEhWnd::BrightColor, 0, GridValue::BrightLine},
    {"GridLineParams.DataHorzColor", &TacGridEhWnd::DataHorzColor, 0, GridValue::Grid},
    {"GridLineParams.DataVertColor", &TacGridEhWnd::DataVertColor, 0, GridValue::Grid},
    {"GridLineParams.DarkColor", &TacGridEhWnd::DarkColor, 0, GridValue::DarkLine},
    {"IndicatorParams.Color", &TacGridEhWnd::IndColor, 0, GridValue::Main},
    {"IndicatorParams.HorzLines", &TacGridEhWnd::IndHorzLines, 0, GridValue::Zero},
    {"IndicatorParams.VertLines", &TacGridEhWnd::IndVertLines, 0, GridValue::Zero},
    {"IndicatorParams.FillStyle", &TacGridEhWnd::InfFillStyle, 0, GridValue::Two},
    {"TitleParams.Color", &TacGridEhWnd::TitleColor, 0, GridValue::Main},
    {"TitleParams.SecondColor", &TacGridEhWnd::FixedGradientTo, 0, GridValue::LightMain},
    {"TitleParams.FillStyle", &TacGridEhWnd::TitleFillStyle, 0, GridValue::Three},
    {"TitleParams.VertLineColor", &TacGridEhWnd::GridFixedLineColor, 0, GridValue::Border},
    {"DataGrouping.Color", &TacGridEhWnd::DataGroupColor, rfParentColor, GridValue::LightMain},
    {"RowCategories.Color", &TacGridEhWnd::CategoriesColor, 0, GridValue::LightMain},
    {"RowCategories.Font.Color", &TacGridEhWnd::CategoriesFontColor, 0, GridValue::LabelText},
    {"RowDetailPanel.Color", &TacGridEhWnd::RowDetailColor, 0, GridValue::Main},
};

TColor SectionColor(const TacSkinRecords* Skin, int Index, bool Font, int State = 0) {
  if (!Skin || !Skin->IsValidSkinIndex(Index)) return clNone;
  const TsGeneralData& g = Skin->gd[size_t(Index)];
  // The state is held within the section's states and within the three entries used here. With 2
  // states, state 5 reads entry 1; with 8 states it reads entry 2; with 0 states it reads entry 0.
  const auto& p = g.Props[size_t(std::clamp(State, 0, std::clamp(g.States - 1, 0, 2)))];
  return Font ? p.FontColor.Color : p.Color;
}

TColor SkinValue(GridValue V, const TacSkinRecords* S, int SkinIndex) {
  // S must not be null: the palette is read before any case is chosen.
  const TColor main = S->Palette[pcMainColor];
  switch (V) {
    case GridValue::Main: return main;
    case GridValue::LabelText: return S->Palette[pcLabelText];
    case GridValue::Border: return S->Palette[pcBorder];
    case GridValue::Grid: return S->Palette[pcGrid];
    case GridValue::FromGradient: return MixColors(main, S->GetActiveEditColor(), 127);
    case GridValue::MirrorFrom: return MixColors(main, kBlack, 243);
    case GridValue::MirrorTo: return MixColors(main, kWhite, 230);
    case GridValue::Highlight: return S->GetHighLightColor(true);
    case GridValue::HighlightText: return S->GetHighLightFontColor(true);
    case GridValue::DataLine: return MixColors(S->GetActiveEditColor(), S->GetActiveEditFontColor(), 205);
    case GridValue::MainNormal: return SectionColor(S, S->ConstData.IndexGLobalInfo, false);
    case GridValue::SectionFont: return SectionColor(S, SkinIndex, true);
    case GridValue::EvenRow: return S->Palette[pcEditBG_EvenRow];
    case GridValue::OddRow: return S->Palette[pcEditBG_OddRow];
    case GridValue::BrightLine: return MixColors(kWhite, S->GetActiveEditColor(), 51);
    case GridValue::DarkLine: return MixColors(kBlack, S->GetGlobalColor(), 77);
    case GridValue::LightMain: return MixColors(kWhite, main, 26);
    case GridValue::Zero: return 0;
    case GridValue::Two: return 2;
    case GridValue::Three: return 3;
  }
  return clNone;
}

// The row's property on the grid: its owner object and name; nullptr when the grid lacks it.
template <class H>
TObject* RowTarget(TObject* Grid, const GridRow<H>& Row, String& Name) {
  // The ControlLook test is made on the grid itself, even for a row whose property lies directly
  // on it.
  if ((Row.Flags & rfNeedsLook) && !HasProperty(Grid, "ControlLook")) return nullptr;
  // For "ControlLook.FixedGradientFrom" this gives the ControlLook object and the name
  // "FixedGradientFrom". A null object along the path counts as a missing property.
  TObject* o = PropPathOwner(Grid, Row.Path, Name);
  return o && HasProperty(o, Name) ? o : nullptr;
}

bool OwnerAlive(TControl* C) { return C && !(C->ComponentState() & csDestroying); }

template <class H, size_t N>
void SaveRows(H* Handler, TObject* Grid, const GridRow<H> (&Rows)[N]) {
  for (const auto& row : Rows) {
    String name;
    TObject* o = RowTarget(Grid, row, name);
    // LineColors.ShadowColor shares its field with LineColors.DataColor, so reading it would
    // overwrite the value just kept. On restoring, it takes DataColor's value.
    if (!o || (row.Flags & rfNotSaved)) continue;
    TColor v = TColor(GetOrdPropByName(o, name));
    // WriteRows takes a kept clNone as nothing to restore, so rows with these flags keep a real
    // colour instead. The exchange comes before the RGB conversion, which would hide clNone.
    if ((row.Flags & rfGradient) && v == clNone) v = clBtnFace;
    if ((row.Flags & rfNoneIsWindow) && v == clNone) v = TColor(ColorToRGB(clWindow));
    Handler->*row.Field = (row.Flags & rfRgb) ? TColor(ColorToRGB(v)) : v;
  }
}

template <class H, size_t N>
void WriteRows(H* Handler, TObject* Grid, const GridRow<H> (&Rows)[N], const TacSkinRecords* Skin) {
  // With a skin, the skin's values are written; with a null skin, the kept ones go back.
  for (const auto& row : Rows) {
    String name;
    TObject* o = RowTarget(Grid, row, name);
    if (!o) continue;
    // Zero or a negative answer for ParentColor leaves the property alone, in skinning and
    // restoring alike.
    if ((row.Flags & rfParentColor) && GetOrdPropByName(o, "ParentColor") <= 0) continue;
    if (Skin) {
      // Compiled for the extended grid's handler only, since the plain one need not have the two
      // row colours.
      if constexpr (std::is_same_v<H, TacGridEhWnd>) {
        // A grid whose rows all had one colour gets no stripes from the skin. The test uses the
        // kept values, so it gives the same answer each time the skin is applied.
        if ((row.Flags & rfRowsDiffer) && Handler->EvenRowColor == Handler->OddRowColor) continue;
      }
      const TColor v = SkinValue(row.Value, Skin, Handler->SkinData->SkinIndex);
      // An equal value is not written, which spares the grid a needless change.
      if (GetOrdPropByName(o, name) != int64_t(v)) SetOrdPropByName(o, name, v);
    } else if (Handler->*row.Field != clNone) {
      SetOrdPropByName(o, name, Handler->*row.Field);
    }
  }
}

}  // namespace

// Follows the path one object at a time. In "RowCategories.Font.Color" the dots at 13 and 18 lead
// to RowCategories and then to its Font, and Name becomes "Color". A path without a dot gives Obj
// itself. If an object on the way is null, the walk stops and null is returned, so the caller must
// test the object before using Name.
TObject* PropPathOwner(TObject* Obj, const String& Path, String& Name) {
  size_t from = 0;
  for (size_t dot = Path.find('.'); Obj && dot != String::npos; dot = Path.find('.', from)) {
    Obj = GetObjectPropByName(Obj, Path.substr(from, dot - from));
    from = dot + 1;
  }
  Name = Path.substr(from);
  return Obj;
}

// ---- Grids ----

void TacGridWnd::SaveStdParams() {
  TacEditWnd::SaveStdParams();
  if (TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr) SaveRows(this, grid, kGridRows);
}

void TacGridWnd::SetSkinParams() {
  TacEditWnd::SetSkinParams();
  TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr;
  const TacSkinRecords* skin = SkinData ? SkinData->SkinManager() : nullptr;
  // The edit handler's setters may have ended this handler, so Destroyed is tested before the
  // table is written.
  if (grid && skin && !Destroyed) WriteRows(this, grid, kGridRows, skin);
}

void TacGridWnd::RestoreStdParams() {
  TacEditWnd::RestoreStdParams();
  TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr;
  // A control being destroyed gets no property writes.
  if (OwnerAlive(grid)) WriteRows(this, grid, kGridRows, nullptr);
}

// While a thumb is dragged, Windows reports its place in nTrackPos and leaves nPos at the old
// position. Copying it lets a grid that reads nPos follow the drag: with nPos 10 and nTrackPos 35
// the bar is set to 35. The bar is not redrawn, and a failed query changes nothing.
void TakeTrackPosition(HWND Wnd, int Bar) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  if (!GetScrollInfo(Wnd, Bar, &si)) return;
  si.nPos = si.nTrackPos;
  SetScrollInfo(Wnd, Bar, &si, FALSE);
}

void TacGridWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_SKINREMOVED && !Destroyed && d &&
      M.LParam == LPARAM(d->SkinManager())) {
    if (auto* grid = dynamic_cast<TCustomGrid*>(d->FOwnerControl)) {
      if (!Inherited<TacEditWnd>(M)) return;
      // The grid makes its window again without bars and then with its own:
      // nothing of the skinned bars stays on it.
      const TScrollStyle bars = grid->ScrollBars();
      grid->SetScrollBars(ssNone);
      grid->SetScrollBars(bars);
      return;
    }
  }
  if (Destroyed || !d || !d->Skinned()) {
    TacEditWnd::acWndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_ERASEBKGND:
      // Nothing is erased, and 1 reports it as done. The edit handler's erase step, which checks
      // for an update, never sees this message, so the flag is refreshed here.
      d->FUpdating = d->GetUpdating();
      M.Result = 1;
      return;
    case WM_VSCROLL:
      // A published DataSource marks a grid bound to data; other grids get their scroll messages
      // unchanged.
      if (HasProperty(d->FOwnerControl, "DataSource")) {
        const int code = LOWORD(M.WParam);
        if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) {
          // Must come before the message is passed on, because the grid reads the bar's position
          // while handling it.
          TakeTrackPosition(CtrlHandle, SB_VERT);
        } else if (code == SB_ENDSCROLL && d->FOwnerControl->ClassName() == "TwwDBGrid") {
          // This grid moves its data only on a thumb position: the end of a scroll brings one.
          SCROLLINFO si{};
          si.cbSize = sizeof si;
          si.fMask = SIF_ALL;
          // The message sent is a thumb position, not an end of scroll, so it cannot bring another
          // one if it passes through here again.
          if (GetScrollInfo(CtrlHandle, SB_VERT, &si)) SendScrollMessage(CtrlHandle, WM_VSCROLL, SB_THUMBPOSITION, si.nTrackPos);
        }
      }
      break;
    case WM_LBUTTONUP:
      if (sBarVert && sBarVert->fScrollVisible) {
        const TRect r = GetVScrollRect(this, CtrlHandle);
        // The pointer is taken in screen coordinates to match the bar's rectangle. The right and
        // bottom edges are outside it. A release over the bar goes to the bar's code and the grid
        // does not see it.
        POINT p{};
        GetCursorPos(&p);
        if (p.x >= r.Left && p.x < r.Right && p.y >= r.Top && p.y < r.Bottom) {
          M.Result = HandleScrollLButtonUp(this, CtrlHandle, WPARAM(-1), M.LParam);
          return;
        }
      }
      break;
    case WM_PRINT: {
      if (!Inherited<TacEditWnd>(M)) return;
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      if (Destroyed || !dc) return;
      const int saved = PrintClientOrigin(this, dc);
      // The edit handler has printed the frame by now; the grid paints its cells over it, with the
      // DC's origin moved to the client and put back afterwards.
      SendMessageW(CtrlHandle, WM_PAINT, M.WParam, M.LParam);
      RestoreDC(dc, saved);
      return;
    }
  }
  if (!Inherited<TacEditWnd>(M)) return;
  if (Destroyed) return;
  if (M.Msg == WM_PAINT) {
    // The grid may have changed its rows or position before this paint, so the bars are brought up
    // to date after it.
    UpdateScrolls(this, true);
  } else if (M.Msg == WM_WINDOWPOSCHANGED && IsWindowVisible(CtrlHandle)) {
    ProcessMessage(WM_NCPAINT, 0, 0);
  }
}

// ---- Extended grids ----

namespace {

// The options of an extended grid and their element that gives the fixed cells a raised 3-D face.
constexpr const char* kOptionsEh = "OptionsEh";
constexpr const char* kFixed3D = "dghFixed3D";

}  // namespace

void TacGridEhWnd::SaveStdParams() {
  TacGridWnd::SaveStdParams();
  TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr;
  if (!grid) return;
  SaveRows(this, grid, kGridEhRows);
  // Kept under the same two conditions that SetSkinParams and RestoreStdParams test before they
  // touch the option, so an unread value is not written.
  if (VclStylesEnabled() && HasProperty(grid, kOptionsEh)) Fixed3D = SetPropHasElement(grid, kOptionsEh, kFixed3D);
}

void TacGridEhWnd::SetSkinParams() {
  TacGridWnd::SetSkinParams();
  TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr;
  const TacSkinRecords* skin = SkinData ? SkinData->SkinManager() : nullptr;
  // Tested again after the base call, whose property writes may have ended the handler.
  if (!grid || !skin || Destroyed) return;
  WriteRows(this, grid, kGridEhRows, skin);
  // The skin paints the fixed cells flat.
  if (VclStylesEnabled() && HasProperty(grid, kOptionsEh) && SetPropHasElement(grid, kOptionsEh, kFixed3D))
    ChangeSetPropByName(grid, kOptionsEh, kFixed3D, false);
  // Comes last, so the form is notified when the grid's new values are in place.
  NotifyParentForm(grid);
}

void TacGridEhWnd::RestoreStdParams() {
  TacGridWnd::RestoreStdParams();
  TControl* grid = SkinData ? SkinData->FOwnerControl : nullptr;
  if (!OwnerAlive(grid)) return;
  WriteRows(this, grid, kGridEhRows, nullptr);
  // Written only when it differs from the kept state, so a grid that was flat before the skin
  // stays flat.
  if (VclStylesEnabled() && HasProperty(grid, kOptionsEh) && SetPropHasElement(grid, kOptionsEh, kFixed3D) != Fixed3D)
    ChangeSetPropByName(grid, kOptionsEh, kFixed3D, Fixed3D);
}

void TacGridEhWnd::acWndProc(TMessage& M) {
  if (!Inherited<TacGridWnd>(M)) return;
  if (Destroyed || !SkinData) return;
  if (M.Msg == WM_WINDOWPOSCHANGED && IsWindowVisible(CtrlHandle)) {
    // A plain move or resize does not concern the form; only a recomputed frame is reported.
    if (const auto* pos = reinterpret_cast<const WINDOWPOS*>(M.LParam); pos && (pos->flags & SWP_FRAMECHANGED))
      NotifyParentForm(SkinData->FOwnerControl);
  } else if (M.Msg == WM_PARENTNOTIFY && LOWORD(M.WParam) == WM_CREATE && SkinsThirdParty(SkinData->SkinManager())) {
    // A window made inside the grid (an in-place editor) is adapted by the form.
    NotifyParentForm(SkinData->FOwnerControl);
  }
}

// ---- Tree views ----

void TacTreeViewWnd::SaveStdParams() {
  TacEditWnd::SaveStdParams();
  // For a framework tree the edit handler has already kept the control's colours.
  if (SkinData && SkinData->FOwnerControl) return;
  // A foreign tree keeps its own colours to get back.
  StdColor = TColor(SendMessageW(CtrlHandle, TVM_GETBKCOLOR, 0, 0));
  StdFontColor = TColor(SendMessageW(CtrlHandle, TVM_GETTEXTCOLOR, 0, 0));
}

void TacTreeViewWnd::SkinColors(TColor& Color, TColor& FontColor) {
  TsCommonData* d = SkinData;
  TControl* owner = d->FOwnerControl;
  const TacSkinRecords* skin = d->SkinManager();
  // Only the low seven bits choose the look, so a state of 0x81 reads as 1; SectionColor then
  // limits it to the states the section has.
  const int state = d->CurrentState() & 0x7F;
  // A custom colour comes from the control, and a foreign tree without one gives 0. Otherwise the
  // section supplies it, and clNone comes back if there is no skin or no valid section.
  Color = d->CustomColor() ? (owner ? owner->Color() : 0) : SectionColor(skin, d->SkinIndex, false, state);
  FontColor = d->CustomFont() ? (owner ? owner->Font()->Color() : 0) : SectionColor(skin, d->SkinIndex, true, state);
}

void TacTreeViewWnd::SetSkinParams() {
  TacEditWnd::SetSkinParams();
  if (Destroyed || !SkinData) return;
  if (DlgMode) {
    // In a dialog the tree takes the system's window colours instead of the section's.
    SendMessageW(CtrlHandle, TVM_SETBKCOLOR, 0, LPARAM(ColorToRGB(clWindow)));
    SendMessageW(CtrlHandle, TVM_SETTEXTCOLOR, 0, LPARAM(ColorToRGB(clWindowText)));
    return;
  }
  TColor color, font;
  SkinColors(color, font);
  // With no colour from the skin, the tree keeps what it has.
  if (color == clNone) return;
  if (TControl* owner = SkinData->FOwnerControl) {
    if (font != clNone && owner->Font()->Color() != font) owner->Font()->SetColor(font);
    // A control that already has the colour needs no message to its window.
    if (owner->Color() == color) return;
  }
  // The tree is asked first, so an equal colour is not set again. The cast through LONG gives both
  // sides the same 32-bit sign extension.
  if (SendMessageW(CtrlHandle, TVM_GETBKCOLOR, 0, 0) != LRESULT(LONG(ColorToRGB(color))))
    SendMessageW(CtrlHandle, TVM_SETBKCOLOR, 0, LPARAM(ColorToRGB(color)));
}

void TacTreeViewWnd::RestoreStdParams() {
  TacEditWnd::RestoreStdParams();
  // A foreign tree needs only its window to be there; a framework tree also needs a control that
  // is not being destroyed.
  if (!IsWindow(CtrlHandle) || (SkinData && SkinData->FOwnerControl && !OwnerAlive(SkinData->FOwnerControl))) return;
  // The foreign tree's colours come back as read; the default (CLR_NONE) stays the default.
  const auto value = [](TColor c) { return LPARAM(c == TColor(CLR_NONE) ? CLR_NONE : ColorToRGB(c)); };
  // The fields hold what SaveStdParams read, from the control for a framework tree and from the
  // window for a foreign one.
  SendMessageW(CtrlHandle, TVM_SETBKCOLOR, 0, value(StdColor));
  SendMessageW(CtrlHandle, TVM_SETTEXTCOLOR, 0, value(StdFontColor));
}

void TacTreeViewWnd::acWndProc(TMessage& M) {
  TsCommonData* d = SkinData;
  if (Destroyed || !d) {
    TacEditWnd::acWndProc(M);
    return;
  }
  if (M.Msg == WM_ERASEBKGND && !SkipBG) {
    // A tree with a custom draw event, or one without a skin, erases in its own way, so the
    // message goes past the skin's painting.
    auto* tree = dynamic_cast<TTreeView*>(d->FOwnerControl);
    if ((tree && tree->OnCustomDraw) || !d->Skinned()) {
      return (void)Forward(M);
    }
    M.Result = 1;
    // While the control must not paint, the erase draws nothing.
    if (d->CheckUpdating(false)) return;
    if (d->BGChanged && !PrepareCtrlCache(d, CtrlHandle, DlgMode, this)) return;
    TColor color;
    if (DlgMode) {
      color = clWindow;
    } else if (d->CustomColor()) {
      color = d->FOwnerControl ? d->FOwnerControl->Color() : clWindow;
    } else {
      // The focus alone gives the hot colour; the pointer gives it only if the record has a hot
      // state for it.
      const bool hot = d->FFocused || (d->FMouseAbove && HasHotState(d, true));
      color = SectionColor(d->SkinManager(), d->SkinIndex, false, hot ? 1 : 0);
    }
    // A message without a DC borrows the window's own, and only that one is released below.
    HDC dc = M.WParam ? reinterpret_cast<HDC>(M.WParam) : GetDC(CtrlHandle);
    RECT c{};
    GetClientRect(CtrlHandle, &c);
    // The colour may be a system index such as clWindow, which a brush cannot take, so it is
    // turned into RGB first.
    HBRUSH b = CreateSolidBrush(ColorToRGB(color));
    FillRect(dc, &c, b);
    DeleteObject(b);
    if (!M.WParam) ReleaseDC(CtrlHandle, dc);
    return;
  }
  if (!Inherited<TacEditWnd>(M)) return;
  // Runs after the tree has handled the button's release, so a capture it still holds ends with
  // the click.
  if (!Destroyed && M.Msg == WM_LBUTTONUP) ReleaseCapture();
}
