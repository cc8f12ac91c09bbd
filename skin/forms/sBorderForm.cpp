// The extended-border window of a skinned form or dialog, and the caption cover.
//
// With extended borders the form's window is cut to its client part and menu
// line, and a layered window right behind it shows the whole painted image
// (frame, title and the skin's shadow) with per-pixel alpha. That window
// follows the form, answers the mouse over the frame for it (the form gets
// the presses with the code -1 and asks this window's hit test) and lets the
// mouse through to the windows below where only the shadow lies. A skinned
// standard dialog's frame handler owns one the same way.
//
// Here owned windows always stay in front of their owner, so the layered
// window gets no owner: it would be lifted in front of the form at every
// z-order change. It is a free top-level tool window placed after the form
// each time instead.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/win/Controls.h"
#include "skin/controls/acDialogs.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinLoader.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sSkinProviderScrolls.h"
#include "skin/forms/sTitleBar.h"

namespace {

constexpr UINT kSwpKeepOrder = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                               SWP_NOSENDCHANGING;  // 0x61B
constexpr DWORD kCaptionCoverPause = 40;  // ms
constexpr unsigned kNoRegionStates = FS_CHANGING | FS_ANIMMINIMIZING | FS_BLENDMOVING;

bool Terminating() { return Application && Application->Terminated(); }

TPoint MessagePoint(const TMessage& M) { return TPoint(GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)); }

bool Zoomed(HWND h) { return h && IsZoomed(h); }

// A modal form (or another modal state) is under way: the border windows stay as they are.
bool ModalFormOpen() {
  if (Application && Application->ModalLevel() > 0) return true;
  for (int i = 0; Screen && i < Screen->FormCount(); ++i)
    if (Screen->Forms(i)->FormState().Contains(fsModal)) return true;
  return false;
}

const TacSkinRecords* SkinOfData(TsCommonData* D) { return D ? D->SkinManager() : nullptr; }

}  // namespace

// ---- Life cycle ----

TacBorderForm::TacBorderForm(TObject* AOwner)
    : FOwner(AOwner), sp(dynamic_cast<TsSkinProvider*>(AOwner)), dlg(dynamic_cast<TacDialogWnd*>(AOwner)) {
  if (sp) SkinData = sp->SkinData();
  if (dlg) SkinData = dlg->SkinData;
  CreateNewForm();
}

TacBorderForm::~TacBorderForm() {
  KillAnimations();
  FreeForm();
  // The title bar's items no longer lie on this window.
  if (sp && !sp->FormDestroying() && sp->TitleBar())
    for (int i = 0; i < sp->TitleBar()->Items()->Count(); ++i) sp->TitleBar()->Items()->Items(i)->ExtForm = nullptr;
}

void TacBorderForm::FreeForm() { delete ReleaseForm(); }  // its last messages are its own

TacGlowForm* TacBorderForm::ReleaseForm() {
  if (!AForm) return nullptr;
  BorderHook.Unhook(&AForm->WindowProc);
  return std::exchange(AForm, nullptr);
}

void TacBorderForm::CreateNewForm() {
  if (FormState() & FS_ANIMSHOWING) return;
  MainRgnReady = false;
  AForm = new TacGlowForm(nullptr);
  AForm->TransparentMouse = false;  // the border answers the mouse; the shadow lets it through
  HWND w = AForm->Handle();
  SetWindowLongPtrW(w, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
  ParentHandle = nullptr;
  BorderHook.Hook(AForm->WindowProc, [this](TMessage& Message) { BorderProc(Message); });
}

void TacBorderForm::KillAnimations() {
  if (sp) sp->KillAnimations();
}

// ---- Owner accessors ----

HWND TacBorderForm::OwnerHandle() const {
  if (dlg) return dlg->CtrlHandle;
  return sp && sp->Form && sp->Form->HandleAllocated() ? sp->Form->Handle() : nullptr;
}

TRect TacBorderForm::ShadowSize() const {
  const TacSkinRecords* s = SkinOfData(SkinData);
  return s ? s->FormShadowSize : TRect();
}

int TacBorderForm::CaptionHeight(bool CheckSkin) {
  return sp ? sp->CaptionHeight(CheckSkin) : dlg ? dlg->CaptionHeight(CheckSkin) : 0;
}
int TacBorderForm::MenuHeight() { return sp ? sp->MenuHeight() : 0; }
TRect TacBorderForm::IconRect() { return sp ? sp->FIconRect : dlg ? dlg->IconRect() : TRect(); }
unsigned TacBorderForm::FormState() const { return sp ? sp->FormState() : dlg ? dlg->FormState : 0; }

bool TacBorderForm::SetHotHT(int i, bool) {
  if (sp) return sp->SetHotHT(i, true);  // the border goes with its provider
  if (dlg) dlg->SetHotHT(i, true);
  return true;
}

bool TacBorderForm::PaintAll() {
  // The form's paint code may free the provider, or take the skin away, and this border with either.
  const TFreeWatch self(Lifetime());
  if (sp && (!sp->PaintAll() || self.Gone())) return false;
  if (dlg) dlg->PaintAll();
  return !self.Gone();
}

int TacBorderForm::MinTopCoord() {
  if (!AForm || !AForm->HandleAllocated()) return 0;
  return Screen->MonitorFromWindow(AForm->Handle()).WorkareaRect.Top;
}

HWND TacBorderForm::GetTopWnd() {
  HWND h = OwnerHandle();
  if (sp && sp->Form && sp->Form->FormStyle() == fsStayOnTop) return HWND_TOP;
  if (h && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST)) return HWND_TOPMOST;
  return h;
}

int TacBorderForm::OffsetX() {
  if (dlg) return dlg->WindowOrigin().X;
  HWND h = OwnerHandle();
  return SkinExBorderWidth(this) + ShadowSize().Left - (h ? SysBorderWidth(h, this, false) : 0);
}

int TacBorderForm::OffsetY() {
  if (dlg) return dlg->WindowOrigin().Y;
  HWND h = OwnerHandle();
  if (sp && sp->FSysExHeight) return ShadowSize().Top + DiffTitle(this) + 4;
  const int c = CaptionHeight(false);
  const int e = c != 0 ? SkinExTitleHeight(this) : 0;
  return ShadowSize().Top + e - (h ? SysBorderWidth(h, this, false) : 0) - c;
}

// ---- Region ----

HRGN TacBorderForm::MakeRgn(int NewWidth, int NewHeight) {
  if (!AForm) return nullptr;
  HWND h = OwnerHandle();
  const TRect sh = ShadowSize();
  const int W = AForm->Width(), H = AForm->Height();
  HRGN R = nullptr;
  if (Zoomed(h)) {
    const int a = SysBorderWidth(h, this, false), b = DiffBorder(this);
    R = CreateRectRgn(a + b + sh.Left, sh.Top + 4, W - a - b - sh.Right, H - a - b - sh.Bottom);
  }
  auto whole = [&] { return R ? R : CreateRectRgn(0, 0, W, H); };
  const unsigned fs = FormState();
  if (fs & FS_CHANGING) return whole();
  if (fs & (FS_BLENDMOVING | FS_ANIMMINIMIZING | FS_ANIMCLOSING)) {
    const int top = AForm->Top(), minTop = MinTopCoord();
    MovRgnChanged = top < minTop;
    if (MovRgnChanged) {
      R = whole();
      HRGN strip = CreateRectRgn(0, 0, W, minTop - top);
      CombineRgn(R, R, strip, RGN_XOR);
      DeleteObject(strip);
    }
    return R;
  }
  if (!h || (!sp && !dlg)) return R;
  // The client hole: there the owner's own window shows.
  const int left = sp ? sp->OffsetX() : dlg->OffsetX();
  int top = sp ? sp->OffsetY() : dlg->OffsetY();
  const int cw = WndClientWidth(h), ch = WndClientHeight(h);
  int right = left + cw, bottom = top + ch;
  TCustomForm* f = sp ? sp->Form : nullptr;
  if ((fs & FS_SIZING) && (f ? !f->FormState().Contains(fsShowing) : dlg != nullptr)) {
    // While the size changes the hole keeps the last client size until the
    // owner has painted the new one.
    const TRect& last = f ? sp->LastClientRect : dlg->LastClientRect;
    RECT wr{};
    GetWindowRect(h, &wr);
    const int width = f ? f->Width() : wr.right - wr.left, height = f ? f->Height() : wr.bottom - wr.top;
    const int minWidth = f ? f->Constraints()->MinWidth() : 0, minHeight = f ? f->Constraints()->MinHeight() : 0;
    if (last.Right < cw)
      right = left + last.Right;
    else if (NewWidth > minWidth)
      right = left + cw + NewWidth - width;
    if (last.Bottom < ch)
      bottom = top + last.Bottom;
    else if (NewHeight > minHeight)
      bottom = top + ch + NewHeight - height;
  } else if (f && FormHasMenuLine(sp) && !(fs & FS_ANIMSHOWING)) {
    top -= sp->LinesCount() * sp->MenuHeight();
  }
  R = whole();
  HRGN hole = CreateRectRgn(left, top, right, bottom);
  CombineRgn(R, R, hole, RGN_XOR);
  DeleteObject(hole);
  return R;
}

void TacBorderForm::UpdateRgn() {
  if (!ResetRgn || !AForm || !AForm->HandleAllocated()) return;
  ResetRgn = false;
  SetWindowRgn(AForm->Handle(), MakeRgn(), FALSE);
}

// ---- Placing and painting ----

bool TacBorderForm::UpdateExBordersPos(bool Redraw, uint8_t Blend) {
  HWND h = OwnerHandle();
  RECT wr{};
  // Painting the image, the owner's moves and its region run the form's code, which may free the provider (and
  // this border with it) or take the skin away (the border goes): nothing of this border is touched after.
  const TFreeWatch self(Lifetime());
  if (Terminating() || ExBorderShowing || !h || !GetWindowRect(h, &wr) || (SkinData && SkinData->PrintDC) ||
      FormAnimating)
    return true;
  const unsigned fs = FormState();
  if (sp && sp->Form->Left() != wr.left && !IsIconic(h)) return true;  // not settled yet
  if (fs & FS_ANIMSHOWING) return true;
  if (!AForm) CreateNewForm();
  if (!AForm || !SkinData || (!sp && !dlg)) return true;
  const bool resizing = fs & FS_SIZING;
  const bool topmost = GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST;
  HWND insertAfter = nullptr;
  if (sp) {
    // Nothing while the form lays out its children: the pass moves them many times.
    if ((SkinData->CtrlSkinState & 0x800) || sp->FInAnimation || SkinData->FUpdating || !sp->DrawNonClientArea() ||
        sp->Form->ControlState.Contains(csAligning))
      return true;
    if (sp->FormDestroying()) return true;
    if (!IsWindowVisible(h) && (fs == 0 || fs == FS_ACTIVATED)) {
      // A hidden form shows no border; the next showing makes a new window.
      FreeForm();
      sp->SetBGChanged(true);
      return true;
    }
    ExBorderShowing = true;
    // A top-most window stays in its band; an active stay-on-top form comes to the top (its border
    // window goes right behind it below).
    if (topmost)
      SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, kSwpKeepOrder);
    else if (sp->Form->FormStyle() == fsStayOnTop && GetActiveWindow() == h)
      SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, kSwpKeepOrder);
    if (self.Gone()) return false;
    if (!AForm) CreateNewForm();
    if (!AForm) {
      ExBorderShowing = false;
      return true;
    }
    if (!resizing) insertAfter = GetTopWnd();
  } else {
    if (!IsWindowVisible(h)) return true;
    ExBorderShowing = true;
    if (topmost && GetActiveWindow() == h) {
      SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, kSwpKeepOrder);
      if (self.Gone()) return false;
      insertAfter = HWND_TOPMOST;
    }
  }
  const int ox = OffsetX(), oy = OffsetY();
  if ((fs & kNoRegionStates) || SkinLoadingInProgress) {
    if (SkinData->BGChanged && !PaintAll()) return false;
    Redraw = true;
    TBitmap* img = SkinData->FCacheBmp.get();
    if (sp && WholeFormPictureWanted(wr)) {
      // The window's own pixels cannot be trusted there: the form paints itself whole into the image.
      if (!TakeFormImageIntoCache(sp) || self.Gone()) return false;
    } else if (img) {
      // The client part comes from the window itself, fully opaque.
      RECT cr{};
      GetClientRect(h, &cr);
      POINT o{0, 0};
      ClientToScreen(h, &o);
      const TRect dst(ox + (o.x - wr.left), oy + (o.y - wr.top), ox + (o.x - wr.left) + cr.right,
                      oy + (o.y - wr.top) + cr.bottom);
      HDC wdc = GetWindowDC(h);
      BitBlt(img->Canvas()->Handle(), dst.Left, dst.Top, dst.Width(), dst.Height(), wdc, o.x - wr.left, o.y - wr.top,
             SRCCOPY);
      ReleaseDC(h, wdc);
      // Opaque, keeping the window's pixels.
      SetAlphaInRect(img, dst, 255, 0x1FFFFFFF);
    }
    if (sp && img) SendSkinCommandToControl(sp->Form, SKC_PRINTED, LPARAM(img));
    if (self.Gone()) return false;
  } else if (SkinData->BGChanged) {
    if (!PaintAll()) return false;
    Redraw = true;
  }
  TBitmap* img = SkinData->FCacheBmp.get();
  const int W = img ? img->Width() : 0, H = img ? img->Height() : 0;
  if (!insertAfter) insertAfter = IsIconic(h) || resizing ? GetWindow(h, GW_HWNDPREV) : h;
  if (!insertAfter) insertAfter = HWND_TOP;
  UINT flags = resizing ? 0x614 : 0x610;
  const bool sameSize = AForm->Width() == W && AForm->Height() == H;
  const bool transfer = Redraw || !sameSize;
  if (!Redraw && sameSize) flags |= SWP_NOSIZE;
  if (!Redraw) flags |= SWP_NOREDRAW;
  POINT pos{wr.left - ox, wr.top - oy};
  HWND aw = AForm->Handle();
  if (transfer && img && !acInMouseMsg) {
    TCustomForm* f = sp ? sp->Form : nullptr;
    BLENDFUNCTION blend{};
    InitBlendFunction(blend, f && f->AlphaBlend() ? f->AlphaBlendValue() : Blend);
    // Sizing the window runs its procedure chain, which may free this border (its form's provider going).
    if (!sameSize) {
      AForm->SetBounds(pos.x, pos.y, W, H);
      if (self.Gone()) return false;
    }
    // A maximized form's border window keeps the image's height whatever the layer made of it.
    if (sp && IsZoomed(h) && AForm->Height() != H) {
      AForm->SetHeight(H);
      if (self.Gone()) return false;
    }
    if (f && f->Enabled() && !ModalFormOpen()) EnableWindow(aw, TRUE);
    if (fs & FS_BLENDMOVING) SetWindowRgn(aw, MakeRgn(), FALSE);
    SIZE size{W, H};
    POINT src{0, 0};
    UpdateLayeredWindow(aw, nullptr, &pos, &size, img->Canvas()->Handle(), &src, 0, &blend, ULW_ALPHA);
    if (!(fs & kNoRegionStates)) SetWindowRgn(aw, MakeRgn(), TRUE);
    const bool firstOpaque = Blend == 255 && !resizing && !MainRgnReady;
    if (IsWindowVisible(aw)) {
      SetWindowPos(aw, insertAfter, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE);
      if (firstOpaque) {
        UpdateOwnerRgn(Redraw, false);
        if (self.Gone()) return false;
        MainRgnReady = true;
      }
    } else {
      const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
      if (Blend == 0) SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
      if (self.Gone()) return false;
      SetWindowPos(aw, insertAfter, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
      if (Blend == 0) SetWindowLongPtrW(h, GWL_STYLE, style);
      if (self.Gone()) return false;
      if (firstOpaque) {
        UpdateOwnerRgn(true, true);
        if (self.Gone()) return false;
        MainRgnReady = true;
      }
    }
    // The form's own alpha again, over whatever the layer did to its window.
    if (f && f->AlphaBlend() && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED))
      SetWindowLayered(h, true, f->AlphaBlendValue());
    if (self.Gone()) return false;
  } else {
    SetWindowPos(aw, insertAfter, pos.x, pos.y, 0, 0, flags | SWP_NOSIZE);
  }
  LastTopLeft = TPoint(pos.x, pos.y);
  ExBorderShowing = false;
  return true;
}

bool TacBorderForm::WholeFormPictureWanted(const RECT& WindowRect) const {
  if (sp->fAnimating || (sp->FormTimer && sp->FormTimer->Enabled()) || !SkinData->FCacheBmp ||
      SkinData->FCacheBmp->Empty())
    return true;
  TRect wa;
  GetFormWorkArea(sp->Form, wa);
  return WindowRect.bottom > wa.Bottom || WindowRect.right > wa.Right;
}

void TacBorderForm::UpdateOwnerRgn(bool Redraw, bool Repaint) {
  if (sp) sp->UpdateRgn(Redraw, Repaint);
  if (dlg) dlg->UpdateDialogRgn(Redraw);
}

// ---- Hit testing ----

bool TacBorderForm::AskHitTest(TMessage& Message, int& Code) {
  Code = -1;
  if (sp && sp->OnExtHitTest) {
    Message.Result = 0;
    const TFreeWatch self(Lifetime());
    sp->OnExtHitTest(Message);
    if (self.Gone()) return false;
    if (Message.Result != 0) {
      Code = int(Message.Result);
      return true;
    }
  }
  Code = Ex_WMNCHitTest(Message);
  return true;
}

int TacBorderForm::Ex_WMNCHitTest(TMessage& Message) {
  HWND h = OwnerHandle();
  if (!h || !AForm || !IsWindowEnabled(h)) return -1;
  const TPoint m = MessagePoint(Message);
  const TPoint p(m.X - AForm->Left(), m.Y - AForm->Top());
  const TRect sh = ShadowSize();
  const int W = AForm->Width(), H = AForm->Height();
  const TacSkinRecords* s = SkinOfData(SkinData);

  // Title buttons: the painted image is the layered window's picture, so P is already in its coordinates.
  if (sp)
    if (const int code = sp->TitleButtonHit(p); code != HTCLIENT) return code;
  if (dlg)
    if (const int code = dlg->TitleButtonCode(p); code != -1) return code;

  // Sizing edges, in the shadow just outside the visible frame.
  if (!Zoomed(h) && IsSizeable(h) && s) {
    const TsSkinData& c = s->CommonSkinData;
    bool left, right, top, bottom;
    if (c.ExDrawMode == 1) {
      const TRect o(sh.Left - c.ExShadowOffs, sh.Top - c.ExShadowOffsT, W - sh.Right + c.ExShadowOffsR,
                    H - sh.Bottom + c.ExShadowOffsB);
      const int b = SysBorderWidth(h, this, false);
      const bool inside = p.X >= o.Left && p.X <= o.Right && p.Y >= o.Top && p.Y <= o.Bottom;
      top = inside && p.Y <= o.Top + 4;
      bottom = inside && p.Y >= o.Bottom - b;
      left = inside && p.X <= o.Left + b;
      right = inside && p.X >= o.Right - b;
    } else {
      const int b = std::max(c.ExBorderWidth, 6);
      const bool inX = p.X >= sh.Left - b && p.X <= W - sh.Right + b;
      const bool inY = p.Y >= sh.Top - b && p.Y <= H - sh.Bottom + b;
      // What of a band the window's shadow cannot hold lies on the frame inside its edge: a skin without a
      // shadow keeps its sizing edges on the window, where presses reach it.
      const auto inner = [b](int Shadow) { return std::max(0, b - Shadow); };
      top = inX && p.Y >= sh.Top - b && p.Y <= sh.Top + inner(sh.Top);
      bottom = inX && p.Y >= H - sh.Bottom - inner(sh.Bottom) && p.Y <= H - sh.Bottom + b;
      left = inY && p.X >= sh.Left - b && p.X <= sh.Left + inner(sh.Left);
      right = inY && p.X >= W - sh.Right - inner(sh.Right) && p.X <= W - sh.Right + b;
    }
    if (left) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
    if (right) return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  }

  // Caption and menu line.
  const int captionBottom = SysBorderWidthNoEx(h, this, true) + CaptionHeight(true) + sh.Top;
  if (p.Y >= 0 && p.Y <= captionBottom) return IconRect().Contains(p) ? HTSYSMENU : HTCAPTION;
  if (p.Y <= captionBottom + MenuHeight()) return HTMENU;
  if (!TRect(sh.Left, sh.Top, W - sh.Right, H - sh.Bottom).Contains(p)) return -1;

  // The size grip, or the size box between the form's two scroll bars.
  if (sp && s && s->IsValidImgIndex(s->ConstData.GripRightBottom) &&
      (sp->GripVisible() || FormSizeBoxRect(sp->ListSW, h).Contains(m))) {
    const TPoint g = sp->GripPos(s->ConstData.GripRightBottom);
    if (p.X > g.X && p.Y > g.Y) return HTBOTTOMRIGHT;
  }
  return -1;
}

bool TacBorderForm::MouseAboveTheShadow(TMessage& Message) {
  if (FormState() & FS_BLENDMOVING) return false;
  UpdateRgn();
  const TacSkinRecords* s = SkinOfData(SkinData);
  TsSkinManager* m = SkinManagerOf(s);
  if (Terminating() || !SkinData || !AForm || !s || !m || !m->Active()) return false;
  TPoint p = MessagePoint(Message);
  if (Message.Msg < WM_MOUSEMOVE || Message.Msg > WM_MBUTTONDBLCLK) p = TPoint(p.X - AForm->Left(), p.Y - AForm->Top());
  if (Zoomed(OwnerHandle())) return false;
  const TRect sh = ShadowSize();
  const TsSkinData& c = s->CommonSkinData;
  const int W = AForm->Width(), H = AForm->Height();
  TRect frame;
  if (c.ExDrawMode == 1) {
    frame = TRect(sh.Left - c.ExShadowOffs, sh.Top - c.ExShadowOffsT, W + c.ExShadowOffsR - sh.Right,
                  H + c.ExShadowOffsB - sh.Bottom);
  } else {
    const int b = std::max(6, c.ExBorderWidth);
    frame = TRect(sh.Left - b, sh.Top - b, W - sh.Right + b, H - sh.Bottom + b);
  }
  if (p.X >= frame.Left && p.X <= frame.Right && p.Y >= frame.Top && p.Y <= frame.Bottom) return false;
  (void)SetHotHT(-1, true);  // above the shadow either way: the callers stop
  return true;
}

bool TacBorderForm::Ex_WMSetCursor(TMessage& Message) {
  POINT c{};
  GetCursorPos(&c);
  TMessage test = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(c.x, c.y));
  if (MouseAboveTheShadow(test)) return false;
  int code = -1;
  if (!AskHitTest(test, code)) return false;
  Message.LParam = MAKELPARAM(code, HIWORD(Message.LParam));
  const char* shape = nullptr;
  switch (code) {
    case HTCAPTION: case HTMENU: shape = IDC_ARROW; break;
    case HTLEFT: case HTRIGHT: shape = IDC_SIZEWE; break;
    case HTTOP: case HTBOTTOM: shape = IDC_SIZENS; break;
    case HTTOPLEFT: case HTBOTTOMRIGHT: shape = IDC_SIZENWSE; break;
    case HTTOPRIGHT: case HTBOTTOMLEFT: shape = IDC_SIZENESW; break;
    default: return false;
  }
  SetCursor(LoadCursorW(nullptr, shape));
  return true;
}

// ---- The layered window's procedure ----

void TacBorderForm::BorderProc(TMessage& Message) {
  HWND owner = OwnerHandle();
  auto toOwner = [&](WPARAM code) {
    if (owner) Message.Result = SendMessageW(owner, Message.Msg, code, Message.LParam);
  };
  switch (Message.Msg) {
    case WM_MOVE:
      if (sp && (FormState() & FS_BLENDMOVING) && AForm && (AForm->Top() < MinTopCoord() || MovRgnChanged)) {
        ResetRgn = true;
        UpdateRgn();
      }
      if (!BorderHook.CallNext(Message)) return;
      if (sp) (void)sp->MoveGluedForms(true);  // the last step
      return;
    case WM_SETFOCUS:
      if (sp && !sp->FormDestroying() && sp->Form->Visible() && sp->Form->CanFocus() && sp->Form->Enabled())
        sp->Form->SetFocus();
      return;
    case WM_ENABLE:
    case WM_CANCELMODE:
      return (void)BorderHook.CallNext(Message);
    case WM_ERASEBKGND:
    case WM_NCPAINT:
      Message.Result = 1;
      return;
    case WM_SHOWWINDOW:
      ShowWindowMessage(Message);
      return;
    case WM_SETCURSOR:
      if (sp && sp->CurrentHT() >= HTTITLEITEM && sp->CurrentHT() < HTTITLEITEM + 256) return;
      {
        // Its hit test runs the program's code, which may free this border form.
        const TFreeWatch self(Lifetime());
        if (Ex_WMSetCursor(Message)) {
          Message.Result = 1;
          return;
        }
        if (self.Gone()) return;
      }
      return (void)BorderHook.CallNext(Message);
    case WM_MOUSEACTIVATE:
      Message.Result = MA_NOACTIVATE;
      if (owner && IsWindowEnabled(owner)) SetForegroundWindow(owner);
      return;
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(Message.LParam);
      const TacSkinRecords* s = SkinOfData(SkinData);
      if (sp && s && wp && (FormState() & FS_BLENDMOVING) && sp->ScreenSnap && !Zoomed(owner) &&
          !(wp->flags & SWP_NOMOVE)) {
        const TsSkinData& c = s->CommonSkinData;
        const TRect sh = ShadowSize();
        const TPoint d = c.ExDrawMode != 0 ? TPoint(DiffBorder(this) + c.ExContentOffs, DiffTitle(this) + c.ExContentOffs)
                                           : TPoint(sh.Left + DiffBorder(this), sh.Top + DiffTitle(this));
        int x = wp->x + d.X, y = wp->y + d.Y;
        sp->SnapPosition(x, y);
        wp->x = x - d.X;
        wp->y = y - d.Y;
      }
      if (!BorderHook.CallNext(Message)) return;
      // (The window may be on its way out, AForm already cleared.)
      if (AForm) LastTopLeft = TPoint(AForm->Left(), AForm->Top());
      return;
    }
    case WM_WINDOWPOSCHANGED: {
      // Fading title buttons lie over the frame: a frame moved, sized or put elsewhere leaves them behind.
      KillAnimations();
      if (!BorderHook.CallNext(Message)) return;
      if (!sp || sp->FormDestroying() || !owner) return;
      if (IsIconic(owner) && !sp->FormTimer && !(FormState() & FS_ANIMMINIMIZING)) {
        sp->SetBGChanged(true);
        if (!UpdateExBordersPos(false, 255)) return;
      }
      // A stay-on-top form keeps its border window right behind it (without composition
      // the form's own window is the place; the active main form's top place needs it).
      // Once: where the layer cannot put it there (a top-most owner), the move it makes comes back here.
      if (AForm && !ExBorderShowing && sp->Form->FormStyle() == fsStayOnTop &&
          GetWindow(owner, GW_HWNDNEXT) != AForm->Handle()) {
        ExBorderShowing = true;
        SetWindowPos(AForm->Handle(), owner, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER |
                         SWP_NOSENDCHANGING);
        ExBorderShowing = false;
      }
      return;
    }
    case WM_NCHITTEST:
      if (MouseAboveTheShadow(Message)) {
        Message.Result = HTTRANSPARENT;
        return;
      }
      if (!BorderHook.CallNext(Message)) return;
      Message.Result = HTOBJECT;
      return;
    case WM_NCMOUSEMOVE: {
      if (TsSkinManager* m = SkinManagerOf(SkinOfData(SkinData))) m->SetActiveGraphControl(nullptr);
      POINT c{};
      GetCursorPos(&c);
      if (LeftPressed) {
        const TPoint last = std::exchange(LastMousePos, TPoint(c.x, c.y));
        // Last step: the move runs the window's procedure chain, which may free this border.
        AForm->SetBounds(AForm->Left() + c.x - last.X, AForm->Top() + c.y - last.Y, AForm->Width(), AForm->Height());
        return;
      }
      int code = -1;
      if (!AskHitTest(Message, code)) return;
      Message.Result = code;
      const bool hot = code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE || code == HTHELP ||
                       (code >= HTUDBTN && code <= HTTITLEITEM + 100);
      if (!SetHotHT(hot ? code : 0, true)) return;
      if (hot && dlg) {
        // The dialog's hot button cools when the mouse leaves the border window.
        TRACKMOUSEEVENT t{};
        t.dwFlags = TME_LEAVE | TME_NONCLIENT;
        t.hwndTrack = AForm->Handle();
        TrackMouseEvent(&t);
      }
      if (MaxMoving && sp && Zoomed(owner) && (std::abs(c.x - LastMousePos.X) > 5 || std::abs(c.y - LastMousePos.Y) > 6)) {
        // Dragging the caption of a maximized form restores it under the cursor.
        ExBorderShowing = true;
        // The form's OnResize, and its moves below, may free the form with its provider and this border, or
        // take the skin away (this border goes).
        const TFreeWatch self(Lifetime());
        sp->Form->SetWindowState(wsNormal);
        if (self.Gone()) return;
        ExBorderShowing = false;
        const int w = sp->Form->Width();
        sp->Form->SetBounds(c.x - w / 2, c.y >= 0 && c.y <= 24 ? -8 : c.y - 8, w, sp->Form->Height());
        if (self.Gone()) return;
        if (!UpdateExBordersPos(true, 255)) return;
        TsSkinManager* m = sp->Manager();
        if (m && m->AnimEffects.BlendOnMoving.Active && m->AnimEffects.BlendOnMoving.BlendValue != 255 &&
            sp->AllowBlendOnMoving) {
          sp->StartMoveWithBlend();
        } else {
          TMessage press = MakeMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(c.x, c.y));
          BorderProc(press);
        }
        if (self.Gone()) return;
        MaxMoving = false;
      }
      return;
    }
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
      if (dlg) dlg->SetHotHT(0, true);
      // The form's hot title button cools when the mouse leaves the border window it lies in.
      if (sp && !sp->FormDestroying()) sp->ProcessMessage(WM_NCMOUSELEAVE);
      return (void)BorderHook.CallNext(Message);
    case WM_NCLBUTTONDOWN: {
      if (MouseAboveTheShadow(Message)) return;
      CloseSharedPopups();
      ExBorderShowing = false;
      int code = -1;
      if (!AskHitTest(Message, code)) return;
      if (code == HTCAPTION && sp && Zoomed(owner) && !MaxMoving) {
        MaxMoving = true;
        POINT c{};
        GetCursorPos(&c);
        LastMousePos = TPoint(c.x, c.y);
        return;
      }
      if (code == HTCAPTION && sp && !IsIconic(owner)) {
        // The translucent drag runs from here: the border window is what moves.
        TsSkinManager* m = sp->Manager();
        if (m && m->AnimEffects.BlendOnMoving.Active && !(FormState() & FS_BLENDMOVING)) {
          StartFormBlendOnMoving(sp, true);
          return;
        }
      }
      if (code == HTSYSMENU) {
        toOwner(HTSYSMENU);
        return;
      }
      toOwner(MaxMoving ? Message.WParam : WPARAM(-1));
      return;
    }
    case WM_NCLBUTTONUP:
      if (MouseAboveTheShadow(Message)) return;
      MaxMoving = false;
      toOwner(WPARAM(-1));
      return;
    case WM_NCLBUTTONDBLCLK: {
      MaxMoving = false;
      int code = -1;
      if (!AskHitTest(Message, code)) return;
      Message.WParam = WPARAM(code);
      if (dlg && owner) {
        toOwner(WPARAM(code));  // the dialog maximises, restores or closes as its own frame would
        return;
      }
      if (!sp || !owner) return;
      TCustomForm* f = sp->Form;
      const bool titleButton = code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE || code == HTHELP ||
                               (code >= HTUDBTN && code <= HTUDBTN + 100);
      if ((code >= HTTITLEITEM && code <= HTTITLEITEM + 255) || titleButton) {
        // The second click of a quick pair is a press of the item or title button like the first.
        if (TacTitleBarItem* it = TitleBarItemOf(sp, code)) delete std::exchange(it->Timer, nullptr);
        Message.Result = SendMessageW(owner, WM_NCLBUTTONDOWN, WPARAM(code), Message.LParam);
        return;
      }
      if (code == HTCAPTION) {
        const bool zoomedOrIconic = IsZoomed(owner) || IsIconic(owner);
        if (sp->CaptionDblClickActs())
          SendMessageW(owner, WM_SYSCOMMAND, zoomedOrIconic ? SC_RESTORE : SC_MAXIMIZE, 0);
        else if (IsIconic(owner))
          SendMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
        if (sp->SystemMenu) sp->SystemMenu->UpdateItems(false);
        Message.WParam = 0;
      } else if (code == HTSYSMENU) {
        SendMessageW(owner, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (f->BorderStyle() == bsSizeable && (code == HTLEFT || code == HTRIGHT || code == HTTOP || code == HTBOTTOM)) {
        // A border double-click spans one dimension over the work area; the next one gives it back.
        const bool horizontal = code == HTLEFT || code == HTRIGHT;
        const unsigned bit = horizontal ? FS_FULLWIDTH : FS_FULLHEIGHT;
        TRect work;
        GetFormWorkArea(f, work);
        TRect& nb = sp->NormalBounds;
        // The form's OnResize may free the form with its provider and this border.
        const TFreeWatch self(Lifetime());
        if (sp->FormState() & bit) {
          if (horizontal)
            f->SetBounds(nb.Left, f->Top(), nb.Right, f->Height());
          else
            f->SetBounds(f->Left(), nb.Top, f->Width(), nb.Bottom);
          if (self.Gone()) return;
          sp->MarkFormState(bit, false);
        } else {
          if (horizontal) {
            nb.Left = f->Left();
            nb.Right = f->Width();
            f->SetBounds(work.Left + DiffBorder(this), f->Top(), work.Width() - 2 * DiffBorder(this), f->Height());
          } else {
            nb.Top = f->Top();
            nb.Bottom = f->Height();
            f->SetBounds(f->Left(), work.Top + DiffTitle(this), f->Width(),
                         work.Height() - DiffTitle(this) - DiffBorder(this));
          }
          if (self.Gone()) return;
          sp->MarkFormState(bit, true);
        }
      }
      return;
    }
    case WM_NCRBUTTONDOWN:
      if (MouseAboveTheShadow(Message)) return;
      if (int code = -1; AskHitTest(Message, code)) toOwner(WPARAM(code));
      return;
    case WM_NCRBUTTONUP:
      if (MouseAboveTheShadow(Message)) return;
      toOwner(WPARAM(-1));
      return;
  }
  if (Message.Msg >= WM_MOUSEMOVE && Message.Msg <= WM_MBUTTONDBLCLK) {
    if (!MouseAboveTheShadow(Message)) return;  // the form's own part never reaches here
    if (TsSkinManager* m = SkinManagerOf(SkinOfData(SkinData))) m->SetActiveGraphControl(nullptr);
    // A one-pixel hole under the mouse lets the next event through to the window below.
    acInMouseMsg = true;
    HRGN r = MakeRgn();
    if (!r) r = CreateRectRgn(0, 0, AForm->Width(), AForm->Height());
    const TPoint p = MessagePoint(Message);
    HRGN dot = CreateRectRgn(p.X, p.Y, p.X + 1, p.Y + 1);
    CombineRgn(r, r, dot, RGN_XOR);
    DeleteObject(dot);
    // A modal form keeps its region whole: the click stays with the modal loop's windows.
    if (sp && sp->Form && sp->Form->FormState().Contains(fsModal))
      DeleteObject(r);
    else
      SetWindowRgn(AForm->Handle(), r, FALSE);
    ResetRgn = true;
    acInMouseMsg = false;
    return;
  }
  return (void)BorderHook.CallNext(Message);
}

void TacBorderForm::ShowWindowMessage(TMessage& Message) {
  // A dialog's border window has no form to ask: the message passes on.
  if (!sp || !sp->Form) {
    return (void)BorderHook.CallNext(Message);
  }
  const bool mainForm = Application && Application->MainForm() == sp->Form;
  TsSkinManager* m = sp->Manager();
  if (LayeredWindowsAvailable && !FormAnimating && Application->MainFormOnTaskBar &&
      sp->DrawNonClientArea() && mainForm) {
    if (Message.WParam == 0 && (Message.LParam == 0 || Message.LParam == SW_PARENTCLOSING)) {
      if (FormState() & FS_ANIMMINIMIZING) {
        Message.Result = 0;
        return;
      }
      if (FormState() & FS_ANIMCLOSING) return;
      if (sp->AllowAnimation && m && m->AnimEffects.FormHide.Active && m->Effects.AllowAnimation &&
          m->ShowState != saMinimize) {
        // The layered window stays for the hide animation, showing the whole form.
        sp->MarkFormState(FS_ANIMCLOSING, true);
        if (!TakeFormImageIntoCache(sp)) return;
        ExBorderShowing = true;
        return;
      }
    }
    return (void)BorderHook.CallNext(Message);
  }
  if (mainForm && ((!Application->Terminated() && !Application->MainFormOnTaskBar) || Message.WParam == 1))
    return (void)BorderHook.CallNext(Message);
}

// ---- The provider's side ----

bool TsSkinProvider::UpdateBorder(bool Redraw, uint8_t Blend) {
  if (!BorderForm) return true;
  const TFreeWatch self(this);
  return BorderForm->UpdateExBordersPos(Redraw, Blend) || !self.Gone();
}

bool TsSkinProvider::UpdateExBorders(bool Allow) {
  TsSkinManager* m = Manager();
  const bool nativeMax = m && m->Options.GetOption(TacOptions::NativeBordersMaximized) && Form &&
                         Form->HandleAllocated() && IsZoomed(Form->Handle());
  const bool child = Form && (Form->Parent() || Form->FormStyle() == fsMDIChild);
  if (Allow && Form && HaveBorder(this) && FDrawNonClientArea && !child && FAllowExtBorders && !nativeMax) {
    if (!BorderForm) {
      BorderForm = new TacBorderForm(this);
      BorderForm->SkinData = FCommonData.get();
      FLinesCount = -1;
      RgnChanged = true;
    }
    SetBGChanged(true);
    return UpdateBorder(true, 255);
  }
  if (BorderForm) {
    delete std::exchange(BorderForm, nullptr);
    FLinesCount = -1;
    RgnChanged = true;
    SetBGChanged(true);
  }
  return true;
}

void TsSkinProvider::PaintExBorderShadow(int W, int H) {
  const TacSkinRecords* s = Skin();
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (!BorderForm || !s || !img) return;
  TBitmap* t = FormActive ? s->ShdaTemplate.get() : s->ShdiTemplate.get();
  BorderForm->ShadowTemplate = t;
  if (!t || t->Empty()) return;
  const TsSkinData& c = s->CommonSkinData;
  const TRect sh = ShadowSize();
  const int ex = s->ConstData.ExBorder;
  const bool valid = s->IsValidImgIndex(ex);
  const TRect full(0, 0, W, H), src(0, 0, t->Width(), t->Height());
  if (c.ExDrawMode == 1) {
    if (!valid) return;
    const TsMaskData& m = s->ma[size_t(ex)];
    const int ch = CaptionHeight(true), bw = BorderWidth(true);
    const int mode = m.DrawMode & 1;
    CopyBitmapNineParts(img, t, full, src,
                        TRect(m.WL, std::min<int>(m.WT, (H - ch) / 2 + ch), m.WR, std::min<int>(m.WB, (H - ch) / 2)),
                        TRect(bw + sh.Left, sh.Top + ch, bw + sh.Right, bw + sh.Bottom), TRect(mode, mode, mode, mode),
                        false, false);
    return;
  }
  TRect margins, modes;
  if (!valid) {
    const int d = (t->Width() - 1) / 2;
    margins = TRect(d, d, d, d);
    modes = TRect(1, 1, 1, 1);
  } else {
    const TsMaskData& m = s->ma[size_t(ex)];
    margins = TRect(m.WL, m.WT, m.WR, m.WB);
    modes = TRect(m.DrawMode, m.DrawMode, m.DrawMode, m.DrawMode);
  }
  CopyBitmapNineParts(img, t, full, src, margins, sh, modes, false, false);
  FillFrameCornerGaps(W, H);
}

void TsSkinProvider::FillFrameCornerGaps(int, int) {
  // Where the frame's corners are cut, the shadow shows instead of nothing.
  ::FillFrameCornerGaps(FCommonData->FCacheBmp.get(), BorderForm ? BorderForm->ShadowTemplate : nullptr, ShadowSize(),
                        Skin(), FTitleSkinIndex, FCommonData->BorderIndex);
}

// ---- Dialog owners ----

void InstallDialogBorderServices() {
  TacDialogBorderServices& s = DialogBorderServices;
  if (s.Available()) return;
  s.Create = [](TacDialogWnd* Dialog) { return new TacBorderForm(Dialog); };
  s.Free = [](TacBorderForm* BF) { delete BF; };
  // A dialog's frame handler paints its image and moves its window with none of the program's code, and its
  // border window goes only by the handler's own step: the placing's answer is always that it lives.
  s.UpdateExBordersPos = [](TacBorderForm* BF, bool Redraw, uint8_t Blend) {
    return (void)BF->UpdateExBordersPos(Redraw, Blend);
  };
  // A dialog's border form has no provider, so no handler of the program runs in its hit test.
  s.HitTest = [](TacBorderForm* BF, TMessage& Message) {
    int code = -1;
    return BF->AskHitTest(Message, code) ? code : -1;
  };
  s.Handle = [](TacBorderForm* BF) { return BF->AForm && BF->AForm->HandleAllocated() ? BF->AForm->Handle() : nullptr; };
  s.SetShadowTemplate = [](TacBorderForm* BF, TBitmap* Template) { BF->ShadowTemplate = Template; };
  s.Window = [](TacBorderForm* BF) { return BF->AForm; };
  s.Release = [](TacBorderForm* BF) {
    if (BF->AForm && BF->ParentHandle && BF->AForm->HandleAllocated())
      SetWindowLongPtrW(BF->AForm->Handle(), GWLP_HWNDPARENT,
                        LONG_PTR(reinterpret_cast<intptr_t>(BF->ParentHandle)));
    return BF->ReleaseForm();
  };
  s.SetShowing = [](TacBorderForm* BF, bool Showing) { BF->ExBorderShowing = Showing; };
  s.AnimateButton = [](TacDialogWnd* Dialog, TacDialogButton* Btn, int Iterations, bool Up) {
    AnimateCaptionButton(Btn, Btn->cpState, Iterations, Up, nullptr, Dialog);
  };
}

// ---- Caption cover ----

void TsSkinProvider::ShowCaptionCover() {
  if (!FDrawNonClientArea || fAnimating || !Form || !Form->HandleAllocated()) return;
  HWND h = Form->Handle();
  if (IsIconic(h) || !Form->Showing() || (BorderForm && !Form->Menu()) || (FFormState & FS_BLENDMOVING)) return;
  const bool mdiChild = Form->FormStyle() == fsMDIChild, child = mdiChild || Form->Parent();
  // An MDI child's cover waits while its MDI form's provider holds its painting.
  if (mdiChild && MDISkinProvider && MDISkinProvider->LockCount > 0) return;
  if (!CaptForm) {
    CaptForm = new TacCaptForm(nullptr);
    CaptForm->SP = this;
    if (!CaptForm->Handle()) {
      delete std::exchange(CaptForm, nullptr);
      return;
    }
  }
  HWND c = CaptForm->Handle();
  RECT wr{};
  GetWindowRect(h, &wr);
  TRect b;
  if (BorderForm) {
    // Only the menu line needs covering.
    const int m = LinesCount() * MenuHeight(), sbw = SysBorderWidth(h, BorderForm, false);
    b = Bounds(wr.left + sbw, wr.top + OffsetY() - m - ShadowSize().Top - DiffTitle(BorderForm) - 1,
               (wr.right - wr.left) - 2 * sbw, m + 2);
  } else {
    b = TRect(wr);
    HRGN rgn = MakeRgn(0, 0);
    // Windows above the form keep their place on screen.
    for (HWND above = GetWindow(h, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
      if (above == c || !IsWindowVisible(above)) continue;
      RECT ar{};
      GetWindowRect(above, &ar);
      HRGN cut = CreateRectRgn(ar.left - wr.left, ar.top - wr.top, ar.right - wr.left, ar.bottom - wr.top);
      CombineRgn(rgn, rgn, cut, RGN_DIFF);
      DeleteObject(cut);
    }
    POINT o{0, 0};
    ClientToScreen(h, &o);
    HRGN client = CreateRectRgn(o.x - wr.left, o.y - wr.top, o.x - wr.left + Form->ClientWidth(),
                                o.y - wr.top + Form->ClientHeight());
    CombineRgn(rgn, rgn, client, RGN_DIFF);
    DeleteObject(client);
    if (child) {
      // A child form shows only what its parent leaves visible of it.
      HDC dc = GetWindowDC(h);
      RECT clip{};
      const int kind = GetClipBox(dc, &clip);
      ReleaseDC(h, dc);
      if (kind == NULLREGION || kind == ERROR) {
        DeleteObject(rgn);
        delete std::exchange(CaptForm, nullptr);
        return;
      }
      HRGN visible = CreateRectRgnIndirect(&clip);
      CombineRgn(rgn, rgn, visible, RGN_AND);
      DeleteObject(visible);
    }
    SetWindowRgn(c, rgn, FALSE);
    if (mdiChild) b = Bounds(b.Left, b.Top, b.Width(), HeaderHeight());
  }
  HWND after = !mdiChild && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP;
  CaptForm->SetBounds(b.Left, b.Top, b.Width(), b.Height());
  SetWindowPos(c, after, b.Left, b.Top, b.Width(), b.Height(), 0x658);
  ShowWindow(c, SW_SHOWNOACTIVATE);
  RedrawWindow(c, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  // The cover must be on screen before the system paints its own frame under it.
  WaitTicks(GetTickCount(), kCaptionCoverPause);
}

void TsSkinProvider::HideCaptionCover() { delete std::exchange(CaptForm, nullptr); }

void TacCaptForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(FHandle, &ps);
      TBitmap* img = SP && SP->SkinData() ? SP->SkinData()->FCacheBmp.get() : nullptr;
      if (img) {
        int x = 0, y = 0;
        if (SP->BorderForm) {
          x = SP->OffsetX() - FormBorderWidth(SP->Form);
          y = SP->OffsetY() - SP->LinesCount() * SP->MenuHeight() - FormBorderWidth(SP->Form) - 1;
          HWND h = SP->Form->Handle();
          if (IsZoomed(h) && (GetWindowLongPtrW(h, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME))) y += 4;
        }
        BitBlt(dc, 0, 0, Width(), Height(), img->Canvas()->Handle(), x, y, SRCCOPY);
      }
      EndPaint(FHandle, &ps);
      return;
    }
    case WM_ERASEBKGND:
    case WM_NCPAINT:
      Message.Result = 1;
      return;
  }
  TacGlowForm::WndProc(Message);
}
