// The provider's life cycle, its hold on the form's window procedure, the
// dispatch of the form's messages and the property setters.

#include "skin/forms/sSkinProvider.h"
#include "skin/forms/acThumbs.h"
#include "skin/forms/sFrameAdapter.h"
#include "skin/forms/sMDIForm.h"
#include "skin/forms/sSkinProviderScrolls.h"
#include "skin/forms/sTitleBar.h"

#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sStyleSimply.h"

namespace {

constexpr UINT WM_POPUPSYSTEMMENU = 0x0313;  // the taskbar asks for the system menu

bool Going(const TComponent* C) { return C && (C->ComponentState() & csDestroying); }
bool Designing(const TComponent* C) { return C && (C->ComponentState() & csDesigning); }

// The skin command that asks a form for its provider.
TObject* AskProvider(TCustomForm* Form) {
  return reinterpret_cast<TObject*>(Form->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETPROVIDER), 0));
}

}  // namespace

// ---- Construction ----

TsSkinProvider::TsSkinProvider(TComponent* AOwner) : TComponent(nullptr) {
  if (!Construct(AOwner)) return;
  AfterConstruction();
}

TsSkinProvider::TsSkinProvider(TCustomForm* Form, std::optional<TFreeWatch>& Made) : TComponent(nullptr) {
  Made.emplace(Lifetime());
  if (!Construct(Form)) return;
  RTInit = true;
  AfterConstruction();
}

TsSkinProvider* TsSkinProvider::MakeRunTime(TCustomForm* Form) {
  const TFreeWatch form(Form);
  std::optional<TFreeWatch> made;
  auto* sp = new TsSkinProvider(Form, made);
  return form.Gone() || made->Gone() ? nullptr : sp;
}

bool TsSkinProvider::Construct(TComponent* AOwner) {
  FThirdParty = std::make_unique<TsThirdPartyList>();
  // The form's own lists start empty: until one is filled the manager's decide.
  for (String& l : FThirdParty->Items) l.clear();
  for (TStringList& l : FThirdLists) l.SetCaseSensitive(true);
  auto* form = dynamic_cast<TCustomForm*>(AOwner);
  if (!form) {
    ShowWarningBox("TsSkinProvider component may be used with forms only!");
    return true;
  }
  PreviewRequested = !Designing(form) && ProgramParams.size() > 1 && ProgramParams[1] == "/acpreview";
  Form = form;
  biClicked = false;
  RTEmpty = false;
  if (!Designing(form)) {
    TObject* existing = AskProvider(form);
    if (auto* other = dynamic_cast<TsSkinProvider*>(existing); other && other != this) {
      if (other->RTInit)
        delete other;  // a provider the window hook made gives way
      else
        RTEmpty = true;
    }
  }
  // The form's components hear of the provider (the program's Notification too), which may free it.
  const TFreeWatch self(Lifetime());
  form->InsertComponent(this);
  if (self.Gone()) return false;

  FCommonData = std::make_unique<TsScrollWndData>(this, false);
  // The record takes its section before its form: with no control it tells no one.
  (void)FCommonData->SetSkinSection("FORM");
  FCommonData->FOwnerControl = form;
  FCommonData->COC = 224;
  if (!form->ControlState.Empty() && form->BorderStyle() != bsNone) FCommonData->FUpdating = true;

  FAddedTitle = std::make_unique<TacAddedTitle>();
  FAddedTitle->FOwner = this;
  FFormHeader = std::make_unique<TacFormHeader>(this);
  InAero = AeroIsEnabled();
  FTitleIcon = std::make_unique<TsTitleIcon>(this);
  FTitleButtons = std::make_unique<TsTitleButtons>(this);
  FSysSubMenu = std::make_unique<TacSysSubMenu>(this);
  FGluedForms = std::make_unique<TStringList>();

  if (!Designing(form) && !RTEmpty) {
    // A skinned application's dialogs, message boxes and popup menus are
    // skinned by the manager's creation hook through the control handlers.
    if (!HookServices.TrySkinWindow) InstallHookServices();
    if (!DialogBorderServices.Available()) InstallDialogBorderServices();
    if (!SkinChangeSteps.Finish) InstallSkinChangeSteps();
    if (!MenuLineOfItem) InstallMenuLineOfItem();
    form->SetDoubleBuffered(false);
    TempBmp = std::make_unique<TBitmap>();
    MenuLineBmp = NewBitmap32(0, 0);
    ClearButtons = true;
    Rects.clear();
    FLinesCount = -1;
    FormHook.Hook(form->WindowProc, [this](TMessage& M) { NewWndProc(M); });
    FReplacedWndProc = true;
    // Skin commands sent through the record take the form's chain as it stands, and so reach the provider.
    FCommonData->WndProc = TacProcHook::Entry(form);
    RegisterSkinnedForm(form);
    FormActive = true;
  }
  return true;
}

void TsSkinProvider::AfterConstruction() {
  if (!Form) return;
  ReadThirdLists();
  if (RTEmpty || RTInit || Designing(Form)) return;
  TsSkinManager* m = Manager();
  if (!m || !m->Active()) return;
  // Put on a form already shown: the form takes the skin now, not at its next activation. The program's
  // paint code these steps run may free the form, and this provider with it, before its maker has it.
  if (!PrepareForm() || !ShowSkinOfShownForm()) return;
}

void TsSkinProvider::Loaded() {
  ReadThirdLists();
  if (RTEmpty || RTInit || Designing(Form) || !Manager()) return;
  if (!FCommonData->Skinned() || !SkinActive()) return;
  (void)LoadInit();  // the last step
}

TsSkinProvider::~TsSkinProvider() {
  Destroying();
  (void)EndPressCapture(true);  // freed already: nothing is drawn
  if (FAddedTitle) {
    FHintTimer.reset();
    delete std::exchange(BorderForm, nullptr);
    delete std::exchange(LayerForm, nullptr);
    FAddedTitle.reset();
    if (!Designing(this)) KillAnimations();
    // The form's title bar goes with the form, or stays after this provider.
    if (!Going(Form)) LetGoOfTitleBar(this);
    // The handlers chained after the provider let go before its procedure does.
    Adapter.reset();
    (void)FreeListSW(this);  // freed already
    // Only what this provider did to the form is undone: an inert second provider leaves the
    // first one's form as it is.
    if (Form && FReplacedWndProc) {
      UnregisterSkinnedForm(Form);
      FormHook.Unhook(&Form->WindowProc);
      // A child's merged menu leaves its MDI form's menu line.
      if (MDIChildMenu) {
        if (ChildProvider == this) ChildProvider = nullptr;
        MDIChildChanged(true);
      }
      if (MDISkinProvider == this) {
        HookMDI(false);
        MDISkinProvider = nullptr;
      }
    }
    delete std::exchange(SystemMenu, nullptr);
    TempBmp.reset();
    MenuLineBmp.reset();
  }
  if (Form && FReplacedWndProc) ForgetGluedForm(Form);
  if (ChildProvider == this) ChildProvider = nullptr;
  FGlow1.reset();
  FGlow2.reset();
  FTitleIcon.reset();
  FTitleButtons.reset();
  FSysSubMenu.reset();
  Adapter.reset();
  (void)FreeListSW(this);  // freed already
  if (Form && FReplacedWndProc && FCommonData && !Going(Form) && Form->HandleAllocated()) {
    // The form goes on plain: its frame, buttons and corners come back.
    UpdateSysMenuStyle(false);
    SetWindowRgn(Form->Handle(), nullptr, TRUE);
    FCommonData->RemoveCommonProp();
    if (Form->Visible())
      RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  FCommonData.reset();
  delete std::exchange(FormTimer, nullptr);
  // A hide snapshot whose animation never started goes with the form.
  delete std::exchange(CoverForm, nullptr);
  if (Form) WriteThirdLists();
  FFormHeader.reset();
  FGluedForms.reset();
}

// ---- Preparing for the skin ----

bool TsSkinProvider::SkinActive() const {
  const TacSkinRecords* s = Skin();
  return s && s->CommonSkinData.Active;
}

bool TsSkinProvider::FormDestroying() const { return !Form || Going(Form) || Going(this); }

bool TsSkinProvider::PrepareForm() {
  if (RTInit || RTEmpty || !Form || !Form->HandleAllocated() || !Skin() || !SkinActive()) return true;
  const TFreeWatch self(Lifetime());
  TMainMenu* menu = Form->Menu();
  FMenuOwnerDraw = menu && menu->OwnerDraw() && FDrawNonClientArea;
  if (FMenuOwnerDraw) MenusInitialized = true;
  FCommonData->Loaded(true);
  if (self.Gone()) return false;
  FCommonData->InitCommonProp();
  if (ClearButtons) {
    ClearButtons = false;
    // The client window taken over repaints, and with it the form (its OnPaint).
    if (Form->FormStyle() == fsMDIForm && !Designing(Form)) HookMDI(true);
    if (self.Gone()) return false;
  }
  // The paint code run so far may have freed the manager or switched its skin off: nothing more to prepare.
  if (!Skin() || !SkinActive()) return true;
  ResolveSkin();
  if (self.Gone()) return false;
  if (FUseGlobalColor && !FCommonData->CustomColor() && Form->ControlState.Empty() &&
      !(Form->ComponentState() & csLoading) && Manager())
    Form->SetColor(Manager()->GetGlobalColor());
  if (self.Gone()) return false;
  if (SystemMenu) SystemMenu->UpdateGlyphs();
  if (!(Form->ComponentState() & csLoading) && Form->Showing() && Manager() &&
      !UpdateExBorders(Manager()->ExtendedBorders()))
    return false;
  if (Form->FormStyle() == fsMDIChild) {
    MDIChildMenu = Form->Menu() != nullptr;
    MDIChildChanged(false);
  }
  return !self.Gone();
}

void TsSkinProvider::ResolveSkin() {
  const TacSkinRecords* s = Skin();
  if (!s || !Form || !Form->HandleAllocated()) return;
  FCommonData->SelectSection({FCommonData->SkinSection()});
  FCommonData->BGChanged = true;
  FCaptionSkinIndex = s->ConstData.Sections[ssCaption];
  FHeaderIndex = s->ConstData.Sections[ssFormHeader];
  FTitleSkinIndex = !FTitleSkin.empty() ? s->GetSkinIndex(FTitleSkin) : s->ConstData.Sections[ssFormTitle];
  if (!SystemMenu) {
    SystemMenu = new TsSystemMenu(this);
    SystemMenu->UpdateItems(false);
  }
  UpdateSysMenuStyle(true);
  UpdateTitleBar();
  InitButtons();
  RgnChanged = true;
  FLinesCount = -1;
}

bool TsSkinProvider::LoadInit() {
  if (Form && Form->HandleAllocated()) SetTransitionsDisabled(Form->Handle(), FDrawNonClientArea);
  if (!PrepareForm() || !AdaptAllControls()) return false;
  if (SystemMenu) SystemMenu->UpdateItems(false);
  for (int i = 0; i < FTitleButtons->Count(); ++i) {
    TsTitleButton* b = FTitleButtons->Items(i);
    b->Data.cpGlyphType = b->UseSkinData() ? tgUser : tgNone;
  }
  // An MDI form's client window gets its handler now if it had none when the support object was made;
  // taking it over repaints the form.
  if (auto* mdi = dynamic_cast<TsMDIForm*>(MDIForm)) {
    const TFreeWatch self(Lifetime());
    mdi->ConnectToClient();
    if (self.Gone()) return false;
  }
  if (Form && Form->BorderStyle() == bsSizeToolWin) {
    AllowBlendOnMoving = false;
    SetBoolean(3, true);
  }
  return true;
}

const TacThirdLists* TsSkinProvider::ThirdLists() const {
  if (OwnThirdLists) return &FThirdLists;
  TsSkinManager* m = Manager();
  return m ? &m->ThirdLists : nullptr;
}

void TsSkinProvider::AdaptChildForm(TForm* ChildForm, const String& Section) {
  if (!ChildForm || dynamic_cast<TsSkinProvider*>(AskProvider(ChildForm))) return;
  const TFreeWatch child(ChildForm->Lifetime());
  auto* sp = new TsSkinProvider(ChildForm);
  if (child.Gone()) return;  // the child's paint, run as its provider was made, freed it (and the provider)
  if (!sp->SkinData()->SetSkinSection(Section)) return;  // the news freed the child form and its provider
  // Its frame takes the skin at once, not at its next paint.
  if (!sp->PrepareForm() || child.Gone()) return;
  if (ChildForm->HandleAllocated()) SetTransitionsDisabled(ChildForm->Handle(), true);
}

void TsSkinProvider::AdaptFrame(TFrame* Frame) {
  if (!Frame) return;
  for (int i = 0; i < Frame->ComponentCount(); ++i)
    if (dynamic_cast<TsFrameAdapter*>(Frame->Components(i))) return;  // the program gave it one
  new TsFrameAdapter(Frame);
}

void TsSkinProvider::KillAnimations() {
  for (TsCaptionButton* b : {&ButtonMin, &ButtonMax, &ButtonClose, &ButtonHelp}) delete std::exchange(b->cpTimer, nullptr);
  if (FTitleButtons)
    for (int i = 0; i < FTitleButtons->Count(); ++i) delete std::exchange(FTitleButtons->Items(i)->Data.cpTimer, nullptr);
  if (!(ComponentState() & csDestroying)) KillTitleBarAnimations(this);
}

void TsSkinProvider::WMCreate(TMessage& Message) {
  if (!CallOld(Message)) return;
  // A window made again (the procedure stays the provider's) takes the skin at once.
  if (Form->FormStyle() == fsMDIChild) return;
  if (!PrepareForm()) return;
  if (Message.Msg != WM_NCCREATE || !Form->HandleAllocated()) return;
  HWND h = Form->Handle();
  if (Form->BorderStyle() != bsNone) {
    UpdateRgn(false, false);
  } else {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    if (GetWindowRgn(h, r) != SIMPLEREGION) SetWindowRgn(h, nullptr, FALSE);
    DeleteObject(r);
  }
}

bool TsSkinProvider::CheckRTInit(TMessage& Message) {
  if (!RTInit) return true;
  RTInit = false;
  TCustomForm* form = Form;
  const TFreeWatch formWatch(form);
  if (LoadInit()) return true;
  // The message the form was sent is not lost with the provider: a window being shown still shows.
  if (form && !formWatch.Gone()) Message.Result = form->Perform(Message.Msg, Message.WParam, Message.LParam);
  return false;
}

void TsSkinProvider::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (AComponent == SystemMenu && Operation == opRemove) SystemMenu = nullptr;
  if (!AComponent || AComponent == this) return;
  if (auto* m = dynamic_cast<TsSkinManager*>(AComponent)) {
    // A manager put on the form serves a record that has none; the one the record uses going leaves it none.
    // (A title bar tells its form's provider itself: it is not yet one while its owner is told.)
    if (FCommonData) {
      if (Operation == opInsert && !FCommonData->SkinManager())
        FCommonData->SetSkinManager(m);
      else if (Operation == opRemove && FCommonData->SkinManager() == static_cast<const TacSkinRecords*>(m))
        FCommonData->SetSkinManager(nullptr);
    }
  } else if (auto* c = dynamic_cast<TWinControl*>(AComponent); c && Operation == opInsert) {
    // Last step: the item events asked and the control's first repaint may free the control, the form or
    // this provider, and nothing follows.
    (void)Adapting([c](TacCtrlAdapter& a) { return a.AddComponent(c); });
  }
}

bool TsSkinProvider::SetFormState(unsigned Value) {
  constexpr unsigned kAnim = FS_ANIMMINIMIZING | FS_ANIMRESTORING;
  const unsigned was = FFormState & kAnim, now = Value & kAnim;
  if (Form) {
    // The layout that follows the last bit cleared runs the program's code, which may free this provider.
    const TFreeWatch self(this);
    for (unsigned bit : {unsigned(FS_ANIMMINIMIZING), unsigned(FS_ANIMRESTORING)}) {
      if ((now & bit) && !(was & bit)) Form->DisableAlign();
      if (!(now & bit) && (was & bit)) {
        Form->EnableAlign();
        if (self.Gone()) return false;
      }
    }
  }
  FFormState = Value;
  return true;
}

void TsSkinProvider::MarkFormState(unsigned Bits, bool On) {
  const unsigned bits = Bits & ~unsigned(FS_ANIMMINIMIZING | FS_ANIMRESTORING);
  FFormState = On ? FFormState | bits : FFormState & ~bits;
}

// ---- Menu lines ----

bool TsSkinProvider::MenuPresent() {
  if (!Form || Form->BorderStyle() == bsDialog || Form->FormStyle() == fsMDIChild) return false;
  // A menu on this layer merges only into its MDI form, an MDI child's left out above: no other form's
  // menu shows in another's bar and is left out for that.
  TMainMenu* menu = Form->Menu();
  if (!menu) return false;
  TMenuItem* items = menu->Items();
  for (int i = 0; i < items->Count(); ++i)
    if (items->Items(i)->Visible()) return true;
  return MDIChildMenuVisible(Form);
}

int TsSkinProvider::LinesCount() {
  if (FLinesCount != -1) return FLinesCount;
  if (!Form || !Form->Menu() || !Form->HandleAllocated() || IsIconic(Form->Handle())) return 0;
  RECT r{};
  if (!GetMenuItemRect(Form->Handle(), GetMenu(Form->Handle()), 0, &r)) return 0;
  // The items wrap above the skinned horizontal scroll bar while it shows.
  const int s = FormScrollBarShown(ListSW, SB_HORZ) ? GetSystemMetrics(SM_CYHSCROLL) : 0;
  const int t = Form->Top() + Form->Height() - Form->ClientHeight() - BorderHeight(false) - s -
                2 * FormBorderWidth(Form);
  const int line = GetSystemMetrics(SM_CYMENU) - 2;
  FLinesCount = r.bottom < t && line > 0 ? (t - int(r.bottom)) / line + 1 : 1;
  return FLinesCount;
}

// ---- Setters ----

void TsSkinProvider::SetBoolean(int Index, bool Value) {
  bool* field[4] = {&FAllowExtBorders, &FDrawNonClientArea, &FShowAppIcon, &FUseGlobalColor};
  if (*field[Index] == Value) return;
  *field[Index] = Value;
  if (!Form) return;
  const bool design = Designing(this) || Designing(Form);
  TsSkinManager* m = Manager();
  switch (Index) {
    case 0:
      if ((ComponentState() & csLoading) || design || !UpdateExBorders(true)) return;
      SetBGChanged(true);
      if (Form->HandleAllocated()) RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_NOERASE | RDW_INVALIDATE);
      break;
    case 1:
      if (design || !m) return;
      if (Value) {
        UpdateSysMenuStyle(true);
        if (Form->Showing() && FCommonData->Skinned()) {
          SetBGChanged(true);
          RgnChanged = true;
          PrepareMenuLine();
          if (!UpdateExBorders(m->ExtendedBorders())) return;
          RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_NOERASE | RDW_INVALIDATE);
          if (!InitScrolls()) return;
        }
      } else {
        // The layer draws its frame without visual styles: there is no theme to hand back.
        delete std::exchange(BorderForm, nullptr);
        if (!FreeListSW(this)) return;
        if (Form->BorderIcons().Contains(biSystemMenu) && Form->HandleAllocated())
          SetWindowLongPtrW(Form->Handle(), GWL_STYLE, GetWindowLongPtrW(Form->Handle(), GWL_STYLE) | WS_SYSMENU);
        if (Form->Showing()) {
          SetWindowRgn(Form->Handle(), nullptr, TRUE);
          RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
        }
      }
      break;
    case 2:
      if (design) return;
      SetBGChanged(true);
      if (Form->Visible() && !UpdateNonClient()) return;
      break;
    case 3:
      if (Value && FCommonData->Skinned() && !FCommonData->CustomColor() && m) Form->SetColor(m->GetGlobalColor());
      break;
  }
}

void TsSkinProvider::SetSkinString(int Index, const String& Value) {
  String& field = Index == 0 ? FTitleSkin : FMenuLineSkin;
  if (field == Value) return;
  field = Value;
  if (Index == 0) {
    FTitleSkinIndex = -1;
    if (const TacSkinRecords* s = Skin(); s && s->CommonSkinData.Active)
      FTitleSkinIndex = !FTitleSkin.empty() ? s->GetSkinIndex(FTitleSkin) : s->ConstData.Sections[ssFormTitle];
    SetBGChanged(true);
    if (Form && Form->Visible() && Form->HandleAllocated()) {
      if (BorderForm) return (void)UpdateBorder(true, 255);
      ProcessMessage(WM_NCPAINT);
    }
  }
}

void TsSkinProvider::SetCaptionAlignment(TAlignment Value) {
  if (FCaptionAlignment == Value) return;
  FCaptionAlignment = Value;
  SetBGChanged(true);
  if (Form && Form->Visible() && !Designing(this) && FCommonData->Skinned()) return (void)UpdateNonClient();
}

void TsSkinProvider::SetDisabledBlendValue(uint8_t Value) {
  if (FDisabledBlendValue == Value) return;
  FDisabledBlendValue = Value;
  if (Form && !Designing(this) && (FFormState & FS_DISABLED)) UpdateDisabledLayer();
}

void TsSkinProvider::SetDisabledBlendColor(TColor Value) {
  if (FDisabledBlendColor == Value) return;
  FDisabledBlendColor = Value;
  if (Form && !Designing(this) && (FFormState & FS_DISABLED)) UpdateDisabledLayer();
}
void TsSkinProvider::SetGluedForms(const TStrings& Value) { FGluedForms->Assign(const_cast<TStrings*>(&Value)); }

void TsSkinProvider::SetTitleBar(TsTitleBar* Value) {
  if (FTitleBar == Value) return;
  FTitleBar = Value;
  return (void)UpdateNonClient();
}

void TsSkinProvider::SetTitleButtons(TsTitleButtons* Value) { FTitleButtons->Assign(Value); }

// ---- The window procedure ----

LRESULT TsSkinProvider::ProcessMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m = MakeMessage(Msg, WParam, LParam);
  NewWndProc(m);
  return m.Result;
}

void TsSkinProvider::NewWndProc(TMessage& Message) {
  if (Message.Msg == WM_SKINCOMMAND && EarlySkinCommand(Message)) return;
  TrackLoops(Message.Msg);
  // The form's window is hidden, disabled (a modal dialog shown from the press) or goes while a title element's
  // press holds the mouse, and the layer lets the capture go: that press ends with no click anywhere.
  if (Message.Msg == WM_CAPTURECHANGED && FPressCaptured && !Message.LParam && Form->HandleAllocated() &&
      (!IsWindowVisible(Form->Handle()) || !IsWindowEnabled(Form->Handle())) && !EndPressCapture(true))
    return;
  if (FormDestroying() || !FCommonData || !FCommonData->Skinned()) {
    // The skin went while a title element's press held the mouse: the press ends with its release
    // (the button up as of this message), which is the title's, not the client area's.
    if (FPressCaptured) {
      const bool release = Message.Msg == WM_LBUTTONUP;
      if ((release || !(GetKeyState(VK_LBUTTON) & 0x8000)) && (!EndPressCapture() || release)) return;
    }
    UnskinnedMessage(Message);
  } else {
    SkinnedMessage(Message);
  }
}

void TsSkinProvider::TrackLoops(UINT Msg) {
  // Skinned or not: the skin may go (or come) while a size or menu loop runs, and what is kept for the loop
  // must end with it all the same, or every later positioning would take the form for still in the loop.
  switch (Msg) {
    case WM_ENTERSIZEMOVE:
      InSizeLoop = true;
      StretchedTop = -1;
      LoopStretch = FFormState & (FS_FULLHEIGHT | FS_FULLWIDTH);
      break;
    case WM_EXITSIZEMOVE:
      InSizeLoop = false;
      StretchedTop = -1;
      LoopStretch = 0;
      break;
    case WM_EXITMENULOOP:
      if (!std::exchange(InMenu, false)) break;
      // The icons window shown for this form's menu goes with the menu, and so does the shape the open menu
      // kept when the skin went meanwhile.
      delete std::exchange(MDIIconsForm, nullptr);
      if (!FormDestroying() && FCommonData && !FCommonData->Skinned() && HaveBorder(this) && Form->HandleAllocated())
        SetWindowRgn(Form->Handle(), nullptr, TRUE);
      break;
  }
}

void TsSkinProvider::UnskinnedMessage(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SKINCOMMAND:
      if (UnskinnedSkinCommand(Message)) return;
      break;
    case WM_PRINT:
      if (Message.WParam && Form) {
        HDC dc = reinterpret_cast<HDC>(Message.WParam);
        HBRUSH b = CreateSolidBrush(ColorToRGB(Form->Color()));
        RECT r{0, 0, Form->Width(), Form->Height()};
        FillRect(dc, &r, b);
        DeleteObject(b);
        Form->Perform(WM_PAINT, Message.WParam, Message.LParam);
      }
      return;
    case CM_VISIBLECHANGED:
      if (Message.WParam == 1) {
        if (!CheckRTInit(Message) || !RescaleMessageForm()) return;
      } else if (!UnskinnedHiding(Message, false)) {
        return;
      }
      break;
    case CM_SYSFONTCHANGED:
      DoReinit = true;
      break;
  }
  const HWND going = Message.Msg == WM_NCDESTROY && Form && Form->HandleAllocated() ? Form->Handle() : nullptr;
  if (!CallOld(Message)) return;
  if (Message.Msg == WM_NCDESTROY) {
    // A hide snapshot goes with the window, unless the hide animation playing now is this window's.
    if (!(going && HideTimer && HideTimer->Enabled() && HideTimer->ParentWnd == going))
      delete std::exchange(CoverForm, nullptr);
    // Last step: the MDI form's menu line repainted runs the program's code.
    return (void)MDIChildDestroyed(this);
  }
  // The last step: nothing of the provider is used after it.
  if (Message.Msg == WM_WINDOWPOSCHANGED) static_cast<void>(UnskinnedHiding(Message, true));
}

void TsSkinProvider::SkinnedMessage(TMessage& Message) {
  if (MDIMessage(Message)) return;
  switch (Message.Msg) {
    case WM_SKINCOMMAND: {
      const int cmd = SkinCommandOf(Message);
      if (cmd >= SKC_PRINTED && cmd <= SKC_MOVESTARTED)
        return (void)CallOld(Message);
      SkinCommand(Message);
      return;
    }
    case WM_SKINEDITOR:
      WMSkinEditor(Message);
      return;
    case WM_COPYDATA:
      WMCopyData(Message);
      return;
    case WM_NCHITTEST:
      WMNCHitTest(Message);
      return;
    case WM_NCMOUSEMOVE:
      WMNCMouseMove(Message);
      return;
    case WM_MOUSEMOVE:
      WMMouseMove(Message);
      return;
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
    case CM_MOUSELEAVE:
      WMMouseLeave(Message);
      return;
    case CM_MOUSEENTER:
      CMMouseEnter(Message);
      return;
    case WM_SETCURSOR:
      WMSetCursor(Message);
      return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONDBLCLK: {
      // A title element's press takes the capture here and its release lets it go, whatever the element.
      const TFreeWatch self(this);
      if (Message.Msg == WM_NCLBUTTONDOWN) WMNCLButtonDown(Message);
      else if (Message.Msg == WM_NCLBUTTONDBLCLK) WMNCLButtonDblClk(Message);
      else WMNCLButtonUp(Message);
      if (!self.Gone()) FollowPressWithCapture();
      return;
    }
    case WM_CAPTURECHANGED:
      // Another window took the mouse (a modal window, a menu): the press ends, and no release reaches it.
      if (FPressCaptured && HWND(Message.LParam) != (Form->HandleAllocated() ? Form->Handle() : nullptr)) {
        FPressCaptured = false;  // the capture is the other window's now: nothing to let go of
        if (!EndPressCapture()) return;
      }
      return (void)CallOld(Message);
    case WM_NCRBUTTONDOWN:
      WMNCRButtonDown(Message);
      return;
    case WM_NCRBUTTONUP:
      WMNCRButtonUp(Message);
      return;
    case WM_POPUPSYSTEMMENU: {
      POINT c;
      GetCursorPos(&c);
      return (void)DropSysMenu(c.x, c.y);
    }
    case WM_NCPAINT:
      WMNCPaintMessage(Message);
      return;
    case WM_PAINT:
      if (!DrawClientArea || (FFormState & FS_ANIMRESTORING)) {
        return (void)CallOld(Message);
      }
      if (Form->ControlState.Contains(csPaintCopy)) return;
      // A border window hidden or gone meanwhile comes back with the form's paint (its picture
      // pushed again: a hidden window's may be stale).
      if (BorderForm && !FInAnimation && (!BorderForm->AForm || !IsWindowVisible(BorderForm->AForm->Handle())) &&
          !UpdateBorder(true, 255))
        return;
      if (!Form->Showing()) {
        if (!CallOld(Message)) return;
      } else {
        if (!WMPaint(Message)) return;
        if (!MDIFormPainted(this, Message)) return;
        Message.Result = 0;
      }
      // The layer draws no menu bar over a frame the skin does not paint: the frame is repainted.
      if (!FDrawNonClientArea && MenuPresent()) ProcessMessage(WM_NCPAINT);
      return;
    case WM_ERASEBKGND:
      WMEraseBkgnd(Message);
      return;
    case WM_PRINT:
      WMPrint(Message);
      return;
    case WM_PRINTCLIENT:
    case CM_COLORCHANGED:
      return;
    case WM_DWMSENDICONICTHUMBNAIL:
      // The taskbar asks for a thumbnail of at most (high word) x (low word) pixels.
      if (IconicEntryPoints.SetIconicThumbnail && HIWORD(Message.LParam) && LOWORD(Message.LParam))
        Message.Result = SetIconicThumbnail(Form->Handle(), this, HIWORD(Message.LParam), LOWORD(Message.LParam));
      return;
    case WM_DWMSENDICONICLIVEPREVIEWBITMAP:
      if (IconicEntryPoints.SetIconicLivePreviewBitmap) Message.Result = SetIconicLivePreview(Form->Handle(), this);
      return;
    case WM_NCACTIVATE:
      WMNCActivate(Message);
      return;
    case WM_SETTEXT:
      WMSetText(Message);
      return;
    case WM_SIZE:
      return (void)WMSize(Message);
    case WM_NCCREATE:
    case WM_CREATE:
      WMCreate(Message);
      return;
    case WM_SETFOCUS:
      if (!CallOld(Message)) return;
      // The border window comes back with the focus when it went (or was hidden) meanwhile.
      if (BorderForm && Form->Visible() &&
          (!BorderForm->AForm || !BorderForm->AForm->HandleAllocated() || !IsWindowVisible(BorderForm->AForm->Handle()))) {
        FInAnimation = false;
        return (void)UpdateBorder(true, 255);
      }
      return;
    case WM_SIZING:
      if (!CallOld(Message)) return;
      // The border window follows the layer's size loop at once.
      return (void)UpdateBorder(false, 255);
    case CM_WININICHANGE:
      if (!CallOld(Message)) return;
      return (void)UpdateBorder(true, 255);
    case CM_RECREATEWND: {
      const HWND old = Form->HandleAllocated() ? Form->Handle() : nullptr;
      if (!CallOld(Message)) return;
      if (!PreviewFormHandle || !Form->HandleAllocated()) return;
      // The editor previews into the form's window: a window made anew is announced in the old one's place.
      if (PreviewFormHandle == old && Form->Handle() != old) {
        PreviewFormHandle = nullptr;
        PreviewRequested = true;
      }
      LinkToSkinEditor(Form->Handle());
      return;
    }
    case CM_FLOAT:
      if (!CallOld(Message)) return;
      // Everything is rebuilt for the new parent.
      if (!FreeListSW(this)) return;
      SendSkinCommand(Form->Handle(), SKC_SKINLOADED, LPARAM(Skin()));
      return;
    case WM_SETREDRAW:
      WMSetRedraw(Message);
      return;
    case WM_GETMINMAXINFO:
      WMGetMinMaxInfo(Message);
      return (void)CallOld(Message);
    case WM_SYSCOLORCHANGE:
      if (!CallOld(Message)) return;
      UpdateMenu();
      return;
    case WM_CHILDACTIVATE:
      WMChildActivate(Message);
      return;
    case WM_ENTERIDLE:
      if (Message.WParam != 0) {
        Message.Result = 0;
        return;
      }
      break;
    case CM_VISIBLECHANGED:
      CMVisibleChanged(Message);
      return;
    case CM_SYSFONTCHANGED:
      DoReinit = true;
      return;
    case CM_CONTROLLISTCHANGING:
    case 0xBC4D:
      Message.Result = 0;
      return;
    case CM_MENUCHANGED:
      CMMenuChanged(Message);
      return;
    case WM_STYLECHANGED:
      WMStyleChanged(Message);
      return;
    case WM_ACTIVATE:
      WMActivate(Message);
      return;
    case WM_ACTIVATEAPP:
      WMActivateApp(Message);
      return;
    case WM_SHOWWINDOW:
      WMShowWindow(Message);
      return;
    case CM_SHOWINGCHANGED:
      CMShowingChanged(Message);
      return;
    case WM_CLOSE:
      WMClose(Message);
      return;
    case WM_WINDOWPOSCHANGING:
      WMWindowPosChanging(Message);
      return;
    case WM_WINDOWPOSCHANGED:
      WMWindowPosChanged(Message);
      return;
    case WM_MOVE:
      WMMove(Message);
      return;
    case WM_EXITSIZEMOVE:
      if (!CallOld(Message)) return;
      // Skinned dialogs over a form with a border window repaint once it stops moving.
      if (BorderForm)
        for (HWND w : HookedWindows()) SendSkinCommand(w, SKC_INVALIDATE);
      return;
    case WM_SETTINGCHANGE:
      SetBGChanged(true);
      // A new work area moves where a minimised picture flies to, and where it rests.
      if (auto* t = dynamic_cast<TacMinTimer*>(FormTimer); t && Message.WParam == SPI_SETWORKAREA) {
        t->UpdateDstRect();
        t->CurLeft = t->RectTo.Left;
        t->CurTop = t->RectTo.Top;
        t->CurRight = t->RectTo.Right;
        t->CurBottom = t->RectTo.Bottom;
      }
      return (void)CallOld(Message);
    case WM_SYSCOMMAND:
      WMSysCommand(Message);
      return;
    case WM_SETICON:
      WMSetIcon(Message);
      return;
    case CM_ENABLEDCHANGED:
      CMEnabledChanged(Message);
      return;
    case WM_MEASUREITEM:
      WMMeasureItem(Message);
      return;
    case WM_CONTEXTMENU:
      if (TPopupMenu* pm = Form->PopupMenu(); pm && Manager() && Manager()->SkinableMenus())
        Manager()->SkinableMenus()->HookPopupMenu(pm, Manager()->SkinnedPopups());
      return (void)CallOld(Message);
    case WM_INITMENUPOPUP:
      WMInitMenuPopup(Message);
      return;
    case WM_ENTERMENULOOP:
      WMEnterMenuLoop(Message);
      return;
    case WM_EXITMENULOOP:
      WMExitMenuLoop(Message);
      return;
    case WM_QUERYENDSESSION:
      SystemShuttingDown = true;
      return (void)CallOld(Message);
    case CM_CONTROLLISTCHANGE:
    case WM_PARENTNOTIFY:
    case WM_NOTIFY:
      ChildControlMessage(Message);
      return;
  }
  return (void)CallOld(Message);
}
