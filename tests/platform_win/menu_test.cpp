// Menus and message boxes of the window layer, driven by injected input: the
// popup loop and its notices, submenus, keys, owner drawing, the menu bar in
// the frame, the system menu, and message boxes answered by clicks and keys.

#include <algorithm>
#include <deque>
#include <functional>

#include "tests/platform_win/WinTestUtil.h"

namespace {

// Each test queues closures in Owner::steps and then starts something modal: a popup, a click on
// the menu bar or a message box. The modal loop reports WM_ENTERIDLE to the owner window, whose
// procedure runs one closure per notice, and the closure injects the next mouse or key input.
// Messages reaching the owner are logged and a creation hook collects the popup and dialog
// handles, so the test can check both once the loop has ended. This shared state is static because
// the callbacks take no object, so the fixture clears it before each test. Steps have to be queued
// before the modal call, which does not return until it is answered.
constexpr UINT kOpen = 1, kDisabled = 3, kExit = 4, kFirstRecent = 11, kSecondRecent = 12, kDrawn = 20;

// The owner: records its messages and runs the next scripted step whenever a menu loop goes idle.
struct Owner {
  // Holds bare copies of the messages. An lParam that pointed to a structure, as with
  // WM_MEASUREITEM, is stale once the message has returned, so read only plain values from the
  // log.
  static inline std::vector<MSG> log;
  // The closures capture locals of the test by reference, so they may run only while that test's
  // body is still active; SetUp drops leftovers.
  static inline std::deque<std::function<void()>> steps;
  static inline std::vector<HWND> menuWindows;  // "#32768" windows seen by the creation hook
  static inline int idles = 0;

  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    MSG rec;
    rec.hwnd = w;
    rec.message = m;
    rec.wParam = wp;
    rec.lParam = lp;
    log.push_back(rec);
    switch (m) {
      case WM_ENTERIDLE:
        ++idles;
        if (!steps.empty()) {
          // The step leaves the queue before it runs, so an idle notice arriving during the step
          // would get the next one and not the same one again.
          auto step = std::move(steps.front());
          steps.pop_front();
          step();
        } else {
          InjectKey(VK_ESCAPE, true);  // a script that ran out must not hang the loop
          InjectKey(VK_ESCAPE, false);
        }
        return 0;
      case WM_MEASUREITEM: {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        // 0xD0D0 is the item data the tests attach to their owner-drawn item; other items fall
        // through to DefWindowProcW.
        if (mis->CtlType == ODT_MENU && mis->itemData == 0xD0D0) {
          // The tests rely on these numbers: a popup item is exactly 30 high and at least 90 wide,
          // and the item in the bar is 90 + 2 * 8 = 106 wide.
          mis->itemWidth = 90;
          mis->itemHeight = 30;
          return TRUE;
        }
        break;
      }
      case WM_DRAWITEM: {
        auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (dis->CtlType == ODT_MENU && dis->itemData == 0xD0D0) {
          // The state is kept for each draw in order, so a test can tell that the item was
          // selected at some time and plain at the end.
          drawnStates.push_back(dis->itemState);
          HBRUSH b = CreateSolidBrush(RGB(200, 0, 100));
          FillRect(dis->hDC, &dis->rcItem, b);
          DeleteObject(b);
          return TRUE;
        }
        break;
      }
    }
    return DefWindowProcW(w, m, wp, lp);
  }

  static LRESULT Cbt(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
      auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(lp);
      // System classes are named here by atom, so the class pointer holds a small integer and must
      // not be read as a string: 0x8000 is 32768, the "#32768" of menus, and 0x8002 is 32770, the
      // "#32770" of dialogs.
      if (reinterpret_cast<uintptr_t>(cbt->lpcs->lpszClass) == 0x8000) menuWindows.push_back(HWND(wp));
      if (reinterpret_cast<uintptr_t>(cbt->lpcs->lpszClass) == 0x8002) dialogWindows.push_back(HWND(wp));
    }
    // Zero lets the window be created; a nonzero result from this hook code would cancel it.
    return 0;
  }
  static inline std::vector<HWND> dialogWindows;  // "#32770"
  static inline std::vector<UINT> drawnStates;    // of the owner-drawn item 0xD0D0

  // Selects by number, both ends included. WM_INITMENU to WM_EXITMENULOOP therefore also spans
  // WM_ENTERIDLE and the client mouse messages, which a caller must expect or filter out.
  static std::vector<UINT> Messages(UINT lo, UINT hi) {
    std::vector<UINT> out;
    for (const MSG& m : log)
      if (m.message >= lo && m.message <= hi) out.push_back(m.message);
    return out;
  }
  static std::vector<MSG> Of(UINT msg) {
    std::vector<MSG> out;
    for (const MSG& m : log)
      if (m.message == msg) out.push_back(m);
    return out;
  }
};

class MenuTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Cleared before the window is created, so the log also holds the owner's creation and show
    // messages; tests that need a clean log clear it again.
    Owner::log.clear();
    Owner::steps.clear();
    Owner::menuWindows.clear();
    Owner::dialogWindows.clear();
    Owner::drawnStates.clear();
    Owner::idles = 0;
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &Owner::Proc;
    wc.lpszClassName = "MenuOwner";
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    RegisterClassExW(&wc);
    // Installed before any menu or box opens, so index 0 of the handle lists is the first popup or
    // box of the test.
    hook_ = SetWindowsHookExW(WH_CBT, &Owner::Cbt, nullptr, 0);
    owner_ = CreateWindowExW(0, "MenuOwner", "Owner", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ShowWindow(owner_, SW_SHOW);
    SetFocus(owner_);
    recent_ = CreatePopupMenu();
    AppendMenuW(recent_, MF_STRING, kFirstRecent, "a.mp4");
    AppendMenuW(recent_, MF_STRING, kSecondRecent, "b.mp4");
    // The tests address these items by position: 0 Open, 1 Recent, 2 the separator, 3 Disabled, 4
    // Exit. Inserting one here shifts the positions used throughout the tests.
    menu_ = CreatePopupMenu();
    AppendMenuW(menu_, MF_STRING, kOpen, "&Open\tCtrl+O");
    AppendMenuW(menu_, MF_POPUP, UINT_PTR(recent_), "&Recent");
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu_, MF_STRING | MF_GRAYED, kDisabled, "Disabled");
    AppendMenuW(menu_, MF_STRING, kExit, "E&xit");
  }
  void TearDown() override {
    // Destroying a menu also destroys its submenus, so recent_ needs no call of its own. A test
    // that hands menu_ to a bar sets it to null, leaving the bar's DestroyMenu to free it.
    DestroyMenu(menu_);
    UnhookWindowsHookEx(hook_);
    WindowTest::TearDown();
  }

  // The centre of an item of a menu that shows now (screen coordinates).
  static POINT Centre(HWND wnd, HMENU menu, UINT pos) {
    RECT r{};
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
    // failed lookup is reported and the test goes on.
    EXPECT_TRUE(GetMenuItemRect(wnd, menu, pos, &r)) << "item " << pos << " is not shown";
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static void Move(POINT p) { InjectMouseMove(p.x, p.y); }
 public:
  static void Click(POINT p) {
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  }
  static void Key(int vk) {
    InjectKey(vk, true);
    InjectKey(vk, false);
  }
 protected:
  // Delivers what was posted, such as the WM_COMMAND of a popup run without TPM_RETURNCMD. A check
  // that no command came also needs this first, or a posted one would still sit unseen in the
  // queue.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }

  HHOOK hook_ = nullptr;
  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  HMENU recent_ = nullptr;
};

TEST_F(MenuTest, HoverOpensTheSubmenuAndAClickReturnsItsCommand) {
  bool submenuShown = false;
  char name[32] = "";
  // The first step only hovers over Recent. The submenu has to be open by the next idle notice, as
  // its item rectangles can be read only while it shows.
  Owner::steps = {
      [&] { Move(Centre(owner_, menu_, 1)); },
      [&] {
        submenuShown = Owner::menuWindows.size() == 2 && IsWindowVisible(Owner::menuWindows[1]);
        // Read inside the loop, because both popup windows are destroyed by the time
        // TrackPopupMenu returns.
        GetClassNameW(Owner::menuWindows.at(0), name, sizeof(name));
        Click(Centre(owner_, recent_, 1));
      },
  };
  const BOOL cmd = TrackPopupMenu(menu_, TPM_RETURNCMD, 150, 150, 0, owner_, nullptr);
  EXPECT_EQ(UINT(cmd), kSecondRecent);
  EXPECT_TRUE(submenuShown);
  ASSERT_EQ(Owner::menuWindows.size(), 2u);
  EXPECT_STREQ(name, "#32768");
  for (HWND w : Owner::menuWindows) EXPECT_FALSE(IsWindow(w));  // gone with the loop
  EXPECT_EQ(GetCapture(), nullptr);
  // The notices, in order: the loop, the popups, the selections, the end.
  const auto flow = Owner::Messages(WM_INITMENU, WM_EXITMENULOOP);
  // Drops the idle notices and folds runs of the same message into one, so the check covers the
  // order and not how many selections a mouse move causes.
  std::vector<UINT> reduced;
  for (UINT m : flow)
    if (m != WM_ENTERIDLE && (reduced.empty() || reduced.back() != m)) reduced.push_back(m);
  // WM_INITMENU lies within the range asked for but not in this list, so the test would fail if a
  // plain popup sent it.
  EXPECT_EQ(reduced, (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_MENUSELECT, WM_INITMENUPOPUP,
                                        WM_MENUSELECT, WM_UNINITMENUPOPUP, WM_MENUSELECT, WM_EXITMENULOOP}));
  const auto inits = Owner::Of(WM_INITMENUPOPUP);
  EXPECT_EQ(HMENU(inits[1].wParam), recent_);
  EXPECT_EQ(LOWORD(uintptr_t(inits[1].lParam)), 1);  // its position in the parent
  const auto selects = Owner::Of(WM_MENUSELECT);
  EXPECT_EQ(HIWORD(selects.back().wParam), 0xFFFF);  // the menu closed
  // The first selection is Recent under the hover, the second the clicked b.mp4, command 12.
  EXPECT_EQ(LOWORD(selects[1].wParam), kSecondRecent);
  // No command was posted: TPM_RETURNCMD hands it back instead.
  Pump();
  EXPECT_TRUE(Owner::Of(WM_COMMAND).empty());
}

TEST_F(MenuTest, KeysMoveOpenAndChooseAndTheCommandIsPosted) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    char32_t ch;
    UINT command;  // 0: dismissed
  };
  // With nothing selected, Down starts at Open and Up at Exit. In the first case two Downs reach
  // Recent, Right selects a.mp4 and Return posts 11. In the third, two Ups reach Disabled, where
  // Return does nothing, so the Escape ends the loop and no command comes.
  const Case cases[] = {
      {"down to Recent, right opens it on its first item", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, 0, kFirstRecent},
      {"up wraps to Exit, skipping nothing enabled", {VK_UP, VK_RETURN}, 0, kExit},
      {"separator skipped, disabled item not chosen", {VK_UP, VK_UP, VK_RETURN, VK_ESCAPE}, 0, 0},
      {"left closes the submenu, escape the menu", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_ESCAPE}, 0, 0},
      {"mnemonic", {}, U'x', kExit},
      {"mnemonic of a submenu opens it", {VK_RETURN}, U'r', kFirstRecent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner::log.clear();
    // The whole case is injected at one idle notice, the character before the keys: 'r' opens
    // Recent with a.mp4 selected, and the Return after it chooses that item.
    Owner::steps = {[&] {
      if (c.ch) InjectChar(c.ch);
      for (int vk : c.keys) Key(vk);
    }};
    // Without TPM_RETURNCMD the result reports success and not a choice, so it is true for the
    // dismissed cases as well.
    EXPECT_TRUE(TrackPopupMenu(menu_, 0, 150, 150, 0, owner_, nullptr));
    Pump();
    const auto commands = Owner::Of(WM_COMMAND);
    if (c.command) {
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_EQ(LOWORD(commands[0].wParam), c.command);
    } else {
      EXPECT_TRUE(commands.empty());
    }
  }
}

TEST_F(MenuTest, ClicksOnDisabledItemsAndSeparatorsDoNothingAndAClickElsewhereDismisses) {
  // The last click, at (20, 20), is outside both the popup opened at (150, 150) and the owner
  // window at (100, 100).
  Owner::steps = {
      [&] {
        Click(Centre(owner_, menu_, 3));
        Click(Centre(owner_, menu_, 2));
      },
      [&] { Click(POINT{20, 20}); },
  };
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 150, 150, 0, owner_, nullptr), 0);
  // If one of the first two clicks had closed the menu, the second step would never have run and
  // the count would be 1.
  EXPECT_EQ(Owner::idles, 2);  // still open after the first clicks
}

TEST_F(MenuTest, OwnerDrawnItemsAreMeasuredAndDrawnByTheOwner) {
  // For MF_OWNERDRAW the text argument carries the item data instead of a string. The new item
  // lands at position 5, after the five from SetUp.
  AppendMenuW(menu_, MF_OWNERDRAW, kDrawn, reinterpret_cast<const char*>(uintptr_t(0xD0D0)));
  COLORREF seen = 0;
  RECT itemRect{};
  Owner::steps = {[&] {
    GetMenuItemRect(owner_, menu_, 5, &itemRect);
    HWND popup = Owner::menuWindows.at(0);
    RECT wr;
    GetWindowRect(popup, &wr);
    // Forces pending painting now, so the pixel is not read before the owner has drawn the item.
    UpdateWindow(popup);
    // The item rectangle is in screen coordinates and the pixel in window coordinates, so the
    // popup's origin is subtracted from the centre.
    seen = SurfacePixel(popup, (itemRect.left + itemRect.right) / 2 - wr.left, (itemRect.top + itemRect.bottom) / 2 - wr.top);
    Click(Centre(owner_, menu_, 5));
  }};
  EXPECT_EQ(UINT(TrackPopupMenu(menu_, TPM_RETURNCMD, 150, 150, 0, owner_, nullptr)), kDrawn);
  EXPECT_EQ(itemRect.bottom - itemRect.top, 30);
  // Only a lower bound: a popup is as wide as its widest item needs.
  EXPECT_GE(itemRect.right - itemRect.left, 90);
  EXPECT_EQ(seen, RGB(200, 0, 100));
  ASSERT_FALSE(Owner::Of(WM_MEASUREITEM).empty());
  ASSERT_FALSE(Owner::Of(WM_DRAWITEM).empty());
}

TEST_F(MenuTest, AnOwnerDrawnBarItemIsPaddedAndRedrawnAloneWhileItsPopupIsOpen) {
  HMENU bar = CreateMenu();
  // With both flags the id argument is the submenu handle and the text argument the item data, so
  // one item opens menu_ and is drawn by the owner.
  AppendMenuW(bar, MF_POPUP | MF_OWNERDRAW, UINT_PTR(menu_), reinterpret_cast<const char*>(uintptr_t(0xD0D0)));
  ASSERT_TRUE(SetMenu(owner_, bar));
  menu_ = nullptr;  // the bar owns it now
  RECT item{};
  ASSERT_TRUE(GetMenuItemRect(owner_, bar, 0, &item));
  EXPECT_EQ(item.right - item.left, 90 + 2 * 8);  // the measured width and the bar's padding each side
  // In the bar the measured height of 30 is not used; the line keeps the system menu height.
  EXPECT_EQ(item.bottom - item.top, GetSystemMetrics(SM_CYMENU));

  // A mark over the caption: opening and closing the item's popup must not paint the layer's frame over it.
  const COLORREF mark = RGB(1, 2, 3);
  // A window DC covers the frame too, with its origin at the window's corner, so the pixel (200,
  // 5) read below lies inside this 400 by 10 strip.
  HDC dc = GetWindowDC(owner_);
  HBRUSH b = CreateSolidBrush(mark);
  RECT caption{0, 0, 400, 10};
  FillRect(dc, &caption, b);
  DeleteObject(b);
  ReleaseDC(owner_, dc);
  COLORREF whileOpen = 0;
  // The pixel is read while the popup is up. Two Escapes follow, so the loop ends even if the
  // first one closes only the popup and leaves the bar active.
  Owner::steps = {[&] {
    whileOpen = SurfacePixel(owner_, 200, 5);
    InjectKey(VK_ESCAPE, true);
    InjectKey(VK_ESCAPE, false);
    InjectKey(VK_ESCAPE, true);
    InjectKey(VK_ESCAPE, false);
  }};
  Owner::log.clear();
  Click(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
  Pump();
  EXPECT_EQ(whileOpen, mark);
  EXPECT_EQ(SurfacePixel(owner_, 200, 5), mark);
  // Drawn selected while the popup is open, then plain again.
  const std::vector<UINT>& states = Owner::drawnStates;
  // drawnStates is not cleared before the click, so draws from attaching the bar count too. Hence
  // the checks look for a selected draw anywhere and for a plain one last.
  ASSERT_GE(states.size(), 2u);
  EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](UINT st) { return st & ODS_SELECTED; }));
  EXPECT_FALSE(states.back() & ODS_SELECTED);
  // The bar is detached first, so the window does not keep a destroyed handle; DestroyMenu then
  // frees menu_ along with the bar.
  SetMenu(owner_, nullptr);
  DestroyMenu(bar);
}

TEST_F(MenuTest, ItemsAreReadAndChangedByPositionOrByCommandInSubmenus) {
  EXPECT_EQ(GetMenuItemCount(menu_), 5);
  EXPECT_EQ(GetSubMenu(menu_, 1), recent_);
  // An item that opens a submenu has no command id, and -1 stands for that. GetMenuState below
  // gives the same value for an id it cannot find.
  EXPECT_EQ(GetMenuItemID(menu_, 1), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuItemID(menu_, 4), kExit);
  // By command, the search reaches into the submenu.
  EXPECT_EQ(EnableMenuItem(menu_, kSecondRecent, MF_BYCOMMAND | MF_GRAYED), UINT(MF_ENABLED));
  EXPECT_EQ(GetMenuState(recent_, 1, MF_BYPOSITION) & MF_GRAYED, UINT(MF_GRAYED));
  EXPECT_EQ(CheckMenuItem(menu_, kOpen, MF_CHECKED), 0u);
  EXPECT_EQ(GetMenuState(menu_, kOpen, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
  EXPECT_EQ(GetMenuState(menu_, 99, MF_BYCOMMAND), 0xFFFFFFFFu);

  MENUITEMINFOW set;
  set.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA | MIIM_FTYPE | MIIM_STATE;
  set.fType = MFT_STRING | MFT_MENUBREAK;
  set.fState = MFS_DEFAULT;
  set.wID = 77;
  set.dwItemData = 0x1234;
  char text[] = "Inserted";
  set.dwTypeData = text;
  // TRUE makes the 2 a position: the item goes in front of the separator, which moves to 3, with
  // Exit now at 5.
  ASSERT_TRUE(InsertMenuItemW(menu_, 2, TRUE, &set));
  char buf[64];
  MENUITEMINFOW get;
  get.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA | MIIM_FTYPE | MIIM_STATE;
  get.dwTypeData = buf;
  // cch goes in as the size of the buffer and comes back as the text length without the
  // terminator, 8 for "Inserted". It has to be set again before each read.
  get.cch = sizeof(buf);
  ASSERT_TRUE(GetMenuItemInfoW(menu_, 77, FALSE, &get));
  EXPECT_STREQ(buf, "Inserted");
  EXPECT_EQ(get.cch, 8u);
  EXPECT_EQ(get.dwItemData, 0x1234u);
  EXPECT_EQ(get.fType, MFT_STRING | MFT_MENUBREAK);
  // TRUE asks for a position and not an id, so the answer is 2, the item inserted with
  // MFS_DEFAULT, and not 77.
  EXPECT_EQ(GetMenuDefaultItem(menu_, TRUE, 0), 2u);
  char small[4];
  get.dwTypeData = small;
  get.cch = sizeof(small);
  ASSERT_TRUE(GetMenuItemInfoW(menu_, 2, TRUE, &get));
  EXPECT_STREQ(small, "Ins");  // cut to the buffer, length still the whole text's
  EXPECT_EQ(get.cch, 8u);

  // The mask limits the change to the text; the id, data, type and state still held in the
  // structure are ignored.
  set.fMask = MIIM_STRING;
  char renamed[] = "Renamed";
  set.dwTypeData = renamed;
  ASSERT_TRUE(SetMenuItemInfoW(menu_, 77, FALSE, &set));
  EXPECT_EQ(GetMenuStringW(menu_, 2, buf, sizeof(buf), MF_BYPOSITION), 7);
  EXPECT_STREQ(buf, "Renamed");
  // The command is found in the submenu though the call names the parent, so recent_ drops from
  // two items to one.
  EXPECT_TRUE(DeleteMenu(menu_, kFirstRecent, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(recent_), 1);
  // A separate popup list shows no item rectangles while nothing shows it.
  RECT r;
  EXPECT_FALSE(GetMenuItemRect(owner_, menu_, 0, &r));
  EXPECT_FALSE(IsMenu(reinterpret_cast<HMENU>(uintptr_t(0x1234))));
}

TEST_F(MenuTest, TheMenuBarTakesItsLinesFromTheFrameAndItsPopupsOpenOnClick) {
  RECT before;
  GetClientRect(owner_, &before);
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, UINT_PTR(menu_), "&Conversions");
  HMENU help = CreatePopupMenu();
  AppendMenuW(help, MF_STRING, 90, "&About");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(help), "&Information");
  ASSERT_TRUE(SetMenu(owner_, bar));
  menu_ = nullptr;  // the bar owns it now
  RECT after;
  GetClientRect(owner_, &after);
  EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
  EXPECT_EQ(GetMenu(owner_), bar);

  RECT file, helpRect;
  ASSERT_TRUE(GetMenuItemRect(owner_, bar, 0, &file));
  ASSERT_TRUE(GetMenuItemRect(owner_, bar, 1, &helpRect));
  EXPECT_EQ(file.top, helpRect.top);
  POINT at{(file.left + file.right) / 2, (file.top + file.bottom) / 2};
  EXPECT_EQ(SendMessageW(owner_, WM_NCHITTEST, 0, PointToLParam(at)), HTMENU);
  POINT clientTop{0, 0};
  ClientToScreen(owner_, &clientTop);
  // Both values are in screen coordinates: the client area starts exactly where the bar ends.
  EXPECT_EQ(clientTop.y, file.bottom);

  // A click on the first item opens its popup; moving to the second switches; a click on "About" posts the command.
  Owner::steps = {
      [&] { Move(POINT{(helpRect.left + helpRect.right) / 2, at.y}); },
      [&] { Click(Centre(owner_, help, 0)); },
  };
  Click(at);
  Pump();
  Pump();
  const auto commands = Owner::Of(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wParam), 90);
  // One popup window for each of the two bar items, as the switch closes the first and creates the
  // second.
  EXPECT_EQ(Owner::menuWindows.size(), 2u);
  const auto loops = Owner::Of(WM_ENTERMENULOOP);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].wParam, WPARAM(FALSE));  // a bar's loop, not a popup's
  ASSERT_FALSE(Owner::Of(WM_INITMENU).empty());

  // Too narrow for one line: the bar wraps and the client area shrinks again.
  SetWindowPos(owner_, nullptr, 0, 0, 90, 300, SWP_NOMOVE | SWP_NOZORDER);
  RECT narrow, f2, h2;
  GetClientRect(owner_, &narrow);
  GetMenuItemRect(owner_, bar, 0, &f2);
  GetMenuItemRect(owner_, bar, 1, &h2);
  // The second item now starts where the first one ends, so the bar is two lines high and the
  // client area begins below the second.
  EXPECT_EQ(h2.top, f2.bottom);
  clientTop = POINT{0, 0};
  ClientToScreen(owner_, &clientTop);
  EXPECT_EQ(clientTop.y, h2.bottom);
  SetMenu(owner_, nullptr);
  DestroyMenu(bar);
}

TEST_F(MenuTest, TheSystemMenuIsAPerWindowCopyThatRevertDiscards) {
  HMENU sys = GetSystemMenu(owner_, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(GetSystemMenu(owner_, FALSE), sys);
  EXPECT_EQ(GetMenuItemCount(sys), 7);
  EXPECT_NE(GetMenuState(sys, SC_CLOSE, MF_BYCOMMAND), 0xFFFFFFFFu);
  EnableMenuItem(sys, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
  // Chosen through the popup loop, as a skin does it: the command comes back, no WM_SYSCOMMAND is posted.
  Owner::steps = {[&] {
    Click(Centre(owner_, sys, 4));  // the greyed Maximize
    Key(VK_DOWN);  // over the separator to Close
    Key(VK_RETURN);
  }};
  EXPECT_EQ(UINT(TrackPopupMenu(sys, TPM_RETURNCMD | TPM_RIGHTBUTTON, 200, 200, 0, owner_, nullptr)), UINT(SC_CLOSE));
  const auto inits = Owner::Of(WM_INITMENUPOPUP);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(HIWORD(uintptr_t(inits[0].lParam)), 1);  // marked as the system menu
  // TRUE discards the window's copy and returns null, not a new menu. The next call with FALSE
  // makes a fresh one, in which Maximize is no longer grey.
  EXPECT_EQ(GetSystemMenu(owner_, TRUE), nullptr);
  EXPECT_FALSE(IsMenu(sys));
  HMENU fresh = GetSystemMenu(owner_, FALSE);
  EXPECT_EQ(GetMenuState(fresh, SC_MAXIMIZE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  DestroyWindow(owner_);
  EXPECT_FALSE(IsMenu(fresh));  // gone with its window
}

TEST_F(MenuTest, TheSystemMenuOutlivesTheStyleBitButAWindowMadeWithoutItHasNone) {
  // Taken away before the first request: the menu is still made, and kept.
  SetWindowLongPtrW(owner_, GWL_STYLE, GetWindowLongPtrW(owner_, GWL_STYLE) & ~LONG_PTR(WS_SYSMENU));
  HMENU sys = GetSystemMenu(owner_, FALSE);
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(GetSystemMenu(owner_, FALSE), sys);
  // WS_CAPTION alone does not include WS_SYSMENU, so this window never had the style, unlike the
  // owner, which lost it after creation.
  HWND plain = CreateWindowExW(0, "MenuOwner", "Plain", WS_POPUP | WS_CAPTION, 0, 0, 100, 80, nullptr, nullptr,
                               nullptr, nullptr);
  EXPECT_EQ(GetSystemMenu(plain, FALSE), nullptr);
  DestroyWindow(plain);
}

// ---- Message boxes ----

HWND ChildWithId(HWND parent, int id) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetWindowLongPtrW(c, GWLP_ID) == id) return c;
  return nullptr;
}

void ClickChild(HWND parent, int id) {
  RECT r{};
  EXPECT_TRUE(GetWindowRect(ChildWithId(parent, id), &r)) << "no button " << id;
  const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  InjectMouseMove(p.x, p.y);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
}

// Text beyond 255 characters is cut, and a window without text gives an empty string.
std::string TextOf(HWND wnd) {
  char buf[256] = "";
  GetWindowTextW(wnd, buf, sizeof(buf));
  return buf;
}

TEST_F(MenuTest, MessageBoxesAreDialogWindowsAnsweredByClicksAndKeys) {
  // False makes the layer open a real dialog window that waits for input; true makes it answer at
  // once with MessageBoxReply.
  Headless().ScriptedMessageBoxes = false;
  struct Case {
    const char* name;
    UINT type;
    std::function<void(HWND box)> act;
    int answer;
  };
  auto keys = [](std::vector<int> vks) {
    // Captures the keys by value, because the returned closure runs long after the parameter is
    // gone.
    return [vks](HWND) {
      for (int vk : vks) MenuTest::Key(vk);
    };
  };
  // With Yes and No only, Escape is ignored, Tab moves from Yes to No and Return answers IDNO.
  // With Retry and Cancel, Right and then Left end on Retry again.
  const Case cases[] = {
      {"click No", MB_YESNOCANCEL | MB_ICONQUESTION, [](HWND box) { ClickChild(box, IDNO); }, IDNO},
      {"click Ignore", MB_ABORTRETRYIGNORE | MB_ICONERROR, [](HWND box) { ClickChild(box, IDIGNORE); }, IDIGNORE},
      {"Escape cancels", MB_OKCANCEL, keys({VK_ESCAPE}), IDCANCEL},
      {"Enter takes the default button", MB_YESNO | MB_DEFBUTTON2, keys({VK_RETURN}), IDNO},
      {"no Cancel: Escape does nothing, Tab moves on", MB_YESNO, keys({VK_ESCAPE, VK_TAB, VK_RETURN}), IDNO},
      {"arrows between buttons", MB_RETRYCANCEL | MB_ICONWARNING, keys({VK_RIGHT, VK_LEFT, VK_RETURN}), IDRETRY},
      {"a lone OK answers the close request", MB_OK | MB_ICONINFORMATION,
       [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owner::dialogWindows.clear();
    bool ownerDisabled = false;
    std::string caption, text;
    // A dialog's loop sends WM_ENTERIDLE to its owner as a menu's does, so the same step queue
    // drives message boxes. The owner's disabled state and the texts must be read here, while the
    // box exists.
    Owner::steps = {[&] {
      HWND box = Owner::dialogWindows.at(0);
      ownerDisabled = !IsWindowEnabled(owner_);
      caption = TextOf(box);
      // 0xFFFF is the id of the control that shows the message text.
      text = TextOf(ChildWithId(box, 0xFFFF));
      c.act(box);
    }};
    EXPECT_EQ(MessageBoxW(owner_, "Replace the file?", "Tarnwick", c.type), c.answer);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(caption, "Tarnwick");
    EXPECT_EQ(text, "Replace the file?");
    ASSERT_EQ(Owner::dialogWindows.size(), 1u);
    EXPECT_FALSE(IsWindow(Owner::dialogWindows[0]));
    EXPECT_EQ(GetActiveWindow(), owner_);
  }
  EXPECT_EQ(Headless().MessageBoxes().size(), std::size(cases));  // still recorded
  // Scripted again: answered at once, no window.
  Headless().ScriptedMessageBoxes = true;
  Headless().MessageBoxReply = IDRETRY;
  Owner::dialogWindows.clear();
  EXPECT_EQ(MessageBoxW(owner_, "Scripted", nullptr, MB_RETRYCANCEL), IDRETRY);
  EXPECT_TRUE(Owner::dialogWindows.empty());
  // A null caption is recorded as "Error".
  EXPECT_EQ(Headless().MessageBoxes().back().Caption, "Error");
}

TEST_F(MenuTest, TheHelpButtonCallsBackAndTheBoxStays) {
  Headless().ScriptedMessageBoxes = false;
  // Static so that the callback can use it without a capture; a lambda that captures does not
  // convert to a plain function pointer. The assignment below resets it if the test is repeated in
  // one process.
  static ULONG_PTR helped = 0;
  helped = 0;
  MSGBOXPARAMSW p;
  p.hwndOwner = owner_;
  p.lpszText = "Text";
  p.lpszCaption = "Caption";
  p.dwStyle = MB_OK | MB_HELP;
  p.dwContextHelpId = 42;
  p.lpfnMsgBoxCallback = [](HELPINFO* info) { helped = info->dwContextId; };
  // The second step can find the OK button only if the box is still open after Help, so the IDOK
  // result shows that Help did not close it.
  Owner::steps = {[&] { ClickChild(Owner::dialogWindows.at(0), IDHELP); },
                  [&] { ClickChild(Owner::dialogWindows.at(0), IDOK); }};
  EXPECT_EQ(MessageBoxIndirectW(&p), IDOK);
  EXPECT_EQ(helped, 42u);
}

}  // namespace
