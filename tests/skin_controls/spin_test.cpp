// The up-down handler on a window of the raw up-down class: taken over and
// given back intact, its buttons painted normal, hot and pressed from the skin.

#include <gtest/gtest.h>

#include "platform/win/CommCtrl.h"
#include "skin/controls/acSpinWnd.h"
#include "skin/core/sSkinIndexes.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/ButtonSkin.h"

namespace {


// Skin records holding one section whose normal, hot and pressed states differ in colour, so a
// single pixel tells which state a button was painted in.
struct SpinSkin {
  TacSkinRecords s;
  SpinSkin() {
    s.CommonSkinData.Active = true;
    const int i = s.AddNewSection("UPDOWNBTN", -1, 3, 0, kNormal, 0);
    auto& g = s.gd[size_t(i)];
    // With every border, corner and mask index at -1 the section refers to no image, so points
    // near a button's edge can be compared with the plain state colour.
    g.BorderIndex = g.ImgTL = g.ImgTR = g.ImgBL = g.ImgBR = g.OuterMask = -1;
    g.UseState2 = true;
    g.Props[1].Color = kHot;
    g.Props[2].Color = kPressed;
    InitConstantIndexes(s, false);
  }
};

class SpinHandlerTest : public WindowTest {
 protected:
  // The tests' coordinates rest on this 20 x 41 size; the odd height shows how the spare row is
  // shared out. The caller destroys the window.
  HWND Spin(TForm& form, DWORD style = 0) {
    ShowForm(form);
    return CreateWindowExW(0, UPDOWN_CLASSW, "", WS_CHILD | WS_VISIBLE | style, 40, 30, 20, 41, form.Handle(), nullptr,
                           nullptr, nullptr);
  }
  TacHandlerPtr<TacSpinWnd> Skin(HWND spin, SpinSkin& k) { return Skin(spin, k.s); }
  // The handler is given the address of the records, so each test declares them before the handler
  // and they outlive it.
  TacHandlerPtr<TacSpinWnd> Skin(HWND spin, TacSkinRecords& s) {
    TacSkinParams p;
    p.SkinSection = "UPDOWNBTN";
    return CreateWndHandler<TacSpinWnd>(spin, nullptr, &s, p, false);
  }
  static COLORREF At(HWND w, int x, int y) {
    const POINT o = GetWindowSurfaceOffset(w);
    return SurfacePixel(w, o.x + x, o.y + y);
  }
  // Injected mouse input takes screen coordinates, while the tests think in offsets from the
  // control's top-left corner.
  static POINT Screen(HWND w, int x, int y) {
    RECT r{};
    GetWindowRect(w, &r);
    return POINT{r.left + x, r.top + y};
  }
};

}  // namespace

TEST_F(SpinHandlerTest, ButtonsShowNormalHotAndPressed) {
  SpinSkin k;
  TForm form(nullptr);
  HWND spin = Spin(form);
  // Procedure and style are read before skinning, as the values the release at the end must
  // restore.
  const WNDPROC proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(spin, GWLP_WNDPROC));
  const LONG_PTR style = GetWindowLongPtrW(spin, GWL_STYLE);
  auto h = Skin(spin, k);
  ASSERT_TRUE(h->IsVertical());
  // An odd height gives the first button the extra row.
  EXPECT_EQ(h->ButtonRect(0), TRect(0, 0, 20, 21));
  // Both rectangles contain row 20: bottoms are exclusive, so 0 to 21 and 20 to 41 are each 21
  // rows high.
  EXPECT_EQ(h->ButtonRect(1), TRect(0, 20, 20, 41));

  RedrawWindow(spin, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(At(spin, 1, 2), COLORREF(kNormal));
  EXPECT_EQ(At(spin, 1, 38), COLORREF(kNormal));

  // The left button held over the lower half: lower pressed, upper normal; released: lower hot.
  const POINT lower = Screen(spin, 10, 32);
  InjectMouseMove(lower.x, lower.y);
  InjectMouseButton(TMouseButton::Left, true, lower.x, lower.y);
  Application->ProcessMessages();
  EXPECT_EQ(At(spin, 1, 38), COLORREF(kPressed));
  EXPECT_EQ(At(spin, 1, 2), COLORREF(kNormal));
  InjectMouseButton(TMouseButton::Left, false, lower.x, lower.y);
  Application->ProcessMessages();
  // The pointer still rests on the lower button after the release, hence hot and not normal.
  EXPECT_EQ(At(spin, 1, 38), COLORREF(kHot));

  // The control never sees its erase or frame paint while skinned.
  EXPECT_EQ(SendMessageW(spin, WM_ERASEBKGND, 0, 0), 1);

  ReleaseWndHandler(spin, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(spin, GWLP_WNDPROC)), proc);
  EXPECT_EQ(GetWindowLongPtrW(spin, GWL_STYLE), style);
  EXPECT_EQ(GetPropW(spin, kSkinDataProp), nullptr);
  DestroyWindow(spin);
}

TEST_F(SpinHandlerTest, HorizontalSpinSplitsItsWidth) {
  SpinSkin k;
  TForm form(nullptr);
  // The comma expression shows the form before its handle is taken as the parent.
  HWND spin = CreateWindowExW(0, UPDOWN_CLASSW, "", WS_CHILD | WS_VISIBLE | UDS_HORZ, 40, 30, 41, 20,
                              (ShowForm(form), form.Handle()), nullptr, nullptr, nullptr);
  auto h = Skin(spin, k);
  EXPECT_FALSE(h->IsVertical());
  EXPECT_EQ(h->ButtonRect(0), TRect(0, 0, 21, 20));
  EXPECT_EQ(h->ButtonRect(1), TRect(20, 0, 41, 20));
  // Of the 41 columns the second button has 20 to 40, so x = 35 makes it hot and leaves the first
  // normal.
  const POINT right = Screen(spin, 35, 10);
  InjectMouseMove(right.x, right.y);
  Application->ProcessMessages();
  RedrawWindow(spin, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(At(spin, 39, 1), COLORREF(kHot));
  EXPECT_EQ(At(spin, 1, 1), COLORREF(kNormal));
  // The handler goes while its window still exists.
  h.reset();
  DestroyWindow(spin);
}

TEST_F(SpinHandlerTest, PressedArrowMovesOnlyWithShiftedContentAndLeavingEndsTheHotControl) {
  SpinSkin k;
  // One ink for all states lets the arrow be found by colour whatever state the button is in; it
  // has to differ from the state colours.
  constexpr TColor kInk = 0xFFFFFF;
  for (auto& st : k.s.gd[size_t(k.s.GetSkinIndex("UPDOWNBTN"))].Props) st.FontColor.Color = kInk;
  SkinOwningManager manager(k.s);
  FakeManager m(&manager);
  TForm form(nullptr);
  HWND spin = Spin(form);
  auto h = Skin(spin, manager);
  const POINT lower = Screen(spin, 10, 32);
  // The ink of the lower arrow, pressed, as its top-left corner.
  auto pressedArrow = [&] {
    InjectMouseMove(lower.x, lower.y);
    InjectMouseButton(TMouseButton::Left, true, lower.x, lower.y);
    Application->ProcessMessages();
    const POINT o = GetWindowSurfaceOffset(spin);
    TBitmap shot;
    GetWindowSurfaceBitmap(spin, shot);
    // The start value lies outside the 20 x 41 control, so a result still at 100 means no ink was
    // found.
    POINT first{100, 100};
    // Rows 21 to 40 belong to the lower button alone; the shared row 20 is skipped. The smallest x
    // and y are kept separately, giving the corner of the ink's bounding box.
    for (int y = 21; y < 41; ++y)
      for (int x = 0; x < 20; ++x)
        if (ColorToRGB(shot.Canvas()->Pixels(o.x + x, o.y + y)) == COLORREF(kInk))
          first = POINT{std::min(first.x, LONG(x)), std::min(first.y, LONG(y))};
    // Letting go here makes the next call start from an unpressed button.
    InjectMouseButton(TMouseButton::Left, false, lower.x, lower.y);
    Application->ProcessMessages();
    return first;
  };
  manager.ButtonsOptions.ShiftContentOnClick = false;
  const POINT still = pressedArrow();
  manager.ButtonsOptions.ShiftContentOnClick = true;
  const POINT moved = pressedArrow();
  ASSERT_LT(still.x, 100) << "an arrow is drawn";
  EXPECT_EQ(moved.x, still.x + 1);
  EXPECT_EQ(moved.y, still.y + 1);

  // Held and dragged off the control, it stops being the hot control.
  EXPECT_EQ(m.active, spin);
  InjectMouseButton(TMouseButton::Left, true, lower.x, lower.y);
  Application->ProcessMessages();
  // x = 60 is well past the width of 20, and the button is still down during the move.
  const POINT away = Screen(spin, 60, 32);
  InjectMouseMove(away.x, away.y);
  Application->ProcessMessages();
  EXPECT_EQ(m.active, nullptr);
  InjectMouseButton(TMouseButton::Left, false, away.x, away.y);
  Application->ProcessMessages();
  h.reset();
  DestroyWindow(spin);
}
