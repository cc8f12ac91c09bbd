#include "skin/core/sVclUtils.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sConst.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinRecords.h"

namespace {

// How the animation windows are placed: never redrawn, activated or announced.
constexpr UINT kAnimPlace = SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
constexpr UINT kBehind = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
// A provider state bit: the painted image is already prepared for hiding.
constexpr unsigned kImagePreparedForHiding = 0x200;

int RoundEven(double V) { return int(std::nearbyint(V)); }  // halves to even

bool IsTopmost(HWND Wnd) { return (GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

void AddExStyle(HWND Wnd, DWORD Bits) {
  const LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  if ((ex & LONG_PTR(Bits)) != LONG_PTR(Bits)) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex | LONG_PTR(Bits));
}

int ShowCommand(TCustomForm* Form) {
  switch (Form->WindowState()) {
    case wsMinimized: return SW_SHOWMINNOACTIVE;
    case wsMaximized: return SW_SHOWMAXIMIZED;
    default: return SW_SHOWNORMAL;
  }
}

void CopyWhole(TBitmap* Dst, TBitmap* Src) {
  BitBlt(Dst->Canvas()->Handle(), 0, 0, Src->Width(), Src->Height(), Src->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void StretchInto(TBitmap* Dst, TBitmap* Src, double L, double T, double R, double B) {
  HDC dc = Dst->Canvas()->Handle();
  SetStretchBltMode(dc, COLORONCOLOR);
  const int w = RoundEven(R - L), h = RoundEven(B - T);
  if (w > 0 && h > 0)
    StretchBlt(dc, RoundEven(L), RoundEven(T), w, h, Src->Canvas()->Handle(), 0, 0, Src->Width(), Src->Height(),
               SRCCOPY);
}

// The form shown at 0 behind the animation gets its own opacity back: its
// alpha-blend value, or no layering at all.
void RestoreFormAlpha(HWND Wnd, uint8_t BlendValue) {
  if (BlendValue != 255) {
    SetWindowLayered(Wnd, true, BlendValue);
    return;
  }
  SetWindowLongPtrW(Wnd, GWL_EXSTYLE, GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_LAYERED));
}

std::unique_ptr<TacAnimBorder> BorderOf(TacAnimatedForm* Provider) {
  return Provider && AnimBorderOf ? AnimBorderOf(Provider) : nullptr;
}

bool HasPaintedImage(TsCommonData* Data) {
  return Data && Data->FCacheBmp && Data->FCacheBmp->Width() > 0 && Data->FCacheBmp->Height() > 0;
}


// A layered, never activated window showing P at Alpha at the window
// rectangle's top-left, shown and placed after Ref in the z-order.
std::unique_ptr<TacGlowForm> MakeAnimWindow(TBitmap* P, uint8_t Alpha, const RECT& At, bool StayOnTop, HWND Ref) {
  auto W = std::make_unique<TacGlowForm>(nullptr);
  if (StayOnTop) W->SetFormStyle(fsStayOnTop);
  PlaceAnimWindow(W.get(), P, Alpha, At, Ref);
  return W;
}
}  // namespace

void PlaceAnimWindow(TacGlowForm* W, TBitmap* P, uint8_t Alpha, const RECT& At, HWND Ref) {
  HWND ww = W->Handle();
  AddExStyle(ww, WS_EX_NOACTIVATE | WS_EX_LAYERED);
  UpdateGlowWindow(ww, P, Alpha);
  // A border window's move places the forms glued to its form, whose handlers may free it: the callers watch.
  const TFreeWatch window(W);
  W->SetBounds(At.left, At.top, P->Width(), P->Height());
  if (window.Gone()) return;
  SetWindowPos(ww, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW | kAnimPlace);
  ShowWindow(ww, SW_SHOWNOACTIVATE);
  SetWindowPos(ww, Ref, At.left, At.top, P->Width(), P->Height(), kAnimPlace);
}

void PlayFadeIn(HWND Wnd, TBitmap* P, int N, int Steps, uint8_t BlendValue, TacAnimType Mode,
                const std::function<void(uint8_t)>& AfterPush) {
  if (N <= 0 || Steps <= 0) return;
  auto Q = NewBitmap32(P->Width(), P->Height());
  const double wp = P->Width(), hp = P->Height();
  const double s = double(BlendValue) / Steps;
  double a = 0, l = 0, t = 0, r = wp, b = hp, dx = 0, dy = 0;
  if (Mode == atAero) {
    l = wp / 32, t = hp / 32, r = wp - wp / 32, b = hp - hp / 32;
    dx = (wp / 32) / N, dy = (hp / 32) / N;
  } else if (Mode == atDropDown) {
    l = t = r = b = 0;
    dx = wp / 2, dy = hp / 2;
  }
  for (int k = 0; k <= N; ++k) {
    a = std::min(double(BlendValue), a + s);
    if (Mode == atFading) {
      if (k == 0) CopyWhole(Q.get(), P);
    } else if (l < 0 || t < 0) {
      CopyWhole(Q.get(), P);
    } else {
      StretchInto(Q.get(), P, l, t, r, b);
    }
    const DWORD start = GetTickCount();
    const auto alpha = uint8_t(RoundEven(a));
    UpdateGlowWindow(Wnd, Q.get(), alpha);
    if (AfterPush) AfterPush(alpha);
    if (Mode == atAero) {
      l -= dx, t -= dy, r += dx, b += dy;
    } else if (Mode == atDropDown) {
      l = t = 0, r = wp - dx, b = hp - dy;
      dx /= 2, dy /= 2;
    }
    WaitTicks(start, kAnimStep);
  }
}

// ---- Layered pictures ----

void UpdateGlowWindow(HWND Wnd, TBitmap* Bmp, uint8_t Alpha, const TPoint* DstPoint) {
  RECT r;
  if (!GetWindowRect(Wnd, &r)) return;
  std::unique_ptr<TBitmap> blank;
  if (!Bmp) {
    blank = NewBitmap32(r.right - r.left, r.bottom - r.top);
    Bmp = blank.get();
  }
  const LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  if (!(ex & WS_EX_LAYERED)) {
    // Hidden for the switch, so that no stale picture shows; what lay under
    // the window is drawn again meanwhile.
    const LONG_PTR style = GetWindowLongPtrW(Wnd, GWL_STYLE);
    SetWindowLongPtrW(Wnd, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
    SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    RedrawWindow(nullptr, &r, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SetWindowLongPtrW(Wnd, GWL_STYLE, GetWindowLongPtrW(Wnd, GWL_STYLE) | (style & WS_VISIBLE));
  }
  BLENDFUNCTION blend{AC_SRC_OVER, 0, Alpha, AC_SRC_ALPHA};
  SIZE size{Bmp->Width(), Bmp->Height()};
  POINT src{0, 0};
  POINT dst = DstPoint ? POINT{DstPoint->X, DstPoint->Y} : POINT{};
  UpdateLayeredWindow(Wnd, nullptr, DstPoint ? &dst : nullptr, &size, Bmp->Canvas()->Handle(), &src, 0x1FFFFFFF,
                      &blend, ULW_ALPHA);
}

bool SetWindowLayered(HWND Wnd, bool Enable, uint8_t Alpha) {
  const LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  if (Enable && LayeredWindowsAvailable) {
    const bool added = !(ex & WS_EX_LAYERED);
    if (added) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes(Wnd, 0x1FFFFFFF, Alpha, LWA_ALPHA);
    return added;
  }
  SetWindowLongPtrW(Wnd, GWL_STYLE, GetWindowLongPtrW(Wnd, GWL_STYLE) & ~LONG_PTR(WS_VISIBLE));
  SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
  return false;
}

bool PaintControlToBitmap(TBitmap* Bmp, TWinControl* Ctrl, int X, int Y, TacAnimatedForm* Provider,
                          bool WithSiblings) {
  if (!Bmp || !Ctrl) return true;
  HDC dc = Bmp->Canvas()->Handle();
  // (A provider that is no component is not freed by the program's code.)
  TComponent* providerComponent = dynamic_cast<TComponent*>(Provider);
  const TFreeWatch self(Ctrl), provider(providerComponent);
  const auto gone = [&] { return self.Gone() || (providerComponent && provider.Gone()); };
  if (!Provider && Ctrl->Parent() && !Ctrl->Visible() && !(Ctrl->ComponentState() & csDesigning)) {
    // A hidden child shows its parent's background.
    TacBackgroundInfo info;
    info.Offset = TPoint(Ctrl->Left(), Ctrl->Top());
    info.R = TRect(0, 0, Ctrl->Width(), Ctrl->Height());
    QueryParentBgInfo(info, Ctrl->Parent(), false);
    if (info.BgType == 2 && info.Bmp)
      BitBlt(dc, X, Y, Ctrl->Width(), Ctrl->Height(), info.Bmp->Canvas()->Handle(), info.Offset.X, info.Offset.Y,
             SRCCOPY);
    else
      FillRect32(Bmp, TRect(X, Y, X + Ctrl->Width(), Y + Ctrl->Height()), info.Color, 255);
  } else {
    std::unique_ptr<TacAnimBorder> border = BorderOf(Provider);
    Bmp->Canvas()->Lock();
    const int saved = SaveDC(dc);
    const auto ended = [&] {
      RestoreDC(dc, saved);
      Bmp->Canvas()->Unlock();
      return false;
    };
    POINT org;
    GetViewportOrgEx(dc, &org);
    SetViewportOrgEx(dc, org.x + X, org.y + Y, nullptr);
    // With a border the painted image reaches beyond the form's own size.
    if (!border) IntersectClipRect(dc, 0, 0, Ctrl->Width(), Ctrl->Height());
    // A page's border room lies inside its own client area, so the page and
    // its controls print where they stand: the origin stays at the window's.
    HWND wnd = Ctrl->Handle();
    // A skinned window prints its own picture (frame and children included)
    // while it knows the DC; anything else prints through the framework.
    LRESULT answer = SendSkinCommand(wnd, SKC_SETPRINTDC, LPARAM(dc));
    if (answer == 1 || IsWindowSkinned(wnd)) {
      answer = SendSkinMessage(wnd, WM_PRINT, WPARAM(dc), PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CLIENT | PRF_CHILDREN);
      SendSkinCommand(wnd, SKC_SETPRINTDC, 0);
    } else if (!Ctrl->PaintTo(dc, 0, 0)) {
      return ended();
    }
    // -2: the window printed its children itself.
    if (!gone() && answer != -2) PaintChildWindowsToBitmap(Bmp, Ctrl, dc);
    if (self.Gone() || (providerComponent && provider.Gone())) return ended();
    auto* form = dynamic_cast<TCustomForm*>(Ctrl);
    if (form && form->FormStyle() == fsMDIForm && form->MDIChildCount() > 0) {
      // Each MDI child is painted where it stands, over the client window
      // that the form's own picture holds (painted first, it would be covered).
      POINT client{0, 0};
      ClientToScreen(wnd, &client);
      RECT fr{};
      GetWindowRect(wnd, &fr);
      const TPoint base = border ? border->ClientInImage().TopLeft() : TPoint(client.x - fr.left, client.y - fr.top);
      for (int i = form->MDIChildCount() - 1; i >= 0; --i) {  // the bottom one first
        TCustomForm* child = form->MDIChildren(i);
        if (!child || !child->Visible() || !child->HandleAllocated()) continue;
        RECT cr{};
        GetWindowRect(child->Handle(), &cr);
        const int inner = SaveDC(dc);
        const bool painted =
            PaintControlToBitmap(Bmp, child, base.X + cr.left - client.x, base.Y + cr.top - client.y, nullptr, false);
        RestoreDC(dc, inner);
        if (!painted && gone()) return ended();
      }
    }
    RestoreDC(dc, saved);
    Bmp->Canvas()->Unlock();
    if (Provider) {
      if (border) {
        // The client part is the form's own window: opaque over the shadow's alpha.
        TRect c = border->ClientInImage();
        c = OffsetRectCopy(c, X, Y);
        c.Bottom = std::min(c.Bottom, Bmp->Height());
        SetAlphaInRect(Bmp, c, 255, 0x1FFFFFFF);
      }
      // The form's own code may add to the picture.
      SendSkinCommand(wnd, SKC_PRINTED, LPARAM(Bmp));
      if (gone()) return false;
    }
  }
  if (WithSiblings) PaintSiblingsAbove(Bmp, Ctrl, X, Y);
  return !self.Gone() && !(providerComponent && provider.Gone());
}

void PaintGraphicControlToBitmap(TBitmap* Bmp, TControl* Ctrl, int X, int Y) {
  if (!Bmp || !Ctrl) return;
  HDC dc = Bmp->Canvas()->Handle();
  Bmp->Canvas()->Lock();
  const int saved = SaveDC(dc);
  OffsetViewportOrgEx(dc, X, Y, nullptr);
  IntersectClipRect(dc, 0, 0, Ctrl->Width(), Ctrl->Height());
  Ctrl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SETPRINTDC), LPARAM(dc));
  Ctrl->Perform(WM_PRINT, WPARAM(dc), PRF_CLIENT);
  Ctrl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SETPRINTDC), 0);
  RestoreDC(dc, saved);
  Bmp->Canvas()->Unlock();
}

void PaintChildWindowsToBitmap(TBitmap* Bmp, TWinControl* Ctrl, HDC DC) {
  if (!Bmp || !Ctrl || !Ctrl->HandleAllocated()) return;
  HWND wnd = Ctrl->Handle();
  RECT wr;
  GetWindowRect(wnd, &wr);
  POINT client{0, 0};
  ::ClientToScreen(wnd, &client);
  for (int i = 0; i < Ctrl->ControlCount(); ++i) {
    auto* child = dynamic_cast<TWinControl*>(Ctrl->Controls(i));
    if (!child || !child->HandleAllocated()) continue;
    if (!child->Visible() && !(child->ComponentState() & csDesigning)) continue;
    // Shown windows were printed with their parent; a child whose window is
    // not shown yet (its form is about to show) is painted here.
    if (GetWindowLongPtrW(child->Handle(), GWL_STYLE) & WS_VISIBLE) continue;
    const int saved = SaveDC(DC);
    const bool painted = child->PaintTo(DC, client.x - wr.left + child->Left(), client.y - wr.top + child->Top());
    RestoreDC(DC, saved);
    // A child's paint that freed it, or the control, ends the walk over the control's children.
    if (!painted) return;
  }
}

void PaintSiblingsAbove(TBitmap* Bmp, TWinControl* Ctrl, int X, int Y) {
  TWinControl* parent = Ctrl ? Ctrl->Parent() : nullptr;
  if (!parent) return;
  bool after = false;
  for (int k = 0; k < parent->ControlCount(); ++k) {
    TControl* c = parent->Controls(k);
    if (c == Ctrl) {
      after = true;
      continue;
    }
    auto* sib = dynamic_cast<TWinControl*>(c);
    // Animation windows are no siblings to paint.
    if (!after || !sib || !sib->Visible() || dynamic_cast<TacGlowForm*>(sib)) continue;
    RECT overlap;
    const RECT a = sib->BoundsRect(), own = Ctrl->BoundsRect();
    if (!IntersectRect(&overlap, &a, &own)) continue;
    // A sibling's paint that freed it, or anything else, ends the walk over the parent's controls.
    if (!PaintControlToBitmap(Bmp, sib, X + sib->Left() - Ctrl->Left(), Y + sib->Top() - Ctrl->Top(), nullptr, false))
      return;
  }
}

TacGlowForm* MakeCoverForm(HWND Wnd, uint8_t Alpha) {
  RECT wr;
  GetWindowRect(Wnd, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  auto* cover = new TacGlowForm(nullptr);
  cover->SetBounds(wr.left, wr.top, w, h);
  auto picture = NewBitmap32(w, h);
  HDC dc = GetWindowDC(Wnd);
  BitBlt(picture->Canvas()->Handle(), 0, 0, w, h, dc, 0, 0, SRCCOPY);
  ReleaseDC(Wnd, dc);
  SetAlphaInRect(picture.get(), TRect(0, 0, w, h), 255, 0x1FFFFFFF);
  if (auto* data = reinterpret_cast<TsCommonData*>(SendSkinCommand(Wnd, SKC_GETSKINDATA))) {
    const TacSkinRecords* s = data->SkinManager();
    FillTransparentCorners(data->SkinIndex, picture.get(), s);
    if (s && (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CAPTION) && s->ConstData.Sections[ssFormTitle] >= 0)
      FillTransparentCorners(s->ConstData.Sections[ssFormTitle], picture.get(), s);
  }
  HWND cw = cover->Handle();
  UpdateGlowWindow(cw, picture.get(), Alpha);
  SetWindowPos(cw, HWND_TOPMOST, wr.left, wr.top, 0, 0,
               SWP_NOSIZE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
  return cover;
}

void ClearRects(const std::vector<TRect>& Rects, TBitmap* Bmp) {
  for (const TRect& r : Rects) FillRect32(Bmp, r, 0, 0);
}

void GetFormWorkArea(TCustomForm* Form, TRect& R) { R = Screen->MonitorFromWindow(Form->Handle()).WorkareaRect; }

// A point outside every monitor takes the nearest monitor's work area.
void GetWorkAreaAtPoint(const TPoint& P, TRect& R) {
  R = TRect(0, 0, 0, 0);
  double nearest = -1;
  for (int k = 0; k < Screen->MonitorCount(); ++k) {
    const TRect area = Screen->Monitors(k).WorkareaRect;
    if (area.Contains(P)) {
      R = area;
      return;
    }
    const int64_t dx = std::max<int64_t>({0, int64_t(area.Left) - P.X, int64_t(P.X) - area.Right});
    const int64_t dy = std::max<int64_t>({0, int64_t(area.Top) - P.Y, int64_t(P.Y) - area.Bottom});
    const double d = double(dx) * double(dx) + double(dy) * double(dy);
    if (nearest < 0 || d < nearest) {
      nearest = d;
      R = area;
    }
  }
}

THintWindow* ShowHintAt(const String& Text, const TPoint& P) {
  if (AlphaHintsShowAt)
    if (THintWindow* w = AlphaHintsShowAt(Text, P)) return w;
  if (Text.empty()) return nullptr;
  THintWindow* w = HintWindowClass ? HintWindowClass(nullptr) : new THintWindow(nullptr);
  // A hint window of the program's class runs the program's code as it is set up, which may free it.
  const TFreeWatch hint(w);
  w->SetVisible(false);
  if (hint.Gone()) return nullptr;
  w->SetColor(clInfoBk);
  TRect r = w->CalcHintRect(800, Text, nullptr);
  r = OffsetRectCopy(r, P.X + 8, P.Y + 16);
  TRect area;
  GetWorkAreaAtPoint(P, area);
  if (!area.IsEmpty()) {
    // Pulled back left and up as far as needed to end inside the work area.
    if (r.Right > area.Right) r = OffsetRectCopy(r, area.Right - r.Right, 0);
    if (r.Bottom > area.Bottom) r = OffsetRectCopy(r, 0, area.Bottom - r.Bottom);
  }
  HWND h = w->Handle();
  if (SendSkinCommand(h, SKC_ISSKINNED) == 1) {
    w->ActivateHint(r, Text);
    return w;
  }
  w->SetCaption(Text);
  if (hint.Gone()) return nullptr;
  r.Bottom += 4;
  SetWindowLongPtrW(h, GWLP_HWNDPARENT, LONG_PTR(Application->Handle()));
  w->SetBounds(r.Left, r.Top, r.Width(), r.Height());
  if (hint.Gone()) return nullptr;
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  // A short hint fades in as the system's tooltips do, when they do.
  BOOL animation = FALSE, fade = FALSE;
  if (Text.size() < 100 && SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &animation, 0) && animation &&
      SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &fade, 0) && fade)
    AnimateWindow(h, 200, AW_BLEND);
  ShowWindow(h, SW_SHOWNOACTIVATE);
  w->Invalidate();
  return w;
}

int SumAlignedChildSizes(TWinControl* Ctrl, TAlign Align, bool IncludeGraphic) {
  const bool vertical = Align == alTop || Align == alBottom;
  if (!vertical && Align != alLeft && Align != alRight) return 0;
  int sum = 0;
  for (int k = 0; k < Ctrl->ControlCount(); ++k) {
    TControl* c = Ctrl->Controls(k);
    if (!c->Visible() || c->Align() != Align || (!IncludeGraphic && !dynamic_cast<TWinControl*>(c))) continue;
    sum += vertical ? c->Height() : c->Width();
  }
  return sum;
}

// ---- The show animation ----

bool AnimShowForm(TacAnimatedForm* Provider, uint16_t Time, uint8_t BlendValue, TacAnimType Mode) {
  TCustomForm* form = Provider ? Provider->AnimForm() : nullptr;
  if (!form) return true;
  HWND fw = form->Handle();
  if (IsIconic(fw)) return true;
  TsCommonData* data = Provider->AnimSkinData();
  FormAnimating = true;
  Provider->FInAnimation = true;
  // The picture and the form's repaint run its OnPaint, which may free the provider or the form: a form left
  // shows as it is.
  TComponent* providerComponent = dynamic_cast<TComponent*>(Provider);
  const TFreeWatch formWatch(form), providerWatch(providerComponent);
  const auto providerGone = [&] {
    FormAnimating = false;
    if (!formWatch.Gone()) ShowWindow(fw, ShowCommand(form));
    return false;
  };
  const auto providerLives = [&] { return !providerComponent || !providerWatch.Gone(); };
  std::unique_ptr<TacAnimBorder> border = data ? BorderOf(Provider) : nullptr;
  TacGlowForm* borderWindow = border ? border->Window(true) : nullptr;
  if (borderWindow) {
    // The border window plays the animation and stays as the border.
    SetWindowRgn(borderWindow->Handle(), nullptr, FALSE);
    if (!border->PaintAll()) return providerGone();
  } else if (data && !Provider->PaintAll()) {
    return providerGone();
  }
  if (!HasPaintedImage(data)) {
    // No picture to play: the form is shown as it is, and nothing stays marked as animating.
    Provider->FInAnimation = false;
    FormAnimating = false;
    ShowWindow(fw, ShowCommand(form));
    return true;
  }
  TBitmap* cache = data->FCacheBmp.get();
  auto P = NewBitmap32(cache->Width(), cache->Height());
  if (!PaintControlToBitmap(P.get(), form, 0, 0, Provider, false)) return providerGone();
  // The shadow around a bordered form keeps its own alpha.
  if (!borderWindow) SetAlphaInRect(P.get(), BitmapRect(P.get()), 255, 0x1FFFFFFF);
  const int N = Time / int(kAnimStep);
  RECT wr;
  GetWindowRect(fw, &wr);
  if (borderWindow) {
    const TPoint d = border->FormOffset();
    OffsetRect(&wr, -d.X, -d.Y);
  } else {
    ClearRects(Provider->FrameCorners(), P.get());
  }

  const bool topmost = IsTopmost(fw);
  std::unique_ptr<TacGlowForm> own;
  TacGlowForm* W = borderWindow;
  if (W) {
    if (topmost || form->Modal()) W->SetFormStyle(fsStayOnTop);
    // Moving the border window moves the forms glued to the form, whose handlers may free it.
    const TFreeWatch window(W);
    PlaceAnimWindow(W, P.get(), N > 0 ? 0 : BlendValue, wr, topmost ? HWND_TOPMOST : fw);
    if (window.Gone() || formWatch.Gone() || (providerComponent && providerWatch.Gone())) return providerGone();
  } else {
    own = MakeAnimWindow(P.get(), N > 0 ? 0 : BlendValue, wr, topmost || form->Modal(), topmost ? HWND_TOPMOST : fw);
    W = own.get();
  }
  HWND ww = W->Handle();
  PlayFadeIn(ww, P.get(), N, N, BlendValue, Mode);
  // The last picture is the form's own, at its own opacity.
  SetWindowPos(ww, nullptr, wr.left, wr.top, P->Width(), P->Height(), kAnimPlace | SWP_NOZORDER);
  UpdateGlowWindow(ww, P.get(), BlendValue);

  // The real form, shown invisible just below the picture, then at its opacity.
  Provider->FInAnimation = false;
  SetWindowLayered(fw, true, 0);
  ShowWindow(fw, ShowCommand(form));
  SetWindowPos(fw, ww, 0, 0, 0, 0, kBehind);
  RestoreFormAlpha(fw, BlendValue);
  FormAnimating = false;
  if (border) {
    border->SetShowing(true);
    border->UpdateFormRgn();
  }
  RedrawWindow(fw, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  if (providerComponent && providerWatch.Gone()) return false;
  if (border) border->SetShowing(false);
  P.reset();
  SetWindowPos(ww, fw, 0, 0, 0, 0, kBehind);
  if (border) {
    // The window stays as the form's border, cut to its frame.
    SetWindowRgn(ww, border->MakeRgn(), FALSE);
    // A skin that blurs behind its borders, or a scaled system font, places
    // and paints the border once more at its final size.
    const TacSkinRecords* skin = data->SkinManager();
    const TsSkinManager* manager = SkinManagerOf(skin);
    // The border window may go with the skin, or with the provider by the form's code: the showing ends there.
    if (((skin && skin->CommonSkinData.UseAeroBluring) || (manager && manager->SysFontScale > 0 && WindowsVersion > 7)) &&
        !border->UpdatePos(true, 255))
      return providerLives();
    RestoreFormAlpha(fw, BlendValue);
  }
  own.reset();
  return Provider->AfterAnimation(aeShowing);
}

// ---- The hide animation ----

TacHideTimer::TacHideTimer(TComponent* AOwner) : TacThreadedTimer(AOwner) {}

TacHideTimer::~TacHideTimer() {
  SetEnabled(false);
  SrcBmp.reset();
  DstBmp.reset();
  delete std::exchange(Form, nullptr);
  if (HideTimer == this) HideTimer = nullptr;
  CallEvent();  // its last step: the provider's handler runs the program's code
}

void TacHideTimer::Anim_Init() {
  Trans = StartBlendValue;
  p = double(StartBlendValue) / StepCount;
  dx = dy = l = t = r = b = 0;
  if (AnimType == atAero) {
    dx = -double(SrcBmp->Width()) / (StepCount * 32);
    dy = -double(SrcBmp->Height()) / (StepCount * 32);
    r = SrcBmp->Width();
    b = SrcBmp->Height();
  }
}

void TacHideTimer::Anim_DoNext() {
  Trans = std::max(0.0, Trans - p);
  FBlendAlpha = uint8_t(RoundEven(Trans));
  if (AnimType != atAero) {
    if (l == 0) {  // l marks that the picture was copied
      CopyWhole(DstBmp.get(), SrcBmp.get());
      l = 1;
    }
  } else if (l < 0 || t < 0) {
    CopyWhole(DstBmp.get(), SrcBmp.get());
  } else {
    FillRect32(DstBmp.get(), BitmapRect(DstBmp.get()), 0, 0);
    StretchInto(DstBmp.get(), SrcBmp.get(), l, t, r, b);
  }
}

void TacHideTimer::Anim_GoToNext() {
  if (AnimType != atAero) return;
  l -= dx, t -= dy, r += dx, b += dy;
}

void TacHideTimer::OnTimerProc(TObject*) {
  if (!Form) return;
  if (i > StepCount) {
    SetInterval(0xFFFF);
    SetOnTimer(nullptr);
    delete std::exchange(Form, nullptr);
    SrcBmp.reset();
    DstBmp.reset();
    SetEnabled(false);
    // Its last step: the provider's handler may start another hide, which takes this timer over.
    return CallEvent();
  }
  Anim_DoNext();
  if (Form->HandleAllocated()) UpdateGlowWindow(Form->Handle(), DstBmp.get(), FBlendAlpha);
  Anim_GoToNext();
  ++i;
}

void TacHideTimer::CallEvent() {
  if (EventCalled) return;
  EventCalled = true;
  if (!ParentWnd || !IsWindow(ParentWnd)) return;
  auto* provider = reinterpret_cast<TObject*>(SendSkinCommand(ParentWnd, SKC_GETPROVIDER));
  // The hide's end: whether the provider lives is not this timer's concern.
  if (auto* animated = dynamic_cast<TacAnimatedForm*>(provider)) (void)animated->AfterAnimation(aeHiding);
}

void StartHideAnimation(TacGlowForm* W, std::unique_ptr<TBitmap> Bmp, int Time, HWND ParentWnd, TacAnimType Mode,
                        uint8_t BlendValue) {
  if (HideTimer && HideTimer->Form) delete std::exchange(HideTimer->Form, nullptr);  // the running one ends now
  const int N = Time / int(kAnimStep);
  if (N <= 0 || !W || !Bmp) {
    delete W;
    return;
  }
  if (!HideTimer) HideTimer = new TacHideTimer(Application);
  TacHideTimer& h = *HideTimer;
  h.SetEnabled(false);
  h.ParentWnd = ParentWnd;
  h.EventCalled = false;
  h.i = 0;
  h.StartBlendValue = BlendValue;
  h.Form = W;
  h.AnimType = Mode;
  h.SetInterval(kAnimStep);
  h.StepCount = N;
  h.FBmpSize = TSize{Bmp->Width(), Bmp->Height()};
  h.FBlendAlpha = BlendValue;
  h.SrcBmp = std::move(Bmp);

  HWND ww = W->Handle();
  AddExStyle(ww, WS_EX_LAYERED | WS_EX_NOACTIVATE);
  UpdateGlowWindow(ww, h.SrcBmp.get(), BlendValue);
  ShowWindow(ww, SW_SHOWNOACTIVATE);
  SetWindowPos(ww, HWND_TOPMOST, W->Left(), W->Top(), h.FBmpSize.cx, h.FBmpSize.cy,
               SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOOWNERZORDER | (IsTopmost(ww) ? 0 : SWP_NOZORDER));
  h.DstBmp = NewBitmap32(h.FBmpSize.cx, h.FBmpSize.cy);
  h.Anim_Init();
  if (Application->Terminated()) {
    // No message loop will run: the frames play now.
    while (h.i <= h.StepCount) {
      const DWORD start = GetTickCount();
      h.OnTimerProc(nullptr);
      WaitTicks(start, kAnimStep);
    }
    return;
  }
  h.SetOnTimer([&h](TObject* Sender) { h.OnTimerProc(Sender); });
  h.OnTimerProc(nullptr);
  h.SetEnabled(true);
}

bool AnimHideForm(TacAnimatedForm* Provider, const TacFormAnimation& FormHide) {
  FreeAllGlows(true);
  TCustomForm* form = Provider ? Provider->AnimForm() : nullptr;
  TsCommonData* data = Provider ? Provider->AnimSkinData() : nullptr;
  if (!form || form->FormStyle() == fsMDIChild || !HasPaintedImage(data)) return true;
  const uint8_t blend = Provider->AnimBlendValue();
  FormAnimating = true;
  if (!(Provider->AnimFormState() & kImagePreparedForHiding) && !Provider->PaintAll()) {
    FormAnimating = false;
    return false;
  }
  HWND fw = form->Handle();
  std::unique_ptr<TacAnimBorder> border = BorderOf(Provider);
  TacGlowForm* W = nullptr;
  std::unique_ptr<TBitmap> P;
  TacThreadedTimer::CopyFrom(P, data->FCacheBmp.get(), BitmapRect(data->FCacheBmp.get()));
  if (border && border->Window(true)) {
    // The border window plays the fade; its owner and procedure go back
    // first. Without desktop composition the form itself goes at once.
    W = border->Release();
    SetWindowPos(fw, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE);
  } else {
    W = Provider->TakeCoverForm();
    if (!W) W = MakeCoverForm(fw, blend);
    // The form itself is present but invisible while its picture fades.
    SetWindowLayered(fw, true, 1);
    ClearRects(Provider->FrameCorners(), P.get());
  }
  StartHideAnimation(W, std::move(P), FormHide.Time, fw, FormHide.Mode, blend);
  SetWindowLayered(fw, blend != 255, blend);
  if (border && Application->Terminated()) border->Free();
  delete Provider->TakeCoverForm();
  FormAnimating = false;
  return true;
}

// ---- The skin-change cross-fade ----

void AnimChangeSkin(TCustomForm* Form, uint16_t Time, uint8_t BlendValue, bool Aero) {
  if (!Form || !Form->HandleAllocated()) return;
  HWND fw = Form->Handle();
  HWND top = GetAncestor(fw, GA_ROOT);
  if (!IsWindowVisible(fw) || IsIconic(top ? top : fw)) return;
  FormAnimating = true;
  auto* providerObject = reinterpret_cast<TObject*>(SendSkinCommand(fw, SKC_GETPROVIDER));
  auto* provider = dynamic_cast<TacAnimatedForm*>(providerObject);
  const TacProviderFormWatch watch(Form, providerObject);
  const auto gone = [&] { return watch.Gone(); };
  TsCommonData* data = provider ? provider->AnimSkinData() : nullptr;
  std::unique_ptr<TacAnimBorder> border = data ? BorderOf(provider) : nullptr;
  if (border && !border->Window(false)) border.reset();
  // The old border picture: the cover kept before the change, else the image as it stands.
  std::unique_ptr<TBitmap> O;
  if (border) {
    O = border->TakeCover();
    if (!O && HasPaintedImage(data)) TacThreadedTimer::CopyFrom(O, data->FCacheBmp.get(), BitmapRect(data->FCacheBmp.get()));
  }
  if (data && !provider->PaintAll()) {
    FormAnimating = false;
    return;
  }
  if (gone() || !HasPaintedImage(data) || !LayeredWindowsAvailable) {
    // Nothing to fade: the caller's redraw shows the new look at once.
    FormAnimating = false;
    return;
  }
  // The new look, frame and overlapping later siblings included, over the still frozen old one.
  TBitmap* cache = data->FCacheBmp.get();
  auto P = NewBitmap32(cache->Width(), cache->Height());
  if (!PaintControlToBitmap(P.get(), Form, 0, 0, provider, true) || gone()) {
    FormAnimating = false;
    return;
  }
  if (!border) {
    SetAlphaInRect(P.get(), BitmapRect(P.get()), 255, 0x1FFFFFFF);
    ClearRects(provider->FrameCorners(), P.get());
  }
  const int N = Time / int(kAnimStep);
  const uint8_t startAlpha = N > 0 ? 0 : BlendValue;
  RECT wr;
  GetWindowRect(fw, &wr);
  const bool topmost = IsTopmost(fw);
  HWND above = GetWindow(fw, GW_HWNDPREV);
  const HWND ref = topmost ? HWND_TOPMOST : above ? above : HWND_TOP;
  std::unique_ptr<TacGlowForm> W, OW;
  HWND animWnd = nullptr;
  if (border) {
    // The old border window fades out while a new one fades in around the form.
    OW.reset(border->Release());
    TacGlowForm* NW = border->Window(true);
    const TPoint d = border->FormOffset();
    RECT at = wr;
    OffsetRect(&at, -d.X, -d.Y);
    // Moving the border window moves the forms glued to the form, whose handlers may free it.
    const TFreeWatch window(NW);
    PlaceAnimWindow(NW, P.get(), startAlpha, at, ref);
    if (window.Gone() || watch.Gone()) {
      FormAnimating = false;
      return;
    }
    animWnd = NW->Handle();
  } else {
    W = std::make_unique<TacGlowForm>(nullptr);
    if (topmost) W->SetFormStyle(fsStayOnTop);
    SkinChangeWindow = W.get();
    animWnd = W->Handle();
    // Cut like the form: its frame's transparent corners are no part of it.
    HRGN rgn = CreateRectRgn(0, 0, P->Width(), P->Height());
    for (const TRect& c : provider->FrameCorners()) {
      HRGN corner = CreateRectRgn(c.Left, c.Top, c.Right, c.Bottom);
      CombineRgn(rgn, rgn, corner, RGN_DIFF);
      DeleteObject(corner);
    }
    SetWindowRgn(animWnd, rgn, FALSE);
    PlaceAnimWindow(W.get(), P.get(), startAlpha, wr, ref);
    if (watch.Gone()) {
      FormAnimating = false;
      SkinChangeWindow = nullptr;
      return;
    }
  }
  HWND oldWnd = OW && O ? OW->Handle() : nullptr;
  PlayFadeIn(animWnd, P.get(), N, N, BlendValue, Aero ? atAero : atFading, [&](uint8_t Alpha) {
    // The old border stays until the new look is two thirds in, then goes three times as fast.
    if (oldWnd) UpdateGlowWindow(oldWnd, O.get(), uint8_t(std::clamp(3 * (int(BlendValue) - int(Alpha)), 0, 255)));
  });

  // The form takes over, drawn in the new skin under the last picture.
  FormAnimating = false;
  SkinChangeWindow = nullptr;
  if (gone()) return;
  if (Form->AlphaBlend()) Form->SetAlphaBlendValue(BlendValue);
  SendSetRedraw(fw, true);
  RedrawWindow(fw, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  if (border && !gone()) {
    SetWindowRgn(animWnd, border->MakeRgn(), FALSE);
    SetWindowPos(animWnd, nullptr, 0, 0, 0, 0, kAnimPlace | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    O.reset();
    OW.reset();
    if (!border->UpdatePos(false, 255)) return;  // the border window went (with the skin, or the provider)
  }
}
