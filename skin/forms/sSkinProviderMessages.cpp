// The form's own messages on the skinned path: activation, showing and
// hiding, position, size, window state and system commands; paint, caption,
// icon, style, enabled-state and menu messages. Each keeps the painted frame,
// the region and the border window in step with what the layer did, and no
// message lets the layer's plain frame reach the window.

#include <utility>

#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sSkinProviderScrolls.h"

namespace {


bool Creating(TCustomForm* F) { return !F->ControlState.Empty() || (F->ComponentState() & csLoading); }

bool HasImage(TsCommonData* D) { return D && D->FCacheBmp && !D->FCacheBmp->Empty(); }

bool Terminating() { return Application && Application->Terminated(); }

}  // namespace

// ---- Activation ----

void TsSkinProvider::WMActivate(TMessage& Message) {
  if (!CallOld(Message)) return;
  if (FormDestroying()) return;
  if (Form->Showing()) {
    if (!ListSW && !InitScrolls()) return;
    if (!Creating(Form)) {
      FLinesCount = -1;
      if (LOWORD(Message.WParam) == WA_ACTIVE) {
        if (TsSkinManager* m = Manager(); m && !(m->ComponentState() & csDesigning)) InitMenuItems(FCommonData->Skinned());
        if (SystemMenu) SystemMenu->UpdateItems(false);
        if (!FDrawNonClientArea) FCommonData->FUpdating = false;
        if (Form->BorderStyle() == bsNone) RefreshChildControls(Form);
      }
    }
    if (HeaderHasStates()) RefreshHeaderChildren();
  }
  // Activated or not, the glued forms are recorded as they lie now.
  CollectGluedForms();
}

bool TsSkinProvider::PopupOpen() {
  for (const auto& h : PopupController()->FormHandlers)
    if (h->ParentForm == Form && h->PopupForm && h->PopupCtrl && !h->Closed) return true;
  return false;
}

bool TsSkinProvider::HeaderHasStates() const {
  const TacSkinRecords* s = Skin();
  return FFormHeader && FFormHeader->AdditionalHeight() > 0 && s && s->IsValidSkinIndex(FHeaderIndex) &&
         s->gd[size_t(FHeaderIndex)].States > 1;
}

void TsSkinProvider::RefreshHeaderChildren() {
  // Only the controls over the band: their background follows its active look.
  for (int i = 0; i < Form->ControlCount(); ++i) {
    TControl* c = Form->Controls(i);
    if (c->Top() >= FFormHeader->AdditionalHeight()) continue;
    if (auto* wc = dynamic_cast<TWinControl*>(c)) {
      if (wc->HandleAllocated() && wc->Showing()) SendSkinCommand(wc->Handle(), SKC_REFRESH);
    } else {
      c->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_REFRESH), 0);
    }
  }
}

bool TsSkinProvider::CallOldWithoutFrame(TMessage& Message, bool Client) {
  HWND h = Form->Handle();
  const bool visible = IsWindowVisible(h);
  if (visible) ProcessMessage(WM_SETREDRAW, 0);
  if (!CallOld(Message)) return false;
  if (!visible || !IsWindow(h)) return true;
  const TFreeWatch self(this);
  ProcessMessage(WM_SETREDRAW, 1);
  if (self.Gone()) return false;
  if (Client) return RedrawNow(h, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW | RDW_FRAME);
  ProcessMessage(WM_NCPAINT);
  return !self.Gone();
}

void TsSkinProvider::WMNCActivate(TMessage& Message) {
  // The restore animation owns the frame while it plays; its end brings the frame up to date, and leaves
  // the activation where this change put it.
  if (FFormState & FS_ANIMRESTORING) {
    if (auto* timer = dynamic_cast<TacMinTimer*>(FormTimer)) timer->DeactivatedWhileRestoring = Message.WParam == 0;
    return;
  }
  FreeAllGlows(false);
  if (FormDestroying() || !FDrawNonClientArea || !Form->HandleAllocated()) {
    if (!CallOld(Message)) return;
    PurgeProviders();
    return;
  }
  HWND h = Form->Handle();
  const bool active = Message.WParam != 0;
  // Children over a header that looks different per state repaint over the new one.
  if (Form->Showing() && HeaderHasStates()) {
    for (int cmd : {SKC_SETUPDATING, SKC_BGCHANGED}) {
      TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(cmd, 1), 0);
      if (!BroadcastToChildren(Form, m)) return;
    }
  }
  if (!SystemMenu && !PrepareForm()) return;
  FFormState |= FS_ACTIVATED;
  const bool changed = active != FormActive;
  // A form whose popup form is open keeps its active look while the popup has the focus.
  if (!(FFormState & FS_BLENDMOVING)) FormActive = active || PopupOpen();
  if (ShowAction == saMaximize) {
    if (!active)
      ShowAction = saIgnore;
    else
      FCommonData->FUpdating = !BorderForm;
  } else {
    if (changed && FrameDiffersByState()) SetBGChanged(true);
    FCommonData->FUpdating = false;
  }
  bool cover = false;
  if (Form->Showing() && IsWindowVisible(h)) {
    if (active != FormActive) SetBGChanged(true);
    // The layer paints its plain caption for the new state: a cover with the skinned one hides it.
    cover = !fAnimating && !Form->FormState().Contains(fsShowing) && (!BorderForm || FormHasMenuLine(this)) &&
            !Form->OnPaint;
    if (cover) ShowCaptionCover();
    // A provider made at run time keeps the window from painting while the show animation is pending.
    if (fAnimating && RTInit) ProcessMessage(WM_SETREDRAW, 0);
  }
  if (!fAnimating && !(FFormState & FS_BLENDMOVING)) {
    if (BorderForm)
      UpdateRgn(false, false);
    else if (!Application || Application->MainForm() != Form)
      RgnChanged = true;
  }
  // Redraw stays off around the layer's handling, and the skinned frame follows.
  if (!CallOldWithoutFrame(Message, true)) return;
  if (cover) HideCaptionCover();
  if (FormDestroying() || !IsWindow(h)) return;
  if (RTInit) {
    if (fAnimating) ProcessMessage(WM_SETREDRAW, 1);
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_ALLCHILDREN);
  }
  if (!MDINCActivated(this, active)) return;
  if ((GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED) && !FormTimer) ProcessMessage(WM_NCPAINT);
  if (Creating(Form)) {
    PurgeProviders();
    return;
  }
  if (HaveBorder(this) && !(FFormState & FS_BLENDMOVING)) {
    if (!MDIChildMaximizedWithMenu(this) && active != FormActive) {
      FormActive = active || PopupOpen();
      FLinesCount = -1;
      SetBGChanged(true);
      ProcessMessage(WM_NCPAINT);
    }
    RECT wr{};
    GetWindowRect(h, &wr);
    auto* minTimer = dynamic_cast<TacMinTimer*>(FormTimer);
    if ((!FormTimer || (minTimer && minTimer->StepCount > 1)) &&
        (wr.right - wr.left == Form->Width() || wr.bottom - wr.top == Form->Height()) && BorderForm &&
        IsWindowVisible(h)) {
      TsSkinManager* m = Manager();
      if (FormZoomed(Form) && m && m->Options.GetOption(TacOptions::NativeBordersMaximized)) {
        // A maximized form shows the system's borders: its border window goes.
        if (!UpdateExBorders(false)) return;
        UpdateRgn(false, false);
      } else if (!UpdateBorder(true, 255)) {
        return;
      }
    }
    PrepareMenuLine();
    // A provider made while the form was already up gets its child controls skinned here.
    if (!Adapter && FCommonData->Skinned() && !AdaptAllControls()) return;
  }
  PurgeProviders();
}

bool TsSkinProvider::FrameDiffersByState() {
  const TacSkinRecords* s = Skin();
  const int i = FCommonData->SkinIndex;
  if (!s || i < 0 || size_t(i) >= s->gd.size()) return true;
  // Title buttons are drawn dimmed while the form is inactive: a frame with a title always differs.
  const bool sectionStates = s->gd[size_t(i)].States > 1 || CaptionHeight(true) > 0;
  const int mask = FCommonData->BorderIndex;
  if (mask < 0 || !s->IsValidImgIndex(mask)) return sectionStates;
  if (FFormState & FS_RESTORINGFROMTB) return false;
  return s->ma[size_t(mask)].ImageCount > 1 || sectionStates;
}

void TsSkinProvider::WMActivateApp(TMessage& Message) {
  if (!CallOld(Message)) return;
  TsSkinManager* m = Manager();
  if (Message.WParam != 1 || !m || !m->AnimEffects.Minimizing.Active || (FFormState & FS_ANIMMINIMIZING)) return;
  if (BorderForm) {
    if (!(FFormState & FS_DISABLED)) return (void)UpdateBorder(false, 255);
  } else if (Application && Application->MainForm() == Form && Form->WindowState() == wsMinimized &&
             !FormIconic(Form)) {
    // The framework still thinks the main form minimized though its window is back. Its OnResize may free it.
    const TFreeWatch self(this);
    Form->SetWindowState(wsNormal);
    if (self.Gone()) return;
    RedrawWindow(Form->Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  }
}

// ---- Showing and hiding ----

void TsSkinProvider::WMShowWindow(TMessage& Message) {
  if (!FormIsMDIChild(Form)) {
    if (Message.WParam == 1) {
      if (BorderForm) BorderForm->ExBorderShowing = false;
      FFormState &= ~unsigned(FS_ANIMRESTORING);
    }
    if (Message.LParam == SW_PARENTCLOSING && ShowAction != saIgnore)
      ShowAction = FormIconic(Form) ? saMinimize : FormZoomed(Form) ? saMaximize : saRestore;
    // The main form shown again by the application's restore: the minimise animation shows it.
    TsSkinManager* m = Manager();
    if (Message.LParam == SW_PARENTOPENING && m && m->AnimEffects.Minimizing.Active && Application &&
        Application->MainForm() == Form) {
      return (void)CallOld(Message);
    }
  }
  if (!CallOld(Message)) return;
  if (Message.WParam != 1 || FormDestroying() || !Form->HandleAllocated()) return;
  if (!MDIWindowShown(this)) return;
  if (Form->Parent() && !FormIsMDIChild(Form)) SetBGChanged(true);
  RefreshShownFrame();
}

void TsSkinProvider::RefreshShownFrame() {
  // The shown window's place is told again, without a change or a redraw: the framework takes its bounds anew.
  if (Form->HandleAllocated() && IsWindowVisible(Form->Handle()))
    SetWindowPos(Form->Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                     SWP_NOSENDCHANGING | SWP_NOACTIVATE);
}

void TsSkinProvider::CMShowingChanged(TMessage& Message) {
  HWND h = Form->HandleAllocated() ? Form->Handle() : nullptr;
  if (!DrawClientArea || !FDrawNonClientArea) {
    if (DrawClientArea && !Adapting([](TacCtrlAdapter& a) { return a.AddAllItems(); })) return;
    if (!CallOld(Message)) return;
    FCommonData->FUpdating = false;
    return;
  }
  if (!Form->Showing()) {
    // Hidden: the border window keeps the form's last picture for the hide animation, or goes.
    if (BorderForm) {
      if (HideAnimationAllowed(true)) {
        if (!TakeHideSnapshot(false)) return;
      } else if (!(FFormState & FS_ANIMCLOSING) && !UpdateExBorders(false)) {
        return;
      }
    }
    return (void)CallOld(Message);
  }
  if (!RescaleMessageForm()) return;
  if (FormIsMDIChild(Form)) {
    if (!Adapting([](TacCtrlAdapter& a) { return a.AddAllItems(); })) return;
    if (!CallOld(Message)) return;
    if (!InitScrolls()) return;
    if (FormZoomed(Form)) return (void)RefreshMDIFrame(true, this);
    return;
  }
  if (Form->FormStyle() == fsMDIForm && !(Form->ComponentState() & csDesigning)) HookMDI(true);
  FFormState &= ~unsigned(FS_ANIMCLOSING);
  if (BorderForm) BorderForm->ExBorderShowing = false;
  // Shown anew by the program: a minimised picture left from before does not fly back.
  if (dynamic_cast<TacMinTimer*>(FormTimer)) delete std::exchange(FormTimer, nullptr);
  if (h) SetTransitionsDisabled(h, true);
  if (PreviewRequested && h && (!Application || !Application->MainForm() || Application->MainForm() == Form))
    LinkToSkinEditor(h);
  PrepareMenuLine();
  if (!Adapting([](TacCtrlAdapter& a) { return a.AddAllItems(); })) return;
  TsSkinManager* m = Manager();
  fAnimating = AllowAnimation && (FormIsMDIChild(Form) || !Form->Parent()) && m && m->Effects.AllowAnimation &&
               m->AnimEffects.FormShow.Active && h != PreviewFormHandle;
  bool layered = false;
  // The form's children keep still while the picture of the form fades in.
  auto childRedraw = [&](bool On) {
    for (int i = 0; i < Form->ControlCount(); ++i)
      if (auto* c = dynamic_cast<TWinControl*>(Form->Controls(i)); c && c->Visible() && c->HandleAllocated())
        c->Perform(WM_SETREDRAW, On ? 1 : 0, 0);
  };
  if (fAnimating) {
    FCommonData->FUpdating = true;
    FInAnimation = true;
    // The system shows the window transparent; the animation shows the picture instead.
    layered = h && SetWindowLayered(h, true, 0);
    if (layered) {
      if (!BorderForm) UpdateRgnRects();
      if (!FormZoomed(Form)) UpdateRgn(false, false);
      RgnChanging = false;
    }
    childRedraw(false);
  } else if (!Form->Parent()) {
    FCommonData->FUpdating = false;
  }
  if (m && !UpdateExBorders(m->ExtendedBorders())) return;
  if (fAnimating) FFormState |= FS_ANIMSHOWING;
  if (!CallOld(Message)) return;
  FFormState &= ~unsigned(FS_ANIMSHOWING);
  if (FormDestroying() || !Form->HandleAllocated()) return;
  m = Manager();  // the form's OnShow may have freed it
  if (FCommonData->Skinned() || !fAnimating) {
    if (!InitScrolls()) return;
    if (fAnimating) {
      childRedraw(true);
      if (layered) SetWindowLayered(h, false, 1);
      fAnimating = false;
      FInAnimation = false;
      FCommonData->FUpdating = false;
      if (m && !AnimShowForm(this, m->AnimEffects.FormShow.Time, AnimBlendValue(), m->AnimEffects.FormShow.Mode))
        return;
      RgnChanging = false;
    } else {
      RgnChanging = false;
      RefreshChildControls(Form);
      RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    }
    LastClientRect = TRect(0, 0, Form->ClientWidth(), Form->ClientHeight());
    return;
  }
  // The skin went meanwhile: the form shows plainly.
  childRedraw(true);
  fAnimating = false;
  FInAnimation = false;
  SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_LAYERED));
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  RgnChanging = false;
}

void TsSkinProvider::CMVisibleChanged(TMessage& Message) {
  if (Message.WParam == 1 && RTInit) {
    if (!CheckRTInit(Message)) return;
    if (TsSkinManager* m = Manager(); m && !UpdateExBorders(m->ExtendedBorders())) return;
  }
  if (!CallOld(Message)) return;
  if (FormDestroying()) return;
  // A disabled form's layer goes with it and comes back with it.
  if (Message.WParam == 1 && (FFormState & FS_DISABLED)) UpdateDisabledLayer();
  if (Message.WParam == 0) delete std::exchange(LayerForm, nullptr);
  if (Message.WParam == 1) {
    if (Form->Parent()) RefreshChildControls(Form);
    return;
  }
  // Hidden: the picture is made afresh when the form shows again.
  if (FCommonData->FCacheBmp) FCommonData->FCacheBmp->SetSize(0, 0);
  SetBGChanged(true);
  KillAnimations();
}

bool TsSkinProvider::RescaleMessageForm() {
  // A message box's form is laid out at 100 percent: the manager brings it to its own scale.
  TsSkinManager* m = Manager();
  if (!m || Form->ClassName() != "TMessageForm") return true;
  const TFreeWatch self(this);  // the layout runs the form's and its controls' code
  m->UpdateScale(Form, 100);
  return !self.Gone();
}

bool TsSkinProvider::HideAnimationAllowed(bool Snapshot) {
  TsSkinManager* m = Manager();
  if (!m || m->ShowState == saMinimize || !AllowAnimation || Form->Parent() || !m->Effects.AllowAnimation) return false;
  // An effect too short for one frame plays nothing, so no picture is taken for it.
  const TacFormAnimation& hide = m->AnimEffects.FormHide;
  if (!hide.Active || hide.Time < kAnimStep) return false;
  return !Snapshot || !(FFormState & FS_ANIMCLOSING);
}

bool TsSkinProvider::TakeHideSnapshot(bool Cover) {
  FFormState |= FS_ANIMCLOSING;
  if (!TakeFormImageIntoCache(this)) return false;
  SetBGChanged(false);
  if (BorderForm) {
    BorderForm->ExBorderShowing = true;  // the frozen picture stays where it is
    TacGlowForm* f = BorderForm->AForm;
    if (!f || !f->HandleAllocated() || !HasImage(FCommonData.get())) return true;
    HWND aw = f->Handle();
    SetWindowRgn(aw, BorderForm->MakeRgn(), FALSE);
    UpdateGlowWindow(aw, FCommonData->FCacheBmp.get(), AnimBlendValue());
    SetWindowPos(aw, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING |
                     SWP_SHOWWINDOW);
  } else if (Cover && !CoverForm && Form->HandleAllocated()) {
    CoverForm = MakeCoverForm(Form->Handle(), AnimBlendValue());
  }
  return true;
}

bool TsSkinProvider::PlayHideAnimation() {
  TsSkinManager* m = Manager();
  if (!m) return true;
  SkipAnimation = true;
  if (!AnimHideForm(this, m->AnimEffects.FormHide)) return false;
  // A snapshot the animation did not take over (no painted image) goes too.
  delete std::exchange(CoverForm, nullptr);
  SkipAnimation = false;
  return true;
}

TacGlowForm* TsSkinProvider::TakeCoverForm() {
  if (BorderForm)
    if (TacGlowForm* w = BorderForm->ReleaseForm()) return w;
  return std::exchange(CoverForm, nullptr);
}

void TsSkinProvider::WMClose(TMessage& Message) {
  const bool wanted = FDrawNonClientArea && HideAnimationAllowed(true);
  if (!CallOld(Message)) return;
  // A form hidden by the close took its picture on the way (FormState 0x200).
  if (!wanted || FormDestroying() || !Form->HandleAllocated() || !HideAnimationAllowed(true)) return;
  // The last step: nothing of the provider is used after it.
  static_cast<void>(TakeHideSnapshot(false));
}

bool TsSkinProvider::UnskinnedHiding(TMessage& Message, bool Hidden) {
  if (FormDestroying() || !FDrawNonClientArea || !Form->HandleAllocated() || FormIconic(Form) || Terminating())
    return true;
  TsSkinManager* m = Manager();
  if (!m || !m->Active() || !LayeredWindowsAvailable) return true;
  if (!Hidden) return !(SkinActive() && HideAnimationAllowed(true)) || TakeHideSnapshot(true);
  const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
  if (!wp || !(wp->flags & SWP_HIDEWINDOW) || SkipAnimation || !HideAnimationAllowed(false)) return true;
  if (!PlayHideAnimation()) return false;
  SetWindowLayered(Form->Handle(), false, 1);
  return true;
}

// ---- Position, size and state ----

void TsSkinProvider::WMWindowPosChanging(TMessage& Message) {
  auto* wp = reinterpret_cast<WINDOWPOS*>(Message.LParam);
  if (RgnChanging || (ComponentState() & csLoading) || FormIsMDIChild(Form)) {
    FFormState &= ~unsigned(FS_ANIMCLOSING);
    return (void)CallOld(Message);
  }
  // Sized without activation (the layer's size loop, code): a form shrinking below its last client size first
  // has its border window's hole cut to the new size, so that nothing of the old size shows through it.
  TacGlowForm* af = BorderForm ? BorderForm->AForm : nullptr;
  if (wp && af && af->HandleAllocated() && wp->cx != 0 && wp->cy != 0 && (wp->flags & SWP_NOACTIVATE) &&
      !(wp->flags & (SWP_NOSIZE | SWP_NOMOVE)) && !(FFormState & FS_ANIMMINIMIZING)) {
    // The stretch ends here too (the size loop's steps come this way), before the hole takes the new size.
    const bool ended = !FormZoomed(Form) && (wp->x != 0 || wp->y != 0) && EndStretch(*wp);
    const bool shrinking = wp->cx < LastClientRect.Right || wp->cy < LastClientRect.Bottom;
    if (shrinking && !FormScrollBarShown(ListSW, SB_HORZ) && !FormScrollBarShown(ListSW, SB_VERT)) {
      if (FormIconic(Form)) {
        SetBGChanged(true);
        if (!UpdateBorder(true, 255)) return;
      } else {
        FFormState |= FS_SIZING;
        SetWindowRgn(af->Handle(), BorderForm->MakeRgn(wp->cx, wp->cy), FALSE);
        SetWindowPos(Form->Handle(), af->Handle(), 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
        FFormState &= ~unsigned(FS_SIZING);
      }
    }
    if (ended) {
      Message.Result = 0;
      return;
    }
    return (void)CallOld(Message);
  }
  if (wp && Form->HandleAllocated() && !FormZoomed(Form) && !(wp->flags & SWP_NOMOVE) && (wp->x != 0 || wp->y != 0)) {
    TsSkinManager* m = Manager();
    if (m && m->Options.GetOption(TacOptions::NativeBordersMaximized) && !BorderForm && UseExtBorders() &&
        IsWindowVisible(Form->Handle()) && !UpdateExBorders(true))
      return;
    if (ScreenSnap && Form->Showing()) {
      RECT r{};
      GetWindowRect(Form->Handle(), &r);
      if (wp->x != r.left || wp->y != r.top) SnapPosition(wp->x, wp->y);
    }
    if (EndStretch(*wp)) {
      Message.Result = 0;
      return;
    }
  }
  if (wp && Manager() && LayeredWindowsAvailable && FDrawNonClientArea && !SkipAnimation) {
    // Only a hide takes the picture: a minimised window is never parked off screen here, so a move
    // there is the program's own, and a picture taken for it would stay over the screen.
    if ((wp->flags & SWP_HIDEWINDOW) && HasImage(FCommonData.get()) && Form->HandleAllocated() && !FormIconic(Form) &&
        HideAnimationAllowed(true) && !TakeHideSnapshot(true))
      return;
    if ((wp->flags & SWP_SHOWWINDOW) && BorderForm) {
      BorderForm->ExBorderShowing = false;
      if (!UpdateBorder(true, 255)) return;
    }
    if (wp->flags & SWP_SHOWWINDOW) RefreshShownFrame();
  }
  return (void)CallOld(Message);
}

bool TsSkinProvider::EndStretch(WINDOWPOS& Pos) {
  if (InSizeLoop && !(Pos.flags & SWP_NOMOVE)) {
    GUITHREADINFO gui;
    if (GetGUIThreadInfo(0, &gui) && gui.hwndMoveSize != Form->Handle()) {
      // The loop no longer follows the mouse but has not ended: it puts the form back where it began
      // (Escape). That place is taken as it is, and a stretch the loop ended is on again.
      FFormState |= LoopStretch;
      StretchedTop = -1;
      return false;
    }
  }
  if (StretchedTop >= 0 && Pos.y == StretchedTop && !(Pos.flags & SWP_NOSIZE)) {
    // A later step of the size loop that ended the stretch: its bottom is dragged from the stretched top.
    Pos.y = NormalBounds.Top;
    Pos.cy += StretchedTop - NormalBounds.Top;
    return false;
  }
  if (!(FFormState & (FS_FULLHEIGHT | FS_FULLWIDTH))) return false;
  if (FFormState & FS_FULLHEIGHT) {
    if (Pos.y == Form->Top()) {
      // Only a size loop goes on from the stretched top; any other positioning ends the stretch with itself.
      if (InSizeLoop && !(Pos.flags & SWP_NOSIZE)) StretchedTop = Form->Top();
      Pos.y = NormalBounds.Top;
      Pos.cy += Form->Top() - NormalBounds.Top;
    } else {
      Pos.cy = NormalBounds.Bottom;  // the height before the stretch
    }
  }
  FFormState &= ~unsigned(FS_FULLHEIGHT | FS_FULLWIDTH);
  return true;
}

void TsSkinProvider::WMWindowPosChanged(TMessage& Message) {
  TsSkinManager* m = Manager();
  if (!m || !LayeredWindowsAvailable || !FDrawNonClientArea) {
    return (void)CallOld(Message);
  }
  FSysExHeight = BorderForm && FormZoomed(Form) && ExTitleHeight(true) > SysCaptionHeight(Form) + 4;
  const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
  if (wp && (wp->flags & SWP_HIDEWINDOW) && !SkipAnimation && HasImage(FCommonData.get()) &&
      Form->HandleAllocated() && !FormIconic(Form)) {
    const bool mainForm = Application && Application->MainForm() == Form;
    if (m->ShowState != saMinimize || !mainForm) {
      // The hide picture (FormState 0x200) was taken on the way here: it does not stop it playing.
      if (HideAnimationAllowed(false) && !FormIsMDIChild(Form)) {
        if (!CallOld(Message)) return;
        return (void)PlayHideAnimation();
      }
      // The picture will not play: it goes.
      if (BorderForm) BorderForm->FreeForm();
      delete std::exchange(CoverForm, nullptr);
    } else if (m->AnimEffects.Minimizing.Active) {
      if (!CallOld(Message)) return;
      fAnimating = false;
      return;
    }
  }
  if (!CallOld(Message)) return;
  m = Manager();  // the program's code may have freed the manager meanwhile
  if (!m || FInAnimation || FormDestroying() || !Form->HandleAllocated()) return;
  if (!BorderForm) {
    // A form shown while extended borders are on gets its border window now.
    if (wp && (wp->flags & SWP_SHOWWINDOW) && m->ExtendedBorders()) return (void)UpdateExBorders(true);
    return;
  }
  if (!IsWindowVisible(Form->Handle()) || FormIconic(Form) || !wp) {
    // An iconic main form outside its animations keeps no layered window.
    if (FormIconic(Form) && !(FFormState & (FS_ANIMMINIMIZING | FS_ANIMRESTORING)) && !Terminating() && Application &&
        Application->MainForm() == Form)
      BorderForm->FreeForm();
    return;
  }
  // A change of the z-order alone comes this way too: the update places the border window behind the form.
  if (!(wp->flags & (SWP_NOREDRAW | SWP_FRAMECHANGED)) && !(FFormState & (FS_BLENDMOVING | FS_DISABLED)))
    return (void)UpdateBorder(false, 255);
}

bool TsSkinProvider::WMSize(TMessage& Message) {
  KillAnimations();
  if (FCommonData->Updating() || !Form->HandleAllocated() || !IsWindowVisible(Form->Handle()) ||
      (FFormState & FS_ANIMRESTORING)) {
    RgnChanged = true;
    SetBGChanged(true);
    return CallOld(Message);
  }
  HWND h = Form->Handle();
  const TRect last = LastClientRect;
  const int w = LOWORD(Message.LParam), hgt = HIWORD(Message.LParam);
  const bool shrank = w < last.Right || hgt < last.Bottom;
  if (const TacSkinRecords* s = Skin()) {
    // The grip's old place and the section's right corner images are painted again where they lay.
    const int grip = s->ConstData.GripRightBottom;
    if (GripVisible() && s->IsValidImgIndex(grip) && shrank) {
      const TPoint g = MaskSize(s->ma[size_t(grip)]);
      const RECT r{w - g.X, hgt - g.Y, w, hgt};
      InvalidateRect(h, &r, FALSE);
    }
    const int i = FCommonData->SkinIndex;
    if ((shrank || last.IsEmpty()) && s->IsValidSkinIndex(i)) {
      for (int img : {s->gd[size_t(i)].ImgTR, s->gd[size_t(i)].ImgBR}) {
        if (!s->IsValidImgIndex(img)) continue;
        const TsMaskData& m = s->ma[size_t(img)];
        const RECT r{last.Right - m.Width, last.Bottom - m.Height, last.Right, last.Bottom};
        InvalidateRect(h, &r, FALSE);
      }
    }
  }
  FGlow1.reset();
  FGlow2.reset();
  FLinesCount = -1;
  if ((FFormState & FS_BLENDMOVING) && !EndBlendOnMoving(this, nullptr)) return false;
  const bool hold = !Form->Parent() && FDrawNonClientArea && DrawClientArea && !FCommonData->FUpdating;
  if (hold) FCommonData->FUpdating = true;
  if (!CallOld(Message)) return false;
  if (hold) FCommonData->FUpdating = false;
  if (FormDestroying() || !Form->HandleAllocated()) return true;
  // The skin went in the form's own handling of the size (its OnResize freed the manager or switched the skin
  // off): the frame is the layer's now, which takes no region or picture of the skin's.
  if (!FCommonData->Skinned()) return true;
  if (!FormAnimating) {
    if (!Form->Showing() || FormIconic(Form)) {
      SetBGChanged(true);
    } else if (SizedPictureStillValid(w, hgt, last) || (FormIconic(Form) && InAero)) {
      // The picture already has this size: only forms whose region hangs on others recompute it.
      if (Form->FormStyle() == fsMDIForm || FormIsMDIChild(Form) || Form->Parent()) {
        UpdateRgnRects();
        UpdateRgn(true, true);
      }
    } else {
      // False both when the record still waits for its parent's background and when the repaint freed
      // the form or this provider: the watch tells which.
      const TFreeWatch self(this);
      if (!FollowNewSize(w, hgt, last)) return !self.Gone();
    }
    if (Form->OnResize && !Form->OnResize(Form)) return false;
  }
  LastClientRect = TRect(0, 0, Form->ClientWidth(), Form->ClientHeight());
  if (LayerForm) UpdateDisabledLayer();
  return true;
}

// The painted picture is of the form's present size and needs no rebuild. The framework takes a new size
// before the window does, so a paint on the way may already have sized the picture without painting it: the
// size must also be the one the last WM_SIZE saw.
bool TsSkinProvider::SizedPictureStillValid(int W, int H, const TRect& Last) {
  const TBitmap* img = FCommonData->FCacheBmp.get();
  return !BGChanged() && img && img->Width() == CaptionWidth() && img->Height() == Form->Height() &&
         W == Last.Right && H == Last.Bottom;
}

// A size the picture does not have yet: the picture, region and border window follow it. False when the
// form's record is still updating afterwards (a parent whose background is not ready): the rest of the size
// waits. False too when the repaint freed the form or this provider: the caller returns at once.
bool TsSkinProvider::FollowNewSize(int W, int H, const TRect& Last) {
  HWND h = Form->Handle();
  SetBGChanged(true);
  TBitmap* img = FCommonData->FCacheBmp.get();
  const bool bigger = img && (img->Width() > Form->Width() || img->Height() > Form->Height());
  if (!FDrawNonClientArea) {
    // The system's frame: a picture larger than the form leaves nothing of it behind.
    if (bigger) InvalidateRect(h, nullptr, FALSE);
    return true;
  }
  TsSkinManager* m = Manager();
  // Maximised with the system's borders: the border window goes.
  if (BorderForm && FormZoomed(Form) && m && m->Options.GetOption(TacOptions::NativeBordersMaximized) &&
      !UpdateExBorders(false))
    return false;
  const bool scrolls = FormScrollBarShown(ListSW, SB_HORZ) || FormScrollBarShown(ListSW, SB_VERT);
  if (BorderForm) {
    if (!BorderForm->AForm) BorderForm->CreateNewForm();
    if (!scrolls) {
      FFormState |= FS_SIZING;
      if (!UpdateBorder(true, 255)) return false;
      FFormState &= ~unsigned(FS_SIZING);
    }
    FCommonData->FUpdating = true;
    // The application may name the window the border window goes behind, and hears that it is shown.
    if (TacGlowForm* af = BorderForm ? BorderForm->AForm : nullptr; af && af->HandleAllocated()) {
      BorderForm->ExBorderShowing = true;
      SetWindowPos(af->Handle(), reinterpret_cast<HWND>(SendSkinCommand(h, SKC_GETBORDERZORDER)), 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
      BorderForm->ExBorderShowing = false;
    }
    RgnChanged = true;
    SendSkinCommand(h, SKC_BORDERSSHOWN, 1);
    UpdateRgn(true, true);
    FCommonData->FUpdating = false;
  } else {
    RgnChanged = true;
    UpdateRgnRects();
    UpdateRgn(true, true);
  }
  if (FCommonData->Updating()) return false;
  // Children whose background depends on the changed dimension take it again.
  const unsigned t = FCommonData->BGType;
  if (((t & (0x2 | 0x54)) && H != Last.Bottom) || ((t & (0x1 | 0xA4)) && W != Last.Right)) {
    TMessage msg = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_PARENTMOVED, 1), 0);
    if (!BroadcastToChildren(Form, msg)) return false;  // the form went: its caller stops too
  }
  // The repaint runs the form's and its children's OnPaint: the form gone, its caller stops too.
  if (!BorderForm || scrolls) {
    if (!RedrawNow(h, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW | RDW_NOFRAME)) return false;
  } else {
    if (!BorderForm->AForm) BorderForm->CreateNewForm();
    if (!RedrawNow(h, RDW_INVALIDATE | RDW_UPDATENOW | (FormBorderWidth(Form) > 0 || Form->Menu() ? RDW_FRAME : 0)))
      return false;
    if (TacGlowForm* af = BorderForm ? BorderForm->AForm : nullptr; af && af->HandleAllocated()) {
      SetWindowPos(af->Handle(), h, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
      SetWindowRgn(af->Handle(), BorderForm->MakeRgn(0, 0), FALSE);
      BorderForm->ExBorderShowing = false;
    } else {
      UpdateRgn(false, false);
    }
  }
  RefreshChildControls(Form);
  return true;
}

void TsSkinProvider::WMMove(TMessage& Message) {
  KillAnimations();
  FreeAllGlows(false);
  if (!BorderForm && UseExtBorders() && !(ComponentState() & csLoading) &&
      !(FFormState & (FS_ANIMMINIMIZING | FS_ANIMRESTORING)) && !UpdateExBorders(true))
    return;
  if (!CallOld(Message)) return;
  // With a border window the glued forms follow the border window's moves.
  if (!BorderForm && !FormDestroying() && !MoveGluedForms(false)) return;
  // A disabled form's layer stays over it.
  if (LayerForm && !FormDestroying()) UpdateDisabledLayer();
}

bool TsSkinProvider::ResetMaxButton() {
  if (!SystemMenu || !SystemMenu->VisibleMax()) return true;
  SetCurrentHT(HTMAXBUTTON);
  return SetHotHT(0, true);
}

void TsSkinProvider::WMSysCommand(TMessage& Message) {
  const WPARAM c = Message.WParam & 0xFFF0;
  // MDI children and MDI forms took theirs in MDIMessage.
  TsSkinManager* m = Manager();
  const bool mainForm = Application && Application->MainForm() == Form;
  // The animations below replace the system's own: it is off while the window changes state (and on
  // again after it, whatever the program's code freed meanwhile). False when the provider was freed.
  auto callOldQuietly = [&] {
    const bool was = WindowAnimationEnabled();
    if (was) SetWindowAnimation(false);
    const bool lives = CallOld(Message);
    if (was) SetWindowAnimation(true);
    return lives;
  };
  // A picture's OnPaint that freed the provider before the command ran: the form, if left, takes the command
  // as it is now (a user's minimise or restore is not lost).
  HWND h = Form->Handle();
  auto toFormLeft = [&Message, h] {
    if (IsWindow(h)) Message.Result = SendMessageW(h, Message.Msg, Message.WParam, Message.LParam);
  };
  auto* minTimer = dynamic_cast<TacMinTimer*>(FormTimer);
  if (Message.WParam == (SC_MOVE | HTCAPTION)) Form->Repaint();
  switch (c) {
    case SC_MINIMIZE: {
      // The main form minimises the application, which the manager's application hook animates.
      bool runs = false;
      if (!mainForm && !StartMinimizing(this, runs)) return toFormLeft();
      if (runs) return (void)callOldQuietly();
      break;
    }
    case SC_MAXIMIZE:
      if (!Form->Parent() && minTimer && minTimer->Minimized) {
        FFormState |= FS_MAXIMIZING;
        if (!StartRestoring(this)) return toFormLeft();
        if (!callOldQuietly()) return;
        FFormState &= ~unsigned(FS_MAXIMIZING);
        return;
      }
      break;
    case SC_RESTORE:
      if (FFormState & FS_ANIMCLOSING) {
        // A hide picture is up: it goes, and the window comes back as it was.
        FFormState = (FFormState | FS_RESTORINGFROMTB) & ~unsigned(FS_ANIMCLOSING);
        if (BorderForm) BorderForm->ExBorderShowing = false;
        if (!callOldQuietly()) return;
        FFormState &= ~unsigned(FS_RESTORINGFROMTB);
        return;
      }
      if (Application->MainFormOnTaskBar || !mainForm) {
        if (FormIconic(Form)) {
          FFormState |= FS_RESTORINGFROMTB;
          RgnChanged = true;
          if (!StartRestoring(this)) return toFormLeft();
          SetBGChanged(true);
          if (!callOldQuietly()) return;
          if (BorderForm && !BorderForm->AForm) {
            FInAnimation = false;
            if (!UpdateBorder(true, 255)) return;
          }
          FFormState &= ~unsigned(FS_RESTORINGFROMTB);
          return;
        }
        if (BorderForm ? !BorderForm->AForm : UseExtBorders()) {
          delete std::exchange(BorderForm, nullptr);
          if (!UpdateExBorders(true)) return;
          UpdateRgn(false, false);
        }
      }
      break;
    default:
      if (mainForm && Application->MainFormOnTaskBar && FormIconic(Form) && !Form->Parent() && FormTimer) {
        // The minimised main form's other commands go to the application window.
        Message.Result = SendMessageW(Application->Handle(), Message.Msg, Message.WParam, Message.LParam);
        return;
      }
      break;
  }
  if (c == SC_MAXIMIZE) {
    if (m && m->Options.GetOption(TacOptions::NativeBordersMaximized) && !UpdateExBorders(false)) return;
    FFormState |= FS_MAXIMIZING;
  }
  if (!CallOld(Message)) return;
  if (FormDestroying() || !Form->HandleAllocated()) return;
  // The program's code the command ran may have freed the manager.
  m = Manager();
  switch (c) {
    case SC_MAXIMIZE:
      FFormState &= ~unsigned(FS_MAXIMIZING);
      if (!ResetMaxButton()) return;
      break;
    case SC_KEYMENU:
      if (LOWORD(Message.LParam) == ' ' && Form->BorderIcons().Contains(biSystemMenu) && HaveBorder(this)) {
        TPoint o;
        FormOrigin(o);
        if (!DropSysMenu(o.X + SysBorderWidth(Form->Handle(), BorderForm, true),
                         o.Y + BorderHeight(true) + FIconRect.Height() - (FormIconic(Form) ? 16 : 0)))
          return;
      }
      break;
    case SC_RESTORE:
      // A picture left from the minimise goes; one flying back (the restore the command started) flies on.
      if (auto* t = dynamic_cast<TacMinTimer*>(FormTimer); t && t->Minimized && !(FFormState & FS_ANIMRESTORING))
        delete std::exchange(FormTimer, nullptr);
      if (!ResetMaxButton()) return;
      SetBGChanged(true);
      if (m && m->ExtendedBorders() && AllowExtBorders() && FDrawNonClientArea && !Form->Parent()) {
        FInAnimation = false;
        if (BorderForm) {
          if (!UpdateBorder(true, 255)) return;
        } else {
          if (!UpdateExBorders(true)) return;
          UpdateRgn(true, true);
        }
      }
      RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
      if (Form->BorderStyle() == bsNone) SetWindowRgn(Form->Handle(), nullptr, TRUE);
      break;
    case SC_MINIMIZE:
      if (m && m->AnimEffects.Minimizing.Active) fAnimating = false;
      if (BorderForm && BorderForm->AForm && !(FFormState & FS_ANIMMINIMIZING)) {
        BorderForm->ExBorderShowing = true;
        delete std::exchange(BorderForm->AForm, nullptr);
        BorderForm->ExBorderShowing = false;
      }
      break;
  }
}

// ---- Paint messages ----

void TsSkinProvider::WMNCPaintMessage(TMessage& Message) {
  if (!SystemMenu && !PrepareForm()) return;
  // While a menu change or an update is pending, a frame whose menu line has no menu yet, or a
  // form frozen for its hide picture or show animation, is not painted half-made.
  if (FDrawNonClientArea && (FCommonData->CtrlSkinState & (ACS_MNUPDATING | ACS_LOCKED)) &&
      ((FormHasMenuLine(this) && !Form->Menu()->HandleAllocated()) || (FFormState & (FS_ANIMCLOSING | FS_ANIMSHOWING))))
    return;
  if (!CheckRTInit(Message)) return;
  if (FCommonData->CheckUpdating(false)) return;
  if (!FDrawNonClientArea || (FormIsMDIChild(Form) && FormAnimating)) {
    return (void)CallOld(Message);
  }
  if (fAnimating || !Form->Showing() || (ComponentState() & csLoading) || !Form->HandleAllocated() || !SystemMenu)
    return;
  if (FormIconic(Form)) {
    SetBGChanged(true);
  } else {
    RECT r;
    GetWindowRect(Form->Handle(), &r);
    // Mid-change sizes are painted by the WM_SIZE that follows.
    if (r.right - r.left != Form->Width() || r.bottom - r.top != Form->Height()) return;
  }
  if (!Adapter && !AdaptAllControls()) return;
  if (TsSkinManager* m = Manager(); m && !HasImage(FCommonData.get()) && !UpdateExBorders(m->ExtendedBorders()))
    return;
  WMNCPaint();
  Message.Result = 0;
}

void TsSkinProvider::WMSetText(TMessage& Message) {
  if (!Form->HandleAllocated() || !IsWindowVisible(Form->Handle()) || !FDrawNonClientArea ||
      !Form->ControlState.Empty()) {
    return (void)CallOld(Message);
  }
  FGlow1.reset();
  FGlow2.reset();
  if (MDIChildTextSet(Message)) return;
  SetBGChanged(true);
  // The cover hides the layer's own caption only where the form shows its frame; a border window's
  // picture is repainted after the text instead and needs none.
  if (!BorderForm) ShowCaptionCover();
  if (!CallOldWithoutFrame(Message, false)) return;
  if (!BorderForm) return HideCaptionCover();
  return (void)UpdateBorder(true, 255);
}

void TsSkinProvider::WMSetIcon(TMessage& Message) {
  if ((ComponentState() & csLoading) || Message.LParam == 0 || FormAnimating || !Form->Showing()) {
    return (void)CallOld(Message);
  }
  if (!CallOldWithoutFrame(Message, false)) return;
  return (void)UpdateNonClient();
}

void TsSkinProvider::WMStyleChanged(TMessage& Message) {
  if (!CallOld(Message)) return;
  if (FormDestroying()) return;
  if (SystemMenu && SystemMenu->ItemClose &&
      SystemMenu->ItemClose->Visible() != Form->BorderIcons().Contains(biSystemMenu)) {
    SystemMenu->UpdateItems(false);
    return (void)UpdateNonClient();
  }
  InitButtons();
  if (intptr_t(Message.WParam) != GWL_EXSTYLE || !FDrawNonClientArea ||
      (FFormState & (FS_BLENDMOVING | FS_ANIMMINIMIZING | FS_ANIMRESTORING)) || !Form->HandleAllocated())
    return;
  const LONG_PTR style = GetWindowLongPtrW(Form->Handle(), GWL_STYLE);
  if (style & WS_SYSMENU) {
    SetBGChanged(true);
    if (!BorderForm && !UseExtBorders()) {
      UpdateSysMenuStyle(true);
      return;
    }
  } else {
    const auto* ss = reinterpret_cast<const STYLESTRUCT*>(Message.LParam);
    if (!ss || !BorderForm || ((ss->styleOld ^ ss->styleNew) & WS_EX_LAYERED) == 0 || (FFormState & FS_DISABLED))
      return;
  }
  if (BorderForm) return (void)UpdateBorder(true, 255);
  if (TsSkinManager* m = Manager()) return (void)UpdateExBorders(m->ExtendedBorders());
}

void TsSkinProvider::CMEnabledChanged(TMessage& Message) {
  if (!CallOld(Message)) return;
  if (!FDrawNonClientArea || FormDestroying()) return;
  if (BorderForm && BorderForm->AForm) BorderForm->AForm->SetEnabled(Form->Enabled());
  if (DisabledBlendValue() < 255 || DisabledBlured) {
    if (Form->Enabled())
      FFormState &= ~unsigned(FS_DISABLED);
    else
      FFormState |= FS_DISABLED;
    UpdateDisabledLayer();
  }
  // Title buttons and caption take their dimmed or normal look.
  SetBGChanged(true);
  if (Form->HandleAllocated() && IsWindowVisible(Form->Handle())) ProcessMessage(WM_NCPAINT);
  return (void)UpdateBorder(true, 255);
}

void TsSkinProvider::UpdateDisabledLayer() {
  if (!(FFormState & FS_DISABLED) || !Form->HandleAllocated() || FormDestroying()) {
    delete std::exchange(LayerForm, nullptr);
    return;
  }
  if (!LayerForm) {
    LayerForm = new TacGlowForm(nullptr);
    LayerForm->SetColor(clBlack);
  }
  RECT fr{};
  GetWindowRect(Form->Handle(), &fr);
  TRect r(fr.left, fr.top, fr.right, fr.bottom);
  if (BorderForm) {
    // Over the border window's frame as well, one pixel beyond it.
    const int db = DiffBorder(BorderForm), dt = DiffTitle(BorderForm);
    r = TRect(r.Left - db - 1, r.Top - dt - 1, r.Right + db + 1, r.Bottom + db + 1);
  }
  auto picture = NewBitmap32(r.Width(), r.Height());
  FillRect32(picture.get(), TRect(0, 0, r.Width(), r.Height()), ColorToRGB(DisabledBlendColor()), 255);
  // Blur behind the layer needs desktop composition, which this platform has not: DisabledBlured
  // shows the layer without it.
  HWND lw = LayerForm->Handle();
  if (DisabledBlured) EnableBlurBehind(lw, true, nullptr);
  LayerForm->SetBounds(r.Left, r.Top, r.Width(), r.Height());
  UpdateGlowWindow(lw, picture.get(), uint8_t(255 - DisabledBlendValue()));
  // Right above the form: a window already over it (a modal dialog) stays on top.
  HWND above = GetWindow(Form->Handle(), GW_HWNDPREV);
  SetWindowPos(lw, above ? above : HWND_TOP, r.Left, r.Top, r.Width(), r.Height(),
               SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING | SWP_SHOWWINDOW);
}

void TsSkinProvider::WMPrint(TMessage& Message) {
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  if ((ComponentState() & csLoading) || Creating(Form) || FormDestroying() || !Form->HandleAllocated() || !dc) return;
  HWND h = Form->Handle();
  SetTransitionsDisabled(h, true);
  if (!MenusInitialized) MenusInitialized = UpdateMenu();
  // A request for the background alone is the erase it stands for: only when the erase flag comes
  // without the client and frame flags, which paint that background themselves below.
  const LPARAM flags = Message.LParam;
  if ((flags & PRF_ERASEBKGND) && !(flags & (PRF_CLIENT | PRF_NONCLIENT))) {
    TMessage erase = MakeMessage(WM_ERASEBKGND, Message.WParam, Message.LParam);
    WMEraseBkgnd(erase);
    Message.Result = erase.Result;
    return;
  }
  FCommonData->PrintDC = dc;
  FCommonData->FUpdating = false;
  if (!HasImage(FCommonData.get())) SetBGChanged(true);
  const int saved = SaveDC(dc);
  // The form's OnPaint (run for a new image, and for the picture itself at the end) may free the form
  // with this provider: the print ends there, the DC as the sender gave it.
  const auto gone = [&] { RestoreDC(dc, saved); };
  if (BorderForm) {
    // The image holds the shadow and the whole frame: the form lies at (OffsetX, OffsetY) in it.
    if (BGChanged() && !PaintAll()) return gone();
    if (TBitmap* img = FCommonData->FCacheBmp.get())
      BitBlt(dc, 0, 0, img->Width(), img->Height(), img->Canvas()->Handle(), 0, 0, SRCCOPY);
    OffsetViewportOrgEx(dc, OffsetX(), OffsetY(), nullptr);
    if (Form->FormStyle() != fsMDIForm) {
      const TFreeWatch provider(this);
      if (!PaintChildrenToDC(dc, Form, (FFormState & FS_ANIMCLOSING) != 0, TPoint(0, 0)) || provider.Gone())
        return gone();
    }
  } else {
    if (FDrawNonClientArea) {
      if (Form->BorderStyle() != bsNone || !IsSizeable(h)) {
        if (!PaintNonClient(dc)) return gone();
      } else {
        if (BGChanged() && !PaintAll()) return gone();
        if (TBitmap* img = FCommonData->FCacheBmp.get()) {
          // A borderless sizeable form: the sizing strips round its edge (left, top, width, height).
          const int b = FormBorderWidth(Form) + 3, W = Form->Width(), H = Form->Height();
          const int iw = img->Width(), ih = img->Height();
          for (const TRect& r :
               {TRect(0, 0, W, b), TRect(0, b, b, ih), TRect(b, H - b, W - b, b), TRect(iw - b, b, b, ih)})
            BitBlt(dc, r.Left, r.Top, r.Right, r.Bottom, img->Canvas()->Handle(), r.Left, r.Top, SRCCOPY);
        }
      }
    }
    OffsetViewportOrgEx(dc, OffsetX(), OffsetY(), nullptr);
    const int client = SaveDC(dc);
    if (!PaintClient(dc, TRect(0, 0, Form->Width(), Form->Height()), true)) return gone();
    RestoreDC(dc, client);
  }
  // From here on the DC's origin is the client area's. A child's print runs its program code too.
  const TFreeWatch self(this);
  if ((flags & PRF_CHILDREN) && Form->FormStyle() != fsMDIForm) {
    // The visible windowed children print themselves at their places, back to front.
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    HWND first = GetWindow(h, GW_CHILD);
    for (HWND k = first ? GetWindow(first, GW_HWNDLAST) : nullptr; k; k = GetWindow(k, GW_HWNDPREV)) {
      if (!IsWindowVisible(k)) continue;
      RECT kr{};
      GetWindowRect(k, &kr);
      POINT old{};
      OffsetViewportOrgEx(dc, kr.left - origin.x, kr.top - origin.y, &old);
      SendMessageW(k, WM_PRINT, Message.WParam, flags & ~LPARAM(PRF_CHECKVISIBLE));
      SetViewportOrgEx(dc, old.x, old.y, nullptr);
      if (self.Gone()) return gone();
    }
  }
  if (Form->FormStyle() == fsMDIForm)
    if (HWND client = Form->ClientHandle()) SendMessageW(client, WM_PRINT, Message.WParam, Message.LParam);
  if (self.Gone()) return gone();
  FCommonData->PrintDC = nullptr;
  if (Form->OnPaint) {
    TCustomForm* form = Form;
    TCanvas* canvas = form->Canvas();
    canvas->SetHandle(dc);
    if (!form->OnPaint(form)) return gone();
    canvas->SetHandle(nullptr);
  }
  RestoreDC(dc, saved);
  Message.Result = 0;
}

// ---- Menus ----

void TsSkinProvider::CMMenuChanged(TMessage& Message) {
  if (!Creating(Form) && Form->Visible() && !FInAnimation && !FCommonData->Updating()) {
    FLinesCount = -1;
    MenuChanged = true;
    SetBGChanged(true);
  }
  if (!CallOld(Message)) return;
  // The new menu line shows at once.
  if (MenuChanged && Form->Showing()) ProcessMessage(WM_NCPAINT);
}

void TsSkinProvider::WMMeasureItem(TMessage& Message) {
  TsSkinManager* m = Manager();
  const auto* mi = reinterpret_cast<const MEASUREITEMSTRUCT*>(Message.LParam);
  if (mi && mi->CtlType == ODT_MENU && m && m->SkinableMenus() && FDrawNonClientArea && MenuPresent())
    if (TMenuItem* item = Form->Menu()->FindItem(mi->itemID, fkCommand)) m->SkinableMenus()->InitItem(item, true);
  return (void)CallOld(Message);
}

void TsSkinProvider::WMSetRedraw(TMessage& Message) {
  if (Message.WParam == 0)
    ++LockCount;
  else if (LockCount > 0)
    --LockCount;
  return (void)CallOld(Message);
}

void TsSkinProvider::WMEraseBkgnd(TMessage& Message) {
  // A form being hidden still paints its skinned background into its hide picture.
  if ((!Form->Visible() && !(FFormState & FS_ANIMCLOSING)) || !DrawClientArea) {
    return (void)CallOld(Message);
  }
  if (FCommonData->Updating() || (FCommonData->CtrlSkinState & ACS_LOCKED)) return;
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  if (Form->ControlState.Contains(csPaintCopy) || Message.WParam == WPARAM(Message.LParam)) {
    // A copy of the form's look: the image's client part as it stands.
    if (dc && HasImage(FCommonData.get()))
      BitBlt(dc, 0, 0, Form->Width(), Form->Height(), FCommonData->FCacheBmp->Canvas()->Handle(), OffsetX(), OffsetY(),
             SRCCOPY);
    Message.Result = 1;
    return;
  }
  if (MDIFormErased(this, Message)) return;
  PaintClientBackground(dc);
  Message.Result = 1;
}
