// The form's menu line: its background painted from the skin's menu-line
// section into the frame image, each top item drawn over it by the skinned
// menus' item painter, the hot item following the mouse, and the requests
// that rebuild and repaint the line.

#include <algorithm>
#include <functional>

#include "platform/win/Menu.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/forms/sSkinProvider.h"

namespace {

bool InUpdateMenu = false;

TsSkinableMenus* MenusOf(TsSkinProvider* sp) {
  TsSkinManager* m = sp->Manager();
  return m ? m->SkinableMenus() : nullptr;
}

bool HasDrawHandlers(TMenuItem* Item) { return Item->OnMeasureItem && Item->OnAdvancedDrawItem; }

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

void TsSkinProvider::RepaintMenu() {
  SetBGChanged(true);
  MenuChanged = true;
  FLinesCount = -1;
  if (Form && Form->HandleAllocated()) {
    TMessage m = MakeMessage(WM_NCPAINT, 0, 0);
    NewWndProc(m);
  }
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
      for (int i = 0; i < menu->Items()->Count(); ++i)
        if (TMenuItem* item = menu->Items()->Items(i);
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

void TsSkinProvider::PaintMenuLine(int State) {
  if (!MenuLineVisible(this)) return;
  const TacSkinRecords* s = Skin();
  TBitmap* img = FCommonData->FCacheBmp.get();
  const TRect line = MenuLineRect();
  if (line.Width() <= 0 || line.Height() <= 0) return;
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
  PrepareMenuLine();
  // Bar positions that hold none of the form's items are the platform's own.
  HMENU bar = Form->HandleAllocated() ? GetMenu(Form->Handle()) : nullptr;
  const int count = bar ? GetMenuItemCount(bar) : 0;
  for (int pos = 0; pos < count; ++pos)
    if (MenuItemAtPos(pos)) PaintMenuItem(pos, TOwnerDrawState{odNoAccel, odReserved1});
}

void TsSkinProvider::PaintMenuItem(int Pos, TOwnerDrawState State) {
  TMenuItem* item = MenuItemAtPos(Pos);
  TsSkinableMenus* menus = MenusOf(this);
  if (!item || !menus) return;
  if (!HasDrawHandlers(item)) {
    // An item added since the line was hooked.
    MenusInitialized = false;
    PrepareMenuLine();
    if (!HasDrawHandlers(item)) return;
  }
  const TRect r = MenuItemImageRect(Pos);
  if (r.Width() <= 0) return;
  menus->MenuProvider = this;
  item->OnAdvancedDrawItem(item, FCommonData->FCacheBmp->Canvas(), r, State);
  menus->MenuProvider = nullptr;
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

void TsSkinProvider::SetHotMenuItem(int Pos) {
  if (Pos == FHotMenuItem) return;
  const int old = FHotMenuItem;
  FHotMenuItem = Pos;
  if (!MenuLineVisible(this) || !FCommonData->FCacheBmp || BGChanged()) return;
  for (int p : {old, Pos}) {
    if (p < 0) continue;
    TOwnerDrawState state{odNoAccel, odReserved1};
    if (p == Pos) state.Include(odHotLight);
    PaintMenuItem(p, state);
    const TRect r = MenuItemImageRect(p);
    if (r.Width() <= 0) continue;
    const TPoint o = MenuImageOffset();
    HDC dc = GetWindowDC(Form->Handle());
    BitBlt(dc, r.Left - o.X, r.Top - o.Y, r.Width(), r.Height(), FCommonData->FCacheBmp->Canvas()->Handle(), r.Left,
           r.Top, SRCCOPY);
    ReleaseDC(Form->Handle(), dc);
  }
}

void TsSkinProvider::TrackMenuLine(int HitCode, LPARAM ScreenPoint) {
  int pos = -1;
  if (HitCode == HTMENU && Form->HandleAllocated())
    pos = MenuItemFromPoint(Form->Handle(), GetMenu(Form->Handle()),
                            POINT{GET_X_LPARAM(ScreenPoint), GET_Y_LPARAM(ScreenPoint)});
  if (pos >= 0 && !MenuItemAtPos(pos)) pos = -1;
  SetHotMenuItem(pos);
}

void InstallMenuLineOfItem() {
  MenuLineOfItem = [](TMenuItem* Item, TCanvas* ACanvas, const TRect& ARect, TacMenuLineInfo& Info) {
    auto* menu = Item ? dynamic_cast<TMainMenu*>(Item->GetParentMenu()) : nullptr;
    TsSkinProvider* sp = menu ? ProviderOfComponent(menu->Form()) : nullptr;
    return sp && sp->MenuLineOf(ACanvas, ARect, Info);
  };
}
