// The program on a real X server (Xvfb through scripts/with-xvfb.sh): it
// starts as main() starts it, shows its main window, takes a folder dropped
// on the task list by an XDND source, shows the files' names there (one in
// scripts the list's own face lacks), converts its video files after a click
// on Start, writes the closing banner, and leaves screenshots of its main
// window, its task list and its options dialog in the build folder for people
// to look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ConverterFrm.h"
#include "app/OptionFrm.h"
#include "imaging/dxGDIPlusAPI.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/X11Backend.h"
#include "tests/app/AppDisplay.h"
#include "tests/app/XClient.h"

namespace {

// Whether the server's picture (Shown, Width wide, rows top first) shows Text
// as Font draws it somewhere in Area: a place where every pixel its glyphs
// cover (mostly) stands out from the background there, and every pixel they
// leave untouched is that background.
bool ShowsText(const std::vector<uint32_t>& Shown, int Width, const RECT& Area, HFONT Font, const String& Text) {
  SIZE size{};
  if (!GetFontTextExtent(Font, Text.c_str(), int(Text.size()), &size) || size.cx <= 0) return false;
  TBitmap reference;
  reference.SetPixelFormat(pf32bit);
  reference.SetSize(size.cx, size.cy);
  HDC dc = reference.Canvas()->Handle();
  RECT all{0, 0, size.cx, size.cy};
  FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
  HGDIOBJ old = SelectObject(dc, Font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  TextOut(dc, 0, 0, Text.c_str(), int(Text.size()));
  SelectObject(dc, old);
  std::vector<POINT> ink, clear;
  for (int y = 0; y < size.cy; ++y)
    for (int x = 0; x < size.cx; ++x) {
      const int coverage = 255 - int(static_cast<const uint32_t*>(reference.ScanLine(y))[x] & 0xFF);
      if (coverage >= 200) ink.push_back(POINT{x, y});
      else if (coverage == 0) clear.push_back(POINT{x, y});
    }
  if (ink.empty() || clear.empty()) return false;
  const auto distance = [](uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
  };
  for (LONG top = Area.top; top + size.cy <= Area.bottom; ++top)
    for (LONG left = Area.left; left + size.cx <= Area.right; ++left) {
      const auto at = [&](const POINT& p) { return Shown[size_t(top + p.y) * size_t(Width) + size_t(left + p.x)]; };
      const uint32_t background = at(clear.front());
      const bool found = std::all_of(clear.begin(), clear.end(), [&](const POINT& p) { return distance(at(p), background) <= 24; }) &&
                         std::all_of(ink.begin(), ink.end(), [&](const POINT& p) { return distance(at(p), background) >= 96; });
      if (found) return true;
    }
  return false;
}

TEST(AppDisplayTest, AFolderDroppedOnTheListConvertsToTheBanner) {
  if (GetEnvironmentVariable("DISPLAY").empty()) GTEST_SKIP() << "no X display (run under scripts/with-xvfb.sh)";
  const String root = GetTempDir() + "tarnwick-e2e-" + IntToStr(getpid()) + "/";
  ASSERT_TRUE(ForceDirectories(root + "videos/more"));
  ASSERT_TRUE(ForceDirectories(root + "data"));
  SetEnvironmentVariable("XDG_DATA_HOME", root + "data");
  InitMainThread();
  WriteClip(root + "videos/first.avi", "testsrc=size=160x120:rate=25:duration=1");
  WriteClip(root + "videos/more/second.mkv", "testsrc=size=176x144:rate=25:duration=1");
  WriteClip(root + "videos/My clip ñ 日本.mp4", "testsrc=size=160x120:rate=25:duration=1");
  TFileStream(root + "videos/notes.txt", fmCreate);
#ifdef TARNWICK_PICTURE_LIBRARY
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
#endif
  StartTarnwick();
  TfrmConverter* form = frmConverter;
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return form->Showing(); }));
  auto* backend = dynamic_cast<TX11Backend*>(&WindowBackend());
  ASSERT_NE(backend, nullptr);
  Application->ProcessMessages();
  backend->Flush();
  const unsigned long xid = backend->XWindowOf(form->Handle());
  ASSERT_NE(xid, 0u);

  // The title reaches the server; the window keeps its minimum size.
  const TXWindowFacts facts = XWindowFacts(xid);
  EXPECT_EQ(facts.Title, "Tarnwick");
  EXPECT_TRUE(facts.HasMinSize);
  EXPECT_EQ(facts.MinWidth, 778);
  EXPECT_EQ(facts.MinHeight, 496);
  EXPECT_EQ(form->Constraints()->MinWidth(), 778);
  EXPECT_EQ(form->Constraints()->MinHeight(), 496);
  EXPECT_GE(form->Width(), 778);
  EXPECT_GE(form->Height(), 496);

  // Every options dialog is answered with OK as soon as it runs; the first
  // one is kept as a picture too.
  std::atomic<bool> answering{true};
  static bool dialogShot = false;
  std::thread answer([&] {
    while (answering) {
      QueueInMainThread([] {
        TfrmOption* dialog = frmConverter ? frmConverter->OptionDialog() : nullptr;
        if (!dialog || !dialog->Modal()) return;
        if (!dialogShot) {
          dialogShot = true;
          Application->ProcessMessages();
          TBitmap shot;
          GetWindowSurfaceBitmap(dialog->Handle(), shot);
          shot.SaveToFile(GetCurrentDir() + "/tarnwick-options-dialog.bmp");
        }
        dialog->SetModalResult(mrOk);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });

  // The folder, dropped over the middle of the task list.
  TControl& list = *dynamic_cast<TControl*>(form->FindComponent("lvFiles"));
  const TPoint at = list.ClientToScreen(TPoint(list.Width() / 2, list.Height() / 2));
  TXDropResult drop;
  std::thread source([&] { drop = XDropPaths(xid, at.X, at.Y, root + "videos"); });
  const bool added = PumpUntil([&] { return form->Core().RowCount() == 3; });
  source.join();
  answering = false;
  answer.join();
  ASSERT_TRUE(added) << form->Core().LogStore().Text();
  EXPECT_TRUE(drop.Finished);
  EXPECT_TRUE(drop.Accepted);

  // The names as the server shows them (once it shows the rows): the CJK
  // letters come from a face that has them (the list's own lacks them), not
  // as its missing-glyph boxes.
  RECT frame;
  GetWindowRect(form->Handle(), &frame);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const TPoint listAt = list.ClientToScreen(TPoint(0, 0));
  const RECT listArea{listAt.X - frame.left, listAt.Y - frame.top, listAt.X - frame.left + list.Width(),
                      listAt.Y - frame.top + list.Height()};
  const HFONT listFont = HFONT(SendMessageW(dynamic_cast<TWinControl&>(list).Handle(), WM_GETFONT, 0, 0));
  const char* const names[] = {"My clip", "日", "本", "second"};
  std::vector<uint32_t> shown;
  const bool namesShown = PumpUntil(
      [&] {
        backend->Flush();
        shown = XWindowPixels(backend->XDisplay(), xid, width, height);
        return shown.size() == size_t(width) * size_t(height) &&
               std::all_of(std::begin(names), std::end(names),
                           [&](const char* text) { return ShowsText(shown, width, listArea, listFont, text); });
      });
  ASSERT_EQ(shown.size(), size_t(width) * size_t(height));
  SavePng(shown, width, height, GetCurrentDir() + "/tarnwick-task-list.png");
  EXPECT_TRUE(namesShown);
  for (const char* text : names) EXPECT_TRUE(ShowsText(shown, width, listArea, listFont, text)) << text;
  EXPECT_FALSE(ShowsText(shown, width, listArea, listFont, "\U0010FFFD")) << "a missing-glyph box is shown";

  // A click on Start, through the server.
  TControl& start = *dynamic_cast<TControl*>(form->FindComponent("btnStart"));
  const TPoint click = start.ClientToScreen(TPoint(start.Width() / 2, start.Height() / 2));
  XClick(click.X, click.Y);
  const bool banner =
      PumpUntil([&] { return form->Core().LogStore().Text().find("All Tasks Finished") != String::npos; });
  EXPECT_TRUE(banner) << form->Core().LogStore().Text();
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(form->Core().Row(row).SubItems[rcProgress], "100%");
    EXPECT_TRUE(FileExists(form->Core().OutFileList()[row]));
  }

  // For people to look at: the window as it is now.
  Application->ProcessMessages();
  TBitmap shot;
  GetWindowSurfaceBitmap(form->Handle(), shot);
  shot.SaveToFile(GetCurrentDir() + "/tarnwick-main-window.bmp");
  EXPECT_GT(shot.Width(), 700);

  form->Close();
  FinishTarnwick();
  std::filesystem::remove_all(root);
}

}  // namespace
