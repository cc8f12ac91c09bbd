// Title buttons of a skinned form: painting them into the painted image by
// state, repainting one alone on screen from the saved background under the
// buttons, the hint of a user button, and the hit codes of the title, the
// sizing edges, the menu line and the size grip.

#include <algorithm>
#include <utility>

#include "skin/controls/acAlphaHints.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sSkinProviderScrolls.h"
#include "skin/forms/sTitleBar.h"

namespace {


const TsMaskData* GlyphMask(const TacSkinRecords* S, TacTitleGlyph Glyph) {
  if (!S || Glyph >= tgNone) return nullptr;
  const int i = S->ConstData.TitleGlyphs[Glyph];
  return S->IsValidImgIndex(i) ? &S->ma[size_t(i)] : nullptr;
}

// A maximised MDI child's button in the menu line, drawn with lines of the line's text colour, which stands out
// against the line as its items' text does (the skin's small title glyphs are made for its title bar): a bar, a box,
// two boxes or a cross; a hot button framed, a pressed one framed with its glyph a pixel down and right, a disabled
// one halfway to the line's own colour.
void PaintMenuLineButton(const TacSkinRecords* S, TBitmap* Img, const TRect& R, TacTitleGlyph Glyph, int State,
                         bool Disabled) {
  const int line = S ? S->ConstData.Sections[ssMenuLine] : -1;
  const bool valid = S && S->IsValidSkinIndex(line);
  TColor color = valid ? S->gd[size_t(line)].Props[0].FontColor.Color : clBlack;
  if (Disabled) {
    const TColor under = valid ? S->gd[size_t(line)].Props[0].Color : clWhite;
    color = MixColors(color, under, 127);
  }
  const uint32_t pixel = SwapRedBlue(uint32_t(ColorToRGB(color))) | 0xFF000000u;
  auto fill = [&](int L, int T, int Rt, int B) {
    for (int y = std::max(T, 0); y < std::min(B, Img->Height()); ++y)
      for (int x = std::max(L, 0); x < std::min(Rt, Img->Width()); ++x) SetPixel32(Img, x, y, pixel);
  };
  auto box = [&](int L, int T, int Size) {  // a window: its title two pixels high
    fill(L, T, L + Size, T + 2);
    fill(L, T, L + 1, T + Size);
    fill(L + Size - 1, T, L + Size, T + Size);
    fill(L, T + Size - 1, L + Size, T + Size);
  };
  if (State > 0) {
    fill(R.Left, R.Top, R.Right, R.Top + 1);
    fill(R.Left, R.Bottom - 1, R.Right, R.Bottom);
    fill(R.Left, R.Top, R.Left + 1, R.Bottom);
    fill(R.Right - 1, R.Top, R.Right, R.Bottom);
  }
  const int side = std::min(R.Width(), R.Height()) - 6;
  if (side < 5) return;
  const int shift = State == 2 ? 1 : 0;
  const int l = R.Left + (R.Width() - side) / 2 + shift, t = R.Top + (R.Height() - side) / 2 + shift;
  switch (Glyph) {
    case tgSmallMin: fill(l + 1, t + side - 2, l + side - 1, t + side); break;
    case tgSmallMax: box(l, t, side); break;
    case tgSmallNormal: {
      // The window behind shows its title and right edge beside the one in front.
      const int small = side * 2 / 3, d = side - small;
      box(l, t + d, small);
      fill(l + d, t, l + side, t + 2);
      fill(l + side - 1, t, l + side, t + small);
      fill(l + d, t, l + d + 1, t + d);
      fill(l + small, t + small - 1, l + side, t + small);
      break;
    }
    case tgSmallClose:
      for (int i = 0; i < side; ++i) {
        fill(l + i, t + i, l + i + 2, t + i + 1);
        fill(l + side - 2 - i, t + i, l + side - i, t + i + 1);
      }
      break;
    default: break;
  }
}

}  // namespace

void DrawTitleGlyph(TBitmap* Image, TBitmap* Glyph, const TRect& R, int W, int H, bool Pressed) {
  if (!Glyph || Glyph->Empty() || Glyph->Width() == 0) return;
  const int x = R.Left + (W - Glyph->Width()) / 2 + (Pressed ? 1 : 0);
  const int y = R.Top + (H - Glyph->Height()) / 2 + (Pressed ? 1 : 0);
  const int w = Glyph->Width(), h = Glyph->Height();
  if (Glyph->PixelFormat() == pf32bit) {
    BlendBitmapOver(TRect(x, y, x + w, y + h), TRect(0, 0, w, h), Image, false, EmptyCI, Glyph);
    return;
  }
  // Another format: copied through a 32-bit copy, its key pixels left out.
  auto copy = NewBitmap32(w, h);
  BitBlt(copy->Canvas()->Handle(), 0, 0, w, h, Glyph->Canvas()->Handle(), 0, 0, SRCCOPY);
  const uint32_t key = SwapRedBlue(uint32_t(ColorToRGB(Glyph->TransparentColor()))) & 0xFFFFFF;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const uint32_t p = GetPixel32(copy.get(), col, row) & 0xFFFFFF;
      if (p != key && x + col >= 0 && x + col < Image->Width())
        SetPixel32(Image, x + col, y + row, p | 0xFF000000u);
    }
}

// ---- Painting into the image ----

void TsSkinProvider::PaintTitleButton(TsCaptionButton& Button, bool Enabled) {
  const TsMaskData* m = GlyphMask(Skin(), Button.cpGlyphType);
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (!m || !img || Button.cpRect.Width() <= 0) return;
  const bool dimmed = !(FormActive && Enabled && Form->Enabled());
  // A running animation draws its own frames over frame 0.
  const bool plain = Button.cpState == 0 || Button.cpTimer;
  const int state = Button.cpTimer ? 0 : std::max(0, Button.cpState);
  PaintMaskFrame(img, Button.cpRect.TopLeft(), state, SelfCacheInfo(img), *m, plain && dimmed ? 2 : 1);
}

bool TsSkinProvider::PaintTitleButtons(int W) {
  if (!HaveBorder(this)) return true;
  TBitmap* img = FCommonData->FCacheBmp.get();
  RestoreButtonsBackground(W);
  if (SystemMenu && Form->BorderIcons().Contains(biSystemMenu)) {
    PaintTitleButton(ButtonClose, SystemMenu->VisibleClose() && SystemMenu->EnabledClose());
    if (SystemMenu->VisibleMax()) PaintTitleButton(ButtonMax, SystemMenu->EnabledMax());
    if (SystemMenu->VisibleMin()) PaintTitleButton(ButtonMin, SystemMenu->EnabledMin());
    if (Form->BorderIcons().Contains(biHelp)) PaintTitleButton(ButtonHelp, true);
  }
  for (int i = 0; i < FTitleButtons->Count(); ++i) {
    TsTitleButton* b = FTitleButtons->Items(i);
    if (!b->Visible()) continue;
    PaintTitleButton(b->Data, b->Enabled());
    b->Data.cpHitCode = unsigned(HTUDBTN + i);
    DrawTitleGlyph(img, b->Glyph(), b->Data.cpRect, UserButtonWidth(b), TitleBtnHeight(), false);
  }
  if (!PaintTitleBarItems(this, W)) return false;

  // The buttons of a maximized MDI child in the MDI form's menu line.
  if (img && MDIChildMaximizedWithMenu(this) && ChildProvider && ChildProvider->SystemMenu) {
    const TacSkinRecords* s = Skin();
    const TsMaskData* close = GlyphMask(s, tgSmallClose);
    const int w = close ? close->Width : 16, h = close ? close->Height : 16;
    const TRect sh = ShadowSize();
    HWND wnd = Form->Handle();
    const int y = SysBorderWidthNoEx(wnd, BorderForm, true) + CaptionHeight(true) + sh.Top + (MenuHeight() - h) / 2 +
                  (LinesCount() - 1) * MenuHeight();
    const int sysBW = SysBorderWidth(wnd, BorderForm, true);
    TsSystemMenu* child = ChildProvider->SystemMenu;
    auto draw = [&](TsCaptionButton& B, TacTitleGlyph Glyph, bool Enabled) {
      PaintMenuLineButton(s, img, B.cpRect, Glyph, std::max(0, B.cpState), !Enabled);
    };
    MDIMin.cpRect = Bounds(W - sysBW - 3 * w - sh.Right - 3, y, w, h);
    if (child->EnabledMin()) draw(MDIMin, MDIMin.cpGlyphType, FormActive);
    MDIMax.cpRect = Bounds(W - sysBW - 2 * w - sh.Right - 2, y, w, h);
    draw(MDIMax, ChildProvider->Form->WindowState() == wsMaximized ? tgSmallNormal : MDIMax.cpGlyphType,
         FormActive && child->EnabledRestore());
    MDIClose.cpRect = Bounds(W - sysBW - w - sh.Right - 1, y, w, h);
    draw(MDIClose, MDIClose.cpGlyphType, FormActive);
  }
  return true;
}

// TempBmp holds the image's strip under the buttons, its right edge one pixel
// left of the image's right edge.
void TsSkinProvider::SaveButtonsBackground(int W, bool Full) {
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (!img || !TempBmp) return;
  HWND h = Form->Handle();
  const TRect sh = ShadowSize();
  const int w = SysBorderWidth(h, BorderForm, true) + ButtonsWidth() + sh.Right + 10;
  const int ht = SysBorderWidth(h, BorderForm, false) + SysBorderWidthNoEx(h, BorderForm, true) + CaptionHeight(true) +
                 MenuHeight() + sh.Top;
  TempBmp->SetPixelFormat(img->PixelFormat());
  TempBmp->SetSize(std::max(0, w), std::max(0, ht));
  const int rows = Full ? ht : SysBorderWidthNoEx(h, BorderForm, true) + CaptionHeight(true);
  BitBlt(TempBmp->Canvas()->Handle(), 0, 0, w, rows, img->Canvas()->Handle(), W - w - 1, 0, SRCCOPY);
}

void TsSkinProvider::RestoreButtonsBackground(int W) {
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (!img || !TempBmp || TempBmp->Width() == 0) return;
  BitBlt(img->Canvas()->Handle(), W - TempBmp->Width() - 1, 0, TempBmp->Width(), TempBmp->Height(),
         TempBmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// ---- Repainting one button on screen ----

TPoint TsSkinProvider::ImageToWindow(TPoint P) {
  // The image and the window share coordinates without extended borders; with them (the menu line's
  // buttons and items) the form lies inside the image at the border window's offsets.
  if (BorderForm) {
    const TRect sh = ShadowSize();
    P.X -= DiffBorder(BorderForm) + sh.Left;
    P.Y -= FormZoomed(Form) ? (FSysExHeight ? sh.Top + DiffTitle(BorderForm) + 4 : BorderForm->OffsetY())
                        : DiffTitle(BorderForm) + sh.Top;
  }
  return P;
}

bool TsSkinProvider::RepaintButton(int HitCode) {
  TsCaptionButton* B = nullptr;
  TsTitleButton* user = nullptr;
  switch (HitCode) {
    case HTMINBUTTON: B = &ButtonMin; break;
    case HTMAXBUTTON: B = &ButtonMax; break;
    case HTCLOSE: B = &ButtonClose; break;
    case HTHELP: B = &ButtonHelp; break;
    case HTMDICLOSE:
      if (!MDIChildMaximizedWithMenu(this)) return true;
      B = &MDIClose;
      break;
    case HTMDIMAX: B = &MDIMax; break;
    case HTMDIMIN: B = &MDIMin; break;
    default:
      if (HitCode >= HTUDBTN && HitCode < HTUDBTN + FTitleButtons->Count()) {
        user = FTitleButtons->Items(HitCode - HTUDBTN);
        if (!user->Visible()) return true;
        B = &user->Data;
      }
      if (TacTitleBarItem* item = TitleBarItemOf(this, HitCode)) {
        // Items fade through their own layered window.
        if (!item->Visible()) return true;
        return AnimateTitleItem(this, item, item->State() != 0);
      }
  }
  TBitmap* img = FCommonData->FCacheBmp.get();
  const TacSkinRecords* s = Skin();
  if (!B || !img || !s || !Form->HandleAllocated() || B->cpRect.Width() <= 0) return true;
  // Buttons of a top-level form fade between their looks while the manager lets them glow or the
  // title lies in the border window (which only a fade reaches), whatever the form's state then;
  // without one, not while an animation owns the form. The first-activation mark stays for good
  // and is no such state.
  TsSkinManager* sm = Manager();
  const bool animated = (HitCode < HTMDICLOSE || HitCode > HTMDIMIN) && ((sm && sm->Effects.AllowGlowing) || BorderForm) &&
                        (BorderForm || (FormState() & ~unsigned(FS_ACTIVATED)) == 0) && !Form->Parent() &&
                        Form->FormStyle() != fsMDIChild;
  if (animated) {
    const int steps = sm && sm->Effects.AllowAnimation ? 10 : 1;
    switch (B->cpState) {
      case 1: AnimateCaptionButton(B, 1, steps, true, this); return true;
      case 2: AnimateCaptionButton(B, 2, 1, true, this); return true;
      default: AnimateCaptionButton(B, 0, steps, false, this); return true;
    }
  }

  // The background first, from the strip saved under the buttons.
  if (B->cpRect.Left > FIconRect.Right && TempBmp && TempBmp->Width() > 0) {
    // The strip ends one pixel left of the image's right edge, so its X is one more than the width alone gives.
    const int tx = TempBmp->Width() + B->cpRect.Left - CaptionWidth() + 1;
    BitBlt(img->Canvas()->Handle(), B->cpRect.Left, B->cpRect.Top, B->cpRect.Width(), B->cpRect.Height(),
           TempBmp->Canvas()->Handle(), tx, B->cpRect.Top, SRCCOPY);
  }

  // The glyph for the code and the window state.
  TacTitleGlyph glyph = B->cpGlyphType;
  bool disabled = false;
  TsSystemMenu* child = ChildProvider ? ChildProvider->SystemMenu : nullptr;
  if (HitCode == HTMAXBUTTON && FormZoomed(Form)) {
    glyph = tgNormal;
  } else if (HitCode == HTMDIMAX) {
    glyph = ChildProvider && ChildProvider->Form->WindowState() == wsMaximized ? tgSmallNormal : tgSmallMax;
    disabled = !(child && child->EnabledRestore());
  } else if (HitCode == HTMDIMIN) {
    if (!(child && child->EnabledMin())) glyph = tgNone;
  } else if (FormIconic(Form)) {
    if (HitCode == HTMINBUTTON) {
      glyph = tgNormal;
    } else if (HitCode == HTMAXBUTTON) {
      glyph = tgMax;
      disabled = !(SystemMenu && SystemMenu->EnabledMax());
    }
  }
  if (HitCode >= HTMDICLOSE && HitCode <= HTMDIMIN) {
    PaintMenuLineButton(s, img, B->cpRect, glyph, std::max(0, B->cpState),
                        disabled || (B->cpState <= 0 && !FormActive));
  } else if (const TsMaskData* m = GlyphMask(s, glyph)) {
    const int state = std::max(0, B->cpState);
    if (!user) {
      const bool faded = (disabled || state == 0) && (disabled || !FormActive);
      PaintMaskFrame(img, B->cpRect.TopLeft(), state, SelfCacheInfo(img), *m, faded ? 2 : 1);
    } else if (user->UseSkinData()) {
      PaintMaskFrame(img, B->cpRect.TopLeft(), state, SelfCacheInfo(img), *m, state == 0 && !FormActive ? 2 : 1);
    }
  }
  if (user)
    DrawTitleGlyph(img, user->Glyph(), B->cpRect, B->cpRect.Width(), B->cpRect.Height(), B->cpState == 2);

  const TPoint at = ImageToWindow(B->cpRect.TopLeft());
  HDC dc = GetWindowDC(Form->Handle());
  BitBlt(dc, at.X, at.Y, B->cpRect.Width(), B->cpRect.Height(), img->Canvas()->Handle(), B->cpRect.Left,
         B->cpRect.Top, SRCCOPY);
  ReleaseDC(Form->Handle(), dc);

  // A hot system button glows while the manager allows it.
  if (HitCode == HTMINBUTTON || HitCode == HTMAXBUTTON || HitCode == HTCLOSE) {
    const bool glows = B->cpState == 1 && B->cpGlyphType < tgHelp && sm && sm->Effects.AllowGlowing &&
                       !Form->Parent() && Form->FormStyle() != fsMDIChild &&
                       !s->ConstData.TitleGlows[B->cpGlyphType].empty() &&
                       s->ConstData.TitleGlows[B->cpGlyphType][0] >= 0;
    if (glows) {
      if (B->cpGlowID < 0) {
        RECT wr;
        GetWindowRect(BorderForm && BorderForm->AForm ? BorderForm->AForm->Handle() : Form->Handle(), &wr);
        const TRect& c = B->cpRect;
        const TRect r(c.Left + wr.left, c.Top + wr.top, c.Right + wr.left, c.Bottom + wr.top);
        B->cpGlowID = ShowGlowByMasks(r, s->ConstData.TitleGlows[B->cpGlyphType],
                                      s->ConstData.GlowMargins[B->cpGlyphType], 255, Form->Handle(),
                                      FCommonData.get());
      }
    } else {
      HideGlow(B->cpGlowID, false);
    }
  }
  return true;
}

// ---- Hints of user buttons ----

void TsSkinProvider::ShowButtonHint(TsTitleButton* Btn) {
  if (!Btn || Btn->Hint().empty() || Btn->HintWnd) return;
  POINT p;
  GetCursorPos(&p);
  // Below right of the pointer, inside the work area; through the active alpha hints when there are any.
  THintWindow* w = ShowHintAt(Btn->Hint(), TPoint(p.x, p.y));
  // The alpha hints keep their window (their hide timer takes it away); any other goes when the button
  // stops being hot.
  if (w && !(ActiveAlphaHints && w == ActiveAlphaHints->HintWindow.get())) Btn->HintWnd = w;
}

void TsSkinProvider::HideButtonHint(TsTitleButton* Btn) {
  if (Btn) delete std::exchange(Btn->HintWnd, nullptr);
}

// ---- Hit codes ----

int TsSkinProvider::TitleElementAt(const TPoint& P) {
  if (!SystemMenu && !PrepareForm()) return 0;
  if (!SystemMenu) return 0;
  int n = 0;
  auto hit = [&](const TsCaptionButton& B) { return B.cpRect.Contains(P); };
  if (Form->BorderIcons().Contains(biSystemMenu)) {
    if (++n, hit(ButtonClose)) return n;
    if (SystemMenu->VisibleMax() && (++n, hit(ButtonMax))) return n;
    if (SystemMenu->VisibleMin() && (++n, hit(ButtonMin))) return n;
    if (Form->BorderIcons().Contains(biHelp) && (++n, hit(ButtonHelp))) return n;
  }
  for (int i = 0; i < FTitleButtons->Count(); ++i) {
    TsTitleButton* b = FTitleButtons->Items(i);
    ++n;
    if (b->Visible() && hit(b->Data)) return n;
  }
  // Spacers and information fields answer as what lies under them.
  return std::max(0, TitleBarElementAt(this, P, n));
}

int TsSkinProvider::TitleButtonHit(const TPoint& P) {
  const int n = TitleElementAt(P);
  if (n <= 0 || !SystemMenu) return HTCLIENT;
  const TBorderIcons icons = Form->BorderIcons();
  const bool sys = icons.Contains(biSystemMenu), help = icons.Contains(biHelp), iconic = FormIconic(Form);
  const bool maxVisible = SystemMenu->VisibleMax(), minShown = SystemMenu->VisibleMin() || iconic;
  const int k = sys ? 1 + int(maxVisible) + int(minShown) + int(help) : 0;
  int code = HTCLIENT;
  if (n > k) {
    const int i = n - k - 1;
    if (i < FTitleButtons->Count())
      code = FTitleButtons->Items(i)->Enabled() ? HTUDBTN + i : HTCLIENT;
    else
      code = TitleBarHitCode(this, i - FTitleButtons->Count());
  } else if (n == 1) {
    code = SystemMenu->EnabledClose() ? HTCLOSE : HTCAPTION;
  } else if (n == 2) {
    if (maxVisible)
      code = MaximizeActs(false) ? HTMAXBUTTON : HTCAPTION;
    else if (minShown)
      code = SystemMenu->EnabledMin() ? HTMINBUTTON : HTCAPTION;
    else
      code = help ? HTHELP : HTCLIENT;
  } else if (n == 3) {
    if (maxVisible && minShown)
      code = iconic || SystemMenu->EnabledMin() ? HTMINBUTTON : HTCAPTION;
    else
      code = help ? HTHELP : HTCLIENT;
  } else if (n == 4 && help) {
    code = maxVisible ? HTHELP : HTCLIENT;
  }
  return code;
}

bool TsSkinProvider::MaximizeActs(bool WhileZoomed) {
  if (!SystemMenu) return false;
  const bool restoring = WhileZoomed ? FormZoomed(Form) : !FormIconic(Form);
  return SystemMenu->EnabledMax() || (restoring && SystemMenu->EnabledRestore());
}

bool TsSkinProvider::CaptionDblClickActs() {
  const bool toggles = Form->BorderIcons().Contains(biSystemMenu) && SystemMenu &&
                       (SystemMenu->EnabledMax() || SystemMenu->EnabledRestore());
  return toggles || (Form->BorderStyle() == bsNone && FormIconic(Form));
}

bool TsSkinProvider::InSizeBox(const TPoint& P) {
  if (!FormScrollBarShown(ListSW, SB_HORZ) || !FormScrollBarShown(ListSW, SB_VERT)) return false;
  HWND h = Form->Handle();
  RECT wr{};
  GetWindowRect(h, &wr);
  POINT o{0, 0};
  ClientToScreen(h, &o);
  const int right = o.x - wr.left + Form->ClientWidth(), bottom = o.y - wr.top + Form->ClientHeight();
  return P.X >= right && P.X < right + GetSystemMetrics(SM_CXVSCROLL) && P.Y >= bottom &&
         P.Y < bottom + GetSystemMetrics(SM_CYHSCROLL);
}

int TsSkinProvider::HitTest(TMessage& Message) {
  if (!Form->HandleAllocated()) return HTNOWHERE;
  HWND h = Form->Handle();
  RECT wr;
  GetWindowRect(h, &wr);
  const TPoint p(GET_X_LPARAM(Message.LParam) - wr.left, GET_Y_LPARAM(Message.LParam) - wr.top);
  const int width = wr.right - wr.left, height = wr.bottom - wr.top;

  // Title buttons (with a border window its hit test finds them).
  if (!BorderForm)
    if (const int code = TitleButtonHit(p); code != HTCLIENT) return code;

  // Sizing edges.
  if (!FormZoomed(Form) && IsSizeable(h)) {
    const int b = SysBorderWidth(h, nullptr, true), c = SysBorderWidthNoEx(h, nullptr, false);
    const bool bottom = p.Y > height - b, top = p.Y < c;
    if (p.X < b) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
    if (p.X > width - b) return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
    if (bottom) return HTBOTTOM;
    if (top) return HTTOP;
  }

  // The caption.
  const int s = SysCaptionHeight(Form), d = SysBorderWidthNoEx(h, BorderForm, true);
  const int e = SysBorderWidthNoEx(h, BorderForm, false);
  if (p.Y >= 0 && p.Y <= s + d) {
    if (p.Y >= e + s && p.Y <= e + CaptionHeight(false) + MenuHeight()) return HTMENU;
    return FIconRect.Contains(p) ? HTSYSMENU : HTCAPTION;
  }

  // Below the caption and the menu lines only the size grip counts, or the size box between
  // two skinned scroll bars.
  if (p.Y > s + d + LinesCount() * MenuHeight()) {
    const TacSkinRecords* sk = Skin();
    const int grip = sk ? sk->ConstData.GripRightBottom : -1;
    if ((GripVisible() || InSizeBox(p)) && sk && sk->IsValidImgIndex(grip)) {
      TPoint g = GripPos(grip);
      if (BorderForm) {
        const TRect sh = ShadowSize();
        g.X -= DiffBorder(BorderForm) + sh.Left;
        g.Y -= DiffTitle(BorderForm) + sh.Top;
      }
      if (p.X > g.X && p.Y > g.Y) return HTBOTTOMRIGHT;
    }
    return HTCLIENT;
  }

  // The menu lines, with the buttons of a maximized MDI child.
  // Their rectangles are image coordinates: each is taken to the window as its repaint puts it there (a
  // zoomed form's offset included, where the point is otherwise moved by shadow and title alone).
  if (MDIChildMaximizedWithMenu(this)) {
    const auto shown = [this](const TRect& R) {
      const TPoint at = ImageToWindow(R.TopLeft());
      return TRect(at.X, at.Y, at.X + R.Width(), at.Y + R.Height());
    };
    if (shown(MDIClose.cpRect).Contains(p)) return HTMDICLOSE;
    if (shown(MDIMax.cpRect).Contains(p)) return HTMDIMAX;
    // A child without a minimise button has none there: the place is the menu line's.
    const bool min = ChildProvider && ChildProvider->SystemMenu && ChildProvider->SystemMenu->EnabledMin();
    if (min && shown(MDIMin.cpRect).Contains(p)) return HTMDIMIN;
  }
  return HTMENU;
}
