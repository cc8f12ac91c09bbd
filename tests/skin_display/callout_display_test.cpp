// A click on the X server (XTEST) whose handler frees what the skinning runs for: the "skin off"
// button of a skinned form, a speed button on its client area, the title button that restores a
// maximised form (its OnResize frees), a button of the program's own in the title (its press or its
// release), a button item of the form's title bar (its click, its right press), the mouse coming onto
// or leaving such an item, and the skinned system menu's Minimize, Maximize and Restore (a right click
// on the title, then the item's key; the form's OnResize frees), and the system menu's Restore of a
// minimised MDI main form (its or its child's OnPaint frees). Each row has a process of its own
// (tests/skin_display/CMakeLists.txt): a use of freed memory ends that row alone under the address
// sanitizer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"
#include "tests/support/NamedEnum.h"

namespace {

TW_NAMED_ENUM(Clicked,
  Button, SpeedButton, RestoreButton, TitleButton, TitleBarItem, TitleButtonPress, TitleBarItemRight,
  TitleBarItemEnter, TitleBarItemLeave, SysMenuMinimise, SysMenuMaximise, SysMenuRestore, MdiRestore
);
TW_NAMED_ENUM(Frees, Provider, Manager, SkinOff, SkinName, Control, Form);

struct ClickRow {
  Clicked clicked;
  Frees frees;
};

std::vector<ClickRow> ClickRows() {
  std::vector<ClickRow> rows;
  for (Clicked c : {Clicked::Button, Clicked::SpeedButton})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Control, Frees::Form})
      rows.push_back({c, f});
  for (Clicked c : {Clicked::RestoreButton, Clicked::TitleButton, Clicked::TitleBarItem, Clicked::TitleBarItemEnter,
                    Clicked::TitleBarItemLeave, Clicked::SysMenuMinimise, Clicked::SysMenuMaximise,
                    Clicked::SysMenuRestore})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Form})
      rows.push_back({c, f});
  // Control: the pressed title button or item itself, taken out by its own press.
  for (Clicked c : {Clicked::TitleButtonPress, Clicked::TitleBarItemRight})
    for (Frees f : {Frees::Provider, Frees::Control, Frees::Form}) rows.push_back({c, f});
  for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::Form}) rows.push_back({Clicked::MdiRestore, f});
  return rows;
}

class ClickFreesDisplayTest : public XDisplayTest, public testing::WithParamInterface<ClickRow> {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  TsSkinProvider* provider = nullptr;
  TControl* control = nullptr;
  TCollectionItem* titleElement = nullptr;  // the title button or item whose own press takes it out
  TForm* mdiChild = nullptr;
  int clicks = 0;

  void TearDown() override {
    delete mdiChild;
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }

  void Free() {
    if (clicks++ > 0) return;
    switch (GetParam().frees) {
      case Frees::Provider: delete std::exchange(provider, nullptr); break;
      case Frees::Manager: manager.reset(); break;
      case Frees::SkinOff: manager->SetActive(false); break;
      case Frees::SkinName: manager->SetSkinName(""); break;
      case Frees::Control:
        if (titleElement) {
          delete std::exchange(titleElement, nullptr);
        } else {
          delete std::exchange(control, nullptr);
        }
        break;
      case Frees::Form:
        provider = nullptr;
        control = nullptr;
        titleElement = nullptr;
        delete std::exchange(form, nullptr);
        break;
    }
  }
};

// Keys of the X server: the system menu items' mnemonics, and Escape.
constexpr unsigned long kKeyN = 0x6e, kKeyX = 0x78, kKeyR = 0x72, kKeyEscape = 0xff1b;

bool OnSysMenu(Clicked C) {
  return C == Clicked::SysMenuMinimise || C == Clicked::SysMenuMaximise || C == Clicked::SysMenuRestore;
}

// A screen point of the form's title where the caption itself lies.
TPoint CaptionPoint(HWND Form) {
  RECT wr;
  GetWindowRect(Form, &wr);
  for (int y = wr.top; y < wr.top + 60; ++y)
    if (SendMessageW(Form, WM_NCHITTEST, 0, MAKELPARAM(wr.left + 90, y)) == HTCAPTION) return TPoint(wr.left + 90, y + 3);
  return TPoint(wr.left + 90, wr.top + 10);
}

TEST_P(ClickFreesDisplayTest, AClickWhoseHandlerFreesWhatTheSkinningRunsForLeavesTheRestWorking) {
  if (!x_) return;
  xserver::MoveTo(*x_, 5, 5);  // away from the form: the mouse comes onto its title only when the row says
  manager = MakeOwnSkinManager();
  const Clicked clicked = GetParam().clicked;
  if (clicked == Clicked::MdiRestore) {
    Application->CreateForm(form);
    form->SetFormStyle(fsMDIForm);
  } else {
    form = new TForm(nullptr);
  }
  form->SetBounds(200, 150, 320, 200);
  form->SetCaption("Skin off");
  form->Show();
  const TNotifyEvent free = [this](TObject*) { Free(); };
  if (clicked == Clicked::MdiRestore) {
    mdiChild = new TForm(Application);
    mdiChild->SetFormStyle(fsMDIChild);
    mdiChild->SetBounds(10, 10, 160, 100);
    mdiChild->Show();
  }
  TacTitleBarItem* item = nullptr;
  if (clicked == Clicked::TitleBarItem || clicked == Clicked::TitleBarItemRight || clicked == Clicked::TitleBarItemEnter ||
      clicked == Clicked::TitleBarItemLeave) {
    auto* bar = new TsTitleBar(form);
    item = bar->Items()->Add();
    item->SetCaption("Skin off");
    switch (clicked) {
      case Clicked::TitleBarItemRight:
        titleElement = item;
        item->OnMouseDown = [this](TObject*, TMouseButtonKind B, TShiftState, int, int) {
          if (B == mbRight) Free();
        };
        break;
      case Clicked::TitleBarItemEnter: item->OnMouseEnter = free; break;
      case Clicked::TitleBarItemLeave: item->OnMouseLeave = free; break;
      default: item->OnClick = free; break;
    }
  }
  provider = new TsSkinProvider(form);
  TsTitleButton* titleButton = nullptr;
  TsTitleButton* nextButton = nullptr;  // beside the one pressed: its release is its own
  int nextUps = 0;
  if (clicked == Clicked::TitleButton) {
    titleButton = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    titleButton->FOnMouseUp = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { Free(); };
  } else if (clicked == Clicked::TitleButtonPress) {
    titleButton = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    nextButton = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    titleElement = titleButton;
    titleButton->FOnMouseDown = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { Free(); };
    nextButton->FOnMouseUp = [&nextUps](TObject*, TMouseButtonKind, TShiftState, int, int) { ++nextUps; };
  }
  if (clicked == Clicked::Button) {
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetCaption("Skin off");
    b->OnClick = free;
    control = b;
  } else if (clicked == Clicked::SpeedButton) {
    auto* b = new TSpeedButton(form);
    b->SetParent(form);
    b->OnClick = free;
    control = b;
  }  // else nothing on the client area: the click goes to the title.
  if (control) control->SetBounds(20, 20, 100, 28);
  SetActiveWindow(form->Handle());
  Settle();
  if (clicked == Clicked::Button) {
    ASSERT_EQ(SendSkinCommand(static_cast<TWinControl*>(control)->Handle(), SKC_ISSKINNED), 1);
  }
  TPoint at = form->ClientToScreen(TPoint(60, 34));
  if (clicked == Clicked::RestoreButton || clicked == Clicked::SysMenuRestore) {
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Settle();
    ASSERT_TRUE(IsZoomed(form->Handle()));
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    const TRect& b = provider->ButtonMax.cpRect;
    at = TPoint(wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
  }
  if (clicked == Clicked::RestoreButton || OnSysMenu(clicked)) form->OnResize = free;
  // The system menu, dropped by a right click on the title, is answered by its item's key.
  int menus = 0;
  if (provider->SystemMenu) {
    const unsigned long key = clicked == Clicked::SysMenuMinimise   ? kKeyN
                              : clicked == Clicked::SysMenuMaximise ? kKeyX
                              : clicked == Clicked::SysMenuRestore  ? kKeyR
                                                                    : kKeyEscape;
    provider->SystemMenu->OnPopup = [this, &menus, key](TObject*) {
      ++menus;
      xserver::Key(*x_, key);
    };
  }
  if (OnSysMenu(clicked)) at = CaptionPoint(form->Handle());
  if (clicked == Clicked::MdiRestore) {
    // Minimised (the application with it), then its system menu's Restore as the taskbar sends it.
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Settle();
    ASSERT_TRUE(IsIconic(form->Handle()));
    provider->SetBGChanged(true);
    form->OnPaint = free;
    mdiChild->OnPaint = free;
    PostMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  if (titleButton || item) {
    provider->UpdateTitleBar();
    provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Settle();
    const TRect b = titleButton ? titleButton->Data.cpRect : item->Rect;
    ASSERT_FALSE(b.IsEmpty());
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    at = TPoint(wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
  }
  if (clicked == Clicked::TitleBarItemLeave) {
    xserver::MoveTo(*x_, at.X, at.Y);
    Settle();
    ASSERT_EQ(clicks, 0);
    at = form->ClientToScreen(TPoint(60, 60));
  }
  xserver::MoveTo(*x_, at.X, at.Y);
  Settle();
  if (clicked == Clicked::TitleButtonPress) {
    // Pressed; the button went with its press. The frame drawn again, the mouse goes up over the button left.
    xserver::LeftButton(*x_, true);
    ASSERT_TRUE(PumpUntil([this] { return clicks > 0; }));
    Settle();
    if (provider && GetParam().frees == Frees::Control) {
      provider->SetBGChanged(true);
      RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
      Settle();
      const TRect b = nextButton->Data.cpRect;
      RECT wr;
      GetWindowRect(form->Handle(), &wr);
      xserver::MoveTo(*x_, wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
      Settle();
    }
    xserver::LeftButton(*x_, false);
  } else if (clicked != Clicked::TitleBarItemEnter && clicked != Clicked::TitleBarItemLeave &&
             clicked != Clicked::MdiRestore) {
    const bool right = clicked == Clicked::TitleBarItemRight || OnSysMenu(clicked);
    xserver::Click(*x_, at.X, at.Y, right ? 3 : 1);
  }
  ASSERT_TRUE(PumpUntil([this] { return clicks > 0; }));
  Settle();
  if (OnSysMenu(clicked)) {
    EXPECT_EQ(menus, 1);
  } else if (clicked != Clicked::RestoreButton && clicked != Clicked::TitleBarItemEnter &&
             clicked != Clicked::TitleBarItemLeave && clicked != Clicked::MdiRestore) {
    // (A restore sizes the form more than once; an item repainted with a skin of its own turns hot again.)
    EXPECT_EQ(clicks, 1);
  }
  // A right press on an item that went with it is no right click on the title: no system menu.
  if (clicked == Clicked::TitleBarItemRight) {
    EXPECT_EQ(menus, 0);
  }
  // The release of a press on a button that went is no click on the button beside it.
  EXPECT_EQ(nextUps, 0);
  if (!form) return;
  if (clicked == Clicked::RestoreButton || clicked == Clicked::SysMenuRestore) {
    EXPECT_FALSE(IsZoomed(form->Handle()));
  }
  if (clicked == Clicked::MdiRestore) {
    EXPECT_FALSE(IsIconic(form->Handle()));
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    form->OnPaint = nullptr;
    mdiChild->OnPaint = nullptr;
  }
  if (clicked == Clicked::SysMenuMaximise) {
    EXPECT_TRUE(IsZoomed(form->Handle()));
  }
  if (clicked == Clicked::SysMenuMinimise) {
    EXPECT_TRUE(IsIconic(form->Handle()));
  }
  form->OnResize = nullptr;
  if (IsIconic(form->Handle()) || IsZoomed(form->Handle())) {
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    Settle();
  }
  // The form goes on: plain once its skin went, and it shows what its surface holds.
  EXPECT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), provider ? 1 : 0);
  if (provider) {
    // An empty skin name loads the manager's first internal skin, the program's own here: the form stays skinned.
    const bool skinStays = GetParam().frees == Frees::Control ||
                           (GetParam().frees == Frees::SkinName && manager && manager->CommonSkinData.Active);
    EXPECT_EQ(provider->SkinData()->Skinned(), skinStays);
  }
  // The button left takes the next click as its own.
  if (nextButton && provider && provider->SkinData()->Skinned()) {
    provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Settle();
    const TRect b = nextButton->Data.cpRect;
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    at = TPoint(wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
    xserver::MoveTo(*x_, at.X, at.Y);
    Settle();
    xserver::Click(*x_, at.X, at.Y);
    ASSERT_TRUE(PumpUntil([&nextUps] { return nextUps > 0; }));
    EXPECT_EQ(nextUps, 1);
  }
  form->SetBounds(220, 170, 300, 180);
  Settle();
  ExpectShowsItsSurface(form->Handle(), "click_frees_" + std::to_string(int(GetParam().clicked)) + "_" +
                                            std::to_string(int(GetParam().frees)));
  // The plain frame the skin left is whole: no region of the skin's cuts it (the screen shows all of it, as
  // checked above), and none of its border is left black.
  if (!provider || !provider->SkinData()->Skinned()) {
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(form->Handle(), rgn), ERROR);
    DeleteObject(rgn);
    // Black pixels in its outer four rows and columns.
    EXPECT_EQ(SurfacePixels(form->Handle(),
                            [](int X, int Y, int W, int H, const uint8_t* P) {
                              const bool border = X < 4 || Y < 4 || X >= W - 4 || Y >= H - 4;
                              return border && P[0] == 0 && P[1] == 0 && P[2] == 0;
                            }),
              0);
  }
}

std::string RowName(const testing::TestParamInfo<ClickRow>& Info) {
  return std::string(Name(Info.param.clicked)) + "Frees" + Name(Info.param.frees);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClickFreesDisplayTest, testing::ValuesIn(ClickRows()), RowName);

// A click comes within a few seconds or not at all: a lost one fails its row without the hang guard's wait.
constexpr int kClickWaitMs = 10000;

// A handler of a title-bar item or of a title button that moves title elements: an item's click or the mouse
// coming onto it takes the item out (the item that takes its place gets its own enter and first click); an
// item's or a button's press takes out the element before it, inserts one before it or moves it first.
// The release over the pressed element, wherever it now sits, is its one click. A press held while the mouse
// leaves the form and comes back is kept: its release over the button (a user's, the maximise button) is its
// one click, and a release off the form is no click. A press released off the form (on the bare screen or on
// a second form) ends there: a new press off the form dragged onto the button and released is no click of it
// (the close button's press runs no OnCloseQuery). The leave, the return and the release handled together
// (queued while the program was busy) keep the press: the release is its click.
TW_NAMED_ENUM(Moves,
  ItemClickDeletesSelf, ItemEnterDeletesSelf, ItemPressDeletesEarlier, BtnPressDeletesEarlier, BtnPressInsertsBefore,
  BtnPressMovesSelf, BtnHeldOffFormAndBack, MaxHeldOffFormAndBack, BtnReleasedOffForm, BtnDragFromScreen,
  CloseDragFromScreen, BtnDragFromSecondForm, BtnLeaveReturnReleaseQueued, BtnHeldSkinOff, BtnDownSkinOff
);

class ClickMovesDisplayTest : public XDisplayTest, public testing::WithParamInterface<Moves> {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  TsSkinProvider* provider = nullptr;

  void TearDown() override {
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }

  void ShowForm() {
    xserver::MoveTo(*x_, 5, 5);
    manager = MakeOwnSkinManager();
    form = new TForm(nullptr);
    form->SetBounds(200, 150, 320, 200);
    form->SetCaption("Moves");
    form->Show();
  }

  // The frame drawn again, the mouse moved onto the centre of R (frame coordinates; read after the redraw).
  void MoveOnto(const TRect& R) {
    provider->UpdateTitleBar();
    provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Settle();
    ASSERT_FALSE(R.IsEmpty());
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    xserver::MoveTo(*x_, wr.left + (R.Left + R.Right) / 2, wr.top + (R.Top + R.Bottom) / 2);
    Settle();
  }

  // Pressed where the mouse is; once the press's handler ran and the hot fade had its time, the mouse goes
  // onto Pressed's place now, and up there.
  void PressMoveRelease(const std::function<bool()>& Ran, const TRect& Pressed) {
    xserver::LeftButton(*x_, true);
    ASSERT_TRUE(PumpUntil(Ran, kClickWaitMs));
    Settle();
    MoveOnto(Pressed);
    xserver::LeftButton(*x_, false);
    Settle();
  }

  // Pressed where the mouse is, held while the mouse goes well off the form (long enough for the manager's
  // hot check and the application's idle to see it gone), then back onto Back, unless Back is empty.
  void PressAndLeaveForm(bool ReleaseOff, const TRect& Back) {
    xserver::LeftButton(*x_, true);
    Settle();
    xserver::MoveTo(*x_, 900, 700);
    for (int i = 0; i < 4; ++i) Settle();
    if (ReleaseOff) {
      xserver::LeftButton(*x_, false);
      Settle();
    }
    MoveOnto(Back);
    for (int i = 0; i < 4; ++i) Settle();
    if (!ReleaseOff) xserver::LeftButton(*x_, false);
    Settle();
  }

  // The X server's events read and their messages queued, none handled: a program busy elsewhere.
  void QueueWithoutHandling() {
    xserver::Sync(*x_);
    const uint64_t end = x_->Now() + 150;
    MSG m;
    while (x_->Now() < end) {
      (void)PeekMessageW(&m, nullptr, WM_APP + 0x3FFF, WM_APP + 0x3FFF, PM_NOREMOVE);
      x_->Wait({}, 10);
    }
  }
};

TEST_P(ClickMovesDisplayTest, AHandlerThatMovesTitleElementsLeavesEachClickToItsOwnElement) {
  if (!x_) return;
  ShowForm();
  const Moves row = GetParam();
  if (row == Moves::MaxHeldOffFormAndBack) {
    provider = new TsSkinProvider(form);
    SetActiveWindow(form->Handle());
    Settle();
    MoveOnto(provider->ButtonMax.cpRect);
    PressAndLeaveForm(false, provider->ButtonMax.cpRect);
    ASSERT_TRUE(PumpUntil([this] { return IsZoomed(form->Handle()) != FALSE; }, kClickWaitMs));
    Settle();
    EXPECT_TRUE(IsZoomed(form->Handle()));  // maximised once, not restored again
    return;
  }
  if (row == Moves::BtnHeldOffFormAndBack || row == Moves::BtnReleasedOffForm) {
    provider = new TsSkinProvider(form);
    TsTitleButton* button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    int ups = 0;
    button->FOnMouseUp = [&ups](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups; };
    SetActiveWindow(form->Handle());
    Settle();
    MoveOnto(button->Data.cpRect);
    PressAndLeaveForm(row == Moves::BtnReleasedOffForm, button->Data.cpRect);
    if (row == Moves::BtnHeldOffFormAndBack) {
      ASSERT_TRUE(PumpUntil([&ups] { return ups > 0; }, kClickWaitMs));
    }
    Settle();
    EXPECT_EQ(ups, row == Moves::BtnHeldOffFormAndBack ? 1 : 0);
    // The next click over the button is its own one click.
    xserver::LeftButton(*x_, true);
    xserver::LeftButton(*x_, false);
    const int before = ups;
    ASSERT_TRUE(PumpUntil([&ups, before] { return ups > before; }, kClickWaitMs));
    Settle();
    EXPECT_EQ(ups, before + 1);
    return;
  }
  if (row == Moves::BtnHeldSkinOff || row == Moves::BtnDownSkinOff) {
    // The skin goes while a title button's press holds the mouse (switched off by the program meanwhile, or
    // by the button's own OnMouseDown): the press ends with it, and the mouse is free again.
    provider = new TsSkinProvider(form);
    TsTitleButton* button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    int clicks = 0, downs = 0;
    button->FOnMouseUp = [&clicks](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clicks; };
    button->FOnMouseDown = [&, row](TObject*, TMouseButtonKind, TShiftState, int, int) {
      ++downs;
      if (row == Moves::BtnDownSkinOff) manager->SetActive(false);
    };
    SetActiveWindow(form->Handle());
    Settle();
    MoveOnto(button->Data.cpRect);
    xserver::LeftButton(*x_, true);
    ASSERT_TRUE(PumpUntil([&downs] { return downs > 0; }, kClickWaitMs));
    Settle();
    if (row == Moves::BtnHeldSkinOff) {
      manager->SetActive(false);
      Settle();
    }
    // Released over the client area: the release is the title press's, not a client OnMouseUp.
    int clientUps = 0;
    form->OnMouseUp = [&clientUps](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clientUps; };
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    xserver::MoveTo(*x_, (wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2 + 20);
    Settle();
    xserver::LeftButton(*x_, false);
    for (int i = 0; i < 4; ++i) Settle();
    EXPECT_NE(GetCapture(), form->Handle());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(clientUps, 0);
    return;
  }
  if (row == Moves::BtnDragFromScreen || row == Moves::CloseDragFromScreen || row == Moves::BtnDragFromSecondForm ||
      row == Moves::BtnLeaveReturnReleaseQueued) {
    provider = new TsSkinProvider(form);
    int clicks = 0, closeQueries = 0;
    TsTitleButton* button = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    button->FOnMouseUp = [&clicks](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clicks; };
    form->OnCloseQuery = [&closeQueries](TObject*, bool& CanClose) {
      ++closeQueries;
      CanClose = false;
    };
    std::unique_ptr<TForm> second;
    TPoint off(900, 700);
    if (row == Moves::BtnDragFromSecondForm) {
      second = std::make_unique<TForm>(nullptr);
      second->SetBounds(600, 150, 300, 200);
      second->Show();
      off = TPoint(750, 280);  // its client area
    }
    SetActiveWindow(form->Handle());
    Settle();
    const bool close = row == Moves::CloseDragFromScreen;
    const auto count = [&] { return close ? closeQueries : clicks; };
    const TRect& r = close ? provider->ButtonClose.cpRect : button->Data.cpRect;  // read after MoveOnto's redraw
    MoveOnto(r);
    if (row == Moves::BtnLeaveReturnReleaseQueued) {
      for (int i = 1; i <= 4; ++i) {
        RECT wr;
        GetWindowRect(form->Handle(), &wr);
        const TPoint at(wr.left + (r.Left + r.Right) / 2, wr.top + (r.Top + r.Bottom) / 2);
        xserver::LeftButton(*x_, true);
        Settle();
        xserver::MoveTo(*x_, off.X, off.Y);
        QueueWithoutHandling();
        xserver::MoveTo(*x_, at.X, at.Y);
        xserver::LeftButton(*x_, false);
        QueueWithoutHandling();
        ASSERT_TRUE(PumpUntil([&] { return clicks >= i; }, kClickWaitMs)) << "press " << i;
        Settle();
        EXPECT_EQ(clicks, i);
      }
      return;
    }
    // Pressed on the button, released off the form; pressed there, dragged onto the button and released.
    xserver::LeftButton(*x_, true);
    Settle();
    xserver::MoveTo(*x_, off.X, off.Y);
    Settle();
    xserver::LeftButton(*x_, false);
    Settle();
    xserver::LeftButton(*x_, true);
    Settle();
    MoveOnto(r);
    xserver::LeftButton(*x_, false);
    for (int i = 0; i < 4; ++i) Settle();
    EXPECT_EQ(count(), 0);
    if (close) return;
    // The next click over the button is its own one click.
    xserver::LeftButton(*x_, true);
    xserver::LeftButton(*x_, false);
    ASSERT_TRUE(PumpUntil([&] { return count() > 0; }, kClickWaitMs));
    Settle();
    EXPECT_EQ(count(), 1);
    return;
  }
  if (row == Moves::BtnPressDeletesEarlier || row == Moves::BtnPressInsertsBefore || row == Moves::BtnPressMovesSelf) {
    provider = new TsSkinProvider(form);
    TsTitleButtons* buttons = provider->TitleButtons();
    TsTitleButton* before = static_cast<TsTitleButton*>(buttons->Add());
    TsTitleButton* pressed = static_cast<TsTitleButton*>(buttons->Add());
    TsTitleButton* after = static_cast<TsTitleButton*>(buttons->Add());
    int ups[3] = {}, insertedUps = 0;
    bool moved = false;
    before->FOnMouseUp = [&ups](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups[0]; };
    pressed->FOnMouseUp = [&ups](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups[1]; };
    after->FOnMouseUp = [&ups](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups[2]; };
    pressed->FOnMouseDown = [&, row](TObject*, TMouseButtonKind, TShiftState, int, int) {
      if (std::exchange(moved, true)) return;
      if (row == Moves::BtnPressDeletesEarlier) {
        delete std::exchange(before, nullptr);
      } else if (row == Moves::BtnPressInsertsBefore) {
        auto* b = static_cast<TsTitleButton*>(buttons->Insert(0));
        b->FOnMouseUp = [&insertedUps](TObject*, TMouseButtonKind, TShiftState, int, int) { ++insertedUps; };
      } else {
        pressed->SetIndex(0);
      }
    };
    SetActiveWindow(form->Handle());
    Settle();
    MoveOnto(pressed->Data.cpRect);
    PressMoveRelease([&moved] { return moved; }, pressed->Data.cpRect);
    ASSERT_TRUE(PumpUntil([&ups] { return ups[1] > 0; }, kClickWaitMs));
    Settle();
    EXPECT_EQ(ups[1], 1);
    EXPECT_EQ(ups[0] + ups[2] + insertedUps, 0);
    return;
  }
  auto* bar = new TsTitleBar(form);
  TacTitleBarItem* first = bar->Items()->Add();
  first->SetCaption("First");
  TacTitleBarItem* second = bar->Items()->Add();
  second->SetCaption("Second");
  TacTitleBarItem* third = bar->Items()->Add();
  third->SetCaption("Third");
  int secondClicks = 0, secondEnters = 0, thirdClicks = 0, gone = 0;
  second->OnClick = [&secondClicks](TObject*) { ++secondClicks; };
  second->OnMouseEnter = [&secondEnters](TObject*) { ++secondEnters; };
  third->OnClick = [&thirdClicks](TObject*) { ++thirdClicks; };
  const TNotifyEvent deleteFirst = [&first, &gone](TObject*) {
    if (first) ++gone, delete std::exchange(first, nullptr);
  };
  switch (row) {
    case Moves::ItemClickDeletesSelf: first->OnClick = deleteFirst; break;
    case Moves::ItemEnterDeletesSelf: first->OnMouseEnter = deleteFirst; break;
    default:
      second->OnMouseDown = [&deleteFirst](TObject* Sender, TMouseButtonKind, TShiftState, int, int) {
        (void)deleteFirst(Sender);  // the first item goes, not the sender
      };
      break;
  }
  provider = new TsSkinProvider(form);
  SetActiveWindow(form->Handle());
  Settle();
  if (row == Moves::ItemPressDeletesEarlier) {
    // The second item pressed takes out the first: its release over it, now first, is its click.
    MoveOnto(second->Rect);
    PressMoveRelease([&gone] { return gone > 0; }, second->Rect);
  } else {
    MoveOnto(first->Rect);
    if (row == Moves::ItemClickDeletesSelf) {
      xserver::LeftButton(*x_, true);
      xserver::LeftButton(*x_, false);
    }
    ASSERT_TRUE(PumpUntil([&gone] { return gone > 0; }, kClickWaitMs));
    Settle();
    MoveOnto(second->Rect);
    xserver::LeftButton(*x_, true);
    xserver::LeftButton(*x_, false);
  }
  ASSERT_TRUE(PumpUntil([&secondClicks] { return secondClicks > 0; }, kClickWaitMs));
  Settle();
  EXPECT_EQ(secondClicks, 1);
  EXPECT_GE(secondEnters, 1);
  EXPECT_EQ(thirdClicks, 0);
  // The item after the ones that moved takes its next click once.
  MoveOnto(third->Rect);
  xserver::LeftButton(*x_, true);
  xserver::LeftButton(*x_, false);
  ASSERT_TRUE(PumpUntil([&thirdClicks] { return thirdClicks > 0; }, kClickWaitMs));
  Settle();
  EXPECT_EQ(thirdClicks, 1);
  EXPECT_EQ(secondClicks, 1);
}

std::string MovesName(const testing::TestParamInfo<Moves>& Info) {
  return Name(Info.param);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClickMovesDisplayTest, testing::ValuesIn(kAllMoves), MovesName);

}  // namespace
