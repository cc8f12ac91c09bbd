// Speed buttons and bitmap buttons.

#include "platform/vcl/Buttons.h"

#include <algorithm>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"

namespace {

// Reads blue, green and red from four-byte pixels, so the bitmap must already be pf32bit. X and Y
// are not range checked; the caller bounds them.
COLORREF PixelAt(TBitmap* Bitmap, int X, int Y) {
  const auto* row = static_cast<const uint8_t*>(Bitmap->ScanLine(Y));
  return RGB(row[X * 4 + 2], row[X * 4 + 1], row[X * 4]);
}

// The glyph frame for a state: up, disabled, clicked, down; the up frame when the strip has no such frame.
int GlyphFrame(TButtonState State, int NumGlyphs) {
  // With a two-frame strip, bsDisabled gives 1 and is used, while bsDown gives 2, which is not
  // below 2, and falls back to frame 0.
  const int index = State == bsDisabled ? 1 : State == bsDown ? 2 : State == bsExclusive ? 3 : 0;
  return index < NumGlyphs ? index : 0;
}

}  // namespace

// Works on a 32-bit copy so that PixelAt can read it and the glyph keeps its own pixel format.
// Source.Left and Source.Top land on X, Y. False means a canvas step reported failure, and the
// caller must stop drawing too.
bool DrawDisabledGlyph(TCanvas* Canvas, int X, int Y, TBitmap* Glyph, const TRect& Source) {
  TBitmap copy;
  copy.Assign(Glyph);
  copy.SetPixelFormat(pf32bit);
  // PixelAt returns plain RGB values, so the transparent colour is resolved to the same form
  // before the two are compared.
  const COLORREF key = ColorToRGB(Glyph->TransparentColor());
  // The highlight one pixel down and right, then the shadow over it: an embossed shape.
  for (TColor colour : {clBtnHighlight, clBtnShadow}) {
    // With X and Y at 10 and Source starting at 0, 0, the glyph pixel (5, 4) sets a highlight at
    // (16, 15) and then a shadow at (15, 14).
    const int d = colour == clBtnHighlight ? 1 : 0;
    const COLORREF c = ColorToRGB(colour);
    for (int y = Source.Top; y < Source.Bottom && y < copy.Height(); ++y)
      for (int x = Source.Left; x < Source.Right && x < copy.Width(); ++x)
        if (PixelAt(&copy, x, y) != key && !Canvas->SetPixels(X + x - Source.Left + d, Y + y - Source.Top + d, TColor(c)))
          return false;
  }
  return true;
}

// Measures the caption, places glyph and text as one block along the layout's axis, then draws the
// glyph and the text. False comes only from the embossed glyph path and tells the caller to touch
// the canvas no further.
bool DrawButtonContent(TCanvas* Canvas, const TRect& Rect, TBitmap* Glyph, int NumGlyphs, TButtonState State,
                       const String& Caption, TButtonLayout Layout, int Margin, int Spacing, TFont* Font,
                       int Offset) {
  // Keeps the divisions below from dividing by zero. The width test after it rules out frames that
  // would be zero pixels wide.
  NumGlyphs = std::max(1, NumGlyphs);
  const bool hasGlyph = Glyph && !Glyph->Empty() && Glyph->Width() >= NumGlyphs;
  const int gw = hasGlyph ? Glyph->Width() / NumGlyphs : 0, gh = hasGlyph ? Glyph->Height() : 0;
  Canvas->SetFont(Font);
  TSize ts{0, 0};
  if (!Caption.empty()) {
    // DT_CALCRECT draws nothing and writes the needed size into calc. The font has to be selected
    // before this, or the size would belong to another font.
    RECT calc{0, 0, Rect.Width(), 0};
    DrawText(Canvas->Handle(), Caption.c_str(), -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    ts = TSize{calc.right - calc.left, calc.bottom - calc.top};
  }
  const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
  // The gap counts only when there are two things to separate, and a negative Spacing acts as 0.
  const int space = hasGlyph && !Caption.empty() ? std::max(0, Spacing) : 0;
  const int extent = horizontal ? Rect.Width() : Rect.Height();
  const int total = horizontal ? gw + space + ts.cx : gh + space + ts.cy;
  // A negative Margin centres the block. Width 75 with a 16 pixel glyph, a gap of 4 and 30 pixels
  // of text gives a total of 50 and a start of 12; glyph left then puts the glyph at 12 and the
  // text at 32. A block larger than the button gets a negative start and overhangs both ends.
  const int start = Margin < 0 ? (extent - total) / 2 : Margin;
  // Positions along the layout's axis; the other axis is centred.
  int glyphAt = start, textAt = start + (hasGlyph ? (horizontal ? gw : gh) + space : 0);
  if (Layout == blGlyphRight || Layout == blGlyphBottom) {
    // Text comes first here: in the same example the text is at 12 and the glyph at 12 + 30 + 4 =
    // 46.
    textAt = start;
    glyphAt = start + (horizontal ? ts.cx : ts.cy) + space;
  }
  TPoint gp, tp;
  if (horizontal) {
    gp = TPoint(Rect.Left + glyphAt, Rect.Top + (Rect.Height() - gh) / 2);
    tp = TPoint(Rect.Left + textAt, Rect.Top + (Rect.Height() - ts.cy) / 2);
  } else {
    gp = TPoint(Rect.Left + (Rect.Width() - gw) / 2, Rect.Top + glyphAt);
    tp = TPoint(Rect.Left + (Rect.Width() - ts.cx) / 2, Rect.Top + textAt);
  }
  gp = TPoint(gp.X + Offset, gp.Y + Offset);
  tp = TPoint(tp.X + Offset, tp.Y + Offset);
  if (hasGlyph) {
    const int frame = GlyphFrame(State, NumGlyphs);
    const TRect source = Bounds(frame * gw, 0, gw, gh);
    // A strip of two or more frames brings its own disabled picture as frame 1; a single frame is
    // embossed instead.
    if (State == bsDisabled && NumGlyphs < 2) {
      if (!DrawDisabledGlyph(Canvas, gp.X, gp.Y, Glyph, source)) return false;
    } else {
      TransparentBlt(Canvas->Handle(), gp.X, gp.Y, gw, gh, Glyph->Canvas()->Handle(), source.Left, 0, gw, gh,
                     ColorToRGB(Glyph->TransparentColor()));
    }
  }
  if (Caption.empty()) return true;
  HDC dc = Canvas->Handle();
  SetBkMode(dc, TRANSPARENT);
  RECT tr = Bounds(tp.X, tp.Y, ts.cx, ts.cy);
  if (State == bsDisabled) {
    // The same embossing as for the glyph: a highlight copy one pixel down and right, then the
    // shadow-coloured text over it at the true position.
    RECT o = tr;
    OffsetRect(&o, 1, 1);
    SetTextColor(dc, ColorToRGB(clBtnHighlight));
    DrawText(dc, Caption.c_str(), -1, &o, DT_SINGLELINE | DT_CENTER);
    SetTextColor(dc, ColorToRGB(clBtnShadow));
  } else {
    SetTextColor(dc, ColorToRGB(Font->Color()));
  }
  DrawText(dc, Caption.c_str(), -1, &tr, DT_SINGLELINE | DT_CENTER);
  return true;
}

// ---- TButtonGlyph ----

TButtonGlyph::TButtonGlyph() {
  // The handler holds this, so it is valid only while the object stays at its address. Edits made
  // inside the bitmap reach GlyphChanged the same way as the setters below.
  FGlyph.OnChange = [this](TObject*) { GlyphChanged(); };
}

void TButtonGlyph::SetNumGlyphs(int Value) {
  // The upper limit matches the four frames GlyphFrame can choose from.
  FNumGlyphs = std::clamp(Value, 1, 4);
  GlyphChanged();
}

void TButtonGlyph::SetLayout(TButtonLayout Value) {
  FLayout = Value;
  GlyphChanged();
}

void TButtonGlyph::SetMargin(int Value) {
  // Stored as given: a negative value is the request to centre the content.
  FMargin = Value;
  GlyphChanged();
}

void TButtonGlyph::SetSpacing(int Value) {
  FSpacing = Value;
  GlyphChanged();
}

bool TButtonGlyph::DrawContent(TCanvas* Canvas, const TRect& Rect, TButtonState State, const String& Caption,
                               TFont* Font, int Offset) {
  return DrawButtonContent(Canvas, Rect, &FGlyph, FNumGlyphs, State, Caption, FLayout, FMargin, FSpacing, Font, Offset);
}

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  // Capture lets the button see moves and the release outside its bounds, which the press tracking
  // in WndProc relies on. The assignment replaces the whole set rather than adding to it.
  ControlStyle = TControlStyle{csCaptureMouse, csDoubleClicks};
  FWidth = 23;
  FHeight = 22;
}

void TSpeedButton::SetFlat(bool Value) {
  FFlat = Value;
  Invalidate();
}

void TSpeedButton::SetGroupIndex(int Value) {
  FGroupIndex = Value;
  // A button that is down when it joins a group raises the one already down there.
  UpdateExclusive();
}

// Requests that break the group's rules are dropped without an error, so a caller that needs the
// outcome must read FDown afterwards.
void TSpeedButton::SetDown(bool Value) {
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown) return;
  // A grouped button that is down stays down until another of its group goes down.
  if (FDown && !FAllowAllUp) return;
  FDown = Value;
  FState = Value ? bsExclusive : bsUp;
  Invalidate();
  // FDown must be set by now, because UpdateExclusive raises the others only when this button is
  // down.
  if (Value) UpdateExclusive();
}

void TSpeedButton::SetAllowAllUp(bool Value) {
  FAllowAllUp = Value;
  UpdateExclusive();
}

// Makes this button's state hold for its group, which means the speed buttons with the same parent
// and the same non-zero GroupIndex. Without a parent nothing happens. When this button is up, only
// AllowAllUp is passed on.
void TSpeedButton::UpdateExclusive() {
  if (FGroupIndex == 0 || !FParent) return;
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    auto* b = dynamic_cast<TSpeedButton*>(FParent->Controls(i));
    if (!b || b == this || b->FGroupIndex != FGroupIndex) continue;
    if (FDown && b->FDown) {
      // The fields are written directly because SetDown(false) would refuse to raise a button
      // whose FAllowAllUp is false.
      b->FDown = false;
      b->FState = bsUp;
      b->Invalidate();
    }
    // The flag belongs to the group as a whole, so the button updated last decides it for the
    // others.
    b->FAllowAllUp = FAllowAllUp;
  }
}

void TSpeedButton::SetTransparent(bool Value) {
  FTransparent = Value;
  if (Value) ControlStyle.Exclude(csOpaque);
  else ControlStyle.Include(csOpaque);
  Invalidate();
}

void TSpeedButton::SetText(const String& Value) {
  TGraphicControl::SetText(Value);
  Invalidate();
}

bool TSpeedButton::Click() { return TGraphicControl::Click(); }

void TSpeedButton::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  // Both the momentary press and the held-down state look sunken and shift the content by one
  // pixel.
  const bool pressed = FState == bsDown || FState == bsExclusive;
  // A flat button shows its frame only while pressed, or while enabled with the mouse over it.
  const bool framed = !FFlat || (FMouseInControl && FEnabled) || pressed;
  // The canvas's change events may free it with the button: the paint stops at the first step that says so.
  if (!FTransparent || !FFlat) {
    // The background is left alone only when the button is both transparent and flat. A held-down
    // button is filled lighter until the mouse is over it.
    c->Brush()->SetColor(FState == bsExclusive && !FMouseInControl ? cl3DLight : FColor);
    if (!c->FillRect(r)) return;
  }
  // The frame works on a copy of r, so the content is still laid out in the full client area.
  // Swapping the two colours turns the raised edge into a sunken one.
  if (TRect edge = r;
      framed && !Frame3D(c, edge, pressed ? clBtnShadow : clBtnHighlight, pressed ? clBtnHighlight : clBtnShadow, 1))
    return;
  return (void)DrawContent(c, r, FEnabled ? FState : bsDisabled, FText, &FFont, pressed ? 1 : 0);
}

// A press starts at button down, follows the mouse through FDragging, and ends either at the
// release, which may click, or at the loss of capture, which does not.
void TSpeedButton::WndProc(TMessage& Message) {
  const TPoint p(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (FEnabled) {
        // A button that is already down keeps its look, but the drag still starts so that the
        // release can raise it.
        if (!FDown) {
          FState = bsDown;
          Invalidate();
        }
        FDragging = true;
      }
      break;
    case WM_MOUSEMOVE:
      if (FDragging) {
        // Dragging outside shows the resting look again, and coming back shows the press, so the
        // user sees whether a release would click.
        const TButtonState now = ClientRect().Contains(p) ? bsDown : FDown ? bsExclusive : bsUp;
        if (now != FState) {
          FState = now;
          Invalidate();
        }
      }
      break;
    case WM_LBUTTONUP:
      if (FDragging) {
        // Cleared before any program code runs, so a WM_CAPTURECHANGED arriving during the release
        // finds no press left to cancel.
        FDragging = false;
        // Taken before the inherited handling, since a handler could move or resize the button.
        const bool inside = ClientRect().Contains(p);
        if (FGroupIndex == 0) {
          FState = bsUp;
          Invalidate();
        } else if (inside) {
          SetDown(!FDown);
          // SetDown may refuse, as when the group's only down button is clicked without
          // AllowAllUp. FState would then still be bsDown from the press, so it is derived again
          // from FDown.
          FState = FDown ? bsExclusive : bsUp;
          Invalidate();
        } else {
          FState = FDown ? bsExclusive : bsUp;
          Invalidate();
        }
        // The release's handling runs the program's OnMouseUp, which may free the button.
        const TFreeWatch self(this);
        TGraphicControl::WndProc(Message);
        if (self.Gone()) return;
        // Click comes last because nothing here touches the button after it. Returning keeps the
        // release from reaching the inherited procedure a second time.
        if (inside) (void)Click();
        return;
      }
      break;
    case WM_CAPTURECHANGED:
      // The press ended elsewhere: no click, the button looks as before it.
      if (FDragging) {
        FDragging = false;
        FState = FDown ? bsExclusive : bsUp;
        Invalidate();
      }
      break;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      // Only the flat look gains or loses its frame with the mouse, so other buttons are not
      // repainted for it.
      FMouseInControl = Message.Msg == CM_MOUSEENTER;
      if (FFlat) Invalidate();
      break;
    case CM_ENABLEDCHANGED:
      Invalidate();
      break;
  }
  TGraphicControl::WndProc(Message);
}

// ---- TBitBtn ----

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

void TBitBtn::CreateParams(TCreateParams& Params) {
  TButton::CreateParams(Params);
  // The button type is a value within the masked bits, so owner drawing displaces the default push
  // button type. DrawItem therefore marks the default button itself.
  Params.Style = (Params.Style & ~DWORD(BS_TYPEMASK)) | BS_OWNERDRAW;
}

void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  struct KindInfo {
    const char* caption;
    int result;
    bool isDefault, isCancel;
  };
  // Indexed by the TBitBtnKind value, so the rows must keep the order of the enumeration:
  // bkCancel, for example, is row 2.
  static const KindInfo kinds[] = {
      {"", mrNone, false, false},        {"OK", mrOk, true, false},        {"Cancel", mrCancel, false, true},
      {"&Help", mrNone, false, false},   {"&Yes", mrYes, true, false},     {"&No", mrNo, false, true},
      {"&Close", mrNone, false, false},  {"Abort", mrAbort, false, true},  {"&Retry", mrRetry, false, false},
      {"&Ignore", mrIgnore, false, false}, {"&All", mrAll, true, false},
  };
  // A custom kind leaves caption, modal result and the default and cancel flags as they are.
  if (Value == bkCustom) return;
  const KindInfo& k = kinds[Value];
  SetModalResult(k.result);
  SetDefault(k.isDefault);
  SetCancel(k.isCancel);
  // The caption's change runs the program's code (the button's window procedure), which may free the button.
  SetCaption(k.caption);
}

void TBitBtn::DrawItem(const DRAWITEMSTRUCT& Item) {
  TCanvas canvas;
  canvas.SetHandle(Item.hDC);
  TRect r = Item.rcItem;
  const bool pressed = Item.itemState & ODS_SELECTED;
  const bool focused = Item.itemState & ODS_FOCUS;
  // A canvas of this drawing alone, which no program's change event reaches; its end lets go of the DC.
  canvas.Brush()->SetColor(FColor);
  if (!canvas.FillRect(r)) return;
  if (focused || Default()) {
    // The focused or default button gets an outer frame, and everything after it is drawn one
    // pixel further in.
    canvas.Brush()->SetColor(clWindowFrame);
    if (!canvas.FrameRect(r)) return;
    r = TRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  }
  TRect edge = r;
  if (!(pressed ? Frame3D(&canvas, edge, clBtnShadow, clBtnShadow, 1)
                : Frame3D(&canvas, edge, clBtnHighlight, cl3DDkShadow, 1)))
    return;
  // Disabled wins over pressed. bsExclusive does not occur here, so a fourth glyph frame is not
  // shown.
  const TButtonState state = !FEnabled ? bsDisabled : pressed ? bsDown : bsUp;
  if (!DrawContent(&canvas, r, state, Caption(), &FFont, pressed ? 1 : 0) || !focused) return;
  // The focus rectangle lies three pixels inside r, which focus has already shrunk by one. An item
  // of 0, 0, 75, 25 gives 4, 4, 71, 21.
  canvas.Brush()->SetColor(clBtnShadow);
  return (void)canvas.FrameRect(TRect(r.Left + 3, r.Top + 3, r.Right - 3, r.Bottom - 3));
}

void TBitBtn::WndProc(TMessage& Message) {
  // LParam points to the drawing request. Result reports it as handled, and the inherited
  // procedure is skipped so that it does not handle the request as well.
  if (Message.Msg == CN_DRAWITEM) {
    DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(Message.LParam));
    Message.Result = TRUE;
    return;
  }
  TButton::WndProc(Message);
}

// ---- Published properties ----

namespace {
// Appends the glyph properties shared by both button classes to the class's own list. T must offer
// the matching getters and setters. Glyph has no setter here: the object it returns is edited in
// place.
template <class T>
std::vector<TPropInfo> GlyphProps(std::vector<TPropInfo> Own) {
  const std::vector<String> layouts{"blGlyphLeft", "blGlyphRight", "blGlyphTop", "blGlyphBottom"};
  Own.push_back(ObjectProp<T>("Glyph", pkPicture, [](T* c) { return c->Glyph(); }));
  Own.push_back(IntProp<T>("NumGlyphs", [](T* c) { return c->NumGlyphs(); }, [](T* c, int v) { c->SetNumGlyphs(v); }));
  Own.push_back(EnumProp<T, TButtonLayout>("Layout", layouts, [](T* c) { return c->Layout(); },
                                           [](T* c, TButtonLayout v) { c->SetLayout(v); }));
  Own.push_back(IntProp<T>("Margin", [](T* c) { return c->Margin(); }, [](T* c, int v) { c->SetMargin(v); }));
  Own.push_back(IntProp<T>("Spacing", [](T* c) { return c->Spacing(); }, [](T* c, int v) { c->SetSpacing(v); }));
  return Own;
}
}  // namespace

// Values pass through the ordinary setters, so their rules apply here too. Down set while
// GroupIndex is still 0 is lost, so GroupIndex has to be applied first; it is listed ahead of
// Down.
void RegisterButtonsClasses() {
  RegisterPropertyClass<TSpeedButton, TGraphicControl>(
      "TSpeedButton",
      GlyphProps<TSpeedButton>(
          {BoolProp<TSpeedButton>("Flat", [](TSpeedButton* c) { return c->Flat(); }, [](TSpeedButton* c, bool v) { c->SetFlat(v); }),
           IntProp<TSpeedButton>("GroupIndex", [](TSpeedButton* c) { return c->GroupIndex(); },
                                 [](TSpeedButton* c, int v) { c->SetGroupIndex(v); }),
           BoolProp<TSpeedButton>("AllowAllUp", [](TSpeedButton* c) { return c->AllowAllUp(); },
                                  [](TSpeedButton* c, bool v) { c->SetAllowAllUp(v); }),
           BoolProp<TSpeedButton>("Down", [](TSpeedButton* c) { return c->Down(); }, [](TSpeedButton* c, bool v) { c->SetDown(v); }),
           BoolProp<TSpeedButton>("Transparent", [](TSpeedButton* c) { return c->Transparent(); },
                                  [](TSpeedButton* c, bool v) { c->SetTransparent(v); })}));
  // Setting any Kind but bkCustom overwrites caption, modal result, default and cancel, so
  // differing values for those must be applied after it.
  RegisterPropertyClass<TBitBtn, TButton>(
      "TBitBtn",
      GlyphProps<TBitBtn>({EnumProp<TBitBtn, TBitBtnKind>(
          "Kind", {"bkCustom", "bkOK", "bkCancel", "bkHelp", "bkYes", "bkNo", "bkClose", "bkAbort", "bkRetry", "bkIgnore", "bkAll"},
          [](TBitBtn* c) { return c->Kind(); }, [](TBitBtn* c, TBitBtnKind v) { c->SetKind(v); })}));
}
