#include "skin/controls/acHookProvider.h"

#include <algorithm>
#include <cctype>

#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acContainerWnd.h"
#include "skin/controls/acDialogs.h"
#include "skin/controls/acMnuWnd.h"
#include "skin/controls/acSpinWnd.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"

namespace {

bool ApplicationGoing() { return !Application || (Application->ComponentState() & csDestroying); }

String Lower(String s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Form classes the hook never skins.
bool InSkipList(const String& Name) {
  static const char* const kNames[] = {"TApplication",           "TfcPopup",          "TcxComboBoxPopupWindow",
                                       "TcxCustomPopupWindow",   "TdxPopupEditForm",  "TcxDateEditPopupWindow",
                                       "TcxGridFilterPopup"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return Name == n; });
}

}  // namespace

// ---- The provider ----

TacHookedProvider::~TacHookedProvider() {
  // The controls' handlers go first, while the dialog's frame handler still serves them, each taken out of
  // the list before it lets go. Letting go changes a control's frame, which runs the program's code: that may
  // have the frame handler take the dialog's children on again, which a provider on its way out refuses.
  Going = true;
  while (!acSkinnedCtrls.empty()) {
    const TacHandlerPtr<TacMainWnd> h = std::move(acSkinnedCtrls.back());
    acSkinnedCtrls.pop_back();
  }
  ListSW.reset();
}

bool TacHookedProvider::InitForm(TCustomForm* AForm) {
  const TFreeWatch self(Life), form(AForm);
  const auto gone = [&] { return self.Gone() || form.Gone(); };
  Form = AForm;
  CtrlHandle = AForm->Handle();
  if (CreateFormSkinProvider) {
    TComponent* made = CreateFormSkinProvider(AForm);
    if (gone()) return false;
    sp = made;
  }
  // Desktop composition is never on here. Under a debugger the form repaints
  // on its own instead of at once.
  if (!DebuggerAttached()) {
    UpdateWindow(CtrlHandle);
    if (gone()) return false;
    RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  }
  return true;
}

void CreateDialogHandler(HWND Handle, TacHandlerPtr<TacMainWnd>& Handler) {
  TacHookRules rules;
  if (!DefaultHookRules(rules) || !rules.Active || !DefaultManager) {
    Handler.reset();
    InitializeFlatSB(Handle);
    return;
  }
  UninitializeFlatSB(Handle);
  if (Handler && Handler->Destroyed) Handler.reset();
  if (Handler) return;
  TacSkinParams params;
  params.SkinSection = "DIALOG";
  params.VertScrollSize = params.HorzScrollSize = params.VertScrollBtnSize = params.HorzScrollBtnSize = -1;
  params.UseSkinColor = params.UseSkinFontColor = true;
  auto h = CreateWndHandler<TacDialogWnd>(Handle, nullptr, DefaultManager, params, false);
  if (!h) return;
  h->CtrlHandle = Handle;
  Handler.reset(h.release());
  SetWindowLongPtrW(Handle, GWL_STYLE, GetWindowLongPtrW(Handle, GWL_STYLE) & ~LONG_PTR(0x100));  // DS_NOIDLEMSG
}

bool TacHookedProvider::InitSkin(HWND Handle) {
  CtrlHandle = Handle;
  TacHookRules rules;
  if (ListSW || !DefaultHookRules(rules) || !rules.Active) return true;
  CreateDialogHandler(Handle, ListSW);
  if (!ListSW) return true;
  if (auto* frame = dynamic_cast<TacDialogWnd*>(ListSW.get())) frame->Provider = this;
  if (NextDialogLeft != -1 || NextDialogTop != -1)
    SetWindowPos(Handle, HWND_TOP, NextDialogLeft, NextDialogTop, 0, 0, SWP_NOSIZE | SWP_NOREDRAW | SWP_NOOWNERZORDER);
  InitHwndControls(Handle);
  SendSkinCommand(Handle, SKC_SKINCHANGED, LPARAM(DefaultManager));
  return true;
}

bool TacHookedProvider::InitHwndControls(HWND Handle) {
  for (HWND child = GetTopWindow(Handle); child; child = GetWindow(child, GW_HWNDNEXT)) {
    InitHwndControls(child);
    if (GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD) AddControl(child);
  }
  return true;
}

bool TacHookedProvider::AddControl(HWND Handle) {
  if (!Handle || Going) return false;
  if (IsWindowSkinned(Handle)) return true;
  DlgModeFlag = true;
  const DWORD style = DWORD(GetWindowLongPtrW(Handle, GWL_STYLE));
  const DWORD ex = DWORD(GetWindowLongPtrW(Handle, GWL_EXSTYLE));
  RECT wr{};
  GetWindowRect(Handle, &wr);
  const TacDlgCtrlChoice c =
      ChooseDialogControlHandler(Lower(GetWndClassName(Handle)), style, ex, IsWindowVisible(Handle), wr.bottom - wr.top);
  if (c.Flags & dcAllowPaint)
    if (auto* dialog = dynamic_cast<TacDialogWnd*>(ListSW.get())) dialog->FWMPaintForbidden = false;
  const TacHandlerFactory make = HandlerFactoryOf(c.Handler);
  if (make) {
    TacSkinParams params;
    params.SkinSection = c.Section;
    const String cls = Lower(GetWndClassName(Handle));
    TWinControl* control = std::string_view(c.Handler) == "TacPanelWnd" ? TWinControl::FindControl(Handle) : nullptr;
    if (control && cls == "tsilentpaintpanel") control->Tag = kSilentPanelTag;
    params.Control = control;
    const TacSkinRecords* manager = ListSW ? ListSW->SkinManager.get() : DefaultManager;
    const bool cacheReady = ListSW && ListSW->SkinData && ListSW->SkinData->FCacheBmp &&
                            !ListSW->SkinData->FCacheBmp->Empty();
    const bool repaint = (c.Flags & dcRepaintFromCache) ? cacheReady : true;
    TacHandlerPtr<TacMainWnd> h = make(Handle, nullptr, manager, params, repaint);
    if (c.Flags & dcDlgMode) h->DlgMode = true;
    if (c.Flags & dcSpinOffset)
      if (auto* spin = dynamic_cast<TacSpinWnd*>(h.get())) spin->lOffset = 2;
    UpdateWndGeometry(h.get());
    if (h->SkinData) h->SkinData->FUpdating = false;
    TWinControl* owner = h->SkinData ? dynamic_cast<TWinControl*>(h->SkinData->FOwnerControl) : nullptr;
    if (owner && cls == "tpanel") {
      // A framework panel in a dialog: its labels show the skin through in
      // the skin's font colour, its windowed children get handlers too. Each
      // step reaches the program's code (a label's new size, a window procedure
      // it replaced), which may free the panel, the form or this provider.
      const TFreeWatch self(Life), panel(owner);
      for (int i = 0; i < owner->ControlCount(); ++i) {
        TControl* child = owner->Controls(i);
        if (auto* label = dynamic_cast<TCustomLabel*>(child)) {
          const TFreeWatch item(label);
          if (manager) label->Font()->SetColor(manager->GetGlobalFontColor());
          if (!item.Gone()) label->SetTransparent(true);
        } else if (auto* wc = dynamic_cast<TWinControl*>(child); wc && wc->HandleAllocated()) {
          AddControl(wc->Handle());
        }
        if (self.Gone()) return false;
        if (panel.Gone()) break;
      }
      if (manager && !panel.Gone()) owner->SetColor(manager->GetGlobalColor());
      if (self.Gone()) return false;
    } else if (cls == "tsilentpaintpanel") {
      if (auto* panel = dynamic_cast<TacPanelWnd*>(h.get()); panel && owner) {
        panel->Panel = dynamic_cast<TacAccessPanel*>(owner);
        // The caption's message reaches the panel's window procedure, which the program may have replaced.
        const TFreeWatch self(Life);
        owner->SetCaption("");
        if (self.Gone()) return false;
      }
      if (h->SkinData) h->SkinData->BGChanged = true;
    }
    acSkinnedCtrls.push_back(std::move(h));
  }
  DlgModeFlag = false;
  return true;
}

void TacHookedProvider::PrintHwndControls(HWND Handle, HDC DC) {
  for (HWND child = GetTopWindow(Handle); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const int saved = SaveDC(DC);
    RECT r{};
    GetWindowRect(child, &r);
    POINT p{r.left, r.top};
    ScreenToClient(GetParent(child), &p);
    OffsetViewportOrgEx(DC, p.x, p.y, nullptr);
    if ((GetWindowLongPtrW(child, GWL_STYLE) & (WS_CHILD | WS_VISIBLE)) == (WS_CHILD | WS_VISIBLE)) {
      SendSkinCommand(child, SKC_SETPRINTDC, LPARAM(DC));
      SendMessageW(child, WM_PRINT, WPARAM(DC), 0);
      SendSkinCommand(child, SKC_SETPRINTDC, 0);
    }
    PrintHwndControls(child, DC);
    RestoreDC(DC, saved);
  }
}

// ---- Finding ----

TacHookedProvider* FindProvider(HWND Handle) {
  if (!HookProviders || ApplicationGoing()) return nullptr;
  for (const auto& p : *HookProviders)
    if (p && p->CtrlHandle == Handle) return dynamic_cast<TacHookedProvider*>(p.get());
  return nullptr;
}

TCustomForm* FindFormOfWnd(HWND Handle) {
  auto live = [](TCustomForm* f) { return f && !(f->ComponentState() & csDestroying) && f->HandleAllocated(); };
  for (int i = Screen->FormCount() - 1; i >= 0; --i) {
    TCustomForm* f = Screen->Forms(i);
    if (!live(f)) continue;
    if (f->Handle() == Handle) return f;
    if (f->FormStyle() != fsMDIForm) continue;
    for (int k = 0; k < f->MDIChildCount(); ++k)
      if (TCustomForm* c = f->MDIChildren(k); live(c) && c->Handle() == Handle) return c;
  }
  return nullptr;
}

bool HasChildOfClass(HWND Handle, const String& LowerClassName) {
  for (HWND child = GetTopWindow(Handle); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (Lower(GetWndClassName(child)) == LowerClassName) return true;
    if (HasChildOfClass(child, LowerClassName)) return true;
  }
  return false;
}

int VisibleDialogCount() {
  PurgeProviders();
  if (!HookProviders) return 0;
  return int(std::count_if(HookProviders->begin(), HookProviders->end(), [](const std::unique_ptr<TacProvider>& p) {
    auto* hp = dynamic_cast<TacHookedProvider*>(p.get());
    return hp && hp->ListSW && IsWindowVisible(hp->CtrlHandle);
  }));
}

void SendToChildWindows(HWND Handle, TMessage& Message) {
  for (HWND child = GetTopWindow(Handle); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, Message.Msg, Message.WParam, Message.LParam);
}

// ---- The decision ----

namespace {

// A provider of the hook for a form: false when the form or the provider went while it was made.
bool Adopt(TCustomForm* F) {
  if (!HookProviders) return false;
  auto p = std::make_unique<TacHookedProvider>(F->Handle());
  TacHookedProvider* raw = p.get();
  HookProviders->push_back(std::move(p));
  return raw->InitForm(F);
}

}  // namespace

void TrySkinWindow(HWND Handle) {
  TacHookRules rules;
  if (!DefaultHookRules(rules) || ApplicationGoing() || IsWindowSkinned(Handle) || !HookProviders) return;
  const String name = GetWndClassName(Handle);
  const DWORD style = DWORD(GetWindowLongPtrW(Handle, GWL_STYLE));
  if ((style & WS_POPUP) && !(style & WS_BORDER)) return;
  if (FindProvider(Handle)) return;
  if (TCustomForm* f = FindFormOfWnd(Handle)) {
    if ((f->Tag & SkipSkinTag) == SkipSkinTag) return;
    if ((f->ComponentState() & csLoading) && f->FormStyle() != fsMDIChild) return;
    if (InSkipList(name)) return;
    if (!rules.SkinningRules.Contains(name == "TMessageForm" ? srStdDialogs : srStdForms)) return;
    // The form's paint code, run as each provider repaints its form, may free the form, an MDI child, or
    // every provider of the hook (the skin switched off, the manager freed): the skinning stops there.
    const TFreeWatch form(f);
    if (!Adopt(f) || f->FormStyle() != fsMDIForm) return;
    // An MDI form's children are skinned with it, over the screen's forms as they were, passing over
    // those freed meanwhile.
    const HWND client = f->ClientHandle();
    (void)Screen->ForEachFormLastFirst([&](TCustomForm* c) {
      if (c->FormStyle() != fsMDIChild || !c->HandleAllocated() || GetParent(c->Handle()) != client) return false;
      if (IsWindowSkinned(c->Handle()) || FindProvider(c->Handle())) return false;
      const TFreeWatch child(c);
      // A child freed by its own paint leaves the others to skin; anything else that went ends the walk.
      return (!Adopt(c) && !child.Gone()) || form.Gone();
    });
    return;
  }
  // A dialog nested in another window is left alone; an owned one (a message
  // box over its form) is not nested: GetParent answers a popup's owner.
  if ((name != "#32770" && name != "NativeHWNDHost") || (style & WS_CHILD)) return;
  if (!rules.SkinningRules.Contains(srStdDialogs)) return;
  if (VisibleDialogCount() >= MaxVisibleDialogs && !HasChildOfClass(Handle, "toolbarwindow32")) return;
  if (!AllowSysDialogSkinning(Handle)) return;
  auto p = std::make_unique<TacHookedProvider>(Handle);
  p->InitSkin(Handle);
  HookProviders->push_back(std::move(p));
}

void InstallHookServices() {
  HookServices.TrySkinWindow = [](HWND Wnd, void*) { TrySkinWindow(Wnd); };
  // The handlers' hot control is the default manager's (a program may put its own in place).
  if (!ActiveControlProc)
    ActiveControlProc = [] {
      const TsSkinManager* m = DefaultSkinManager();
      return m ? m->ActiveControl() : HWND(nullptr);
    };
  if (!SetActiveControlProc)
    SetActiveControlProc = [](HWND Wnd) {
      if (TsSkinManager* m = DefaultSkinManager()) return (void)m->SetActiveControl(Wnd);
    };
  HookServices.SkinPopupMenu = SkinPopupMenuWindow;
  HookServices.ClearHookedMenus = ClearHookedMenus;
}

// Every program that links the handlers links this unit (the library's link
// options name this symbol), so the manager finds its hook's services here.
extern "C" void TarnwickSkinControlsHookUnit() {}

namespace {
[[maybe_unused]] const bool gHookServicesRegistered = (RegisterHookServicesInstaller(&InstallHookServices), true);
}  // namespace
