// Every window the program shows, on a real X server (Xvfb through
// scripts/with-xvfb.sh), without a window manager and with one (evilwm,
// started here): the main window (also after it was resized by its own
// request and by the window manager's, or another client's), the about
// window, a message box, the file-open dialog on an empty folder and on one
// with files, the options dialog with a preview, the watermark chooser, the
// folder dialog and every combo box dropped down. What the server shows of
// each window must be what the window layer paints when every control of it
// is painted afresh; a control whose rectangle differs is named. Each window
// is also written as a PNG into display-shots/ of the build folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/ConverterFrm.h"
#include "app/OptionFrm.h"
#include "app/Locale.h"
#include "app/UnitAide.h"
#include "imaging/acPNG.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxCore.h"
#include "imaging/dxCrypto.h"
#include "imaging/dxGDIPlusClasses.h"
#include "imaging/dxThreading.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"
#include "platform/win/X11Backend.h"
#include "skin/controls/ShellFolder.h"
#include "skin/controls/acControlsStartup.h"
#include "skin/controls/acMessageBox.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/acStartup.h"
#include "tests/app/AppDisplay.h"
#include "tests/app/WindowsDisplayFixture.h"
#include "tests/app/XClient.h"

namespace {

using TPixels = std::vector<uint32_t>;

// The layer's surface of a top-level window, 0x00RRGGBB, rows top first.
TPixels SurfacePixels(HWND Top, int& Width, int& Height) {
  TBitmap b;
  GetWindowSurfaceBitmap(Top, b);
  Width = b.Width();
  Height = b.Height();
  TPixels out(size_t(Width) * size_t(Height));
  for (int y = 0; y < Height; ++y) {
    const auto* row = static_cast<const uint32_t*>(b.ScanLine(y));
    for (int x = 0; x < Width; ++x) out[size_t(y) * size_t(Width) + size_t(x)] = row[x] & 0xFFFFFF;
  }
  return out;
}

// Writes the server's pixels with their alpha: a layered window's see-through
// parts stay see-through in the picture.
void SaveShot(const TPixels& Pixels, int Width, int Height, const String& Name) {
  const String dir = GetCurrentDir() + "/display-shots/";
  ForceDirectories(dir);
  SavePng(Pixels, Width, Height, dir + Name + ".png");
}

// A control's rectangle inside its top-level window's surface.
struct TArea {
  String Name;
  RECT R;
};

String Describe(HWND Wnd) {
  if (TWinControl* c = TWinControl::FindControl(Wnd); c && !c->GetName().empty()) return c->GetName();
  char cls[64] = "", text[80] = "";
  GetClassNameW(Wnd, cls, sizeof(cls));
  GetWindowTextW(Wnd, text, sizeof(text));
  return String(cls) + (text[0] ? " \"" + String(text) + "\"" : String());
}

// The controls drawn without a window of their own (labels, speed buttons, pictures).
void AddGraphicControls(HWND Wnd, const POINT& TopOrigin, std::vector<TArea>& Out) {
  TWinControl* c = TWinControl::FindControl(Wnd);
  if (!c) return;
  for (int i = 0; i < c->ControlCount(); ++i) {
    TControl* g = c->Controls(i);
    if (dynamic_cast<TWinControl*>(g) || !g->Visible()) continue;
    const TPoint p = c->ClientToScreen(TPoint(g->Left(), g->Top()));
    const LONG x = p.X - TopOrigin.x, y = p.Y - TopOrigin.y;
    Out.push_back(TArea{g->GetName().empty() ? String("a graphic control") : g->GetName(),
                        RECT{x, y, x + g->Width(), y + g->Height()}});
  }
}

std::vector<TArea> Areas(HWND Top) {
  struct TWalk {
    POINT Origin;
    std::vector<TArea> Out;
  } walk;
  RECT tr;
  GetWindowRect(Top, &tr);
  walk.Origin = POINT{tr.left, tr.top};
  AddGraphicControls(Top, walk.Origin, walk.Out);
  EnumChildWindows(
      Top,
      [](HWND h, LPARAM p) -> BOOL {
        auto& w = *reinterpret_cast<TWalk*>(p);
        if (!IsWindowVisible(h)) return TRUE;
        RECT r;
        GetWindowRect(h, &r);
        OffsetRect(&r, -w.Origin.x, -w.Origin.y);
        w.Out.push_back(TArea{Describe(h), r});
        AddGraphicControls(h, w.Origin, w.Out);
        return TRUE;
      },
      LPARAM(&walk));
  return walk.Out;
}

// Empty when the server shows what the layer paints when every control of
// Top paints afresh; otherwise a line for each control whose rectangle
// differs. Writes Shot.png of what the server shows.
String CheckWindow(HWND Top, const String& Shot) {
  // A window manager maps a window some time after the program asked: until
  // the server shows it (and the program answered its exposure) there is
  // nothing to compare, and a window never shown is an error of its own.
  const unsigned long xid = Backend()->XWindowOf(Top);
  if (!PumpUntil([&] { return XWindowViewable(xid); })) return Shot + ": the server never shows the window\n";
  int w = 0, h = 0;
  TPixels surface, shown;
  for (int attempt = 0; attempt < 20; ++attempt) {
    Settle();
    surface = SurfacePixels(Top, w, h);
    shown = XWindowPixels(Backend()->XDisplay(), xid, w, h);
    for (uint32_t& p : shown) p &= 0xFFFFFF;
    if (shown == surface) break;
  }
  shown = XWindowPixels(Backend()->XDisplay(), xid, w, h);
  const TPixels withAlpha = shown;
  for (uint32_t& p : shown) p &= 0xFFFFFF;
  RedrawWindow(Top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const TPixels painted = SurfacePixels(Top, w, h);
  if (shown.size() != painted.size() || shown.empty()) return Shot + ": the server gives no picture\n";
  SaveShot(withAlpha, w, h, Shot);

  const std::vector<TArea> areas = Areas(Top);
  // Each pixel belongs to the smallest control around it; the last slot is the window itself.
  std::vector<int> differ(areas.size() + 1), unpainted(areas.size() + 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (shown[i] == painted[i]) continue;
      size_t owner = areas.size();
      long best = 0;
      for (size_t a = 0; a < areas.size(); ++a) {
        const RECT& r = areas[a].R;
        const long size = long(r.right - r.left) * long(r.bottom - r.top);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && (owner == areas.size() || size < best)) {
          owner = a;
          best = size;
        }
      }
      ++differ[owner];
      if (surface[i] != painted[i]) ++unpainted[owner];
    }
  }
  String report;
  for (size_t a = 0; a <= areas.size(); ++a) {
    if (!differ[a]) continue;
    const String name = a < areas.size() ? areas[a].Name : "the frame and background";
    report += Shot + ": " + name + ": " + IntToStr(differ[a]) + " pixels differ";
    if (a < areas.size()) {
      const RECT& r = areas[a].R;
      report += " in (" + IntToStr(r.left) + "," + IntToStr(r.top) + ")-(" + IntToStr(r.right) + "," +
                IntToStr(r.bottom) + ")";
    }
    report += unpainted[a] ? ", " + IntToStr(unpainted[a]) + " of them never painted into the surface\n"
                           : ", all painted into the surface but not shown\n";
  }
  return report;
}

// Every visible combo box of Top dropped down in turn: its list window is checked like a window.
String CheckDropDowns(HWND Top, const String& Shot) {
  std::vector<HWND> combos;
  EnumChildWindows(
      Top,
      [](HWND h, LPARAM p) -> BOOL {
        COMBOBOXINFO info;  // only combo boxes, subclassed ones too, answer this
        if (IsWindowVisible(h) && IsWindowEnabled(h) && GetComboBoxInfo(h, &info) && info.hwndCombo == h)
          reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      LPARAM(&combos));
  String report;
  for (HWND combo : combos) {
    String name = Describe(combo);
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    Settle();
    COMBOBOXINFO info;
    GetComboBoxInfo(combo, &info);
    if (!info.hwndList || !IsWindowVisible(info.hwndList)) report += Shot + ": " + name + " does not drop down\n";
    else report += CheckWindow(info.hwndList, Shot + "-" + name + "-list");
    SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    Settle();
  }
  return report;
}

// Empty when the server shows Picture at Where's client point At as the
// picture draws itself over Back (within 3 per channel, all but Drawn-over
// pixels of it, which lines drawn over the picture may take); else what
// differs. The class the window's definition gave the picture is checked too.
template <class TClass>
String CheckPicture(HWND Top, TControl& Where, TGraphic* Picture, TPoint At, TColor Back, double DrawnOver = 0) {
  const String name = Where.GetName();
  if (!dynamic_cast<TClass*>(Picture)) return name + ": the picture is not of its defined class\n";
  const int pw = Picture->Width(), ph = Picture->Height();
  TBitmap reference;
  reference.SetPixelFormat(pf32bit);
  reference.SetSize(pw, ph);
  reference.Canvas()->Brush()->SetColor(Back);
  EXPECT_TRUE(reference.Canvas()->FillRect(TRect(0, 0, pw, ph)));
  EXPECT_TRUE(reference.Canvas()->Draw(0, 0, Picture));
  RECT frame;
  GetWindowRect(Top, &frame);
  const TPoint origin = Where.ClientToScreen(At);
  const int left = origin.X - frame.left, top = origin.Y - frame.top;
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  const TPixels shown = XWindowPixels(Backend()->XDisplay(), Backend()->XWindowOf(Top), w, h);
  if (shown.size() != size_t(w) * size_t(h)) return name + ": the server gives no picture\n";
  int differ = 0, colours = 0;
  const uint32_t first = static_cast<const uint32_t*>(reference.ScanLine(0))[0] & 0xFFFFFF;
  for (int y = 0; y < ph; ++y) {
    const auto* row = static_cast<const uint32_t*>(reference.ScanLine(y));
    for (int x = 0; x < pw; ++x) {
      const uint32_t want = row[x] & 0xFFFFFF;
      if (want != first) ++colours;
      const int sx = left + x, sy = top + y;
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
        ++differ;
        continue;
      }
      const uint32_t got = shown[size_t(sy) * size_t(w) + size_t(sx)];
      for (int shift : {0, 8, 16})
        if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 3) {
          ++differ;
          break;
        }
    }
  }
  if (!colours) return name + ": the picture draws nothing\n";
  return differ > DrawnOver * pw * ph ? name + ": " + IntToStr(differ) + " of " + IntToStr(pw * ph) + " pixels differ\n"
                                      : String();
}

// Runs Open, which enters a modal loop, and Inside in that loop once Ready
// holds. A timer drives it, since every modal loop dispatches timers.
struct TModalStep {
  std::function<bool()> Ready;
  std::function<void()> Inside;
  std::chrono::steady_clock::time_point Deadline;
  bool Done = false;
  bool TimedOut = false;
};
std::map<UINT_PTR, TModalStep*> steps;

void StepTimer(HWND, UINT, UINT_PTR Id, DWORD) {
  auto it = steps.find(Id);
  if (it == steps.end() || it->second->Done) return;
  TModalStep& s = *it->second;
  if (s.Ready()) {
    s.Done = true;
    KillTimer(nullptr, Id);
    s.Inside();
  } else if (std::chrono::steady_clock::now() > s.Deadline) {
    s.Done = s.TimedOut = true;
    KillTimer(nullptr, Id);
    PostMessageW(GetActiveWindow(), WM_CLOSE, 0, 0);
  }
}

void DuringModal(const std::function<void()>& Open, std::function<bool()> Ready, std::function<void()> Inside) {
  TModalStep s{std::move(Ready), std::move(Inside),
               std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs)};
  const UINT_PTR id = SetTimer(nullptr, 0, 20, StepTimer);
  steps[id] = &s;
  Open();
  KillTimer(nullptr, id);
  steps.erase(id);
  EXPECT_TRUE(s.Done);
  EXPECT_FALSE(s.TimedOut) << "the modal window did not come";
}

// The active window once it is a new one, shown and settled.
std::function<bool()> NewActiveWindow(std::vector<HWND> Known) {
  return [Known] {
    HWND a = GetActiveWindow();
    return a && IsWindowVisible(a) && std::find(Known.begin(), Known.end(), a) == Known.end();
  };
}

// Each case runs without a window manager and with one (GetParam()).
class WindowsDisplayTest : public TProgramOnDisplay {};

TEST_P(WindowsDisplayTest, MainWindowAboutWindowAndMessageBox) {
  EXPECT_EQ(CheckWindow(main, Shot("main-window")), "");
  EXPECT_EQ(CheckDropDowns(main, Shot("main-window")), "");

  // Its own size request, then a window manager's (another client resizing its X window).
  const int width = form->Width(), height = form->Height();
  form->SetBounds(form->Left(), form->Top(), width + 120, height + 80);
  EXPECT_EQ(CheckWindow(main, Shot("main-window-resized")), "");
  if (GetParam()) XAskWindowManagerToResize(Backend()->XWindowOf(main), width + 40, height + 30);
  else XResizeFromOutside(Backend()->XWindowOf(main), width + 40, height + 30);
  ASSERT_TRUE(PumpUntil([&] { return form->Width() == width + 40; }));
  EXPECT_EQ(form->Height(), height + 30);
  EXPECT_EQ(CheckWindow(main, Shot("main-window-resized-from-outside")), "");
  EXPECT_EQ(CheckDropDowns(main, Shot("main-window-resized-from-outside")), "");

  FormAide->Show();
  ASSERT_TRUE(PumpUntil([&] { return FormAide->Showing(); }));
  EXPECT_EQ(CheckWindow(FormAide->Handle(), Shot("about-window")), "");
  // The about window's logo is a GIF file, its reel a PNG picture; the main
  // window's logo a GIF file, and its empty list shows a stored bitmap.
  for (const char* name : {"Image1", "Image2"}) {
    auto& image = *dynamic_cast<TImage*>(FormAide->FindComponent(name));
    TGraphic* picture = image.Picture()->Graphic();
    const String report = name == String("Image1")
                              ? CheckPicture<TdxSmartImage>(FormAide->Handle(), image, picture, TPoint(0, 0),
                                                            FormAide->Color())
                              : CheckPicture<TdxPNGImage>(FormAide->Handle(), image, picture, TPoint(0, 0),
                                                          FormAide->Color());
    EXPECT_EQ(report, "");
  }
  FormAide->Close();
  Settle();  // the main window paints again where the about window was
  auto& logo = *dynamic_cast<TImage*>(form->FindComponent("Image2"));
  EXPECT_EQ(CheckPicture<TdxSmartImage>(main, logo, logo.Picture()->Graphic(), TPoint(0, 0), form->Color()), "");
  auto& list = *dynamic_cast<TWinControl*>(form->FindComponent("lvFiles"));
  TGraphic* empty = dynamic_cast<TImage*>(form->FindComponent("Image1"))->Picture()->Graphic();
  const auto half = [](int v) { return int(std::nearbyint(v / 2.0)); };
  EXPECT_EQ(CheckPicture<TPNGGraphic>(main, list, empty,
                                      TPoint(half(list.ClientWidth()) - half(empty->Width()),
                                             half(list.ClientHeight()) - half(empty->Height())),
                                      clWindow, 0.15),  // the list's grid lines cross it
            "");

  DuringModal(
      [&] {
        static_cast<IConverterPrompts*>(form)->ShowWarning("The output folder cannot be written.");
      },
      NewActiveWindow({main}),
      [&] {
        HWND box = GetActiveWindow();
        EXPECT_EQ(CheckWindow(box, Shot("message-box")), "");
        PostMessageW(box, WM_CLOSE, 0, 0);
      });
}

TEST_P(WindowsDisplayTest, FileOpenDialogOnAnEmptyFolderAndOnOneWithFiles) {
  TFileStream(root + "files/clip.mp4", fmCreate);
  TFileStream(root + "files/notes.txt", fmCreate);
  for (const char* folder : {"empty", "files"}) {
    String chosen;
    DuringModal([&] { EXPECT_FALSE(form->ChooseMediaFile(root + folder, chosen)); },
                NewActiveWindow({main}),
                [&] {
                  HWND dialog = GetActiveWindow();
                  const String shot = Shot(String("file-open-dialog-") + folder);
                  EXPECT_EQ(CheckWindow(dialog, shot), "");
                  EXPECT_EQ(CheckDropDowns(dialog, shot), "");
                  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                });
  }
}

TEST_P(WindowsDisplayTest, OptionsDialogWithPreviewAndItsChoosers) {
  const String clip = root + "files/clip.avi";
  WriteClip(clip, "testsrc=size=160x120:rate=25:duration=1");
  TFileStream(root + "files/mark.png", fmCreate);
  DuringModal([&] { form->AddFileInteractive(clip); },
              [&] { return form->OptionDialog() && form->OptionDialog()->Showing(); },
              [&] {
                TfrmOption* dialog = form->OptionDialog();
                HWND options = dialog->Handle();
                EXPECT_EQ(CheckWindow(options, Shot("options-dialog")), "");
                EXPECT_EQ(CheckDropDowns(options, Shot("options-dialog")), "");
                String file;
                DuringModal([&] { EXPECT_FALSE(dialog->ChooseWatermark(root + "files", file)); },
                            NewActiveWindow({main, options}),
                            [&] {
                              HWND chooser = GetActiveWindow();
                              EXPECT_EQ(CheckWindow(chooser, Shot("watermark-chooser")), "");
                              // Pictures are listed, videos not.
                              HWND list = GetDlgItem(chooser, 0x460);
                              EXPECT_GE(SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("mark.png")), 0);
                              EXPECT_LT(SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("clip.avi")), 0);
                              PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
                            });
                String folder = root + "files";
                DuringModal([&] { EXPECT_FALSE(dialog->ChooseFolder(Tlocalestrings.Select_Output_Folder, folder)); },
                            NewActiveWindow({main, options}),
                            [&] {
                              HWND chooser = GetActiveWindow();
                              EXPECT_EQ(CheckWindow(chooser, Shot("folder-dialog")), "");
                              PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
                            });
                dialog->SetModalResult(mrCancel);
              });
  EXPECT_EQ(form->Core().RowCount(), 0);
}

// The program's start-up ran every start-up unit of the skinning library, in order.
TEST_P(WindowsDisplayTest, StartUpRunsTheSkinningLibrarysUnitsInOrder) {
  const std::vector<String> core{"sConst",         "acgpUtils",   "sGradient",    "acGlow",
                                 "acAlphaImageList", "acNeverSkin", "sVclUtils",    "sStyleSimply",
                                 "acPopupController", "sSkinManager", "acntUtils",  "sGraphUtils"};
  EXPECT_EQ(SkinUnitsStarted(), core);
  const std::vector<String> controls{"acSBUtils", "acAlphaHints", "acSysCaptions", "acEditGlyphs", "acDateFormat",
                                     "acCalendar", "acShellCtrls", "acColors",      "acMessageBox"};
  EXPECT_EQ(ControlUnitsStarted(), controls);
  EXPECT_NE(ScrollBindings.GetScrollBarInfo, nullptr);
  ASSERT_NE(EditButtonGlyphs, nullptr);
  EXPECT_EQ(EditButtonGlyphs->Count(), 5);
  EXPECT_EQ(TodayCaption, "Today: ");
  ASSERT_NE(CustomColors, nullptr);
  EXPECT_EQ(CustomColors->Count(), 18);
  ASSERT_NE(DesktopShellFolder, nullptr);
  EXPECT_EQ(DesktopShellFolder->PathName(), "/");
  ASSERT_NE(SystemSmallImages, nullptr);
  EXPECT_EQ(SystemSmallImages->Count(), 2);
  EXPECT_NE(Screen->CustomCursor(crPipette), nullptr);
}

// The program's start-up made the image library's objects: the threading
// objects on a machine of several processors (none on one), the
// cryptography table, the geometry classes' registration, the picture API and
// classes started through the units loader at once (the program is no shared
// library); its end released them all, the picture library the API loaded included.
TEST_P(WindowsDisplayTest, StartUpMakesTheImageLibrarysObjectsAndTheEndReleasesThem) {
  const int processors = ProcessorCount();
  if (processors > 1) {
    ASSERT_NE(dxMultithreadedSort(), nullptr);
    EXPECT_EQ(dxMultithreadedSort()->ThreadCount(), std::max(4 * processors, 32));
    ASSERT_NE(dxMultithreadedListIterator(), nullptr);
    EXPECT_EQ(dxMultithreadedListIterator()->ThreadCount(), std::max(processors, 32));
  } else {
    EXPECT_EQ(dxMultithreadedSort(), nullptr);
    EXPECT_EQ(dxMultithreadedListIterator(), nullptr);
  }
  ASSERT_EQ(dxCryptoAlgorithms().size(), 8u);
  EXPECT_EQ(dxCryptoAlgorithms()[0].Name, "RC4");
  EXPECT_EQ(dxCryptoAlgorithms()[7].AlgorithmId, 0x800Eu);
  EXPECT_NE(FindClassInfo("TcxRect"), nullptr);
  EXPECT_FALSE(dxIsLibraryModule());
  const TdxUnitsLoader& loader = TdxUnitsLoader::Instance();
  EXPECT_TRUE(loader.Initialized());
  EXPECT_FALSE(loader.InLibrary());
  EXPECT_EQ(loader.PendingFinalizations(), 2u);  // the picture API's and the picture classes'
  EXPECT_TRUE(dxGpIsAvailable());

  Finish();
  EXPECT_EQ(dxMultithreadedSort(), nullptr);
  EXPECT_EQ(dxMultithreadedListIterator(), nullptr);
  EXPECT_TRUE(dxCryptoAlgorithms().empty());
  EXPECT_FALSE(dxGpIsAvailable());
  EXPECT_EQ(FindClassInfo("TcxRect"), nullptr);
  EXPECT_EQ(TdxUnitsLoader::Instance().PendingFinalizations(), 0u);  // a new loader: the old one went
}

INSTANTIATE_TEST_SUITE_P(Display, WindowsDisplayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Case) {
                           return Case.param ? "WithWindowManager" : "WithoutWindowManager";
                         });

}  // namespace
