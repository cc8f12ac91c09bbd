// A form skinned with the program's own skin on a real X server: frame,
// title buttons and menu line in every border style reach the X window as
// the layer painted them.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Menu.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class FormDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    manager.reset();
    XDisplayTest::TearDown();
  }
  std::unique_ptr<TsSkinManager> manager;
};

void AddMenu(TForm& form) {
  auto* menu = new TMainMenu(&form);
  for (const char* caption : {"&File", "&Edit", "&View", "&Help"}) {
    auto* item = new TMenuItem(&form);
    item->SetCaption(caption);
    auto* sub = new TMenuItem(&form);
    sub->SetCaption("Item");
    item->Add(sub);
    menu->Items()->Add(item);
  }
  form.SetMenu(menu);
}

}  // namespace

TEST_F(FormDisplayTest, FrameAndTitleButtonsOfEveryBorderStyleReachTheXWindow) {
  struct Case {
    TFormBorderStyle style;
    const char* name;
    bool menu;
  };
  for (const Case& c : {Case{bsNone, "form_none", false}, Case{bsSingle, "form_single", false},
                        Case{bsSizeable, "form_sizeable_menu", true}, Case{bsDialog, "form_dialog", false},
                        Case{bsToolWindow, "form_toolwindow", false}, Case{bsSizeToolWin, "form_sizetoolwin", true}}) {
    SCOPED_TRACE(c.name);
    TForm form(nullptr);
    form.SetBorderStyle(c.style);
    form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize, biHelp});
    form.SetBounds(80, 60, 420, 280);
    form.SetCaption("Tarnwick test form");
    if (c.menu) AddMenu(form);
    auto* sp = new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    ASSERT_EQ(SendSkinCommand(form.Handle(), SKC_ISSKINNED), 1);
    ASSERT_NE(sp->SkinData()->FCacheBmp, nullptr);
    ExpectShowsItsSurface(form.Handle(), c.name);
    EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
  }
}

TEST_F(FormDisplayTest, ActivationAndCaptionChangesReachTheXWindow) {
  TForm form(nullptr);
  form.SetBounds(80, 60, 420, 280);
  form.SetCaption("First caption");
  AddMenu(form);
  new TsSkinProvider(&form);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  TForm other(nullptr);
  other.SetBorderStyle(bsNone);
  other.SetBounds(700, 500, 100, 100);
  other.Show();
  SetActiveWindow(other.Handle());
  Settle();
  ExpectShowsItsSurface(form.Handle(), "form_inactive");
  form.SetCaption("A longer second caption of the form");
  SetActiveWindow(form.Handle());
  Settle();
  ExpectShowsItsSurface(form.Handle(), "form_caption_changed");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}

// Sized by a drag of its bottom-right corner through the server's pointer, the form shows its frame painted
// for the new size, with its corners cut, and its resize handler found that frame already in place.
TEST_F(FormDisplayTest, FormSizedByDraggingItsCornerShowsTheFrameOfItsNewSize) {
  TForm form(nullptr);
  form.SetBounds(80, 60, 420, 280);
  form.SetCaption("Sized by its corner");
  auto* sp = new TsSkinProvider(&form);
  int resizedWithItsPicture = 0;
  form.OnResize = [&](TObject*) {
    TBitmap* img = sp->SkinData()->FCacheBmp.get();
    if (img && img->Width() == form.Width() && img->Height() == form.Height()) ++resizedWithItsPicture;
  };
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  RECT r{};
  GetWindowRect(form.Handle(), &r);
  xserver::MoveTo(*x_, r.right - 2, r.bottom - 2);
  Settle();
  xserver::LeftButton(*x_, true);
  xserver::MoveTo(*x_, r.right + 30, r.bottom + 20);
  xserver::MoveTo(*x_, r.right + 58, r.bottom + 38);
  xserver::LeftButton(*x_, false);
  Settle();
  EXPECT_EQ(form.Width(), 480);
  EXPECT_EQ(form.Height(), 320);
  EXPECT_GT(resizedWithItsPicture, 0);
  ExpectShowsItsSurface(form.Handle(), "form_sized_by_its_corner");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(form.Handle(), rgn), ERROR);
  EXPECT_TRUE(PtInRegion(rgn, 470, 310));
  DeleteObject(rgn);
}

TEST_F(FormDisplayTest, MenuLineWithAHotItemReachesTheXWindow) {
  TForm form(nullptr);
  form.SetBounds(80, 60, 420, 280);
  form.SetCaption("Menu line");
  AddMenu(form);
  auto* sp = new TsSkinProvider(&form);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_TRUE(MenuLineVisible(sp));
  RECT edit{}, file{}, wr{};
  GetMenuItemRect(form.Handle(), GetMenu(form.Handle()), 1, &edit);
  GetMenuItemRect(form.Handle(), GetMenu(form.Handle()), 0, &file);
  GetWindowRect(form.Handle(), &wr);
  xserver::MoveTo(*x_, (edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return sp->HotMenuItem() == 1; }));
  Settle();
  ExpectShowsItsSurface(form.Handle(), "form_menu_hot");
  // The hot item stands out from the plain one beside it.
  const POINT o = GetWindowSurfaceOffset(form.Handle());
  TBitmap b;
  GetWindowSurfaceBitmap(form.Handle(), b);
  auto at = [&](const RECT& r) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(o.y + r.top - wr.top + 2));
    const int x = o.x + r.left - wr.left + 2;
    return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  };
  EXPECT_NE(at(edit), at(file));
  xserver::MoveTo(*x_, wr.left + 200, wr.top + 200);
  EXPECT_TRUE(PumpUntil([&] { return sp->HotMenuItem() == -1; }));
  Settle();
  ExpectShowsItsSurface(form.Handle(), "form_menu_plain");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}

TEST_F(FormDisplayTest, DisabledFormShowsItsLayerAndTakesNoClickThroughIt) {
  TForm form(nullptr);
  form.SetBorderStyle(bsSizeable);
  form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
  form.SetBounds(100, 80, 400, 260);
  form.SetCaption("Tarnwick disabled form");
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(40, 40, 120, 30);
  button->SetCaption("Press");
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  auto* sp = new TsSkinProvider(&form);
  sp->SetDisabledBlendValue(128);
  sp->SetDisabledBlendColor(clMaroon);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  POINT at{60, 15};
  ClientToScreen(button->Handle(), &at);
  xserver::Click(*x_, at.x, at.y);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; })) << "enabled at first";
  clicks = 0;

  form.SetEnabled(false);
  Settle();
  ASSERT_NE(sp->LayerForm, nullptr);
  HWND layer = sp->LayerForm->Handle();
  EXPECT_TRUE(IsWindowVisible(layer));
  ExpectShowsItsSurface(layer, "form_disabled_layer", true);
  EXPECT_EQ(xserver::InputShapeRects(*x_, layer), 0);
  // The click goes through the layer to the disabled form, which ignores it.
  xserver::Click(*x_, at.x, at.y);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(clicks, 0);

  form.SetEnabled(true);
  Settle();
  EXPECT_EQ(sp->LayerForm, nullptr);
  xserver::Click(*x_, at.x, at.y);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
  ExpectShowsItsSurface(form.Handle(), "form_enabled_again");
}

TEST_F(FormDisplayTest, SpeedButtonsTheAdapterSkinsShowAndClickOnTheXServer) {
  manager->ThirdLists[17].SetText("TSpeedButton");
  TForm form(nullptr);
  form.SetBounds(120, 90, 360, 200);
  form.SetCaption("Tarnwick speed buttons");
  int raisedClicks = 0, flatClicks = 0;
  auto button = [&](int left, bool flat, const char* caption, int& clicks) {
    auto* b = new TSpeedButton(&form);
    b->SetParent(&form);
    b->SetBounds(left, 30, 100, 30);
    b->SetFlat(flat);
    b->SetCaption(caption);
    b->OnClick = [&clicks](TObject*) { ++clicks; };
    return b;
  };
  TSpeedButton* raised = button(20, false, "Raised", raisedClicks);
  TSpeedButton* flat = button(140, true, "Flat", flatClicks);
  auto* sp = new TsSkinProvider(&form);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_NE(sp->Adapter, nullptr);
  ASSERT_EQ(sp->Adapter->GraphItems.size(), 2u);
  for (TSpeedButton* b : {raised, flat})
    EXPECT_EQ(b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1) << b->Caption();
  // What the server shows of a button: its section's face in the state given, as the skin paints it, left of
  // the caption; and its caption's ink, dark on the light face (a few pixels, not the whole button).
  auto expectSkinned = [&](TSpeedButton* b, int state) {
    SCOPED_TRACE(b->Caption());
    const int w = b->Width(), h = b->Height();
    const TPoint at = form.ClientToScreen(TPoint(b->Left(), b->Top()));
    const std::vector<unsigned long> shown = xserver::ScreenArea(*x_, at.X, at.Y, w, h);
    int ink = 0;
    for (unsigned long p : shown) ink += ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
    EXPECT_GT(ink, 10);
    EXPECT_LT(ink, w * h / 5);
    const String section = b->Flat() ? "SPEEDBUTTON_SMALL" : "SPEEDBUTTON";
    const int index = manager->GetSkinIndex(section);
    ASSERT_GE(index, 0) << section;
    TBitmap face;
    face.SetPixelFormat(pf32bit);
    face.SetSize(w, h);
    PaintSkinItem(index, EmptyCI, -1, -1, manager.get(), &face, TPoint(), TRect(0, 0, w, h), state);
    const auto* row = static_cast<const uint8_t*>(face.ScanLine(h / 2));
    const unsigned long want = (unsigned long)row[8 * 4 + 2] << 16 | row[8 * 4 + 1] << 8 | row[8 * 4];
    EXPECT_EQ(shown[size_t(h / 2 * w + 8)], want);
  };
  ExpectShowsItsSurface(form.Handle(), "form_speed_buttons");
  expectSkinned(raised, 0);
  expectSkinned(flat, 0);
  const TPoint r = form.ClientToScreen(TPoint(70, 45)), f = form.ClientToScreen(TPoint(190, 45));
  xserver::Click(*x_, r.X, r.Y);
  EXPECT_TRUE(PumpUntil([&] { return raisedClicks == 1; }));
  xserver::Click(*x_, f.X, f.Y);
  EXPECT_TRUE(PumpUntil([&] { return flatClicks == 1; }));
  Settle();
  ExpectShowsItsSurface(form.Handle(), "form_speed_buttons_clicked");
  // Still in their normal state: the pump here runs no idle time, where the control under the pointer is told.
  expectSkinned(raised, 0);
  expectSkinned(flat, 0);
}

// A form skinned while it is shown, by a manager made active or by a provider put on it, shows the skin at
// once, as the same form skinned before it was shown does, with no activation in between: its frame in the
// skin's colours, its disabled edits (with and without a frame of their own) with their greyed text.
TEST_F(FormDisplayTest, AFormSkinnedWhileShownShowsItsSkinAtOnce) {
  manager->ThirdLists[0].SetText("TEdit");
  auto build = [](TForm& Form) {
    Form.SetBounds(80, 60, 360, 200);
    Form.SetCaption("Skinned while shown");
    for (TFormBorderStyle border : {bsSingle, bsNone}) {
      auto* e = new TEdit(&Form);
      e->SetParent(&Form);
      e->SetBounds(20, border == bsSingle ? 30 : 80, 220, 26);
      e->SetBorderStyle(border);
      e->SetTextValue("Converted files go here");
      e->SetEnabled(false);
    }
  };
  // What the server shows of the form, its caption's text in the caption font included.
  auto shown = [&](TForm& Form) {
    RECT wr;
    GetWindowRect(Form.Handle(), &wr);
    return xserver::ScreenArea(*x_, wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
  };
  // Pixels of an edit on the server that are not its background's colour.
  auto ink = [&](TControl* Edit) {
    RECT r;
    GetWindowRect(static_cast<TWinControl*>(Edit)->Handle(), &r);
    std::map<unsigned long, int> count;
    for (unsigned long p : xserver::ScreenArea(*x_, r.left, r.top, r.right - r.left, r.bottom - r.top))
      ++count[p];
    int all = 0, most = 0;
    for (const auto& kv : count) {
      all += kv.second;
      most = std::max(most, kv.second);
    }
    return all - most;
  };
  std::vector<unsigned long> skinned;
  {
    TForm form(nullptr);
    build(form);
    new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    skinned = shown(form);
  }
  for (const bool byManager : {true, false}) {
    SCOPED_TRACE(byManager ? "a manager made active" : "a provider put on the form");
    if (byManager) manager.reset();
    TForm form(nullptr);
    build(form);
    if (byManager) new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    const std::vector<unsigned long> plain = shown(form);
    if (byManager) {
      manager = MakeOwnSkinManager(false);
      manager->ThirdLists[0].SetText("TEdit");
      manager->SetActive(true);
    } else {
      new TsSkinProvider(&form);
    }
    Settle();
    EXPECT_NE(shown(form), plain);
    EXPECT_EQ(shown(form), skinned);
    for (int i = 0; i < 2; ++i) EXPECT_GT(ink(form.Controls(i)), 300) << i;
    ExpectShowsItsSurface(form.Handle(), byManager ? "form_skinned_by_manager" : "form_skinned_by_provider");
  }
}
