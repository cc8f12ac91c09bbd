// The window layer: message sequences, subclassing, painting and clipping,
// hit testing, injected input, capture and timers.

#include <functional>
#include <optional>
#include <tuple>

#include "platform/win/DropShadow.h"
#include "platform/win/Resources.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// MakeWindow creates its windows from the class registered under this name, so they start out with
// PaintingProc as their procedure. Tests that need other behaviour replace GWLP_WNDPROC after
// creation or register a class of their own.
const char* const kClass = "WinTestWindow";

// Paints its whole client area in the colour kept in its user data.
LRESULT PaintingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // WM_PRINTCLIENT brings its target DC in wParam. There is no BeginPaint here because printing
  // must leave the window's update region alone, and the DC may belong to a bitmap, as in the
  // WM_PRINT test.
  if (m == WM_PRINTCLIENT) {
    HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLongPtrW(w, GWLP_USERDATA)));
    RECT r;
    GetClientRect(w, &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, b);
    DeleteObject(b);
    return 0;
  }
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint limits the DC to the update region and marks that region valid. The FillRect
    // below covers the whole client area but changes only the invalid part, and without this call
    // the window would stay invalid and be asked to paint again.
    HDC dc = BeginPaint(w, &ps);
    HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLongPtrW(w, GWLP_USERDATA)));
    RECT r;
    GetClientRect(w, &r);
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// MakeWindow runs this before each creation, so the same name is registered repeatedly. The result
// is ignored because a class that already exists serves just as well.
void RegisterTestClass() {
  WNDCLASSEXW wc;
  wc.lpfnWndProc = PaintingProc;
  wc.lpszClassName = kClass;
  // A system colour may stand in for a brush handle when it is given as its index plus one; the
  // offset keeps colour index 0 distinct from a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_WINDOW + 1));
  RegisterClassExW(&wc);
}

// The width and height are those of the whole window, frame included. With WS_CAPTION and
// WS_THICKFRAME, 208 x 127 leaves a client of 200 x 100: 4 pixels of border on each side and a 19
// pixel caption. The result is null when creation is refused, which the hook test relies on.
HWND MakeWindow(DWORD style, int x, int y, int w, int h, HWND parent = nullptr, DWORD exStyle = 0) {
  RegisterTestClass();
  return CreateWindowExW(exStyle, kClass, "Test", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

using Seq = std::vector<std::pair<char, UINT>>;

class WinTest : public WindowTest {};

// Each case prepares windows A and B (B may stay null), then acts; the table
// gives every message the two windows received during the action, in order.
TEST_F(WinTest, MessageSequencesFollowTheDocumentedOrder) {
  // Both steps take the handles by reference, so either one can create a window and store it. What
  // prepare causes is discarded, and only what act causes is compared with expected.
  struct Case {
    const char* name;
    std::function<void(HWND& a, HWND& b)> prepare;
    std::function<void(HWND& a, HWND& b)> act;
    Seq expected;
  };
  const DWORD ov = WS_OVERLAPPEDWINDOW;
  const std::vector<Case> cases{
      {"create hidden", [](HWND&, HWND&) {},
       [&](HWND& a, HWND&) { a = MakeWindow(ov, 10, 10, 200, 150); },
       {{'A', WM_GETMINMAXINFO}, {'A', WM_NCCREATE}, {'A', WM_NCCALCSIZE}, {'A', WM_CREATE}, {'A', WM_SIZE},
        {'A', WM_MOVE}}},
      {"create child", [&](HWND& a, HWND&) { a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150); },
       [&](HWND& a, HWND& b) { b = MakeWindow(WS_CHILD, 5, 5, 50, 40, a); },
       {{'B', WM_NCCREATE}, {'B', WM_NCCALCSIZE}, {'B', WM_CREATE}, {'B', WM_SIZE}, {'B', WM_MOVE},
        {'A', WM_PARENTNOTIFY}}},
      {"show", [&](HWND& a, HWND&) { a = MakeWindow(ov, 10, 10, 200, 150); },
       [](HWND& a, HWND&) { ShowWindow(a, SW_SHOW); },
       {{'A', WM_SHOWWINDOW}, {'A', WM_WINDOWPOSCHANGING}, {'A', WM_ACTIVATEAPP}, {'A', WM_NCACTIVATE},
        {'A', WM_ACTIVATE}, {'A', WM_SETFOCUS}, {'A', WM_NCPAINT}, {'A', WM_ERASEBKGND},
        {'A', WM_WINDOWPOSCHANGED}}},
      {"move", [&](HWND& a, HWND&) { a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150); },
       [](HWND& a, HWND&) { SetWindowPos(a, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); },
       {{'A', WM_WINDOWPOSCHANGING}, {'A', WM_WINDOWPOSCHANGED}, {'A', WM_MOVE}}},
      {"resize", [&](HWND& a, HWND&) { a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150); },
       [](HWND& a, HWND&) { SetWindowPos(a, nullptr, 0, 0, 260, 180, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); },
       {{'A', WM_WINDOWPOSCHANGING}, {'A', WM_GETMINMAXINFO}, {'A', WM_NCCALCSIZE}, {'A', WM_NCPAINT},
        {'A', WM_ERASEBKGND}, {'A', WM_WINDOWPOSCHANGED}, {'A', WM_SIZE}}},
      {"hide", [&](HWND& a, HWND&) { a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150); },
       [](HWND& a, HWND&) { ShowWindow(a, SW_HIDE); },
       {{'A', WM_SHOWWINDOW}, {'A', WM_WINDOWPOSCHANGING}, {'A', WM_WINDOWPOSCHANGED}, {'A', WM_NCACTIVATE},
        {'A', WM_ACTIVATE}, {'A', WM_ACTIVATEAPP}, {'A', WM_KILLFOCUS}}},
      {"activate another",
       [&](HWND& a, HWND& b) {
         // A comes second so that it is the active window when act runs. In the other order B
         // would already be active and SetActiveWindow(b) would have nothing to change.
         b = MakeWindow(ov | WS_VISIBLE, 300, 10, 200, 150);
         a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150);
       },
       [](HWND&, HWND& b) { SetActiveWindow(b); },
       {{'A', WM_NCACTIVATE}, {'A', WM_ACTIVATE}, {'B', WM_WINDOWPOSCHANGING}, {'B', WM_WINDOWPOSCHANGED},
        {'B', WM_NCACTIVATE}, {'B', WM_ACTIVATE}, {'A', WM_KILLFOCUS}, {'B', WM_SETFOCUS}}},
      {"destroy shown", [&](HWND& a, HWND&) { a = MakeWindow(ov | WS_VISIBLE, 10, 10, 200, 150); },
       [](HWND& a, HWND&) { DestroyWindow(a); },
       {{'A', WM_WINDOWPOSCHANGING}, {'A', WM_WINDOWPOSCHANGED}, {'A', WM_NCACTIVATE}, {'A', WM_ACTIVATE},
        {'A', WM_ACTIVATEAPP}, {'A', WM_KILLFOCUS}, {'A', WM_DESTROY}, {'A', WM_NCDESTROY}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Apart from "destroy shown", the cases leave their windows alive. Without a reset, a window
    // left by an earlier case could take part in activation and add messages to the next sequence.
    ResetWindowLayer();
    MessageRecorder rec;
    HWND a = nullptr, b = nullptr;
    c.prepare(a, b);
    // Messages still queued by prepare are delivered here and then thrown away with the log. There
    // is no Pump after act, so the table holds what arrives during the call itself; that is why
    // "show" lists WM_ERASEBKGND but no WM_PAINT.
    Pump();
    rec.log.clear();
    c.act(a, b);
    Seq got;
    // Letters are assigned after act has returned, because a window created by act gets
    // WM_NCCREATE before MakeWindow has handed back its handle. Messages of a third window become
    // '?', which no expected sequence contains, so they fail the case.
    for (const auto& e : rec.log) got.emplace_back(e.wnd == a ? 'A' : e.wnd == b ? 'B' : '?', e.msg);
    // The sequences are compared as text so that a failure prints message names in order instead
    // of numbers.
    auto text = [](const Seq& s) {
      std::string t;
      for (auto& [w, m] : s) t += std::string(t.empty() ? "" : " ") + w + ":" + MessageName(m);
      return t;
    };
    EXPECT_EQ(text(got), text(c.expected));
  }
}

// Two procedures are stacked on the class's own: outer calls inner through saved, and inner calls
// original. "passed on" travels through both and is logged twice, while "refused" stops in outer
// and is logged once, which gives the three entries checked below.
TEST_F(WinTest, SubclassSeesMessagesFirstAndRestoringLeavesTheWindowIntact) {
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW, 10, 10, 200, 150);
  std::vector<std::string> order;
  WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC));
  // The instance holds a lambda that refers to this test's locals, so it has to be taken out of
  // use before they go. It must also be released with FreeObjectInstance, and not while the window
  // can still call it.
  WNDPROC inner = MakeObjectInstance([&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETTEXT) order.push_back("original");
    return CallWindowProcW(original, h, m, wp, lp);
  });
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(inner)));
  // It is declared before outer because that lambda captures it by reference and reads it at call
  // time. The call that installs outer also returns the value, so no message may reach the window
  // until the assignment is done.
  WNDPROC saved = nullptr;
  WNDPROC outer = MakeObjectInstance([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_SETTEXT) {
      order.push_back("subclass");
      // The text arrives as a narrow string in lParam. The FALSE returned here becomes the result
      // of SetWindowTextW, and since inner is not called the window keeps its earlier text.
      if (std::string(reinterpret_cast<const char*>(lp)) == "refused") return FALSE;  // swallowed
    }
    return CallWindowProcW(saved, h, m, wp, lp);
  });
  saved = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(outer))));
  EXPECT_EQ(saved, inner);

  EXPECT_TRUE(SetWindowTextW(w, "passed on"));
  EXPECT_FALSE(SetWindowTextW(w, "refused"));
  EXPECT_EQ(order, (std::vector<std::string>{"subclass", "original", "subclass"}));
  char text[64];
  GetWindowTextW(w, text, sizeof(text));
  EXPECT_STREQ(text, "passed on");

  // Restoring the saved procedure takes the subclass out of the chain for good.
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(saved)));
  // By now the window's procedure is inner again, so nothing points at outer. Freeing it before
  // the restore would leave the window calling a released instance.
  FreeObjectInstance(outer);
  order.clear();
  EXPECT_TRUE(SetWindowTextW(w, "refused"));
  EXPECT_EQ(order, std::vector<std::string>{"original"});
  ShowWindow(w, SW_SHOW);
  Pump();
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(DestroyWindow(w));
  // DestroyWindow still sends messages such as WM_DESTROY through inner, so this instance can go
  // only after the window has.
  FreeObjectInstance(inner);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WinTest, InvalidatingPartOfAWindowRepaintsOnlyThatPart) {
  HWND w = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(255, 0, 0));
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(SurfacePixel(w, 50, 40), RGB(255, 0, 0));

  // Changing the user data paints nothing by itself. The window stays red, and each blue pixel
  // found later must come from a paint that followed this line.
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(0, 0, 255));
  // Right and bottom are exclusive: (29, 19) is the last pixel inside and turns blue, while (30,
  // 19) and (29, 20) lie just outside and stay red.
  RECT part{10, 10, 30, 20};
  InvalidateRect(w, &part, FALSE);
  RECT upd;
  // FALSE asks for the rectangle without erasing the background, so looking at the update region
  // does not disturb it.
  EXPECT_TRUE(GetUpdateRect(w, &upd, FALSE));
  EXPECT_TRUE(EqualRect(&upd, &part));
  Pump();  // WM_PAINT comes from the queue
  EXPECT_FALSE(GetUpdateRect(w, &upd, FALSE));
  EXPECT_EQ(SurfacePixel(w, 10, 10), RGB(0, 0, 255));
  EXPECT_EQ(SurfacePixel(w, 29, 19), RGB(0, 0, 255));
  EXPECT_EQ(SurfacePixel(w, 30, 19), RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(w, 29, 20), RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(w, 9, 15), RGB(255, 0, 0));
}

TEST_F(WinTest, ChildrenClipToTheirParentAndClippingParentsSpareThem) {
  // Parent client is 200 x 100 at (4, 23) inside its frame; the child hangs over its right edge.
  HWND parent = MakeWindow(WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 208,
                           127);
  RECT cr;
  GetClientRect(parent, &cr);
  ASSERT_EQ(cr.right, 200);
  ASSERT_EQ(cr.bottom, 100);
  SetWindowLongPtrW(parent, GWLP_USERDATA, RGB(255, 0, 0));
  // In client coordinates the child covers 150 to 250 across and 60 to 160 down, of which the
  // parent shows only 150 to 200 by 60 to 100. The probes at 201 and 101 fall inside the child's
  // rectangle but on the parent's border.
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 150, 60, 100, 100, parent);
  SetWindowLongPtrW(child, GWLP_USERDATA, RGB(0, 255, 0));
  InvalidateRect(parent, nullptr, TRUE);
  InvalidateRect(child, nullptr, TRUE);
  Pump();
  const POINT o{4, 23};  // client origin inside the surface
  EXPECT_EQ(SurfacePixel(parent, o.x + 160, o.y + 70), RGB(0, 255, 0));    // child
  EXPECT_EQ(SurfacePixel(parent, o.x + 140, o.y + 70), RGB(255, 0, 0));    // parent beside it
  EXPECT_NE(SurfacePixel(parent, o.x + 201, o.y + 70), RGB(0, 255, 0));    // right border: clipped
  EXPECT_NE(SurfacePixel(parent, o.x + 160, o.y + 101), RGB(0, 255, 0));   // bottom border: clipped

  // The clipping parent repaints around the child, never over it.
  InvalidateRect(parent, nullptr, TRUE);
  // The child has nothing left to paint at this point. Had the parent filled its whole client
  // area, the red would cover the child and no later paint would put the green back.
  UpdateWindow(parent);
  EXPECT_EQ(SurfacePixel(parent, o.x + 160, o.y + 70), RGB(0, 255, 0));
}

// Nothing is drawn for hidden windows, and a window's whole tree shares one
// surface: showing or resizing a window paints every control in it again,
// also inside clipping parents, and its frame at the new edges.
TEST_F(WinTest, ShowingAndResizingRepaintEveryControlAndTheFrame) {
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255);
  // The window tree is built without WS_VISIBLE on the top window, so its first painting comes
  // from the ShowWindow below, after the three colours have been set.
  HWND top = MakeWindow(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 208, 127);
  SetWindowLongPtrW(top, GWLP_USERDATA, red);
  HWND panel = MakeWindow(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10, 120, 60, top);
  SetWindowLongPtrW(panel, GWLP_USERDATA, green);
  HWND inner = MakeWindow(WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, panel);
  SetWindowLongPtrW(inner, GWLP_USERDATA, blue);
  const POINT o{4, 23};  // client origin inside the surface
  // The three probes step inwards. In the top window's client coordinates the panel starts at (10,
  // 10) and the inner control at (20, 20), so offsets 5, 15 and 25 hit the top window, the panel
  // and the control in turn.
  const auto painted = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(SurfacePixel(top, o.x + 5, o.y + 5), red);
    EXPECT_EQ(SurfacePixel(top, o.x + 15, o.y + 15), green);
    EXPECT_EQ(SurfacePixel(top, o.x + 25, o.y + 25), blue);
    RECT wr;
    GetWindowRect(top, &wr);
    // The frame is probed at the current size, since the surface has to follow each resize. At 160
    // x 90 the last column is 159 and the last row 89; the fixed coordinate 60 lies within every
    // size used here.
    const int right = wr.right - wr.left - 1, bottom = wr.bottom - wr.top - 1;
    EXPECT_EQ(SurfacePixel(top, right, 60), GetSysColor(COLOR_BTNSHADOW));   // right edge of the frame
    EXPECT_EQ(SurfacePixel(top, 60, bottom), GetSysColor(COLOR_BTNSHADOW));  // bottom edge
    EXPECT_EQ(SurfacePixel(top, right - 2, 60), GetSysColor(COLOR_ACTIVEBORDER));
  };
  ShowWindow(top, SW_SHOW);
  Pump();
  painted("shown");
  SetWindowPos(top, nullptr, 0, 0, 160, 90, SWP_NOZORDER | SWP_NOMOVE);
  Pump();
  painted("made smaller");
  SetWindowPos(top, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE);
  Pump();
  painted("made larger");
  EXPECT_EQ(SurfacePixel(top, o.x + 125, o.y + 15), green);  // the panel's part that was outside before
  // Until it paints again, a resized window keeps the picture it had.
  SetWindowPos(top, nullptr, 0, 0, 320, 210, SWP_NOZORDER | SWP_NOMOVE | SWP_NOREDRAW);
  EXPECT_EQ(SurfacePixel(top, o.x + 25, o.y + 25), blue);
}

TEST_F(WinTest, SurfaceShowsThePlainFrameAndTheClient) {
  // Without WS_THICKFRAME the border is 3 pixels wide instead of 4, so the caption begins at row 3
  // and the probe at row 4 is already in it.
  HWND w = MakeWindow(WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 0, 160, 100);
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(10, 20, 30));
  InvalidateRect(w, nullptr, TRUE);
  Pump();
  // Fixed frame: 3 pixels of border, a 19 pixel caption (active), then the client.
  EXPECT_EQ(SurfacePixel(w, 0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(SurfacePixel(w, 1, 50), GetSysColor(COLOR_ACTIVEBORDER));
  EXPECT_EQ(SurfacePixel(w, 60, 4), GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(SurfacePixel(w, 80, 60), RGB(10, 20, 30));
  RECT close;
  GetWindowRect(w, &close);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(150, 10)), HTCLOSE);
  // Deactivated, the caption turns to the inactive colour.
  SendMessageW(w, WM_NCACTIVATE, FALSE, 0);
  EXPECT_EQ(SurfacePixel(w, 60, 4), GetSysColor(COLOR_INACTIVECAPTION));
}

TEST_F(WinTest, HitTestCodesAcrossTheFrame) {
  // Sizeable frame of 4, caption 19: client (104, 123)-(296, 246).
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  // The points are screen coordinates for a window covering 100 to 300 across and 100 to 250 down.
  // The far edges are exclusive: (299, 249) is still the bottom right corner, while x = 300 is
  // outside and gives HTNOWHERE.
  const struct {
    int x, y;
    LRESULT code;
  } points[]{
      {150, 110, HTCAPTION}, {285, 110, HTCLOSE},      {262, 110, HTMAXBUTTON}, {245, 110, HTMINBUTTON},
      {110, 110, HTSYSMENU}, {101, 180, HTLEFT},       {298, 180, HTRIGHT},     {200, 101, HTTOP},
      {200, 248, HTBOTTOM},  {101, 101, HTTOPLEFT},    {299, 249, HTBOTTOMRIGHT}, {101, 249, HTBOTTOMLEFT},
      {200, 200, HTCLIENT},  {99, 200, HTNOWHERE},     {300, 200, HTNOWHERE},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), p.code);
  }
}

TEST_F(WinTest, InjectedClicksReachCaptionAndClientAndDragTheWindow) {
  MessageRecorder rec;
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150);
  Pump();
  rec.log.clear();
  InjectMouseButton(TMouseButton::Left, true, 200, 200);
  InjectMouseButton(TMouseButton::Left, false, 200, 200);
  Pump();
  ASSERT_EQ(Names(rec.MessagesOf(w)), "LBUTTONDOWN LBUTTONUP");
  // The client area starts at (104, 123) on the screen, 4 pixels of border and 19 of caption
  // inside the window at (100, 100). The click at (200, 200) therefore arrives as (96, 77).
  EXPECT_EQ(GET_X_LPARAM(rec.log[0].lParam), 96);  // client coordinates
  EXPECT_EQ(GET_Y_LPARAM(rec.log[0].lParam), 77);

  // A press on the caption starts a move that follows the mouse until release
  // (the move loop is modal: the drag is queued for it to meet).
  rec.log.clear();
  // Both inputs must be queued before the press. The press enters the move loop, which does not
  // return until it sees a release, so anything injected after it would come too late.
  Headless().QueueInput([] { InjectMouseMove(180, 130); });
  Headless().QueueInput([] { InjectMouseButton(TMouseButton::Left, false, 180, 130); });
  InjectMouseButton(TMouseButton::Left, true, 150, 110);
  Pump();
  ASSERT_GE(rec.log.size(), 2u);
  EXPECT_EQ(rec.log[0].msg, WM_NCLBUTTONDOWN);
  EXPECT_EQ(rec.log[0].wParam, WPARAM(HTCAPTION));
  EXPECT_EQ(rec.log[1].msg, WM_SYSCOMMAND);
  // The low four bits of a WM_SYSCOMMAND wParam are used by the system, so they are masked off
  // before the command is compared.
  EXPECT_EQ(rec.log[1].wParam & 0xFFF0, SC_MOVE);
  const auto msgs = rec.MessagesOf(w);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), WM_ENTERSIZEMOVE), msgs.end());
  EXPECT_EQ(msgs.back(), WM_EXITSIZEMOVE);
  RECT r;
  GetWindowRect(w, &r);
  // The mouse went from (150, 110) to (180, 130), which is 30 right and 20 down, and the window
  // moved by the same amount from (100, 100) to (130, 120).
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.top, 120);

  // The close button closes on release over it.
  InjectMouseButton(TMouseButton::Left, true, 315, 130);
  Pump();
  EXPECT_TRUE(IsWindow(w));
  InjectMouseButton(TMouseButton::Left, false, 315, 130);
  Pump();
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(WinTest, CaptureSendsTheMouseToTheCapturingWindow) {
  MessageRecorder rec;
  HWND a = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = MakeWindow(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  Pump();
  rec.log.clear();
  SetCapture(a);
  InjectMouseMove(250, 50);  // over b, outside a
  Pump();
  ASSERT_EQ(Names(rec.MessagesOf(a)), "MOUSEMOVE");
  // Window a has no frame and stands at the screen's origin, so its client coordinates equal the
  // screen's. A captured mouse reports its true place, here 250, although the window is only 100
  // wide.
  EXPECT_EQ(GET_X_LPARAM(rec.log.back().lParam), 250);
  EXPECT_TRUE(rec.MessagesOf(b).empty());
  SetCapture(b);
  // No Pump comes before this check: the old holder must be told of the loss while SetCapture is
  // still running. The same holds for ReleaseCapture below.
  EXPECT_EQ(Names(rec.MessagesOf(a)), "MOUSEMOVE CAPTURECHANGED");
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(Names(rec.MessagesOf(b)), "CAPTURECHANGED");
  rec.log.clear();
  InjectMouseMove(50, 50);
  Pump();
  EXPECT_EQ(Names(rec.MessagesOf(a)), "MOUSEMOVE");
}

// One test's pointer must not hover over the next test's windows.
TEST_F(WinTest, ResettingTheLayerForgetsPointerAndCapture) {
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 150);
  SetCursorPos(40, 35);
  SetCapture(w);
  ResetWindowLayer();
  // The start value lies off the expected answer, so a GetCursorPos that reported success without
  // writing anything would be noticed.
  POINT p{-1, -1};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WinTest, TimersFollowTheVirtualClockAndQuitComesAfterPostedMessages) {
  HWND w = MakeWindow(WS_POPUP, 0, 0, 10, 10);
  SetTimer(w, 7, 100, nullptr);
  MSG m;
  // Time moves only when AdvanceClock is called, so the test neither sleeps nor depends on the
  // machine's speed. At this moment 0 of the timer's 100 ms have passed.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  Headless().AdvanceClock(100);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));  // next one is 100 ms away
  KillTimer(w, 7);
  Headless().AdvanceClock(500);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));

  PostQuitMessage(3);
  // The message is posted after the quit request and still comes out first. The quit request is
  // handed over only when no posted messages are left, and GetMessageW then returns FALSE with the
  // exit code 3 in wParam.
  PostMessageW(w, WM_USER, 1, 0);
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // Reading WM_QUIT uses the request up; a second one would end another message loop that nobody
  // asked to stop.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WinTest, NestedWaitsServeWindowMessagesButKeepTheQuitRequest) {
  // ProcessPendingMessages below has to run on the window layer alone here, so the pump is set
  // before anything is posted.
  SetMessagePump(PumpWindowMessages);  // the layer's own, without the application
  HWND w = MakeWindow(WS_POPUP, 0, 0, 10, 10);
  int seen = 0;
  WNDPROC inst = MakeObjectInstance([&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) ++seen;
    return DefWindowProcW(h, m, wp, lp);
  });
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(inst)));
  PostMessageW(w, WM_USER, 0, 0);
  PostQuitMessage(0);
  ProcessPendingMessages();
  EXPECT_EQ(seen, 1);
  MSG m;
  // The nested wait delivered WM_USER but must leave the quit request for the outer loop. If it
  // consumed WM_QUIT, the program's main loop would never learn that it should end.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  DestroyWindow(w);
  FreeObjectInstance(inst);
}

TEST_F(WinTest, CreationHookCanRefuseAWindowAndMonitorsComeFromTheBackend) {
  // The hook has to be a plain function, so its lambda can capture nothing. A static variable can
  // be read without a capture and lets the test change the answer while the hook is installed.
  static bool refuse = true;
  HHOOK hook = SetWindowsHookExW(
      WH_CBT, [](int code, WPARAM, LPARAM) -> LRESULT { return code == HCBT_CREATEWND && refuse ? 1 : 0; }, nullptr,
      0);
  // A non-zero answer to HCBT_CREATEWND forbids the creation, and CreateWindowExW then returns
  // null.
  EXPECT_EQ(MakeWindow(WS_POPUP, 0, 0, 10, 10), nullptr);
  refuse = false;
  EXPECT_NE(MakeWindow(WS_POPUP, 0, 0, 10, 10), nullptr);
  UnhookWindowsHookEx(hook);

  // Each entry gives the monitor's rectangle, its work area and whether it is the primary one. The
  // second is primary, so SM_CXSCREEN is 2720 - 800 = 1920 and SPI_GETWORKAREA reports its bottom,
  // 1040.
  Headless().SetMonitors({{RECT{0, 0, 800, 600}, RECT{0, 0, 800, 560}, false},
                          {RECT{800, 0, 2720, 1080}, RECT{800, 0, 2720, 1040}, true}});
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  // The point (100, 100) lies on the first monitor, the one that is not primary. The monitor found
  // from the window must therefore end at 800 and carry no primary flag.
  HWND onSecond = MakeWindow(WS_POPUP, 100, 100, 50, 50);
  MONITORINFO mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(onSecond, MONITOR_DEFAULTTONULL), &mi));
  EXPECT_EQ(mi.rcMonitor.right, 800);
  EXPECT_EQ(mi.dwFlags, 0u);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(work.bottom, 1040);
}

TEST_F(WinTest, TopmostWindowsStayAboveAndOwnedWindowsAboveTheirOwner) {
  // The topmost window is made first, so that three later windows have the chance to cover it. It
  // must still be in front after all of them have been created and after the owner is brought to
  // the top.
  HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, WS_EX_TOPMOST);
  HWND owner = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  HWND owned = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, owner);
  HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
  EXPECT_EQ(GetTopWindow(nullptr), top);
  BringWindowToTop(owner);
  EXPECT_EQ(GetActiveWindow(), owner);  // brought to top without SWP_NOACTIVATE: activated
  // Raising the owner has to carry its owned window along. The full order from the front is top,
  // owned, owner, other.
  EXPECT_EQ(GetWindow(top, GW_HWNDNEXT), owned);
  EXPECT_EQ(GetWindow(owned, GW_HWNDNEXT), owner);
  EXPECT_EQ(GetWindow(owner, GW_HWNDNEXT), other);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
  // Destroying the owner takes the owned window with it.
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_TRUE(IsWindow(other));
}

namespace {

struct ShowNote {
  HWND wnd;
  WPARAM shown;
  LPARAM why;
  bool visibleThen;  // the window's visibility when it was told
};
// ShowNoteProc is a plain function and has nowhere else to leave its notes. The test clears the
// list before each step it observes, or notes from the step before would be counted again.
std::vector<ShowNote> gShowNotes;

// The window's place in the z-order of the top-level windows, front first.
int ZIndex(HWND wnd) {
  int i = 0;
  for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT), ++i)
    if (h == wnd) return i;
  // A child window or a destroyed handle is not in the list of top-level windows and gives -1. For
  // the others a smaller number means nearer to the front.
  return -1;
}

// Visibility is sampled inside the handler, so a note shows whether the message came before or
// after the change. The test expects it before, both for hiding and for showing.
LRESULT ShowNoteProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SHOWWINDOW) gShowNotes.push_back(ShowNote{w, wp, lp, IsWindowVisible(w) != 0});
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

TEST_F(WinTest, MinimisingAnOwnerHidesItsOwnedWindowsAndRestoringBringsBackThoseItHid) {
  enum Meanwhile { kNothing, kHidden, kHiddenByPosition, kDestroyed, kShown };
  struct Case {
    const char* name;
    int minimize, restore;
    // The inner window is owned by the owned one, not by the minimised owner directly, so these
    // cases also check that hiding and restoring reach through a chain of owners.
    Meanwhile toInner;  // what the program does to the inner owned window while the owner is minimised
  } cases[] = {
      {"minimize, restore", SW_MINIMIZE, SW_RESTORE, kNothing},
      {"shown minimised, shown normal", SW_SHOWMINIMIZED, SW_SHOWNORMAL, kNothing},
      {"minimised without activation, maximised", SW_SHOWMINNOACTIVE, SW_SHOWMAXIMIZED, kNothing},
      {"inner hidden meanwhile", SW_MINIMIZE, SW_RESTORE, kHidden},
      {"inner hidden by its position meanwhile", SW_MINIMIZE, SW_RESTORE, kHiddenByPosition},
      {"inner destroyed meanwhile", SW_MINIMIZE, SW_RESTORE, kDestroyed},
      {"inner shown meanwhile", SW_MINIMIZE, SW_RESTORE, kShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND owner = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    HWND owned = MakeWindow(WS_POPUP | WS_VISIBLE, 120, 120, 50, 50, owner);
    HWND inner = MakeWindow(WS_POPUP | WS_VISIBLE, 140, 140, 50, 50, owned);  // owned through `owned`
    // This window was never shown, so the minimise does not hide it and the restore must not show
    // it. It separates "hidden by the minimise" from merely "owned and hidden".
    HWND hidden = MakeWindow(WS_POPUP, 160, 160, 50, 50, owner);              // hidden before the minimise
    HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 500, 500, 50, 50);
    HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, owner);
    // The procedure is installed after creation, so messages from creating and first showing the
    // windows leave no notes.
    for (HWND h : {owner, owned, inner, hidden, other, child})
      SetWindowLongPtrW(h, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&ShowNoteProc)));
    // With the activation on a window that is about to be hidden, the minimise is forced to move
    // it elsewhere, which is checked below.
    SetActiveWindow(inner);
    ASSERT_LT(ZIndex(inner), ZIndex(owned));
    gShowNotes.clear();

    ShowWindow(owner, c.minimize);
    EXPECT_TRUE(IsIconic(owner));
    EXPECT_FALSE(IsWindowVisible(owned));
    EXPECT_FALSE(IsWindowVisible(inner));
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsWindowVisible(other));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_NE(GetActiveWindow(), inner);
    // Each owned window shown was told, while still shown; nothing else was.
    ASSERT_EQ(gShowNotes.size(), 2u);
    for (const ShowNote& n : gShowNotes) {
      EXPECT_TRUE(n.wnd == owned || n.wnd == inner);
      EXPECT_EQ(n.shown, WPARAM(FALSE));
      EXPECT_EQ(n.why, SW_PARENTCLOSING);
      EXPECT_TRUE(n.visibleThen);
    }
    EXPECT_NE(gShowNotes[0].wnd, gShowNotes[1].wnd);

    switch (c.toInner) {
      case kNothing: break;
      case kHidden: ShowWindow(inner, SW_HIDE); break;
      case kHiddenByPosition:
        SetWindowPos(inner, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        break;
      case kDestroyed: DestroyWindow(inner); break;
      // Shown by the program before the restore, the inner window is already visible. It must
      // remain so, but it no longer counts as a window that the restore has to bring back.
      case kShown: ShowWindow(inner, SW_SHOWNA); break;
    }
    gShowNotes.clear();
    ShowWindow(owner, c.restore);
    EXPECT_FALSE(IsIconic(owner));
    EXPECT_TRUE(IsWindowVisible(owner));
    EXPECT_EQ(GetActiveWindow(), owner);  // the owned windows come back without the activation
    EXPECT_TRUE(IsWindowVisible(owned));
    // The inner window is back either because the restore showed it or because the program already
    // had. If the program hid or destroyed it meanwhile, the restore must respect that.
    EXPECT_EQ(IsWindowVisible(inner) != 0, c.toInner == kNothing || c.toInner == kShown);
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_TRUE(IsWindowVisible(other));
    // Only the windows brought back are told, before they show.
    std::vector<HWND> told;
    for (const ShowNote& n : gShowNotes) {
      // The order expected below covers the windows that come back with the owner, so notes about
      // the owner itself are left out.
      if (n.wnd == owner) continue;
      told.push_back(n.wnd);
      EXPECT_EQ(n.shown, WPARAM(TRUE));
      EXPECT_EQ(n.why, SW_PARENTOPENING);
      EXPECT_FALSE(n.visibleThen);
    }
    std::vector<HWND> expected{owned};
    if (c.toInner == kNothing) expected = {owned, inner};  // back first: their order in front of the owner stays
    EXPECT_EQ(told, expected);
    if (c.toInner == kNothing) {
      EXPECT_LT(ZIndex(inner), ZIndex(owned));
      EXPECT_LT(ZIndex(owned), ZIndex(owner));
    }
    // Destroying the owner also removes its child and the whole chain of owned windows, so only
    // the unrelated window needs a call of its own before the next case.
    for (HWND h : {owner, other}) DestroyWindow(h);
  }
}

TEST_F(WinTest, PrintDrawsFrameClientAndChildrenIntoAnyDCEvenWhenHidden) {
  HWND parent = MakeWindow(WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 0, 0, 208, 127);  // client at (4, 23)
  SetWindowLongPtrW(parent, GWLP_USERDATA, RGB(255, 0, 0));
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 20, 30, 40, 20, parent);
  SetWindowLongPtrW(child, GWLP_USERDATA, RGB(0, 0, 255));
  // The bitmap has the size of the whole window, so its pixels can be addressed in window
  // coordinates, frame included.
  TBitmap shot(208, 127);
  SendMessageW(parent, WM_PRINT, WPARAM(shot.Canvas()->Handle()),
               PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
  auto pixel = [&](int x, int y) {
    // Each pixel takes four bytes stored as blue, green, red and a fourth that is ignored here, so
    // the bytes are read in reverse to build a COLORREF.
    const auto* row = static_cast<const uint8_t*>(shot.ScanLine(y));
    return RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  };
  EXPECT_EQ(pixel(60, 8), GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(pixel(4 + 10, 23 + 10), RGB(255, 0, 0));
  // The child covers 20 to 60 across and 30 to 50 down in the client area. (25, 35) is inside it,
  // and (61, 35) just right of it shows the parent's red again.
  EXPECT_EQ(pixel(4 + 25, 23 + 35), RGB(0, 0, 255));
  EXPECT_EQ(pixel(4 + 61, 23 + 35), RGB(255, 0, 0));
  // With PRF_CHECKVISIBLE a hidden window prints nothing.
  TBitmap none(208, 127);
  SendMessageW(parent, WM_PRINT, WPARAM(none.Canvas()->Handle()), PRF_CHECKVISIBLE | PRF_NONCLIENT | PRF_CLIENT);
  // This is the red byte of pixel (60, 8), the caption pixel that the first print did fill. It
  // stays 0 because the parent was never shown.
  EXPECT_EQ(static_cast<const uint8_t*>(none.ScanLine(8))[60 * 4 + 2], 0);
}

TEST_F(WinTest, WindowRegionLimitsHitTestingAndDrawing) {
  HWND w = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(255, 0, 0));
  // The window takes over the region passed to it, so the test does not delete this one. The copy
  // made further down remains the test's own and is deleted.
  SetWindowRgn(w, CreateEllipticRgn(0, 0, 100, 100), TRUE);
  Pump();
  // The region is a circle of radius 50 around (50, 50). (3, 3) is about 66 pixels from the
  // centre, so it falls outside, and with no other window beneath it the answer is null.
  EXPECT_EQ(WindowFromPoint(POINT{3, 3}), nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{50, 50}), w);
  EXPECT_EQ(SurfacePixel(w, 50, 50), RGB(255, 0, 0));
  EXPECT_NE(SurfacePixel(w, 3, 3), RGB(255, 0, 0));
  // GetWindowRgn copies into a region that already exists, so an empty one is created first. An
  // ellipse is not a single rectangle, hence COMPLEXREGION.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(w, copy), COMPLEXREGION);
  DeleteObject(copy);
  SetWindowRgn(w, nullptr, TRUE);
  EXPECT_EQ(WindowFromPoint(POINT{3, 3}), w);
}

TEST_F(WinTest, LayeredWindowTakesItsPictureAndPlaceFromUpdateLayeredWindow) {
  HWND w = MakeWindow(WS_POPUP, 0, 0, 10, 10, nullptr, WS_EX_LAYERED);
  TBitmap src(40, 30);
  src.Canvas()->Brush()->SetColor(clBlue);
  EXPECT_TRUE(src.Canvas()->FillRect(Rect(0, 0, 40, 30)));
  POINT pos{200, 100}, origin{0, 0};
  SIZE size{40, 30};
  BLENDFUNCTION blend;
  blend.AlphaFormat = AC_SRC_ALPHA;
  // Position and size both come from this call: the window made as 10 x 10 at the origin becomes
  // 40 x 30 at (200, 100), so its bottom is 130. Pixel (39, 29) is the last one of the new
  // picture.
  ASSERT_TRUE(UpdateLayeredWindow(w, nullptr, &pos, &size, src.Canvas()->Handle(), &origin, 0, &blend, ULW_ALPHA));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.bottom, 130);
  EXPECT_EQ(SurfacePixel(w, 39, 29), RGB(0, 0, 255));
  DWORD flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(w, nullptr, nullptr, &flags));
  EXPECT_TRUE(flags & LWA_ALPHA);
  // The window created here lacks WS_EX_LAYERED, and for such a window the call must fail.
  EXPECT_FALSE(UpdateLayeredWindow(MakeWindow(WS_POPUP, 0, 0, 10, 10), nullptr, &pos, &size, nullptr, nullptr, 0,
                                   nullptr, 0));
}

TEST_F(WinTest, LeaveTrackingPostsOnceWhenTheMouseLeaves) {
  MessageRecorder rec;
  HWND a = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = MakeWindow(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  InjectMouseMove(50, 50);
  Pump();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = a;
  ASSERT_TRUE(TrackMouseEvent(&tme));
  rec.log.clear();
  // The request covers one departure. The first move to b makes a receive MOUSELEAVE and uses the
  // request up; the second visit to a ends without another.
  InjectMouseMove(60, 50);
  InjectMouseMove(250, 50);
  InjectMouseMove(60, 50);
  InjectMouseMove(250, 50);
  Pump();
  EXPECT_EQ(Names(rec.MessagesOf(a)), "MOUSEMOVE MOUSELEAVE MOUSEMOVE");
  EXPECT_EQ(Names(rec.MessagesOf(b)), "MOUSEMOVE MOUSEMOVE");
  // Asked for while the mouse is elsewhere: the leave comes at once.
  rec.log.clear();
  ASSERT_TRUE(TrackMouseEvent(&tme));
  // The leave message is posted, so it reaches the window and the log only once the queue is
  // pumped.
  Pump();
  EXPECT_EQ(Names(rec.MessagesOf(a)), "MOUSELEAVE");
}

TEST_F(WinTest, DroppedFilesReachTheAcceptingWindowWithTheirPoint) {
  HWND parent = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, parent);
  EXPECT_FALSE(InjectDropFiles({"/tmp/a.mp4"}, 120, 120));  // nobody accepts files yet
  DragAcceptFiles(parent, TRUE);
  HDROP got = nullptr;
  HWND receiver = nullptr;
  WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
  WNDPROC spy = MakeObjectInstance([&](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DROPFILES) {
      // The drop handle is kept and the message is not passed on, so the test can query the files
      // after delivery and decide itself when DragFinish releases them.
      got = reinterpret_cast<HDROP>(wp);
      receiver = h;
      return LRESULT(0);
    }
    return CallWindowProcW(old, h, m, wp, lp);
  });
  SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(spy)));
  // The child covers 110 to 160 on the screen in both directions and does not accept files, so the
  // drop goes up to its parent. The parent's client area starts at (100, 100), which turns (125,
  // 130) into (25, 30).
  ASSERT_TRUE(InjectDropFiles({"/tmp/a.mp4", "/tmp/folder"}, 125, 130));  // over the child
  Pump();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(receiver, parent);
  EXPECT_EQ(DragQueryFileW(got, 0xFFFFFFFF, nullptr, 0), 2u);
  char name[8];
  // With no buffer the call returns the length without the terminator: "/tmp/folder" has 11
  // characters. An 8 byte buffer has room for 7 of them plus the terminator, which leaves
  // "/tmp/fo".
  EXPECT_EQ(DragQueryFileW(got, 1, nullptr, 0), 11u);
  EXPECT_EQ(DragQueryFileW(got, 1, name, sizeof(name)), 7u);  // cut to the buffer
  EXPECT_STREQ(name, "/tmp/fo");
  POINT pt;
  EXPECT_TRUE(DragQueryPoint(got, &pt));
  EXPECT_EQ(pt.x, 25);
  EXPECT_EQ(pt.y, 30);
  DragFinish(got);
  EXPECT_EQ(DragQueryFileW(got, 0xFFFFFFFF, nullptr, 0), 0u);  // a finished drop is gone
  (void)child;
  // The old procedure goes back before the instance is freed, because the parent window is still
  // alive and may receive more messages.
  SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(old)));
  FreeObjectInstance(spy);
}

}  // namespace

namespace {

// Counts the show and hide notifications a display backend would map and unmap on.
class ShowCountingBackend : public THeadlessBackend {
 public:
  // Showing and hiding both raise the same counter, so an unchanged count proves that neither was
  // reported.
  void WindowShown(HWND, bool) override { ++shown; }
  int shown = 0;
};

// A premultiplied 32-bit picture, one colour and alpha per half (left, right).
std::unique_ptr<TBitmap> HalvesPicture(int w, int h, uint32_t left, uint32_t right) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf32bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint32_t*>(b->ScanLine(y));
    // Pixels are alpha, red, green, blue from the top byte down, with the colours already
    // multiplied by alpha: 0x80000080 is full blue at alpha 128. For an odd width the right half
    // gets the extra column.
    for (int x = 0; x < w; ++x) row[x] = x < w / 2 ? left : right;
  }
  return b;
}

// The null position leaves the window where it was created, while the picture sets its size. It is
// shown through SetWindowPos with SWP_NOACTIVATE, so the active window does not change.
void ShowPicture(HWND w, TBitmap& pic, BYTE alpha = 255) {
  POINT origin{0, 0};
  SIZE size{pic.Width(), pic.Height()};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
  UpdateLayeredWindow(w, nullptr, nullptr, &size, pic.Canvas()->Handle(), &origin, 0, &blend, ULW_ALPHA);
  SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

LRESULT TransparentHitProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return m == WM_NCHITTEST ? HTTRANSPARENT : DefWindowProcW(w, m, wp, lp);
}

// Destroys its window on the first message of the kind kept here.
UINT gDestroyOn = 0;
LRESULT DestroyingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == gDestroyOn) {
    // The window is gone by the time the caller gets its answer. Returning HTCLIENT makes the
    // reply look like an ordinary hit, so the caller has to check the window itself to notice.
    DestroyWindow(w);
    return HTCLIENT;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

TEST_F(WinTest, StyleWriteStoresVisibleWithoutShowingOrHiding) {
  auto backend = std::make_unique<ShowCountingBackend>();
  // The backend is handed over by the move below, so this plain pointer is the test's only way to
  // the counter. It is valid as long as that backend stays installed.
  ShowCountingBackend* spy = backend.get();
  SetWindowBackend(std::move(backend));
  HWND w = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(255, 0, 0));
  UpdateWindow(w);
  ASSERT_EQ(SurfacePixel(w, 5, 5), RGB(255, 0, 0));
  MessageRecorder rec;
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&PaintingProc)));
  const int shownBefore = spy->shown;

  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  SetWindowLongPtrW(w, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
  EXPECT_FALSE(IsWindowVisible(w));
  // Hidden by its style, the window paints nothing.
  SetWindowLongPtrW(w, GWLP_USERDATA, RGB(0, 255, 0));
  // The user data is green by now, so a pixel that is still red shows that UpdateWindow painted
  // nothing.
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(SurfacePixel(w, 5, 5), RGB(255, 0, 0));

  SetWindowLongPtrW(w, GWL_STYLE, style);
  EXPECT_TRUE(IsWindowVisible(w));
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  EXPECT_EQ(SurfacePixel(w, 5, 5), RGB(0, 255, 0));
  // Writing the style changed what IsWindowVisible answers, twice, yet the display backend was not
  // told. Only ShowWindow or SetWindowPos would announce it, along with the messages checked
  // below.
  EXPECT_EQ(spy->shown, shownBefore);
  for (UINT m : rec.MessagesOf(w)) EXPECT_TRUE(m != WM_SHOWWINDOW && m != WM_WINDOWPOSCHANGED) << MessageName(m);
}

TEST_F(WinTest, ClassBrushSetAfterRegistrationIsWhatEveryWindowOfTheClassErasesWith) {
  // A class of its own keeps the brush changes away from the windows of the shared class. With
  // DefWindowProcW as the procedure nothing paints over the background, so the pixels show the
  // erase brush directly.
  WNDCLASSEXW wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = "WinTestErase";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(uintptr_t(COLOR_WINDOW + 1));
  const ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  HWND a = CreateWindowExW(0, "WinTestErase", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, "WinTestErase", "", WS_POPUP | WS_VISIBLE, 50, 0, 40, 40, nullptr, nullptr, nullptr, nullptr);
  Pump();
  ASSERT_EQ(SurfacePixel(a, 5, 5), GetSysColor(COLOR_WINDOW));

  HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
  // The result is the previous value as it was stored, here the colour index plus one and not a
  // brush handle made from it. Setting through a and reading through b shows that the value
  // belongs to the class.
  EXPECT_EQ(SetClassLongPtrW(a, GCLP_HBRBACKGROUND, LONG_PTR(reinterpret_cast<uintptr_t>(red))), ULONG_PTR(COLOR_WINDOW + 1));
  EXPECT_EQ(GetClassLongPtrW(b, GCLP_HBRBACKGROUND), ULONG_PTR(reinterpret_cast<uintptr_t>(red)));
  // Nothing repaints by itself; the next erase of either window uses the new brush.
  EXPECT_EQ(SurfacePixel(b, 5, 5), GetSysColor(COLOR_WINDOW));
  InvalidateRect(a, nullptr, TRUE);
  InvalidateRect(b, nullptr, TRUE);
  Pump();
  EXPECT_EQ(SurfacePixel(a, 5, 5), RGB(200, 0, 0));
  EXPECT_EQ(SurfacePixel(b, 35, 35), RGB(200, 0, 0));
  WNDCLASSEXW info;
  ASSERT_TRUE(GetClassInfoExW(nullptr, "WinTestErase", &info));
  EXPECT_EQ(info.hbrBackground, red);

  // A system colour index + 1 is taken as that colour's brush, as at registration.
  SetClassLongPtrW(a, GCLP_HBRBACKGROUND, LONG_PTR(COLOR_BTNFACE + 1));
  InvalidateRect(a, nullptr, TRUE);
  Pump();
  EXPECT_EQ(SurfacePixel(a, 5, 5), GetSysColor(COLOR_BTNFACE));

  // Read-only and unknown indices, and unknown windows, change nothing and answer 0.
  EXPECT_EQ(GetClassLongPtrW(a, GCW_ATOM), ULONG_PTR(atom));
  EXPECT_EQ(SetClassLongPtrW(a, GCW_ATOM, 1), 0u);
  EXPECT_EQ(GetClassLongPtrW(a, GCW_ATOM), ULONG_PTR(atom));
  EXPECT_EQ(SetClassLongPtrW(a, 12345, 1), 0u);
  EXPECT_EQ(GetClassLongPtrW(nullptr, GCLP_HBRBACKGROUND), 0u);
  DestroyWindow(a);
  DestroyWindow(b);
  // The brush is deleted last: the class has already been switched to a system colour, and both
  // windows that erased with it are gone.
  DeleteObject(red);
}

TEST_F(WinTest, ClickThroughWindowsLeaveTheMouseToTheWindowBelow) {
  MessageRecorder rec;
  HWND form = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
  HWND marked = MakeWindow(WS_POPUP, 0, 0, 200, 100, nullptr, WS_EX_LAYERED | WS_EX_TRANSPARENT);
  auto solid = HalvesPicture(200, 100, 0xFF0000FF, 0xFF0000FF);
  ShowPicture(marked, *solid);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), form);
  // The picture stays opaque. Dropping WS_EX_TRANSPARENT alone makes the window take the mouse
  // again.
  SetWindowLongPtrW(marked, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), marked);
  DestroyWindow(marked);

  // Per-pixel alpha: the clear half lets the mouse through, the opaque half takes it.
  HWND halves = MakeWindow(WS_POPUP, 0, 0, 200, 100, nullptr, WS_EX_LAYERED);
  auto pic = HalvesPicture(200, 100, 0x00000000, 0xFF00FF00);
  ShowPicture(halves, *pic);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), form);
  EXPECT_EQ(WindowFromPoint(POINT{150, 20}), halves);
  DestroyWindow(halves);

  // A top-level window answering HTTRANSPARENT hands the click to the one beneath.
  HWND passing = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
  SetWindowLongPtrW(passing, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&TransparentHitProc)));
  // WindowFromPoint does not follow the HTTRANSPARENT answer and still names the upper window. The
  // injected click does follow it, which is why the two results differ.
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), passing);
  rec.log.clear();
  InjectMouseButton(TMouseButton::Left, true, 20, 20);
  InjectMouseButton(TMouseButton::Left, false, 20, 20);
  Pump();
  std::vector<UINT> got = rec.MessagesOf(form);
  EXPECT_NE(std::find(got.begin(), got.end(), UINT(WM_LBUTTONDOWN)), got.end()) << Names(got);
  for (UINT m : rec.MessagesOf(passing)) EXPECT_TRUE(m != WM_LBUTTONDOWN && m != WM_NCLBUTTONDOWN);
}

TEST_F(WinTest, AWindowItsHitTestOrCursorDestroysTakesNoMouse) {
  MessageRecorder rec;
  HWND below = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
  for (UINT on : {UINT(WM_NCHITTEST), UINT(WM_SETCURSOR)}) {
    for (bool press : {false, true}) {
      SCOPED_TRACE(testing::Message() << Names({on}) << (press ? " press" : " move"));
      HWND top = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100);
      SetWindowLongPtrW(top, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&DestroyingProc)));
      // It is set after the window exists and cleared before Pump, so the window must be destroyed
      // during the injection itself, while the input layer is still working with its handle.
      gDestroyOn = on;
      rec.log.clear();
      if (press) {
        InjectMouseButton(TMouseButton::Left, true, 20, 20);
        // The release is injected as well, so that no button remains pressed when the next round
        // starts.
        InjectMouseButton(TMouseButton::Left, false, 20, 20);
      } else {
        InjectMouseMove(20, 20);
      }
      gDestroyOn = 0;
      Pump();
      EXPECT_FALSE(IsWindow(top));
      // The press went nowhere: not to the window beneath the one that went.
      for (UINT m : rec.MessagesOf(below)) EXPECT_NE(m, UINT(WM_LBUTTONDOWN));
    }
  }
  DestroyWindow(below);
}

TEST_F(WinTest, ScreenDcShowsTheComposedWindowsAndKeepsNothingDrawn) {
  Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 400, 300}, RECT{0, 0, 400, 280}, true}});
  HWND back = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 260, 100);
  SetWindowLongPtrW(back, GWLP_USERDATA, RGB(255, 0, 0));
  UpdateWindow(back);
  // Left half clear, right half blue at alpha 128 (premultiplied).
  HWND glass = MakeWindow(WS_POPUP, 100, 0, 200, 100, nullptr, WS_EX_LAYERED);
  auto pic = HalvesPicture(200, 100, 0x00000000, 0x80000080);
  ShowPicture(glass, *pic);
  HWND hidden = MakeWindow(WS_POPUP, 0, 200, 50, 50);
  SetWindowLongPtrW(hidden, GWLP_USERDATA, RGB(0, 255, 0));
  // A region cuts the corner of a green window open.
  HWND cut = MakeWindow(WS_POPUP | WS_VISIBLE, 300, 200, 50, 50);
  SetWindowLongPtrW(cut, GWLP_USERDATA, RGB(0, 255, 0));
  // The region is relative to the window, which stands at (300, 200). (305, 205) is (5, 5) inside
  // it and is cut away, while (320, 220) is (20, 20) and remains.
  SetWindowRgn(cut, CreateRectRgn(10, 10, 50, 50), TRUE);
  UpdateWindow(cut);

  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The glass window's blue half covers x from 200 to 300 and the back window ends at 260. At
  // alpha 128 the red below keeps 255 - 128 = 127 and the picture adds its blue 128. At x = 290
  // there is only the black desktop to shine through.
  struct Probe {
    int x, y;
    COLORREF want;
  } probes[] = {
      {10, 10, RGB(255, 0, 0)},     // the back window alone
      {150, 10, RGB(255, 0, 0)},    // under the clear half
      {250, 10, RGB(127, 0, 128)},  // red through blue at alpha 128
      {290, 10, RGB(0, 0, 128)},    // the same over the black desktop
      {20, 220, RGB(0, 0, 0)},      // a hidden window shows nothing
      {305, 205, RGB(0, 0, 0)},     // outside the region
      {320, 220, RGB(0, 255, 0)},
  };
  for (const Probe& p : probes) EXPECT_EQ(GetPixel(dc, p.x, p.y), p.want) << p.x << "," << p.y;
  RECT all{0, 0, 400, 300};
  // The screen DC shows a composed picture, not the windows' own surfaces. The white fill must not
  // reach the back window, nor appear in a DC fetched afterwards.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(SurfacePixel(back, 10, 10), RGB(255, 0, 0));
  dc = GetDC(nullptr);
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(255, 0, 0));
  ReleaseDC(nullptr, dc);
}

TEST_F(WinTest, InvalidationWithoutAWindowReachesEveryTopLevelWindowItMeets) {
  MessageRecorder rec;
  HWND a = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
  HWND b = MakeWindow(WS_POPUP | WS_VISIBLE, 200, 0, 100, 100);
  HWND framed = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 200, 200, 150);
  // New windows still have their first painting outstanding. It is done here so that the update
  // rectangles read below come from the invalidation alone.
  for (HWND h : {a, b, framed}) UpdateWindow(h);
  // Without a window the rectangle is in screen coordinates. Window a keeps 50 to 100 of it, b at
  // x = 200 sees its own first 50 pixels, and the framed window, which starts at y = 200, is not
  // touched.
  RECT r{50, 50, 250, 60};
  InvalidateRect(nullptr, &r, TRUE);
  RECT ua, ub, uf;
  GetUpdateRect(a, &ua, FALSE);
  GetUpdateRect(b, &ub, FALSE);
  const RECT wantA{50, 50, 100, 60}, wantB{0, 50, 50, 60};
  EXPECT_TRUE(EqualRect(&ua, &wantA));
  EXPECT_TRUE(EqualRect(&ub, &wantB));
  EXPECT_FALSE(GetUpdateRect(framed, &uf, FALSE));

  rec.log.clear();
  // RDW_FRAME adds the frame to what is redrawn, hence the WM_NCPAINT. RDW_UPDATENOW paints before
  // the call returns, so the update regions are empty without a Pump.
  RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW);
  for (HWND h : {a, b, framed}) EXPECT_FALSE(GetUpdateRect(h, &uf, FALSE));
  std::vector<UINT> got = rec.MessagesOf(framed);
  EXPECT_NE(std::find(got.begin(), got.end(), UINT(WM_NCPAINT)), got.end()) << Names(got);
}

namespace {
// Answers WM_GETMINMAXINFO with its own maximised place when one is set.
std::optional<std::pair<POINT, POINT>> gMaxPlace;
MINMAXINFO gAskedDefaults{};
LRESULT MaxPlaceProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GETMINMAXINFO) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
    // The structure arrives filled with the defaults. They are copied before the answer overwrites
    // them, so the test can check what the window was offered.
    gAskedDefaults = *mmi;
    if (gMaxPlace) {
      mmi->ptMaxPosition = gMaxPlace->first;
      mmi->ptMaxSize = gMaxPlace->second;
    }
    return 0;
  }
  return PaintingProc(w, m, wp, lp);
}
TEST_F(WinTest, NoWindowIsGivenTheDesktopsHandle) {
  // Walking a childless window's children must end there, never at the top-level windows.
  std::vector<HWND> made;
  // All the windows are kept until the end, so the handles are distinct and none can be handed out
  // twice during the loop.
  for (int i = 0; i < 12; ++i) {
    made.push_back(MakeWindow(WS_POPUP, 0, 0, 10, 10));
    EXPECT_NE(made.back(), GetDesktopWindow());
    EXPECT_EQ(GetTopWindow(made.back()), nullptr);
  }
  for (HWND w : made) DestroyWindow(w);
}

}  // namespace

TEST_F(WinTest, MaximisingTakesThePlaceTheWindowAnswersToGetMinMaxInfo) {
  // A work area that does not start at the screen's corner (a panel at the top).
  Headless().SetMonitors({{RECT{0, 0, 1024, 768}, RECT{0, 30, 1024, 768}, true}});
  struct Case {
    const char* name;
    DWORD style;
    std::optional<std::pair<POINT, POINT>> answer;
    RECT expected;
  };
  // The work area is (0, 30) to (1024, 768), and the answer is an offset from its corner followed
  // by a size. For "answered" the left is 0 - 6 = -6 and the top 30 + 20 = 50; adding 1036 and 724
  // gives 1030 and 774.
  const Case cases[] = {
      // Defaults: the work area grown by the frame on every side.
      {"sizeable", WS_OVERLAPPEDWINDOW, std::nullopt, RECT{-4, 26, 1028, 772}},
      {"dialog frame", WS_POPUP | WS_CAPTION | WS_SYSMENU, std::nullopt, RECT{-3, 27, 1027, 771}},
      {"no frame", WS_POPUP, std::nullopt, RECT{0, 30, 1024, 768}},
      // The window's own answer, counted from the work area's corner.
      {"answered", WS_OVERLAPPEDWINDOW, std::make_pair(POINT{-6, 20}, POINT{1036, 724}), RECT{-6, 50, 1030, 774}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gMaxPlace = c.answer;
    HWND w = MakeWindow(c.style, 100, 120, 300, 200);
    // The procedure is installed after creation, so the question asked while creating the window
    // is not answered here, and the window keeps the size it was given.
    SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&MaxPlaceProc)));
    ShowWindow(w, SW_SHOWMAXIMIZED);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
    EXPECT_TRUE(IsZoomed(w));
    // Restoring gives the window its place from before.
    ShowWindow(w, SW_RESTORE);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    DestroyWindow(w);
  }
  EXPECT_EQ(gAskedDefaults.ptMaxPosition.x, -4);  // the last window was sizeable
  // The work area is 768 - 30 = 738 high, and the sizeable frame adds 4 above and 4 below.
  EXPECT_EQ(gAskedDefaults.ptMaxSize.y, 738 + 8);

  // Maximised again, a maximised window takes the place its answer gives now; its normal place stays.
  gMaxPlace.reset();
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW, 100, 120, 300, 200);
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&MaxPlaceProc)));
  ShowWindow(w, SW_SHOWMAXIMIZED);
  // The answer changes while the window is already maximised. Its top becomes 30 + 16 = 46 and its
  // bottom 46 + 722 = 768.
  gMaxPlace = std::make_pair(POINT{-4, 16}, POINT{1032, 722});
  ShowWindow(w, SW_SHOWMAXIMIZED);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.top, 46);
  EXPECT_EQ(r.bottom, 768);
  EXPECT_TRUE(IsZoomed(w));
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.top, 120);
  DestroyWindow(w);
  // The answer is global and would otherwise outlast this test.
  gMaxPlace.reset();
}

// A restore from minimised gives back the state the window had before it was minimised; a restore from
// maximised, or a normal show, the normal place it had before it was maximised.
TEST_F(WinTest, RestoreFromMinimisedGivesBackTheStateBeforeIt) {
  const RECT normal{100, 120, 400, 320};
  // Both routes must behave alike: the direct call, and the system command that a menu or a
  // caption button would send.
  const auto restore = [](HWND w, bool bySysCommand) {
    if (bySysCommand)
      SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    else
      ShowWindow(w, SW_RESTORE);
  };
  const auto place = [](HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return std::tuple(r.left, r.top, r.right, r.bottom);
  };
  const auto normalPlace = std::tuple(normal.left, normal.top, normal.right, normal.bottom);
  for (const bool bySysCommand : {false, true}) {
    SCOPED_TRACE(bySysCommand ? "WM_SYSCOMMAND SC_RESTORE" : "ShowWindow SW_RESTORE");
    HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 120, 300, 200);
    ShowWindow(w, SW_MAXIMIZE);
    // The maximised place is recorded, not calculated, because this test does not set the
    // monitors. The ASSERT that follows makes sure it can be told apart from the normal place.
    const auto maximised = place(w);
    ASSERT_NE(maximised, normalPlace);
    ShowWindow(w, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(w));
    // The first restore only undoes the minimise and lands in the maximised state. It takes the
    // second one below to reach the normal place.
    restore(w, bySysCommand);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_TRUE(IsZoomed(w));
    EXPECT_EQ(place(w), maximised);
    restore(w, bySysCommand);
    EXPECT_FALSE(IsZoomed(w));
    EXPECT_EQ(place(w), normalPlace);
    // Minimised from normal it comes back normal, though it was maximised once.
    ShowWindow(w, SW_MINIMIZE);
    restore(w, bySysCommand);
    EXPECT_FALSE(IsZoomed(w));
    EXPECT_FALSE(IsIconic(w));
    EXPECT_EQ(place(w), normalPlace);
    // A normal show of a window minimised while maximised asks for the normal state.
    ShowWindow(w, SW_MAXIMIZE);
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_SHOWNORMAL);
    EXPECT_FALSE(IsZoomed(w));
    EXPECT_EQ(place(w), normalPlace);
    DestroyWindow(w);
  }
}

namespace {

// The shadow is requested by the class style, so these windows need a class of their own. The
// window is returned hidden, with blue as its colour, and has no shadow until a test shows it.
HWND MakeShadowedWindow(int x, int y, int w, int h) {
  WNDCLASSEXW wc;
  wc.style = CS_DROPSHADOW;
  wc.lpfnWndProc = PaintingProc;
  wc.lpszClassName = "ShadowedTestWindow";
  RegisterClassExW(&wc);
  HWND wnd = CreateWindowExW(0, "ShadowedTestWindow", "", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(wnd, GWLP_USERDATA, RGB(0, 0, 255));
  return wnd;
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Where the shadow is, and whether it lies directly behind its window.
struct ShadowState {
  bool shown = false;
  RECT rect{};
  bool behind = false;
};
ShadowState ShadowOf(HWND w) {
  ShadowState s;
  HWND shadow = GetDropShadowWindow(w);
  // Without a shadow window the defaults remain: not shown, an empty rectangle, not behind.
  if (!shadow) return s;
  s.shown = IsWindowVisible(shadow);
  GetWindowRect(shadow, &s.rect);
  s.behind = GetWindow(w, GW_HWNDNEXT) == shadow;
  return s;
}

}  // namespace

TEST_F(WinTest, DropShadowFollowsItsWindowAndLetsTheMouseThrough) {
  Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 400, 300}, RECT{0, 0, 400, 280}, true}});
  HWND back = MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
  SetWindowLongPtrW(back, GWLP_USERDATA, RGB(255, 255, 255));
  UpdateWindow(back);
  HWND w = MakeShadowedWindow(50, 40, 100, 60);
  EXPECT_EQ(GetDropShadowWindow(w), nullptr);  // hidden: no shadow yet
  ShowWindow(w, SW_SHOWNOACTIVATE);
  UpdateWindow(w);
  const int d = DROPSHADOW_OFFSET;
  ShadowState s = ShadowOf(w);
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(Text(s.rect), Text(RECT{50 + d, 40 + d, 150 + d, 100 + d}));
  EXPECT_TRUE(s.behind);
  // Dark on the white window below, fading out at its outer edge; the window itself stays on top.
  HDC dc = GetDC(nullptr);
  // The window ends at x = 150, so these two pixels are in the shadow only: one near the window
  // and one in the shadow's last column. Black over white gives a grey, hence equal red and blue.
  const COLORREF inside = GetPixel(dc, 150 + 2, 70), edge = GetPixel(dc, 150 + d - 1, 70);
  EXPECT_LT(GetRValue(inside), 200);
  EXPECT_EQ(GetRValue(inside), GetBValue(inside));
  EXPECT_GT(GetRValue(edge), GetRValue(inside));
  EXPECT_LT(GetRValue(edge), 255);
  EXPECT_EQ(GetPixel(dc, 148, 70), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 100, 100 + d + 2), RGB(255, 255, 255));  // nothing below the shadow
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(WindowFromPoint(POINT{152, 70}), back);

  // The steps build on each other. The move takes the window to (10, 20) and the next step sizes
  // it to 30 x 30 there, so from then on the shadow is expected at 10 to 40 by 20 to 50, shifted
  // by d.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool shown;
    RECT rect;
  } steps[] = {
      {"moved", [&] { SetWindowPos(w, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }, true,
       RECT{10 + d, 20 + d, 110 + d, 80 + d}},
      {"sized", [&] { SetWindowPos(w, nullptr, 0, 0, 30, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }, true,
       RECT{10 + d, 20 + d, 40 + d, 50 + d}},
      {"another window on top, then this one", [&] {
         BringWindowToTop(back);
         SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
       }, true, RECT{10 + d, 20 + d, 40 + d, 50 + d}},
      {"hidden", [&] { ShowWindow(w, SW_HIDE); }, false, RECT{10 + d, 20 + d, 40 + d, 50 + d}},
      {"shown again", [&] { ShowWindow(w, SW_SHOWNOACTIVATE); }, true, RECT{10 + d, 20 + d, 40 + d, 50 + d}},
  };
  for (const Step& st : steps) {
    st.act();
    s = ShadowOf(w);
    EXPECT_EQ(s.shown, st.shown) << st.what;
    // For a hidden shadow the place and order are not compared, so the rectangle given for
    // "hidden" has no effect.
    if (st.shown) {
      EXPECT_EQ(Text(s.rect), Text(st.rect)) << st.what;
      EXPECT_TRUE(s.behind) << st.what;
    }
  }

  // The class decides: without the style the shadow goes, with it it comes back.
  const ULONG_PTR cs = GetClassLongPtrW(w, GCL_STYLE);
  SetClassLongPtrW(w, GCL_STYLE, LONG_PTR(cs & ~ULONG_PTR(CS_DROPSHADOW)));
  EXPECT_EQ(GetDropShadowWindow(w), nullptr);
  SetClassLongPtrW(w, GCL_STYLE, LONG_PTR(cs));
  EXPECT_TRUE(ShadowOf(w).shown);

  // A layered window made wholly transparent casts none.
  SetWindowLongPtrW(w, GWL_EXSTYLE, WS_EX_LAYERED);
  // Alpha 0 makes the window wholly transparent and its shadow must vanish. At 200 the window can
  // be seen again and the shadow returns.
  SetLayeredWindowAttributes(w, 0, 0, LWA_ALPHA);
  EXPECT_FALSE(ShadowOf(w).shown);
  SetLayeredWindowAttributes(w, 0, 200, LWA_ALPHA);
  EXPECT_TRUE(ShadowOf(w).shown);

  // The handle is fetched while the window still exists, since afterwards there is nothing left to
  // ask for it.
  HWND shadow = GetDropShadowWindow(w);
  DestroyWindow(w);
  EXPECT_FALSE(IsWindow(shadow));
}

namespace {

// A cursor file of one w x h 32-bit picture: opaque black in the top half,
// clear below, and its hot spot. Without alpha its pixels are 0x203040 and
// only the mask (hiding the lower half) tells what shows.
std::vector<uint8_t> CursorFileBytes(int w, int h, int hotX, int hotY, bool alpha = true) {
  std::vector<uint8_t> out;
  // Values are written low byte first, as the file format needs: 0x0102 becomes 02 01. put32
  // relies on this by writing its low half first.
  auto put16 = [&](int v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(int(v & 0xFFFF));
    put16(int(v >> 16));
  };
  // The mask has one bit per pixel and each row is padded to 32 bits. Widths 16 and 20 both give 4
  // bytes, but at 20 the last 12 bits are padding.
  const int stride = (w + 31) / 32 * 4;
  // For 16 x 16 this is a 40 byte header, 1024 bytes of pixels and 64 of mask, 1128 in all. With
  // the 22 bytes before it the file is 1150 bytes long.
  const uint32_t image = 40 + uint32_t(w * h * 4 + stride * h);
  put16(0), put16(2), put16(1);
  out.push_back(uint8_t(w)), out.push_back(uint8_t(h)), out.push_back(0), out.push_back(0);
  // In a cursor entry the hot spot takes the two fields that an icon uses for planes and bit
  // count. The picture starts at 22, after the 6 byte file header and this one 16 byte entry.
  put16(hotX), put16(hotY), put32(image), put32(22);
  // The header states twice the height because it counts the picture and the mask together.
  put32(40), put32(uint32_t(w)), put32(uint32_t(2 * h)), put16(1), put16(32), put32(0), put32(image - 40);
  put32(0), put32(0), put32(0), put32(0);
  for (int y = h - 1; y >= 0; --y)  // bottom row first
    for (int x = 0; x < w; ++x) put32(!alpha ? 0x203040u : y < h / 2 ? 0xFF000000u : 0u);
  // A set mask bit hides its pixel, so the rows of the upper half are 0x00 and the rest 0xFF.
  for (int y = h - 1; y >= 0; --y)
    for (int i = 0; i < stride; ++i) out.push_back(y < h / 2 ? 0x00 : 0xFF);
  return out;
}

}  // namespace

TEST_F(WinTest, ProgramCursorResourceLoadsWithItsPictureAndHotSpot) {
  // The bytes are static because the registered resource refers to them in place:
  // LoadResourceBytes is expected to return this same pointer, so they must outlive the test.
  static const std::vector<uint8_t> file = CursorFileBytes(16, 16, 3, 12);
  RegisterResource("TESTCURSOR", RT_GROUP_CURSOR, file.data(), file.size());
  HINSTANCE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  // The lower case name must find the resource registered in upper case. The type belongs to the
  // key as well, so asking for RT_RCDATA below finds nothing.
  HRSRC r = FindResourceW(program, "testcursor", RT_GROUP_CURSOR);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(program, r), file.size());
  EXPECT_EQ(LoadResourceBytes(program, r), file.data());
  EXPECT_EQ(FindResourceW(program, "TESTCURSOR", RT_RCDATA), nullptr);
  EXPECT_EQ(LoadCursorW(program, "NOSUCHCURSOR"), nullptr);
  EXPECT_EQ(LoadCursorW(nullptr, "TESTCURSOR"), nullptr);  // not a system cursor

  HCURSOR c = LoadCursorW(program, "TESTCURSOR");
  ASSERT_NE(c, nullptr);
  SetCursor(c);
  EXPECT_EQ(Headless().CursorShape(), -1);
  const TCursorPicture& p = Headless().CursorPicture();
  EXPECT_EQ(p.Width, 16);
  EXPECT_EQ(p.Height, 16);
  EXPECT_EQ(p.HotX, 3);
  EXPECT_EQ(p.HotY, 12);
  ASSERT_EQ(p.Pixels.size(), 256u);
  // Pixels are stored row by row from the top, so the index is row * width + column; this is row
  // 2, column 5.
  EXPECT_EQ(p.Pixels[2 * 16 + 5], 0xFF000000u);  // top half: opaque black
  EXPECT_EQ(p.Pixels[12 * 16 + 5] >> 24, 0u);    // bottom half: clear
  // Another cursor is set before the loaded one is destroyed, so that it is no longer in use at
  // that point.
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(Headless().CursorShape(), 32512);
  EXPECT_TRUE(DestroyCursor(c));

  // No alpha in a picture 20 wide (its mask rows are padded): the mask decides.
  const std::vector<uint8_t> plain = CursorFileBytes(20, 16, 0, 0, false);
  c = CreateCursorFromFileBytes(plain.data(), plain.size());
  ASSERT_NE(c, nullptr);
  SetCursor(c);
  const TCursorPicture& q = Headless().CursorPicture();
  ASSERT_EQ(q.Pixels.size(), 320u);
  // The columns lie on both sides of the mask's byte boundaries, plus the first and the last one,
  // where a wrong bit order or row length would show. The visible pixels get alpha 255 added to
  // their 0x203040.
  for (int x : {0, 7, 8, 15, 16, 19}) {
    EXPECT_EQ(q.Pixels[2 * 20 + x], 0xFF203040u) << x;
    EXPECT_EQ(q.Pixels[12 * 20 + x] >> 24, 0u) << x;
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_TRUE(DestroyCursor(c));

  // Broken files make no cursor.
  struct Broken {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"cut inside its picture", [](std::vector<uint8_t>& b) { b.resize(b.size() - 40); }},
      {"an icon, not a cursor", [](std::vector<uint8_t>& b) { b[2] = 1; }},
      {"picture beyond the end", [](std::vector<uint8_t>& b) { b[18] = 0xF0; }},
      {"8-bit picture", [](std::vector<uint8_t>& b) { b[22 + 14] = 8; }},
      {"no entries", [](std::vector<uint8_t>& b) { b[4] = 0; }},
  };
  for (const Broken& k : cases) {
    // Each case spoils a fresh copy of the file that loaded correctly above, so a refusal can only
    // come from that one change. For example, moving the picture's offset from 22 to 240 makes it
    // end at 1368 in a file of 1150 bytes.
    std::vector<uint8_t> b = file;
    k.spoil(b);
    EXPECT_EQ(CreateCursorFromFileBytes(b.data(), b.size()), nullptr) << k.what;
  }
}
