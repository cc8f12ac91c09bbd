// A skinned form's own messages: window states through system commands keep
// the skinned frame on screen, and hiding a minimized form takes no picture.

#include <gtest/gtest.h>

#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class FormMessagesTest : public FormSkinTest {
 protected:
  // The caption band left of the buttons shows the skin's title, never the layer's caption.
  static void ExpectSkinnedCaption(TForm& form, TsSkinProvider& sp, const char* when) {
    const int y = SysBorderWidthNoEx(form.Handle(), nullptr, true) + sp.CaptionHeight(true) / 2;
    const COLORREF c = At(form, form.Width() - sp.ButtonsWidth() - 20, y);
    EXPECT_EQ(c, ColorToRGB(kTitleColor)) << when;
    EXPECT_NE(c, GetSysColor(COLOR_ACTIVECAPTION)) << when;
  }
  // Lets the minimise and restore animations play to their end.
  void Settle() {
    for (int t = 0; t < 1000; t += int(kAnimStep)) {
      Headless().AdvanceClock(kAnimStep);
      Application->ProcessMessages();
    }
  }
};

}  // namespace

TEST_F(FormMessagesTest, WindowStatesAndEnabledChangesKeepTheSkinnedFrame) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  ExpectSkinnedCaption(form, *sp, "shown");
  struct Step {
    const char* what;
    WPARAM cmd;
    bool zoomed, iconic;
  } steps[] = {
      {"maximized", SC_MAXIMIZE, true, false},
      {"restored", SC_RESTORE, false, false},
      {"minimized", SC_MINIMIZE, false, true},
      {"restored from minimized", SC_RESTORE, false, false},
  };
  for (const Step& s : steps) {
    form.Perform(WM_SYSCOMMAND, s.cmd, 0);
    Settle();
    EXPECT_EQ(bool(IsZoomed(form.Handle())), s.zoomed) << s.what;
    EXPECT_EQ(bool(IsIconic(form.Handle())), s.iconic) << s.what;
    if (!s.iconic) ExpectSkinnedCaption(form, *sp, s.what);
    EXPECT_EQ(sp->ButtonMax.cpState, 0) << s.what;
  }
  EXPECT_EQ(sp->SkinData()->FCacheBmp->Width(), form.Width());
  // Disabled, the close button is dimmed; enabled again, it shows plainly.
  const TPoint close((sp->ButtonClose.cpRect.Left + sp->ButtonClose.cpRect.Right) / 2,
                     (sp->ButtonClose.cpRect.Top + sp->ButtonClose.cpRect.Bottom) / 2);
  form.SetEnabled(false);
  Application->ProcessMessages();
  EXPECT_NE(At(form, close.X, close.Y), ColorToRGB(GlyphColor(0, 0)));
  form.SetEnabled(true);
  Application->ProcessMessages();
  EXPECT_EQ(At(form, close.X, close.Y), ColorToRGB(GlyphColor(0, 0)));
}

TEST_F(FormMessagesTest, HidingAMinimizedFormTakesNoPictureAndShowsPlainlyAgain) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  form.Perform(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Application->ProcessMessages();
  ASSERT_TRUE(IsIconic(form.Handle()));
  form.Hide();
  Application->ProcessMessages();
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  EXPECT_EQ(sp->FormState() & FS_ANIMCLOSING, 0u);
  EXPECT_EQ(sp->CoverForm, nullptr);
  form.Show();
  form.Perform(WM_SYSCOMMAND, SC_RESTORE, 0);
  Application->ProcessMessages();
  EXPECT_FALSE(IsIconic(form.Handle()));
  ExpectSkinnedCaption(form, *sp, "shown again");
}

TEST_F(FormMessagesTest, CaptionCoverStaysUpWhileTheLayerRepaintsTheCaption) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const uint64_t before = Headless().Now();
  form.Perform(WM_NCACTIVATE, 0, 0);
  EXPECT_GE(Headless().Now() - before, 40u);  // the cover's pause, on the virtual clock
  EXPECT_EQ(sp->CaptForm, nullptr);
  ExpectSkinnedCaption(form, *sp, "deactivated");
}
