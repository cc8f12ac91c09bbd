// The skinned scroll bars of a form with extended borders: they read the
// form's painted image behind them.

#include <gtest/gtest.h>

#include "skin/controls/acSBUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sSkinManagerHook.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class FormScrollsTest : public FormSkinTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Layered windows are bound as the start-up units bind them.
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 960}, true}});
  }
  void TearDown() override {
    FormSkinTest::TearDown();
    SystemBindings.UpdateLayeredWindow = nullptr;
  }
};

}  // namespace

// A form with extended borders answers for its background with its painted
// image at the client's place in it (the wider frame and the shadow before
// it): its own skinned scroll bar, whose track lets the background through,
// shows the form's colour there, not the frame or the shadow further out.
TEST_F(FormScrollsTest, FormsOwnSkinnedBarShowsTheImageBehindIt) {
  skintest::SkinFiles files = framedform::ExBorderSkin();
  for (const char* name : {"SCROLLBAR1V", "SCROLLBAR2V", "SCROLLBAR1H", "SCROLLBAR2H"})
    files.options.Section(name).Key("TRANSPARENCY", 100);
  files.WriteFolder(dir.Path() + "ExScrolls");
  manager = std::make_unique<TsSkinManager>(nullptr);
  // The test puts its own provider on its form: the creation hook skins none.
  manager->SetSkinningRules(TacSkinningRules{srStdDialogs, srThirdParty});
  manager->SetExtendedBorders(true);
  manager->SetSkinDirectory(dir.Path());
  manager->SetSkinName("ExScrolls");
  TForm form(nullptr);
  // A form that paints on itself answers with the whole painted image.
  form.OnPaint = [](TObject*) {};
  form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  Show(form, bsSizeable, 300, 200);
  auto* sp = new TsSkinProvider(&form);
  Application->ProcessMessages();
  ASSERT_NE(sp->BorderForm, nullptr);
  HWND h = form.Handle();
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VSCROLL);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 100;
  si.nPage = 90;
  SetScrollInfo(h, SB_VERT, &si, FALSE);
  (void)sp->InitScrolls();
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Application->ProcessMessages();
  TacScrollWnd* sw = GetScrollWnd(h);
  ASSERT_NE(sw, nullptr);
  ASSERT_TRUE(sw->sBarVert->fScrollVisible);
  const TRect v = GetVScrollRect(sw, h);
  RECT f;
  GetWindowRect(h, &f);
  const POINT o = GetWindowSurfaceOffset(h);
  // Below the thumb (90 of 101 positions long, at the top), above the second arrow.
  const int x = v.Left + v.Width() / 2 - f.left, y = v.Bottom - ScrollBarMetric(sw->sBarVert.get(), false) - 3 - f.top;
  EXPECT_EQ(SurfacePixel(h, o.x + x, o.y + y), COLORREF(framedform::kFormColor));
}
