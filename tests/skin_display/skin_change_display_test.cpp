// A skinned form changing its skin on a real X server (Xvfb through
// scripts/with-xvfb.sh): from the program's own skin to a test skin and back,
// cross-fading each time, its X window shows exactly what the layer's surface
// holds afterwards. Pictures of each look go into the build folder.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acStartup.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"
#include "tests/skin_display/DisplayFixture.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class SkinChangeDisplayTest : public XDisplayTest {
 protected:
  // The pointer over the maximise button in the border window (Dx pixels right
  // of its centre): the button turns hot and its look fades in over it, in a
  // window of its own above the border window.
  void HoverMaximise(TsSkinProvider& Sp, int Dx, const std::string& Picture) {
    ASSERT_TRUE(Sp.BorderForm && Sp.BorderForm->AForm);
    RECT b{};
    GetWindowRect(Sp.BorderForm->AForm->Handle(), &b);
    TsCaptionButton& max = Sp.ButtonMax;
    ASSERT_GT(max.cpRect.Width(), 0);
    xserver::MoveTo(*x_, b.left + (max.cpRect.Left + max.cpRect.Right) / 2 + Dx,
                    b.top + (max.cpRect.Top + max.cpRect.Bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return max.cpState == 1 && max.cpTimer; })) << "state " << max.cpState;
    PumpUntil([] { return false; }, int(20 * kAnimStep));
    auto* fade = dynamic_cast<TacSBAnimation*>(max.cpTimer);
    ASSERT_TRUE(fade && fade->AForm);
    HWND picture = fade->AForm->Handle();
    EXPECT_TRUE(IsWindowVisible(picture));
    RECT pr{};
    GetWindowRect(picture, &pr);
    EXPECT_GE(pr.left, b.left + max.cpRect.Left - 8);
    EXPECT_LE(pr.left, b.left + max.cpRect.Left);
    xserver::Sync(*x_);
    ExpectShowsItsSurface(picture, Picture, true);
  }
  // A click through the server's pointer on the middle of the form's minimise button, in the border
  // window when the title lies there.
  void ClickMinimiseButton(TsSkinProvider& Sp) {
    HWND title = Sp.BorderForm && Sp.BorderForm->AForm && IsWindowVisible(Sp.BorderForm->AForm->Handle())
                     ? Sp.BorderForm->AForm->Handle()
                     : Sp.Form->Handle();
    RECT wr{};
    GetWindowRect(title, &wr);
    const TRect min = Sp.ButtonMin.cpRect;
    ASSERT_GT(min.Width(), 0);
    xserver::Click(*x_, wr.left + (min.Left + min.Right) / 2, wr.top + (min.Top + min.Bottom) / 2);
  }
  // A sizeable form with the usual title buttons, skinned, shown and active; its provider.
  TsSkinProvider* ShowSkinned(TForm& Form, int X, int Y, int W, int H, const char* Caption) {
    Form.SetBorderStyle(bsSizeable);
    Form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
    Form.SetBounds(X, Y, W, H);
    Form.SetCaption(Caption);
    auto* sp = new TsSkinProvider(&Form);
    Form.Show();
    SetActiveWindow(Form.Handle());
    Settle();
    return sp;
  }
  // The surface's colour at window coordinates (RGB).
  static uint32_t Pixel(HWND wnd, int x, int y) {
    TBitmap surface;
    GetWindowSurfaceBitmap(wnd, surface);
    const POINT o = GetWindowSurfaceOffset(wnd);
    return GetPixel32(&surface, o.x + x, o.y + y) & 0xFFFFFF;
  }
};

}  // namespace

TEST_F(SkinChangeDisplayTest, SkinnedFormShowsItsNewSkinOnTheDisplay) {
  skintest::TempFolder dir;
  skintest::FramedSkin().WriteFolder(dir.Path() + "Framed");
  auto manager = MakeOwnSkinManager();
  manager->SetSkinDirectory(dir.Path());
  manager->AnimEffects.SkinChanging.Active = true;
  manager->AnimEffects.SkinChanging.Time = 120;

  TForm form(nullptr);
  form.SetBounds(120, 100, 360, 240);
  form.SetCaption("Skin change");
  new TsSkinProvider(&form);
  form.Show();
  Settle();
  HWND fw = form.Handle();
  ExpectShowsItsSurface(fw, "skin-change-own");
  const uint32_t ownBorder = Pixel(fw, 1, 120);

  for (const char* next : {"Framed", kOwnSkinName}) {
    SCOPED_TRACE(next);
    manager->SetSkinName(next);
    EXPECT_EQ(SkinChangeWindow, nullptr);
    EXPECT_FALSE(FormAnimating);
    Settle();
    const bool own = next == std::string(kOwnSkinName);
    ExpectShowsItsSurface(fw, own ? "skin-change-own-again" : "skin-change-framed");
    if (own)
      EXPECT_EQ(Pixel(fw, 1, 120), ownBorder);
    else
      EXPECT_NE(Pixel(fw, 1, 120), ownBorder);
  }
}

TEST_F(SkinChangeDisplayTest, FormWithExtendedBordersChangesItsSkinOnTheDisplay) {
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  skintest::TempFolder dir;
  framedform::ExBorderSkin().WriteFolder(dir.Path() + "ExFramed");
  auto manager = MakeOwnSkinManager();
  manager->SetExtendedBorders(true);
  manager->SetSkinDirectory(dir.Path());
  manager->AnimEffects.SkinChanging.Active = true;
  manager->AnimEffects.SkinChanging.Time = 120;
  manager->Effects.AllowGlowing = false;

  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 140, 110, 380, 250, "Skin change with borders");
  HWND fw = form.Handle();
  auto border = [sp] { return sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : nullptr; };
  ASSERT_NE(border(), nullptr);
  ExpectShowsItsSurface(border(), "skin-change-borders-own", true);

  for (const char* next : {"ExFramed", kOwnSkinName}) {
    SCOPED_TRACE(next);
    HWND old = border();
    manager->SetSkinName(next);
    EXPECT_FALSE(FormAnimating);
    EXPECT_EQ(sp->FormState() & (FS_CHANGING | FS_SKINCHANGING), 0u);
    EXPECT_EQ(sp->CoverBmp, nullptr);
    Settle();
    // A new border window took over from the faded one, right behind the form.
    HWND now = border();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ(GetWindow(fw, GW_HWNDNEXT), now);
    const std::string name = next == std::string(kOwnSkinName) ? "own-again" : "framed";
    ExpectShowsItsSurface(fw, "skin-change-borders-form-" + name);
    ExpectShowsItsSurface(now, "skin-change-borders-" + name, true);

    // The new border window answers the pointer.
    HoverMaximise(*sp, 0, "skin-change-borders-max-hot-" + name);
    xserver::MoveTo(*x_, 900, 700);
    EXPECT_TRUE(PumpUntil([&] { return sp->ButtonMax.cpState == 0; }));
    Settle();
  }

  // A change under a pointer resting on the hot button: the button turns hot
  // again, with its look, as soon as the pointer moves on it.
  HoverMaximise(*sp, 0, "skin-change-borders-max-hot-before");
  manager->SetSkinName("ExFramed");
  Settle();
  HoverMaximise(*sp, 2, "skin-change-borders-max-hot-after");
  xserver::MoveTo(*x_, 900, 700);
  EXPECT_TRUE(PumpUntil([&] { return sp->ButtonMax.cpState == 0; }));
  SystemBindings.UpdateLayeredWindow = nullptr;
}

TEST_F(SkinChangeDisplayTest, MainFormsMinimiseButtonMinimisesTheApplicationWithItsAnimation) {
  auto manager = MakeOwnSkinManager();
  TForm* main = nullptr;
  Application->CreateForm(main);
  TsSkinProvider* sp = ShowSkinned(*main, 160, 120, 360, 240, "Main form");
  RECT wr{};
  GetWindowRect(main->Handle(), &wr);
  const TRect min = sp->ButtonMin.cpRect;
  xserver::Click(*x_, wr.left + (min.Left + min.Right) / 2, wr.top + (min.Top + min.Bottom) / 2);
  EXPECT_TRUE(PumpUntil([] { return Application->Minimized(); }));
  EXPECT_TRUE(IsIconic(main->Handle()));
  EXPECT_EQ(manager->ShowState, saMinimize);
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(PumpUntil([main] { return !IsIconic(main->Handle()); }));
  EXPECT_FALSE(Application->Minimized());
  Settle();
  ExpectShowsItsSurface(main->Handle(), "main-form-restored");
  delete main;
}

// Minimised, the main form stays on the screen as its title, whose button in
// the minimise button's place (showing the restore glyph) brings it back when
// clicked through the server's pointer.
TEST_F(SkinChangeDisplayTest, MinimisedMainFormComesBackByItsButtonsClick) {
  auto manager = MakeOwnSkinManager();
  TForm* main = nullptr;
  Application->CreateForm(main);
  TsSkinProvider* sp = ShowSkinned(*main, 160, 120, 360, 240, "Main form");
  auto clickMinButton = [&] {
    RECT wr{};
    GetWindowRect(main->Handle(), &wr);
    const TRect min = sp->ButtonMin.cpRect;
    ASSERT_GT(min.Width(), 0);
    xserver::Click(*x_, wr.left + (min.Left + min.Right) / 2, wr.top + (min.Top + min.Bottom) / 2);
  };
  clickMinButton();
  ASSERT_TRUE(PumpUntil([main] { return IsIconic(main->Handle()) && Application->Minimized(); }));
  Settle();
  ASSERT_TRUE(xserver::PlacementOf(*x_, main->Handle(), nullptr).mapped);
  // The title is laid out again once the minimised form has settled on the server.
  ASSERT_TRUE(PumpUntil([sp] {
    const TacTitleGlyph glyph = sp->ButtonMin.cpGlyphType;
    return glyph == tgNormal || glyph == tgSmallNormal;
  })) << int(sp->ButtonMin.cpGlyphType);
  Settle();
  clickMinButton();
  EXPECT_TRUE(PumpUntil([main] { return !IsIconic(main->Handle()); }));
  EXPECT_FALSE(Application->Minimized());
  Settle();
  EXPECT_EQ(main->Height(), 240);
  // The picture flies back and the form ends shown whole and opaque.
  EXPECT_TRUE(PumpUntil([sp] { return !(sp->FormState() & FS_ANIMRESTORING); }));
  Settle();
  EXPECT_FALSE(GetWindowLongPtrW(main->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  ExpectShowsItsSurface(main->Handle(), "main-form-restored-by-its-button");
  delete main;
}

// The main form restored by a posted SC_RESTORE (the system menu's Restore) while minimised answers the
// next click on its minimise button, the pointer resting over the button all along, whether the click
// comes as the restore settles or a while later, which may be close enough to the minimising click for
// the two to pair as a double click. With extended borders (the title in the border window) and without.
TEST_F(SkinChangeDisplayTest, MainFormRestoredByPostedRestoreMinimisesByTheNextClickOnItsButton) {
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  for (const bool borders : {false, true}) {
    SCOPED_TRACE(borders ? "extended borders" : "plain borders");
    auto manager = MakeOwnSkinManager();
    manager->SetExtendedBorders(borders);
    TForm* main = nullptr;
    Application->CreateForm(main);
    TsSkinProvider* sp = ShowSkinned(*main, 160, 120, 360, 240, "Main form");
    HWND fw = main->Handle();
    static constexpr int kWaitsMs[] = {0, 20, 100};
    for (int round = 0; round < 6; ++round) {
      const int waitMs = kWaitsMs[round % 3];
      SCOPED_TRACE("round " + std::to_string(round) + ", click " + std::to_string(waitMs) + " ms after the restore");
      ClickMinimiseButton(*sp);
      ASSERT_TRUE(PumpUntil([fw] { return IsIconic(fw) && Application->Minimized(); }, 3000));
      Settle();
      PostMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
      ASSERT_TRUE(PumpUntil([&] { return !IsIconic(fw) && !(sp->FormState() & FS_ANIMRESTORING); }));
      xserver::Sync(*x_);
      if (waitMs) PumpUntil([] { return false; }, waitMs);
      if (round == 0) {
        // Restored, the form shows what its surface holds: no part of it is left dark.
        Settle();
        ExpectShowsItsSurface(fw, borders ? "main-form-posted-restore-borders" : "main-form-posted-restore");
      }
    }
    ClickMinimiseButton(*sp);
    EXPECT_TRUE(PumpUntil([fw] { return IsIconic(fw) && Application->Minimized(); }, 3000));
    SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);  // the application leaves its minimised state for the next case
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(fw) && !(sp->FormState() & FS_ANIMRESTORING); }));
    delete main;
    Settle();
  }
  SystemBindings.UpdateLayeredWindow = nullptr;
}

// A form maximised, then minimised, comes back maximised, by the restore glyph of its title through the
// server's pointer or by WM_SYSCOMMAND SC_RESTORE; restored once more it takes its normal place. The main
// form (which minimises the application) and another form, with extended borders and without.
TEST_F(SkinChangeDisplayTest, FormMinimisedWhileMaximisedComesBackMaximisedThenNormal) {
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  struct Case {
    bool main, borders, byButton;
  };
  for (const Case c : {Case{true, false, true}, Case{true, false, false}, Case{true, true, true},
                       Case{true, true, false}, Case{false, false, true}, Case{false, false, false},
                       Case{false, true, true}, Case{false, true, false}}) {
    SCOPED_TRACE(std::string(c.main ? "main form" : "other form") + (c.borders ? ", extended borders" : "") +
                 (c.byButton ? ", title button" : ", SC_RESTORE"));
    auto manager = MakeOwnSkinManager();
    manager->SetExtendedBorders(c.borders);
    TForm* form = nullptr;
    if (c.main)
      Application->CreateForm(form);
    else
      form = new TForm(nullptr);
    ASSERT_EQ(Application->MainForm() == form, c.main);
    TsSkinProvider* sp = ShowSkinned(*form, 300, 200, 360, 240, "Maximised and minimised");
    HWND fw = form->Handle();
    const auto place = [fw] {
      RECT r{};
      GetWindowRect(fw, &r);
      return std::tuple(r.left, r.top, r.right, r.bottom);
    };
    const auto normal = place();
    ASSERT_EQ(normal, std::tuple(300, 200, 660, 440));
    SendMessageW(fw, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Settle();
    ASSERT_TRUE(IsZoomed(fw));
    const auto maximised = place();

    SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsIconic(fw) && !(sp->FormState() & FS_ANIMMINIMIZING); }));
    EXPECT_EQ(Application->Minimized(), c.main);
    if (c.byButton) {
      // The title is laid out again once the minimised form has settled: its button shows the restore glyph.
      ASSERT_TRUE(PumpUntil([sp] {
        const TacTitleGlyph glyph = sp->ButtonMin.cpGlyphType;
        return glyph == tgNormal || glyph == tgSmallNormal;
      })) << int(sp->ButtonMin.cpGlyphType);
      Settle();
      ClickMinimiseButton(*sp);
    } else {
      SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
    }
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(fw); }));
    Settle();
    EXPECT_TRUE(IsZoomed(fw));
    EXPECT_EQ(place(), maximised);
    EXPECT_EQ(form->WindowState(), wsMaximized);
    EXPECT_FALSE(Application->Minimized());

    SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
    Settle();
    EXPECT_FALSE(IsZoomed(fw));
    EXPECT_EQ(place(), normal);
    EXPECT_EQ(form->WindowState(), wsNormal);
    delete form;
    Settle();
  }
  SystemBindings.UpdateLayeredWindow = nullptr;
}

// The main form minimised by its minimise button through the pointer takes the
// forms it owns off the screen; restored, it brings back those the program has
// not hidden meanwhile, without giving them the activation.
TEST_F(SkinChangeDisplayTest, MinimisedMainFormTakesItsOwnedFormsAlongAndBringsThemBack) {
  auto manager = MakeOwnSkinManager();
  TForm* main = nullptr;
  Application->CreateForm(main);
  TsSkinProvider* sp = ShowSkinned(*main, 160, 120, 360, 240, "Main form");
  auto* toolForm = new TForm(nullptr);
  auto* noteForm = new TForm(nullptr);
  TForm& tool = *toolForm;
  TForm& note = *noteForm;
  ShowSkinned(tool, 560, 140, 200, 150, "Tool form");
  ShowSkinned(note, 560, 320, 200, 150, "Note form");
  ASSERT_EQ(GetWindow(tool.Handle(), GW_OWNER), main->Handle());
  ASSERT_EQ(GetWindow(note.Handle(), GW_OWNER), main->Handle());
  SetActiveWindow(main->Handle());
  Settle();
  auto onScreen = [&](TForm& f) { return xserver::PlacementOf(*x_, f.Handle(), nullptr).mapped; };
  ASSERT_TRUE(onScreen(tool));
  ASSERT_TRUE(onScreen(note));

  RECT wr{};
  GetWindowRect(main->Handle(), &wr);
  const TRect min = sp->ButtonMin.cpRect;
  xserver::Click(*x_, wr.left + (min.Left + min.Right) / 2, wr.top + (min.Top + min.Bottom) / 2);
  EXPECT_TRUE(PumpUntil([main] { return IsIconic(main->Handle()); }));
  Settle();
  xserver::Sync(*x_);
  EXPECT_FALSE(IsWindowVisible(tool.Handle()));
  EXPECT_FALSE(IsWindowVisible(note.Handle()));
  EXPECT_FALSE(onScreen(tool));
  EXPECT_FALSE(onScreen(note));

  note.Hide();  // the program's own choice while the main form is minimised
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(PumpUntil([main] { return !IsIconic(main->Handle()); }));
  Settle();
  xserver::Sync(*x_);
  EXPECT_TRUE(IsWindowVisible(tool.Handle()));
  EXPECT_TRUE(tool.Visible());
  EXPECT_TRUE(onScreen(tool));
  EXPECT_FALSE(IsWindowVisible(note.Handle()));
  EXPECT_FALSE(onScreen(note));
  EXPECT_EQ(GetActiveWindow(), main->Handle());
  ExpectShowsItsSurface(tool.Handle(), "owned-form-back-after-restore");
  delete noteForm;
  delete toolForm;
  delete main;
}

// A skinned form closed by its title's close button through the pointer fades
// out from its own picture: without extended borders in a cover over its
// place, with them in its border window while the form's window is gone at once.
TEST_F(SkinChangeDisplayTest, FormClosedByItsButtonFadesOutFromItsPictureOnTheDisplay) {
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  for (const bool borders : {false, true}) {
    SCOPED_TRACE(borders);
    auto manager = MakeOwnSkinManager();
    manager->SetExtendedBorders(borders);
    manager->AnimEffects.FormHide.Active = true;
    manager->AnimEffects.FormHide.Time = 1200;  // slow enough to look at
    manager->Effects.AllowGlowing = false;
    TForm form(nullptr);
    TsSkinProvider* sp = ShowSkinned(form, 180, 130, 360, 240, "Closing");
    HWND fw = form.Handle();
    HWND frameWnd = borders && sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : fw;
    ASSERT_EQ(frameWnd != fw, borders);
    RECT fr{}, wr{};
    GetWindowRect(frameWnd, &fr);
    GetWindowRect(fw, &wr);
    const TRect close = sp->ButtonClose.cpRect;
    ASSERT_GT(close.Width(), 0);
    xserver::Click(*x_, fr.left + (close.Left + close.Right) / 2, fr.top + (close.Top + close.Bottom) / 2);
    ASSERT_TRUE(PumpUntil([] { return HideTimer && HideTimer->Form; }));
    HWND anim = HideTimer->Form->Handle();
    EXPECT_FALSE(IsWindowVisible(fw));
    // Over the form's place (with its shadow when bordered).
    RECT ar{};
    GetWindowRect(anim, &ar);
    if (borders) {
      EXPECT_EQ(anim, frameWnd);
      EXPECT_LE(ar.left, wr.left);
      EXPECT_LE(ar.top, wr.top);
      EXPECT_GE(ar.right, wr.right);
      EXPECT_GE(ar.bottom, wr.bottom);
    } else {
      EXPECT_EQ(ar.left, wr.left);
      EXPECT_EQ(ar.top, wr.top);
      EXPECT_EQ(ar.right - ar.left, wr.right - wr.left);
    }
    xserver::Sync(*x_);
    ExpectShowsItsSurface(anim, borders ? "form-close-fade-borders" : "form-close-fade", true);
    // The fade is a timer's hundred ticks, each making and pushing a frame: on
    // two busy cores they take over 2.5 s of the 1.2 s asked, past the usual wait.
    EXPECT_TRUE(PumpUntil([] { return !HideTimer->Form; }));
    EXPECT_FALSE(IsWindow(anim));
    EXPECT_FALSE(IsWindowVisible(fw));
  }
  SystemBindings.UpdateLayeredWindow = nullptr;
}
