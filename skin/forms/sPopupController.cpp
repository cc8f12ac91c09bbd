// Popup forms of controls: showing beside the control, the unroll animation,
// the shadow window, and every way a popup closes.

#include "skin/forms/sPopupController.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/rtl/FreeWatch.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"

namespace {

constexpr unsigned kCheckInterval = 100;  // ms between the checks of an open popup
constexpr int kFrameTime = 12;            // ms of one unroll frame
constexpr UINT kTopNoActivate = 0x65B;    // no size, move, redraw, activation or owner order; show; no changing
constexpr UINT kAnimTop = 0x718;          // no redraw, activation, copy bits, owner order or changing
constexpr UINT kAfterAnim = 0x61B;        // no size, move, redraw, activation, owner order or changing

std::unique_ptr<TsPopupController> Shared;

bool ApplicationActive() { return GetActiveWindow() != nullptr; }

bool WindowWithin(HWND W, HWND Parent) { return W && Parent && (W == Parent || IsChild(Parent, W)); }

TsSkinProvider* ProviderOfForm(TForm* F) {
  if (!F) return nullptr;
  if (!F->HandleAllocated()) {
    // A popup not shown yet has no window to ask: its provider is among its components.
    for (int i = 0; i < F->ComponentCount(); ++i)
      if (auto* sp = dynamic_cast<TsSkinProvider*>(F->Components(i))) return sp;
    return nullptr;
  }
  return dynamic_cast<TsSkinProvider*>(reinterpret_cast<TObject*>(
      SendSkinMessage(F->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_GETPROVIDER), 0)));
}

TForm* ParentFormOf(TWinControl* C) {
  TWinControl* p = C;
  while (p && p->Parent()) p = p->Parent();
  return dynamic_cast<TForm*>(p);
}

// The scale a popup form was last given, kept with the form itself (it ends with the form): a plain
// form cannot tell its scale, and the controller's handlers, which may be let go between shows, are
// no place for it.
class TacPopupScale : public TComponent {
 public:
  using TComponent::TComponent;
  int Percent = 100;
};

TacPopupScale* PopupScaleOf(TForm* F) {
  for (int i = 0; i < F->ComponentCount(); ++i)
    if (auto* s = dynamic_cast<TacPopupScale*>(F->Components(i))) return s;
  return new TacPopupScale(F);
}

template <class TEvent>
using EventHold = std::shared_ptr<TacEventHold<TEvent>>;

// The close event a controller gives its popup: the handler closes the form. The form's close handler
// it runs may free the handler.
struct PopupCloseEvent {
  EventHold<TCloseEvent> L;
  void operator()(TObject* Sender, TCloseAction& Action) const;
};

// The deactivation event a controller gives its popup: the program's own runs, then the popup closes.
struct PopupDeactivateEvent {
  EventHold<TNotifyEvent> L;
  void operator()(TObject* Sender) const;
};

// The hold standing on top of Slot (F is what stands in the event for one), nullptr when none does.
template <class F, class TEvent>
const TacEventHold<TEvent>* HoldOnTop(const TEvent& Slot) {
  const auto* e = Slot.template target<F>();
  return e ? e->L.get() : nullptr;
}

// Takes every let-go hold that can be reached from Slot through holds out of the event; an event the
// program put on over one stays, and the hold under it passes on.
template <class F, class TEvent>
void PruneEvent(TEvent& Slot) {
  TEvent* slot = &Slot;
  while (const auto* e = slot->template target<F>()) {
    if (e->L->Handler) {
      slot = &e->L->Beneath;
      continue;
    }
    TEvent beneath = e->L->Beneath;  // a copy: the assignment frees the hold when the event held it last
    *slot = std::move(beneath);
  }
}

template <class F, class TEvent>
void LetGoEvent(TEvent& Slot, EventHold<TEvent>& Hold) {
  if (Hold) std::exchange(Hold, nullptr)->Handler = nullptr;
  PruneEvent<F>(Slot);
}

// Puts Handler's hold on Slot over what it holds now (what the program set last), unless it stands on top.
template <class F, class TEvent>
void HoldEvent(TEvent& Slot, EventHold<TEvent>& Hold, TacFormHandler* Handler) {
  if (Hold && HoldOnTop<F>(Slot) == Hold.get()) return;
  LetGoEvent<F>(Slot, Hold);
  Hold = std::make_shared<TacEventHold<TEvent>>(TacEventHold<TEvent>{Handler, Slot});
  Slot = F{Hold};
}

// The program's own event under a hold: the first one down the chain that is no controller's.
template <class F, class TEvent>
TEvent ProgramEvent(const EventHold<TEvent>& Hold) {
  if (!Hold) return nullptr;
  const TEvent* e = &Hold->Beneath;
  while (const auto* h = e->template target<F>()) e = &h->L->Beneath;
  return *e;
}

// Shows of popups so far, of every controller.
unsigned long long PopupShows = 0;

// The handler holding Form open after the form's close handler ran, null when none does: Handler itself
// showed it again, or, Handler having let go of the form meanwhile (or been freed: Alive false), the handler
// that holds it now showed it after show Since (its close event is the form's). A handler of another
// controller that held the form before stays out of it: the form is closing.
const TacFormHandler* OpenHolder(TForm* Form, const TacFormHandler* Handler, bool Alive, unsigned long long Since) {
  if (Alive && !Handler->Closed) return Handler;
  const auto* hold = HoldOnTop<PopupCloseEvent>(Form->OnClose);
  const TacFormHandler* holder = hold ? hold->Handler : nullptr;
  if (!holder || (Alive && holder == Handler)) return nullptr;
  return !holder->Closed && holder->ShownAt > Since ? holder : nullptr;
}

void PopupCloseEvent::operator()(TObject* Sender, TCloseAction& Action) const {
  const EventHold<TCloseEvent> hold = L;  // the close may take the hold out of the event, which frees this
  TacFormHandler* h = hold->Handler;
  if (!h) {
    if (hold->Beneath) (void)hold->Beneath(Sender, Action);
    return;
  }
  TForm* form = h->PopupForm;
  const TFreeWatch formWatch(form);
  const unsigned long long since = PopupShows;
  const bool alive = h->CloseForm(false);
  if ((alive && !h->Closed) || (!formWatch.Gone() && OpenHolder(form, h, alive, since))) Action = caNone;
}

void PopupDeactivateEvent::operator()(TObject* Sender) const {
  const EventHold<TNotifyEvent> hold = L;
  TacFormHandler* h = hold->Handler;
  if (!h) {
    if (hold->Beneath) (void)hold->Beneath(Sender);
    return;
  }
  TForm* form = h->PopupForm;
  const TFreeWatch formWatch(form);
  // The program's handler may close or free the popup, or let the handler go.
  if (const TNotifyEvent own = ProgramEvent<PopupDeactivateEvent>(hold)) (void)own(Sender);
  if (!formWatch.Gone() && hold->Handler) form->Close();
}

// The control and every parent of it stay: only its window goes (made again, or moved to another parent).
bool OnlyItsWindowGoes(TControl* C) {
  for (TControl* c = C; c; c = c->Parent())
    if (c->ComponentState() & csDestroying) return false;
  return C != nullptr;
}

}  // namespace

TsPopupController* PopupController() {
  if (!Shared) {
    Shared = std::make_unique<TsPopupController>(nullptr);
    // The clean-up of the skin units frees it, with the popups' shadow template.
    FreeSharedPopupController = &FreePopupController;
  }
  return Shared.get();
}

void FreePopupController() { Shared.reset(); }

void CloseSharedPopups() {
  if (Shared) Shared->KillAllForms();
}

// ---- TacShadowForm ----

TacShadowForm::TacShadowForm(TForm* AOwner, int) : TacGlowForm(nullptr), FOwnerForm(AOwner) {
  Tag = kNoSkinTag;
  TransparentMouse = true;
  HookOwner();
}

void TacShadowForm::HookOwner() {
  if (FDestroyed || !FOwnerForm || FormHook.InChain(FOwnerForm->WindowProc)) return;
  FormHook.Hook(FOwnerForm->WindowProc, [this](TMessage& M) { NewWndProc(M); });
  // Skin commands reach a skinned popup through its record, past its window: the unroll's positions must
  // reach the shadow that way too. The record takes the popup's chain as it stands, never a copy of a link,
  // which would still reach what a program's write-back took off the popup.
  if (TsCommonData* d = GetWndSkinData(FOwnerForm->Handle()); d && d->WndProc)
    d->WndProc = TacProcHook::Entry(FOwnerForm);
}

TacShadowForm::~TacShadowForm() {
  KillShadow();
}

TBitmap* TacShadowForm::ShadowTemplate() { return PopupShdiTemplate.get(); }

void TacShadowForm::NewWndProc(TMessage& Message) {
  if (Message.Msg == WM_CLOSE || (Message.Msg == WM_SHOWWINDOW && Message.WParam == 0)) HideWnd();
  if (Message.Msg == WM_SKINCOMMAND && SkinCommandOf(Message) == SKC_SETSHADOWPOS) {
    const auto* r = reinterpret_cast<const TacShadowPos*>(Message.LParam);
    Locked = false;
    if (r && r->R.Height() > 0) SetNewPos(r->R.Left, r->R.Top, r->R.Width(), r->R.Height(), r->Blend);
    return;
  }
  // The popup's own handling may free this shadow (its handler goes with the window).
  if (!FormHook.CallNext(Message)) return;
  if (Locked || FDestroyed) return;
  if (Message.Msg == WM_SIZE || Message.Msg == WM_WINDOWPOSCHANGING || Message.Msg == WM_WINDOWPOSCHANGED) {
    if (!FOwnerForm || !FOwnerForm->HandleAllocated() || !IsWindowVisible(FOwnerForm->Handle()))
      HideWnd();
    else
      UpdateShadowPos();
  }
}

void TacShadowForm::UpdateShadowPos() {
  if (Locked || FDestroyed || !FOwnerForm || !FOwnerForm->HandleAllocated() || !IsWindowVisible(FOwnerForm->Handle()))
    return;
  RECT wr;
  GetWindowRect(FOwnerForm->Handle(), &wr);
  SetNewPos(wr.left, wr.top, FOwnerForm->Width(), FOwnerForm->Height(),
            FOwnerForm->AlphaBlend() ? FOwnerForm->AlphaBlendValue() : 255);
}

void TacShadowForm::SetNewPos(int ALeft, int ATop, int AWidth, int AHeight, uint8_t BlendValue) {
  if (FDestroyed) return;
  constexpr int s = ShadowSize;
  auto bmp = NewBitmap32(AWidth + 2 * s, AHeight + 2 * s);
  FillRect32(bmp.get(), TRect(0, 0, bmp->Width(), bmp->Height()), 0, 0);
  // Before the skin units start there is no template: the shadow stays clear.
  if (TBitmap* t = ShadowTemplate(); t && !t->Empty()) {
    const int outer = (t->Width() - 1) / 2;
    CopyBitmapNineParts(bmp.get(), t, TRect(0, 0, bmp->Width(), bmp->Height()), TRect(0, 0, t->Width(), t->Height()),
                        TRect(outer, outer, outer, outer), TRect(s, s, s, s), TRect(1, 1, 1, 1), true, false);
  }
  HWND h = Handle();
  const TPoint at(ALeft - s, ATop - s);
  // Showing and moving the shadow repaints the popup beneath, whose paint code may free its controller and this
  // shadow with it.
  const TFreeWatch self(this);
  SetWindowPos(h, nullptr, at.X, at.Y, bmp->Width(), bmp->Height(), SWP_NOACTIVATE | SWP_NOZORDER);
  if (self.Gone()) return;
  UpdateGlowWindow(h, bmp.get(), BlendValue, &at);
  ShowWindow(h, SW_SHOWNOACTIVATE);
  if (self.Gone()) return;
  if (FOwnerForm && FOwnerForm->HandleAllocated()) SetWindowPos(h, FOwnerForm->Handle(), 0, 0, 0, 0, kTopNoActivate);
}

void TacShadowForm::HideWnd() {
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
  Locked = true;
}

void TacShadowForm::KillShadow() {
  if (FDestroyed) return;
  FDestroyed = true;
  // The record keeps the popup's chain, which this link leaves.
  FormHook.Unhook(FOwnerForm ? &FOwnerForm->WindowProc : nullptr);
  FOwnerForm = nullptr;
  if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
}

// ---- TacFormHandler ----

TacFormHandler::~TacFormHandler() {
  ReleaseHooks();
}

void TacFormHandler::HookForm() {
  FormHook.Hook(PopupForm->WindowProc, [this](TMessage& M) { NewFormWndProc(M); });
}

void TacFormHandler::TakeNewWindow() {
  HWND wnd = PopupForm->Handle();
  SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) | WS_POPUP | WS_CLIPSIBLINGS);
  SetWindowLongPtrW(wnd, GWL_EXSTYLE, GetWindowLongPtrW(wnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TacFormHandler::HookCtrl(TWinControl* Control) {
  CtrlHook.Hook(Control->WindowProc, [this](TMessage& M) { NewCtrlWndProc(M); });
  Control->FreeNotification(Controller);
}

void TacFormHandler::SetParentForm(TForm* Form) {
  if (Form == ParentForm) return;
  // The checks read the form at every tick: its going clears it (the controller hears of it).
  TForm* was = std::exchange(ParentForm, Form);
  if (was && Controller && !Controller->Holds(was, this)) was->RemoveFreeNotification(Controller);
  if (Form && Controller) Form->FreeNotification(Controller);
}

void TacFormHandler::UnhookCtrl() {
  if (!CtrlHook.Hooked()) return;
  TWinControl* c = PopupCtrl;
  CtrlHook.Detach(c ? &c->WindowProc : nullptr);
  if (c && Controller && !Controller->Holds(c, this)) c->RemoveFreeNotification(Controller);
}

void TacFormHandler::ReleaseHooks() {
  if (!Initialized) return;
  Initialized = false;
  CheckTimer.reset();
  // A window handler on the popup is left to its owner (its provider or the window hook), which frees it.
  // The shadow and the procedures below go back even while the popup is being destroyed: it sends its last
  // messages through WindowProc while its components end, and none may reach a freed handler.
  if (ShadowForm) {
    ShadowForm->KillShadow();
    delete std::exchange(ShadowForm, nullptr);
  }
  if (PopupForm) {
    FormHook.Detach(&PopupForm->WindowProc);
    // The events' holds leave where they stand among other holds: the event gets back what stood under
    // this handler's, which may be another controller's hold or the program's own. Under an event the
    // program put on since, the hold stays and passes on.
    LetGoEvent<PopupDeactivateEvent>(PopupForm->OnDeactivate, DeactivateHold);
    LetGoEvent<PopupCloseEvent>(PopupForm->OnClose, CloseHold);
    if (!Controller->Holds(PopupForm, this)) PopupForm->RemoveFreeNotification(Controller);
  }
  UnhookCtrl();
  SetParentForm(nullptr);
  PopupForm = nullptr;
  PopupCtrl = nullptr;
}

bool TacFormHandler::CloseForm(bool Hide) {
  if (CheckTimer) CheckTimer->SetEnabled(false);
  if (Closed || ClosingForbidden || !PopupForm) return true;
  // The form's own OnCloseQuery and close handler may free its control, that control's form, the popup or
  // this handler (which lets this handler go and gives the form its handler back while it runs): the close
  // handler runs from a copy, and only what is left is used after them.
  TForm* form = PopupForm;
  TWinControl* ctrl = PopupCtrl;
  const TFreeWatch self(FLife), formWatch(form), ctrlWatch(ctrl);
  if (!form->CloseQuery()) return !self.Gone();
  if (self.Gone()) {
    // Let go meanwhile (its controller freed): the close the query allowed still hides the popup.
    if (Hide && !formWatch.Gone()) form->Hide();
    return false;
  }
  Closed = true;
  TCloseAction action = caHide;
  const unsigned long long since = PopupShows;
  if (const TCloseEvent onClose = ProgramEvent<PopupCloseEvent>(CloseHold)) {
    (void)onClose(form, action);
  }
  if (formWatch.Gone()) return !self.Gone();
  if (action == caNone) {
    if (!self.Gone()) Closed = false;
    return !self.Gone();
  }
  // The close handler showed the popup again: it stays open, and the control it was opened from now is
  // not told it went. With this handler let go meanwhile, the one now holding the form (its close event is
  // a controller's again) showed it.
  const TacFormHandler* holder = OpenHolder(form, this, !self.Gone(), since);
  const bool shownAgain = holder != nullptr;
  if (shownAgain && holder->PopupCtrl == ctrl) return !self.Gone();
  // The control it was opened from learns that its popup went (also when the close handler showed it from
  // another control, or let this handler or its controller go).
  if (!ctrlWatch.Gone() && ctrl->HandleAllocated())
    SendSkinMessage(ctrl->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_POPUPCLOSED), LPARAM(form));
  if (shownAgain || formWatch.Gone()) return !self.Gone();
  if (Hide) {
    if (action == caHide) form->Hide();
    else if (action == caFree) form->Release();
  }
  if (self.Gone()) return false;
  if (!ApplicationActive() && ParentForm && ParentForm->HandleAllocated())
    SendMessageW(ParentForm->Handle(), WM_NCACTIVATE, FALSE, 0);
  return !self.Gone();
}

TWinControl* TacFormHandler::SkinnedClientCtrl(TsCommonData** Data) {
  ClientCtrl = nullptr;
  if (!PopupForm) return nullptr;
  for (int i = 0; i < PopupForm->ControlCount(); ++i) {
    auto* c = dynamic_cast<TWinControl*>(PopupForm->Controls(i));
    if (!c || c->Align() != alClient) continue;
    auto* d = reinterpret_cast<TsCommonData*>(c->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETSKINDATA), 0));
    if (!d || !d->Skinned()) continue;
    if (Data) *Data = d;
    return ClientCtrl = c;
  }
  return nullptr;
}

void TacFormHandler::UpdatePopupRegion() {
  TsCommonData* d = nullptr;
  TWinControl* c = SkinnedClientCtrl(&d);
  if (!c || !PopupForm->HandleAllocated()) return;
  HRGN rgn = CreateMaskRegion(d->SkinIndex, TSize(c->Width(), c->Height()), d->SkinManager());
  if (!rgn) return;
  // The control's mask lies where the control lies in the popup's window.
  RECT wr;
  POINT o{c->Left(), c->Top()};
  GetWindowRect(PopupForm->Handle(), &wr);
  ClientToScreen(PopupForm->Handle(), &o);
  OffsetRgn(rgn, o.x - wr.left, o.y - wr.top);
  SetWindowRgn(PopupForm->Handle(), rgn, TRUE);  // the window owns it now
}

void TacFormHandler::OnCheckTimer(TObject*) {
  if (Closed || !PopupForm) return;
  // A popup drops down from its control: with the control's form minimised (by the program or the keyboard;
  // a press on a skinned title button closed it already) nothing of the control is on screen to hold it.
  const bool formMinimised = ParentForm && ParentForm->HandleAllocated() && IsIconic(ParentForm->Handle());
  if (ApplicationActive() && !formMinimised) {
    HWND c = GetCapture();
    const bool keep = !c || c == CaptureHandle || (PopupForm->HandleAllocated() && WindowWithin(c, PopupForm->Handle())) ||
                      (PopupCtrl && PopupCtrl->HandleAllocated() && WindowWithin(c, PopupCtrl->Handle())) ||
                      (Controller && Controller->HasChild(PopupForm));
    if (keep) return;
  }
  return (void)CloseForm(true);
}

void TacFormHandler::NewFormWndProc(TMessage& Message) {
  auto passOn = [&] { return FormHook.CallNext(Message); };
  switch (Message.Msg) {
    case WM_DESTROY:
      if (!passOn()) return;
      // The popup's window made again: the handler holds the form on and takes the new window as it comes.
      if (!OnlyItsWindowGoes(PopupForm)) ReleaseHooks();
      return;
    case WM_CREATE:
      if (!passOn()) return;
      if (!Closed && PopupForm) TakeNewWindow();
      return;
    case WM_MOUSEACTIVATE:
      if (!passOn()) return;
      Message.Result = MA_NOACTIVATE;
      return;
    case WM_WINDOWPOSCHANGING: {
      if (!passOn()) return;
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
      // Another window put over it: the popup goes.
      if (wp && wp->flags == (SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE) && PopupForm &&
          wp->hwnd != PopupForm->Handle())
        return (void)CloseForm(true);
      return;
    }
    case WM_SKINCOMMAND:
      if (SkinCommandOf(Message) == SKC_SKINREMOVED) {
        // An open popup closes first: once let go, nothing of the controller would close it.
        if (!passOn()) return;
        if (!Closed && PopupForm && PopupForm->Visible() && !CloseForm(true)) return;
        ReleaseHooks();
        return;
      }
      break;
    case CM_VISIBLECHANGED:
    case CM_SHOWINGCHANGED:
      if (Message.WParam == 1) UpdatePopupRegion();
      break;
  }
  passOn();
}

void TacFormHandler::NewCtrlWndProc(TMessage& Message) {
  // Taken first: the message may let this handler go, and free it, before it is passed on.
  const auto passOn = CtrlHook.NextCaller();
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case CM_CANCELMODE:
    case CM_FOCUSCHANGED:
      if (!Closed && PopupForm && PopupForm->Visible()) {
        // The click (or focus change) closes the popup and goes no further.
        return (void)CloseForm(true);
      }
      break;
    case WM_MOUSEWHEEL:
      if (!Closed && PopupForm && FormHook.HasNext()) {
        return (void)FormHook.CallNext(Message);
      }
      break;
    case WM_CREATE:
      passOn(Message);
      SetParentForm(ParentFormOf(PopupCtrl));
      return;
    case WM_DESTROY:
      if (OnlyItsWindowGoes(PopupCtrl)) {
        // The control's window is made again, or the control moves to another parent: its procedure
        // chain stays with it, and so does this handler's hold on it and on the popup, which the
        // control's presses, the checks and the closing of all popups still close. Its form is the
        // one it stands on now (none until it is placed again; its new window tells).
        passOn(Message);
        SetParentForm(ParentFormOf(PopupCtrl));
        return;
      }
      if (ShadowForm) ShadowForm->KillShadow();
      passOn(Message);
      ReleaseHooks();
      return;
  }
  passOn(Message);
}

// ---- TsPopupController ----

// The controllers that live, to tell whether one holds a popup. Never freed: the shared controller goes at exit,
// after the statics made later than it.
static std::vector<TsPopupController*>& LiveControllers() {
  static auto* all = new std::vector<TsPopupController*>;
  return *all;
}

TsPopupController::TsPopupController(TComponent* AOwner) : TComponent(AOwner) { LiveControllers().push_back(this); }

TsPopupController::~TsPopupController() {
  std::erase(LiveControllers(), this);
  FreeHandlers();
}

void TsPopupController::FreeHandlers() {
  // Last first, each taken out of the list before it lets go: letting go sends messages, and what they run
  // may show or free popups. A handler still listed is whole, so a release asks the others what they hold.
  while (!FormHandlers.empty()) {
    const std::unique_ptr<TacFormHandler> h = TakeOut(FormHandlers.end() - 1);
    h->ReleaseHooks();
  }
}

std::unique_ptr<TacFormHandler> TsPopupController::TakeOut(std::vector<std::unique_ptr<TacFormHandler>>::iterator It) {
  std::unique_ptr<TacFormHandler> h = std::move(*It);
  FormHandlers.erase(It);
  FWalks.Removed(h.get());
  return h;
}

bool TsPopupController::Holds(const TComponent* C, const TacFormHandler* Except) const {
  return std::any_of(FormHandlers.begin(), FormHandlers.end(), [&](const std::unique_ptr<TacFormHandler>& h) {
    return h.get() != Except &&
           (h->PopupForm == C || h->ParentForm == C || (h->PopupCtrl == C && h->CtrlHook.Hooked()));
  });
}

TacFormHandler* TsPopupController::HandlerOf(TForm* Form) {
  const int i = GetFormIndex(Form);
  return i < 0 ? nullptr : FormHandlers[size_t(i)].get();
}

int TsPopupController::GetFormIndex(TForm* Form) {
  for (size_t i = 0; i < FormHandlers.size(); ++i)
    if (Form && FormHandlers[i]->PopupForm == Form) return int(i);
  return -1;
}

int TsPopupController::RegisterForm(TForm* Form, TWinControl* Control) {
  int i = GetFormIndex(Form);
  if (i < 0) {
    auto h = std::make_unique<TacFormHandler>();
    h->Controller = this;
    h->PopupForm = Form;
    Form->FreeNotification(this);
    h->Initialized = true;
    FormHandlers.push_back(std::move(h));
    i = int(FormHandlers.size()) - 1;
  }
  TacFormHandler* h = FormHandlers[size_t(i)].get();
  // The program may have taken its own procedure off the form or the control since the last show, writing
  // back what it kept from before: that drops the links put on over it. Each link is asked of its chain and
  // put on again when dropped.
  if (!h->FormHook.InChain(Form->WindowProc)) h->HookForm();
  if (h->ShadowForm) h->ShadowForm->HookOwner();
  // Shown from another control (or from none): the former control's chain loses this link only.
  if (h->PopupCtrl != Control) h->UnhookCtrl();
  h->PopupCtrl = Control;
  h->SetParentForm(ParentFormOf(Control));
  if (Control && !h->CtrlHook.InChain(Control->WindowProc)) h->HookCtrl(Control);
  // The program may have set its events since the last show: the holds go on over what it set last.
  HoldEvent<PopupDeactivateEvent>(Form->OnDeactivate, h->DeactivateHold, h);
  HoldEvent<PopupCloseEvent>(Form->OnClose, h->CloseHold, h);
  h->Closed = false;
  h->ShownAt = ++PopupShows;
  return i;
}

void TsPopupController::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Links dropped are freed after the walk: a link frees the procedure it wrapped, which is the program's.
  std::vector<std::shared_ptr<void>> dropped;
  for (auto& h : FormHandlers) {
    if (h->PopupCtrl == AComponent) {
      // Its procedure chain goes with it; a message it still sends passes the link straight on.
      if (auto hold = h->CtrlHook.Release(nullptr)) dropped.push_back(std::move(hold));
      h->PopupCtrl = nullptr;
    }
    if (h->ParentForm == AComponent) h->ParentForm = nullptr;
  }
  dropped.clear();
  // The form's handler leaves the list first, then lets go (asking the others, still whole, what they hold)
  // and is freed: nothing its release runs walks or changes the list under it.
  const auto it = std::find_if(FormHandlers.begin(), FormHandlers.end(),
                               [AComponent](const std::unique_ptr<TacFormHandler>& h) { return h->PopupForm == AComponent; });
  if (it == FormHandlers.end()) return;
  const std::unique_ptr<TacFormHandler> gone = TakeOut(it);
  gone->ReleaseHooks();
}

void TsPopupController::ShowForm(TForm* AForm, TWinControl* AOwnerControl, int AnimTime, int ALeft, int ATop) {
  if (!AForm || !AOwnerControl || SkipOpen) {
    SkipOpen = false;
    return;
  }
  SkipOpen = false;
  ShowPopup(AForm, AOwnerControl, AnimTime, TPoint(ALeft, ATop), false);
}

void TsPopupController::ShowFormPos(TForm* AForm, const TPoint& ALeftTop, int AnimTime) {
  if (!AForm || SkipOpen) {
    SkipOpen = false;
    return;
  }
  SkipOpen = false;
  ShowPopup(AForm, nullptr, AnimTime, ALeftTop, true);
}

void TsPopupController::ShowPopup(TForm* AForm, TWinControl* Control, int AnimTime, TPoint At, bool FromPoint) {
  TsSkinManager* sm = DefaultSkinManager();
  bool animate = FromPoint || (sm && sm->Active() && sm->Effects.AllowAnimation);
  TsSkinProvider* sp = ProviderOfForm(AForm);
  // The popup's own show animation is off meanwhile (and stays off for a popup shown at a point).
  const bool hadAnimation = sp && sp->AllowAnimation;
  if (sp) {
    if (!FromPoint) animate = animate && sp->AllowAnimation;
    sp->AllowAnimation = false;
  }
  // The program's code the show runs may free the manager and the provider: each is looked at before use.
  std::optional<TFreeWatch> managerWatch, providerWatch;
  if (sm) managerWatch.emplace(sm->Lifetime());
  if (sp) providerWatch.emplace(sp->Lifetime());
  const auto managerLives = [&] { return sm && !managerWatch->Gone(); };
  const auto providerLives = [&] { return sp && !providerWatch->Gone(); };
  // A show the program's code ends early gives the provider its switch back.
  bool settled = false;
  struct TAtEnd {
    std::function<void()> Run;
    ~TAtEnd() { Run(); }
  } const giveBack{[&] {
    if (!settled && !FromPoint && providerLives()) sp->AllowAnimation = hadAnimation;
  }};
  // Hiding, sizing, making and showing the popup run its program's code (OnHide, OnResize, OnShow,
  // OnPaint), which may close or free it, free the control it opens from, its handler or this controller:
  // the show ends there.
  const TFreeWatch self(this), formWatch(AForm), controlWatch(Control);
  const auto gone = [&] { return self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone()); };
  AForm->Hide();
  if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone())) return;
  AForm->SetPosition(poDesigned);
  const uint8_t blend = AForm->AlphaBlend() ? AForm->AlphaBlendValue() : 255;
  if (AForm->BorderStyle() != bsNone) {
    const int caption = SysCaptionHeight(AForm);
    AForm->SetBorderStyle(bsNone);
    AForm->SetHeight(AForm->Height() - caption);
    if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone())) return;
  }
  // The popup's window is made before the controller's links and its shadow go on it.
  if (!AForm->Handle() || gone()) return;
  TacFormHandler* h = FormHandlers[size_t(RegisterForm(AForm, Control))].get();
  const TFreeWatch handlerWatch(h->Life());
  const auto ended = [&] { return gone() || handlerWatch.Gone(); };
  if (!h->ShadowForm) h->ShadowForm = new TacShadowForm(AForm, 0);
  h->ShadowForm->Locked = true;
  h->CaptureHandle = GetCapture();
  if (!h->CheckTimer) {
    h->CheckTimer = std::make_unique<TacThreadedTimer>(nullptr);
    h->CheckTimer->SetInterval(kCheckInterval);
    h->CheckTimer->SetOnTimer([h](TObject* S) { h->OnCheckTimer(S); });
  }
  h->CheckTimer->SetEnabled(true);

  HWND wnd = AForm->Handle();
  SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) | WS_POPUP | WS_CLIPSIBLINGS);
  // A popup never takes activation from its parent.
  SetWindowLongPtrW(wnd, GWL_EXSTYLE, GetWindowLongPtrW(wnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  SetWindowLayered(wnd, true, 1);
  // A popup is designed at 100 % and takes the manager's scale; one that cannot tell its scale is taken
  // from the scale it was given last (not from 100 % at every show, which would scale it again).
  if (managerLives()) {
    TacPopupScale* given = PopupScaleOf(AForm);
    sm->UpdateScale(AForm, given->Percent);
    if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone()) || handlerWatch.Gone()) return;
    if (managerLives()) given->Percent = ScalePercent(sm->GetScale());
  }

  // Beside the control: below it, above it when there is no room below, and
  // moved left when it would pass the work area's right edge.
  // Worked out in a wider type: the point may lie anywhere an int reaches.
  TRect work;
  int64_t left = At.X, top = At.Y;
  if (FromPoint) {
    GetWorkAreaAtPoint(At, work);
    top = int64_t(At.Y) - 2;
    if (top + AForm->Height() > work.Bottom) {
      top = int64_t(At.Y) - AForm->ClientHeight() - 1;
      AnimDirection = 1;
    } else {
      AnimDirection = 0;
    }
    if (left + AForm->Width() > work.Right) {
      left = work.Right - AForm->ClientWidth() - 1;
      AnimDirection |= 2;
    }
  } else {
    RECT cr;
    GetWindowRect(Control->Handle(), &cr);
    if (left == -1 && top == -1) {
      left = cr.left;
      top = cr.bottom - 2;
    }
    GetWorkAreaAtPoint(TPoint(cr.left, cr.top), work);
    if (top + AForm->Height() > work.Bottom) {
      top = int64_t(cr.top) - AForm->ClientHeight() - 1;  // the clamp below keeps it inside the work area
      AnimDirection = 1;
    } else {
      AnimDirection = 0;
    }
    if (left + AForm->Width() > work.Right) {
      left = work.Right - AForm->ClientWidth();
      AnimDirection |= 2;  // the right alignment is the value 2
    }
  }
  // Wherever it was asked to open, it stays inside the work area; a popup larger than it keeps its top
  // and left inside.
  left = std::max<int64_t>(work.Left, std::min<int64_t>(left, work.Right - AForm->Width()));
  top = std::max<int64_t>(work.Top, std::min<int64_t>(top, work.Bottom - AForm->Height()));
  AForm->SetBounds(int(left), int(top), AForm->Width(), AForm->Height());
  if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone()) || handlerWatch.Gone()) return;

  if (h->ParentForm && h->ParentForm->FormStyle() == fsStayOnTop) {
    // The popup's procedure sees its new place in the z-order, and may end the show.
    AForm->SetFormStyle(fsStayOnTop);
    if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone()) || handlerWatch.Gone()) return;
  }
  SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, kTopNoActivate);
  // The popup is on screen from here. A show that its code ends with this controller gone hides it: nothing of
  // the controller is left to close it, unless its code showed it again through another controller, which holds it.
  const auto endedShown = [&] {
    if (!ended()) return false;
    if (self.Gone() && !formWatch.Gone() &&
        std::ranges::none_of(LiveControllers(), [&](TsPopupController* c) { return c->GetFormIndex(AForm) >= 0; }))
      AForm->Hide();
    return true;
  };
  AForm->SetVisible(true);
  if (self.Gone() || formWatch.Gone() || (Control && controlWatch.Gone()) || handlerWatch.Gone())
    return (void)endedShown();
  if (animate) {
    // A frame's handlers may close the popup, free it or let its handler go: then the show ends there.
    const bool shown = AnimShowPopup(AForm, AnimTime, blend);
    if (sp && !FromPoint) {
      sp = IsWindow(wnd) ? ProviderOfForm(AForm) : nullptr;
      if (sp) sp->AllowAnimation = animate;
      settled = true;
    }
    if (!shown) return (void)endedShown();  // its last step
    h = HandlerOf(AForm);
  } else {
    SetWindowLayered(wnd, false, 255);
    SetWindowLongPtrW(wnd, GWL_EXSTYLE, GetWindowLongPtrW(wnd, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_LAYERED));
    SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) | WS_VISIBLE);
    // The children's repaint and the show run the program's paint code.
    RefreshChildControls(AForm);
    if (endedShown()) return;
    if (sp)
      SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, kTopNoActivate);
    else
      ShowWindow(wnd, SW_SHOWNOACTIVATE);
    if (endedShown()) return;
    // The skin's removal during the show lets the shadow go.
    if (h->ShadowForm) h->ShadowForm->Locked = false;
  }
  if (!FromPoint && !animate && providerLives()) sp->AllowAnimation = animate;
  settled = true;
  if (h && h->ShadowForm && !h->ShadowForm->FDestroyed) h->ShadowForm->UpdateShadowPos();
  (void)endedShown();  // the shadow's show repaints the popup; the last step
}

bool TsPopupController::AnimShowPopup(TForm* aForm, int wTime, uint8_t BlendValue) {
  HWND wnd = aForm->Handle();
  TacFormHandler* h = HandlerOf(aForm);
  auto anim = std::make_unique<TacGlowForm>(nullptr);
  FormAnimating = true;
  const int W = aForm->Width(), H = aForm->Height();
  auto snap = NewBitmap32(W, H);
  // The picture, the frames' handlers and the popup's repaint run the program's code, which may free this
  // controller too.
  const TFreeWatch self(this);
  if (!PaintControlToBitmap(snap.get(), aForm, 0, 0, ProviderOfForm(aForm), false) || self.Gone()) {
    FormAnimating = false;
    return false;
  }
  SetAlphaInRect(snap.get(), TRect(0, 0, W, H), 255, 0x1FFFFFFF);
  const int steps = wTime / kFrameTime;
  const uint8_t target = aForm->AlphaBlend() ? aForm->AlphaBlendValue() : 255;
  RECT wr;
  GetWindowRect(wnd, &wr);
  HWND aw = anim->Handle();
  SetWindowLongPtrW(aw, GWL_EXSTYLE, GetWindowLongPtrW(aw, GWL_EXSTYLE) | WS_EX_LAYERED);
  SetWindowPos(aw, HWND_TOPMOST, wr.left, wr.top, W, H, kAnimTop);
  // The corners the popup's window region cuts away stay clear in the picture too.
  TsCommonData* cd = nullptr;
  if (TWinControl* c = h ? h->SkinnedClientCtrl(&cd) : nullptr; c && c->Width() == W && c->Height() == H)
    FillTransparentCorners(cd->SkinIndex, snap.get(), cd->SkinManager());
  ShowWindow(aw, SW_SHOWNOACTIVATE);

  if (steps > 0) {
    auto frame = NewBitmap32(W, H);
    FillRect32(frame.get(), TRect(0, 0, W, H), 0, 0);
    SetStretchBltMode(frame->Canvas()->Handle(), HALFTONE);
    const int ctrlW = h && h->PopupCtrl ? h->PopupCtrl->Width() : 0;
    const bool up = (AnimDirection & 1) != 0, right = (AnimDirection & 2) != 0;
    double y0 = up ? H : 0, y1 = y0;
    double x0 = right ? W - ctrlW : 0, x1 = right ? W : ctrlW;
    double dy = H / 3.5, dx = right ? W / 3.5 : (W - x1) / 3.5;
    double alpha = 0;
    const TPoint at(wr.left, wr.top);
    for (int i = 0; i <= steps; ++i) {
      const DWORD start = GetTickCount();
      alpha = std::min<double>(target, alpha + double(target) / steps);
      const TRect vis(int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)), int(std::lround(y1)));
      FillRect32(frame.get(), TRect(0, 0, W, H), 0, 0);
      if (vis.Width() > 0 && vis.Height() > 0)
        StretchBlt(frame->Canvas()->Handle(), vis.Left, vis.Top, vis.Width(), vis.Height(), snap->Canvas()->Handle(), 0,
                   0, W, H, SRCCOPY);
      const uint8_t a = uint8_t(std::lround(alpha));
      UpdateGlowWindow(aw, frame.get(), a, &at);
      const TRect onScreen(wr.left + vis.Left, wr.top + vis.Top, wr.left + vis.Right, wr.top + vis.Bottom);
      TacShadowPos pos{onScreen, a};
      SendSkinMessage(wnd, WM_SKINCOMMAND, SkinCommandWParam(SKC_SETSHADOWPOS), LPARAM(&pos));
      if (OnUnrollFrame) {
        OnUnrollFrame(onScreen, a);
        if (self.Gone()) {
          FormAnimating = false;
          return false;
        }
      }
      // The frame's handlers may have freed the popup (its window went with it), or closed it.
      if (self.Gone() || !IsWindow(wnd) || !aForm->Visible()) break;
      if (up) {
        y0 = dy;
        y1 = H;
      } else {
        y0 = 0;
        y1 = H - dy;
      }
      if (right) {
        x0 = dx;
        x1 = W;
      } else {
        x0 = 0;
        x1 = W - dx;
      }
      dx /= 3.5;
      dy /= 3.5;
      WaitTicks(start, kFrameTime);
    }
  }
  if (self.Gone() || !IsWindow(wnd) || !aForm->Visible()) {
    FormAnimating = false;
    return false;
  }
  h = HandlerOf(aForm);
  const TPoint at(wr.left, wr.top);
  UpdateGlowWindow(aw, snap.get(), 255, &at);

  SetWindowLayered(wnd, true, BlendValue);
  SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) | WS_VISIBLE);
  SetWindowPos(wnd, aw, 0, 0, 0, 0, kAfterAnim);
  FormAnimating = false;
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  if (self.Gone() || !IsWindow(wnd)) return false;
  h = HandlerOf(aForm);
  // The popup is on screen once its redraw above returns: the animation window goes behind it and away at once.
  SetWindowPos(aw, wnd, 0, 0, 0, 0, kAfterAnim);
  anim.reset();
  // An unroll without frames sends the shadow no position, which would leave it locked: it follows from here.
  if (h && h->ShadowForm) h->ShadowForm->Locked = false;
  return true;
}

void TsPopupController::KillAllForms(TWinControl* ExceptChild) {
  // The popups open now are closed; their close handlers may show other popups, free some of these or free
  // this controller: the walk passes over handlers that left the list and ends with the controller.
  std::vector<TacFormHandler*> open;
  for (const auto& h : FormHandlers) open.push_back(h.get());
  const bool stays = FWalks.ForEach(open, [ExceptChild](TacFormHandler* h) {
    if (!h->PopupForm) return;
    if (ExceptChild && h->PopupForm->HandleAllocated() && ExceptChild->HandleAllocated() &&
        WindowWithin(ExceptChild->Handle(), h->PopupForm->Handle()))
      return;
    (void)h->CloseForm(true);  // the walk passes over a handler that went
  });
  if (stays && PopupCount() == 0) FreeHandlers();
}

int TsPopupController::PopupCount(TForm* ExceptForm) {
  int n = 0;
  for (auto& h : FormHandlers)
    if (h->PopupForm && h->PopupForm != ExceptForm && h->PopupForm->Visible()) ++n;
  return n;
}

int TsPopupController::PopuChildCount(TForm* ExceptForm) {
  int n = 0;
  for (auto& h : FormHandlers)
    if (h->PopupForm && h->ParentForm == ExceptForm && h->PopupForm->Visible()) ++n;
  return n;
}

bool TsPopupController::HasChild(TForm* Parent) {
  for (auto& h : FormHandlers)
    if (h->PopupForm && h->PopupForm != Parent && h->ParentForm == Parent && !h->Closed) return true;
  return false;
}

void TsPopupController::ClosingForbide(TForm* AForm) {
  if (TacFormHandler* h = HandlerOf(AForm)) h->ClosingForbidden = true;
}

void TsPopupController::ClosingAllow(TForm* AForm) {
  if (TacFormHandler* h = HandlerOf(AForm)) h->ClosingForbidden = false;
}
