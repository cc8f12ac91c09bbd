// The form's menu line: its background painted from the skin's menu-line
// section into the frame image, each top item drawn over it by the skinned
// menus' item painter, the hot item following the mouse, and the requests
// that rebuild and repaint the line.

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/win/Mdi.h"
#include "platform/win/Menu.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/forms/sMDIForm.h"
#include "skin/core/acStartup.h"
#include "skin/forms/sSkinProvider.h"

namespace {

bool InUpdateMenu = false;

TsSkinableMenus* MenusOf(TsSkinProvider* sp) {
  TsSkinManager* m = sp->Manager();
  return m ? m->SkinableMenus() : nullptr;
}

bool HasDrawHandlers(TMenuItem* Item) { return Item->OnMeasureItem && Item->OnAdvancedDrawItem; }

// An item of an MDI child's menu shown in its MDI form's bar.
bool IsMergedItem(TsSkinProvider* sp, TMenuItem* Item) {
  TMainMenu* menu = sp->Form ? sp->Form->Menu() : nullptr;
  return menu && menu->Merged() && Item->GetParentMenu() == menu->Merged();
}

// The form's own items draw as items of a provider's menu line; merged items of a child without that mark.
TOwnerDrawState LineItemState(TsSkinProvider* sp, TMenuItem* Item) {
  return IsMergedItem(sp, Item) ? TOwnerDrawState{} : TOwnerDrawState{odNoAccel, odReserved1};
}

}  // namespace

void TsSkinProvider::InitMenuItems(bool A) {
  TsSkinManager* m = Manager();
  TsSkinableMenus* menus = MenusOf(this);
  if (!Form || (Form->ComponentState() & csDesigning) || !menus || !m->IsDefault()) return;
  const bool popups = m->SkinnedPopups();
  std::function<void(TComponent*)> walk = [&](TComponent* Owner) {
    for (int i = 0; i < Owner->ComponentCount(); ++i) {
      TComponent* c = Owner->Components(i);
      if (auto* mm = dynamic_cast<TMainMenu*>(c)) {
        menus->InitMenuLine(mm, A && FDrawNonClientArea);
        for (int k = 0; k < mm->Items()->Count(); ++k) menus->HookItem(mm->Items()->Items(k), A && popups);
      } else if (auto* pm = dynamic_cast<TPopupMenu*>(c)) {
        menus->HookPopupMenu(pm, A && popups);
      } else if (auto* mi = dynamic_cast<TMenuItem*>(c)) {
        if (dynamic_cast<TMainMenu*>(mi->GetParentMenu())) walk(mi);
        else menus->HookItem(mi, A && popups);
      } else if (dynamic_cast<TWinControl*>(c) && c->ComponentCount() > 0) {
        walk(c);  // a frame's own components
      }
    }
  };
  walk(Form);
}

void TsSkinProvider::PrepareMenuLine() {
  if (MenusInitialized || !FDrawNonClientArea || !Form) return;
  TsSkinableMenus* menus = MenusOf(this);
  if (TMainMenu* menu = Form->Menu(); menu && menus) menus->InitMenuLine(menu, FDrawNonClientArea);
  MenusInitialized = UpdateMenu();
}

bool TsSkinProvider::UpdateMenu() {
  if (InUpdateMenu) return false;
  TMainMenu* menu = Form ? Form->Menu() : nullptr;
  if (!menu || menu->Items()->Count() == 0) return false;
  InUpdateMenu = true;
  struct Leave {
    ~Leave() { InUpdateMenu = false; }
  } leave;
  FCommonData->BeginUpdate();
  // The bar is laid out again, measuring the items through their handlers.
  if (Form->HandleAllocated()) DrawMenuBar(Form->Handle());
  FCommonData->EndUpdate();
  return true;
}

bool TsSkinProvider::RepaintMenu() {
  SetBGChanged(true);
  MenuChanged = true;
  FLinesCount = -1;
  if (!Form || !Form->HandleAllocated()) return true;
  const TFreeWatch self(this);
  TMessage m = MakeMessage(WM_NCPAINT, 0, 0);
  NewWndProc(m);
  return !self.Gone();
}

// ---- Geometry ----

TPoint TsSkinProvider::MenuImageOffset() {
  const TRect sh = ShadowSize();
  return TPoint(DiffBorder(BorderForm) + sh.Left, DiffTitle(BorderForm) + sh.Top + (FSysExHeight ? 4 : 0));
}

TRect TsSkinProvider::MenuLineRect() {
  const int m = LinesCount() * MenuHeight() + 1;
  const TRect sh = ShadowSize();
  const int left = OffsetX() - FormBorderWidth(Form);
  const int top = OffsetY() - (m + FormBorderWidth(Form));
  return TRect(left, top, CaptionWidth() - sh.Right - (left - sh.Left), top + m);
}

TRect TsSkinProvider::MenuItemImageRect(int Pos) {
  RECT r{}, wr{};
  if (!Form->HandleAllocated() || !GetMenuItemRect(Form->Handle(), GetMenu(Form->Handle()), UINT(Pos), &r))
    return TRect();
  GetWindowRect(Form->Handle(), &wr);
  const TPoint o = MenuImageOffset();
  return TRect(r.left - wr.left + o.X, r.top - wr.top + o.Y, r.right - wr.left + o.X, r.bottom - wr.top + o.Y);
}

TMenuItem* TsSkinProvider::MenuItemAtPos(int Pos) {
  TMainMenu* menu = Form ? Form->Menu() : nullptr;
  if (!menu || Pos < 0) return nullptr;
  if (Form->HandleAllocated()) {
    // The bar may hold items of its own before and after the form's (a maximised MDI
    // child's icon and buttons): an item's data names the menu item it shows.
    HMENU bar = GetMenu(Form->Handle());
    if (bar) {
      MENUITEMINFOW mi;
      mi.fMask = MIIM_DATA;
      if (!GetMenuItemInfoW(bar, UINT(Pos), TRUE, &mi)) return nullptr;
      // The form's items, and those of an MDI child's menu merged into the bar.
      for (TMenu* m : {static_cast<TMenu*>(menu), static_cast<TMenu*>(menu->Merged())})
        for (int i = 0; m && i < m->Items()->Count(); ++i)
          if (TMenuItem* item = m->Items()->Items(i);
              item->Visible() && reinterpret_cast<ULONG_PTR>(item) == mi.dwItemData)
            return item;
      return nullptr;
    }
  }
  for (int i = 0, p = 0; i < menu->Items()->Count(); ++i) {
    TMenuItem* item = menu->Items()->Items(i);
    if (!item->Visible()) continue;
    if (p++ == Pos) return item;
  }
  return nullptr;
}

bool MenuLineVisible(TsSkinProvider* sp) {
  TsSkinManager* m = sp->Manager();
  return FormHasMenuLine(sp) && sp->MenuPresent() && sp->MenuHeight() > 0 && sp->DrawNonClientArea() && m &&
         m->SkinnedPopups();
}

// ---- Painting ----

bool TsSkinProvider::PaintMenuLine(int State) {
  if (!MenuLineVisible(this)) return true;
  const TacSkinRecords* s = Skin();
  TBitmap* img = FCommonData->FCacheBmp.get();
  const TRect line = MenuLineRect();
  if (line.Width() <= 0 || line.Height() <= 0) return true;
  int index = FMenuLineSkin.empty() ? -1 : s->GetSkinIndex(FMenuLineSkin);
  if (!s->IsValidSkinIndex(index)) index = s->ConstData.Sections[ssMenuLine];
  // Without a menu-line section the frame's own background stays under the items.
  if (s->IsValidSkinIndex(index))
    PaintSkinItem(index, SelfCacheInfo(img), -1, -1, s, img, line.TopLeft(), line,
                  std::max(0, std::min(State, s->gd[size_t(index)].States - 1)));
  MenuLineBmp = NewBitmap32(line.Width(), line.Height());
  BitBlt(MenuLineBmp->Canvas()->Handle(), 0, 0, line.Width(), line.Height(), img->Canvas()->Handle(), line.Left,
         line.Top, SRCCOPY);
  PaintMenuLineButtons(line);
  PaintMDIChildIcon();
  PrepareMenuLine();
  // Bar positions that hold none of the form's items are the platform's own.
  HMENU bar = Form->HandleAllocated() ? GetMenu(Form->Handle()) : nullptr;
  const int count = bar ? GetMenuItemCount(bar) : 0;
  for (int pos = 0; pos < count; ++pos) {
    TMenuItem* item = MenuItemAtPos(pos);
    if (item && !PaintMenuItem(pos, LineItemState(this, item))) return false;
  }
  return true;
}

bool TsSkinProvider::PaintMenuItem(int Pos, TOwnerDrawState State) {
  TMenuItem* item = MenuItemAtPos(Pos);
  TsSkinableMenus* menus = MenusOf(this);
  if (!item || !menus) return true;
  if (!HasDrawHandlers(item)) {
    // An item added since the line was hooked, or a child's menu not hooked into a line yet.
    if (IsMergedItem(this, item)) {
      menus->InitMenuLine(Form->Menu()->Merged(), FDrawNonClientArea);
    } else {
      MenusInitialized = false;
      PrepareMenuLine();
    }
    if (!HasDrawHandlers(item)) return true;
  }
  const TRect r = MenuItemImageRect(Pos);
  if (r.Width() <= 0) return true;
  menus->MenuProvider = this;
  // The item's drawing may free this provider, the manager with its menus, or the skin with the picture.
  const TFreeWatch self(this), menusWatch(menus->Lifetime()), picture(FCommonData->FCacheBmp->Lifetime());
  (void)item->OnAdvancedDrawItem(item, FCommonData->FCacheBmp->Canvas(), r, State);
  if (menusWatch.Gone()) return !self.Gone() && !picture.Gone();
  menus->MenuProvider = nullptr;
  return !self.Gone() && !picture.Gone();
}

// The maximised MDI child's buttons take the right end of the last line; a
// form of its own shows none.
void TsSkinProvider::PaintMenuLineButtons(const TRect&) {}

bool TsSkinProvider::MenuLineOf(TCanvas* ACanvas, const TRect& ARect, TacMenuLineInfo& Info) {
  if (!MenuLineBmp || MenuLineBmp->Empty() || !FCommonData->FCacheBmp) return false;
  // Items draw into the frame image while the line is painted, else into the window.
  TPoint p = ARect.TopLeft();
  if (ACanvas != FCommonData->FCacheBmp->Canvas()) {
    const TPoint o = MenuImageOffset();
    p = TPoint(p.X + o.X, p.Y + o.Y);
  }
  const TRect line = MenuLineRect();
  Info.Image = MenuLineBmp.get();
  Info.Pos = TPoint(p.X - line.Left, p.Y - line.Top);
  Info.AlphaText = BorderForm != nullptr;
  return true;
}

// ---- Hot item ----

bool TsSkinProvider::SetHotMenuItem(int Pos) {
  if (Pos == FHotMenuItem) return true;
  const int old = FHotMenuItem;
  FHotMenuItem = Pos;
  if (!MenuLineVisible(this) || !FCommonData->FCacheBmp || BGChanged()) return true;
  for (int p : {old, Pos}) {
    if (p < 0) continue;
    TMenuItem* item = MenuItemAtPos(p);
    if (!item) continue;
    TOwnerDrawState state = LineItemState(this, item);
    if (p == Pos) state.Include(odHotLight);
    if (!PaintMenuItem(p, state)) return false;
    const TRect r = MenuItemImageRect(p);
    if (r.Width() <= 0) continue;
    const TPoint o = MenuImageOffset();
    HDC dc = GetWindowDC(Form->Handle());
    BitBlt(dc, r.Left - o.X, r.Top - o.Y, r.Width(), r.Height(), FCommonData->FCacheBmp->Canvas()->Handle(), r.Left,
           r.Top, SRCCOPY);
    ReleaseDC(Form->Handle(), dc);
  }
  return true;
}

bool TsSkinProvider::TrackMenuLine(int HitCode, LPARAM ScreenPoint) {
  int pos = -1;
  if (HitCode == HTMENU && Form->HandleAllocated())
    pos = MenuItemFromPoint(Form->Handle(), GetMenu(Form->Handle()),
                            POINT{GET_X_LPARAM(ScreenPoint), GET_Y_LPARAM(ScreenPoint)});
  if (pos >= 0 && !MenuItemAtPos(pos)) pos = -1;
  return SetHotMenuItem(pos);
}

void InstallMenuLineOfItem() {
  MenuLineOfItem = [](TMenuItem* Item, TCanvas* ACanvas, const TRect& ARect, TacMenuLineInfo& Info) {
    auto* menu = Item ? dynamic_cast<TMainMenu*>(Item->GetParentMenu()) : nullptr;
    TsSkinProvider* sp = menu ? ProviderOfComponent(menu->Form()) : nullptr;
    // A child's menu merged into its MDI form's bar draws over that form's line.
    if (TsSkinProvider* mdi = MDISkinProvider; menu && mdi && mdi->Form && mdi->Form->Menu() &&
                                               mdi->Form->Menu()->Merged() == menu)
      sp = mdi;
    return sp && sp->MenuLineOf(ACanvas, ARect, Info);
  };
}

// ---- MDI ----

void TsSkinProvider::PaintMDIChildIcon() {
  if (!MDIChildMaximizedWithMenu(this)) return;
  TCustomForm* child = ActiveMaximizedMDIChild(Form);
  HMENU bar = GetMenu(Form->Handle());
  MENUITEMINFOW mi;
  mi.fMask = MIIM_BITMAP | MIIM_DATA;
  if (!child || !bar || !GetMenuItemInfoW(bar, 0, TRUE, &mi) || mi.hbmpItem != HBMMENU_SYSTEM) return;
  const TRect room = MenuItemImageRect(0);
  const int size = std::min(MenuHeight() - 2, room.Width() - 2);
  if (size <= 0) return;
  const TRect r = Bounds(room.Left + 1, room.Top + 1, size, size);
  TsSkinProvider* cp = ChildProvider && ChildProvider->Form == child ? ChildProvider : nullptr;
  TsTitleIcon* icon = cp ? cp->TitleIcon() : nullptr;
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (DrawFormIcon(img, r, icon ? icon->Glyph() : nullptr, ProgramIconSmall)) return;
  // Neither the child nor the program has an icon: a small window in the line's text colour.
  const TacSkinRecords* s = Skin();
  const int line = s ? s->ConstData.Sections[ssMenuLine] : -1;
  const TColor c = s && s->IsValidSkinIndex(line) ? s->gd[size_t(line)].Props[0].FontColor.Color : clBlack;
  const TRect w(r.Left + 2, r.Top + 3, r.Right - 2, r.Bottom - 3);
  HDC dc = img->Canvas()->Handle();
  PaintSolidRect(dc, TRect(w.Left, w.Top, w.Right, w.Top + 3), c);
  for (const TRect& edge : {TRect(w.Left, w.Top, w.Left + 1, w.Bottom), TRect(w.Right - 1, w.Top, w.Right, w.Bottom),
                            TRect(w.Left, w.Bottom - 1, w.Right, w.Bottom)})
    PaintSolidRect(dc, edge, c);
  for (int y = w.Top; y < w.Bottom; ++y)
    for (int x = w.Left; x < w.Right; ++x) SetPixel32(img, x, y, GetPixel32(img, x, y) | 0xFF000000u);
}

namespace {

// A window-menu item the provider added: brings its child to the front.
void ActivateListedChild(TsSkinProvider* sp, TObject* Sender) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item || !sp->Form || !sp->Form->ClientHandle()) return;
  const int index = int(item->Tag & ~kMDIWindowItem);
  if (index < 0 || index >= sp->Form->MDIChildCount()) return;
  TCustomForm* child = sp->Form->MDIChildren(index);
  if (child && child->HandleAllocated())
    SendMessageW(sp->Form->ClientHandle(), WM_MDIACTIVATE, WPARAM(child->Handle()), 0);
}

}  // namespace

void TsSkinProvider::WMInitMenuPopup(TMessage& Message) {
  TsSkinManager* m = Manager();
  if (!m || !m->SkinnedPopups() || !Form) return (void)CallOld(Message);
  HMENU popup = reinterpret_cast<HMENU>(Message.WParam);
  if (HIWORD(Message.LParam)) EnableMenuItem(popup, UINT(SC_SIZE), MF_BYCOMMAND | MF_GRAYED);
  else SkinnedMenuMeasured = false;
  TMenuItem* wm = Form->WindowMenu();
  if (wm)
    for (int i = wm->Count() - 1; i >= 0; --i)
      if (wm->Items(i)->Tag & kMDIWindowItem) delete wm->Items(i);
  if (Form->FormStyle() != fsMDIForm || !wm || Form->MDIChildCount() == 0 || wm->Handle() != popup)
    return (void)CallOld(Message);
  // The framework's own handling of the popup (its items' OnClick) first; then the
  // layer's list of children, items without data, gives way to the provider's.
  if (!CallOld(Message)) return;
  for (int pos = GetMenuItemCount(popup) - 1; pos >= 0; --pos) {
    MENUITEMINFOW mi;
    mi.fMask = MIIM_DATA | MIIM_FTYPE;
    if (GetMenuItemInfoW(popup, UINT(pos), TRUE, &mi) && !mi.dwItemData) RemoveMenu(popup, UINT(pos), MF_BYPOSITION);
  }
  if (wm->Count() == 0 || wm->Items(wm->Count() - 1)->Caption() != "-") {
    auto* line = new TMenuItem(this);
    line->SetCaption("-");
    line->Tag = kMDIWindowItem;
    wm->Add(line);
  }
  TCustomForm* active = Form->ActiveMDIChild();
  for (int i = 0; i < Form->MDIChildCount(); ++i) {
    TCustomForm* child = Form->MDIChildren(i);
    if (!child->Visible()) continue;
    auto* item = new TMenuItem(this);
    item->SetCaption(child->Caption());
    item->Tag = i | kMDIWindowItem;
    item->SetChecked(child == active);
    item->OnClick = [this](TObject* Sender) { ActivateListedChild(this, Sender); };
    wm->Add(item);
  }
  Message.Result = 0;
}

void TsSkinProvider::WMEnterMenuLoop(TMessage& Message) {
  // Only the application's main form gets the icons window (one for the whole program); another MDI
  // form's menu line keeps its maximised child's buttons as they are painted.
  if (Form && Form->FormStyle() == fsMDIForm && Form == Application->MainForm() && ActiveMaximizedMDIChild(Form) &&
      !InMenu) {
    InMenu = true;
    if (!MDIIconsForm) {
      MDIIconsForm = new TForm(Application);
      MDIIconsForm->SetBorderStyle(bsNone);
      MDIIconsForm->Tag = 0x100;  // never skinned
      MDIIconsForm->SetName("acMDIIcons");
      MDIIconsForm->OnPaint = [this](TObject* Sender) { MdiIcoFormPaint(Sender); };
    }
    RECT wr;
    GetWindowRect(Form->Handle(), &wr);
    HWND h = Form->Handle();
    const int bw = SysBorderWidth(h, nullptr, false);
    SetWindowPos(MDIIconsForm->Handle(), HWND_TOP, wr.right - bw - 60, wr.top + bw + SysCaptionHeight(Form), 60,
                 GetSystemMetrics(SM_CYMENU) + 3, SWP_NOACTIVATE | SWP_NOREDRAW);
    ShowWindow(MDIIconsForm->Handle(), SW_SHOWNOACTIVATE);
  }
  return (void)CallOld(Message);
}

void TsSkinProvider::WMExitMenuLoop(TMessage& Message) {
  InMenu = false;
  delete std::exchange(MDIIconsForm, nullptr);
  return (void)CallOld(Message);
}

void TsSkinProvider::MdiIcoFormPaint(TObject* Sender) {
  auto* f = dynamic_cast<TForm*>(Sender);
  TBitmap* img = FCommonData ? FCommonData->FCacheBmp.get() : nullptr;
  if (!f || !img || !f->HandleAllocated() || !Form->HandleAllocated()) return;
  // The same spot of the painted image as the window covers on the frame.
  RECT fr, wr;
  GetWindowRect(Form->Handle(), &fr);
  GetWindowRect(f->Handle(), &wr);
  const TPoint o = MenuImageOffset();
  BitBlt(f->Canvas()->Handle(), 0, 0, 60, GetSystemMetrics(SM_CYMENU) + 3, img->Canvas()->Handle(),
         wr.left - fr.left + o.X, wr.top - fr.top + o.Y, SRCCOPY);
}
