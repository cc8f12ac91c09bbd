// Animations of a skinned form: the picture that flies away when the form is
// minimised and back when it is restored, the translucency of a form while it
// is dragged (each on a timer kept in the provider's FormTimer), and the fades
// of its title buttons (a timer per button), one step every 12 ms.

#include <algorithm>
#include <cmath>
#include <utility>

#include "skin/controls/acDialogs.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sConst.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/acThumbs.h"
#include "skin/forms/sSkinProvider.h"

namespace {

constexpr UINT kNoChange = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
constexpr UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;

int RoundEven(double V) { return int(std::nearbyint(V)); }

void RemoveLayered(HWND Wnd) {
  const LONG_PTR ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  if (ex & WS_EX_LAYERED) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
}

// The form's own opacity comes back: its alpha-blend value, or opaque.
void RestoreOwnAlpha(TsSkinProvider* Provider, HWND Wnd) {
  if (Provider && Provider->Form && Provider->Form->AlphaBlend())
    SetWindowLayered(Wnd, true, Provider->Form->AlphaBlendValue());
  else
    RemoveLayered(Wnd);
}

bool MinimizingAllowed(TsSkinProvider* Provider) {
  TsSkinManager* m = Provider ? Provider->Manager() : nullptr;
  return m && m->AnimEffects.Minimizing.Active && m->Effects.AllowAnimation && Provider->AllowAnimation;
}

// Each glued slave of the form takes the form's opacity.
void SetSlavesAlpha(HWND Master, int Alpha, bool VisibleOnly) {
  // A slave's answer may free forms, and with them couples: the walk passes over those.
  FormsCouples.ForEach([&](TacFormsCouple* c) {
    if (!c->Master || !c->Slave) return;
    if (!c->Master->HandleAllocated() || c->Master->Handle() != Master) return;
    if (!c->Slave->HandleAllocated() || (VisibleOnly && !IsWindowVisible(c->Slave->Handle()))) return;
    SendSkinCommand(c->Slave->Handle(), SKC_SETALPHA, Alpha);
  });
}

// The window that stands on the taskbar for the form: its own, or the application's window for a
// main form that is not shown there itself.
HWND TaskbarWindow(TsSkinProvider* Provider) {
  TCustomForm* f = Provider->Form;
  if (Application->MainFormOnTaskBar || Application->MainForm() != f) return f->Handle();
  return Application->Handle();
}

// The taskbar shows the window's own pictures (the minimised form is gone from the screen) or the
// window again. Both go through desktop composition, which answers nothing here.
void SetIconicRepresentation(HWND Wnd, bool On) {
  const BOOL value = On ? TRUE : FALSE;
  constexpr DWORD kForceIconicRepresentation = 7, kHasIconicBitmap = 10;
  SetDwmAttribute(Wnd, kForceIconicRepresentation, &value, sizeof value);
  SetDwmAttribute(Wnd, kHasIconicBitmap, &value, sizeof value);
  if (On) InvalidateIconic(Wnd);
}

// The flying picture's place in the z-order, shown.
void ShowBelowTaskbar(HWND Wnd) {
  HWND bar = FindTaskbar();
  if (!bar) {
    // No taskbar window (the usual case on this desktop): the picture flies over everything.
    SetWindowPos(Wnd, HWND_TOPMOST, 0, 0, 0, 0, kNoChange | SWP_SHOWWINDOW);
    return;
  }
  // Right behind the taskbar, in its band (top-most or not), so that the picture goes into it.
  const bool topmost = GetWindowLongPtrW(bar, GWL_EXSTYLE) & WS_EX_TOPMOST;
  SetWindowPos(Wnd, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, kNoChange);
  SetWindowPos(Wnd, bar, 0, 0, 0, 0, kNoChange | SWP_SHOWWINDOW);
}

}  // namespace

// ---- Shared pictures ----

bool MakeFormImage(TsSkinProvider* Provider, bool FreeCache, std::unique_ptr<TBitmap>& Image) {
  Image.reset();
  TBitmap* cache = Provider && Provider->SkinData() ? Provider->SkinData()->FCacheBmp.get() : nullptr;
  if (!cache) return true;
  auto image = NewBitmap32(cache->Width(), cache->Height());
  if (!PaintControlToBitmap(image.get(), Provider->Form, 0, 0, Provider, false)) return false;
  if (!Provider->BorderForm) SetAlphaInRect(image.get(), BitmapRect(image.get()), 255, 0x1FFFFFFF);
  if (FreeCache) Provider->SkinData()->FCacheBmp.reset();
  Image = std::move(image);
  return true;
}

bool TakeFormImageIntoCache(TsSkinProvider* Provider) {
  std::unique_ptr<TBitmap> image;
  if (!MakeFormImage(Provider, false, image)) return false;
  if (!image) return true;
  TBitmap* cache = Provider->SkinData()->FCacheBmp.get();
  cache->Assign(image.get());
  return true;
}

// ---- Minimise and restore ----

TacMinTimer::TacMinTimer(TsSkinProvider* AOwner) : TacThreadedTimer(AOwner, true) {
  InitData();
  SavedImage = std::make_unique<TBitmap>();
}

TacMinTimer::~TacMinTimer() {
  SetEnabled(false);
  if (AlphaFormWasCreated) delete std::exchange(AnimForm, nullptr);
}

HWND FindTaskbar() { return FindWindowW("Shell_TrayWnd", nullptr); }

void FindTaskbarButtonRect(TRect& R) {
  // The shell's task list keeps its buttons in its own process's memory, which no service here
  // reads: the button is never found, and the picture flies to the taskbar's edge.
  R = TRect();
}

TRect TacMinTimer::GetRectTo() {
  HWND taskbar = FindTaskbar();
  if (!taskbar) return TRect(0, 0, 0, 0);
  if (!AeroIsEnabled()) {
    TRect button;
    FindTaskbarButtonRect(button);
    if (button.Left != button.Right) return button;
  }
  RECT r{};
  GetWindowRect(taskbar, &r);
  if (r.top != 0)
    TBPosition = r.left >= -4 && r.left <= 0 ? 8 : 4;
  else if (r.left != 0)
    TBPosition = 4;
  else
    TBPosition = r.right - r.left > r.bottom - r.top ? 2 : 1;
  TPoint p;
  switch (TBPosition) {
    case 1: p = TPoint(r.right, YFrom); break;
    case 2: p = TPoint(XFrom, r.bottom); break;
    case 4: p = TPoint(r.left, YFrom); break;
    default: p = TPoint(XFrom, r.top); break;
  }
  return TRect(p.X, p.Y, p.X, p.Y);
}

void TacMinTimer::UpdateDstRect() {
  RectTo = GetRectTo();
  XTo = RectTo.Left + RectTo.Width() / 2;
  YTo = RectTo.Top + RectTo.Height() / 2;
  DeltaX = double(XTo - XFrom) / StepCount;
  DeltaY = double(YTo - YFrom) / StepCount;
  DeltaW = double(RectFrom.Width() - RectTo.Width()) / (2 * StepCount);
  DeltaH = double(RectFrom.Height() - RectTo.Height()) / (2 * StepCount);
  AlphaTo = 0;
}

void TacMinTimer::InitData() {
  SetInterval(kAnimStep);
  sp = dynamic_cast<TsSkinProvider*>(FOwner);
  if (sp) BorderForm = sp->BorderForm;
  TsSkinManager* m = sp ? sp->Manager() : DefaultSkinManager();
  StepCount = std::max(1, (m ? int(m->AnimEffects.Minimizing.Time) : 0) / int(kAnimStep));
  AlphaOrigin = AlphaFrom();
  if (!FormHandle && sp && sp->Form && sp->Form->HandleAllocated()) FormHandle = sp->Form->Handle();
  CurrentAlpha = AlphaFrom();
  if (CurrentAlpha <= 0 && Minimized) {
    CurLeft = RectTo.Left, CurTop = RectTo.Top, CurRight = RectTo.Right, CurBottom = RectTo.Bottom;
  } else {
    RECT wr{};
    HWND from = BorderForm && BorderForm->AForm ? BorderForm->AForm->Handle() : FormHandle;
    if (from) GetWindowRect(from, &wr);
    RectFrom = wr;
    XFrom = RectFrom.Left + RectFrom.Width() / 2;
    YFrom = RectFrom.Top + RectFrom.Height() / 2;
    UpdateDstRect();
    CurLeft = RectFrom.Left, CurTop = RectFrom.Top, CurRight = RectFrom.Right, CurBottom = RectFrom.Bottom;
  }
  BlendStep = double(AlphaFrom() - AlphaTo) / std::max(1, StepCount - 1);
  if (AlphaBmp)
    AlphaBmp->SetSize(RectFrom.Width(), RectFrom.Height());
  else
    AlphaBmp = NewBitmap32(RectFrom.Width(), RectFrom.Height());
  if (BorderForm && BorderForm->AForm) {
    AnimForm = BorderForm->AForm;
  } else if (FormHandle) {
    if (AlphaFormWasCreated) delete std::exchange(AnimForm, nullptr);
    AnimForm = MakeCoverForm(FormHandle);
    SetWindowRgn(AnimForm->Handle(), nullptr, FALSE);
    AlphaFormWasCreated = true;
  }
}

void TacMinTimer::TimeHandler() {
  if (InHandler) return;
  InHandler = true;
  const unsigned state = sp ? sp->FormState() : 0;
  if (!Minimized && (state & FS_ANIMRESTORING)) Minimized = true;
  else if (Minimized && (state & FS_ANIMMINIMIZING)) Minimized = false;
  if (!AnimForm || !AnimForm->Handle()) {
    SetEnabled(false);
    InHandler = false;
    return;
  }
  if (BorderForm) BorderForm->ExBorderShowing = true;
  if (!Minimized) {
    FillRect32(AlphaBmp.get(), BitmapRect(AlphaBmp.get()), 0, 0);
    CurLeft += DeltaX + DeltaW, CurRight += DeltaX - DeltaW;
    CurTop += DeltaY + DeltaH, CurBottom += DeltaY - DeltaH;
    CurrentAlpha = std::max(0.0, CurrentAlpha - BlendStep);
    if (CurrentAlpha <= 0) {
      EndMinimizing();
      return;
    }
  } else {
    CurLeft -= DeltaX + DeltaW, CurRight -= DeltaX - DeltaW;
    CurTop -= DeltaY + DeltaH, CurBottom -= DeltaY - DeltaH;
    CurrentAlpha = std::min(CurrentAlpha + BlendStep, 255.0);
    if (CurrentAlpha >= AlphaFrom()) {
      EndRestoring();
      return;
    }
    SetWindowRgn(AnimForm->Handle(), nullptr, FALSE);
  }
  ShowFrame();
  InHandler = false;
}

void TacMinTimer::ShowFrame() {
  const double w = std::max(0.0, CurRight - CurLeft), h = std::max(0.0, CurBottom - CurTop);
  const int cx = RoundEven(w / 2 + CurLeft), cy = RoundEven(h / 2 + CurTop);
  TBitmap* out = AlphaBmp.get();
  if (SavedImage && !SavedImage->Empty() && w >= 1 && h >= 1) {
    HDC dc = out->Canvas()->Handle();
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, RoundEven(out->Width() - w) / 2, RoundEven(out->Height() - h) / 2, RoundEven(w), RoundEven(h),
               SavedImage->Canvas()->Handle(), 0, 0, SavedImage->Width(), SavedImage->Height(), SRCCOPY);
  }
  HWND aw = AnimForm->Handle();
  const TPoint at(cx - out->Width() / 2, cy - out->Height() / 2);
  UpdateGlowWindow(aw, out, uint8_t(RoundEven(CurrentAlpha)), &at);
  ShowBelowTaskbar(aw);
}

void TacMinTimer::EndMinimizing() {
  SetEnabled(false);
  if (sp) {
    sp->fAnimating = false;
    const TFreeWatch self(Lifetime());
    if (!sp->SetHotHT(0, true)) {
      if (self.Gone()) return;
      sp = nullptr;
    }
  }
  // The form's layout held meanwhile runs now: a child's OnResize may free the provider with this timer.
  if (sp) {
    const TFreeWatch self(Lifetime());
    if (!sp->SetFormState(sp->FormState() & ~FS_ANIMMINIMIZING)) {
      if (self.Gone()) return;
      sp = nullptr;
    }
  }
  if (FormHandle) RestoreOwnAlpha(sp, FormHandle);
  if (BorderForm && AnimForm == BorderForm->AForm) {
    delete std::exchange(BorderForm->AForm, nullptr);
    AnimForm = nullptr;
    // The main form's window stands on the taskbar: it keeps the activation.
    if (TCustomForm* main = Application->MainForm(); Application->MainFormOnTaskBar && main && main->HandleAllocated())
      SetActiveWindow(main->Handle());
    BorderForm->ExBorderShowing = false;
    // Placing it paints the form's image, whose code may free the provider with this timer, or take the skin
    // away with the border window.
    const TFreeWatch timer(Lifetime());
    if (!BorderForm->UpdateExBordersPos(true, 255)) {
      if (timer.Gone()) return;
      BorderForm = nullptr;
    }
  } else if (AnimForm) {
    FillRect32(AlphaBmp.get(), BitmapRect(AlphaBmp.get()), 0, 0);
    UpdateGlowWindow(AnimForm->Handle(), AlphaBmp.get(), 0);
    ShowWindow(AnimForm->Handle(), SW_HIDE);
    if (sp) sp->ProcessMessage(WM_NCPAINT);
  }
  Minimized = true;
  InHandler = false;
}

void TacMinTimer::EndRestoring() {
  SetEnabled(false);
  const bool deactivated = std::exchange(DeactivatedWhileRestoring, false);
  HWND aw = AnimForm->Handle();
  const TPoint at = RectFrom.TopLeft();
  // Without composition the border window gets its region back before its last picture.
  const bool inBorder = BorderForm && AnimForm == BorderForm->AForm;
  if (inBorder) BorderForm->UpdateRgn();
  UpdateGlowWindow(aw, SavedImage.get(), AlphaOrigin, &at);
  if (FormHandle) {
    const bool was = WindowAnimationEnabled();
    if (was) SetWindowAnimation(false);
    // A maximised form is shown maximised; one that lost the activation while its picture flew is shown as it
    // stands, without taking the activation back.
    const int show = !IsZoomed(FormHandle) ? SW_SHOWNOACTIVATE : deactivated ? SW_SHOWNA : SW_SHOWMAXIMIZED;
    ShowWindow(FormHandle, show);
    if (was) SetWindowAnimation(true);
    ShowBelowTaskbar(aw);
    if (sp && (sp->FormState() & FS_DISABLED)) {
      // The disabled layer follows once the picture stands where the form is.
      ShowWindow(aw, SW_SHOW);
      WaitTicks(GetTickCount(), 50);
    }
    RestoreOwnAlpha(sp, FormHandle);
  }
  if (sp) {
    sp->fAnimating = false;
    // The form's layout held meanwhile runs now: a child's OnResize may free the provider with this timer.
    const TFreeWatch self(Lifetime());
    if (!sp->SetFormState(sp->FormState() & ~FS_ANIMRESTORING)) {
      if (self.Gone()) return;
      sp = nullptr;
      BorderForm = nullptr;
    }
    if (BorderForm) BorderForm->ExBorderShowing = false;
  }
  if (FormHandle) RedrawWindow(FormHandle, nullptr, nullptr, kRedrawAll);
  Minimized = false;
  if (FormHandle) SetWindowPos(aw, FormHandle, 0, 0, 0, 0, kNoChange);
  if (BorderForm && AnimForm == BorderForm->AForm) {
    AnimForm = nullptr;
    // Placing it paints the form's image, whose code may free the provider with this timer, or take the skin
    // away with the border window.
    const TFreeWatch timer(Lifetime());
    if (!BorderForm->UpdateExBordersPos(true, 255)) {
      if (timer.Gone()) return;
      BorderForm = nullptr;
    }
  } else if (AlphaFormWasCreated) {
    delete std::exchange(AnimForm, nullptr);
    AlphaFormWasCreated = false;
  }
  if (FormHandle && IsWindowEnabled(FormHandle) && IsWindowVisible(FormHandle) && sp && sp->Form) {
    // An MDI form's active child shows active again; any other form takes the activation and the focus,
    // unless it lost them while the picture flew (the application was left, another window activated):
    // the activation stays where that put it.
    TCustomForm* child = sp->Form->FormStyle() == fsMDIForm ? sp->Form->ActiveMDIChild() : nullptr;
    if (TsSkinProvider* cp = child ? ProviderOfComponent(child) : nullptr; cp && cp != sp) {
      cp->FormActive = GetActiveWindow() == FormHandle;
      // The child's OnPaint may free the child, or the MDI form with its provider and this timer.
      const TFreeWatch self(Lifetime()), form(sp);
      if (!cp->UpdateNonClient() || form.Gone()) {
        if (self.Gone()) return;
        if (form.Gone()) sp = nullptr;
      }
    } else if (!deactivated) {
      SetActiveWindow(FormHandle);
      if (sp->Form->CanFocus()) sp->Form->SetFocus();
    }
  }
  // The frame shows the activation the form has now. A change of it while the picture flew was not shown
  // (the application left meanwhile, say): the frame catches up with it here.
  if (sp && FormHandle && IsWindow(FormHandle)) {
    const bool active = GetActiveWindow() == FormHandle;
    if (active != sp->FormActive) sp->ProcessMessage(WM_NCACTIVATE, active, 0);
  }
  // Extended borders switched off meanwhile: the border window goes now that the picture is home.
  if (sp && sp->BorderForm && !sp->UseExtBorders()) {
    if (!sp->UpdateExBorders(false)) return;  // freeing the border window runs none of the program's code
    BorderForm = nullptr;
    if (Application->MainForm() != sp->Form) sp->SetBGChanged(true);
  }
  if (sp && (sp->FormState() & FS_DISABLED)) sp->UpdateDisabledLayer();
  // The program's restore event may free the form, and with its provider this timer.
  const TFreeWatch self(this);
  if (Application->OnRestore) (void)Application->OnRestore(Application);
  if (self.Gone()) return;
  InHandler = false;
}

bool StartMinimizing(TsSkinProvider* Provider, bool& Runs) {
  // The form's picture flies whenever the manager allows the animation: the window layer minimises a
  // window at once, with no animation of its own.
  Runs = false;
  if (!Provider || !Provider->Form || !Provider->Form->HandleAllocated()) return true;
  if (!MinimizingAllowed(Provider)) {
    SetIconicRepresentation(TaskbarWindow(Provider), true);
    return true;
  }
  Provider->KillAnimations();
  Runs = true;
  if (Provider->FormState() & FS_ANIMMINIMIZING) return true;
  const bool restoring = Provider->FormState() & FS_ANIMRESTORING;
  if (!Provider->SetFormState((Provider->FormState() | FS_ANIMMINIMIZING) & ~FS_ANIMRESTORING)) return false;
  Provider->fAnimating = true;
  auto* timer = dynamic_cast<TacMinTimer*>(Provider->FormTimer);
  if (!timer) {
    delete std::exchange(Provider->FormTimer, nullptr);
    timer = new TacMinTimer(Provider);
    Provider->FormTimer = timer;
  } else if (!restoring) {
    timer->InitData();
  }
  // A minimise that reverses a restore flies on from where the picture is.
  if (timer->AlphaFrom() <= timer->CurrentAlpha) {
    TacBorderForm* bf = Provider->BorderForm;
    TBitmap* cache = Provider->SkinData()->FCacheBmp.get();
    if (bf && bf->AForm && cache && !cache->Empty()) {
      // The border window's picture flies: it shows the whole frame already. Placing it paints the form's
      // image, whose code may free the provider (with the timer), or take the skin away with the border window.
      if (!Provider->UpdateBorder(false, 255)) return false;
      bf = Provider->BorderForm;
      cache = Provider->SkinData()->FCacheBmp.get();
      timer = dynamic_cast<TacMinTimer*>(Provider->FormTimer);
    }
    if (!timer) return true;  // the skin went, and the animation with it
    if (bf && bf->AForm && cache && !cache->Empty()) {
      EnableBlurBehind(bf->AForm->Handle(), false, nullptr);
      auto image = NewBitmap32(cache->Width(), cache->Height());
      BitBlt(image->Canvas()->Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas()->Handle(), 0, 0,
             SRCCOPY);
      timer->SavedImage = std::move(image);
      bf->ExBorderShowing = true;
      HWND aw = bf->AForm->Handle();
      SetWindowPos(aw, HWND_TOPMOST, 0, 0, 0, 0, kNoChange);
      SetWindowRgn(aw, nullptr, FALSE);
    } else {
      std::unique_ptr<TBitmap> image;
      if (!MakeFormImage(Provider, false, image)) return false;
      if (image) timer->SavedImage = std::move(image);
    }
  }
  if (Provider->LayerForm && Provider->LayerForm->HandleAllocated() && IsWindowVisible(Provider->LayerForm->Handle()))
    ShowWindow(Provider->LayerForm->Handle(), SW_HIDE);
  SetWindowLayered(Provider->Form->Handle(), true, 0);
  // The layered switch settles before the first frame (no composition to wait for it).
  WaitTicks(GetTickCount(), 48);
  // A flight of one step ends at once, and its end runs the program's code (the title's hot look, the form's
  // layout), which may free the provider with its timer.
  const TFreeWatch provider(Provider), flight(timer);
  timer->TimeHandler();
  if (provider.Gone()) return false;
  if (!flight.Gone() && timer->StepCount > 1) timer->SetEnabled(true);
  SetIconicRepresentation(TaskbarWindow(Provider), true);
  return true;
}

bool StartRestoring(TsSkinProvider* Provider) {
  auto* timer = Provider ? dynamic_cast<TacMinTimer*>(Provider->FormTimer) : nullptr;
  if (timer && MinimizingAllowed(Provider) && !(Provider->FormState() & FS_ANIMRESTORING)) {
    if (!Provider->SetFormState((Provider->FormState() & ~FS_ANIMMINIMIZING) | FS_ANIMRESTORING)) return false;
    Provider->fAnimating = true;
    timer->DeactivatedWhileRestoring = false;
    if (TsSkinManager* m = Provider->Manager()) m->ShowState = saRestore;
    // The border window the picture went away in may have gone since (extended borders turned off).
    timer->BorderForm = Provider->BorderForm;
    // The picture flies back step by step on the timer, as it flew away: the window layer restores a window
    // at once.
    if (TacBorderForm* bf = Provider->BorderForm) {
      // The picture flies back in the border window, which is made again when it went.
      bf->ExBorderShowing = true;
      if (!bf->AForm) {
        bf->CreateNewForm();
        if (bf->AForm && timer->AlphaBmp) UpdateGlowWindow(bf->AForm->Handle(), timer->AlphaBmp.get(), 0);
      }
      if (bf->AForm) {
        // (A window of the timer's own, when the picture went away without extended borders, goes.)
        if (timer->AlphaFormWasCreated && timer->AnimForm != bf->AForm) delete timer->AnimForm;
        timer->AlphaFormWasCreated = false;
        timer->AnimForm = bf->AForm;
        SetWindowPos(bf->AForm->Handle(), HWND_TOPMOST, 0, 0, 0, 0, kNoChange);
      }
      if (Provider->Form->HandleAllocated()) SetWindowLayered(Provider->Form->Handle(), true, 0);
      timer->SetEnabled(true);
      Provider->FormActive = true;
      Provider->SetBGChanged(true);
      if (!Provider->PaintAll()) return false;
    } else {
      // The picture went away in a border window that is gone now: it comes back in a window of its own.
      if (!timer->AnimForm) {
        timer->AnimForm = new TacGlowForm(nullptr);
        timer->AlphaFormWasCreated = true;
      }
      if (Provider->Form->HandleAllocated()) SetWindowLayered(Provider->Form->Handle(), true, 0);
      timer->SetEnabled(true);
    }
    if (Provider->Form->HandleAllocated()) SetIconicRepresentation(TaskbarWindow(Provider), false);
  }
  Provider->SkipAnimation = false;
  return true;
}

bool StartSysCommandAnimation(TsSkinProvider* Provider, WPARAM Command) {
  TCustomForm* form = Provider ? Provider->Form : nullptr;
  if (!form || !form->HandleAllocated()) return true;
  switch (Command & 0xFFF0) {
    case SC_MINIMIZE:
      // The main form minimises the application, which the manager's application hook animates.
      if (bool runs; form != Application->MainForm()) return StartMinimizing(Provider, runs);
      return true;
    case SC_RESTORE:
      return !IsIconic(form->Handle()) || StartRestoring(Provider);
  }
  return true;
}

// ---- Translucency while moved ----

void TacMoveTimer::TimeHandler() {
  const int alpha = RoundEven(CurrentBlendValue);
  if (BorderForm && BorderForm->AForm && BorderForm->SkinData) {
    UpdateGlowWindow(BorderForm->AForm->Handle(), BorderForm->SkinData->FCacheBmp.get(), uint8_t(alpha));
  } else if (FormHandle) {
    SetWindowLayered(FormHandle, true, uint8_t(alpha));
    SendSkinCommand(FormHandle, SKC_MOVEALPHA, alpha);
  }
  // A slave's procedure sees its style change, and may free the form with this timer.
  const TFreeWatch self(this);
  SetSlavesAlpha(FormHandle, alpha, false);
  if (self.Gone()) return;
  if (CurrentBlendValue > BlendValue) CurrentBlendValue -= BlendStep;
}

namespace {
[[nodiscard]] bool EndMoveCommands(TsSkinProvider* Provider, HWND Form);
}  // namespace

void StartFormBlendOnMoving(TsSkinProvider* Provider, bool DoMove) {
  if (!Provider || !Provider->Form || !Provider->Form->HandleAllocated()) return;
  if (Provider->FormState() & FS_BLENDMOVING) return;
  TsSkinManager* m = Provider->Manager();
  if (!m || !m->AnimEffects.BlendOnMoving.Active) return;
  HWND fw = Provider->Form->Handle();
  // The forms glued to this one as they lie when the drag starts.
  Provider->CollectGluedForms();
  Provider->MarkFormState(FS_BLENDMOVING, true);
  SendSkinCommand(fw, SKC_MOVESTARTED);
  delete std::exchange(Provider->FormTimer, nullptr);
  auto* timer = new TacMoveTimer(Provider);
  Provider->FormTimer = timer;
  timer->CurrentBlendValue = Provider->AnimBlendValue();
  timer->BorderForm = Provider->BorderForm;
  timer->FormHandle = fw;
  timer->BlendValue = Provider->AllowBlendOnMoving ? m->AnimEffects.BlendOnMoving.BlendValue : 255;
  const int time = m->AnimEffects.BlendOnMoving.Time;
  const double fall = 255.0 - timer->BlendValue;
  timer->BlendStep = time > int(kAnimStep) ? fall / (double(time) / kAnimStep) : fall;
  timer->SetInterval(kAnimStep);

  if (TacBorderForm* bf = Provider->BorderForm; bf && bf->AForm && bf->AForm->HandleAllocated()) {
    // The border window is what the user drags: it shows the whole form (its client part copied
    // into the picture) while the form itself waits invisible behind it.
    SendSkinCommand(fw, SKC_MOVESTOPPED);
    // Placing the border window paints the form's image, whose code may free the provider, or take the skin
    // away with the border window: the move then goes on without the blend.
    const TFreeWatch border(bf->Lifetime());
    if (!Provider->UpdateBorder(false, 255)) return;
    if (border.Gone()) return (void)EndMoveCommands(Provider, fw);
    if (Provider->Form->AlphaBlend()) SetWindowLayered(fw, true, 0);
    bf->ExBorderShowing = true;
    HWND bw = bf->AForm->Handle();
    SetWindowPos(fw, bw, 0, 0, 0, 0, kNoChange);
    UpdateGlowWindow(fw, nullptr, 0);
    timer->SetEnabled(true);
    // Modal until the button goes up: the drag's loop runs the program's code, which may free the form with
    // its provider, or take the border window away.
    const TFreeWatch provider(Provider);
    SendMessageW(bw, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    if (provider.Gone()) return;
    if (Provider->BorderForm == bf) {
      bf->MovRgnChanged = false;
      // Dropped above the screen's top, the window comes back to where the drag last placed it.
      if (bf->AForm && bf->LastTopLeft != TPoint(-1, -1) && bf->LastTopLeft.Y < 0 && WindowsVersion > 5)
        SetWindowPos(bf->AForm->Handle(), nullptr, bf->LastTopLeft.X, bf->LastTopLeft.Y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (DoMove) (void)EndBlendOnMoving(Provider, nullptr);
    return;
  }

  // The switch to a layered window happens under a snapshot, so that nothing
  // flickers; a form with its own alpha is layered already.
  TacGlowForm* cover = nullptr;
  if (!Provider->Form->AlphaBlend()) {
    cover = MakeCoverForm(fw);
    if (!IsZoomed(fw)) SetWindowRgn(cover->Handle(), Provider->MakeRgn(), FALSE);
    SetWindowLayered(fw, true, 255);
    RedrawWindow(fw, nullptr, nullptr, kRedrawAll);
    ShowWindow(cover->Handle(), SW_HIDE);
  }
  timer->SetEnabled(true);
  if (!DoMove) {
    delete cover;
    return;
  }
  // The drag's loop runs the program's code, which may free the form with its provider.
  const TFreeWatch provider(Provider);
  SendMessageW(fw, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  if (provider.Gone()) {
    delete cover;
    return;
  }
  return (void)EndBlendOnMoving(Provider, cover);
}

namespace {

// The end of a move blend: the form, its children and its glued slaves are told.
// Answers whether the provider lives.
[[nodiscard]] bool EndMoveCommands(TsSkinProvider* Provider, HWND Form) {
  Provider->MarkFormState(FS_BLENDMOVING, false);
  SendSkinCommand(Form, SKC_MOVEALPHA, 255);
  SendSkinCommand(Form, SKC_MOVEDONE);
  const TFreeWatch provider(Provider);  // a slave's procedure sees its style change, and may free the form
  SetSlavesAlpha(Form, 255, true);
  if (provider.Gone()) return false;
  delete std::exchange(Provider->FormTimer, nullptr);
  return true;
}

// The end of a move blend that dragged the border window: the form comes to where the window was
// dropped and shows opaque again.
// Answers whether the provider lives.
[[nodiscard]] bool EndBorderBlend(TsSkinProvider* Provider, TacBorderForm* BF) {
  TCustomForm* f = Provider->Form;
  HWND fw = f->Handle(), bw = BF->AForm->Handle();
  if (auto* timer = dynamic_cast<TacMoveTimer*>(Provider->FormTimer)) timer->SetEnabled(false);
  if (TBitmap* img = Provider->SkinData()->FCacheBmp.get())
    UpdateGlowWindow(bw, img, f->AlphaBlend() ? f->AlphaBlendValue() : 255);
  RECT br{};
  GetWindowRect(bw, &br);
  SetWindowPos(fw, nullptr, br.left + BF->OffsetX(), br.top + BF->OffsetY(), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
  Provider->MarkFormState(FS_BLENDMOVING, false);
  SendSkinCommand(fw, SKC_MOVEDONE);
  // The form's paint code (the border's image, the form's repaint) may free the provider, or take the skin away
  // with the border window; its OnResize as it maximises, and a slave's procedure as it sees its style change,
  // may free the form.
  const TFreeWatch provider(Provider);
  if (f->AlphaBlend()) {
    BF->ExBorderShowing = false;
    if (!Provider->UpdateBorder(true, 255)) return false;
    SetWindowLayered(fw, true, f->AlphaBlendValue());
  } else {
    SetWindowPos(fw, bw, 0, 0, 0, 0, kNoChange);
    RemoveLayered(fw);
  }
  if (provider.Gone()) return false;
  Provider->SetBGChanged(true);
  RedrawWindow(fw, nullptr, nullptr, kRedrawAll);
  if (provider.Gone()) return false;
  if (Application->MainForm() != f) WaitTicks(GetTickCount(), 20);
  SetWindowPos(fw, HWND_TOP, 0, 0, 0, 0, kNoChange);
  if (provider.Gone()) return false;
  if (Provider->BorderForm) Provider->BorderForm->ExBorderShowing = false;
  if (!Provider->UpdateBorder(true, 255)) return false;
  // Dropped with the cursor on the top edge of the work area, a sizeable form maximises.
  POINT c{};
  GetCursorPos(&c);
  TRect work;
  GetWorkAreaAtPoint(TPoint(c.x, c.y), work);
  if (c.y == work.Top && f->BorderStyle() == bsSizeable && f->BorderIcons().Contains(biMaximize))
    f->SetWindowState(wsMaximized);
  if (provider.Gone()) return false;
  SetSlavesAlpha(fw, 255, true);
  if (provider.Gone()) return false;
  delete std::exchange(Provider->FormTimer, nullptr);
  return true;
}

}  // namespace

bool EndBlendOnMoving(TsSkinProvider* Provider, TacGlowForm* Cover) {
  std::unique_ptr<TacGlowForm> cover(Cover);
  if (!Provider || !Provider->Form || !Provider->Form->HandleAllocated()) return true;
  HWND fw = Provider->Form->Handle();
  if (TacBorderForm* bf = Provider->BorderForm; bf && bf->AForm && bf->AForm->HandleAllocated()) {
    return EndBorderBlend(Provider, bf);
  }
  if (TCustomForm* f = Provider->Form; f->AlphaBlend()) {
    // The form's own alpha comes back; the window stays layered, so no cover is needed.
    if (auto* timer = dynamic_cast<TacMoveTimer*>(Provider->FormTimer)) timer->SetEnabled(false);
    SetWindowLayered(fw, true, f->AlphaBlendValue());
    SendSkinCommand(fw, SKC_MOVEALPHA, f->AlphaBlendValue());
    return EndMoveCommands(Provider, fw);
  }
  if (!cover) cover.reset(MakeCoverForm(fw));
  HWND cw = cover->Handle();
  // The cover shows the form where the drag left it while the form turns opaque again.
  RECT wr;
  GetWindowRect(fw, &wr);
  SetWindowPos(cw, HWND_TOPMOST, wr.left, wr.top, 0, 0, kNoChange & ~SWP_NOMOVE);
  if (!IsZoomed(fw)) SetWindowRgn(cw, Provider->MakeRgn(), FALSE);
  RemoveLayered(fw);
  UpdateWindow(fw);
  if (auto* timer = dynamic_cast<TacMoveTimer*>(Provider->FormTimer)) timer->SetEnabled(false);
  RedrawWindow(fw, nullptr, nullptr, kRedrawAll);
  cover.reset();
  return EndMoveCommands(Provider, fw);
}

// ---- Title-button fades ----

TacSBAnimation::TacSBAnimation(TComponent* AOwner, TsSkinProvider* AProvider)
    : TacThreadedTimer(AOwner, false), Provider(AProvider) {
  SetOnTimer([this](TObject* Sender) { OnAnimTimer(Sender); });
}

TacSBAnimation::~TacSBAnimation() {
  SetEnabled(false);
  delete std::exchange(AForm, nullptr);
  ABmp.reset();
  if (PBtnData && PBtnData->cpTimer == this) PBtnData->cpTimer = nullptr;
}

void TacSBAnimation::ChangeState(int, bool ToUp) {
  Up = ToUp;
  SetEnabled(true);
}

void TacSBAnimation::StartAnimation(int NewState, bool ToUp) {
  if (NewState == CurrentState) return;
  CurrentState = NewState;
  if (NewState != 0) {
    if (NewState == 2) {
      delete std::exchange(AForm, nullptr);
      ABmp.reset();
    }
    CurrentLevel = 1;
    Up = ToUp;
    UpdateForm(uint8_t(std::min(Step(), 255)));
    CurrentLevel = 2;
  } else {
    Up = false;
    --CurrentLevel;
    UpdateForm(uint8_t(std::min(Step(), 255)));
  }
  if (MaxIterations > 1) SetEnabled(true);
}

void TacSBAnimation::OnAnimTimer(TObject*) {
  if (Up) {
    if (CurrentLevel >= MaxIterations) {
      // Shown in full: the timer now only watches for the mouse leaving without a message.
      CheckMouseLeave();
      if (MaxIterations != -1) {
        MaxIterations = -1;
        UpdateForm(255);
      }
      return;
    }
    UpdateForm(uint8_t(std::clamp(Step() * CurrentLevel, 0, 255)));
    ++CurrentLevel;
    return;
  }
  if (CurrentLevel <= 0) {
    CurrentState = -1;
    SetEnabled(false);
    ABmp.reset();
    delete std::exchange(AForm, nullptr);
    return;
  }
  UpdateForm(uint8_t(std::clamp(Step() * CurrentLevel, 0, 255)));
  --CurrentLevel;
}

void TacSBAnimation::CheckMouseLeave() {
  POINT p;
  GetCursorPos(&p);
  RECT wr{};
  GetWindowRect(BorderForm && BorderForm->AForm ? BorderForm->AForm->Handle() : FormHandle, &wr);
  if (PBtnData && PBtnData->cpRect.Contains(TPoint(p.x - wr.left, p.y - wr.top))) return;
  SetEnabled(false);
  SendMessageW(FormHandle, WM_MOUSELEAVE, 0, 0);
}

bool TacSBAnimation::Glowing() const {
  const unsigned code = PBtnData ? PBtnData->cpHitCode : 0;
  return EffectsAllowGlowing && CurrentState == 1 && (code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE);
}

// The skin's glow picture of a hot system button, or -1.
int TacSBAnimation::GlowMask() const {
  const TacSkinRecords* s = SkinData ? SkinData->SkinManager() : nullptr;
  if (!s || !Glowing() || PBtnData->cpGlyphType >= tgHelp) return -1;
  const std::vector<int>& glows = s->ConstData.TitleGlows[PBtnData->cpGlyphType];
  return !glows.empty() && s->IsValidImgIndex(glows[0]) ? glows[0] : -1;
}

int TacSBAnimation::Offset() const {
  const TacSkinRecords* s = SkinData ? SkinData->SkinManager() : nullptr;
  return GlowMask() >= 0 ? s->ConstData.GlowMargins[PBtnData->cpGlyphType] : 0;
}

TRect TacSBAnimation::GetFormBounds() const {
  RECT wr{};
  GetWindowRect(BorderForm && BorderForm->AForm ? BorderForm->AForm->Handle() : FormHandle, &wr);
  const TRect& c = PBtnData->cpRect;
  const int offset = Offset();
  if (offset != 0) {
    const TsMaskData& glow = SkinData->SkinManager()->ma[size_t(GlowMask())];
    return Bounds(wr.left + c.Left - offset, wr.top + c.Top - offset, glow.Width, glow.Height);
  }
  return Bounds(wr.left + c.Left, wr.top + c.Top, c.Width(), c.Height());
}

void TacSBAnimation::MakeForm() {
  if (AForm) return;
  AForm = new TacGlowForm(nullptr);
  if (IsWindow(FormHandle) && (GetWindowLongPtrW(FormHandle, GWL_EXSTYLE) & WS_EX_TOPMOST))
    AForm->SetFormStyle(fsStayOnTop);
}

void TacSBAnimation::MakeImg() {
  if (CurrentState == 0 && ABmp) return;
  const TacSkinRecords* s = SkinData ? SkinData->SkinManager() : nullptr;
  if (!s || !PBtnData) return;
  const TRect R = GetFormBounds();
  TacTitleGlyph glyph = PBtnData->cpGlyphType;
  if (PBtnData->cpHitCode == HTMINBUTTON && IsIconic(FormHandle)) glyph = tgNormal;  // the restore look
  const int g = glyph < tgNone ? s->ConstData.TitleGlyphs[glyph] : -1;
  const int glow = s->IsValidImgIndex(g) ? GlowMask() : -1;
  if (!ABmp) ABmp = NewBitmap32(R.Width(), R.Height());
  if (glow < 0) {
    FillRect32(ABmp.get(), BitmapRect(ABmp.get()), 0, 0);
    // The picture is its own background: the glyph's key pixels stay clear.
    const TCacheInfo self{ABmp.get(), 0, 0, clFuchsia, TRect(), true};
    if (s->IsValidImgIndex(g))
      PaintMaskFrame(ABmp.get(), TPoint(0, 0), std::max(0, PBtnData->cpState), self, s->ma[size_t(g)], 1);
    // A glyph without a mask half has no alpha of its own: what is left exactly 0x00FF00FF counts as opaque.
    if (!BorderForm && (!s->IsValidImgIndex(g) || s->ma[size_t(g)].MaskType == 0)) {
      TBitmap* b = ABmp.get();
      for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x)
          if (GetPixel32(b, x, y) == 0x00FF00FFu) SetPixel32(b, x, y, 0xFFFF00FFu);
    }
    // Without desktop composition the layered picture wants premultiplied alpha.
    PremultiplyBitmap(ABmp.get());
  } else if (TBitmap* picture = s->ma[size_t(glow)].Bmp.get()) {
    BitBlt(ABmp->Canvas()->Handle(), 0, 0, ABmp->Width(), ABmp->Height(), picture->Canvas()->Handle(), 0, 0, SRCCOPY);
  }
  // A user button's own glyph over the picture.
  const int user = int(PBtnData->cpHitCode) - HTUDBTN;
  if (Provider && user >= 0 && user < Provider->TitleButtons()->Count()) {
    TBitmap* own = Provider->TitleButtons()->Items(user)->Glyph();
    DrawTitleGlyph(ABmp.get(), own, BitmapRect(ABmp.get()), ABmp->Width(), ABmp->Height(), PBtnData->cpState == 2);
  }
}

void TacSBAnimation::UpdateForm(uint8_t Blend) {
  MakeImg();
  MakeForm();
  if (!ABmp || !AForm || !IsWindow(FormHandle)) return;
  const TSize S{ABmp->Width(), ABmp->Height()};
  TRect R = GetFormBounds();
  if (R.Width() != S.cx) {
    // Kept centred on the button.
    R.Left -= (S.cx - R.Width()) / 2;
    R.Top -= (S.cy - R.Height()) / 2;
  }
  HWND ref = BorderForm && BorderForm->AForm ? BorderForm->AForm->Handle() : FormHandle;
  HWND after = (GetWindowLongPtrW(ref, GWL_EXSTYLE) & WS_EX_TOPMOST) ? HWND_TOPMOST : GetWindow(ref, GW_HWNDPREV);
  HWND aw = AForm->Handle();
  AForm->SetBounds(R.Left, R.Top, S.cx, S.cy);
  if (after != aw) SetWindowPos(aw, after ? after : HWND_TOP, 0, 0, 0, 0, kNoChange);
  SetWindowLongPtrW(aw, GWL_EXSTYLE,
                    GetWindowLongPtrW(aw, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT);
  UpdateGlowWindow(aw, ABmp.get(), Blend);
  ShowWindow(aw, SW_SHOWNOACTIVATE);
}

void AnimateCaptionButton(TsCaptionButton* Btn, int, int Iterations, bool Up, TsSkinProvider* Provider,
                          TacDialogWnd* Dlg) {
  if (!Btn || Application->Terminated()) return;
  const int a = EffectsAllowAnimation ? 1 : 0;
  if (auto* t = dynamic_cast<TacSBAnimation*>(Btn->cpTimer)) {
    // Retargeted: a fade-in goes on at full strength, a fade-out starts from it.
    if (Up) t->CurrentState = Btn->cpState;
    t->MaxIterations = Iterations;
    t->Up = Up;
    t->SetEnabled(true);
    if (Btn->cpState == 2) {
      t->ABmp.reset();
      t->MakeForm();
      t->MakeImg();
    }
    t->CurrentLevel = std::max(1, Iterations * a);
    return;
  }
  TacSBAnimation* t = nullptr;
  if (Provider) {
    if (!Provider->Form || !Provider->Form->HandleAllocated()) return;
    t = new TacSBAnimation(Provider, Provider);
    t->BorderForm = Provider->BorderForm;
    t->FormHandle = Provider->Form->Handle();
    t->SkinData = Provider->SkinData();
  } else {
    if (!Dlg || !IsWindow(Dlg->CtrlHandle)) return;
    t = new TacSBAnimation(Application, nullptr);
    t->BorderForm = Dlg->BorderForm;
    t->FormHandle = Dlg->CtrlHandle;
    t->SkinData = Dlg->SkinData;
  }
  Btn->cpTimer = t;
  t->SetEnabled(false);
  t->PBtnData = Btn;
  t->MaxIterations = std::max(1, Iterations * a);
  t->SetInterval(kAnimStep);
  t->StartAnimation(Btn->cpState, true);
}
