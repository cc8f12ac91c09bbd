// The mouse on a skinned frame: hit codes, the hot and pressed title
// elements, clicks carried out on release over the element that was pressed,
// double clicks, the right button and the system menu. Moving and sizing stay
// the layer's modal loop, reached through the previous window procedure.

#include <algorithm>
#include <utility>

#include "platform/win/Menu.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinMenus.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {

constexpr WPARAM SC_CONTEXTHELP = 0xF180;  // the help button's command


bool IsSysButton(int HT) {
  return HT == HTMINBUTTON || HT == HTMAXBUTTON || HT == HTCLOSE || HT == HTHELP || HT == HTMDICLOSE ||
         HT == HTMDIMAX || HT == HTMDIMIN;
}

// The hit code a button message carries (its WParam as a signed code).
int CodeOf(const TMessage& M) { return int(intptr_t(M.WParam)); }

// The screen point of a non-client mouse message.
TPoint PosOf(const TMessage& M) { return TPoint(GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)); }

// The active child of the MDI form.
HWND ActiveMDIChildHandle(TsSkinProvider* sp) {
  TCustomForm* child = sp->Form ? sp->Form->ActiveMDIChild() : nullptr;
  return child && child->HandleAllocated() ? child->Handle() : nullptr;
}

// A hidden window that holds the mouse for the rest of a press whose owner went, and drops its release. It goes
// with the release, when another window takes the mouse, or when the mouse moves with the button already up.
constexpr const char* kPressSinkClass = "TacPressSink";

LRESULT PressSinkProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      DestroyWindow(Wnd);
      return 0;
    case WM_MOUSEMOVE:
      if (!(WParam & MK_LBUTTON)) DestroyWindow(Wnd);
      return 0;
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

void SinkRestOfPress() {
  WNDCLASSEXW wc;
  if (!GetClassInfoExW(nullptr, kPressSinkClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.lpfnWndProc = PressSinkProc;
    wc.lpszClassName = kPressSinkClass;
    RegisterClassExW(&wc);
  }
  if (HWND sink = CreateWindowExW(WS_EX_TOOLWINDOW, kPressSinkClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  nullptr, nullptr))
    SetCapture(sink);
}

}  // namespace

// ---- Frame coordinates ----

void TsSkinProvider::FormOrigin(TPoint& P) {
  P = TPoint(0, 0);
  if (!Form || !Form->HandleAllocated()) return;
  HWND h = Form->Handle();
  if (FormIsMDIChild(Form)) {
    POINT c{0, 0};
    ClientToScreen(h, &c);
    P.X = c.x - SysBorderWidth(h, BorderForm, true);
    P.Y = c.y - SysBorderWidthNoEx(h, BorderForm, true);
    if (!FormIconic(Form)) P.Y -= CaptionHeight(true);
    return;
  }
  RECT r;
  GetWindowRect(h, &r);
  P = TPoint(r.left, r.top);
}

void TsSkinProvider::ScreenToFrame(int X, int Y, TPoint& P) {
  TPoint o;
  FormOrigin(o);
  P = TPoint(X - o.X, Y - o.Y);
}

// ---- Hot and pressed elements ----

namespace {

// The record of a system or user button for a code, nullptr for other codes.
TsCaptionButton* ButtonOf(TsSkinProvider* sp, int HT) {
  switch (HT) {
    case HTMINBUTTON: return &sp->ButtonMin;
    case HTMAXBUTTON: return &sp->ButtonMax;
    case HTCLOSE: return &sp->ButtonClose;
    case HTHELP: return &sp->ButtonHelp;
    case HTMDICLOSE: return &sp->MDIClose;
    case HTMDIMAX: return &sp->MDIMax;
    case HTMDIMIN: return &sp->MDIMin;
  }
  TsTitleButtons* user = sp->TitleButtons();
  if (user && HT >= HTUDBTN && HT < HTUDBTN + user->Count()) return &user->Items(HT - HTUDBTN)->Data;
  return nullptr;
}

TsTitleButton* UserButtonOf(TsSkinProvider* sp, int HT) {
  TsTitleButtons* user = sp->TitleButtons();
  return user && HT >= HTUDBTN && HT < HTUDBTN + user->Count() ? user->Items(HT - HTUDBTN) : nullptr;
}

}  // namespace

namespace {

// The alpha hint that is up goes now, as its hide timer would take it. The hint's OnHideHint runs: answers
// whether the provider Sp still lives.
[[nodiscard]] bool FireAlphaHintHideTimer(TsSkinProvider* Sp) {
  TacThreadedTimer* t = ActiveAlphaHints ? ActiveAlphaHints->HideTimerOf() : nullptr;
  if (!t || !t->OnTimer()) return true;
  const TFreeWatch self(Sp);
  (void)t->OnTimer()(t);  // the timer is not read again
  return !self.Gone();
}

}  // namespace

bool TsSkinProvider::SetHotHT(int i, bool Repaint) {
  if (i == CurrentHT() || !FDrawNonClientArea) return true;
  // A hot item of the skinned menu line is drawn normal again by the application's drawing.
  if (TMenuItem* item = std::exchange(HotItem.Item, nullptr)) {
    TBitmap* img = FCommonData->FCacheBmp.get();
    if (MenuPresent() && item->GetParentMenu() == Form->Menu() && item->OnAdvancedDrawItem && img &&
        Form->HandleAllocated()) {
      const TRect& r = HotItem.R;
      const TFreeWatch self(this);
      (void)item->OnAdvancedDrawItem(item, img->Canvas(), r, TOwnerDrawState());  // the item is not read again
      if (self.Gone()) return false;
      const TPoint at = ImageToWindow(r.TopLeft());
      HDC dc = GetWindowDC(Form->Handle());
      BitBlt(dc, at.X, at.Y, r.Width(), r.Height(), img->Canvas()->Handle(), r.Left, r.Top, SRCCOPY);
      ReleaseDC(Form->Handle(), dc);
    }
  }
  FHintTimer.reset();
  if (CurrentHT() > 0) {
    // An alpha hint of the element that goes: hidden now when nothing else gets hot, else given its time again.
    if (i <= 0) {
      if (!FireAlphaHintHideTimer(this)) return false;
    } else if (TacThreadedTimer* t = ActiveAlphaHints ? ActiveAlphaHints->HideTimerOf() : nullptr) {
      t->SetEnabled(false);
      t->SetEnabled(true);
    }
    if (TsCaptionButton* b = ButtonOf(this, CurrentHT())) {
      b->cpState = 0;
      if (TsTitleButton* u = UserButtonOf(this, CurrentHT())) HideButtonHint(u);
    }
    if (!TitleItemLeave(this, CurrentHT())) return false;
    if (Repaint && !RepaintButton(CurrentHT())) return false;
  }
  SetCurrentHT(i);
  if (biClicked || i <= 0) return true;
  TsCaptionButton* b = ButtonOf(this, i);
  if (b) {
    b->cpState = 1;
    if (TsTitleButton* u = UserButtonOf(this, i)) ShowButtonHint(u);
  } else if (!TitleBarItemOf(this, i)) {
    return true;
  } else if (!TitleItemEnter(this, i)) {
    return false;
  } else if (CurrentHT() != i) {
    return true;  // the item went with its OnMouseEnter: the one that takes its code is not hot yet
  }
  if (Repaint) {
    if (!RepaintButton(i)) return false;
    // An item that does not read as hot after its repaint (one held down) is drawn with the whole frame.
    if (TacTitleBarItem* it = TitleBarItemOf(this, i); it && it->State() != 1) {
      // The frame's repaint runs the form's OnPaint and the item's OnDrawItem, which may free either.
      const TFreeWatch item(it->Lifetime());
      it->SetState(0);
      if (!UpdateNonClient()) return false;
      if (item.Gone()) return true;
      it->SetState(1);
    }
  }
  // The layer tells a window when the mouse leaves it only when asked: the
  // window the mouse is over, which with extended borders is the border window.
  if (Form->HandleAllocated()) {
    TRACKMOUSEEVENT t{};
    t.cbSize = sizeof(t);
    t.dwFlags = TME_LEAVE | TME_NONCLIENT;
    t.hwndTrack = Form->Handle();
    if (BorderForm && BorderForm->AForm && BorderForm->AForm->HandleAllocated()) {
      POINT c{};
      GetCursorPos(&c);
      if (WindowFromPoint(c) == BorderForm->AForm->Handle()) t.hwndTrack = BorderForm->AForm->Handle();
    }
    TrackMouseEvent(&t);
  }
  return true;
}

bool TsSkinProvider::SetPressedHT(int HT) {
  bool holds = true;
  switch (HT) {
    case HTMAXBUTTON: holds = MaximizeActs(true); break;
    case HTCLOSE: holds = SystemMenu && SystemMenu->EnabledClose(); break;
  }
  // Marked and holding the mouse before the first repaint or the press's own handler runs the program's code:
  // a release handled meanwhile is this press's, wherever it happens, and ends it. A tab is not held pressed,
  // and an item that drops a menu gives the mouse to its menu.
  const TacTitleBarItem* item = TitleBarItemOf(this, HT);
  const bool early = holds && !(item && (item->Style() == bsTab || (item->DropdownMenu() &&
                                                                    item->DropdownMenu()->Items()->Count() > 0)));
  if (early) {
    biClicked = true;
    MarkTitleElement(FPressed, HT);
    FollowPressWithCapture();
  }
  if (HT != CurrentHT() && CurrentHT() != 0) {
    if (TsCaptionButton* b = ButtonOf(this, CurrentHT())) {
      b->cpState = 0;
      if (!RepaintButton(CurrentHT())) return false;
    } else if (TacTitleBarItem* it = TitleBarItemOf(this, CurrentHT())) {
      it->SetState(0);
      HideTitleItemHint(it);
      if (!RepaintButton(CurrentHT())) return false;
    }
  }
  if (!holds) {
    SetCurrentHT(0);
    return true;
  }
  if (early && !biClicked) return true;  // its release came while the element before was drawn
  SetCurrentHT(HT);
  TsCaptionButton* b = ButtonOf(this, HT);
  if (HT == HTMDIMAX && (!SystemMenu || !SystemMenu->EnabledMax())) b = nullptr;
  if (b) {
    b->cpState = 2;
  } else if (TacTitleBarItem* it = TitleBarItemOf(this, HT)) {
    it->SetState(2);
    HideTitleItemHint(it);
    if (it->Style() == bsTab) {
      // A tab is not held pressed: its fade ends and no element counts as pressed.
      delete std::exchange(it->Timer, nullptr);
      SetCurrentHT(-1);
      return true;
    }
  }
  biClicked = true;
  MarkTitleElement(FPressed, HT);
  return RepaintButton(HT);
}

// ---- Title elements by what they are ----

int TacTitleMark::Code() const {
  if (!FElement) return FCode;
  return Element() ? FBase + FElement->Index() : 0;
}

const TCollectionItem* TacTitleMark::Element() const {
  return FElement && !FWatch->Gone() && FElement->Collection() == FCollection ? FElement : nullptr;
}

void TacTitleMark::Set(int Code, TCollectionItem* Element, int Base) {
  FWatch.reset();
  FCode = Code;
  FElement = Element;
  FCollection = Element ? Element->Collection() : nullptr;
  FBase = Base;
  if (Element) FWatch.emplace(Element->Lifetime());
}

void TsSkinProvider::MarkTitleElement(TacTitleMark& Mark, int HT) {
  if (TsTitleButton* u = UserButtonOf(this, HT)) return Mark.Set(HT, u, HTUDBTN);
  if (TacTitleBarItem* it = TitleBarItemOf(this, HT)) return Mark.Set(HT, it, HTTITLEITEM);
  Mark.Set(HT);
}

void TsSkinProvider::SetPressedItem(TacTitleBarItem* Item) {
  if (Item) return FPressed.Set(HTTITLEITEM + Item->Index(), Item, HTTITLEITEM);
  FPressed.Clear();
}

bool TsSkinProvider::ForgetPress() {
  auto* it = dynamic_cast<TacTitleBarItem*>(const_cast<TCollectionItem*>(FPressed.Element()));
  const int code = PressedHT();
  biClicked = false;
  FPressed.Clear();
  ++FPressEnds;
  if (!it || !it->Pressed()) return true;
  it->EndPress();
  return FormDestroying() || !FCommonData || !FCommonData->Skinned() || RepaintButton(code);
}

void TsSkinProvider::TitleElementGoes(const TCollectionItem* Element) {
  if (FPressed.Element() == Element) {
    biClicked = false;
    FPressed.Clear();
  }
  if (FHot.Element() == Element) FHot.Clear();
}

// ---- Hit test ----

bool TsSkinProvider::ResolveHitCode(int& Code, LPARAM ScreenPos) {
  if (Code != -1 || !BorderForm || !BorderForm->AForm || !BorderForm->AForm->HandleAllocated()) return true;
  TMessage m = MakeMessage(WM_NCHITTEST, 0, ScreenPos);
  const TFreeWatch self(this);
  // A border form that went with the skin leaves the code at -1, over no element.
  if (!BorderForm->AskHitTest(m, Code)) Code = -1;
  return !self.Gone();
}

void TsSkinProvider::WMNCHitTest(TMessage& Message) {
  if (!CheckRTInit(Message)) return;
  if (CaptionHeight(true) == 0 || !FDrawNonClientArea) {
    return (void)CallOld(Message);
  }
  const int code = HitTest(Message);
  if ((code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE) && FormIsMDIChild(Form)) UpdateSysMenuStyle(true);
  const bool system = code == HTNOWHERE || code == HTCLIENT || code == HTCAPTION || code == HTMENU ||
                      (code >= HTLEFT && code <= HTBOTTOMRIGHT);
  if (!system) {
    Message.Result = code;
    return;
  }
  const TacSkinRecords* s = Skin();
  const int grip = s ? s->ConstData.GripRightBottom : -1;
  if (GripVisible() && s && s->IsValidImgIndex(grip)) {
    TPoint g = GripPos(grip);
    if (BorderForm) {
      const TRect sh = ShadowSize();
      g.X -= DiffBorder(BorderForm) + sh.Left;
      g.Y -= DiffTitle(BorderForm) + sh.Top;
    }
    TPoint p;
    ScreenToFrame(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam), p);
    if (p.X > g.X && p.Y > g.Y) {
      Message.Result = HTBOTTOMRIGHT;
      return;
    }
  }
  return (void)CallOld(Message);
}

// ---- Moves and leaves ----

void TsSkinProvider::WMNCMouseMove(TMessage& Message) {
  if (!Form->Enabled()) return;
  if (TsSkinManager* m = Manager()) {
    // The control the mouse left fades back, whose picture runs the program's code: it may free this form.
    const TFreeWatch self(this);
    (void)m->SetActiveControl(Form->Handle());
    if (self.Gone()) return;
  }
  TMessage hit = MakeMessage(WM_NCHITTEST, 0, Message.LParam);
  const int code = HitTest(hit);
  Message.WParam = WPARAM(code);
  const bool element = IsSysButton(code) || (code >= HTUDBTN && code <= HTUDBTN + 100) ||
                       (code >= HTTITLEITEM && code <= HTTITLEITEM + 100);
  // A menu-line item's drawing as it goes hot may free the provider, or only the picture it was drawn into.
  const TFreeWatch self(this);
  if (!TrackMenuLine(code, Message.LParam) && self.Gone()) return;
  if (element) {
    return (void)SetHotHT(code, true);
  }
  if (!SetHotHT(0, true)) return;
  return (void)CallOld(Message);
}

void TsSkinProvider::WMMouseMove(TMessage& Message) {
  if (!CallOld(Message)) return;
  if (!SetHotHT(0, true)) return;
  const TFreeWatch self(this);
  if (!SetHotMenuItem(-1) && self.Gone()) return;
  if (TsSkinManager* m = DefaultSkinManager(); m && !(ComponentState() & csDesigning) && Form->HandleAllocated())
    return (void)m->SetActiveControl(Form->Handle());
}

bool TsSkinProvider::MouseLeavesTitle(bool EndHot) {
  if (EndHot && !SetHotHT(-1, true)) return false;
  // A press in progress ends at its release: the mouse leaving the form (or a hot fade that lost the pressed
  // element, moved by its own press) does not end it while the left button is down, nor does its coming back.
  return (GetKeyState(VK_LBUTTON) & 0x8000) || ForgetPress();
}

void TsSkinProvider::WMMouseLeave(TMessage& Message) {
  // With a border window, a hot title-bar item keeps its state until the border window says otherwise.
  if (!MouseLeavesTitle(!(BorderForm && CurrentHT() >= HTTITLEITEM))) return;
  const TFreeWatch self(this);
  if (!SetHotMenuItem(-1) && self.Gone()) return;
  return (void)CallOld(Message);
}

void TsSkinProvider::CMMouseEnter(TMessage& Message) {
  // A press whose release came off the form ends here, the button now up.
  if (!MouseLeavesTitle(BorderForm != nullptr)) return;
  if (!CallOld(Message)) return;
  if (TsSkinManager* m = Manager(); m && Form->HandleAllocated()) {
    // The control the mouse left fades back, whose picture runs the program's code: it may free this form.
    const TFreeWatch self(this);
    (void)m->SetActiveControl(Form->Handle());
    if (self.Gone()) return;
  }
  // A region the border window's mouse handling left with a hole is rebuilt, unless the form is being sized.
  if (BorderForm && BorderForm->ResetRgn && !(FFormState & FS_SIZING)) BorderForm->UpdateRgn();
}

void TsSkinProvider::WMSetCursor(TMessage& Message) {
  // A title-bar item keeps the cursor it set when it became hot.
  if (TitleBarItemOf(this, CurrentHT())) return;
  return (void)CallOld(Message);
}

// ---- Left button ----

void TsSkinProvider::WMNCLButtonDown(TMessage& Message) {
  int code = CodeOf(Message);
  const TPoint pos = PosOf(Message);
  TPoint o;
  if (!FDrawNonClientArea || (Application && Application->Terminated())) {
    if (code != HTSYSMENU) {
      return (void)CallOld(Message);
    }
    if (!SetHotHT(0, true)) return;
    biClicked = false;
    FormOrigin(o);
    HWND h = Form->Handle();
    if (FormIsMDIChild(Form)) return (void)DropSysMenu(o.X, o.Y + CaptionHeight(true) + 4);
    return (void)DropSysMenu(o.X + SysBorderWidth(h, BorderForm, true),
                             o.Y + BorderHeight(true) + FIconRect.Height() + SysBorderWidthNoEx(h, BorderForm, true));
  }
  // A press anywhere on the frame closes the popup forms that are open.
  CloseSharedPopups();
  if (BorderForm) {
    // The border window's own code for its frame goes to the system as it is.
    if (code == HTOBJECT) {
      return (void)CallOld(Message);
    }
    // The code the border window computes is the one the system's move and size loops act on too.
    if (!ResolveHitCode(code, Message.LParam)) return;
    Message.WParam = WPARAM(code);
  }
  if (code == HTSYSMENU) {
    Message.Result = 0;
    if (!CallOld(Message)) return;
    if (Message.Result != 0) return;
    if (!SetHotHT(0, true)) return;
    biClicked = false;
    TsSkinManager* m = Manager();
    if (!m || !m->SkinnedPopups()) {
      // A double click meanwhile closes the form (its code may free it) and drops no menu, nor does a
      // press that a later click on the icon followed: the latest drops it.
      const TFreeWatch self(this);
      const unsigned mine = ++FIconClicks;
      WaitProcessingMessages(200);
      if (self.Gone() || FIconClicks != mine || FCommonData->Updating()) return;
    }
    FormOrigin(o);
    HWND h = Form->Handle();
    if (!FormIsMDIChild(Form))
      return (void)DropSysMenu(o.X + SysBorderWidth(h, BorderForm, false),
                               o.Y + BorderHeight(true) + FIconRect.Height() + SysBorderWidthNoEx(h, BorderForm, true));
    if (MDISkinProvider) return (void)DropSysMenu(o.X, o.Y + SysCaptionHeight(Form) + 4 - (FormIconic(Form) ? 16 : 0));
    return;
  }
  if (code == HTMENU) {
    return (void)CallOld(Message);
  }
  if (IsSysButton(code)) {
    if (code == HTMDIMIN && ChildProvider && ChildProvider->SystemMenu &&
        !(ChildProvider->SystemMenu->EnabledMin() && ChildProvider->SystemMenu->EnabledRestore()))
      return;
    return (void)SetPressedHT(code);
  }
  if (TsTitleButton* u = UserButtonOf(this, code)) {
    if (!SetPressedHT(code)) return;
    if (u->MouseDown(mbLeft, TShiftState(), pos.X, pos.Y)) HideButtonHint(u);
    return;
  }
  if (code >= HTTITLEITEM && code <= HTTITLEITEM + 255 && FTitleBar) {
    if (!FireAlphaHintHideTimer(this)) return;
    // An item's drop-down menu is drawn skinned when the manager skins popups.
    TacTitleBarItem* it = TitleBarItemOf(this, code);
    TsSkinManager* m = Manager();
    if (it && m && m->SkinnedPopups() && m->SkinableMenus() && it->DropdownMenu() &&
        (it->Style() == bsButton || it->Style() == bsMenu))
      m->SkinableMenus()->HookPopupMenu(it->DropdownMenu(), true);
    (void)TitleItemPress(this, code, pos);  // the last step: it marks the item it pressed
    return;
  }
  // Anything else: the caption, the borders, the client.
  if (FormIconic(Form)) {
    Form->Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, Message.LParam);
    return;
  }
  if (!SetHotHT(0, true)) return;
  if (FormZoomed(Form)) {
    TPoint p;
    ScreenToFrame(pos.X, pos.Y, p);
    if (p.Y <= SysBorderWidthNoEx(Form->Handle(), BorderForm, true) + CaptionHeight(true)) {
      if (!CallOld(Message)) return;
      if (Form->Enabled() && !Form->Active() && Form->CanFocus()) Form->SetFocus();
      return;
    }
  }
  BOOL fullDrag = FALSE;
  SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &fullDrag, 0);
  // The forms glued to this one as they lie now, before the move.
  CollectGluedForms();
  TsSkinManager* m = Manager();
  if (fullDrag && code == HTCAPTION && !FormIsMDIChild(Form) && m && m->AnimEffects.BlendOnMoving.Active &&
      m->AnimEffects.BlendOnMoving.BlendValue != 255 && AllowBlendOnMoving) {
    StartMoveWithBlend();
    return;
  }
  return (void)CallOld(Message);
}

bool TsSkinProvider::SendToForm(UINT Msg, WPARAM WParam, LPARAM LParam) {
  const TFreeWatch self(this);
  SendSkinMessage(Form->Handle(), Msg, WParam, LParam);
  return !self.Gone();
}

void TsSkinProvider::FollowPressWithCapture() {
  if (!Form->HandleAllocated()) return;
  const HWND h = Form->Handle();
  // Only while the button is down: a release already made went where the mouse was.
  // Skinned or not: a press whose skin went in its own handler is ended by its release all the same.
  const bool pressing = biClicked && PressedHT() != 0 && (GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  if (pressing && !FPressCaptured) {
    FPressCaptured = true;
    SetCapture(h);
  } else if (!pressing && FPressCaptured) {
    FPressCaptured = false;
    if (GetCapture() == h) ReleaseCapture();
  }
}

bool TsSkinProvider::LetGoOfPressCapture(bool OwnerGoes) {
  if (!std::exchange(FPressCaptured, false) || !Form || !Form->HandleAllocated()) return true;
  const HWND capture = GetCapture();
  // The layer lets the capture of a window that is hidden or goes go by itself.
  if (capture != Form->Handle() && !(OwnerGoes && !capture)) return true;
  const TFreeWatch self(this);
  // The form's own code sees the capture go. Let go while the button is down, it would give the release to the
  // window under the mouse, as a press of that window's: a press whose owner goes ends in no window.
  if (OwnerGoes && (GetAsyncKeyState(VK_LBUTTON) & 0x8000)) SinkRestOfPress();
  else if (capture) ReleaseCapture();
  return !self.Gone();
}

bool TsSkinProvider::EndPressCapture(bool OwnerGoes) {
  if (!ForgetPress() || !LetGoOfPressCapture(OwnerGoes)) return false;
  // Nothing is drawn by a provider that goes or no longer skins its form.
  if (FormDestroying() || !FCommonData || !FCommonData->Skinned()) return true;
  return SetHotHT(0, true);
}

bool TsSkinProvider::ReleaseUnderPressCapture(TMessage& Message) {
  if (Message.Msg != WM_LBUTTONUP || !FPressCaptured || !Form->HandleAllocated()) return false;
  const HWND h = Form->Handle();
  POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
  ClientToScreen(h, &p);
  const LPARAM at = MAKELPARAM(p.x, p.y);
  const HWND under = WindowFromPoint(p);
  const bool overBorder = BorderForm && BorderForm->AForm && BorderForm->AForm->HandleAllocated() &&
                          under == BorderForm->AForm->Handle();
  int code = HTNOWHERE;
  if (overBorder) {
    code = -1;
    if (!ResolveHitCode(code, at)) code = HTNOWHERE;  // the caller watches the provider
  } else if (under == h) {
    TMessage hit = MakeMessage(WM_NCHITTEST, 0, at);
    code = HitTest(hit);
  }
  Message.Msg = WM_NCLBUTTONUP;
  Message.WParam = WPARAM(code);
  Message.LParam = at;
  return true;
}

void TsSkinProvider::WMNCLButtonUp(TMessage& Message) {
  // The release of a title element's press, wherever it happened, is the frame's.
  {
    const TFreeWatch self(this);
    (void)ReleaseUnderPressCapture(Message);  // whether it was one is not needed here
    if (self.Gone()) return;
  }
  if (!FDrawNonClientArea || !Form->Enabled()) {
    return (void)CallOld(Message);
  }
  // A client-area release carries key states, never a hit code.
  int code = Message.Msg == WM_LBUTTONUP ? HTCLIENT : CodeOf(Message);
  if (BorderForm && !ResolveHitCode(code, Message.LParam)) return;
  const TPoint pos = PosOf(Message);
  // The pressed element where it sits now: the program's code its press ran may have moved it.
  const int pressed = PressedHT();
  const bool held = biClicked;
  const bool clicked = held && code != 0 && code == pressed;
  // The release ends the press before its click or anything else runs the program's code, which may take a new
  // press meanwhile: that one is a press of its own. A clicked item keeps its own pressed flag for its click.
  if (clicked) {
    biClicked = false;
    FPressed.Clear();
    ++FPressEnds;
  } else if (!ForgetPress()) {
    return;
  }
  if (!LetGoOfPressCapture()) return;
  if (held && code != pressed && (IsSysButton(code) || UserButtonOf(this, code))) {
    // Released over another element than the one pressed: nothing is carried out.
    if (!SetHotHT(0, true)) return;
    return (void)CallOld(Message);
  }
  HWND h = Form->Handle();
  switch (code) {
    case HTMINBUTTON: {
      TPoint p;
      if (BorderForm) {
        RECT r;
        GetWindowRect(BorderForm->AForm && BorderForm->AForm->HandleAllocated() ? BorderForm->AForm->Handle() : h, &r);
        p = TPoint(pos.X - r.left, pos.Y - r.top);
      } else {
        ScreenToFrame(pos.X, pos.Y, p);
      }
      if (!clicked || !ButtonMin.cpRect.Contains(p)) {
        if (!SetHotHT(0, true)) return;
        return (void)CallOld(Message);
      }
      if (!SetHotHT(0, true)) return;
      // No taskbar here: a minimised main form stays as its title, whose button (restore glyph) restores it.
      if (Application && Application->MainForm() == Form && !FormIconic(Form)) {
        SkipAnimation = true;
        if (!SendToForm(WM_SYSCOMMAND, SC_MINIMIZE, 0)) return;
        SkipAnimation = false;
      } else if (!SendToForm(WM_SYSCOMMAND, FormIconic(Form) ? SC_RESTORE : SC_MINIMIZE, 0)) {
        return;
      }
      SetBGChanged(true);
      break;
    }
    case HTMAXBUTTON:
      if (!MaximizeActs(true)) break;
      if (clicked) {
        if (!SetHotHT(0, true)) return;
        RgnChanged = true;
        if (FormIsMDIChild(Form)) ChildProvider = nullptr;
        if (!SendToForm(WM_SYSCOMMAND, FormZoomed(Form) ? SC_RESTORE : SC_MAXIMIZE, 0)) return;
        if (SystemMenu) SystemMenu->UpdateItems(false);
      } else {
        if (!SetHotHT(0, true)) return;
        if (!CallOld(Message)) return;
      }
      break;
    case HTCLOSE:
      if (!SystemMenu || !SystemMenu->EnabledClose() || !clicked) break;
      ButtonClose.cpState = 0;
      if (!SendToForm(WM_SYSCOMMAND, SC_CLOSE, 0) || FormDestroying()) return;
      KillAnimations();
      if (Form->HandleAllocated() && Form->Visible() && FCommonData && !SetHotHT(0, true)) return;
      break;
    case HTHELP:
      if (clicked) {
        if (!SendToForm(WM_SYSCOMMAND, SC_CONTEXTHELP, 0)) return;
        if (!SetHotHT(0, true)) return;
        if (SystemMenu) SystemMenu->UpdateItems(false);
        Form->Perform(WM_NCPAINT, 0, 0);
      } else {
        if (!SetHotHT(0, true)) return;
      }
      break;
    case HTMDICLOSE:
    case HTMDIMAX:
    case HTMDIMIN:
      // MDI: the buttons of a maximized child in the menu line act on the active child.
      if (clicked) {
        if (HWND child = ActiveMDIChildHandle(this)) {
          if (code == HTMDIMIN && MDISkinProvider) MDISkinProvider->SkinData()->BeginUpdate();
          SendMessageW(child, WM_SYSCOMMAND,
                       code == HTMDICLOSE ? SC_CLOSE : code == HTMDIMAX ? SC_RESTORE : SC_MINIMIZE, 0);
        }
      }
      if (!SetHotHT(0, code == HTMDIMIN)) return;
      break;
    default:
      if (TsTitleButton* u = UserButtonOf(this, code)) {
        if (clicked) {
          // The button may go alone (taken out of the collection) or with its provider.
          const TFreeWatch self(this);
          if (!u->MouseUp(mbLeft, TShiftState(), pos.X, pos.Y) && self.Gone()) return;
        }
        if (!SetHotHT(0, true)) return;
        break;
      }
      if (code >= HTTITLEITEM && code <= HTTITLEITEM + 255 && FTitleBar) {
        if (!TitleItemRelease(this, code, pos, clicked)) return;
        break;
      }
      if (FormIconic(Form) && MDISkinProvider && FormIsMDIChild(Form)) {
        TPoint o;
        FormOrigin(o);
        POINT c;
        GetCursorPos(&c);
        return (void)DropSysMenu(o.X, c.y);
      } else {
        if (!CallOld(Message)) return;
      }
  }
}

void TsSkinProvider::WMNCLButtonDblClk(TMessage& Message) {
  const int code = CodeOf(Message);
  // The second press of a quick pair on a title button or a title-bar item is a press like the first: a
  // click that follows the element's last one closely (a minimise, then a restore the program posted; a
  // tab or a button item clicked twice) is not lost. The icon's double click closes the form (below).
  if (IsSysButton(code) || UserButtonOf(this, code) ||
      (code >= HTTITLEITEM && code <= HTTITLEITEM + 255 && FTitleBar))
    return WMNCLButtonDown(Message);
  switch (code) {
    case HTCAPTION: {
      const bool iconic = FormIconic(Form);
      if (CaptionDblClickActs()) {
        if (!SendToForm(WM_SYSCOMMAND, FormZoomed(Form) || iconic ? SC_RESTORE : SC_MAXIMIZE, 0)) return;
        if (SystemMenu) SystemMenu->UpdateItems(false);
      } else if (iconic) {
        if (!SendToForm(WM_SYSCOMMAND, SC_RESTORE, 0)) return;
        if (SystemMenu) SystemMenu->UpdateItems(false);
      }
      Message.WParam = 0;
      return;
    }
    case HTSYSMENU: {
      ++FIconClicks;  // the press waiting for it drops no menu, whether the close is refused or not
      Form->Close();
      return;
    }
  }
  return (void)CallOld(Message);
}

// ---- Right button ----

void TsSkinProvider::WMNCRButtonDown(TMessage& Message) {
  const int code = CodeOf(Message);
  if (code == HTCAPTION || code == HTSYSMENU) {
    RightPressed = true;
    return;
  }
  if (code >= HTTITLEITEM && code <= HTTITLEITEM + 255 && FTitleBar) {
    RightPressed = true;
    (void)TitleItemRightPress(this, code, PosOf(Message));  // the last step
    return;
  }
  return (void)CallOld(Message);
}

void TsSkinProvider::WMNCRButtonUp(TMessage& Message) {
  if (!HaveBorder(this)) {
    if (!CallOld(Message)) return;
    RightPressed = false;
    return;
  }
  int code = CodeOf(Message);
  if (BorderForm && code == -1) {
    if (!ResolveHitCode(code, Message.LParam)) return;
  } else {
    TMessage hit = MakeMessage(WM_NCHITTEST, 0, Message.LParam);
    code = HitTest(hit);
  }
  Message.WParam = WPARAM(code);
  if ((code == HTCAPTION || code == HTSYSMENU) && RightPressed) {
    if (!SetHotHT(0, true)) return;
    biClicked = false;
    RightPressed = false;
    const TPoint p = PosOf(Message);
    if (!DropSysMenu(p.X, p.Y)) return;
  } else if (TitleBarItemOf(this, code) && !TitleItemRightRelease(this, code, PosOf(Message))) {
    return;
  }
  RightPressed = false;
}

// ---- System menu ----

bool TsSkinProvider::DropSysMenu(int X, int Y) {
  if (!SystemMenu && !PrepareForm()) return false;
  if (!SystemMenu || !Form->HandleAllocated()) return true;
  if (GetActiveWindow() != Form->Handle()) return true;
  // The menu's loop runs the program's code, which may free the form with its provider.
  const TFreeWatch self(Lifetime());
  TsSkinManager* m = Manager();
  if (m && m->SkinnedPopups()) {
    SystemMenu->UpdateItems(SystemMenu->ExtItemsCount > 0 || (FSysSubMenu && FSysSubMenu->PopupMenu));
    // The skin items are built afresh each time (the old set goes first).
    if (MakeSkinMenu && SystemMenu->Items()->Count() > 0) SystemMenu->MakeSkinItems();
    if (m->SkinableMenus()) m->SkinableMenus()->HookPopupMenu(SystemMenu, true);
    return SystemMenu->Popup(X, Y) || !self.Gone();
  }
  // The system's own menu, its items enabled as the skinned one would show them.
  HWND h = Form->Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
  if (self.Gone()) return false;
  HMENU menu = GetSystemMenu(h, FALSE);
  auto able = [&](UINT cmd, bool on) { EnableMenuItem(menu, cmd, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  const bool iconic = FormIconic(Form);
  able(SC_RESTORE, SystemMenu->VisibleRestore() && SystemMenu->EnabledRestore());
  able(SC_MOVE, SystemMenu->EnabledMove() && !iconic);
  able(SC_SIZE, SystemMenu->VisibleSize() && SystemMenu->EnabledSize() && Form->WindowState() == wsNormal);
  able(SC_MINIMIZE, SystemMenu->VisibleMin() && SystemMenu->EnabledMin());
  able(SC_MAXIMIZE, SystemMenu->VisibleMax() && SystemMenu->EnabledMax());
  able(SC_CLOSE, SystemMenu->VisibleClose() && SystemMenu->EnabledClose());
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VISIBLE);
  if (self.Gone()) return false;
  const int cmd = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, X, Y, 0, h, nullptr));
  if (cmd > 0) PostMessageW(h, WM_SYSCOMMAND, WPARAM(cmd), 0);  // the form's window, whatever became of it
  return !self.Gone();
}
