// A form with a title bar of its own items, an open popup with its shadow
// and an item's hint, skinned with the program's own skin on a real X server:
// each X window shows what the layer painted.

#include <memory>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class TitleBarDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    popup.reset();
    form.reset();
    manager.reset();
    XDisplayTest::TearDown();
  }
  std::unique_ptr<TsSkinManager> manager;
  std::unique_ptr<TForm> form, popup;
};

}  // namespace

TEST_F(TitleBarDisplayTest, TitleBarPopupAndHintReachTheXWindows) {
  form = std::make_unique<TForm>(nullptr);
  form->SetBounds(80, 60, 480, 300);
  form->SetCaption("Tarnwick");
  auto* bar = new TsTitleBar(form.get());
  bar->SetShowCaption(true);
  TacTitleBarItem* tools = bar->Items()->Add();
  tools->SetCaption("Tools");
  tools->Hint = "Conversion tools";
  TacTitleBarItem* tab = bar->Items()->Add();
  tab->SetStyle(bsTab);
  tab->SetCaption("Queue");
  tab->SetDown(true);
  TacTitleBarItem* info = bar->Items()->Add();
  info->SetStyle(bsInfo);
  info->SetAlign(tbaRight);
  info->SetCaption("3 files");
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(20, 20, 160, 26);
  panel->SetCaption("Presets");
  auto* sp = new TsSkinProvider(form.get());
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  ASSERT_EQ(sp->TitleBar(), bar);
  ASSERT_GT(tools->Rect.Width(), 0);
  ExpectShowsItsSurface(form->Handle(), "titlebar_form");
  EXPECT_EQ(KeyColourPixels(form->Handle()), 0);

  // A popup under the panel, with its shadow behind it.
  popup = std::make_unique<TForm>(nullptr);
  popup->SetBorderStyle(bsNone);
  popup->SetBounds(0, 0, 200, 120);
  popup->SetColor(TColor(0xF0E8E0));
  auto* list = new TListBox(popup.get());
  list->SetParent(popup.get());
  list->SetAlign(alClient);
  list->Items()->Add("MP4, H.264");
  list->Items()->Add("WebM, VP9");
  TsPopupController ctl(nullptr);
  ctl.ShowForm(popup.get(), panel, 60);
  Settle();
  ASSERT_TRUE(IsWindowVisible(popup->Handle()));
  ExpectShowsItsSurface(popup->Handle(), "titlebar_popup");
  TacFormHandler* h = ctl.FormHandlers[0].get();
  ASSERT_NE(h->ShadowForm, nullptr);
  ExpectShowsItsSurface(h->ShadowForm->Handle(), "titlebar_popup_shadow", true);

  // The hint of a title-bar item.
  SetCursorPos(80 + tools->Rect.Left + 4, 60 + tools->Rect.Bottom + 4);
  ShowTitleItemHint(tools);
  ASSERT_NE(tools->HintWnd, nullptr);
  Settle();
  ExpectShowsItsSurface(tools->HintWnd->Handle(), "titlebar_hint");
  HideTitleItemHint(tools);
  ctl.KillAllForms();
}

namespace {

// A screen point of the form's frame where WM_NCHITTEST answers Code, looked for along the title.
bool FramePointOf(HWND Form, LRESULT Code, POINT& P) {
  RECT wr;
  GetWindowRect(Form, &wr);
  for (int y = wr.top; y < wr.top + 40; ++y)
    for (int x = wr.left; x < wr.left + 120; ++x)
      if (SendMessageW(Form, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == Code) {
        P = POINT{x + 2, y + 2};
        return SendMessageW(Form, WM_NCHITTEST, 0, MAKELPARAM(P.x, P.y)) == Code;
      }
  return false;
}

}  // namespace

// Two quick clicks (the second a double click) on a title-bar item: each is the item's click, as on a
// title button. A tab of no group takes its click at the press, a button item at the release.
TEST_F(TitleBarDisplayTest, AQuickSecondClickOnATitleBarItemIsAClickLikeTheFirst) {
  if (!x_) return;
  for (TacBtnStyle style : {bsButton, bsTab}) {
    SCOPED_TRACE(style == bsButton ? "button item" : "tab");
    xserver::MoveTo(*x_, 5, 5);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(120, 100, 400, 220);
    form->SetCaption("Twice");
    auto* bar = new TsTitleBar(form.get());
    TacTitleBarItem* item = bar->Items()->Add();
    item->SetStyle(style);
    item->SetGroupIndex(-1);  // a tab of no group: each press is its click
    item->SetCaption("Queue");
    int clicks = 0;
    item->OnClick = [&clicks](TObject*) { ++clicks; };
    new TsSkinProvider(form.get());
    form->Show();
    SetActiveWindow(form->Handle());
    Settle();
    ASSERT_GT(item->Rect.Width(), 0);
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    xserver::MoveTo(*x_, wr.left + (item->Rect.Left + item->Rect.Right) / 2,
                    wr.top + (item->Rect.Top + item->Rect.Bottom) / 2);
    Settle();
    for (bool down : {true, false, true, false}) xserver::LeftButton(*x_, down);
    PumpUntil([&clicks] { return clicks >= 2; }, 5000);
    Settle();
    EXPECT_EQ(clicks, 2);
    form.reset();
  }
}

// Two quick clicks on the form's icon close the form, as the frame's own icon does. With the system's own
// menu the first click waits for a second before the menu drops; a skinned menu drops at once and takes it.
TEST_F(TitleBarDisplayTest, ADoubleClickOnTheIconClosesTheForm) {
  if (!x_) return;
  xserver::MoveTo(*x_, 5, 5);
  form = std::make_unique<TForm>(nullptr);
  form->SetBounds(120, 100, 400, 220);
  form->SetCaption("Icon");
  manager->SetSkinnedPopups(false);
  new TsSkinProvider(form.get());
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  POINT p;
  ASSERT_TRUE(FramePointOf(form->Handle(), HTSYSMENU, p));
  xserver::MoveTo(*x_, p.x, p.y);
  Settle();
  for (bool down : {true, false, true, false}) xserver::LeftButton(*x_, down);
  PumpUntil([this] { return !IsWindowVisible(form->Handle()); }, 5000);
  Settle();
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
}

// The icon's double click closes a form whose OnClose frees it (its press, still waiting to tell a single
// click from a double one, goes on no further), and one whose OnCloseQuery refuses: that form stays as it
// was, its skin not left half-way in an update.
TEST_F(TitleBarDisplayTest, AnIconDoubleClickThatFreesTheFormOrIsRefusedLeavesNothingBehind) {
  if (!x_) return;
  manager->SetSkinnedPopups(false);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "freed");
    xserver::MoveTo(*x_, 5, 5);
    auto* f = new TForm(nullptr);
    f->SetBounds(120, 100, 400, 220);
    f->SetCaption("Icon");
    auto* provider = new TsSkinProvider(f);
    bool destroyed = false;
    f->OnDestroy = [&destroyed](TObject*) { destroyed = true; };
    f->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
    f->OnCloseQuery = [refuse](TObject*, bool& CanClose) { CanClose = !refuse; };
    f->Show();
    SetActiveWindow(f->Handle());
    Settle();
    POINT p;
    ASSERT_TRUE(FramePointOf(f->Handle(), HTSYSMENU, p));
    xserver::MoveTo(*x_, p.x, p.y);
    Settle();
    for (bool down : {true, false, true, false}) xserver::LeftButton(*x_, down);
    if (!refuse) {
      ASSERT_TRUE(PumpUntil([&destroyed] { return destroyed; }, 5000));
      for (int i = 0; i < 4; ++i) Settle();
      continue;
    }
    for (int i = 0; i < 6; ++i) Settle();
    EXPECT_TRUE(IsWindowVisible(f->Handle()));
    EXPECT_FALSE(provider->SkinData()->Updating());
    delete f;
  }
}
