// The frame adapter: the frame's window procedure while it is skinned, its
// cached background and its painting.

#include "skin/forms/sFrameAdapter.h"

#include <algorithm>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"

namespace {
bool IsGoing(TComponent* C) { return C && (C->ComponentState() & csDestroying); }
bool IsDesigning(TComponent* C) { return C && (C->ComponentState() & csDesigning); }
// The frame and its children repainted now, frame included.
void FullRedraw(TWinControl* C) {
  if (C->HandleAllocated())
    RedrawWindow(C->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}
}  // namespace

void SetClassBrush(TWinControl* C, HBRUSH Brush) {
  if (C->HandleAllocated()) SetClassLongPtrW(C->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(reinterpret_cast<uintptr_t>(Brush)));
}

TsFrameAdapter::TsFrameAdapter(TComponent* AOwner) : TComponent(AOwner) {
  Frame = dynamic_cast<TCustomFrame*>(AOwner);
  if (!Frame) {
    // The base's end, as the throw unwinds, takes the adapter out of its owner's list.
    throw Exception("TsFrameAdapter adapter must be placed on the handled frame");
  }
  // Asked before the record exists: a record standing on the frame's window would answer for it.
  const bool skinnedBefore = IsControlSkinned(Frame);
  FCommonData = std::make_unique<TsScrollWndData>(Frame, true);
  FCommonData->COC = kFrameKind;
  if (!skinnedBefore) {
    FrameHook.Hook(Frame->WindowProc, [this](TMessage& M) { NewWndProc(M); });
    FReplaced = true;
  }
  // Children that find the record through the window reach the adapter too: the record, made for the frame,
  // takes the frame's chain as it stands.
  FCommonData->InitCommonProp();
  Frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), LPARAM(FCommonData->SkinManager()));
  // A frame adapted once shown (the form's adapter) has had its showing notice: its bars are taken now.
  // Last step: nothing follows that the frame's repaint could find freed.
  if (FReplaced && Frame->HandleAllocated() && !IsDesigning(Frame)) (void)RefreshScrolls(FCommonData.get(), ListSW);
}

TsFrameAdapter::~TsFrameAdapter() {
  ListSW.reset();
  // The frame frees what it owns while its members live: its procedure goes back even while it goes.
  if (FReplaced) FrameHook.Unhook(Frame ? &Frame->WindowProc : nullptr);
  FCommonData.reset();
}

void TsFrameAdapter::Loaded() {
  const TacSkinRecords* s = FCommonData->SkinManager();
  if (s) FCommonData->UpdateIndexes(true);
  if (s && s->CommonSkinData.Active && !IsDesigning(SkinManagerOf(s))) {
    const int g = s->ConstData.IndexGLobalInfo;
    if (s->IsValidSkinIndex(g)) SetDesignParentColor(s->gd[size_t(g)].Props[0].Color);
    HookPopupMenus();
    if (FCommonData->Skinned() && ThirdPartyRule()) NotifyParentForm(Frame);
  }
  FCommonData->InitCommonProp();
}

void TsFrameAdapter::HookPopupMenus() {
  TsSkinManager* m = SkinManagerOf(FCommonData->SkinManager());
  if (!m || !m->SkinnedPopups() || !m->SkinableMenus()) return;
  for (int i = 0; i < Frame->ComponentCount(); ++i)
    if (auto* pm = dynamic_cast<TPopupMenu*>(Frame->Components(i)))
      m->SkinableMenus()->HookPopupMenu(pm, m->CommonSkinData.Active);
}

void TsFrameAdapter::SetDesignParentColor(TColor Color) {
  TWinControl* p = Frame->Parent();
  if (IsDesigning(Frame) && p && p->ClassName() != "TWinControlForm") p->SetColor(Color);
}

bool TsFrameAdapter::ThirdPartyRule() const {
  const TsSkinManager* m = SkinManagerOf(FCommonData->SkinManager());
  return m && m->SkinningRules().Contains(srThirdParty);
}

bool TsFrameAdapter::Resized() {
  return !Frame->OnResize || Frame->OnResize(Frame);
}

TColor TsFrameAdapter::BgColor() {
  const TacSkinRecords* s = FCommonData->SkinManager();
  const int i = FCommonData->SkinIndex;
  if (!FCommonData->Skinned() || !s || !s->IsValidSkinIndex(i)) return ColorToRGB(Frame->Color());
  const TsGenState& st = s->gd[size_t(i)].Props[0];
  const TColor own = ColorToRGB(st.Color);
  if (st.Transparency == 0) return own;
  TColor parent = Frame->Parent() ? TColor(Frame->Parent()->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBGCOLOR), 0))
                                  : ColorToRGB(Frame->Color());
  if (parent == clFuchsia && Frame->Parent()) parent = ColorToRGB(Frame->Parent()->Color());
  if (st.Transparency == 100) return parent;
  // Per channel: own + T * (parent - own) / 256.
  auto mix = [&](int shift) {
    const int o = (own >> shift) & 0xFF, p = (parent >> shift) & 0xFF;
    return (o + st.Transparency * (p - o) / 256) & 0xFF;
  };
  return TColor(mix(0) | mix(8) << 8 | mix(16) << 16);
}

bool TsFrameAdapter::SkinCommand(TMessage& Message) {
  TsScrollWndData* d = FCommonData.get();
  const bool own = Message.LParam == LPARAM(d->SkinManager());
  switch (SkinCommandOf(Message)) {
    case SKC_SKINCHANGED:
      if (!own) return false;
      if (!BroadcastToChildren(Frame, Message)) return true;
      HandleCommonMessage(Message, d);
      HookPopupMenus();
      return true;
    case SKC_SKINREMOVED:
      if (!own) return false;
      ListSW.reset();
      HandleCommonMessage(Message, d);
      SetDesignParentColor(clBtnFace);
      if (!(Application && Application->Terminated())) {
        if (Frame->HandleAllocated()) {
          SetClassBrush(Frame, GetSysColorBrush(COLOR_BTNFACE));
          SetWindowPos(Frame->Handle(), nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                           SWP_NOSENDCHANGING | SWP_NOACTIVATE);
          FullRedraw(Frame);
        }
        // The messages handled here run the program's code, which may free the frame with its adapter.
        const TFreeWatch self(this);
        if (Application) Application->ProcessMessages();
        if (self.Gone()) return true;
      }
      (void)BroadcastToChildren(Frame, Message);  // its last step
      return true;
    case SKC_SKINLOADED:
      if (!own) return false;
      HandleCommonMessage(Message, d);
      d->UpdateIndexes(true);
      if (const TacSkinRecords* s = d->SkinManager()) {
        if (SkinCommandArg(Message) != 1 && !BroadcastToChildren(Frame, Message)) return true;
        FullRedraw(Frame);
        // A frame without its window yet gets its bars when it is shown.
        if ((Frame->HandleAllocated() || !d->Skinned()) && !RefreshScrolls(d, ListSW)) return true;
        SetClassBrush(Frame, s->Brushes[0]);
      }
      return true;
    case SKC_ISSKINNED:
      Message.Result = 1;
      return true;
    case SKC_GETSKINDATA:
      Message.Result = LRESULT(d);
      return true;
    case SKC_GETSKININDEX: {
      const TacSkinRecords* s = d->SkinManager();
      if (!d->SkinSection().empty()) {
        d->UpdateIndexes(true);
        Message.Result = d->SkinIndex + 1;
      } else if (s) {
        Message.Result = s->GetSkinIndex("TRANSPARENT") + 1;
      }
      return true;
    }
    case SKC_STOPANIMATION:
      (void)BroadcastToChildren(Frame, Message);  // its last step
      return true;
    case SKC_GETSKININFO:
      if (Message.LParam) reinterpret_cast<int32_t*>(Message.LParam)[1] = d->SkinIndex;
      return true;
    case SKC_BEGINREDRAW:
    case SKC_ENDREDRAW:
      // While a scroll moves children over a background that changes with position,
      // the frame is frozen and repainted whole afterwards.
      if (Frame->HandleAllocated() && ((Frame->Parent() && QuerySkinCommand(Frame->Parent(), SKC_COMPLEXBG) != 0) ||
                                       d->RepaintIfMoved())) {
        const bool on = SkinCommandOf(Message) == SKC_ENDREDRAW;
        SendMessageW(Frame->Handle(), WM_SETREDRAW, on ? 1 : 0, 0);
        if (on) FullRedraw(Frame);
      }
      return false;
    case SKC_GETBGCOLOR:
      if (d->Skinned()) {
        Message.Result = LRESULT(BgColor());
        return true;
      }
      Message.Result = LRESULT(ColorToRGB(Frame->Color()));
      return true;
    case SKC_PREPARECACHE:
      if (!d->CheckUpdating(false) && !PrepareCache()) d->FUpdating = true;
      return true;
  }
  return false;
}

void TsFrameAdapter::NewWndProc(TMessage& Message) {
  if (IsDesigning(this)) {
    return (void)CallOld(Message);
  }
  TsScrollWndData* d = FCommonData.get();
  if (Message.Msg == WM_SIZE) d->BGChanged = true;
  if (Message.Msg == WM_SKINCOMMAND) {
    if (SkinCommand(Message)) return;
  }
  const TacSkinRecords* s = d->SkinManager();
  const bool active = s && s->CommonSkinData.Active;
  if (IsGoing(this) || IsGoing(Frame) || !d->Skinned() || !active) {
    // A frame that shows up while a skin is active may have a section now.
    if (active && (Message.Msg == CM_VISIBLECHANGED || Message.Msg == CM_SHOWINGCHANGED) && Frame->HandleAllocated()) {
      d->UpdateIndexes(true);
      TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), LPARAM(s));
      if (!BroadcastToChildren(Frame, m)) return;
    }
    return (void)CallOld(Message);
  }
  switch (Message.Msg) {
    case WM_SKINCOMMAND:
      if (SkinCommandOf(Message) == SKC_REFRESH) {
        if (d->FUpdating && !Frame->ControlState.Contains(csRecreating) && !Frame->ControlState.Contains(csAligning) &&
            !d->CheckUpdating(true)) {
          const bool changed = d->BGChanged;
          if (changed) PrepareCache();
          FullRedraw(Frame);
          // The frame's OnResize may free the frame, and this adapter with it.
          if (changed && !Resized()) return;
          RefreshChildControls(Frame);
        }
        return;
      }
      if (SkinCommandOf(Message) == SKC_COMPLEXBG) {
        Message.LParam = 0;
        if (s->IsValidSkinIndex(d->SkinIndex)) {
          const TsGenState& st = s->gd[size_t(d->SkinIndex)].Props[0];
          Message.LParam = st.GradientPercent + st.ImagePercent > 0 || d->RepaintIfMoved();
        }
        Message.Result = Message.LParam;
        return;
      }
      if (SkinCommandOf(Message) == SKC_SETUPDATING) {
        d->FUpdating = SkinCommandArg(Message) == 1;
        for (int i = 0; i < Frame->ControlCount(); ++i) Frame->Controls(i)->Perform(Message.Msg, Message.WParam, Message.LParam);
        return;
      }
      try {
        HandleCommonSkinCommand(Message, d);
      } catch (...) {
        // A broken command of a child must not take the frame's painting down.
      }
      return;
    case WM_CREATE:
    case WM_NCCREATE:
      if (!CallOld(Message)) return;
      if (Frame->HandleAllocated()) d->InitCommonProp();
      return;
    case WM_MOVE:
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
      d->BGChanged = d->BGChanged || Message.Msg == WM_SIZE || d->RepaintIfMoved();
      if (d->BGChanged) {
        TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_BGCHANGED, 1), 0);
        if (!BroadcastToChildren(Frame, m)) return;
      }
      if (Message.Msg != WM_MOVE && Frame->HandleAllocated()) InvalidateRect(Frame->Handle(), nullptr, TRUE);
      return (void)CallOld(Message);
    case WM_PAINT: {
      if (IsDesigning(Frame) || !Frame->Parent() || !Frame->HandleAllocated()) {
        return (void)CallOld(Message);
      }
      // Starting the paint erases the background first, through the frame's procedure and the program's code
      // there, which may free the frame or this adapter: the paint then ends without them.
      const HWND wnd = Frame->Handle();
      const TFreeWatch self(Lifetime());
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      Message.Result = 0;
      if (self.Gone()) {
        if (IsWindow(wnd)) EndPaint(wnd, &ps);
        return;
      }
      HDC target = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : dc;
      const int saved = SaveDC(target);
      if (!d->CheckUpdating(false)) PaintFrame(target);
      RestoreDC(target, saved);
      EndPaint(wnd, &ps);
      return;
    }
    case WM_ERASEBKGND:
      if (IsDesigning(Frame) || !Frame->Showing()) {
        return (void)CallOld(Message);
      }
      // A changed background is rebuilt by the paint that follows.
      if (!FormAnimating && !d->CheckUpdating(false) && !d->BGChanged) PaintFrame(reinterpret_cast<HDC>(Message.WParam));
      Message.Result = 1;
      return;
    case WM_NCPAINT:
      if (IsDesigning(Frame)) {
        return (void)CallOld(Message);
      }
      Message.Result = 0;
      return;
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (!CallOld(Message)) return;
      if (ListSW) UpdateScrolls(ListSW.get(), true);
      return;
    case WM_PARENTNOTIFY: {
      const UINT event = LOWORD(Message.WParam);
      if ((event == WM_CREATE || event == WM_DESTROY) && !(ComponentState() & csLoading) &&
          !Frame->ControlState.Contains(csCreating)) {
        // A child window made or destroyed at run time: the form's adapter takes it, the bars follow.
        if (event == WM_CREATE && ThirdPartyRule()) NotifyParentForm(Frame);
        if (!CallOld(Message)) return;
        if (ListSW) UpdateScrolls(ListSW.get(), true);
        return;
      }
      break;
    }
    case WM_PRINT:
      d->FUpdating = false;
      if (ControlIsPaintable(Frame)) {
        // The children's paints may free the frame, and this adapter with it.
        const TFreeWatch self(Lifetime());
        PaintFrame(reinterpret_cast<HDC>(Message.WParam));
        if (self.Gone()) return;
        if (ListSW && Frame->HandleAllocated())
          PaintScrollBars(ListSW.get(), Frame->Handle(), -1, reinterpret_cast<HDC>(Message.WParam));
        (void)Resized();  // the last step
      }
      return;
    case CM_VISIBLECHANGED:
      d->BGChanged = true;
      if (!CallOld(Message)) return;
      Frame->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED), LPARAM(s));
      return;
    case CM_MOUSEENTER:
      if (IsDesigning(Frame)) break;
      if (!CallOld(Message)) return;
      if (TsSkinManager* m = DefaultSkinManager(); m && Frame->HandleAllocated())
        return (void)m->SetActiveControl(Frame->Handle());
      return;
    case CM_SHOWINGCHANGED:
      if (!CallOld(Message)) return;
      if (!RefreshScrolls(d, ListSW)) return;
      if (ThirdPartyRule()) NotifyParentForm(Frame);
      if (Frame->Visible()) {
        d->FUpdating = false;
        Frame->Repaint();
      }
      return;
  }
  return (void)CallOld(Message);
}

bool TsFrameAdapter::PrepareCache() {
  TsScrollWndData* d = FCommonData.get();
  d->UpdateIndexes(true);
  TacBackgroundInfo info;
  info.PleaseDraw = false;
  info.R = TRect(0, 0, Frame->Width(), Frame->Height());
  info.Offset = TPoint(Frame->Left(), Frame->Top());
  if (!Frame->Parent() || !QueryParentBgInfo(info, Frame->Parent(), false) || info.BgType == 3) {
    d->FUpdating = true;
    return false;
  }
  d->PrepareCacheBmp();
  d->FCacheBmp->SetSize(Frame->Width(), Frame->Height());
  d->FCacheBmp->Canvas()->Font()->Assign(Frame->Font());
  PaintControlItem(*d, d->GetParentCache(), d->FCacheBmp.get(), TPoint(Frame->Left(), Frame->Top()),
                   TRect(0, 0, Frame->Width(), Frame->Height()), 0, true);
  d->BGChanged = false;
  return true;
}

void TsFrameAdapter::PaintFrame(HDC DC) {
  TsScrollWndData* d = FCommonData.get();
  if (!DC || (FormAnimating && DC != d->PrintDC) || d->CheckUpdating(false)) return;
  const int saved = SaveDC(DC);
  const TacSkinRecords* s = d->SkinManager();
  const int w = Frame->Width(), h = Frame->Height();
  const TsGeneralData* g = s && s->IsValidSkinIndex(d->SkinIndex) ? &s->gd[size_t(d->SkinIndex)] : nullptr;
  const bool cached = !g || s->IsValidImgIndex(g->BorderIndex) || g->Props[0].Transparency != 100 ||
                      d->OuterEffectsAllowed();
  bool painted = true;
  if (cached) {
    bool rebuild = d->BGChanged || d->HalfVisible;
    RECT clip{};
    const bool hasClip = GetClipBox(DC, &clip) != NULLREGION;
    d->HalfVisible = d->RepaintIfMoved() && Frame->Parent() &&
                     (clip.right - clip.left != w || clip.bottom - clip.top != h);
    if (!hasClip) painted = false;
    else if (rebuild && !PrepareCache()) painted = false;
    if (painted) CopyCacheToDC(Frame, d, TPoint(0, 0), TRect(0, 0, w, h), DC, true, 0, 0);
  } else {
    // A plain fully transparent section: the parent's picture or colour.
    TacBackgroundInfo info;
    info.R = TRect(0, 0, w, h);
    info.Offset = TPoint(Frame->Left(), Frame->Top());
    if (Frame->Parent() && QueryParentBgInfo(info, Frame->Parent(), false) && info.BgType == 2 && info.Bmp) {
      BitBlt(DC, 0, 0, w, h, info.Bmp->Canvas()->Handle(), info.Offset.X, info.Offset.Y, SRCCOPY);
      d->PrepareCacheBmp();
      d->FCacheBmp->SetSize(w, h);
      BitBlt(d->FCacheBmp->Canvas()->Handle(), 0, 0, w, h, info.Bmp->Canvas()->Handle(), info.Offset.X, info.Offset.Y,
             SRCCOPY);
    } else {
      ExcludeControlsFromClip(DC, Frame, 0, 0);
      PaintSolidRect(DC, TRect(0, 0, w, h), d->GetControlColor(0));
    }
  }
  if (painted && PaintChildrenToDC(DC, Frame, false, TPoint(0, 0))) RefreshChildControls(Frame);
  RestoreDC(DC, saved);  // the caller's DC: restored whether the frame lives or not
}
