#include "skin/controls/acMainWnd.h"

#include <algorithm>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

bool OwnerGone(TControl* C) { return !C || (C->ComponentState() & csDestroying); }

// A disabled edit is painted from its cache alone, so the cache carries its
// text: the password characters in place of it, or the hint when it is empty.
void DrawDisabledEditText(TsCommonData* Data, TCustomEdit* Edit, TBitmap* Bmp) {
  TCanvas* c = Bmp->Canvas();
  c->Font()->Assign(Edit->Font());
  SelectObject(c->Handle(), c->Font()->Handle());
  int d = 0;
  if (Edit->BorderStyle() != bsNone) {
    const bool ctl3d = !HasProperty(Edit, "Ctl3D") || GetOrdPropByName(Edit, "Ctl3D") != 0;
    const bool bevel = GetOrdPropIfExists(Edit, "BevelKind") != 0;
    d = 1 + (ctl3d ? 1 : 0) +
        ((GetOrdPropIfExists(Edit, "BevelOuter") != 0 ? 1 : 0) + (GetOrdPropIfExists(Edit, "BevelInner") != 0 ? 1 : 0)) *
            (bevel ? 1 : 0);
  }
  const int e = Edit->BorderStyle() == bsSingle ? 1 : 0;
  const TRect r(d + e, d + e, Edit->Width() - d - e, Edit->Height() - d);
  const TAlignment align = TAlignment(GetOrdPropIfExists(Edit, "Alignment"));
  const UINT flags = (AlignToDrawTextFlags(align) & ~UINT(DT_VCENTER)) | DT_SINGLELINE | DT_NOPREFIX;
  String text = Edit->Text();
  if (text.empty()) {
    if (Edit->TextHint().empty()) return;
    SetBkMode(c->Handle(), TRANSPARENT);
    SetTextColor(c->Handle(), ColorToRGB(MixColors(TColor(ColorToRGB(Edit->Font()->Color())),
                                                   TColor(ColorToRGB(Edit->Color())), 180)));
    DrawTextCapped(c->Handle(), Edit->TextHint(), r, flags);
    return;
  }
  if (char pc = Edit->PasswordChar()) {
    // One password character for each character (not byte) of the text.
    const String mark = pc == '*' ? String("\xE2\x97\x8F") : String(1, pc);
    int chars = 0;
    for (unsigned char ch : text) chars += (ch & 0xC0) != 0x80;
    text.clear();
    for (int i = 0; i < chars; ++i) text += mark;
  }
  DrawSkinControlText(c, text, false, Data->CurrentState(), *Data, flags, r);
}

}  // namespace

// ---- Creation and subclassing ----

bool TacMainWnd::Attach(HWND AHandle, TsCommonData* ASkinData, const TacSkinRecords* ASkinManager,
                        const TacSkinParams& Params, bool Repaint) {
  CtrlHandle = AHandle;
  OldProc = nullptr;
  // Visual styles need no switching off: the layer draws its controls one way only.
  NewWndProcInstance = nullptr;
  SkinManager = ASkinManager;
  Destroyed = false;
  if (ASkinData) {
    SkinData = ASkinData;
  } else {
    OwnSkinData = true;
    InitSkinData();
    if (!InitOwnSkinData(Params)) {
      Abandon(nullptr, true);  // the control went while its children heard of the section
      return false;
    }
  }
  SkinData->FCustomFont = ForceCustomFont || SkinData->FCustomFont;
  SkinData->FSWHandle = AHandle;
  Tag = 0;
  DlgMode = DlgModeFlag;
  SaveStdParams();
  ParamsChanged = false;
  Caption = WindowText(AHandle);
  TControl* const target = SubclassTarget();
  const TSkinnedWatch skinned(*this);
  if (!SubclassWindow(AHandle, Repaint) || skinned.Gone()) {
    Abandon(target, skinned.ControlGone());
    return false;
  }
  if (TControl* c = SkinData->FOwnerControl) {
    OldCtrlStyle = c->ControlStyle;
    c->ControlStyle.Include(csOpaque);
  }
  if (!AfterCreation() || skinned.Gone()) {
    if (target && !skinned.ControlGone()) target->ControlStyle = OldCtrlStyle;
    Abandon(target, skinned.ControlGone());
    return false;
  }
  return true;
}

void TacMainWnd::Abandon(TControl* Target, bool ControlGone) {
  // The control's style is not changed yet; its chain loses the link, a gone control's only lets go.
  Unsubclass(ControlGone ? nullptr : Target);
  if (IsWindow(CtrlHandle) && GetPropW(CtrlHandle, kScrollHandlerProp) == HANDLE(this))
    RemovePropW(CtrlHandle, kScrollHandlerProp);
  if (OwnSkinData) {
    if (ControlGone) SkinData->ClearLinks();
    delete SkinData;
  }
  SkinData = nullptr;
  OwnSkinData = false;
  Destroyed = true;
}

TacMainWnd::TSkinnedWatch::TSkinnedWatch(const TacMainWnd& H) {
  if (H.SkinData) FData.emplace(H.SkinData->Lifetime());
  // Through their lifetimes: a watch costs a few links and no allocation (every message takes one).
  if (TControl* c = H.SubclassTarget()) FControl.emplace(c->Lifetime());
}

void TacMainWnd::InitSkinData() {
  if (SkinData) return;
  SkinData = new TsCommonData(nullptr, true);
  SkinData->FSkinManager = SkinManager;
  SkinData->Loading = true;
}

bool TacMainWnd::InitOwnSkinData(const TacSkinParams& Params) {
  SkinData->FOwnerControl = Params.Control;
  SkinData->FOwnerObject = Params.Control;
  if (!Params.SkinSection.empty() && !SkinData->SetSkinSection(Params.SkinSection)) return false;
  SkinData->SetCustomProp(1, !Params.UseSkinFontColor);
  SkinData->SetCustomProp(0, !Params.UseSkinColor);
  return true;
}

bool TacMainWnd::AfterCreation() {
  SkinData->Loading = false;
  SkinData->InitCommonProp();
  return true;
}

TControl* TacMainWnd::SubclassTarget() const { return SkinData ? SkinData->FOwnerControl : nullptr; }

bool TacMainWnd::SubclassWindow(HWND Wnd, bool) {
  DontRepaint = false;
  CtrlHandle = Wnd;
  TControl* target = SubclassTarget();
  if (!target) {
    OldProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Wnd, GWLP_WNDPROC));
    FLink = std::make_shared<Link>(Link{this, OldProc});
    NewWndProcInstance = MakeObjectInstance([link = FLink](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (TacMainWnd* h = link->Handler) {
        TMessage msg{m, wp, lp, 0};
        h->acWndProc(msg);
        return msg.Result;
      }
      return CallWindowProcW(link->Old, w, m, wp, lp);
    });
    SetWindowLongPtrW(Wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(NewWndProcInstance)));
  } else {
    // Skin commands sent through the record take the control's chain, and so reach the handler too.
    WndHook.Hook(target->WindowProc, [this](TMessage& m) { acWndProc(m); });
    SkinData->WndProc = TacProcHook::Entry(target);
  }
  return true;  // the link goes on without a message sent
}

bool TacMainWnd::Unsubclass(TControl* Target) {
  if (WndHook.HasNext()) {
    // Only the handler's link leaves the control's chain; whatever was put on after it stays.
    WndHook.Unhook(Target ? &Target->WindowProc : nullptr);
    return true;
  }
  if (!NewWndProcInstance ||
      GetWindowLongPtrW(CtrlHandle, GWLP_WNDPROC) != LONG_PTR(reinterpret_cast<uintptr_t>(NewWndProcInstance)))
    return false;
  SetWindowLongPtrW(CtrlHandle, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(OldProc)));
  OldProc = nullptr;
  UnlinkInstance();
  FreeObjectInstance(NewWndProcInstance);
  NewWndProcInstance = nullptr;
  return true;
}

void TacMainWnd::UnlinkInstance() {
  if (FLink) FLink->Handler = nullptr;
  FLink.reset();
}

// ---- Messages ----

LRESULT TacMainWnd::ProcessMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  acWndProc(m);
  return m.Result;
}

TacMainWnd::TCallOutWatch::~TCallOutWatch() {
  if (FSelf.Gone() || !FSkinned.DataGone()) return;
  FHandler.SkinData = nullptr;
  FHandler.OwnSkinData = false;
}

bool TacMainWnd::SetHotControl(HWND Wnd) {
  if (!SetActiveControlProc) return true;
  const TCallOutWatch watch(*this);
  SetActiveControlProc(Wnd);
  return watch.Lives();
}

bool TacMainWnd::Forward(TMessage& Message) {
  const TCallOutWatch watch(*this);
  const LRESULT result = CallPrevWndProc(CtrlHandle, Message.Msg, Message.WParam, Message.LParam);
  Message.Result = result;
  return watch.Lives();
}

LRESULT TacMainWnd::CallPrevWndProc(HWND Handle, UINT Msg, WPARAM WParam, LPARAM& LParam) {
  if (WndHook.HasNext()) {
    TMessage m{Msg, WParam, LParam, 0};
    // The caller learns of the handler's end through Forward.
    if (!WndHook.CallNext(m)) return m.Result;
    LParam = m.LParam;
    return m.Result;
  }
  if (OldProc) {
    try {
      return CallWindowProcW(OldProc, Handle, Msg, WParam, LParam);
    } catch (...) {
      return 0;  // a foreign procedure's failure never reaches the handler's callers
    }
  }
  return 0;
}

bool TacMainWnd::ManagerActive() const {
  const TacSkinRecords* m = SkinData ? SkinData->SkinManager() : nullptr;
  return m && m->CommonSkinData.Active;
}

void TacMainWnd::acWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CREATE:
    case WM_NCCREATE:
      if (!Forward(Message)) return;
      if (SkinData) SkinData->InitCommonProp();
      return;
    case WM_DESTROY:
    case WM_NCDESTROY:
      WMDestroy(Message);
      return;
    case WM_SIZE:
      if (SkinData) SkinData->BGChanged = true;
      break;
    case WM_SETTEXT:
      if (!Forward(Message)) return;
      Caption = WindowText(CtrlHandle);
      return;
    case WM_CONTEXTMENU:
      HookOwnerPopupMenu();
      break;
    case WM_MOUSEMOVE:
      if (DefaultManager && IsWindowEnabled(CtrlHandle) && !SetHotControl(CtrlHandle)) return;
      break;
    case WM_PRINT:
      Message.Result = SendMessageW(CtrlHandle, WM_PAINT, Message.WParam, Message.LParam);
      return;
    case WM_UPDATEUISTATE:
      return;
    case WM_SKINCOMMAND:
      if (ManagerActive() && SkinCommand(Message)) return;
      break;
  }
  return (void)Forward(Message);
}

void TacMainWnd::HookOwnerPopupMenu() {
  TControl* owner = SkinData ? SkinData->FOwnerControl : nullptr;
  TPopupMenu* menu = owner ? owner->PopupMenu() : nullptr;
  TsSkinManager* m = menu ? SkinManagerOf(SkinData->SkinManager()) : nullptr;
  if (m && m->SkinableMenus()) m->SkinableMenus()->HookPopupMenu(menu, m->CommonSkinData.Active);
}

bool TacMainWnd::SkinCommand(TMessage& Message) {
  TsCommonData* d = SkinData;
  const bool own = Message.LParam == LPARAM(d->SkinManager());
  TControl* owner = d->FOwnerControl;
  switch (SkinCommandOf(Message)) {
    case SKC_SKINCHANGED:
      if (own) {
        d->UpdateIndexes(true);
        d->BGChanged = true;
        (void)BroadcastSkinMessage(owner, CtrlHandle, Message);  // the last step
      }
      return false;
    case SKC_SKINREMOVED:
      if (own) RestoreStdParams();
      return false;
    case SKC_SKINLOADED:
      if (own) {
        d->UpdateIndexes(true);
        d->BGChanged = true;
        d->FUpdating = false;
        if (!WindowAnimationActive && (owner ? owner->Visible() : IsWindowVisible(CtrlHandle)))
          SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        (void)BroadcastSkinMessage(owner, CtrlHandle, Message);  // the last step
      }
      return true;
    case SKC_REFRESH:
      if (!d->FUpdating) return false;
      if (!d->CheckUpdating(true)) {
        SendMessageW(CtrlHandle, WM_NCPAINT, 1, 0);
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      }
      if (auto* wc = dynamic_cast<TWinControl*>(owner)) RefreshChildControls(wc);
      return true;
    case SKC_ISUPDATING:
      Message.Result = d->GetUpdating() ? 1 : 0;
      return true;
    case SKC_COMPLEXBG:
      return owner && HandleCommonSkinCommand(Message, d);
    case SKC_PREPARECACHE:
      // Handled when the handler went meanwhile: nothing of it may go on.
      return !PrepareCtrlCache(d, CtrlHandle, false, this);
    case SKC_GETBGINFO:
      if (Message.LParam)
        d->FillBgInfo(*reinterpret_cast<TacBackgroundInfo*>(Message.LParam), d->CurrentState(), CtrlHandle);
      return true;
    case SKC_SETPRINTDC:
      if (Message.LParam)
        d->CtrlSkinState |= ACS_PRINTING;
      else
        d->CtrlSkinState &= ~ACS_PRINTING;
      d->PrintDC = reinterpret_cast<HDC>(Message.LParam);
      return false;
    default:
      return HandlerAnswer(Message) || HandleCommonSkinCommand(Message, d);
  }
}

bool TacMainWnd::HandlerAnswer(TMessage& Message) {
  TsCommonData* d = SkinData;
  switch (SkinCommandOf(Message)) {
    case SKC_ISSKINNED:
      Message.Result = 1;
      return true;
    case SKC_GETHANDLER:
      Message.Result = LRESULT(this);
      return true;
    case SKC_SETSECTION:
      Message.Result = Message.LParam ? 1 : 0;
      // The section's news may free the handler: nothing of it follows either way.
      if (Message.LParam && !d->SetSkinSection(*reinterpret_cast<const String*>(Message.LParam))) return true;
      return true;
    case SKC_GETBGCOLOR:
      if (!Forward(Message)) return true;
      if (Message.Result == 0) Message.Result = LRESULT(d->GetControlColor(d->CurrentState(), CtrlHandle));
      return true;
    case SKC_GETSKINDATA:
      Message.Result = LRESULT(d);
      return true;
    case SKC_GETAPPLICATION:
      Message.Result = LRESULT(Application);
      return true;
  }
  return false;
}

void TacMainWnd::WMDestroy(TMessage& Message) {
  WindowEnding = true;
  TControl* owner = SkinData ? SkinData->FOwnerControl : nullptr;
  if (SkinData) {
    SkinData->KillAnimation();
    HideGlow(SkinData->GlowID, false);
  }
  if (auto* wc = dynamic_cast<TWinControl*>(owner))
    for (int i = 0; i < wc->ControlCount(); ++i)
      if (auto* sb = dynamic_cast<TSpeedButton*>(wc->Controls(i))) sb->Perform(WM_DESTROY, 0, 0);
  if (Subclassing()) {
    try {
      if (SubclassTarget()) {
        ReleaseWndHandler(CtrlHandle, false, this);
        // The procedure under the handler sees the message once, straight: sending it
        // to the window again would show it twice to everything on the chain above.
        if (!WndHook.CallNext(Message)) return;
      } else {
        if (!Forward(Message)) return;
        if (Message.Result == 0) ReleaseWndHandler(CtrlHandle, false, this);
      }
    } catch (...) {
    }
    Message.Result = 1;
  } else {
    // Nothing was before the handler: the default end of a window, never a second message to it.
    Message.Result = DefWindowProcW(CtrlHandle, Message.Msg, Message.WParam, Message.LParam);
  }
  if (SkinData && SkinData->FCacheBmp) SkinData->FCacheBmp->SetSize(0, 0);
}

// ---- Release and destruction ----

void TacMainWnd::RestoreStdParams() {
  if (OwnSkinData && SkinData) SkinData->RemoveCommonProp();
  if (CtrlHandle) RemovePropW(CtrlHandle, kScrollHandlerProp);
  // The class's own brush, as it was before the skin's (not a fixed system brush:
  // the class may be one whose windows erase in another colour).
  if (FClassBrushSaved && IsWindow(CtrlHandle)) SetClassLongPtrW(CtrlHandle, GCLP_HBRBACKGROUND, FStdClassBrush);
  FClassBrushSaved = false;
  ParamsChanged = false;
}

void TacMainWnd::SetSkinParams() {
  ParamsChanged = true;
  const TacSkinRecords* m = SkinData ? SkinData->SkinManager() : nullptr;
  if (!m || !m->Brushes[0] || !IsWindow(CtrlHandle)) return;
  const LONG_PTR old = LONG_PTR(SetClassLongPtrW(CtrlHandle, GCLP_HBRBACKGROUND, LONG_PTR(m->Brushes[0])));
  // Another window of the class may have put a skin brush there already: the class's own is the one to keep.
  const bool skinBrush = std::find(m->Brushes.begin(), m->Brushes.end(), reinterpret_cast<HBRUSH>(old)) != m->Brushes.end();
  if (!FClassBrushSaved && !skinBrush) {
    FStdClassBrush = old;
    FClassBrushSaved = true;
  }
}

void ReleaseWndHandler(HWND, bool Repaint, TacMainWnd* H) {
  if (!H || H->Destroyed) return;
  TControl* target = H->SubclassTarget();
  const bool released = H->Unsubclass(target);
  // The control's style comes back with its procedure.
  if (released && target && !OwnerGone(target)) target->ControlStyle = H->OldCtrlStyle;
  H->RestoreStdParams();
  if (IsWindowVisible(H->CtrlHandle)) UpdateWndFrame(H->CtrlHandle, Repaint);
  if (H->OwnSkinData && H->SkinData) H->SkinData->ClearLinks();
  H->Destroyed = released;
  if (released) H->Released();
}

bool TacMainWnd::ManagerRemovingSkin() const {
  // An adapter makes its handlers with its provider's manager: this one is also the adapter's.
  const TsSkinManager* m = SkinManagerOf(SkinManager);
  return m && m->SkinRemoving;
}

void TacMainWnd::BeforeDestruction() {
  TControl* target = SubclassTarget();
  if (SkinData && SkinManager && Destroyed && !OwnerGone(target)) RestoreStdParams();
  if (!Destroyed) {
    if (target && !OwnerGone(target)) target->ControlStyle = OldCtrlStyle;
    if (!AdapterRemovingItems || ManagerRemovingSkin()) {
      Unsubclass(target);
      if (SkinData && SkinManager) RestoreStdParams();
    } else if (SkinData && SkinManager) {
      // The adapter takes a form's skinning apart: the control keeps the look it has, and the
      // handler's procedure stays where it is in the control's chain, handing every message to
      // the one before it from now on (the handler itself is never called again). The window's
      // properties and its class's brush hold nothing of the handler's or the skin's.
      WndHook.Unhook(nullptr);
      TacMainWnd::RestoreStdParams();
    }
    Destroyed = true;
  }
  // Somebody subclassed the window after this handler: its procedure instance stays in their chain, and from
  // now on passes every message to the procedure before it. The handler hears nothing more, not even what its
  // own last steps (a frame computed again) send before it is freed.
  UnlinkInstance();
  if (SkinData) {
    if (CtrlHandle) RemovePropW(CtrlHandle, kScrollHandlerProp);
    if (OwnSkinData) delete SkinData;
    SkinData = nullptr;
  }
  SkinManager = nullptr;
}

TacMainWnd::~TacMainWnd() {
  // Somebody subclassed the window after this handler: its procedure instance
  // stays in their chain and passes every message to the procedure before it.
  UnlinkInstance();
  if (OwnSkinData) delete SkinData;
}

void TacHandlerDeleter::operator()(TacMainWnd* Handler) const {
  if (!Handler) return;
  Handler->InDestroying = true;
  Handler->BeforeDestruction();
  delete Handler;
}

// ---- Shared services ----

void UpdateWndGeometry(HWND Wnd, HWND& ParentWnd, TRect& WndRect, TRect& ParentRect, TSize& WndSize, TPoint& WndPos) {
  RECT r{};
  GetWindowRect(Wnd, &r);
  WndRect = TRect(r.left, r.top, r.right, r.bottom);
  ParentWnd = GetParent(Wnd);
  RECT pr{};
  if (ParentWnd) GetWindowRect(ParentWnd, &pr);
  ParentRect = TRect(pr.left, pr.top, pr.right, pr.bottom);
  WndSize = TSize(WndRect.Width(), WndRect.Height());
  POINT p{r.left, r.top};
  if (ParentWnd) ScreenToClient(ParentWnd, &p);
  WndPos = TPoint(p.x, p.y);
}

void UpdateWndGeometry(TacMainWnd* H) {
  UpdateWndGeometry(H->CtrlHandle, H->ParentWnd, H->WndRect, H->ParentRect, H->WndSize, H->WndPos);
}

bool PrepareCtrlCache(TsCommonData* Data, HWND Wnd, bool DlgMode, const TacMainWnd* Handler) {
  if (!Data || !Data->BGChanged || !Wnd) return true;
  // The parent's background query, the parent's cache and the drawing may run the program's paint code.
  const TFreeWatch data(Data->Lifetime());
  std::optional<TFreeWatch> handler;
  if (Handler) handler.emplace(Handler->Life());
  const auto gone = [&] { return data.Gone() || (handler && handler->Gone()); };
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  Data->PrepareCacheBmp();
  HWND parent = GetParent(Wnd);
  TCacheInfo ci = EmptyCI;
  if (parent) {
    TacBackgroundInfo info;
    QueryWndBgInfo(info, parent, false);
    if (gone()) return false;
    if (info.BgType == 3) {  // the parent has no image yet: try again later
      Data->FUpdating = true;
      return true;
    }
    ci = CacheInfoFromBgInfo(info);
  }
  TBitmap* bmp = Data->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  bmp->SetSize(wr.right - wr.left, wr.bottom - wr.top);
  const TRect all(0, 0, bmp->Width(), bmp->Height());
  if (DlgMode && DefaultManager && DefaultManager->Palette[pcBorder] != clFuchsia) {
    PaintSolidRect(bmp->Canvas()->Handle(), all, clWindow);
    bmp->Canvas()->Brush()->SetColor(DefaultManager->Palette[pcBorder]);
    PaintSolidFrame(bmp->Canvas()->Handle(), all, DefaultManager->Palette[pcBorder]);
  } else {
    POINT p{wr.left, wr.top};
    if (!parent || !ScreenToClient(parent, &p)) return true;
    const TacSkinRecords* skin = Data->SkinManager();
    if (skin && skin->IsValidSkinIndex(Data->SkinIndex)) {
      const int state = Data->FFocused || (Data->FMouseAbove && HasHotState(Data, true)) ? 1 : 0;
      auto* edit = dynamic_cast<TCustomEdit*>(Data->FOwnerControl);
      if (edit && edit->BorderStyle() == bsNone)
        PaintControlBg(*Data, ci, state, bmp, TPoint(p.x, p.y), all);
      else
        PaintControlItem(*Data, ci, bmp, TPoint(p.x, p.y), all, state, !DlgMode);
      if (gone()) return false;
    }
  }
  TControl* owner = Data->FOwnerControl;
  if (auto* edit = dynamic_cast<TCustomEdit*>(owner); edit && !IsWindowEnabled(Wnd)) DrawDisabledEditText(Data, edit, bmp);
  if (owner && !owner->Enabled()) {
    int kind = 1;
    if (HasProperty(owner, "DisabledKind"))
      kind = (SetPropHasElement(owner, "DisabledKind", "dkBlended") ? 1 : 0) |
             (SetPropHasElement(owner, "DisabledKind", "dkGrayed") ? 2 : 0);
    CopyParentBg(bmp, kind, owner->Parent(), Data->GetParentCache(), TPoint(owner->Left(), owner->Top()));
    if (gone()) return false;
  }
  Data->BGChanged = false;
  return true;
}

void FillCacheCorners(TsCommonData* Data, int State, TacMainWnd* Handler) {
  if (!Data || (Handler && Handler->DlgMode)) return;
  const TacSkinRecords* skin = Data->SkinManager();
  TBitmap* cache = Data->FCacheBmp.get();
  if (!skin || !skin->IsValidImgIndex(Data->BorderIndex) || !cache) return;
  const int W = cache->Width(), H = cache->Height();
  if (W <= 1 || H <= 1) return;
  cache->SetPixelFormat(pf32bit);
  // The parent's picture of the window, also for a window without a control of the framework.
  HWND wnd = Handler ? Handler->CtrlHandle : Data->FSWHandle;
  TCacheInfo ci = GetParentCacheOfWnd(wnd);
  TBitmap* parent = ci.Ready && ci.Bmp && ci.Bmp->PixelFormat() == pf32bit ? ci.Bmp : nullptr;
  if (parent) {
    RECT wr{};
    GetWindowRect(wnd, &wr);
    POINT pos{wr.left, wr.top};
    if (HWND p = GetParent(wnd)) ScreenToClient(p, &pos);
    ci.X += pos.x;
    ci.Y += pos.y;
  } else if (ci.FillColor == clFuchsia) {
    return;
  }
  // The look of the state: its image starts State widths to the right.
  TsMaskData m = skin->ma[size_t(Data->BorderIndex)];
  if (m.Bmp && m.ImageCount == 0) {
    m.MaskType = 1;
    m.ImageCount = 3;
    m.R = TRect(0, 0, m.Bmp->Width(), m.Bmp->Height());
    m.Width = m.R.Width() / 3;
    m.Height = m.R.Height() / 2;
  }
  m.R.Left += std::clamp(State, 0, std::max(0, m.ImageCount - 1)) * m.Width;
  std::vector<TRect> runs;
  GetMaskTransparentRects(runs, W, m, false, 0);
  GetMaskTransparentRects(runs, W, m, true, H - m.WB);
  for (const TRect& r : runs) {
    if (parent)
      BitBlt(cache->Canvas()->Handle(), r.Left, r.Top, r.Width(), r.Height(), parent->Canvas()->Handle(), ci.X + r.Left,
             ci.Y + r.Top, SRCCOPY);
    else
      FillRect32(cache, r, ci.FillColor, 0xFF);
  }
}

HFONT CreateNonClientFont(int Kind) {
  NONCLIENTMETRICSW m;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return nullptr;
  const LOGFONT* f = &m.lfMessageFont;
  switch (Kind) {
    case 1: f = &m.lfCaptionFont; break;
    case 2: f = &m.lfSmCaptionFont; break;
    case 3: f = &m.lfMenuFont; break;
    case 4: f = &m.lfStatusFont; break;
  }
  return CreateFontIndirect(f);
}

namespace {

// The canvas's font takes a font handle's face, height and style.
void AssignFontHandle(TCanvas* Canvas, HFONT Font) {
  LOGFONT lf;
  if (!Font || !GetObject(Font, sizeof lf, &lf)) return;
  TFont* f = Canvas->Font();
  f->SetName(lf.lfFaceName);
  f->SetHeight(lf.lfHeight);
  TFontStyles st;
  if (lf.lfWeight >= FW_BOLD) st.Include(fsBold);
  if (lf.lfItalic) st.Include(fsItalic);
  if (lf.lfUnderline) st.Include(fsUnderline);
  if (lf.lfStrikeOut) st.Include(fsStrikeOut);
  f->SetStyle(st);
  f->SetCharset(lf.lfCharSet);
  SelectObject(Canvas->Handle(), f->Handle());
}

}  // namespace

void SelectNonClientFont(TCanvas* Canvas, int Kind) {
  HFONT f = CreateNonClientFont(Kind);
  if (!f) return;
  AssignFontHandle(Canvas, f);
  DeleteObject(f);
}

void SelectCacheFont(TacMainWnd* H) {
  if (!H || !H->SkinData) return;
  H->SkinData->PrepareCacheBmp();
  TCanvas* c = H->SkinData->FCacheBmp->Canvas();
  if (TControl* ctrl = H->SkinData->FOwnerControl) {
    c->Font()->Assign(ctrl->Font());
    SelectObject(c->Handle(), c->Font()->Handle());
  } else if (HFONT f = reinterpret_cast<HFONT>(SendSkinMessage(H->CtrlHandle, WM_GETFONT, 0, 0))) {
    AssignFontHandle(c, f);
    // A window's ANSI font draws in the user's character set, except the dialog face that names its own.
    if (c->Font()->Charset() == ANSI_CHARSET && c->Font()->Name().find("MS Shell Dlg") == String::npos) {
      c->Font()->SetCharset(DEFAULT_CHARSET);
      SelectObject(c->Handle(), c->Font()->Handle());
    }
  } else {
    SelectNonClientFont(c, 5);
  }
}

void SetCacheFontColor(TacMainWnd* H, TColor Color) {
  if (!H || !H->SkinData || !H->SkinData->FCacheBmp) return;
  SetCanvasFontColor(H->SkinData->FCacheBmp->Canvas(), Color);
}

bool HasHotState(TsCommonData* Data, bool CheckKind) {
  const TacSkinRecords* m = Data ? Data->SkinManager() : nullptr;
  if (!m || Data->SkinIndex < 0 || Data->BorderIndex < 0) return false;
  if (CheckKind && ((Data->COC >= 2 && Data->COC <= 18) || (Data->COC >= 76 && Data->COC <= 85)) && !HotEditsAllowed)
    return false;
  if (CheckKind && NoMouseHover) return false;
  if (m->IsValidImgIndex(Data->BorderIndex) && m->ma[size_t(Data->BorderIndex)].ImageCount > 1) return true;
  return m->IsValidSkinIndex(Data->SkinIndex) && m->gd[size_t(Data->SkinIndex)].States > 1;
}

bool BroadcastSkinMessage(TControl* Control, HWND Wnd, TMessage& Message) {
  if (auto* wc = dynamic_cast<TWinControl*>(Control)) return BroadcastToChildren(wc, Message);
  if (!Control && Wnd) BroadcastToChildWindows(Wnd, Message);
  return true;
}

void SetOrdPropIfExists(TObject* Control, const String& Name, int64_t Value) {
  if (Control && HasProperty(Control, Name)) SetOrdPropByName(Control, Name, Value);
}

int GetOrdPropIfExists(TObject* Control, const String& Name) {
  return Control && HasProperty(Control, Name) ? int(GetOrdPropByName(Control, Name)) : 0;
}

int GetColorPropRGB(TObject* Control, const String& Name) {
  return Control && HasProperty(Control, Name) ? int(ColorToRGB(TColor(GetOrdPropByName(Control, Name)))) : 0;
}

void UpdateWndFrame(HWND Wnd, bool UseFrameChange) {
  if (UseFrameChange)
    SetWindowPos(Wnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                     SWP_NOSENDCHANGING | SWP_NOACTIVATE);
  else
    SendSkinMessage(Wnd, WM_NCPAINT, 1, 0);
}

void AdaptTopParent(HWND Wnd) {
  HWND top = Wnd;
  while (HWND p = GetParent(top)) top = p;
  if (top) SendSkinCommand(top, SKC_ADAPTCONTROL, 0);
}

void ValidateByEmptyPaint(HWND Wnd) {
  PAINTSTRUCT ps;
  BeginPaint(Wnd, &ps);
  EndPaint(Wnd, &ps);
}
