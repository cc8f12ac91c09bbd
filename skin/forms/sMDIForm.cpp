// The MDI form support of the skin provider.

#include "skin/forms/sMDIForm.h"

#include "skin/forms/sSkinProvider.h"

// Keeps one skinned handler on the MDI client window of the provider's form and turns clicks on
// the maximised child's buttons into system commands for the active child. Construction forces the
// form's window into being and fills the shared service table, through which the client handler
// reaches the provider. ConnectToClient builds the handler only when none is held, while
// RefreshMDIScrolls drops the old one first and rebuilds it if the provider's record is skinned.
// The destructor releases it.
TsMDIForm::TsMDIForm(TsSkinProvider* AOwner) : SkinProvider(AOwner) {
  FForm = AOwner ? AOwner->Form : nullptr;
  if (FForm) FForm->Handle();
  InstallMDIProviderServices();
}

TsMDIForm::~TsMDIForm() { DestroyScrolls(); }

void TsMDIForm::ConnectToClient() {
  if (!FForm || (FForm->ComponentState() & csDesigning) || ListSW) return;
  RefreshMDIScrolls();
}

void TsMDIForm::RefreshMDIScrolls() {
  DestroyScrolls();
  if (!SkinProvider || !FForm || !FForm->ClientHandle()) return;
  TsCommonData* data = SkinProvider->SkinData();
  if (!data || !data->Skinned()) return;
  TacSkinParams p;
  p.SkinSection = "CHECKBOX";
  // The handler keeps a record of its own; it paints from the provider's.
  const TFreeWatch self(Lifetime());
  // The client area repaints as it is taken over: the program's code there may free the form.
  auto made = CreateWndHandler<TacMDIWnd>(FForm->ClientHandle(), nullptr, SkinProvider->Skin(), p, true);
  // If the form went during creation, this object may be gone too, so no member is touched and the
  // local handler is simply dropped.
  if (self.Gone() || !made) return;
  ListSW = std::move(made);
  ListSW->FForm = dynamic_cast<TForm*>(FForm);
  ListSW->MDISkinData = data;
  ListSW->SkinProvider = SkinProvider;
}

void TsMDIForm::DestroyScrolls() {
  if (!ListSW) return;
  // Only a window that still exists needs its handler released; for a destroyed one, dropping the
  // pointer is enough.
  if (IsWindow(ListSW->CtrlHandle)) ReleaseWndHandler(ListSW->CtrlHandle, true, false, ListSW);
  ListSW.reset();
}

void TsMDIForm::CommandToActiveChild(WPARAM Command) {
  if (!FForm) return;
  if (TCustomForm* child = FForm->ActiveMDIChild()) SendMessageW(child->Handle(), WM_SYSCOMMAND, Command, 0);
}

void TsMDIForm::CloseClick(TObject*) { CommandToActiveChild(SC_CLOSE); }
void TsMDIForm::MinClick(TObject*) { CommandToActiveChild(SC_MINIMIZE); }
void TsMDIForm::RestoreClick(TObject*) { CommandToActiveChild(SC_RESTORE); }

bool TsMDIForm::UpdateMDIIconItem() { return !SkinProvider || SkinProvider->RepaintMenu(); }

void InstallMDIProviderServices() {
  auto sp = [](TObject* p) { return dynamic_cast<TsSkinProvider*>(p); };
  TacMDIProviderServices& s = MDIProviderServices;
  // Active is the first entry set below, so a filled one means the table was installed by an
  // earlier MDI form.
  if (s.Active) return;
  s.Active = [] { return static_cast<TObject*>(MDISkinProvider); };
  s.PaintAll = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    return !v || v->PaintAll();
  };
  s.Animating = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    return v && v->fAnimating;
  };
  s.HasBorderForm = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    return v && v->BorderForm;
  };
  s.ImageOffset = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    if (!v || !v->BorderForm) return TPoint(0, 0);
    const TRect shadow = v->ShadowSize();
    return TPoint(shadow.Left + DiffBorder(v->BorderForm), shadow.Top + DiffTitle(v->BorderForm));
  };
  s.Arranged = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    if (!v || !v->Form) return;
    v->SetBGChanged(true);
    v->FLinesCount = -1;
    if (v->Form->FormStyle() == fsMDIForm) {
      if (TCustomForm* child = v->Form->ActiveMDIChild()) {
        const LONG_PTR style = GetWindowLongPtrW(child->Handle(), GWL_STYLE);
        // Only the system menu bit is cleared: a style of 0x00CF0000 becomes 0x00C70000.
        SetWindowLongPtrW(child->Handle(), GWL_STYLE, style & ~LONG_PTR(WS_SYSMENU));
      }
    }
    // False means the provider died while repainting its menu line, so v must not be used after
    // it.
    if (auto* mdi = dynamic_cast<TsMDIForm*>(v->MDIForm); mdi && !mdi->UpdateMDIIconItem()) return;
    if (HWND client = v->Form->ClientHandle())
      RedrawWindow(client, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
    if (v->SystemMenu) v->SystemMenu->UpdateItems(false);
  };
  s.MenuSet = [sp](TObject* p) {
    if (TsSkinProvider* v = sp(p)) {
      v->SetBGChanged(true);
      v->MenuChanged = true;
      v->FLinesCount = -1;
    }
  };
  s.UpdateNonClient = [sp](TObject* p) {
    TsSkinProvider* v = sp(p);
    return !v || v->UpdateNonClient();
  };
  s.BackgroundChanged = [sp](TObject* p) {
    if (TsSkinProvider* v = sp(p)) v->SetBGChanged(true);
  };
}
