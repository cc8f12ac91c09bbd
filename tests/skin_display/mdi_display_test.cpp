// A skinned MDI form on a real X server: three skinned children in its
// skinned client window, then one of them maximised with its buttons in the
// form's menu line, then restored; the X window shows what the layer painted.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Menu.h"
#include "platform/vcl/Menus.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class MdiDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    for (TForm* f : kids) delete f;
    kids.clear();
    delete std::exchange(frame, nullptr);
    manager.reset();
    XDisplayTest::TearDown();
  }
  // Dark (text) pixels of a column of the window's surface between two rows.
  static int DarkPixels(HWND wnd, int x, int top, int bottom) {
    TBitmap b;
    GetWindowSurfaceBitmap(wnd, b);
    const POINT o = GetWindowSurfaceOffset(wnd);
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      const auto* p = static_cast<const uint8_t*>(b.ScanLine(o.y + y)) + 4 * (o.x + x);
      n += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60;
    }
    return n;
  }
  // What the screen shows of the frame's title: the rows from the window's top down to its menu line.
  std::vector<unsigned long> ShownTitle() {
    RECT wr{}, bar{};
    GetWindowRect(frame->Handle(), &wr);
    GetMenuItemRect(frame->Handle(), GetMenu(frame->Handle()), 0, &bar);
    return xserver::ScreenArea(*x_, wr.left, wr.top, wr.right - wr.left, bar.top - wr.top);
  }
  // A menu-bar position's rectangle in window coordinates.
  static RECT BarItem(HWND wnd, int pos) {
    RECT r{}, wr{};
    GetMenuItemRect(wnd, GetMenu(wnd), UINT(pos), &r);
    GetWindowRect(wnd, &wr);
    OffsetRect(&r, -wr.left, -wr.top);
    return r;
  }
  // The skinned frame with a menu and three skinned children, settled on the server.
  TsSkinProvider* MakeFrame(bool Skinned = true) {
    Application->CreateForm(frame);
    frame->SetFormStyle(fsMDIForm);
    frame->SetBounds(60, 40, 640, 460);
    frame->SetCaption("Tarnwick MDI frame");
    auto* menu = new TMainMenu(frame);
    for (const char* caption : {"&File", "&Window"}) {
      auto* item = new TMenuItem(frame);
      item->SetCaption(caption);
      menu->Items()->Add(item);
    }
    frame->SetMenu(menu);
    auto* sp = Skinned ? new TsSkinProvider(frame) : nullptr;
    frame->Show();
    SetActiveWindow(frame->Handle());
    for (int i = 0; i < 3; ++i) {
      auto* f = new TForm(Application);
      f->SetFormStyle(fsMDIChild);
      f->SetCaption("Document " + std::to_string(i + 1));
      f->SetBounds(20 + 30 * i, 20 + 30 * i, 260, 180);
      if (Skinned) new TsSkinProvider(f);
      f->Show();
      kids.push_back(f);
    }
    Settle();
    return sp;
  }
  std::unique_ptr<TsSkinManager> manager;
  TForm* frame = nullptr;
  std::vector<TForm*> kids;
};

}  // namespace

TEST_F(MdiDisplayTest, FrameWithAMaximisedChildReachesTheXWindow) {
  TsSkinProvider* sp = MakeFrame();
  ASSERT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
  ASSERT_TRUE(IsWindowSkinned(frame->ClientHandle()));
  ExpectShowsItsSurface(frame->Handle(), "mdi_children");

  kids[1]->SetWindowState(wsMaximized);
  Settle();
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  ExpectShowsItsSurface(frame->Handle(), "mdi_maximised");
  // The child's icon comes first; "File" and "Window" each show their text inside their own
  // room, none of it across the rooms' edges.
  ASSERT_EQ(GetMenuItemCount(GetMenu(frame->Handle())), 6);
  for (int pos : {1, 2}) {
    SCOPED_TRACE(pos);
    const RECT r = BarItem(frame->Handle(), pos);
    int text = 0;
    for (int x = r.left + 1; x < r.right - 1; ++x) text += DarkPixels(frame->Handle(), x, r.top, r.bottom);
    EXPECT_GT(text, 10);
    EXPECT_EQ(DarkPixels(frame->Handle(), r.left, r.top, r.bottom), 0);
    EXPECT_EQ(DarkPixels(frame->Handle(), r.right - 1, r.top, r.bottom), 0);
  }
  EXPECT_EQ(KeyColourPixels(frame->Handle()), 0);
  // The child's three buttons at the line's right end stand out against it as the items' text does.
  for (const TsCaptionButton* b : {&sp->MDIMin, &sp->MDIMax, &sp->MDIClose}) {
    SCOPED_TRACE(b->cpGlyphType);
    int glyph = 0;
    for (int x = b->cpRect.Left; x < b->cpRect.Right; ++x)
      glyph += DarkPixels(frame->Handle(), x, b->cpRect.Top, b->cpRect.Bottom);
    EXPECT_GT(glyph, 8);
  }

  kids[1]->SetWindowState(wsNormal);
  Settle();
  EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
  ExpectShowsItsSurface(frame->Handle(), "mdi_restored");
}

// The skinned title reads "frame - [child]" while the child is maximised, and the frame's own title again once it is
// restored: the screen shows the title it showed before the maximise.
TEST_F(MdiDisplayTest, ARestoredChildLeavesTheSkinnedTitleWithTheFramesOwnText) {
  MakeFrame();
  ASSERT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
  ExpectShowsItsSurface(frame->Handle(), "mdi_title_own");
  const std::vector<unsigned long> own = ShownTitle();
  ASSERT_FALSE(own.empty());

  kids[1]->SetWindowState(wsMaximized);
  Settle();
  EXPECT_EQ(frame->Caption(), "Tarnwick MDI frame");
  char text[128] = {};
  GetWindowTextW(frame->Handle(), text, sizeof(text));
  EXPECT_STREQ(text, "Tarnwick MDI frame - [Document 2]");
  ExpectShowsItsSurface(frame->Handle(), "mdi_title_merged");
  EXPECT_NE(ShownTitle(), own) << "the merged title shows";

  kids[1]->SetWindowState(wsNormal);
  Settle();
  GetWindowTextW(frame->Handle(), text, sizeof(text));
  EXPECT_STREQ(text, "Tarnwick MDI frame");
  EXPECT_EQ(frame->Caption(), "Tarnwick MDI frame");
  ExpectShowsItsSurface(frame->Handle(), "mdi_title_restored");
  EXPECT_TRUE(ShownTitle() == own) << "the title still shows the child's name";
}

// The maximised child's buttons in the frame's menu line answer where they show: a click on the top row of
// each, as the image places it on the screen, restores or minimises the child.
TEST_F(MdiDisplayTest, AMaximisedChildsButtonsInTheMenuLineAnswerOverTheirWholeHeight) {
  // With extended borders the painted image and the window are apart by the shadow and the
  // frame's differences.
  manager->SetExtendedBorders(true);
  TsSkinProvider* sp = MakeFrame();
  ASSERT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore" : "minimise");
    kids[1]->SetWindowState(wsMaximized);
    Settle();
    ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
    // The painted image lies at the border window's place, or at the form's without one.
    RECT origin{};
    GetWindowRect(sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : frame->Handle(), &origin);
    const TRect& b = restore ? sp->MDIMax.cpRect : sp->MDIMin.cpRect;
    ASSERT_GT(b.Height(), 2);
    xserver::Click(*x_, origin.left + (b.Left + b.Right) / 2, origin.top + b.Top);
    EXPECT_TRUE(PumpUntil([&] { return restore ? !IsZoomed(kids[1]->Handle()) : IsIconic(kids[1]->Handle()); }));
    kids[1]->SetWindowState(wsNormal);
    Settle();
  }
}

// A maximised child without a minimise button leaves that button's place in the menu line empty, skinned and
// plain: after a child with one was maximised there, and with the mouse over the place; a click there minimises
// nothing.
class MdiNoMinimiseDisplayTest : public MdiDisplayTest, public testing::WithParamInterface<bool> {};

TEST_P(MdiNoMinimiseDisplayTest, AChildWithoutAMinimiseButtonShowsNoneInTheMenuLine) {
  if (!x_) return;
  const bool skinned = GetParam();
  if (!skinned) manager.reset();
  TsSkinProvider* sp = MakeFrame(skinned);
  kids[2]->SetBorderIcons({biSystemMenu, biMaximize});
  kids[0]->SetWindowState(wsMaximized);
  Settle();
  HWND wnd = frame->Handle();
  // The minimise button's place: the skinned line's own, or the bar's third item from the right.
  auto place = [&] {
    if (sp) return RECT{sp->MDIMin.cpRect.Left, sp->MDIMin.cpRect.Top, sp->MDIMin.cpRect.Right, sp->MDIMin.cpRect.Bottom};
    return BarItem(wnd, GetMenuItemCount(GetMenu(wnd)) - 3);
  };
  auto darkAt = [&](const RECT& r) {
    int n = 0;
    for (int x = r.left + 1; x < r.right - 1; ++x) n += DarkPixels(wnd, x, r.top + 1, r.bottom - 1);
    return n;
  };
  ASSERT_GT(darkAt(place()), 8) << "the first child's minimise button shows";

  SendMessageW(frame->ClientHandle(), WM_MDIACTIVATE, WPARAM(kids[2]->Handle()), 0);
  Settle();
  ASSERT_TRUE(IsZoomed(kids[2]->Handle()));
  const RECT r = place();
  ASSERT_GT(r.right - r.left, 2);
  EXPECT_EQ(darkAt(r), 0) << "a minimise button shows for the child without one";
  RECT wr{};
  GetWindowRect(sp && sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : wnd, &wr);
  xserver::MoveTo(*x_, wr.left + (r.left + r.right) / 2, wr.top + (r.top + r.bottom) / 2);
  Settle();
  EXPECT_EQ(darkAt(r), 0) << "the mouse over the place shows a button";
  xserver::Click(*x_, wr.left + (r.left + r.right) / 2, wr.top + (r.top + r.bottom) / 2);
  Settle();
  EXPECT_FALSE(IsIconic(kids[2]->Handle()));
}

INSTANTIATE_TEST_SUITE_P(Frames, MdiNoMinimiseDisplayTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Skinned" : "Plain"); });
