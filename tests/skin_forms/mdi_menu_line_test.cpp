// The menu line of a skinned MDI form while its active child is maximised:
// the child's icon first, the form's own items after it, each in its own
// room, and the child's buttons at the line's right end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "platform/win/Mdi.h"
#include "platform/win/Menu.h"
#include "skin/core/acStartup.h"
#include "skin/forms/sMDIForm.h"
#include "tests/skin_forms/MdiFormSkin.h"

namespace {

class MdiMenuLineTest : public MdiFormSkinTest {
 protected:
  void SetUp() override {
    MdiFormSkinTest::SetUp();
    auto* window = new TMenuItem(main->Menu());
    window->SetCaption("&Window");
    main->Menu()->Items()->Add(window);
    Application->ProcessMessages();
  }
  void Maximise(size_t i) {
    SendMessageW(kids[i]->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Application->ProcessMessages();
    Repaint();
  }
  HMENU Bar() { return GetMenu(main->Handle()); }
  // A bar position's rectangle in the painted image.
  TRect BarRect(int Pos) { return sp->MenuItemImageRect(Pos); }
  struct Drawn {
    TRect rect;
    TOwnerDrawState state;
  };
  // What the menu line gives each item it draws (the form's and a merged child menu's) in one paint.
  std::map<TMenuItem*, std::vector<Drawn>> DrawnItems() {
    std::map<TMenuItem*, std::vector<Drawn>> drawn;
    std::vector<std::pair<TMenuItem*, TAdvancedMenuDrawItemEvent>> saved;
    for (TMenu* m : {static_cast<TMenu*>(main->Menu()), static_cast<TMenu*>(main->Menu()->Merged())})
      for (int i = 0; m && i < m->Items()->Count(); ++i) {
        TMenuItem* item = m->Items()->Items(i);
        saved.emplace_back(item, item->OnAdvancedDrawItem);
        item->OnAdvancedDrawItem = [&drawn, item, draw = item->OnAdvancedDrawItem](TObject* Sender, TCanvas* C,
                                                                                    TRect R, TOwnerDrawState S) {
          drawn[item].push_back(Drawn{R, S});
          if (draw) (void)draw(Sender, C, R, S);
        };
      }
    sp->SetBGChanged(true);
    EXPECT_TRUE(sp->PaintAll());
    for (auto& [item, handler] : saved) item->OnAdvancedDrawItem = handler;
    return drawn;
  }
  // The bar position whose item data names Item, or -1.
  int BarPos(TMenuItem* Item) {
    for (int pos = 0; pos < GetMenuItemCount(Bar()); ++pos) {
      MENUITEMINFOW mi;
      mi.fMask = MIIM_DATA;
      if (GetMenuItemInfoW(Bar(), UINT(pos), TRUE, &mi) && mi.dwItemData == reinterpret_cast<ULONG_PTR>(Item))
        return pos;
    }
    return -1;
  }
  // Equal but for the rounding of blending.
  static bool Near(COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= 2 && std::abs(GetGValue(a) - GetGValue(b)) <= 2 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 2;
  }
  // The width of an item's caption as the skinned menu line measures it.
  static int CaptionWidth(TMenuItem* Item) {
    TBitmap b;
    b.SetSize(4, 4);
    int w = 0, h = 0;
    if (Item->OnMeasureItem) (void)Item->OnMeasureItem(Item, b.Canvas(), w, h);
    return w;
  }
};

}  // namespace

TEST_F(MdiMenuLineTest, ItemsOfTheMergedLineKeepApartAndFitTheirCaptions) {
  Maximise(1);
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  // The bar: the child's icon, File, Window, and the child's three buttons.
  ASSERT_EQ(GetMenuItemCount(Bar()), 6);
  std::vector<TRect> bar;
  for (int pos = 0; pos < 6; ++pos) bar.push_back(BarRect(pos));
  for (int pos = 1; pos < 6; ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(bar[size_t(pos)].Top, bar[0].Top);
    EXPECT_GE(bar[size_t(pos)].Left, bar[size_t(pos) - 1].Right);
  }

  // Each item drawn once, in the bar room of its own position, wide enough for its caption.
  const auto drawn = DrawnItems();
  TMenuItem* items = main->Menu()->Items();
  for (int i = 0; i < items->Count(); ++i) {
    TMenuItem* item = items->Items(i);
    SCOPED_TRACE(item->Caption());
    auto it = drawn.find(item);
    ASSERT_NE(it, drawn.end());
    ASSERT_EQ(it->second.size(), 1u);
    const TRect r = it->second[0].rect;
    EXPECT_EQ(r, bar[size_t(i) + 1]);
    EXPECT_GE(r.Width(), CaptionWidth(item) + 2);
    EXPECT_GE(r.Left, bar[0].Right);  // right of the child's icon
  }
  const TRect file = drawn.at(items->Items(0))[0].rect, window = drawn.at(items->Items(1))[0].rect;
  EXPECT_LE(file.Right, window.Left);
  // The child's buttons lie right of the last item and do not cover it.
  EXPECT_GE(sp->MDIMin.cpRect.Left, window.Right);
}

TEST_F(MdiMenuLineTest, ChildsIconLeadsTheLineAndAClickOnItOpensTheChildsSystemMenu) {
  constexpr TColor kIcon = 0x2080E0;
  TBitmap* glyph = kidProviders[1]->TitleIcon()->Glyph();
  glyph->SetPixelFormat(pf24bit);
  glyph->SetSize(12, 12);
  glyph->Canvas()->Brush()->SetColor(kIcon);
  EXPECT_TRUE(glyph->Canvas()->FillRect(TRect(0, 0, 12, 12)));
  Maximise(1);
  const TRect icon = BarRect(0);
  const TPoint o = sp->MenuImageOffset();
  EXPECT_TRUE(Near(ImageAt(*sp, icon.Left + 4, icon.Top + 4), ColorToRGB(kIcon)));
  EXPECT_TRUE(Near(At(*main, icon.Left + 4 - o.X, icon.Top + 4 - o.Y), ColorToRGB(kIcon)));

  HMENU opened = nullptr;
  TWndMethod old = main->WindowProc;
  main->WindowProc = [&](TMessage& msg) {
    if (msg.Msg == WM_INITMENUPOPUP && !opened) opened = reinterpret_cast<HMENU>(msg.WParam);
    if (msg.Msg == WM_ENTERIDLE) EndMenu();
    old(msg);
  };
  RECT wr;
  GetWindowRect(main->Handle(), &wr);
  const TPoint c = Centre(icon);
  const int x = wr.left + c.X - o.X, y = wr.top + c.Y - o.Y;
  InjectMouseMove(x, y);
  InjectMouseButton(TMouseButton::Left, true, x, y);
  InjectMouseButton(TMouseButton::Left, false, x, y);
  Application->ProcessMessages();
  main->WindowProc = old;
  EXPECT_EQ(opened, GetSystemMenu(kids[1]->Handle(), FALSE));
}

TEST_F(MdiMenuLineTest, WindowMenuListsEachVisibleChildOnceAndChoosingOneActivatesIt) {
  TMenuItem* window = main->Menu()->Items()->Items(1);
  auto* cascade = new TMenuItem(main->Menu());
  cascade->SetCaption("&Cascade");
  window->Add(cascade);
  main->SetWindowMenu(window);
  kids[2]->Hide();  // a hidden child is not listed
  Maximise(0);
  Application->ProcessMessages();
  HMENU popup = window->Handle();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(SendMessageW(main->Handle(), WM_INITMENUPOPUP, WPARAM(popup), 1), 0);
    // The form's own item, one separator, the two visible children; the layer's own list gave way.
    ASSERT_EQ(window->Count(), 4);
    EXPECT_EQ(window->Items(0), cascade);
    EXPECT_EQ(window->Items(1)->Caption(), "-");
    EXPECT_EQ(GetMenuItemCount(popup), 4);
    std::vector<String> listed;
    for (int i = 2; i < 4; ++i) {
      TMenuItem* item = window->Items(i);
      listed.push_back(item->Caption());
      EXPECT_EQ(item->Checked(), item->Caption() == main->ActiveMDIChild()->Caption()) << item->Caption();
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<String>{"Child 0", "Child 1"}));
    // The maximised child's icon and buttons stay in the bar.
    EXPECT_EQ(GetMenuItemCount(Bar()), 6);
  }
  // Choosing the other child's entry makes it the active child.
  TMenuItem* other = window->Items(2)->Checked() ? window->Items(3) : window->Items(2);
  const String caption = other->Caption();
  other->Click();
  Application->ProcessMessages();
  EXPECT_EQ(main->ActiveMDIChild()->Caption(), caption);
}

TEST_F(MdiMenuLineTest, IconsWindowShowsTheChildsButtonsWhileAMenuIsOpen) {
  // Without a maximised child there is none.
  SendMessageW(main->Handle(), WM_ENTERMENULOOP, 0, 0);
  EXPECT_EQ(MDIIconsForm, nullptr);
  SendMessageW(main->Handle(), WM_EXITMENULOOP, 0, 0);

  Maximise(1);
  SendMessageW(main->Handle(), WM_ENTERMENULOOP, 0, 0);
  ASSERT_NE(MDIIconsForm, nullptr);
  HWND icons = MDIIconsForm->Handle();
  EXPECT_EQ(MDIIconsForm->GetName(), "acMDIIcons");
  EXPECT_TRUE(IsWindowVisible(icons));
  EXPECT_NE(GetActiveWindow(), icons);
  RECT ir, fr;
  GetWindowRect(icons, &ir);
  GetWindowRect(main->Handle(), &fr);
  EXPECT_EQ(ir.right - ir.left, 60);
  EXPECT_EQ(ir.bottom - ir.top, GetSystemMetrics(SM_CYMENU) + 3);
  EXPECT_EQ(ir.right, fr.right - SysBorderWidth(main->Handle(), nullptr, false));
  Application->ProcessMessages();
  // Over the menu bar it shows what the frame shows there, the child's buttons among it, drawn in the line's text
  // colour (black: this skin has no menu-line section).
  int differing = 0, glyphs = 0;
  for (int y = 0; y < GetSystemMetrics(SM_CYMENU); ++y)
    for (int x = 0; x < 60; ++x) {
      const COLORREF c = SurfacePixel(icons, x, y);
      differing += c != At(*main, ir.left - fr.left + x, ir.top - fr.top + y);
      glyphs += c == ColorToRGB(clBlack);
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(glyphs, 0);
  SendMessageW(main->Handle(), WM_EXITMENULOOP, 0, 0);
  EXPECT_EQ(MDIIconsForm, nullptr);
}

// The skin taken away while the bar's menu is open (F10, then Escape): the icons window and the frame's
// shape, kept while the menu was open, go when it closes; the skin set again shapes the frame again.
TEST_F(MdiMenuLineTest, AMenuOpenWhileTheSkinWentTakesTheIconsWindowAndTheShapeWithIt) {
  Maximise(1);
  auto shaped = [this] {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    const int kind = GetWindowRgn(main->Handle(), r);
    DeleteObject(r);
    return kind != ERROR;
  };
  ASSERT_TRUE(shaped());
  HWND icons = nullptr;
  for (UINT vk : {UINT(VK_F10), UINT(VK_ESCAPE)}) {
    if (vk == VK_ESCAPE)
      Headless().QueueInput([&] {
        icons = MDIIconsForm ? MDIIconsForm->Handle() : nullptr;
        manager->SetActive(false);
      });
    for (bool down : {true, false}) Headless().QueueInput([vk, down] { InjectKey(vk, down); });
  }
  MSG m;
  while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
  ASSERT_NE(icons, nullptr);
  EXPECT_FALSE(IsWindow(icons));
  EXPECT_EQ(MDIIconsForm, nullptr);
  EXPECT_FALSE(shaped());
  manager->SetActive(true);
  Repaint();
  EXPECT_TRUE(shaped());
}

TEST_F(MdiMenuLineTest, ChildsMenuJoinsTheLineByGroupAndWrapsWhenTheRowIsFull) {
  TMenuItem* window = main->Menu()->Items()->Items(1);
  window->SetGroupIndex(9);
  auto* childMenu = new TMainMenu(kids[1]);
  for (const char* caption : {"&Edit", "&View", "&Tools"}) {
    auto* item = new TMenuItem(childMenu);
    item->SetCaption(caption);
    item->SetGroupIndex(1);
    childMenu->Items()->Add(item);
  }
  kids[1]->SetMenu(childMenu);
  Maximise(1);
  // The child's icon, File, the child's three items, Window, the child's three buttons.
  ASSERT_EQ(GetMenuItemCount(Bar()), 9);
  std::vector<TMenuItem*> shown{main->Menu()->Items()->Items(0), childMenu->Items()->Items(0),
                                childMenu->Items()->Items(1), childMenu->Items()->Items(2), window};
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(BarPos(shown[i]), int(i) + 1);

  for (int width : {640, 230}) {
    SCOPED_TRACE(width);
    main->SetBounds(main->Left(), main->Top(), width, 480);
    Application->ProcessMessages();
    Repaint();
    const auto drawn = DrawnItems();
    const TRect line = sp->MenuLineRect();
    int lowest = 0;
    std::vector<TRect> rooms;
    for (TMenuItem* item : shown) {
      SCOPED_TRACE(item->Caption());
      auto it = drawn.find(item);
      ASSERT_NE(it, drawn.end());
      ASSERT_EQ(it->second.size(), 1u);
      const Drawn d = it->second[0];
      EXPECT_EQ(d.rect, BarRect(BarPos(item)));
      EXPECT_GE(d.rect.Width(), CaptionWidth(item) + 2);
      for (const TRect& o : rooms)
        EXPECT_TRUE(d.rect.Right <= o.Left || o.Right <= d.rect.Left || d.rect.Bottom <= o.Top || o.Bottom <= d.rect.Top);
      rooms.push_back(d.rect);
      EXPECT_LE(d.rect.Bottom, line.Bottom);
      // The child's items draw without the mark of the form's own line items.
      EXPECT_EQ(d.state.Contains(odReserved1), item->GetParentMenu() == main->Menu());
      lowest = std::max(lowest, int(d.rect.Top));
    }
    if (width == 640) {
      EXPECT_EQ(sp->LinesCount(), 1);
    } else {
      EXPECT_GE(sp->LinesCount(), 2);
      EXPECT_GT(lowest, line.Top + sp->MenuHeight() / 2);  // some items on a lower line
    }
  }
}

// Under extended borders with a 16-pixel shadow the painted image and the form's window stand apart: a click
// on the maximised child's restore or minimise button, where the image shows it, still reaches that button.
TEST_F(MdiMenuLineTest, AMaximisedChildsButtonsAnswerClicksUnderAWideShadow) {
  WithMdiSections(ExBorderSkin()).WriteFolder(dir.Path() + "ShadowMdi");
  // Layered windows are bound as the start-up units bind them, for this test only.
  struct Layered {
    Layered() { SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow); }
    ~Layered() { SystemBindings.UpdateLayeredWindow = nullptr; }
  } layered;
  manager->SetSkinName("ShadowMdi");
  manager->SetExtendedBorders(true);
  Application->ProcessMessages();
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore" : "minimise");
    Maximise(1);
    ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
    ASSERT_TRUE(sp->BorderForm && sp->BorderForm->AForm);
    ASSERT_EQ(sp->ShadowSize().Top, kExShadow);
    // The image lies at the border window's place.
    RECT origin{};
    GetWindowRect(sp->BorderForm->AForm->Handle(), &origin);
    const TRect& b = restore ? sp->MDIMax.cpRect : sp->MDIMin.cpRect;
    const POINT at{origin.left + (b.Left + b.Right) / 2, origin.top + (b.Top + b.Bottom) / 2};
    InjectMouseMove(at.x, at.y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, true, at.x, at.y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, at.x, at.y);
    Application->ProcessMessages();
    if (restore)
      EXPECT_FALSE(IsZoomed(kids[1]->Handle()));
    else
      EXPECT_TRUE(IsIconic(kids[1]->Handle()));
    kids[1]->SetWindowState(wsNormal);
    Application->ProcessMessages();
  }
}
