// Tab and page controls, status bars, tool bars and tree views.

#include "platform/vcl/ComCtrls.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"

namespace {

// Runs Paint with the canvas on a DC the window layer handed over. Paint runs the program's drawing, which may
// free the control (and its canvas) or its form: it answers whether the control lives.
void PaintOn(TControlCanvas* Canvas, HDC dc, const std::function<bool()>& Paint) {
  Canvas->SetPaintHandle(dc);
  // The canvas belongs to the control. When Paint answers false it may be freed already, so the DC
  // is taken back only from a living one.
  if (Paint()) Canvas->SetPaintHandle(nullptr);
}

}  // namespace

// ---- TCustomTabControl ----

TCustomTabControl::TCustomTabControl(TComponent* AOwner)
    : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {
  FWidth = 289;
  FHeight = 193;
  FTabStop = true;
}

// The window goes here, while FCanvas and this class's message handling still exist. By the time
// the base destructor runs, both are gone.
TCustomTabControl::~TCustomTabControl() { DestroyHandle(); }

// The fields become window styles, which are read when the window is made; that is why their
// setters recreate it. TCS_BOTTOM and TCS_RIGHT are the same bit, and TCS_VERTICAL decides which
// of the two it means. tpTop adds no style.
void TCustomTabControl::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, WC_TABCONTROLW);
  Params.Style |= WS_CLIPCHILDREN;
  if (FMultiLine) Params.Style |= TCS_MULTILINE;
  if (FOwnerDraw) Params.Style |= TCS_OWNERDRAWFIXED;
  if (FStyle == tsButtons) Params.Style |= TCS_BUTTONS;
  if (FStyle == tsFlatButtons) Params.Style |= TCS_BUTTONS | TCS_FLATBUTTONS;
  if (FTabPosition == tpBottom) Params.Style |= TCS_BOTTOM;
  if (FTabPosition == tpLeft) Params.Style |= TCS_VERTICAL;
  if (FTabPosition == tpRight) Params.Style |= TCS_VERTICAL | TCS_RIGHT;
}

// A new window has no tabs. The texts and the selection live in the fields, so they are sent again
// each time the window is recreated.
void TCustomTabControl::CreateHandleDone() {
  // The tabs' layout runs the program's code (the pages' OnResize), which may free this control.
  const TFreeWatch self(this);
  SendTabs();
  if (self.Gone()) return;
  Realign();
}

// Replaces all the window's tabs by FTabTexts. Without a window it does nothing: the fields hold
// the state until CreateHandleDone calls it. The layout comes last, because the tabs' number and
// size change the display area and because the layout may free the control.
void TCustomTabControl::SendTabs() {
  if (!FHandle) return;
  SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < FTabTexts.size(); ++i) {
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(FTabTexts[i].c_str());
    SendMessageW(FHandle, TCM_INSERTITEMW, i, LPARAM(&item));
  }
  // Deleting the items lost the selection, so it is set again; -1 selects no tab. The window sends
  // no TCN_SELCHANGE for this message, so OnChange is not raised by it.
  SendMessageW(FHandle, TCM_SETCURSEL, WPARAM(FTabIndex), 0);
  Realign();
}

// An index past the last text becomes -1. With three texts, 2 selects the last one and 3 selects
// none.
void TCustomTabControl::SetTabTexts(const std::vector<String>& Texts, int Selected) {
  FTabTexts = Texts;
  FTabIndex = Selected < int(Texts.size()) ? Selected : -1;
  SendTabs();
}

// While there is a window, it knows the selection, since the user may have clicked another tab.
// The answer is also stored in FTabIndex, which TPageControl::Change and the recreation of the
// window rely on.
int TCustomTabControl::SelectedTab() {
  if (FHandle) FTabIndex = int(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0));
  return FTabIndex;
}

// An index outside the texts selects no tab. Neither CanChange nor Change is called here, so the
// program's own choice does not raise the events.
void TCustomTabControl::SelectTab(int Index) {
  FTabIndex = Index >= 0 && Index < int(FTabTexts.size()) ? Index : -1;
  if (FHandle) SendMessageW(FHandle, TCM_SETCURSEL, WPARAM(FTabIndex), 0);
}

// Without a window and without a parent, the window is not asked and the rectangle stays all zero.
TRect TCustomTabControl::TabRect(int Index) {
  RECT r{};
  if (HandleAllocated() || Parent()) SendMessageW(Handle(), TCM_GETITEMRECT, WPARAM(Index), LPARAM(&r));
  return TRect(r.left, r.top, r.right, r.bottom);
}

// With FALSE, TCM_ADJUSTRECT turns the window's rectangle into the area left beside the tabs,
// where the pages go. Before the window exists, Rect stays whole; CreateHandleDone lays out again
// once it does.
void TCustomTabControl::AdjustClientRect(TRect& Rect) {
  if (!FHandle) return;
  RECT r{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom};
  SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, LPARAM(&r));
  Rect = TRect(r.left, r.top, r.right, r.bottom);
}

// The change is allowed unless a handler says otherwise. The answer is a local variable, so
// returning it touches nothing of a control the handler may have freed.
bool TCustomTabControl::CanChange() {
  bool allow = true;
  if (OnChanging) (void)OnChanging(this, allow);
  return allow;
}

void TCustomTabControl::Change() {
  if (OnChange) (void)OnChange(this);
}

// For properties that are window styles: CreateParams reads the field, so a new value needs a new
// window. Setting the same value returns early and spares the recreation.
#define SETTER(Class, Name, Type, Field) \
  void Class::Set##Name(Type Value) {    \
    if (Value == Field) return;          \
    Field = Value;                       \
    RecreateWnd();                       \
  }
SETTER(TCustomTabControl, TabPosition, TTabPosition, FTabPosition)
SETTER(TCustomTabControl, Style, TTabStyle, FStyle)
SETTER(TCustomTabControl, MultiLine, bool, FMultiLine)
SETTER(TCustomTabControl, OwnerDraw, bool, FOwnerDraw)

void TCustomTabControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_NOTIFY: {
      const UINT code = reinterpret_cast<NMHDR*>(Message.LParam)->code;
      if (code == TCN_SELCHANGING) {
        // For TCN_SELCHANGING a nonzero result keeps the old tab, so a refusal turns into 1.
        Message.Result = CanChange() ? 0 : 1;
        return;
      }
      if (code == TCN_SELCHANGE) {
        // Called for its effect: it reads the tab the user picked into FTabIndex.
        // TPageControl::Change looks there, so this must come before Change.
        SelectedTab();
        Change();
        return;
      }
      break;
    }
    case CN_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
      const TRect r(di->rcItem.left, di->rcItem.top, di->rcItem.right, di->rcItem.bottom);
      // The tab's number in itemID counts the tabs sent to the window; in a page control, pages
      // with hidden tabs are not among them. With no handler the lambda answers true, as nothing
      // ran that could free the control.
      PaintOn(FCanvas.get(), di->hDC, [&] {
        return !OnDrawTab || OnDrawTab(this, int(di->itemID), r, (di->itemState & ODS_SELECTED) != 0);
      });
      Message.Result = TRUE;
      return;
    }
    case WM_SIZE: {
      // Laying out the pages may free the control.
      const TFreeWatch self(this);
      TWinControl::WndProc(Message);
      // The size of the display area follows the window's new size, so the children are laid out
      // after the base class has handled the message.
      if (!self.Gone()) Realign();
      return;
    }
  }
  TWinControl::WndProc(Message);
}

// ---- TTabControl ----

TTabControl::TTabControl(TComponent* AOwner) : TCustomTabControl(AOwner), FTabs(std::make_unique<TStringList>()) {
  // A change in the list sends all the texts anew. When nothing is selected, the first tab becomes
  // selected: adding "A" to an empty list selects 0. If the last of three tabs is selected and its
  // text is deleted, index 2 is past the two texts left, so SetTabTexts selects none, and the next
  // change picks 0.
  FTabs->OnChange = [this](TObject*) {
    std::vector<String> texts;
    for (int i = 0; i < FTabs->Count(); ++i) texts.push_back(FTabs->Strings(i));
    SetTabTexts(texts, FTabIndex < 0 && !texts.empty() ? 0 : FTabIndex);
  };
}

// The window must go before FTabs, a member of this class, is destroyed; the base destructor would
// come too late.
TTabControl::~TTabControl() { DestroyHandle(); }

int TTabControl::TabIndex() { return SelectedTab(); }
void TTabControl::SetTabIndex(int Value) { SelectTab(Value); }

// ---- TTabSheet ----

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  FVisible = false;  // the page control shows the active one
  FAlign = alClient;
}

// Takes the page out of its control's list, which would otherwise keep a pointer to a freed page.
// If the control went first, it has already cleared FPageControl and this returns at once.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

// Keeps the parent and the page control in step. A TPageControl as parent also lists the page;
// another kind of parent, or nullptr, leaves it in no list. The steps are: place the page, leave
// the old control, then join the new one.
void TTabSheet::SetParent(TWinControl* AParent) {
  {
    // Placing the page runs the program's code (the layout), which may free it.
    const TFreeWatch self(this);
    TWinControl::SetParent(AParent);
    if (self.Gone()) return;
  }
  auto* pc = dynamic_cast<TPageControl*>(AParent);
  if (pc == FPageControl) return;
  if (TPageControl* old = std::exchange(FPageControl, nullptr)) {
    // Taking the page out shows another page of the old control, which runs the program's code: it
    // may free this page or the new control, or place this page itself. Meanwhile the page belongs to
    // no control, so placing it there lists it once; whatever that code did stands.
    const TFreeWatch self(this), target(pc);
    old->RemovePage(this);
    if (self.Gone() || (pc && target.Gone()) || FPageControl || Parent() != AParent) return;
  }
  // Set before InsertPage, because that updates the tabs and asks this page for its TabIndex,
  // which is -1 while the page has no control. The new page's tab could then not be selected.
  FPageControl = pc;
  if (pc) pc->InsertPage(this);
}

// The change goes through SetParent, which keeps both lists right; FPageControl is not written
// here. nullptr takes the page out of its control and its parent.
void TTabSheet::SetPageControl(TPageControl* Value) {
  if (Value == FPageControl) return;
  SetParent(Value);
}

// The position among all the pages, whether their tabs show or not; -1 without a page control.
// TabIndex counts differently.
int TTabSheet::PageIndex() const {
  if (!FPageControl) return -1;
  const auto& pages = FPageControl->FPages;
  return int(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetPageIndex(int Value) {
  if (FPageControl) FPageControl->MovePage(this, Value);
}

// The position among the pages whose tabs show, which is the number the window knows the tab by.
// With pages A, B and C and B's tab hidden, C has PageIndex 2 but TabIndex 1, and B has TabIndex
// -1.
int TTabSheet::TabIndex() const {
  if (!FPageControl || !FTabVisible) return -1;
  int n = 0;
  for (TTabSheet* p : FPageControl->FPages) {
    if (p == this) return n;
    n += p->FTabVisible ? 1 : 0;
  }
  return -1;
}

// Hides or shows the tab, not the page. If the active page's tab is hidden, the page stays visible
// while the window has no tab selected.
void TTabSheet::SetTabVisible(bool Value) {
  if (Value == FTabVisible) return;
  FTabVisible = Value;
  if (FPageControl) FPageControl->UpdateTabs();
}

// A negative width counts as 0, and it is clamped before the comparison, so setting -3 on a page
// with no border does nothing.
void TTabSheet::SetBorderWidth(int Value) {
  Value = std::max(0, Value);
  if (Value == FBorderWidth) return;
  FBorderWidth = Value;
  Realign();
}

// Takes the border off all four sides after the base class has had its say. With a border of 4, an
// area of 0, 0, 100, 50 becomes 4, 4, 96, 46.
void TTabSheet::AdjustClientRect(TRect& Rect) {
  TWinControl::AdjustClientRect(Rect);
  Rect = TRect(Rect.Left + FBorderWidth, Rect.Top + FBorderWidth, Rect.Right - FBorderWidth, Rect.Bottom - FBorderWidth);
}

// The caption is also the tab's text, which the window holds as a copy, so the tabs must be sent
// again.
void TTabSheet::SetText(const String& Value) {
  TWinControl::SetText(Value);
  if (FPageControl) FPageControl->UpdateTabs();
}

void TTabSheet::WndProc(TMessage& Message) {
  if (Message.Msg == WM_ERASEBKGND) {
    EraseBackground(Message);
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TPageControl ----

TPageControl::TPageControl(TComponent* AOwner) : TCustomTabControl(AOwner) {}

TPageControl::~TPageControl() {
  // Pages owned elsewhere outlive the control: they forget it.
  for (TTabSheet* p : std::vector<TTabSheet*>(FPages)) p->FPageControl = nullptr;
  // Emptied before the window goes, so that a layout or a tab update running meanwhile finds no
  // pages to walk.
  FPages.clear();
  DestroyHandle();
}

int TPageControl::ActivePageIndex() const {
  if (!FActivePage) return -1;
  return FActivePage->PageIndex();
}

// An index outside the pages becomes nullptr, which leaves no page active and hides them all.
void TPageControl::SetActivePageIndex(int Value) {
  SetActivePage(Value >= 0 && Value < PageCount() ? FPages[size_t(Value)] : nullptr);
}

// A page of another control is ignored, so FActivePage always comes from this control's own pages;
// nullptr is allowed and shows none. Change is not called, so OnChange is not raised on this path.
void TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page && Page->FPageControl != this) return;
  FActivePage = Page;
  UpdateTabs();
}

// A page already listed is not listed twice. The first page to arrive becomes the active one;
// later pages leave the choice alone and are hidden by UpdateTabs.
void TPageControl::InsertPage(TTabSheet* Page) {
  if (std::find(FPages.begin(), FPages.end(), Page) != FPages.end()) return;
  FPages.push_back(Page);
  if (!FActivePage) FActivePage = Page;
  UpdateTabs();
}

// Drops the page from the list and chooses a successor if it was active. The page's own
// FPageControl is not touched: TTabSheet::SetParent has cleared it before calling.
void TPageControl::RemovePage(TTabSheet* Page) {
  auto it = std::find(FPages.begin(), FPages.end(), Page);
  if (it == FPages.end()) return;
  const size_t at = size_t(it - FPages.begin());
  FPages.erase(it);
  // Walks over the pages may be under way further up the call stack. They are told at once, so
  // that they pass over this page.
  FPageWalks.Removed(Page);
  // The page that moved into the freed place becomes active, or the new last one. In A, B, C,
  // removing the active B (at 1) activates C; removing the active C (at 2) gives min(2, 1) = 1,
  // which is B.
  if (FActivePage == Page) FActivePage = FPages.empty() ? nullptr : FPages[std::min(at, FPages.size() - 1)];
  UpdateTabs();
}

// Index is the place the page has afterwards, since it is taken out before it is put back. Moving
// A to 2 in A, B, C leaves B, C and inserts at the end: B, C, A. Values out of range go to the
// nearest end. The active page is kept as a pointer, so moving does not change it.
void TPageControl::MovePage(TTabSheet* Page, int Index) {
  auto it = std::find(FPages.begin(), FPages.end(), Page);
  if (it == FPages.end()) return;
  FPages.erase(it);
  Index = std::clamp(Index, 0, int(FPages.size()));
  FPages.insert(FPages.begin() + Index, Page);
  UpdateTabs();
}

// Brings the window and the pages in line with FPages and FActivePage: first the texts of the
// visible tabs with the selected one, then each page's visibility. The methods that change the
// list or the active page end here.
void TPageControl::UpdateTabs() {
  std::vector<String> texts;
  for (TTabSheet* p : FPages)
    if (p->FTabVisible) texts.push_back(p->Caption());
  // The tabs' layout runs the program's code (the pages' OnResize), which may free this control.
  const TFreeWatch self(this);
  // TabIndex, not PageIndex: the window numbers just the tabs it was sent. It is -1 when no page
  // is active or the active one has its tab hidden.
  SetTabTexts(texts, FActivePage ? FActivePage->TabIndex() : -1);
  if (self.Gone()) return;
  // Showing or hiding a page runs the program's code, which may take pages out (or free this
  // control): the walks pass over pages gone by their turn and stop when the control goes.
  return (void)FPageWalks.ForEach(FPages, [this](TTabSheet* p) { p->SetVisible(p == FActivePage); });
}

// Works from FTabIndex, which WndProc has just read from the window, and finds the page by its
// TabIndex, since hidden tabs make the page's place in the list differ from the tab's number.
void TPageControl::Change() {
  // The user picked a tab: its page becomes the active one.
  const int tab = FTabIndex;
  for (TTabSheet* p : FPages)
    if (p->TabIndex() == tab && tab >= 0) {
      FActivePage = p;
      // False means that the control went while pages were shown or hidden, so not even OnChange
      // may be read any more.
      if (!FPageWalks.ForEach(FPages, [p](TTabSheet* q) { q->SetVisible(q == p); })) return;
      // The walk may have changed FPages, so this loop must not take another step over it.
      break;
    }
  // Raised after the pages have switched, so that the handler finds the new page active and
  // visible.
  TCustomTabControl::Change();
}

bool TPageControl::AlignControls(TRect Rect) {
  // Every page fills the display area, whatever its own Align says.
  const bool stays = FPageWalks.ForEach(
      FPages, [&Rect](TTabSheet* p) { p->SetBounds(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()); });
  // A false answer tells the caller that the control is gone; the base class's layout is then not
  // started.
  return stays && TCustomTabControl::AlignControls(Rect);
}

// ---- TStatusPanel, TStatusPanels ----

#define PANEL_SETTER(Name, Type, Field) \
  void TStatusPanel::Set##Name(Type Value) { \
    if (Value == Field) return;              \
    Field = Value;                           \
    Changed(false);                          \
  }
// Each setter reports through Changed. TStatusPanels::Update answers by having the bar send its
// parts again, so a panel needs no knowledge of the window.
PANEL_SETTER(Text, const String&, FText)
PANEL_SETTER(Width, int, FWidth)
PANEL_SETTER(Style, TStatusPanelStyle, FStyle)
PANEL_SETTER(Alignment, TAlignment, FAlignment)
PANEL_SETTER(Bevel, TStatusPanelBevel, FBevel)

void TStatusPanel::Assign(TPersistent* Source) {
  auto* p = dynamic_cast<TStatusPanel*>(Source);
  if (!p) return TCollectionItem::Assign(Source);
  // The fields are copied directly rather than through the setters, so that the bar is updated
  // once and not up to five times.
  FText = p->FText;
  FWidth = p->FWidth;
  FStyle = p->FStyle;
  FAlignment = p->FAlignment;
  FBevel = p->FBevel;
  Changed(false);
}

TStatusPanels::TStatusPanels(TStatusBar* Bar) : TCollection(ItemClassOf<TStatusPanel>()), FBar(Bar) {}

// Which item changed does not matter: parts are placed by their right edges, so a new width moves
// the parts after it too.
void TStatusPanels::Update(TCollectionItem*) { FBar->UpdatePanels(); }

// ---- TStatusBar ----

TStatusBar::TStatusBar(TComponent* AOwner)
    : TWinControl(AOwner), FPanels(std::make_unique<TStatusPanels>(this)),
      FCanvas(std::make_unique<TControlCanvas>(this)) {
  FWidth = 200;
  FHeight = 19;
  SetAlign(alBottom);
}

// Owner-drawn parts carry pointers to the panels, and drawing needs FCanvas. The window therefore
// goes before those members do.
TStatusBar::~TStatusBar() { DestroyHandle(); }

void TStatusBar::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, STATUSCLASSNAMEW);
  // The framework places the bar (Align); the window keeps the size it is given.
  Params.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE;
  if (FSizeGrip) Params.Style |= SBARS_SIZEGRIP;
}

void TStatusBar::CreateHandleDone() { UpdatePanels(); }

// Sends the whole state anew: the parts' edges, each part's text and the simple text. It does
// nothing without a window, and CreateHandleDone calls it when there is one.
void TStatusBar::UpdatePanels() {
  if (!FHandle) return;
  const int n = FPanels->Count();
  std::vector<int> rights;
  int x = 0;
  for (int i = 0; i < n; ++i) {
    x += FPanels->Items(i)->Width();
    // The window wants right edges, not widths, and -1 means up to the bar's end. Widths 50, 80
    // and 100 give 50, 130 and -1, so the last panel's own width has no effect.
    rights.push_back(i == n - 1 ? -1 : x);
  }
  // With no panels the bar still has one part, over its whole length; it shows the simple text.
  if (rights.empty()) rights.push_back(-1);
  SendMessageW(FHandle, SB_SETPARTS, rights.size(), LPARAM(rights.data()));
  for (int i = 0; i < n; ++i) {
    TStatusPanel* p = FPanels->Items(i);
    // The part's number is in the low byte and the drawing flags are in the bits above it. With
    // neither flag added, the part looks sunken.
    WPARAM kind = WPARAM(i);
    if (p->Bevel() == pbNone) kind |= SBT_NOBORDERS;
    if (p->Bevel() == pbRaised) kind |= SBT_POPOUT;
    if (p->Style() == psOwnerDraw) {
      // For an owner-drawn part the window keeps this value instead of a text and hands it back as
      // itemData, where WndProc takes it for the panel.
      SendMessageW(FHandle, SB_SETTEXTW, kind | SBT_OWNERDRAW, LPARAM(p));
    } else {
      // The part's text carries the alignment through its tabs.
      const String prefix = p->Alignment() == taCenter ? "\t" : p->Alignment() == taRightJustify ? "\t\t" : "";
      // The joined text is a temporary, which lives until the call has returned; that is long
      // enough, as the message is sent and not posted.
      SendMessageW(FHandle, SB_SETTEXTW, kind, LPARAM((prefix + p->Text()).c_str()));
    }
  }
  if (n == 0) SendMessageW(FHandle, SB_SETTEXTW, 0, LPARAM(FSimpleText.c_str()));
  // The simple text has a place of its own beside the parts. It is sent in either mode, so that
  // SetSimplePanel need only switch the mode.
  SendMessageW(FHandle, SB_SETTEXTW, SB_SIMPLEID, LPARAM(FSimpleText.c_str()));
  SendMessageW(FHandle, SB_SIMPLE, FSimplePanel ? TRUE : FALSE, 0);
}

void TStatusBar::SetSimplePanel(bool Value) {
  if (Value == FSimplePanel) return;
  FSimplePanel = Value;
  if (FHandle) SendMessageW(FHandle, SB_SIMPLE, Value ? TRUE : FALSE, 0);
}

void TStatusBar::SetSimpleText(const String& Value) {
  // With no panels this text is shown in the first part as well, so all the parts are updated and
  // not just the simple one.
  FSimpleText = Value;
  UpdatePanels();
}

void TStatusBar::SetSizeGrip(bool Value) {
  if (Value == FSizeGrip) return;
  FSizeGrip = Value;
  // The grip is a window style that CreateParams reads, so the window has to be made again.
  RecreateWnd();
}

void TStatusBar::WndProc(TMessage& Message) {
  if (Message.Msg == CN_DRAWITEM) {
    auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
    auto* panel = reinterpret_cast<TStatusPanel*>(di->itemData);
    const TRect r(di->rcItem.left, di->rcItem.top, di->rcItem.right, di->rcItem.bottom);
    // Without a handler or a panel nothing of the program's runs, and the answer is that the bar
    // lives.
    PaintOn(FCanvas.get(), di->hDC, [&] { return !OnDrawPanel || !panel || OnDrawPanel(this, panel, r); });
    Message.Result = TRUE;
    return;
  }
  TWinControl::WndProc(Message);
}

// ---- TToolButton ----

TToolButton::TToolButton(TComponent* AOwner) : TControl(AOwner) {
  FWidth = 23;
  FHeight = 22;
}

// Takes the button out of its bar, which would otherwise keep a pointer to it. If the bar went
// first, it has cleared FParent and this returns at once.
TToolButton::~TToolButton() { SetParent(nullptr); }

// The bar is not stored but read from the parent, so it changes as soon as FParent does; nullptr
// if the parent is no tool bar.
TToolBar* TToolButton::Bar() const { return dynamic_cast<TToolBar*>(FParent); }

void TToolButton::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  // Must come before the parent changes: RemoveButton finds the button through Index, which goes
  // by way of the present parent.
  if (TToolBar* old = Bar()) old->RemoveButton(this);
  // Placing the button runs the program's code (the layout), which may free it.
  const TFreeWatch self(this);
  TControl::SetParent(AParent);
  if (self.Gone()) return;
  // Bar is asked again, because it now answers for the new parent.
  if (TToolBar* bar = Bar()) bar->AddButton(this);
}

// The place in the bar's list, which is also the button's number in the window, as both are kept
// in the same order.
int TToolButton::Index() const {
  TToolBar* bar = Bar();
  if (!bar) return -1;
  auto it = std::find(bar->FButtons.begin(), bar->FButtons.end(), this);
  return it == bar->FButtons.end() ? -1 : int(it - bar->FButtons.begin());
}

bool TToolButton::Down() {
  TToolBar* bar = Bar();
  if (bar && bar->HandleAllocated()) {
    const LRESULT s = SendMessageW(bar->Handle(), TB_GETSTATE, WPARAM(FCommand), 0);
    // The window knows what the user's clicks left, so its state replaces the field. A negative
    // answer means that it has no button with this command, and the field then stands.
    if (s >= 0) FDown = (s & (TBSTATE_CHECKED | TBSTATE_PRESSED)) != 0;
  }
  return FDown;
}

// The window's copies of the buttons are not changed one by one: the bar deletes them and sends
// them all again. Before there is a window the fields are enough, as CreateHandleDone sends them.
void TToolButton::Refresh() {
  TToolBar* bar = Bar();
  if (bar && bar->HandleAllocated()) bar->UpdateButtons();
}

// For properties that SendButton packs into the button's record: a new value takes effect when the
// bar sends its buttons again.
#define BUTTON_SETTER(Name, Type, Field) \
  void TToolButton::Set##Name(Type Value) { \
    if (Value == Field) return;             \
    Field = Value;                          \
    Refresh();                              \
  }
BUTTON_SETTER(Style, TToolButtonStyle, FStyle)
BUTTON_SETTER(Down, bool, FDown)
BUTTON_SETTER(Marked, bool, FMarked)
BUTTON_SETTER(Indeterminate, bool, FIndeterminate)
BUTTON_SETTER(Grouped, bool, FGrouped)
BUTTON_SETTER(ImageIndex, int, FImageIndex)

void TToolButton::SetEnabled(bool Value) {
  TControl::SetEnabled(Value);
  Refresh();
}

void TToolButton::SetVisible(bool Value) {
  // The layout runs the program's code, which may free the button.
  const TFreeWatch self(this);
  TControl::SetVisible(Value);
  if (self.Gone()) return;
  Refresh();
}

void TToolButton::SetText(const String& Value) {
  TControl::SetText(Value);
  Refresh();
}

void TToolButton::SetDropdownMenu(TPopupMenu* Value) {
  if (Value == FDropdownMenu) return;
  // Notices are asked for and given back in pairs. They let Notification clear the pointer when
  // the menu is freed before the button.
  if (FDropdownMenu) FDropdownMenu->RemoveFreeNotification(this);
  FDropdownMenu = Value;
  if (Value) Value->FreeNotification(this);
}

// The menu is going: forgetting it here keeps a later click on the arrow from opening a freed
// menu.
void TToolButton::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent && AComponent == FDropdownMenu) FDropdownMenu = nullptr;
}

// ---- TToolBar ----

TToolBar::TToolBar(TComponent* AOwner) : TWinControl(AOwner), FCanvas(std::make_unique<TControlCanvas>(this)) {
  FWidth = 150;
  FHeight = 29;
  SetAlign(alTop);
}

TToolBar::~TToolBar() {
  // The buttons may outlive the bar, so they forget it. FParent is written directly, since
  // SetParent would call back into RemoveButton and the window for each of them.
  for (TToolButton* b : std::vector<TToolButton*>(FButtons)) b->FParent = nullptr;
  FButtons.clear();
  DestroyHandle();
}

void TToolBar::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, TOOLBARCLASSNAMEW);
  // The framework's Align places the bar, so the window must neither move nor size itself; it also
  // draws no line along its top.
  Params.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
  if (FFlat) Params.Style |= TBSTYLE_FLAT;
  if (FList) Params.Style |= TBSTYLE_LIST;
  if (FWrapable) Params.Style |= TBSTYLE_WRAPABLE;
}

// The order matters. The window must know the size of the button record before it gets any button,
// and it takes the button size from the images, so the image lists go in before the buttons.
void TToolBar::CreateHandleDone() {
  SendMessageW(FHandle, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(FHandle, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
  ApplyImageLists();
  UpdateButtons();
}

void TToolBar::ApplyImageLists() {
  if (!FHandle) return;
  // A missing list is sent as a null handle, which takes the old list away from the window.
  auto handle = [](TCustomImageList* l) { return LPARAM(l ? l->Handle() : nullptr); };
  SendMessageW(FHandle, TB_SETIMAGELIST, 0, handle(FImages));
  SendMessageW(FHandle, TB_SETHOTIMAGELIST, 0, handle(FHotImages));
  SendMessageW(FHandle, TB_SETDISABLEDIMAGELIST, 0, handle(FDisabledImages));
}

// Field is one of the three list members, passed by reference so that the setters share these
// steps. Without a window just the field and the notices change; CreateHandleDone applies the
// lists later.
void TToolBar::SetImageList(TCustomImageList*& Field, TCustomImageList* Value) {
  if (Field == Value) return;
  if (Field) Field->RemoveFreeNotification(this);
  Field = Value;
  if (Value) Value->FreeNotification(this);
  if (!FHandle) return;
  // The buttons' size follows the images: the window lays them out again.
  ApplyImageLists();
  UpdateButtons();
  Invalidate();
}

void TToolBar::SetImages(TCustomImageList* Value) { SetImageList(FImages, Value); }
void TToolBar::SetHotImages(TCustomImageList* Value) { SetImageList(FHotImages, Value); }
void TToolBar::SetDisabledImages(TCustomImageList* Value) { SetImageList(FDisabledImages, Value); }

void TToolBar::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent) return;
  // One list may serve in several roles, so the search goes on after a match. After each field is
  // cleared, the window is given the lists anew and no longer holds the handle of the one that
  // goes.
  for (TCustomImageList** f : {&FImages, &FHotImages, &FDisabledImages})
    if (*f == AComponent) {
      *f = nullptr;
      ApplyImageLists();
    }
}

// For properties that take effect while the window is made: the styles in CreateParams, the button
// size and the captions when CreateHandleDone sends the buttons.
#define BAR_SETTER(Name, Type, Field) \
  void TToolBar::Set##Name(Type Value) { \
    if (Value == Field) return;          \
    Field = Value;                       \
    RecreateWnd();                       \
  }
BAR_SETTER(Flat, bool, FFlat)
BAR_SETTER(List, bool, FList)
BAR_SETTER(Wrapable, bool, FWrapable)
BAR_SETTER(ShowCaptions, bool, FShowCaptions)
BAR_SETTER(ButtonWidth, int, FButtonWidth)
BAR_SETTER(ButtonHeight, int, FButtonHeight)

void TToolBar::AddButton(TToolButton* Button) {
  // Each button gets the next number when it joins, even one that was on this bar before. The
  // window's messages name buttons by this number, and ByCommand turns it back into the button.
  Button->FCommand = FNextCommand++;
  FButtons.push_back(Button);
  if (FHandle) UpdateButtons();
}

void TToolBar::RemoveButton(TToolButton* Button) {
  // The index must be taken before the button leaves the list; it then serves for the window too,
  // which keeps the same order. -1 means that the button is not listed, and nothing is done.
  const int i = Button->Index();
  if (i < 0) return;
  FButtons.erase(FButtons.begin() + i);
  if (FHandle) SendMessageW(FHandle, TB_DELETEBUTTON, WPARAM(i), 0);
  // The buttons after the removed one have moved up in the window, so their bounds are read again.
  UpdateBounds();
}

// Translates one button's fields into the window's record and inserts it at Index. The callers
// pass the button's place in FButtons, which keeps the two orders equal.
void TToolBar::SendButton(TToolButton* b, int Index) {
  TBBUTTON tb;
  tb.idCommand = b->FCommand;
  tb.iBitmap = b->FImageIndex;
  tb.dwData = ULONG_PTR(reinterpret_cast<uintptr_t>(b));
  // Indexed by TToolButtonStyle, so the entries must stand in the order of that enum's values.
  // Separators and dividers share one window style.
  static const BYTE styles[] = {BTNS_BUTTON, BTNS_CHECK, BTNS_DROPDOWN, BTNS_SEP, BTNS_SEP, BTNS_BUTTON};
  tb.fsStyle = styles[b->FStyle];
  // Just check buttons are grouped: the window then lets one of a run of neighbours be down at a
  // time.
  if (b->FGrouped && b->FStyle == tbsCheck) tb.fsStyle |= BTNS_GROUP;
  tb.fsState = 0;
  if (b->Enabled()) tb.fsState |= TBSTATE_ENABLED;
  if (!b->Visible()) tb.fsState |= TBSTATE_HIDDEN;
  // For a check button, down is a lasting state; for the other styles it is the look of being
  // pressed. TToolButton::Down accepts either bit when it reads the state back.
  if (b->FDown) tb.fsState |= b->FStyle == tbsCheck ? TBSTATE_CHECKED : TBSTATE_PRESSED;
  if (b->FMarked) tb.fsState |= TBSTATE_MARKED;
  if (b->FIndeterminate) tb.fsState |= TBSTATE_INDETERMINATE;
  // For a separator the window reads this field as its width in pixels, not as an image number, so
  // the image index set above is replaced.
  if (b->FStyle == tbsSeparator || b->FStyle == tbsDivider) tb.iBitmap = b->Width();
  // Kept in a local variable because the record holds just a pointer into it, which must stay
  // valid until the message has been handled.
  const String caption = b->Caption();
  if (FShowCaptions && !caption.empty()) tb.iString = LONG_PTR(reinterpret_cast<uintptr_t>(caption.c_str()));
  SendMessageW(FHandle, TB_INSERTBUTTONW, WPARAM(Index), LPARAM(&tb));
}

void TToolBar::UpdateButtons() {
  if (!FHandle) return;
  while (SendMessageW(FHandle, TB_BUTTONCOUNT, 0, 0) > 0) SendMessageW(FHandle, TB_DELETEBUTTON, 0, 0);
  // Width is in the low word and height in the high one. It is sent while the bar is empty, before
  // the buttons that are to have this size.
  SendMessageW(FHandle, TB_SETBUTTONSIZE, 0, MAKELPARAM(FButtonWidth, FButtonHeight));
  for (int i = 0; i < ButtonCount(); ++i) SendButton(FButtons[size_t(i)], i);
  UpdateBounds();
}

void TToolBar::UpdateBounds() {
  // The buttons' bounds are where the window put them.
  for (int i = 0; i < ButtonCount(); ++i) {
    RECT r{};
    // A rectangle the window does not fill in stays zero, so such a button gets empty bounds, as
    // do all of them while there is no window.
    if (FHandle) SendMessageW(FHandle, TB_GETITEMRECT, WPARAM(i), LPARAM(&r));
    FButtons[size_t(i)]->AssignBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
}

// Answers nullptr for a number no listed button has, so callers must check before they use it.
TToolButton* TToolBar::ByCommand(int Id) const {
  for (TToolButton* b : FButtons)
    if (b->FCommand == Id) return b;
  return nullptr;
}

// Turns the window's drawing stages into the program's events and the handlers' answers into
// result flags. Stages for the whole bar go to one event and stages for a single button to the
// other.
LRESULT TToolBar::CustomDraw(NMTBCUSTOMDRAW* cd) {
  const DWORD stage = cd->nmcd.dwDrawStage;
  // The low bits give the phase, and CDDS_ITEM, a higher bit, says that it is about a button.
  // CDDS_ITEMPREPAINT, 0x10001, thus gives cdPrePaint here and takes the button branch below.
  const TCustomDrawStage s = (stage & 0xF) == CDDS_PREPAINT ? cdPrePaint : (stage & 0xF) == CDDS_POSTPAINT ? cdPostPaint
                             : (stage & 0xF) == CDDS_PREERASE ? cdPreErase : cdPostErase;
  const TRect r(cd->nmcd.rc.left, cd->nmcd.rc.top, cd->nmcd.rc.right, cd->nmcd.rc.bottom);
  // These are locals, so that the lines after PaintOn can build the result even if a handler has
  // freed the bar.
  bool defaultDraw = true;
  LRESULT result = CDRF_DODEFAULT;
  PaintOn(FCanvas.get(), cd->nmcd.hdc, [&] {
    if (!(stage & CDDS_ITEM)) {
      if (OnAdvancedCustomDraw && !OnAdvancedCustomDraw(this, r, s, defaultDraw)) return false;
      // The window reports single buttons only when asked to here, so without a button handler
      // those calls are spared.
      if (OnAdvancedCustomDrawButton) result |= CDRF_NOTIFYITEMDRAW;
      return true;
    }
    // For a button's stage, dwItemSpec holds its command number. An unknown one is left to the
    // default drawing.
    TToolButton* b = ByCommand(int(cd->nmcd.dwItemSpec));
    if (!b || !OnAdvancedCustomDrawButton) return true;
    TCustomDrawState state;
    const UINT st = cd->nmcd.uItemState;
    if (st & CDIS_SELECTED) state.Include(cdsSelected);
    if (st & CDIS_DISABLED) state.Include(cdsDisabled);
    if (st & CDIS_CHECKED) state.Include(cdsChecked);
    if (st & CDIS_HOT) state.Include(cdsHot);
    TTBCustomDrawFlags flags;
    if (!OnAdvancedCustomDrawButton(this, b, state, s, flags, defaultDraw)) return false;
    if (flags.Contains(tbNoEdges)) result |= TBCDRF_NOEDGES;
    if (flags.Contains(tbNoOffset)) result |= TBCDRF_NOOFFSET;
    if (flags.Contains(tbNoEtchedEffect)) result |= TBCDRF_NOETCHEDEFFECT;
    return true;
  });
  // With defaultDraw cleared, the window leaves out its own drawing, of the bar or of the button,
  // whichever this stage is about.
  if (!defaultDraw) result |= CDRF_SKIPDEFAULT;
  return result;
}

void TToolBar::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_COMMAND:
      if (TToolButton* b = ByCommand(LOWORD(Message.WParam))) {
        b->Down();  // takes the state the click left
        // The click runs the program's handler, which may free the button or the bar, so nothing
        // follows it but the return.
        b->Click();
      }
      return;
    case CN_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(Message.LParam);
      if (h->code == NM_CUSTOMDRAW) {
        Message.Result = CustomDraw(reinterpret_cast<NMTBCUSTOMDRAW*>(Message.LParam));
        return;
      }
      if (h->code == TBN_DROPDOWN) {
        auto* nm = reinterpret_cast<NMTOOLBARW*>(Message.LParam);
        TToolButton* b = ByCommand(nm->iItem);
        // A button with no menu leaves the notification to the base class.
        if (!b || !b->DropdownMenu()) break;
        // Below the button; the menu's loop runs inside this call, and the bar
        // tells itself once the menu is gone.
        const TPoint at = ClientToScreen(TPoint(nm->rcButton.left, nm->rcButton.bottom));
        b->DropdownMenu()->PopupComponent = b;
        // The menu's loop runs the program's code, which may free the menu or the bar: nothing of the menu is
        // touched after it, and the bar watches itself.
        const TFreeWatch self(this);
        (void)b->DropdownMenu()->Popup(at.X, at.Y);
        if (self.Gone()) return;
        // Posted, not sent, so that it is handled after this notification has returned to the
        // window.
        if (HandleAllocated()) PostMessageW(Handle(), CN_DROPDOWNCLOSED, 0, 0);
        Message.Result = TBDDRET_DEFAULT;
        return;
      }
      break;
    }
    case WM_SIZE: {
      // Laying out the children runs their code, which may free the bar.
      const TFreeWatch self(this);
      TWinControl::WndProc(Message);
      // A new width may wrap the buttons differently, so their bounds are read after the window
      // has taken its new size.
      if (!self.Gone()) UpdateBounds();
      return;
    }
  }
  TWinControl::WndProc(Message);
}

// ---- TTreeNode, TTreeNodes ----

String TTreeNode::Text() const { return FText; }

// The node keeps its text whether or not it is in a window. Without an item the window gets the
// text later, when Send inserts the node.
void TTreeNode::SetText(const String& Value) {
  FText = Value;
  if (!FItem || !FOwner->HandleAllocated()) return;
  TVITEMW item;
  item.mask = TVIF_TEXT;
  item.hItem = FItem;
  // The record's pointer is not const because the same record also serves for reading; here the
  // window only reads from it.
  item.pszText = const_cast<char*>(FText.c_str());
  SendMessageW(FOwner->Handle(), TVM_SETITEMW, 0, LPARAM(&item));
}

// Whether a node is expanded is known to the window alone, so a node without an item answers
// false.
bool TTreeNode::Expanded() const {
  if (!FItem || !FOwner->HandleAllocated()) return false;
  TVITEMW item;
  item.mask = TVIF_STATE;
  item.hItem = FItem;
  item.stateMask = TVIS_EXPANDED;
  SendMessageW(FOwner->Handle(), TVM_GETITEMW, 0, LPARAM(&item));
  return item.state & TVIS_EXPANDED;
}

// Nothing is stored in the node: without an item the call has no effect.
void TTreeNode::SetExpanded(bool Value) {
  if (FItem && FOwner->HandleAllocated())
    SendMessageW(FOwner->Handle(), TVM_EXPAND, Value ? TVE_EXPAND : TVE_COLLAPSE, LPARAM(FItem));
}

TTreeNodes::~TTreeNodes() { FAll.clear(); }

// FAll owns the node; the parent's list and the answer are plain pointers, valid until Clear or
// the end of the tree. Parent must belong to this tree, and nullptr makes a top node. Without a
// window the node waits for CreateHandleDone.
TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, const String& Text) {
  auto node = std::make_unique<TTreeNode>();
  node->FOwner = FOwner;
  node->FParent = Parent;
  node->FText = Text;
  TTreeNode* raw = node.get();
  if (Parent) Parent->FChildren.push_back(raw);
  FAll.push_back(std::move(node));
  if (FOwner->HandleAllocated()) Send(raw);
  return raw;
}

// Inserts one node as its parent's last child. The parent must have been sent before, since its
// item handle is needed here; a null handle would put the child at the top level.
void TTreeNodes::Send(TTreeNode* Node) {
  TVINSERTSTRUCTW is;
  is.hParent = Node->FParent ? Node->FParent->FItem : TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT | TVIF_PARAM;
  is.item.pszText = const_cast<char*>(Node->FText.c_str());
  is.item.lParam = LPARAM(reinterpret_cast<uintptr_t>(Node));
  // The handle belongs to this window and links the node to its item; the other node methods need
  // it, and so does Selected.
  Node->FItem = reinterpret_cast<HTREEITEM>(SendMessageW(FOwner->Handle(), TVM_INSERTITEMW, 0, LPARAM(&is)));
}

void TTreeNodes::Clear() {
  // The items go first, because each of them carries a pointer to its node.
  if (FOwner->HandleAllocated()) SendMessageW(FOwner->Handle(), TVM_DELETEITEM, 0, LPARAM(TVI_ROOT));
  FAll.clear();
}

// ---- TTreeView ----

TTreeView::TTreeView(TComponent* AOwner) : TWinControl(AOwner) {
  FWidth = 121;
  FHeight = 97;
  FTabStop = true;
  FColor = clWindow;
}

TTreeView::~TTreeView() { DestroyHandle(); }

void TTreeView::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, WC_TREEVIEWW);
  Params.Style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_VSCROLL;
  Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TTreeView::CreateHandleDone() {
  SendColors();
  // Parents before children: FAll keeps the order nodes were added in.
  for (auto& n : FItems.FAll) FItems.Send(n.get());
}

// Item handles mean nothing once their window is gone. They are cleared first, so that nodes do
// not send them to a later window; CreateHandleDone gives each node a new one.
void TTreeView::DestroyWnd() {
  for (auto& n : FItems.FAll) n->FItem = nullptr;
  TWinControl::DestroyWnd();
}

// The tree view paints with colours of its own, so it has to be told the control's. They are sent
// on creation and after each change of colour or font, converted to RGB since FColor may name a
// system colour such as clWindow.
void TTreeView::SendColors() {
  if (!FHandle) return;
  SendMessageW(FHandle, TVM_SETBKCOLOR, 0, LPARAM(ColorToRGB(FColor)));
  SendMessageW(FHandle, TVM_SETTEXTCOLOR, 0, LPARAM(ColorToRGB(FFont.Color())));
}

void TTreeView::FontChanged() {
  // The children's font changes may run the program's code, which may free the tree.
  const TFreeWatch self(this);
  TWinControl::FontChanged();
  if (self.Gone()) return;
  SendColors();
}

// Looks for the node with the window's selected item. With nothing selected the handle is null,
// and the test for that keeps it from matching nodes that have no item.
TTreeNode* TTreeView::Selected() {
  if (!FHandle) return nullptr;
  auto h = reinterpret_cast<HTREEITEM>(SendMessageW(FHandle, TVM_GETNEXTITEM, TVGN_CARET, 0));
  for (auto& n : FItems.FAll)
    if (n->FItem == h && h) return n.get();
  return nullptr;
}

// nullptr clears the selection. The window reports a changed selection even when the program made
// it, so OnChange may run inside this call.
void TTreeView::SetSelected(TTreeNode* Node) {
  if (HandleAllocated() || Parent()) SendMessageW(Handle(), TVM_SELECTITEM, TVGN_CARET, LPARAM(Node ? Node->FItem : nullptr));
}

void TTreeView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_COLORCHANGED:
      SendColors();
      // Leaves the switch and not the method, so the base class sees the colour change as well.
      break;
    case CN_NOTIFY: {
      const UINT code = reinterpret_cast<NMHDR*>(Message.LParam)->code;
      if (code == TVN_DELETEITEMW) Message.Result = 0;
      // The handler may free the tree, so its call is the last thing done here.
      if (code == TVN_SELCHANGEDW && OnChange) return (void)OnChange(this);
      return;
    }
    case WM_ERASEBKGND:
      if (OnCustomDraw) {
        // The whole-control custom draw: the handler may paint the background itself.
        TControlCanvas canvas(this);
        // For this message WParam carries the DC to erase on, so the handler draws straight into
        // it.
        canvas.SetPaintHandle(reinterpret_cast<HDC>(Message.WParam));
        bool defaultDraw = true;
        const bool lives = OnCustomDraw(this, ClientRect(), defaultDraw);
        canvas.SetPaintHandle(nullptr);  // the canvas is this handling's own
        if (!lives) return;
        if (!defaultDraw) {
          // Tells the window that the background is done. If defaultDraw stays true, the base
          // class erases after the handler and covers what it drew.
          Message.Result = 1;
          return;
        }
      }
      break;
  }
  TWinControl::WndProc(Message);
}

// ---- Published properties ----

void RegisterComCtrlsClasses() {
  // Each class lists its own properties and names the class it inherits the others from. The names
  // given for an enum stand in the order of its values, so a value added to the enum needs its
  // name at the same place here.
  RegisterPropertyClass<TCustomTabControl, TWinControl>(
      "TCustomTabControl",
      {EnumProp<TCustomTabControl, TTabPosition>("TabPosition", {"tpTop", "tpBottom", "tpLeft", "tpRight"},
                                                 [](TCustomTabControl* c) { return c->TabPosition(); },
                                                 [](TCustomTabControl* c, TTabPosition v) { c->SetTabPosition(v); }),
       EnumProp<TCustomTabControl, TTabStyle>("Style", {"tsTabs", "tsButtons", "tsFlatButtons"},
                                              [](TCustomTabControl* c) { return c->Style(); },
                                              [](TCustomTabControl* c, TTabStyle v) { c->SetStyle(v); }),
       BoolProp<TCustomTabControl>("MultiLine", [](TCustomTabControl* c) { return c->MultiLine(); },
                                   [](TCustomTabControl* c, bool v) { c->SetMultiLine(v); }),
       BoolProp<TCustomTabControl>("OwnerDraw", [](TCustomTabControl* c) { return c->OwnerDraw(); },
                                   [](TCustomTabControl* c, bool v) { c->SetOwnerDraw(v); }),
       EventProp<TCustomTabControl>("OnChange", &TCustomTabControl::OnChange),
       EventProp<TCustomTabControl>("OnChanging", &TCustomTabControl::OnChanging),
       EventProp<TCustomTabControl>("OnDrawTab", &TCustomTabControl::OnDrawTab)});
  RegisterPropertyClass<TTabControl, TCustomTabControl>(
      "TTabControl",
      {ObjectProp<TTabControl>("Tabs", pkStrings, [](TTabControl* c) { return c->Tabs(); }),
       IntProp<TTabControl>("TabIndex", [](TTabControl* c) { return c->TabIndex(); },
                            [](TTabControl* c, int v) { c->SetTabIndex(v); })});
  // ActivePageIndex and ActivePage are two views of the same choice; the index is marked as not
  // stored, so the page is recorded once.
  RegisterPropertyClass<TPageControl, TCustomTabControl>(
      "TPageControl", {NotStored(IntProp<TPageControl>("ActivePageIndex", [](TPageControl* c) { return c->ActivePageIndex(); },
                                                       [](TPageControl* c, int v) { c->SetActivePageIndex(v); })),
                       ComponentProp<TPageControl>("ActivePage", [](TPageControl* c) { return c->ActivePage(); },
                                                   [](TPageControl* c, TComponent* v) {
                                                     // A component that is no tab sheet becomes nullptr
                                                     // here, which leaves no page active.
                                                     c->SetActivePage(dynamic_cast<TTabSheet*>(v));
                                                   })});
  // PageIndex is not stored: it is worked out from the page's place in its control's list.
  RegisterPropertyClass<TTabSheet, TWinControl>(
      "TTabSheet",
      {BoolProp<TTabSheet>("TabVisible", [](TTabSheet* c) { return c->TabVisible(); },
                           [](TTabSheet* c, bool v) { c->SetTabVisible(v); }),
       IntProp<TTabSheet>("ImageIndex", [](TTabSheet* c) { return c->ImageIndex(); },
                          [](TTabSheet* c, int v) { c->SetImageIndex(v); }),
       NotStored(IntProp<TTabSheet>("PageIndex", [](TTabSheet* c) { return c->PageIndex(); },
                                    [](TTabSheet* c, int v) { c->SetPageIndex(v); }))});
  // The alignment names run left, right, centre, which is not the order the positions have on
  // screen.
  RegisterPropertyClass<TStatusPanel>(
      "TStatusPanel",
      {StrProp<TStatusPanel>("Text", [](TStatusPanel* p) { return p->Text(); },
                             [](TStatusPanel* p, const String& v) { p->SetText(v); }),
       IntProp<TStatusPanel>("Width", [](TStatusPanel* p) { return p->Width(); }, [](TStatusPanel* p, int v) { p->SetWidth(v); }),
       EnumProp<TStatusPanel, TStatusPanelStyle>("Style", {"psText", "psOwnerDraw"},
                                                 [](TStatusPanel* p) { return p->Style(); },
                                                 [](TStatusPanel* p, TStatusPanelStyle v) { p->SetStyle(v); }),
       EnumProp<TStatusPanel, TAlignment>("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
                                          [](TStatusPanel* p) { return p->Alignment(); },
                                          [](TStatusPanel* p, TAlignment v) { p->SetAlignment(v); }),
       EnumProp<TStatusPanel, TStatusPanelBevel>("Bevel", {"pbNone", "pbLowered", "pbRaised"},
                                                 [](TStatusPanel* p) { return p->Bevel(); },
                                                 [](TStatusPanel* p, TStatusPanelBevel v) { p->SetBevel(v); })});
  // Panels has a getter and no setter: the collection belongs to the bar and is filled in place,
  // never replaced.
  RegisterPropertyClass<TStatusBar, TWinControl>(
      "TStatusBar",
      {ObjectProp<TStatusBar>("Panels", pkCollection, [](TStatusBar* c) { return c->Panels(); }),
       BoolProp<TStatusBar>("SimplePanel", [](TStatusBar* c) { return c->SimplePanel(); },
                            [](TStatusBar* c, bool v) { c->SetSimplePanel(v); }),
       StrProp<TStatusBar>("SimpleText", [](TStatusBar* c) { return c->SimpleText(); },
                           [](TStatusBar* c, const String& v) { c->SetSimpleText(v); }),
       BoolProp<TStatusBar>("SizeGrip", [](TStatusBar* c) { return c->SizeGrip(); },
                            [](TStatusBar* c, bool v) { c->SetSizeGrip(v); }),
       EventProp<TStatusBar>("OnDrawPanel", &TStatusBar::OnDrawPanel)});
  RegisterPropertyClass<TToolBar, TWinControl>(
      "TToolBar",
      {BoolProp<TToolBar>("Flat", [](TToolBar* c) { return c->Flat(); }, [](TToolBar* c, bool v) { c->SetFlat(v); }),
       BoolProp<TToolBar>("List", [](TToolBar* c) { return c->List(); }, [](TToolBar* c, bool v) { c->SetList(v); }),
       BoolProp<TToolBar>("ShowCaptions", [](TToolBar* c) { return c->ShowCaptions(); },
                          [](TToolBar* c, bool v) { c->SetShowCaptions(v); }),
       BoolProp<TToolBar>("Wrapable", [](TToolBar* c) { return c->Wrapable(); },
                          [](TToolBar* c, bool v) { c->SetWrapable(v); }),
       IntProp<TToolBar>("ButtonWidth", [](TToolBar* c) { return c->ButtonWidth(); },
                         [](TToolBar* c, int v) { c->SetButtonWidth(v); }),
       IntProp<TToolBar>("ButtonHeight", [](TToolBar* c) { return c->ButtonHeight(); },
                         [](TToolBar* c, int v) { c->SetButtonHeight(v); }),
       EventProp<TToolBar>("OnAdvancedCustomDraw", &TToolBar::OnAdvancedCustomDraw),
       EventProp<TToolBar>("OnAdvancedCustomDrawButton", &TToolBar::OnAdvancedCustomDrawButton)});
  // The style names follow the same order as the table of window styles in SendButton, so the two
  // must change together. Reading Down asks the window, so it gives the state after the user's
  // last click.
  RegisterPropertyClass<TToolButton, TControl>(
      "TToolButton",
      {EnumProp<TToolButton, TToolButtonStyle>(
           "Style", {"tbsButton", "tbsCheck", "tbsDropDown", "tbsSeparator", "tbsDivider", "tbsTextButton"},
           [](TToolButton* b) { return b->Style(); }, [](TToolButton* b, TToolButtonStyle v) { b->SetStyle(v); }),
       BoolProp<TToolButton>("Down", [](TToolButton* b) { return b->Down(); }, [](TToolButton* b, bool v) { b->SetDown(v); }),
       BoolProp<TToolButton>("Grouped", [](TToolButton* b) { return b->Grouped(); },
                             [](TToolButton* b, bool v) { b->SetGrouped(v); }),
       BoolProp<TToolButton>("Marked", [](TToolButton* b) { return b->Marked(); },
                             [](TToolButton* b, bool v) { b->SetMarked(v); }),
       BoolProp<TToolButton>("Indeterminate", [](TToolButton* b) { return b->Indeterminate(); },
                             [](TToolButton* b, bool v) { b->SetIndeterminate(v); }),
       IntProp<TToolButton>("ImageIndex", [](TToolButton* b) { return b->ImageIndex(); },
                            [](TToolButton* b, int v) { b->SetImageIndex(v); })});
  RegisterPropertyClass<TTreeView, TWinControl>(
      "TTreeView", {EventProp<TTreeView>("OnChange", &TTreeView::OnChange),
                    EventProp<TTreeView>("OnCustomDraw", &TTreeView::OnCustomDraw)});
}
