// The MDI side of the skin provider: the MDI form's support object, the
// maximised child's place in the MDI form's menu line, the refresh of the MDI
// frame, and the window messages that MDI children and MDI forms handle
// before the common ones.

#include <utility>

#include "skin/controls/acHookProvider.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sMDIForm.h"
#include "skin/forms/sSkinProvider.h"

namespace {


// The MDI form's provider while it and its form live.
TsSkinProvider* LiveMDIProvider() {
  TsSkinProvider* p = MDISkinProvider;
  if (!p || p->FormDestroying() || !p->SkinData()) return nullptr;
  return p;
}

bool ChildZoomed(TCustomForm* Child) {
  return Child && Child->HandleAllocated() && IsZoomed(Child->Handle());
}

}  // namespace

// ---- Predicates ----

TCustomForm* ActiveMaximizedMDIChild(TCustomForm* MDIForm) {
  if (!MDIForm || MDIForm->FormStyle() != fsMDIForm || !MDIForm->HandleAllocated()) return nullptr;
  TCustomForm* child = MDIForm->ActiveMDIChild();
  return ChildZoomed(child) ? child : nullptr;
}

bool MDIChildMaximizedWithMenu(TsSkinProvider* sp) {
  if (!sp || !sp->Form || sp->Form->FormStyle() != fsMDIForm || !sp->Form->Menu() || !ChildProvider) return false;
  TCustomForm* child = ActiveMaximizedMDIChild(sp->Form);
  return child && child->BorderIcons().Contains(biSystemMenu);
}

bool MDIChildMenuVisible(TCustomForm* MDIForm) {
  TCustomForm* child = MDIForm && MDIForm->FormStyle() == fsMDIForm ? MDIForm->ActiveMDIChild() : nullptr;
  TMainMenu* menu = child ? child->Menu() : nullptr;
  if (!menu) return false;
  for (int i = 0; i < menu->Items()->Count(); ++i)
    if (menu->Items()->Items(i)->Visible()) return true;
  return false;
}

bool MDIChildCovered(TsSkinProvider* sp) {
  if (!sp || !FormIsMDIChild(sp->Form)) return false;
  TsSkinProvider* mdi = LiveMDIProvider();
  TCustomForm* max = ActiveMaximizedMDIChild(mdi ? mdi->Form : MDIFrameForm());
  return max && max != sp->Form;
}

bool MDIPaintPostponed(TsSkinProvider* sp) {
  if (!sp || !sp->MenuChanged || !sp->Form) return false;
  TCustomForm* child = ActiveMaximizedMDIChild(sp->Form);
  return child && child->FormState().Contains(fsShowing);
}

// ---- The support object ----

void TsSkinProvider::HookMDI(bool Active) {
  if (!Active) {
    delete std::exchange(MDIForm, nullptr);
    return;
  }
  if (!Form || Form->FormStyle() != fsMDIForm) return;
  // A client window that lost its handler (a new client, a skin removed) gets a new support object.
  if (MDIForm && !IsWindowSkinned(Form->ClientHandle())) delete std::exchange(MDIForm, nullptr);
  if (MDIForm) return;
  MDISkinProvider = this;
  auto* mdi = new TsMDIForm(this);
  MDIForm = mdi;
  mdi->ConnectToClient();
}

void MDIChildChanged(bool Repaint) {
  TsSkinProvider* sp = LiveMDIProvider();
  if (!sp) return;
  sp->SetBGChanged(true);
  sp->FLinesCount = -1;
  if (Repaint && sp->Form->HandleAllocated()) sp->ProcessMessage(WM_NCPAINT);
}

bool MDIWindowShown(TsSkinProvider* sp) {
  TCustomForm* f = sp->Form;
  if (FormIsMDIChild(f)) {
    TsSkinProvider* mdi = ChildZoomed(f) ? LiveMDIProvider() : nullptr;
    if (!mdi) return true;
    const TFreeWatch self(sp);  // the MDI form's repaint may free this child
    (void)mdi->RepaintMenu();
    return !self.Gone();
  }
  if (f->FormStyle() != fsMDIForm) return true;
  // A child's paint code, run as it is skinned, may free the MDI form or its provider.
  const TFreeWatch self(sp), form(f);
  for (int i = 0; i < f->MDIChildCount(); ++i) {
    if (TCustomForm* c = f->MDIChildren(i); c && c->HandleAllocated() && !IsWindowSkinned(c->Handle()))
      TrySkinWindow(c->Handle());
    if (self.Gone() || form.Gone()) return false;
  }
  return true;
}

bool RefreshMDIFrame(bool Full, TsSkinProvider* Caller) {
  const TFreeWatch caller(Caller);
  TsSkinProvider* sp = LiveMDIProvider();
  if (!sp || !sp->Form->HandleAllocated()) return true;
  HWND form = sp->Form->Handle();
  if (!sp->DrawNonClientArea()) {
    RedrawWindow(form, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
    return !caller.Gone();
  }
  TsCommonData* d = sp->SkinData();
  d->BeginUpdate();
  if (auto* mdi = dynamic_cast<TsMDIForm*>(sp->MDIForm); mdi && !mdi->UpdateMDIIconItem()) return !caller.Gone();
  sp->SetBGChanged(true);
  sp->FGlow1.reset();
  sp->FGlow2.reset();
  sp->MenuChanged = true;
  sp->FLinesCount = -1;
  d->EndUpdate();
  // The client window's repaint and the border window's image run the forms' paint code, which may free the
  // MDI form's provider or the caller.
  const TFreeWatch frame(sp);
  if (HWND client = sp->Form->ClientHandle())
    RedrawWindow(client, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_FRAME | (Full ? RDW_UPDATENOW : 0));
  RedrawWindow(form, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  if (Full && !frame.Gone() && !sp->UpdateBorder(true, 255)) return !caller.Gone();
  return !caller.Gone();
}

bool TsSkinProvider::MDIChildTextSet(TMessage& Message) {
  if (!FormIsMDIChild(Form) || !ChildZoomed(Form)) return false;
  TsSkinProvider* mdi = LiveMDIProvider();
  if (!mdi) return false;
  mdi->SetBGChanged(true);
  mdi->ShowCaptionCover();
  if (!CallOld(Message)) return true;
  if (LiveMDIProvider() != mdi) return true;
  mdi->HideCaptionCover();
  // The layer wrote the merged title onto the frame under the cover: the skinned frame goes back over it.
  mdi->ProcessMessage(WM_NCPAINT);
  (void)mdi->UpdateBorder(true, 255);  // handled whether the frame (and this child with it) lives on or not
  return true;
}

void PaintMDIArea(TsSkinProvider* sp, int W, int H) {
  if (!sp->MDIForm || !sp->Form->HandleAllocated()) return;
  const TacSkinRecords* s = sp->Skin();
  const int index = s ? s->GetSkinIndex("MDIAREA") : -1;
  if (!s || !s->IsValidSkinIndex(index)) return;
  TCustomForm* f = sp->Form;
  const TRect shadow = sp->ShadowSize();
  const int bw = sp->BorderWidth(true);
  const int titleBottom = SysBorderWidthNoEx(f->Handle(), sp->BorderForm, false) + sp->CaptionHeight(true) + shadow.Top;
  const int mh = sp->MenuHeight();
  const int menu = (sp->MenuPresent() ? sp->LinesCount() * mh : 0) + (mh != 0 ? 1 : 0);
  const TRect r(SumAlignedChildSizes(f, alLeft, true) + bw + shadow.Left,
                SumAlignedChildSizes(f, alTop, true) + menu + titleBottom + FormBorderWidth(f),
                W - bw - SumAlignedChildSizes(f, alRight, true) - shadow.Right,
                H - bw - SumAlignedChildSizes(f, alBottom, true) - shadow.Bottom);
  if (r.IsEmpty()) return;
  TBitmap* img = sp->SkinData()->FCacheBmp.get();
  PaintSectionToDC(index, SelfCacheInfo(img), s, img->Canvas()->Handle(), TPoint(r.Left, r.Top), r, 0);
}

// ---- Paint, erase, activation and clean-up ----

bool MDIFormPainted(TsSkinProvider* sp, TMessage& M) {
  // A child made under a maximized sibling is through with its creation once a form paints.
  MDICreating = false;
  TCustomForm* f = sp->Form;
  if (!f || f->FormStyle() != fsMDIForm || !f->HandleAllocated()) return true;
  // The client window and aligned windows paint themselves; the form's graphic controls come here, and
  // their paints may free the form or the provider.
  const TFreeWatch self(sp);
  HWND h = f->Handle();
  HDC dc = M.WParam ? reinterpret_cast<HDC>(M.WParam) : GetDC(h);
  const bool formLives = PaintChildrenToDC(dc, f, false, TPoint(0, 0));
  if (!M.WParam) ReleaseDC(h, dc);  // kept before the paint: released whether the form lives or not
  M.Result = 0;
  return formLives && !self.Gone();
}

bool MDIFormErased(TsSkinProvider* sp, TMessage& M) {
  TCustomForm* f = sp->Form;
  if (!f || f->FormStyle() != fsMDIForm) return false;
  TsCommonData* d = sp->SkinData();
  if (d->FUpdating || (d->CtrlSkinState & ACS_LOCKED)) return true;
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  if (f->ControlState.Contains(csPaintCopy) || M.WParam == WPARAM(M.LParam)) return false;
  if (ActiveMaximizedMDIChild(f)) {
    // The maximized child fills the client: the image is brought up to date for its frame.
    sp->PaintClientBackground(dc);
    MDICreating = false;
  } else if (TBitmap* img = d->FCacheBmp.get(); dc && img && img->Width() > 0 && !sp->BGChanged()) {
    const TRect client(0, 0, f->ClientWidth(), f->ClientHeight());
    CopyCacheToDC(f, d, TPoint(sp->OffsetX(), sp->OffsetY()), client, dc, false, 0, 0);
    RefreshChildControls(f);
  }
  M.Result = 1;
  return true;
}

bool MDINCActivated(TsSkinProvider* sp, bool Active) {
  TCustomForm* f = sp->Form;
  if (!f) return true;
  if (FormIsMDIChild(f)) {
    // A child activated as it appears: the MDI form's menu line takes it in.
    TsSkinProvider* mdi = LiveMDIProvider();
    auto* support = mdi ? dynamic_cast<TsMDIForm*>(mdi->MDIForm) : nullptr;
    if (!support || !f->FormState().Contains(fsShowing) || !IsWindowVisible(f->Handle())) return true;
    mdi->SetBGChanged(true);
    mdi->FLinesCount = -1;
    // The MDI form's repaints run the forms' paint code, which may free the MDI form or this child.
    const TFreeWatch self(sp);
    if (!support->UpdateMDIIconItem()) return !self.Gone();
    HWND client = mdi->Form->ClientHandle();
    SendMessageW(mdi->Form->Handle(), WM_NCPAINT, 0, 0);
    if (client && IsWindow(client)) SendMessageW(client, WM_NCPAINT, 0, 0);
    return !self.Gone();
  }
  if (f->ControlState.Contains(csCreating) || (sp->FormState() & FS_BLENDMOVING) || !HaveBorder(sp) ||
      !MDIChildMaximizedWithMenu(sp))
    return true;
  // The child's caption and buttons live in this form's menu line: the form looks active while the child does.
  const bool active = Active || (ChildProvider && ChildProvider->FormActive);
  sp->FLinesCount = -1;
  if (active == sp->FormActive) return true;
  sp->FormActive = active;
  sp->SetBGChanged(true);
  const TFreeWatch self(sp);
  sp->ProcessMessage(WM_NCPAINT);
  return !self.Gone();
}

bool MDIChildDestroyed(TsSkinProvider* sp) {
  if (!sp->Form || !FormIsMDIChild(sp->Form)) return true;
  if (ChildProvider == sp) ChildProvider = nullptr;
  TsSkinProvider* mdi = MDISkinProvider;
  if (!mdi || !mdi->MDIForm || mdi->FormDestroying() || !mdi->SkinData()->Skinned() || !mdi->SkinActive()) return true;
  // The MDI form's repaint runs its paint code, which may free it, or this child.
  const TFreeWatch self(sp);
  if (!mdi->RepaintMenu()) return !self.Gone();
  HWND client = mdi->Form->ClientHandle();
  if (client && !mdi->Form->ActiveMDIChild())
    RedrawWindow(client, nullptr, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
  return !self.Gone();
}

// ---- Messages ----

// A child window activated (an MDI child, or a form placed in another control): the menu and, under an MDI
// form with an active child, that child's icon item in the menu line or its style.
void TsSkinProvider::WMChildActivate(TMessage& M) {
  if (!CallOld(M)) return;
  UpdateMenu();
  TsSkinProvider* mdi = LiveMDIProvider();
  if (!mdi || !mdi->Form->ActiveMDIChild()) return;
  if (ActiveMaximizedMDIChild(mdi->Form)) {
    if (auto* support = dynamic_cast<TsMDIForm*>(mdi->MDIForm)) return (void)support->UpdateMDIIconItem();
  } else {
    UpdateSysMenuStyle(true);
  }
}

bool TsSkinProvider::MDIMessage(TMessage& M) {
  if (!Form) return false;
  if (Form->FormStyle() == fsMDIForm) {
    if (M.Msg != WM_SYSCOMMAND) return false;
    const WPARAM cmd = M.WParam & 0xFFF0;
    HWND h = Form->HandleAllocated() ? Form->Handle() : nullptr;
    if (!StartSysCommandAnimation(this, M.WParam)) {
      // The picture's OnPaint freed the provider: the command goes to the form as it now is (a user's
      // minimise or restore is not lost).
      if (h && IsWindow(h)) M.Result = SendMessageW(h, M.Msg, M.WParam, M.LParam);
      return true;
    }
    if (!CallOld(M)) return true;
    if (cmd == SC_MINIMIZE || cmd == SC_MAXIMIZE || cmd == SC_RESTORE) {
      if (TsSkinProvider* mdi = LiveMDIProvider()) {
        mdi->SetBGChanged(true);
        mdi->FLinesCount = -1;
        mdi->ProcessMessage(WM_NCPAINT);
      }
      if (cmd == SC_MAXIMIZE && !UpdateBorder(true, 255)) return true;
    }
    return true;
  }
  if (!FormIsMDIChild(Form)) return false;
  TsSkinProvider* mdi = LiveMDIProvider();
  switch (M.Msg) {
    case WM_CREATE:
      if (!mdi && Application->MainForm() && Application->MainForm()->HandleAllocated()) {
        // The main form's paint code, run as it is skinned, may free this child or its provider.
        const TFreeWatch self(this);
        TrySkinWindow(Application->MainForm()->Handle());
        if (self.Gone()) return true;
      }
      MDICreating = mdi && ActiveMaximizedMDIChild(mdi->Form);
      (void)CallOld(M);
      return true;
    case WM_MDIACTIVATE:
    case WM_MDIDESTROY:
      if (!CallOld(M)) return true;
      if (mdi) {
        if (ActiveMaximizedMDIChild(mdi->Form) || IsZoomed(mdi->Form->Handle())) {
          mdi->SetBGChanged(true);
          mdi->ProcessMessage(WM_NCPAINT);
          if (!RefreshMDIFrame(true, this)) return true;
        } else {
          mdi->MenusInitialized = false;
          mdi->MenuChanged = true;
          mdi->SetBGChanged(true);
          mdi->FLinesCount = -1;
          mdi->ProcessMessage(WM_NCPAINT);
        }
      }
      ChildProvider = this;
      return true;
    case WM_CHILDACTIVATE:
      WMChildActivate(M);
      return true;
    case WM_SIZE: {
      // Maximising or restoring by the window state (not by a system command) moves the
      // child's buttons in or out of the MDI form's menu line all the same.
      const bool maximized = M.WParam == SIZE_MAXIMIZED;
      const bool wasMaximized = ChildProvider == this && MDIChildMaximizedWithMenu(mdi);
      if (maximized) ChildProvider = this;
      if (!WMSize(M)) return true;  // the form's OnResize freed it or this provider
      if (mdi && (maximized || wasMaximized) && !Form->ControlState.Contains(csDestroyingHandle))
        (void)RefreshMDIFrame(true, this);  // handled, whether this child lives on or not
      return true;
    }
    case WM_NCDESTROY:
      // The layer destroys a form's window before the form counts as being destroyed: the
      // clean-up of a child going away runs here as well as on the unskinned path.
      if (!CallOld(M)) return true;
      (void)MDIChildDestroyed(this);  // handled, whether this child lives on or not
      return true;
    case WM_PRINT:
      // Behind a maximized sibling nothing of the child shows.
      if (!MDIChildCovered(this)) return false;
      M.Result = 0;
      return true;
    case WM_SYSCOMMAND:
      break;
    default:
      return false;
  }
  // The system commands of a child.
  HWND h = Form->Handle();
  const WPARAM cmd = M.WParam & 0xFFF0;
  const bool wasIconic = IsIconic(h);
  const bool flag = mdi && IsZoomed(h) && cmd != SC_MAXIMIZE;
  const bool support = mdi && mdi->MDIForm;
  if (flag) mdi->SkinData()->BeginUpdate();
  // The update begun above ends here, whatever the command did.
  auto endUpdate = [&] {
    if (flag && mdi == LiveMDIProvider() && mdi->SkinData()->Updating()) mdi->SkinData()->EndUpdate();
  };
  switch (cmd) {
    case SC_MINIMIZE:
      if (!CallOld(M)) return true;
      if (flag && !RefreshMDIFrame(true, this)) return true;
      if (SystemMenu) SystemMenu->UpdateItems(true);
      SetBGChanged(true);
      if (!RefreshMDIFrame(true, this)) return true;
      break;
    case SC_MAXIMIZE: {
      ChildProvider = this;
      const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
      SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
      if (!CallOld(M)) return true;
      if (!IsWindow(h)) return true;
      SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | (style & WS_VISIBLE));
      RedrawWindow(h, nullptr, nullptr, RDW_INTERNALPAINT | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
      if (support && !RefreshMDIFrame(true, this)) return true;
      if (SystemMenu) SystemMenu->UpdateItems(true);
      break;
    }
    case SC_CLOSE: {
      if (!mdi) {
        if (!CallOld(M)) return true;
        break;
      }
      if (flag && support && !RefreshMDIFrame(true, this)) return true;
      mdi->InMenu = true;
      if (!CallOld(M)) return true;
      if (!FormDestroying() && !SetHotHT(0, false)) return true;
      if (TsSkinProvider* p = LiveMDIProvider()) {
        p->InMenu = false;
        if (flag && p->MDIForm && !RefreshMDIFrame(true, this)) return true;
      }
      break;
    }
    case SC_RESTORE: {
      if (MDICreating) break;
      if (!CallOld(M)) return true;
      if (!IsWindow(h)) break;
      SetBGChanged(true);
      if (FDrawNonClientArea)
        SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) & ~LONG_PTR(WS_SYSMENU));
      RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
      if (mdi) {
        for (int i = 0; i < mdi->Form->MDIChildCount(); ++i) {
          TCustomForm* c = mdi->Form->MDIChildren(i);
          if (c == Form || !ChildZoomed(c)) continue;
          // The child's OnResize may free it, the MDI form or this child's provider.
          const TFreeWatch self(this), parent(mdi), child(c);
          c->SetWindowState(wsNormal);
          if (self.Gone() || parent.Gone()) return true;
          if (child.Gone()) continue;
          RedrawWindow(c->Handle(), nullptr, nullptr, RDW_INTERNALPAINT | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
        }
      }
      if ((flag || wasIconic) && !RefreshMDIFrame(true, this)) return true;
      if (SystemMenu) SystemMenu->UpdateItems(true);
      break;
    }
    default:
      if (!CallOld(M)) return true;
      break;
  }
  endUpdate();
  return true;
}
