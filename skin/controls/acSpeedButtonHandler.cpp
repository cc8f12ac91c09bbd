/*
 * Paints a speed button from the skin by standing in its window procedure chain. A paint reaches
 * AC_WMPaint, which has PrepareCache build the background, section, caption and glyph in the
 * record's cache bitmap and then copies that to the DC. The layout is worked out anew for each
 * paint: TextRectSize feeds ImgRect, and CaptionRect is placed from both. Mouse messages change
 * flags in the shared record and invalidate the button, so drawing waits for the next paint. Ctrl
 * turns null when the button is freed and Destroyed is set once the link is off, and late calls
 * test these before touching the button.
 */
#include "skin/controls/acSpeedButtonHandler.h"

#include <algorithm>

#include "skin/controls/acBtnWnd.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"
#include "skin/core/sSkinManager.h"

TacSpeedButtonHandler::TacSpeedButtonHandler(TControl* Btn, TsCommonData* ASkinData, const TacSkinRecords* ASkinManager,
                                             const String& SkinSection, bool)
    : Ctrl(Btn), SkinData(ASkinData), SkinManager(ASkinManager ? ASkinManager : ASkinData->SkinManager()) {
  // The watch stands before the section is assigned, since that call may already free the button;
  // from then on a null Ctrl keeps the destructor and Repaint off a dead control.
  FWatch = std::make_unique<TFreeWatch>(Ctrl, [this] { Ctrl = nullptr; });
  // The button's handling of its section may free the button or the record: the handler then takes nothing over.
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection(SkinSection)) {
    // Nothing was hooked, so the flag makes a later GiveBack return at once.
    Destroyed = true;
    return;
  }
  WndHook.Hook(Ctrl->WindowProc, [this](TMessage& m) { acWndProc(m); });
  SkinData->WndProc = TacProcHook::Entry(Ctrl);
}

// Setting the flag before unhooking makes a second call harmless, such as the destructor's after
// WM_DESTROY or a skin removal has already given the button back.
void TacSpeedButtonHandler::GiveBack() {
  if (Destroyed) return;
  Destroyed = true;
  if (!Ctrl) return;
  WndHook.Unhook(&Ctrl->WindowProc);
}

TacSpeedButtonHandler::~TacSpeedButtonHandler() {
  // A button in the middle of its own destruction does not get its WindowProc written back here.
  if (Ctrl && !(Ctrl->ComponentState() & csDestroying)) GiveBack();
  SkinManager = nullptr;
}

// Result is cleared first, so a message that nobody answers returns 0. Without a further link no
// foreign code runs, and the answer is true.
bool TacSpeedButtonHandler::Forward(TMessage& Message) {
  Message.Result = 0;
  return !WndHook.HasNext() || WndHook.CallNext(Message);
}

String TacSpeedButtonHandler::Caption() const { return Ctrl ? Ctrl->Caption() : String(); }

int TacSpeedButtonHandler::GlyphWidth() const {
  TSpeedButton* b = Button();
  if (!b || b->Glyph()->Empty()) return 0;
  // The bitmap holds its images side by side: 64 pixels with 4 glyphs give 16 each. A count of 0
  // is taken as 1, which avoids a division by zero.
  return b->Glyph()->Width() / std::max(1, b->NumGlyphs());
}

int TacSpeedButtonHandler::GlyphHeight() const {
  TSpeedButton* b = Button();
  return !b || b->Glyph()->Empty() ? 0 : b->Glyph()->Height();
}

int TacSpeedButtonHandler::CurrentState() const {
  // The button's own state wins over the record's, so a button that stays down looks pressed after
  // the mouse has left it.
  if (TSpeedButton* b = Button(); b && (b->State() == bsDown || b->State() == bsExclusive)) return 2;
  return SkinData->CurrentState();
}

bool TacSpeedButtonHandler::Shifted() const {
  return CurrentState() == 2 && (!SkinData->Skinned() || ShiftContentOnClickOf(SkinData->SkinManager()));
}

TSize TacSpeedButtonHandler::TextRectSize() {
  const String text = Caption();
  if (text.empty()) return TSize(0, 0);
  SkinData->PrepareCacheBmp();
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  c->Font()->Assign(Ctrl->Font());
  // The text wraps at a fixed 255 pixels, not at the button's width. DT_CALCRECT draws nothing and
  // only fits the rectangle to the wrapped text.
  RECT r{0, 0, 255, 0};
  DrawText(c->Handle(), text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
  return TSize(r.right - r.left, r.bottom - r.top);
}

TRect TacSpeedButtonHandler::ImgRect() {
  TSpeedButton* b = Button();
  const int gw = GlyphWidth(), gh = GlyphHeight(), W = Ctrl->Width(), H = Ctrl->Height();
  const TSize t = TextRectSize();
  const bool captioned = !Caption().empty();
  const int spacing = b ? b->Spacing() : 0, margin = b ? b->Margin() : -1;
  // With a margin of -1, glyph, spacing and caption are centred as one block. For a width of 100,
  // a glyph of 16, spacing 4 and text of 40, x0 is 20: a left glyph starts at 20, a right one at
  // 100 - 16 - 20 = 64. Any other margin holds the glyph that far from its edge. The spacing
  // counts only when both glyph and caption exist.
  const int x0 = (W - gw - (gw > 0 && captioned ? spacing : 0) - t.cx) / 2;
  const int y0 = (H - gh - (gh > 0 && captioned ? spacing : 0) - t.cy) / 2;
  int x = 0, y = 0;
  switch (b ? b->Layout() : blGlyphLeft) {
    case blGlyphLeft: x = margin == -1 ? x0 : margin; y = (H - gh) / 2; break;
    case blGlyphRight: x = margin == -1 ? W - gw - x0 : W - gw - margin; y = (H - gh) / 2; break;
    case blGlyphTop: x = (W - gw) / 2; y = margin == -1 ? y0 : margin; break;
    case blGlyphBottom: x = (W - gw) / 2; y = margin == -1 ? H - gh - y0 : H - gh - margin; break;
  }
  if (Shifted()) ++x, ++y;
  return TRect(x, y, x + gw, y + gh);
}

TRect TacSpeedButtonHandler::CaptionRect() {
  TSpeedButton* b = Button();
  const TSize t = TextRectSize();
  const int W = Ctrl->Width(), H = Ctrl->Height(), s = Shifted() ? 1 : 0;
  const int spacing = b ? b->Spacing() : 0, margin = b ? b->Margin() : -1;
  const TButtonLayout layout = b ? b->Layout() : blGlyphLeft;
  int left = 0, top = 0;
  // Without a glyph the margin applies to the caption itself, measured from the edge the layout
  // names.
  if (GlyphWidth() == 0) {
    if (margin == -1) {
      left = (W - t.cx) / 2;
      top = (H - t.cy) / 2;
    } else {
      switch (layout) {
        case blGlyphLeft: left = margin; top = (H - t.cy) / 2; break;
        case blGlyphRight: left = W - margin - t.cx; top = (H - t.cy) / 2; break;
        case blGlyphTop: left = (W - t.cx) / 2; top = margin; break;
        case blGlyphBottom: left = (W - t.cx) / 2; top = H - margin - t.cy; break;
      }
    }
  } else {
    // Placing the caption from the glyph's rectangle carries the centring over: in an unpressed
    // button a glyph from 20 to 36 with spacing 4 puts the text at 40.
    const TRect g = ImgRect();
    switch (layout) {
      case blGlyphLeft: left = g.Right + spacing; top = (H - t.cy) / 2; break;
      case blGlyphRight: left = g.Left - spacing - t.cx; top = (H - t.cy) / 2; break;
      case blGlyphTop: left = (W - t.cx) / 2; top = g.Bottom + spacing - s; break;
      case blGlyphBottom: left = (W - t.cx) / 2; top = g.Top - spacing - t.cy; break;
    }
  }
  return TRect(left + s, top + s, left + t.cx + s, top + t.cy + s);
}

void TacSpeedButtonHandler::DoDrawText(const TRect& R, UINT Flags) {
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  c->Font()->Assign(Ctrl->Font());
  // DT_SINGLELINE is masked out because it would cancel the word wrapping the rectangle was
  // measured for. Hot and pressed share text state 1.
  DrawSkinControlText(c, Caption(), Ctrl->Enabled(), CurrentState() != 0 ? 1 : 0, *SkinData, Flags & ~UINT(DT_SINGLELINE),
                      R);
}

void TacSpeedButtonHandler::DrawCaption() {
  if (Caption().empty()) return;
  TCanvas* c = SkinData->FCacheBmp->Canvas();
  c->Font()->Assign(Ctrl->Font());
  SetBkMode(c->Handle(), TRANSPARENT);
  DoDrawText(CaptionRect(), DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS);
}

void TacSpeedButtonHandler::DrawGlyph() {
  TSpeedButton* b = Button();
  if (!b || b->Glyph()->Empty()) return;
  const int state = CurrentState();
  TacGlyphDrawInfo gi;
  gi.Glyph = b->Glyph();
  gi.NumGlyphs = b->NumGlyphs();
  gi.DstBmp = SkinData->FCacheBmp.get();
  gi.Rect = ImgRect();
  gi.Enabled = b->Enabled();
  gi.Down = b->Down();
  gi.State = std::min(state, 2);
  const TacSkinRecords* skin = SkinData->SkinManager();
  // Only a button at rest gets the grayed glyph, tinted with the section's normal colour; hot and
  // pressed ones skip this. Skinned() is tested before SkinIndex is used as an index into gd.
  if (state == 0 && SkinData->Skinned() && DiscoloredGlyphsOf(skin)) {
    gi.Grayed = true;
    gi.TintColor = skin->gd[size_t(SkinData->SkinIndex)].Props[0].Color;
  }
  DrawImageListItem(gi);
}

void TacSpeedButtonHandler::PrepareCache() {
  SkinData->PrepareCacheBmp();
  TBitmap* cache = SkinData->FCacheBmp.get();
  cache->Canvas()->Font()->Assign(Ctrl->Font());
  TacBackgroundInfo info;
  QueryParentBgInfo(info, Ctrl->Parent(), false);
  const TCacheInfo ci = CacheInfoFromBgInfo(info);
  // The parent has no image yet: the last one stays.
  if (ci.Ready && ci.Bmp && ci.Bmp->Width() == 0) return;
  cache->SetPixelFormat(pf32bit);
  cache->SetSize(Ctrl->Width(), Ctrl->Height());
  const int s = CurrentState();
  PaintControlItem(*SkinData, ci, cache, TPoint(Ctrl->Left(), Ctrl->Top()), TRect(0, 0, Ctrl->Width(), Ctrl->Height()), s,
                   true);
  RefreshBgFromParent(SkinData, s, 15);
  DrawCaption();
  DrawGlyph();
  // This comes last so that it works on the caption and glyph as well as on the section.
  if (!Ctrl->Enabled()) CopyParentBg(cache, 1, Ctrl->Parent(), SkinData->GetParentCache(), TPoint(Ctrl->Left(), Ctrl->Top()));
  SkinData->BGChanged = false;
}

void TacSpeedButtonHandler::AC_WMPaint(TMessage& Message) {
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  // A control without a window gets its DC in WParam; with none there is nothing to draw on. The
  // DC is shared, so its state is saved and put back.
  if (!dc) return;
  const int saved = SaveDC(dc);
  PrepareCache();
  RefreshBgFromParent(SkinData, 0, 15);
  BitBlt(dc, 0, 0, Ctrl->Width(), Ctrl->Height(), SkinData->FCacheBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  RestoreDC(dc, saved);
}

void TacSpeedButtonHandler::Repaint() {
  if (Ctrl && Ctrl->Visible()) Ctrl->Invalidate();
}

void TacSpeedButtonHandler::acWndProc(TMessage& Message) {
  // Skin notices name their manager in LParam. Those about another manager are not acted on but
  // passed along the chain.
  const bool own = Message.LParam == LPARAM(SkinManager.get());
  switch (Message.Msg) {
    case WM_DESTROY:
      if (Destroyed) break;
      // The parent's window ends: the button goes back to its own procedure first.
      GiveBack();
      // The message still has to reach the button's procedure after the unhooking. On false the
      // handler is gone, so Ctrl must not be written.
      if (!WndHook.CallNext(Message)) return;
      Ctrl = nullptr;
      return;
    case WM_PAINT:
      // A skin without the button's section gives it nothing to paint from: the button paints itself.
      if (!SkinData->Skinned()) break;
      AC_WMPaint(Message);
      return;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      SkinData->FMouseAbove = Message.Msg == CM_MOUSEENTER;
      // The flags are set before the message goes on, because the button's code may free the
      // handler and only a true answer allows touching it again.
      SkinData->BGChanged = true;
      if (!Forward(Message)) return;
      Repaint();
      return;
    case WM_SKINCOMMAND:
      switch (SkinCommandOf(Message)) {
        case SKC_SKINCHANGED:
          if (!own) break;
          HandleCommonMessage(Message, SkinData);
          return;
        case SKC_SKINREMOVED:
          if (!own || !Ctrl || (Ctrl->ComponentState() & csDestroying)) break;
          HandleCommonMessage(Message, SkinData);
          // Invalidating only marks the area, so the paint arrives after GiveBack and the button
          // then draws itself without the skin.
          Repaint();
          GiveBack();
          return;
        case SKC_SKINLOADED:
          if (!own) break;
          HandleCommonMessage(Message, SkinData);
          Repaint();
          return;
        case SKC_REFRESH:
          if (!SkinData->CheckUpdating(false)) break;
          SkinData->FUpdating = false;
          return;
        case SKC_ISSKINNED:
          Message.Result = 1;
          return;
        case SKC_INVALIDATE:
          SkinData->FUpdating = false;
          SkinData->BGChanged = true;
          Repaint();
          return;
        case SKC_GETAPPLICATION:
          Message.Result = LRESULT(Application);
          return;
        case SKC_GETSTATESKIN:
          HandleCommonSkinCommand(Message, SkinData);
          return;
      }
      break;
  }
  (void)Forward(Message);  // the last step
}
