// The control-skinning units' start-up: each unit in its order, the values
// they leave for their units, and the clean-up that takes them back.

#include <gtest/gtest.h>

#include "platform/win/Backend.h"
#include "platform/win/Controls.h"

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "skin/controls/ShellFolder.h"
#include "skin/controls/acControlsStartup.h"
#include "skin/controls/acGlyphPictures.h"
#include "skin/controls/acMessageBox.h"
#include "skin/controls/acTabControlWnd.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/AlphaBitmapsPng.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/SkinFiles.h"

namespace {

class ControlsStartupTest : public WindowTest {
 protected:
  void TearDown() override {
    FormatSettings().ShortDateFormat = saved;
    WindowTest::TearDown();
  }
  String saved = FormatSettings().ShortDateFormat;
};

TEST_F(ControlsStartupTest, UnitsStartInOrderAndCleanUpInReverse) {
  FormatSettings().ShortDateFormat = "dd.MM.yyyy";
  InitControlUnits();
  const std::vector<String> order{"acSBUtils", "acAlphaHints", "acSysCaptions", "acEditGlyphs", "acDateFormat",
                                  "acCalendar", "acShellCtrls", "acColors",      "acMessageBox"};
  EXPECT_EQ(ControlUnitsStarted(), order);
  EXPECT_NE(ScrollBindings.GetScrollBarInfo, nullptr);
  EXPECT_NE(ScrollBindings.InitializeFlatSB, nullptr);
  EXPECT_NE(ScrollBindings.UninitializeFlatSB, nullptr);
  EXPECT_TRUE(FourDigitYear);
  EXPECT_EQ(TodayCaption, "Today: ");
  ASSERT_NE(CustomColors, nullptr);
  EXPECT_EQ(CustomColors->Count(), 18);
  EXPECT_EQ(CustomColors->Strings(17), "FFFFFF");
  // Five edit-button glyphs of 32 x 16, the normal state of each picture,
  // turned into icons when first asked for, not at start; the shell's pictures too.
  ASSERT_NE(EditButtonGlyphs, nullptr);
  EXPECT_FALSE(EditButtonGlyphs->HandleAllocated());
  ASSERT_NE(SystemSmallImages, nullptr);
  EXPECT_FALSE(SystemSmallImages->HandleAllocated());
  EXPECT_EQ(EditButtonGlyphs->Count(), 5);
  EXPECT_EQ(EditButtonGlyphs->Width(), 32);
  EXPECT_EQ(EditButtonGlyphs->Height(), 16);
  auto glyph = NewBitmap32(32, 16);
  ASSERT_TRUE(EditButtonGlyphs->GetBitmap32(3, glyph.get()));  // "SE": three dots
  int opaque = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) opaque += (GetPixel32(glyph.get(), x, y) >> 24) > 0x80;
  EXPECT_GT(opaque, 0);
  // The desktop is the parent of objects made without one; its pictures: a file and a folder.
  ASSERT_NE(DesktopShellFolder, nullptr);
  EXPECT_EQ(DesktopShellFolder->PathName(), "/");
  const skintest::TempFolder folder;
  const String path = folder.Path().substr(0, folder.Path().size() - 1);  // without its final "/"
  TacShellFolder tmp(nullptr, path);
  EXPECT_EQ(tmp.Parent(), DesktopShellFolder.get());
  EXPECT_EQ(tmp.Level(), 0);
  EXPECT_EQ(tmp.PathName(), path);
  EXPECT_EQ(tmp.DisplayName(), path.substr(path.rfind('/') + 1));
  ASSERT_NE(SystemSmallImages, nullptr);
  EXPECT_EQ(SystemSmallImages->Count(), 2);
  EXPECT_EQ(tmp.ImageIndex(), kFolderImage);
  // The pipette is the program's cursor resource: set, it shows its picture with the tip as hot spot.
  ASSERT_NE(Screen->CustomCursor(crPipette), nullptr);
  ::SetCursor(Screen->CustomCursor(crPipette));
  ASSERT_NE(HeadlessBackend(), nullptr);
  EXPECT_EQ(HeadlessBackend()->CursorShape(), -1);
  const TCursorPicture& pipette = HeadlessBackend()->CursorPicture();
  EXPECT_EQ(pipette.Width, 32);
  EXPECT_EQ(pipette.HotX, 1);
  EXPECT_EQ(pipette.HotY, 30);
  ASSERT_EQ(pipette.Pixels.size(), 32u * 32u);
  EXPECT_EQ(pipette.Pixels[30 * 32 + 1], 0xFF000000u);  // the tip
  EXPECT_EQ(pipette.Pixels[1 * 32 + 30] >> 24, 0u);     // nothing at the opposite corner
  ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));

  // A second start-up does nothing; the matching clean-ups take everything back.
  InitControlUnits();
  DoneControlUnits();
  EXPECT_EQ(ControlUnitsStarted().size(), order.size());
  DoneControlUnits();
  EXPECT_TRUE(ControlUnitsStarted().empty());
  EXPECT_EQ(CustomColors, nullptr);
  EXPECT_TRUE(TodayCaption.empty());
  EXPECT_EQ(EditButtonGlyphs, nullptr);
  EXPECT_EQ(DesktopShellFolder, nullptr);
  EXPECT_EQ(SystemSmallImages, nullptr);
  EXPECT_EQ(Screen->CustomCursor(crPipette), nullptr);
  EXPECT_EQ(ScrollBindings.GetScrollBarInfo, nullptr);

  // The last clean-up also lets go of the handlers still kept: a tab page's gets its window back.
  InitControlUnits();
  TacSkinRecords skin;
  HWND page = CreateWindowExW(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  const LONG_PTR proc = GetWindowLongPtrW(page, GWLP_WNDPROC);
  PageHandlers().push_back(CreateWndHandler<TacPageWnd>(page, nullptr, &skin, TacSkinParams(), false));
  ASSERT_NE(GetWindowLongPtrW(page, GWLP_WNDPROC), proc);
  HookProviders = std::make_unique<std::vector<std::unique_ptr<TacProvider>>>();
  DoneControlUnits();
  EXPECT_TRUE(PageHandlers().empty());
  EXPECT_EQ(GetWindowLongPtrW(page, GWLP_WNDPROC), proc);
  EXPECT_EQ(HookProviders, nullptr);
  DestroyWindow(page);

  FormatSettings().ShortDateFormat = "d/m/yy";
  InitControlUnits();
  EXPECT_FALSE(FourDigitYear);
  DoneControlUnits();
}

// The pictures drawn at build time, as the PNG reader reads them: each edit-button
// glyph is one drawing in two states (normal, hot) that differ only in their ink,
// the kinds differ, any other kind is an empty picture; the shell's file and folder.
TEST(GlyphPictures, EditGlyphsAreOneDrawingInTwoStatesAndShellItemsDiffer) {
  auto read = [](const std::vector<uint8_t>& png, int w, int h) {
    TMemoryStream s;
    s.WriteBuffer(png.data(), int64_t(png.size()));
    s.SetPosition(0);
    TBitmap b;
    LoadBitmapFromPngStream(&b, s);
    std::vector<uint32_t> px;
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.Height(), h);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) px.push_back(GetPixel32(&b, x, y));
    return px;
  };
  std::vector<std::vector<uint32_t>> seen;
  for (const char* kind : {"SF", "SR", "SD", "SE", "SC"}) {
    const std::vector<uint32_t> px = read(EditButtonPicture(kind), 48, 24);
    ASSERT_EQ(px.size(), 48u * 24u);
    int drawn = 0, sameInk = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const uint32_t normal = px[size_t(y * 48 + x)], hot = px[size_t(y * 48 + x + 24)];
        EXPECT_EQ(normal >> 24, hot >> 24) << kind << " " << x << "," << y;
        drawn += (normal >> 24) != 0;
        sameInk += normal != 0 && normal == hot;
      }
    EXPECT_GT(drawn, 8) << kind;
    EXPECT_LT(sameInk, drawn) << kind;
    for (const auto& other : seen) EXPECT_NE(px, other) << kind;
    seen.push_back(px);
  }
  for (uint32_t p : read(EditButtonPicture("XX"), 48, 24)) ASSERT_EQ(p >> 24, 0u);
  EXPECT_NE(read(ShellItemPicture(false), 16, 16), read(ShellItemPicture(true), 16, 16));
}

}  // namespace
