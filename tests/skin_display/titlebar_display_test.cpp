// A form with a title bar of its own items, an open popup with its shadow
// and an item's hint, skinned with the program's own skin on a real X server:
// each X window shows what the layer painted.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

// A screen point of the form's frame where WM_NCHITTEST answers Code, looked for along the title.
bool FramePointOf(HWND Form, LRESULT Code, POINT& P) {
  RECT wr;
  GetWindowRect(Form, &wr);
  for (int y = wr.top; y < wr.top + 40; ++y)
    for (int x = wr.left; x < wr.right; ++x)
      if (SendMessageW(Form, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == Code) {
        P = POINT{x + 2, y + 2};
        return SendMessageW(Form, WM_NCHITTEST, 0, MAKELPARAM(P.x, P.y)) == Code;
      }
  return false;
}

// A form beside the one tested that counts the presses, releases and clicks of its client area.
struct CountingForm {
  TForm form{nullptr};
  int downs = 0, ups = 0, clicks = 0;
  explicit CountingForm(int Left) {
    form.SetBounds(Left, 100, 300, 240);
    form.OnMouseDown = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
    form.OnMouseUp = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups; };
    form.OnClick = [this](TObject*) { ++clicks; };
    form.Show();
  }
  void Reset() { downs = ups = clicks = 0; }
};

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
  // Shows the form, active, and brings the server's pointer onto its title-bar item or its title button.
  bool ShowAndPointAtTitleElement(bool Item) {
    form->Show();
    SetActiveWindow(form->Handle());
    Settle();
    POINT element{};
    if (!FramePointOf(form->Handle(), Item ? HTTITLEITEM : HTUDBTN, element)) return false;
    xserver::MoveTo(*x_, element.x, element.y);
    Settle();
    return true;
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

// A press on a title-bar item or on a title button of the program's own ends at its release, wherever that is
// handled: inside the press's own handler (which runs the program's messages) or after it, over the element,
// over the bare caption or over another form. Only a release over the element is its click, and another form
// takes none as its own; the element is not left drawn pressed, the mouse is not left held, and its next click
// is a whole one (its press runs, then its click).
TEST_F(TitleBarDisplayTest, ATitlePressEndsAtItsReleaseWhereverThatIsHandled) {
  if (!x_) return;
  enum class Release { OverInHandler, OnOtherFormInHandler, OnCaptionInHandler, DraggedOntoCaption, DraggedOntoOtherForm };
  struct Row {
    const char* name;
    Release release;
  };
  const Row rows[] = {{"over, in the press's handler", Release::OverInHandler},
                      {"on another form, in the press's handler", Release::OnOtherFormInHandler},
                      {"on the caption, in the press's handler", Release::OnCaptionInHandler},
                      {"dragged onto the caption", Release::DraggedOntoCaption},
                      {"dragged onto another form", Release::DraggedOntoOtherForm}};
  TForm other(nullptr);
  other.SetBounds(600, 100, 300, 240);
  int otherUps = 0;
  other.OnMouseUp = [&otherUps](TObject*, TMouseButtonKind, TShiftState, int, int) { ++otherUps; };
  other.Show();
  for (const bool item : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(item ? "title-bar item, " : "title button, ") + row.name);
      xserver::MoveTo(*x_, 5, 5);
      form = std::make_unique<TForm>(nullptr);
      form->SetBounds(120, 100, 420, 220);
      form->SetCaption("Ends");
      int downs = 0, clicks = 0;
      otherUps = 0;
      POINT element{}, caption{};
      // Where the release goes: onto the caption or the other form's client area, unless it is over the element.
      const bool onCaption = row.release == Release::OnCaptionInHandler || row.release == Release::DraggedOntoCaption;
      const bool over = row.release == Release::OverInHandler;
      const bool inHandler = row.release == Release::OverInHandler || row.release == Release::OnOtherFormInHandler ||
                             row.release == Release::OnCaptionInHandler;
      const auto release = [&] {
        if (!over) {
          if (onCaption)
            xserver::MoveTo(*x_, caption.x, caption.y);
          else
            xserver::MoveTo(*x_, 750, 220);
          Settle();
        }
        xserver::LeftButton(*x_, false);
      };
      const auto pressed = [&, inHandler] {
        if (++downs > 1 || !inHandler) return;
        // The handler runs the program's messages until the release was handled.
        release();
        PumpUntil([] { return !(GetKeyState(VK_LBUTTON) & 0x8000); }, 5000);
        Settle();
      };
      TacTitleBarItem* it = nullptr;
      TsTitleButton* button = nullptr;
      if (item) {
        auto* bar = new TsTitleBar(form.get());
        it = bar->Items()->Add();
        it->SetCaption("Item");
        it->OnMouseDown = [&pressed](TObject*, TMouseButtonKind, TShiftState, int, int) { pressed(); };
        it->OnClick = [&clicks](TObject*) { ++clicks; };
      }
      auto* provider = new TsSkinProvider(form.get());
      if (!item) {
        button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
        button->FOnMouseDown = [&pressed](TObject*, TMouseButtonKind, TShiftState, int, int) { pressed(); };
        button->FOnMouseUp = [&clicks](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clicks; };
      }
      form->Show();
      SetActiveWindow(form->Handle());
      Settle();
      ASSERT_TRUE(FramePointOf(form->Handle(), item ? HTTITLEITEM : HTUDBTN, element));
      ASSERT_TRUE(FramePointOf(form->Handle(), HTCAPTION, caption));
      const auto drawnPressed = [&] { return item ? it->State() == 2 : button->Data.cpState == 2; };
      xserver::MoveTo(*x_, element.x, element.y);
      Settle();
      xserver::LeftButton(*x_, true);
      ASSERT_TRUE(PumpUntil([&downs] { return downs > 0; }, 5000));
      Settle();
      if (!inHandler) release();
      PumpUntil([&] { return over ? clicks > 0 : !(GetKeyState(VK_LBUTTON) & 0x8000); }, 5000);
      for (int i = 0; i < 3; ++i) Settle();
      EXPECT_EQ(clicks, over ? 1 : 0);
      EXPECT_FALSE(drawnPressed());
      EXPECT_NE(GetCapture(), form->Handle());
      EXPECT_EQ(otherUps, 0);
      // The next click on the element is a whole one.
      xserver::MoveTo(*x_, element.x, element.y);
      Settle();
      const int before = clicks;
      xserver::LeftButton(*x_, true);
      xserver::LeftButton(*x_, false);
      PumpUntil([&] { return clicks > before; }, 5000);
      Settle();
      EXPECT_EQ(downs, 2);
      EXPECT_EQ(clicks, before + 1);
      EXPECT_FALSE(drawnPressed());
      form.reset();
    }
  }
}

// A click's handler that runs the program's messages while the user clicks the element again: the second press
// and release are a click of their own (on a title-bar item and on a title button of the program's own), never
// a press of the form's client area, and the element is left up.
TEST_F(TitleBarDisplayTest, AClickMadeWhileTheLastClicksHandlerRunsIsAClickOfItsOwn) {
  if (!x_) return;
  for (const bool item : {true, false}) {
    SCOPED_TRACE(item ? "title-bar item" : "title button");
    xserver::MoveTo(*x_, 5, 5);
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(120, 100, 420, 220);
    form->SetCaption("Again");
    int downs = 0, clicks = 0, clientDowns = 0;
    form->OnMouseDown = [&clientDowns](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clientDowns; };
    const auto clicked = [&] {
      if (++clicks > 1) return;
      // The first click's handler runs the program's messages until the second click was handled.
      xserver::LeftButton(*x_, true);
      xserver::LeftButton(*x_, false);
      PumpUntil([&clicks] { return clicks > 1; }, 5000);
      Settle();
    };
    TacTitleBarItem* it = nullptr;
    if (item) {
      it = (new TsTitleBar(form.get()))->Items()->Add();
      it->SetCaption("Item");
      it->OnMouseDown = [&downs](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
      it->OnClick = [&clicked](TObject*) { clicked(); };
    }
    auto* provider = new TsSkinProvider(form.get());
    TsTitleButton* button = nullptr;
    if (!item) {
      button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
      button->FOnMouseDown = [&downs](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
      button->FOnMouseUp = [&clicked](TObject*, TMouseButtonKind, TShiftState, int, int) { clicked(); };
    }
    ASSERT_TRUE(ShowAndPointAtTitleElement(item));
    xserver::LeftButton(*x_, true);
    xserver::LeftButton(*x_, false);
    PumpUntil([&clicks] { return clicks > 1; }, 5000);
    for (int i = 0; i < 3; ++i) Settle();
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(clientDowns, 0);
    EXPECT_FALSE(item ? it->State() == 2 : button->Data.cpState == 2);
    EXPECT_NE(GetCapture(), form->Handle());
    form.reset();
  }
}

// A title element's press whose own handler frees the form's provider or the form, or hides or disables the form,
// ends with no click anywhere: released over another form, or at once in a quick click, it is no press of that form's (no
// OnMouseUp, no OnClick), nothing keeps the mouse, and that form's next click is a whole one of its own.
TEST_F(TitleBarDisplayTest, APressWhoseOwnerWentEndsWithNoClickAnywhere) {
  if (!x_) return;
  CountingForm other(600);
  enum class Goes { Provider, Form, FormHidden, FormDisabled };
  for (const bool quick : {false, true})
    for (const bool item : {true, false})
      for (const Goes goes : {Goes::Provider, Goes::Form, Goes::FormHidden, Goes::FormDisabled}) {
        SCOPED_TRACE(std::string(quick ? "quick click, " : "released over the other form, ") +
                     (item ? "title-bar item, " : "title button, ") +
                     (goes == Goes::Provider ? "frees the provider"
                      : goes == Goes::Form       ? "frees the form"
                      : goes == Goes::FormHidden ? "hides the form"
                                                 : "disables the form"));
        xserver::MoveTo(*x_, 5, 5);
        other.Reset();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(120, 100, 420, 220);
        form->SetCaption("Goes");
        int downs = 0, formUps = 0;
        form->OnMouseUp = [&formUps](TObject*, TMouseButtonKind, TShiftState, int, int) { ++formUps; };
        TsSkinProvider* provider = nullptr;
        const auto pressed = [&] {
          if (downs++ > 0) return;
          switch (goes) {
            case Goes::Provider: delete std::exchange(provider, nullptr); break;
            case Goes::Form: form.reset(); break;
            case Goes::FormHidden: form->Hide(); break;
            case Goes::FormDisabled: EnableWindow(form->Handle(), FALSE); break;
          }
        };
        if (item) {
          TacTitleBarItem* it = (new TsTitleBar(form.get()))->Items()->Add();
          it->SetCaption("Item");
          it->OnMouseDown = [&pressed](TObject*, TMouseButtonKind, TShiftState, int, int) { pressed(); };
        }
        provider = new TsSkinProvider(form.get());
        if (!item) {
          auto* button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
          button->FOnMouseDown = [&pressed](TObject*, TMouseButtonKind, TShiftState, int, int) { pressed(); };
        }
        ASSERT_TRUE(ShowAndPointAtTitleElement(item));
        xserver::LeftButton(*x_, true);
        if (quick) xserver::LeftButton(*x_, false);  // the release is queued before the press's handler runs
        ASSERT_TRUE(PumpUntil([&downs] { return downs > 0; }, 5000));
        Settle();
        xserver::MoveTo(*x_, 750, 220);
        Settle();
        if (!quick) xserver::LeftButton(*x_, false);
        PumpUntil([] { return !(GetKeyState(VK_LBUTTON) & 0x8000); }, 5000);
        for (int i = 0; i < 3; ++i) Settle();
        EXPECT_EQ(other.ups, 0);
        EXPECT_EQ(other.clicks, 0);
        EXPECT_EQ(formUps, 0);
        EXPECT_EQ(GetCapture(), nullptr);
        xserver::LeftButton(*x_, true);
        xserver::LeftButton(*x_, false);
        EXPECT_TRUE(PumpUntil([&other] { return other.clicks > 0; }, 5000));
        EXPECT_EQ(other.downs, 1);
        EXPECT_EQ(other.ups, 1);
        form.reset();
      }
}

// A title-bar item's own drawing, as a press draws it down, frees the form, its provider or the manager, switches
// the skin off or clears its name (the same skin loaded again). The button is let go over the bare screen, which the
// program never hears of, or over the item, a click; then the mouse leaves. Nothing keeps the mouse: another form's
// next click is a whole one of its own. A form left shows its surface, with no hot look left over the item.
TEST_F(TitleBarDisplayTest, AnItemsDrawingThatFreesDuringItsPressLeavesTheMouseFreeAndNoHotLook) {
  if (!x_) return;
  CountingForm other(700);
  enum class Frees { Form, Provider, Manager, SkinOff, SkinName };
  static const char* const names[] = {"the form", "the provider", "the manager", "the skin off", "the skin's name"};
  for (const bool overItem : {false, true})
    for (const Frees frees : {Frees::Form, Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName}) {
      SCOPED_TRACE(std::string(names[int(frees)]) + (overItem ? ", released over the item" : ", released off"));
      manager.reset();
      manager = MakeOwnSkinManager();
      xserver::MoveTo(*x_, 5, 5);
      other.Reset();
      form = std::make_unique<TForm>(nullptr);
      form->SetBounds(120, 100, 420, 220);
      form->SetCaption("Draws");
      TacTitleBarItem* item = (new TsTitleBar(form.get()))->Items()->Add();
      item->SetCaption("Item");
      auto* provider = new TsSkinProvider(form.get());
      bool armed = false, freed = false;
      item->OnDrawItem = [&](TacTitleBarItem*, TacTitleItemDrawData&) {
        if (!armed || freed) return;
        freed = true;
        switch (frees) {
          case Frees::Form: form.reset(); break;
          case Frees::Provider: delete provider; break;
          case Frees::Manager: manager.reset(); break;
          case Frees::SkinOff: manager->SetActive(false); break;
          case Frees::SkinName: manager->SetSkinName(""); break;
        }
      };
      ASSERT_TRUE(ShowAndPointAtTitleElement(true));
      PumpUntil([] { return false; }, 600);  // the item's hot fade ends
      armed = true;
      xserver::LeftButton(*x_, true);
      ASSERT_TRUE(PumpUntil([&freed] { return freed; }, 5000));
      Settle();
      if (!overItem) xserver::MoveTo(*x_, 60, 700);  // the bare screen
      xserver::LeftButton(*x_, false);
      Settle();
      xserver::MoveTo(*x_, 300, 700);
      for (int i = 0; i < 3; ++i) Settle();
      xserver::Click(*x_, 850, 220);
      EXPECT_TRUE(PumpUntil([&other] { return other.clicks > 0; }, 3000));
      Settle();
      EXPECT_EQ(other.downs, 1);
      EXPECT_EQ(other.ups, 1);
      EXPECT_EQ(GetCapture(), nullptr);
      if (form && frees == Frees::SkinName) {
        // The skin loaded again draws the whole title: no black rectangle is left where the item was pressed.
        RECT wr;
        GetWindowRect(form->Handle(), &wr);
        const std::vector<unsigned long> strip =
            xserver::ScreenArea(*x_, wr.left, wr.top, wr.right - wr.left, item->Rect.Bottom + 2);
        EXPECT_EQ(std::count(strip.begin(), strip.end(), 0ul), 0);
      }
      if (form) ExpectShowsItsSurface(form->Handle(), std::string("titlebar_draw_frees_") + std::to_string(int(frees)));
      form.reset();
    }
}
