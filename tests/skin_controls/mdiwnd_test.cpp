// The MDI client handler: the area painted from the form's image, nothing
// painted under a maximised child, and the client scrolled by its skinned
// bars only once the thumb is let go.

#include <gtest/gtest.h>

#include "platform/win/Windows.h"
#include "skin/controls/acMDIWnd.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/ScrollSkin.h"

namespace {

LRESULT FrameProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefFrameProcW(wnd, FindWindowExW(wnd, nullptr, "MDICLIENT", nullptr), msg, wp, lp);
}

constexpr TColor kImage = 0x204060, kBehindClient = 0x6080A0;

class MdiClientHandlerTest : public SkinnedScrollsTest {
 protected:
  void SetUp() override {
    SkinnedScrollsTest::SetUp();
    WNDCLASSEXW wc;
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "MdiHandlerFrame";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = DefMDIChildProcW;
    wc.lpszClassName = "MdiHandlerChild";
    RegisterClassExW(&wc);
    frame = CreateWindowExW(0, "MdiHandlerFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr,
                            nullptr, nullptr, nullptr);
    RECT r;
    GetClientRect(frame, &r);
    CLIENTCREATESTRUCT ccs;
    client = CreateWindowExW(WS_EX_CLIENTEDGE, "MDICLIENT", "",
                             WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_HSCROLL | WS_VSCROLL, 0, 0, r.right,
                             r.bottom, frame, nullptr, nullptr, &ccs);
    SetActiveWindow(frame);
    for (const char* t : {"A", "B", "C"}) {
      MDICREATESTRUCTW mcs;
      mcs.szClass = "MdiHandlerChild";
      mcs.szTitle = t;
      kids.push_back(reinterpret_cast<HWND>(SendMessageW(client, WM_MDICREATE, 0, LPARAM(&mcs))));
    }
  }
  void TearDown() override {
    handler.reset();
    SkinnedScrollsTest::TearDown();
  }
  void Skin() {
    TacSkinParams p;
    p.SkinSection = "EDIT";
    handler = CreateWndHandler<TacMDIWnd>(client, nullptr, &k.s, p, true);
    handler->MDISkinData = handler->SkinData;
    // The form's image: one colour, another behind the client's area. The section has no
    // borders, so the skinned client has lost its edge and its area fills its window.
    RECT fr, cr;
    GetWindowRect(frame, &fr);
    GetWindowRect(client, &cr);
    POINT origin{0, 0};
    ClientToScreen(client, &origin);
    ASSERT_EQ(origin.x, cr.left);
    TBitmap* b = handler->SkinData->FCacheBmp.get();
    b->SetPixelFormat(pf32bit);
    b->SetSize(fr.right - fr.left, fr.bottom - fr.top);
    PaintSolidRect(b->Canvas()->Handle(), TRect(0, 0, b->Width(), b->Height()), kImage);
    PaintSolidRect(b->Canvas()->Handle(),
                   TRect(cr.left - fr.left, cr.top - fr.top, cr.right - fr.left, cr.bottom - fr.top), kBehindClient);
    handler->SkinData->BGChanged = false;
  }
  // A pixel of the client area as the handler erases it into a white DC.
  COLORREF Erased(int x, int y) {
    RECT cr;
    GetClientRect(client, &cr);
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(cr.right, cr.bottom);
    PaintSolidRect(b.Canvas()->Handle(), TRect(0, 0, cr.right, cr.bottom), TColor(0xFFFFFF));
    SendMessageW(client, WM_ERASEBKGND, WPARAM(b.Canvas()->Handle()), 0);
    const uint32_t p = GetPixel32(&b, x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  }
  RECT InClient(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  ScrollSkin k;
  HWND frame = nullptr, client = nullptr;
  std::vector<HWND> kids;
  TacHandlerPtr<TacMDIWnd> handler;
};

TEST_F(MdiClientHandlerTest, AreaComesFromTheFormImageExceptUnderAMaximisedChild) {
  Skin();
  EXPECT_EQ(Erased(5, 5), COLORREF(kBehindClient));
  RECT cr;
  GetClientRect(client, &cr);
  EXPECT_EQ(Erased(cr.right - 1, cr.bottom - 1), COLORREF(kBehindClient));
  // A maximised child covers the area: the handler leaves it unpainted.
  SendMessageW(client, WM_MDIMAXIMIZE, WPARAM(kids[0]), 0);
  EXPECT_EQ(Erased(5, 5), COLORREF(0xFFFFFF));
}

// A child below the area (the bar starts at 0) and one above it (the bar starts below 0): the
// thumb let go where it was taken scrolls nothing (it used to scroll eight pixels); dragged to
// the far end it scrolls nothing while it moves, then eight pixels per position it was moved.
TEST_F(MdiClientHandlerTest, ThumbScrollsOnlyWhenLetGoAndNotAtAllWhereItWasTaken) {
  struct Case {
    const char* name;
    bool childAbove;
  };
  for (const Case& c : {Case{"child below", false}, Case{"child above", true}}) {
    SCOPED_TRACE(c.name);
    handler.reset();
    RECT cc;
    GetClientRect(client, &cc);
    SetWindowPos(kids[0], nullptr, 10, c.childAbove ? -160 : cc.bottom - 40, 150, 200, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(GetWindowLongPtrW(client, GWL_STYLE) & WS_VSCROLL);
    Skin();
    UpdateScrolls(handler.get(), true);
    const RECT start = InClient(kids[0]);

    const TRect v = GetVScrollRect(handler.get(), client);
    ASSERT_GT(v.Height(), 0);
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(client, SB_VERT, &si);
    EXPECT_EQ(si.nMin < 0, c.childAbove);
    handler->sBarVert->ScrollInfo = si;
    int len = 0, top = 0;
    GetThumbMetrics(handler->sBarVert.get(), v, len, top);
    const int x = v.Left + kSkinWidth / 2, y = top + len / 2;
    InjectMouseMove(x, y);
    InjectMouseButton(TMouseButton::Left, true, x, y);
    Application->ProcessMessages();
    ASSERT_TRUE(handler->fThumbTracking);
    InjectMouseButton(TMouseButton::Left, false, x, y);
    Application->ProcessMessages();
    EXPECT_EQ(InClient(kids[0]).top, start.top);

    GetScrollInfo(client, SB_VERT, &si);
    handler->sBarVert->ScrollInfo = si;
    GetThumbMetrics(handler->sBarVert.get(), v, len, top);
    const int end = c.childAbove ? v.Top - 40 : v.Bottom + 40;
    const int endPos = c.childAbove ? si.nMin : si.nMax - (int(si.nPage) - 1);
    InjectMouseMove(x, top + len / 2);
    InjectMouseButton(TMouseButton::Left, true, x, top + len / 2);
    Application->ProcessMessages();
    InjectMouseMove(x, end);
    Application->ProcessMessages();
    EXPECT_EQ(InClient(kids[0]).top, start.top);
    InjectMouseButton(TMouseButton::Left, false, x, end);
    Application->ProcessMessages();
    EXPECT_EQ(InClient(kids[0]).top, start.top - (endPos - si.nPos) * kMDIScrollUnit);
  }
}


// The bars of an MDI client lie over the form's image where the client lies in
// the form: the form answers for its own client area, and a bar track that
// lets the background through shows the image behind the bar, not the image at
// the form's client corner.
TEST_F(MdiClientHandlerTest, BarsShowTheFormsImageBehindThemNotAtTheFormsCorner) {
  for (const char* name : {"SCROLLBAR1V", "SCROLLBAR2V", "SCROLLBAR1H", "SCROLLBAR2H"})
    for (auto& st : k.s.gd[size_t(k.s.GetSkinIndex(name))].Props) st.Transparency = 100;
  TForm form(nullptr);
  form.SetFormStyle(fsMDIForm);
  form.SetBounds(30, 20, 520, 420);
  form.Show();
  Application->ProcessMessages();
  HWND mdi = form.ClientHandle();
  ASSERT_TRUE(mdi);
  // Room at the client's left and top, as a tool bar and a panel would take.
  RECT fc;
  GetClientRect(form.Handle(), &fc);
  SetWindowPos(mdi, nullptr, 40, 30, fc.right - 40, fc.bottom - 30, SWP_NOZORDER | SWP_NOACTIVATE);
  MDICREATESTRUCTW mcs;
  mcs.szClass = "MdiHandlerChild";
  mcs.szTitle = "below";
  HWND kid = reinterpret_cast<HWND>(SendMessageW(mdi, WM_MDICREATE, 0, LPARAM(&mcs)));
  RECT cc;
  GetClientRect(mdi, &cc);
  SetWindowPos(kid, nullptr, 10, cc.bottom - 40, 150, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(GetWindowLongPtrW(mdi, GWL_STYLE) & WS_VSCROLL);

  // The form's image: every pixel tells where it lies. The form's client starts at (7, 5) in it.
  TBitmap image;
  image.SetPixelFormat(pf32bit);
  image.SetSize(700, 600);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 700; ++x) SetPixel32(&image, x, y, 0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y % 256) << 8 | uint32_t(x / 256 * 64 + y / 256));
  const TPoint clientInImage(7, 5);
  TWndMethod old = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_GETBGINFO && m.LParam) {
      auto* info = reinterpret_cast<TacBackgroundInfo*>(m.LParam);
      info->BgType = 2;
      info->Bmp = &image;
      info->Offset = clientInImage;
      return;
    }
    old(m);
  };
  TacSkinParams p;
  p.SkinSection = "EDIT";
  handler = CreateWndHandler<TacMDIWnd>(mdi, nullptr, &k.s, p, true);
  handler->FForm = &form;
  UpdateScrolls(handler.get(), true);

  RECT wr;
  GetWindowRect(mdi, &wr);
  POINT formClient{0, 0};
  ClientToScreen(form.Handle(), &formClient);
  const TRect v = GetVScrollRect(handler.get(), mdi);
  ASSERT_GT(v.Height(), 4 * kSkinWidth);
  // A point of the track below the thumb (the thumb sits at the top), in the bar's middle.
  const int sx = v.Left + kSkinWidth / 2, sy = v.Bottom - kSkinWidth - 6;
  const POINT o = GetWindowSurfaceOffset(mdi);
  const uint32_t expected = GetPixel32(&image, clientInImage.X + sx - formClient.x, clientInImage.Y + sy - formClient.y);
  const COLORREF shown = SurfacePixel(mdi, o.x + sx - wr.left, o.y + sy - wr.top);
  EXPECT_EQ(shown, RGB(expected >> 16 & 0xFF, expected >> 8 & 0xFF, expected & 0xFF));
  handler.reset();
  form.WindowProc = old;
}

}  // namespace
