// The skin commands a form answers through its provider, in three sets tried
// in order (every form first; then a form without its skin; then a skinned
// form), the notices that let the adapter skin controls added later, and the
// link with the skin editor of a program started for live preview.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skin/core/sMessages.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/acCtrlAdapter.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sSkinProviderScrolls.h"
#include "skin/forms/sTitleBar.h"

namespace {

// The editor's window title, and how often it is asked to take the preview form.
constexpr const char* kEditorTitle = "Glazory Editor";
constexpr int kEditorAttempts = 101;
// WM_SKINEDITOR requests and WM_COPYDATA's preview kind.
constexpr WPARAM kEditorClose = 1, kEditorLink = 3, kEditorProbe = 4, kPreviewCopy = 7;

// Set while a preview buffer is being copied.
bool CopyingPreview = false;

void SendMoveDone(TCustomForm* Form) {
  if (Form && Form->HandleAllocated())
    SendSkinMessage(Form->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_MOVEDONE), 0);
}

// Every label of the form's components, however deep.
void ForEachLabel(TComponent* Owner, const std::function<void(TCustomLabel*)>& Proc) {
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    TComponent* c = Owner->Components(i);
    if (auto* l = dynamic_cast<TCustomLabel*>(c)) Proc(l);
    ForEachLabel(c, Proc);
  }
}

// The form is the one the user works in; an MDI form is while its active child is (or,
// without children, while it is the active form itself).
bool IsActiveForm(TCustomForm* F) {
  TCustomForm* active = Screen ? Screen->ActiveForm() : nullptr;
  if (!active) return false;
  if (F->FormStyle() == fsMDIForm)
    if (TCustomForm* child = F->ActiveMDIChild()) return active == child;
  return active == F;
}

}  // namespace

// ---- Every form ----

bool TsSkinProvider::EarlySkinCommand(TMessage& Message) {
  const bool own = Skin() && Message.LParam == LPARAM(Skin());
  const int cmd = SkinCommandOf(Message);
  switch (cmd) {
    case SKC_SKINCHANGED:
      KillAnimations();
      if (FormDestroying() || !FCommonData) return false;
      if (own && !SystemMenu && !PrepareForm()) return true;  // freed: nothing more of it
      return false;
    case SKC_SKINREMOVED:
      if (own)
        SkinRemoved(Message);
      else {
        HandleCommonSkinCommand(Message, FCommonData.get());
        if (Form) (void)BroadcastToChildren(Form, Message);  // its last step
      }
      return true;
    case SKC_ISSKINNED:
      Message.Result = 1;
      return true;
    case SKC_ENDUPDATE:
      if (FCommonData && (FCommonData->CtrlSkinState & ACS_MNUPDATING)) {
        FCommonData->CtrlSkinState &= ~ACS_MNUPDATING;
        if (Form) Form->Perform(CM_MENUCHANGED, 0, 0);
      }
      return false;
    case SKC_GETBGINFO:
      // Declined only without a skinned record or an info to fill; the wait for a border window
      // below is narrower still.
      if (!FCommonData || !FCommonData->Skinned() || !Message.LParam) return false;
      return BackgroundInfo(*reinterpret_cast<TacBackgroundInfo*>(Message.LParam));
    case SKC_GETAPPLICATION:
      Message.Result = LRESULT(Application);
      return true;
    case SKC_GETCLIENTOFFSET:
      Message.Result = LRESULT(MAKELPARAM(OffsetX(), OffsetY()));
      return true;
    case SKC_SETSCALE: {
      if (!SetHotHT(-1, true)) return true;
      const int was = std::max(FCommonData->ScalePercent, 1), now = int(Message.LParam);
      auto scaled = [&](int v) { return int(std::lround(double(v) * now / was)); };
      TFont* f = FAddedTitle->Font();
      f->SetHeight(scaled(f->Height()));
      FFormHeader->SetAdditionalHeight(scaled(FFormHeader->AdditionalHeight()));
      HandleCommonSkinCommand(Message, FCommonData.get());
      if (FTitleBar) FTitleBar->UpdateScale(now);
      if (Form) (void)BroadcastToChildren(Form, Message);  // its last step
      return true;
    }
    case SKC_GETSCALE:
      Message.Result = FCommonData->ScalePercent;
      return true;
  }
  if (cmd >= SKC_PRINTED && cmd <= SKC_MOVESTARTED) {
    // Notifications for the form's own code.
    (void)CallOld(Message);
    return true;
  }
  return false;
}

void TsSkinProvider::SkinRemoved(TMessage& Message) {
  // The form's code runs at each step below (its OnResize as the frame changes, its OnPaint, its
  // controls' handlers), and may free this provider.
  const TFreeWatch self(this);
  if (!FreeListSW(this)) return;
  if (Form && Form->HandleAllocated()) SetTransitionsDisabled(Form->Handle(), false);
  HandleCommonSkinCommand(Message, FCommonData.get());
  FLinesCount = FTitleSkinIndex = FCaptionSkinIndex = -1;
  if (Form && (!BroadcastToChildren(Form, Message) || self.Gone())) return;
  if (Adapter) {
    // Each handler hears of the removal, then lets its control go.
    TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), Message.LParam);
    Adapter->WndProc(m);
    if (self.Gone()) return;
    Adapter.reset();
  }
  KillAnimations();
  if (Manager()) ClearMenuInfo();
  if (FormDestroying()) return;
  if (Manager()) {
    InitMenuItems(false);
    UpdateSysMenuStyle(false);
    // An open menu keeps the window's shape until its loop ends.
    if (HaveBorder(this) && !InMenu && Form->HandleAllocated()) SetWindowRgn(Form->Handle(), nullptr, TRUE);
    UpdateMenu();
    if (self.Gone()) return;
    if (FUseGlobalColor && !FCommonData->CustomColor()) Form->SetColor(clBtnFace);
    if (!UpdateExBorders(false)) return;
    // The form's own opacity comes back once the skin no longer owns the window's layering.
    if (Form->AlphaBlend() && Form->HandleAllocated()) SetWindowLayered(Form->Handle(), true, Form->AlphaBlendValue());
    if (Form->FormStyle() == fsMDIForm) {
      // The client window goes plain with its form.
      HookMDI(false);
      if (HWND client = Form->ClientHandle())
        RedrawWindow(client, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    }
    if (self.Gone()) return;
  }
  // Every recoloured label gets its colours back; entries of labels gone since are dropped unread.
  std::vector<TacLabelColor> saved = SavedLabelColors;
  ForEachLabel(Form, [&](TCustomLabel* l) {
    if (std::any_of(saved.begin(), saved.end(), [&](const TacLabelColor& c) { return c.Control == l; }))
      InitLabel(l, false);
  });
  SavedLabelColors.clear();
  FCommonData->FCacheBmp.reset();
  SetClassBrush(Form, GetSysColorBrush(COLOR_BTNFACE));
  delete std::exchange(LayerForm, nullptr);
  TCustomForm* form = Form;
  const TFreeWatch formWatch(form);
  // The form's OnPaint may free this provider; the form, while it lives, hears the move end.
  if (form && form->HandleAllocated())
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  if (!formWatch.Gone()) SendMoveDone(form);
}

bool TsSkinProvider::RedrawNow(HWND Wnd, UINT Flags) {
  const TacProviderFormWatch watch(Form, this);
  RedrawWindow(Wnd, nullptr, nullptr, Flags);
  return !watch.Gone();
}

bool TsSkinProvider::BackgroundInfo(TacBackgroundInfo& Info) {
  Info.Offset = TPoint(0, 0);
  if (BGChanged() && (!FCommonData->Updating() || FInAnimation)) {
    // The frame image waits for the border window it is painted for: a shown top-level form under
    // extended borders without its border window yet answers nothing. A hidden form, a child or an MDI
    // child never gets one while it is so, and answers at once.
    if (!BorderForm && UseExtBorders() && FDrawNonClientArea && !Form->Parent() && Form->FormStyle() != fsMDIChild &&
        Form->HandleAllocated() && IsWindowVisible(Form->Handle()) && !IsZoomed(Form->Handle()) && HaveBorder(this))
      return false;
    // Answered when the form's OnPaint freed the provider: nothing of it is read after.
    if (!PaintAll()) return true;
  }
  if (Info.PleaseDraw) Info.Offset = TPoint(OffsetX(), OffsetY());
  if (Form->OnPaint && FCommonData->FCacheBmp) {
    Info.Bmp = FCommonData->FCacheBmp.get();
    Info.Offset = TPoint(OffsetX(), OffsetY());
    Info.BgType = 2;
    return true;
  }
  const TacSkinRecords* s = Skin();
  const int section = FCommonData->SkinIndex;
  const int states = s && s->IsValidSkinIndex(section) ? s->gd[size_t(section)].States : 0;
  FCommonData->FillBgInfo(Info, states > 0 ? std::min(FormActive ? 1 : 0, states - 1) : 0);
  if (Info.BgType == 2 && !Info.Bmp && !Info.PleaseDraw) {
    if (!PaintAll()) {
      Info.Bmp = nullptr;
      return true;
    }
    Info.Bmp = FCommonData->FCacheBmp.get();
  }
  Info.Offset.X += OffsetX();
  if (Info.Offset.X != 0) Info.FillRect.Left = std::max(0, Info.FillRect.Left - Info.Offset.X);
  Info.Offset.Y += OffsetY();
  if (Info.Offset.Y != 0) Info.FillRect.Top = std::max(0, Info.FillRect.Top - Info.Offset.Y);
  return true;
}

// ---- A form without its skin ----

bool TsSkinProvider::UnskinnedSkinCommand(TMessage& Message) {
  switch (SkinCommandOf(Message)) {
    case SKC_SKINCHANGED:
      if (FormDestroying() || !FCommonData) return false;
      if (Message.LParam == LPARAM(Skin())) {
        KillAnimations();
        ClearMenuInfo();  // the owner-drawn menus' pictures were made of the old skin
        ResolveSkin();
        if (TsSkinManager* m = Manager(); m && Form->HandleAllocated()) {
          FSysExHeight = BorderForm && IsZoomed(Form->Handle()) && ExTitleHeight(true) > SysCaptionHeight(Form) + 4;
          FormActive = IsActiveForm(Form);
          if (!SkinLoadingInProgress) {
            if (Form->Menu() && FMenuOwnerDraw) MenusInitialized = true;
            InitMenuItems(true);
            if (!MenusInitialized) MenusInitialized = UpdateMenu();
          }
          if (Form->FormStyle() == fsMDIForm && !(Form->ComponentState() & csDesigning)) HookMDI(true);
        }
        SetBGChanged(true);
        if (Form->HandleAllocated()) SetTransitionsDisabled(Form->Handle(), FDrawNonClientArea);
        // A manager made active tells of its skin while the skin still reads inactive: the controls are
        // taken over when it is loaded (SKC_SKINLOADED), their handlers then find it.
        if (SkinActive() && !AdaptAllControls()) return true;
      }
      return true;
    case SKC_GETPROVIDER:
      Message.Result = LRESULT(static_cast<TObject*>(this));
      return true;
    case SKC_PREPARECACHE:
      SetBGChanged(false);
      return true;
  }
  return false;
}

// ---- A skinned form ----

void TsSkinProvider::SkinCommand(TMessage& Message) {
  const bool own = Message.LParam == LPARAM(Skin());
  switch (SkinCommandOf(Message)) {
    case SKC_SKINCHANGED:
      if (!own) return;
      ClearMenuInfo();
      ResolveSkin();
      if (TempBmp) TempBmp->SetSize(0, 0);
      if (TsSkinManager* m = Manager(); m && m->SkinableMenus()) m->SkinableMenus()->UpdateMenus();
      ProcessMessage(WM_NCPAINT);
      if (Form->FormStyle() == fsMDIForm && !(Form->ComponentState() & csDesigning)) HookMDI(true);
      return;
    case SKC_SKINLOADED:
      if (!own) return;
      if (!AdaptAllControls()) return;
      if (FDrawNonClientArea && DrawClientArea && !InitScrolls()) return;
      FLinesCount = -1;
      if (!SkinLoadingInProgress) {
        UpdateMenu();
        InitMenuItems(true);
      }
      if (HaveBorder(this)) RgnChanged = true;
      UpdateTitleBar();
      if (Form->Visible()) {
        SetBGChanged(true);
        if (TsSkinManager* m = Manager(); m && !UpdateExBorders(m->ExtendedBorders())) return;
      }
      if (!FormAnimating && Form->HandleAllocated() && IsWindowVisible(Form->Handle())) {
        if (TCustomForm* max = ActiveMaximizedMDIChild(Form)) {
          ProcessMessage(WM_NCPAINT);
          InvalidateRect(max->Handle(), nullptr, TRUE);
        } else {
          if (!RedrawFormNow(RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW | RDW_FRAME)) return;
          if (HWND client = Form->FormStyle() == fsMDIForm ? Form->ClientHandle() : nullptr;
              client && !RedrawNow(client, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW | RDW_FRAME))
            return;
        }
      }
      if (Form->FormStyle() == fsMDIForm && !(Form->ComponentState() & csDesigning)) HookMDI(true);
      if (FUseGlobalColor && !FCommonData->CustomColor())
        if (TsSkinManager* m = Manager()) Form->SetColor(m->GetGlobalColor());
      FCommonData->FUpdating = false;
      if (SystemMenu) SystemMenu->UpdateGlyphs();
      if (Adapter) {
        // The controls' handlers repaint them, which runs the program's code.
        const TFreeWatch self(this);
        Adapter->WndProc(Message);
        if (self.Gone()) return;
      }
      if (!UpdateBorder(true, 255)) return;
      SendMoveDone(Form);
      if (const TacSkinRecords* s = Skin()) SetClassBrush(Form, s->Brushes[0]);
      return;
    case SKC_GETPROVIDER:
      Message.Result = LRESULT(static_cast<TObject*>(this));
      return;
    case SKC_REFRESH:
      if (FCommonData->FUpdating && !FCommonData->CheckUpdating(true)) {
        if (RedrawFormNow(RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE)) RefreshChildControls(Form);
      }
      return;
    case SKC_SETUPDATING:
      FCommonData->FUpdating = SkinCommandArg(Message) == 1;
      if (FCommonData->Updating()) SetBGChanged(true);
      return;
    case SKC_ISUPDATING:
      Message.Result = !FormAnimating && FCommonData->Updating() ? 1 : 0;
      return;
    case SKC_BGCHANGED:
      SetBGChanged(true);
      return;
    case SKC_COMPLEXBG: {
      const TacSkinRecords* s = Skin();
      const int i = FCommonData->SkinIndex;
      Message.LParam = 1;
      if (s && s->IsValidSkinIndex(i)) {
        const auto& g = s->gd[size_t(i)];
        if (g.Props[0].ImagePercent + g.Props[0].GradientPercent < 1)
          Message.LParam = s->IsValidImgIndex(g.BorderIndex) && (s->ma[size_t(g.BorderIndex)].DrawMode & 4) ? 1 : 0;
      }
      Message.Result = Message.LParam;
      return;
    }
    case SKC_GETBGCOLOR:
      Message.Result = LRESULT(FCommonData->GetControlColor(FCommonData->CurrentState()));
      return;
    case SKC_PREPARECACHE:
      if (SkinChangingFlag || !BGChanged() || FCommonData->Updating()) return;
      if (!PaintAll()) return;
      if (BGChanged() && (!Form->ControlState.Empty() || (FFormState & (FS_ANIMCLOSING | FS_BLENDMOVING)) ||
                          FCommonData->SkinIndex < 0))
        SetBGChanged(false);
      return;
    case SKC_ADAPTCONTROL:
      if (Form && !(Form->ComponentState() & csLoading) && Adapter) {
        auto* c = reinterpret_cast<TWinControl*>(Message.LParam);
        (void)Adapting([c](TacCtrlAdapter& a) { return a.AddAllItems(c); });  // nothing follows
      }
      return;
    case SKC_MOUSELEAVE:
      (void)MouseLeavesTitle(true);  // the last step
      return;
    case SKC_BEGINREDRAW:
      if (FCommonData->RepaintIfMoved()) Form->Perform(WM_SETREDRAW, 0, 0);
      return;
    case SKC_ENDREDRAW:
      if (FCommonData->RepaintIfMoved()) {
        Form->Perform(WM_SETREDRAW, 1, 0);
        if (!RedrawFormNow(RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME)) return;
        if (MDISkinProvider == this && Form->ClientHandle())
          RedrawWindow(Form->ClientHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
      }
      return;
    case SKC_TITLECHANGED:
      if (Message.LParam == 1) {
        SetBGChanged(true);
        UpdateTitleBar();
      }
      return (void)UpdateNonClient();
    case SKC_SETSLAVE:
      if (Message.LParam == 1)
        FFormState |= FS_SLAVE;
      else
        FFormState &= ~unsigned(FS_SLAVE);
      return;
    case SKC_ISSLAVE:
      Message.Result = (FFormState & FS_SLAVE) ? 1 : 0;
      return;
    case SKC_SETALPHA: {
      if (!Form->HandleAllocated() || !IsWindowVisible(Form->Handle())) return;
      HWND h = Form->Handle();
      const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
      if (Message.LParam != 255) {
        if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(h, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        SetLayeredWindowAttributes(h, COLORREF(kNoColorTone), BYTE(Message.LParam), LWA_ALPHA);
      } else if (ex & WS_EX_LAYERED) {
        SetWindowLongPtrW(h, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
      }
      // A glued form's border window fades with it (after the style change, which repaints it opaque).
      if (BorderForm && BorderForm->AForm && BorderForm->AForm->HandleAllocated() && FCommonData->FCacheBmp)
        UpdateGlowWindow(BorderForm->AForm->Handle(), FCommonData->FCacheBmp.get(), uint8_t(Message.LParam));
      return;
    }
    case SKC_GETSTATESKIN: {
      auto* q = reinterpret_cast<TacStateQuery*>(Message.LParam);
      const TacSkinRecords* s = Skin();
      if (!q || !s) return;
      const int header = FHeaderIndex;
      if (FFormHeader->AdditionalHeight() > 0 && s->IsValidSkinIndex(header) && q->R.Top < FFormHeader->AdditionalHeight()) {
        q->SkinIndex = header;
        Message.Result = 1;
        return;
      }
      // Skins older than 10.25 keep every child with its own section.
      if (s->CommonSkinData.Version < 10.25) {
        Message.Result = -1;
        return;
      }
      const int i = FCommonData->SkinIndex;
      q->SkinIndex = s->IsValidSkinIndex(i) && q->State < s->gd[size_t(i)].States ? i : -1;
      Message.Result = 1;
      return;
    }
    case SKC_GETBORDERWIDTH: {
      if (FormScrollsLeftEdge(ListSW) > 0) {
        Message.Result = FormScrollsLeftEdge(ListSW) - FormBorderWidth(Form);
        return;
      }
      const int w = (Form->Width() - Form->ClientWidth()) / 2 - FormBorderWidth(Form);
      Message.Result = w != 0 ? w : Message.LParam;
      return;
    }
  }
  // Any other command means nothing to a skinned form.
}

// ---- Controls added later ----

void TsSkinProvider::ChildControlMessage(TMessage& Message) {
  if (!CallOld(Message)) return;
  switch (Message.Msg) {
    case CM_CONTROLLISTCHANGE:
      // Inserted (LParam 1) windowed controls get their handlers at once.
      if (!Adapter || !Message.LParam) return;
      Adapter->ControlsAddedSinceWalk = true;
      if (auto* c = dynamic_cast<TWinControl*>(reinterpret_cast<TControl*>(Message.WParam)))
        (void)Adapting([c](TacCtrlAdapter& a) { return a.AddNewItem(c); });  // nothing follows
      return;
    case WM_PARENTNOTIFY: {
      TsSkinManager* m = Manager();
      const WORD event = LOWORD(Message.WParam);
      if (!Form || FormDestroying() || (ComponentState() & csLoading) || (Form->ComponentState() & csLoading) || !m ||
          !m->SkinningRules().Contains(srThirdParty) || (event != WM_CREATE && event != WM_DESTROY))
        return;
      if (event == WM_CREATE && Adapter) {
        Adapter->ControlsAddedSinceWalk = true;
        if (HWND w = reinterpret_cast<HWND>(Message.LParam)) {
          // The control is found by its window, not by comparing an identifier with a handle.
          TWinControl* const c = TWinControl::FindControl(w);
          // A window made hidden waits for a later walk over the controls. The window of a control the adapter
          // holds, made again (a property that needs a new window), is made hidden too and shown right after:
          // its entry takes it now, or nothing would.
          if (!IsWindowVisible(w) && !(c && Adapter->IndexOf(c) >= 0)) return;
          if (!Adapting([c](TacCtrlAdapter& a) { return c ? a.AddNewItem(c) : a.AddAllItems(); })) return;
        } else if (!Adapting([](TacCtrlAdapter& a) { return a.AddAllItems(); })) {
          return;
        }
      }
      // A child came or went: the form's own scroll bars may have changed.
      if (FDrawNonClientArea && ListSW) UpdateFormScrolls(ListSW);
      return;
    }
    case WM_NOTIFY:
      // Custom drawing comes with every paint of some controls: the form is
      // walked again only when a control came since the last walk.
      if (Adapter && Message.LParam && reinterpret_cast<NMHDR*>(Message.LParam)->code == NM_CUSTOMDRAW &&
          Adapter->ControlsAddedSinceWalk)
        (void)Adapting([](TacCtrlAdapter& a) { return a.AddAllItems(); });  // nothing follows
      return;
  }
}

// ---- The skin editor ----

void LinkToSkinEditor(HWND Handle) {
  if (!PreviewRequested || PreviewFormHandle) return;
  TCustomForm* main = Application->MainForm();
  if (main && !(main->HandleAllocated() && main->Handle() == Handle)) return;
  PreviewFormHandle = Handle;
  PreviewRequested = false;
  for (int i = 0; i < kEditorAttempts; ++i) {
    HWND editor = FindWindowW(nullptr, kEditorTitle);
    if (!editor) return;
    if (SendMessageW(editor, WM_SKINEDITOR, kEditorLink, LPARAM(Handle)) == 1) return;
  }
}

void TsSkinProvider::WMSkinEditor(TMessage& Message) {
  switch (Message.WParam) {
    case kEditorClose:
      if (Form) Form->Close();
      break;
    case kEditorLink:
      if (!CallOld(Message)) return;
      break;
    case kEditorProbe:
      Message.Result = 1;
      break;
  }
}

void TsSkinProvider::WMCopyData(TMessage& Message) {
  if (!CallOld(Message)) return;
  if (Message.Result != 0 || !Form || !Form->HandleAllocated() || Form->Handle() != PreviewFormHandle ||
      CopyingPreview)
    return;
  const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(Message.LParam);
  if (!cd || cd->dwData != kPreviewCopy || !cd->lpData || cd->cbData < sizeof(int32_t)) return;
  int32_t magic = 0;
  std::memcpy(&magic, cd->lpData, sizeof magic);
  if (magic != TacSkinData::kMagic) return;
  TsSkinManager* m = DefaultSkinManager();
  CopyingPreview = true;
  // A buffer shorter than a whole preview is refused, never read past its end.
  const bool copied = m && m->PreviewBuffer.DecodeFrom(static_cast<const uint8_t*>(cd->lpData), cd->cbData);
  CopyingPreview = false;
  if (copied && Application->Handle())
    PostMessageW(Application->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_LOADPREVIEW), 0);
}
