// A skinned form's menu line: its room in the frame, its background from the
// skin's menu-line section, the items drawn over it by the skinned menus, and
// the hot item following the mouse.

#include <vector>

#include "platform/win/Menu.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

constexpr TColor kLine = 0x30A040;    // MENULINE and MENUITEM's normal state
constexpr TColor kHot = 0x2040C0;     // MENUITEM's hot state
constexpr TColor kText = 0x000000;

skintest::SkinFiles MenuSkin() {
  skintest::SkinFiles s = FramedFormSkin();
  s.options.Section("MENULINE").Key("COLOR", long(kLine)).Key("FONTCOLOR", long(kText)).Key("HOTCOLOR", long(kLine));
  s.options.Section("MENUITEM")
      .Key("COLOR", long(kLine))
      .Key("FONTCOLOR", long(kText))
      .Key("HOTCOLOR", long(kHot))
      .Key("HOTFONTCOLOR", long(kText));
  return s;
}

class MenuLineTest : public FormSkinTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetUpSkin(MenuSkin());
  }
  // A skinned form with a main menu of three items, shown.
  TsSkinProvider* ShowWithMenu(TForm& form) {
    auto* menu = new TMainMenu(&form);
    for (const char* caption : {"&File", "&Edit", "&Help"}) {
      auto* item = new TMenuItem(&form);
      item->SetCaption(caption);
      auto* sub = new TMenuItem(&form);
      sub->SetCaption("Item");
      item->Add(sub);
      menu->Items()->Add(item);
    }
    form.SetMenu(menu);
    auto* sp = new TsSkinProvider(&form);
    Show(form);
    Repaint(sp);
    return sp;
  }
  // An item's rectangle in window coordinates.
  static TRect ItemRect(TForm& form, int pos) {
    RECT r{}, wr{};
    GetMenuItemRect(form.Handle(), GetMenu(form.Handle()), UINT(pos), &r);
    GetWindowRect(form.Handle(), &wr);
    return TRect(r.left - wr.left, r.top - wr.top, r.right - wr.left, r.bottom - wr.top);
  }
  // The colour at an item's top-left inner corner (clear of its text) on the window.
  static COLORREF ItemColour(TForm& form, int pos) {
    const TRect r = ItemRect(form, pos);
    return At(form, r.Left + 1, r.Top + 1);
  }
  static void MoveTo(TForm& form, TPoint p) {
    RECT wr{};
    GetWindowRect(form.Handle(), &wr);
    InjectMouseMove(wr.left + p.X, wr.top + p.Y);
    Application->ProcessMessages();
  }
};

}  // namespace

TEST_F(MenuLineTest, LinePaintedFromTheSkinBetweenTitleAndClient) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowWithMenu(form);
  ASSERT_TRUE(MenuLineVisible(sp));
  EXPECT_EQ(sp->MenuHeight(), GetSystemMetrics(SM_CYMENU) - 1);
  EXPECT_EQ(sp->LinesCount(), 1);

  // The line lies right on top of the client area, every item within it.
  const TRect line = sp->MenuLineRect();
  EXPECT_EQ(line.Height(), sp->MenuHeight() + 1);
  EXPECT_EQ(line.Bottom, sp->OffsetY());
  for (int pos = 0; pos < 3; ++pos) {
    const TRect r = ItemRect(form, pos);
    SCOPED_TRACE(pos);
    EXPECT_GE(r.Top, line.Top);
    EXPECT_LE(r.Bottom, line.Bottom);
    EXPECT_EQ(ItemColour(form, pos), ColorToRGB(kLine));
  }
  // Past the last item the line's own background; above it the title.
  const TRect last = ItemRect(form, 2);
  EXPECT_EQ(At(form, last.Right + 20, line.Top + line.Height() / 2), ColorToRGB(kLine));
  EXPECT_EQ(At(form, last.Right + 20, line.Top - 2), ColorToRGB(kTitleColor));
  // The image kept for the items' own repaints is the bare line.
  ASSERT_NE(sp->MenuLineBmp, nullptr);
  EXPECT_EQ(sp->MenuLineBmp->Width(), line.Width());
  const uint32_t p = GetPixel32(sp->MenuLineBmp.get(), 1, 1);
  EXPECT_EQ(RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF), ColorToRGB(kLine));
  // The items' text is drawn, dark on the line.
  const TRect file = ItemRect(form, 0);
  int dark = 0;
  for (int x = file.Left; x < file.Right; ++x)
    for (int y = file.Top; y < file.Bottom; ++y) {
      const COLORREF c = At(form, x, y);
      dark += GetRValue(c) < 0x20 && GetGValue(c) < 0x40 && GetBValue(c) < 0x40;
    }
  EXPECT_GT(dark, 5);
}

TEST_F(MenuLineTest, HotItemFollowsTheMouse) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowWithMenu(form);
  auto centre = [&](int pos) { return Centre(ItemRect(form, pos)); };

  MoveTo(form, centre(1));
  EXPECT_EQ(sp->HotMenuItem(), 1);
  EXPECT_EQ(ItemColour(form, 1), ColorToRGB(kHot));
  EXPECT_EQ(ItemColour(form, 0), ColorToRGB(kLine));

  MoveTo(form, centre(0));
  EXPECT_EQ(sp->HotMenuItem(), 0);
  EXPECT_EQ(ItemColour(form, 0), ColorToRGB(kHot));
  EXPECT_EQ(ItemColour(form, 1), ColorToRGB(kLine));

  // Into the client area: no item stays hot, and a full repaint agrees.
  MoveTo(form, TPoint(150, 150));
  EXPECT_EQ(sp->HotMenuItem(), -1);
  EXPECT_EQ(ItemColour(form, 0), ColorToRGB(kLine));
  Repaint(sp);
  EXPECT_EQ(ItemColour(form, 0), ColorToRGB(kLine));
}

TEST_F(MenuLineTest, RepaintMenuRecountsTheLines) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowWithMenu(form);
  sp->FLinesCount = 5;
  EXPECT_TRUE(sp->RepaintMenu());
  EXPECT_EQ(sp->LinesCount(), 1);
  EXPECT_EQ(ItemColour(form, 2), ColorToRGB(kLine));
  EXPECT_TRUE(sp->UpdateMenu());
  // A form without a menu has no line to update.
  TForm plain(nullptr);
  auto* other = new TsSkinProvider(&plain);
  Show(plain);
  EXPECT_FALSE(other->UpdateMenu());
  EXPECT_FALSE(MenuLineVisible(other));
}

// A hot menu-line item that the application draws itself is drawn normal again, by its own drawing, when the
// hot element of the frame changes.
TEST_F(MenuLineTest, ApplicationDrawnHotItemIsDrawnNormalAgainWhenTheHotElementChanges) {
  TForm form(nullptr);
  form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  TsSkinProvider* sp = ShowWithMenu(form);
  TMenuItem* item = form.Menu()->Items()->Items(1);
  std::vector<bool> states;
  item->OnAdvancedDrawItem = [&](TObject*, TCanvas* c, TRect r, TOwnerDrawState s) {
    states.push_back(s.Empty());
    c->Brush()->SetColor(clFuchsia);
    EXPECT_TRUE(c->FillRect(r));
  };
  const TRect r = ItemRect(form, 1);
  sp->HotItem.Item = item;
  sp->HotItem.R = r;
  MoveTo(form, Centre(sp->ButtonClose.cpRect));
  ASSERT_EQ(sp->CurrentHT(), HTCLOSE);
  EXPECT_EQ(states, std::vector<bool>{true});
  EXPECT_EQ(sp->HotItem.Item, nullptr);
  EXPECT_EQ(At(form, r.Left + 1, r.Top + 1), ColorToRGB(clFuchsia));
  item->OnAdvancedDrawItem = nullptr;
}
