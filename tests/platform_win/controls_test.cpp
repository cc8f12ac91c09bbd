// The standard controls and what they stand on: system queries, scroll bars,
// buttons, statics, edits, icons and cursors. Input is injected through the
// headless backend; surfaces are checked at a few telling pixels.

#include <functional>
#include <string>

#include "tests/platform_win/ControlsFixture.h"

namespace {

// ---- System queries ----

TEST_F(ControlsTest, SystemQueriesAnswerDocumentedDefaultsAndColoursCanBeOverridden) {
  // The last pair asks for an index the table does not know: the answer is 0, not a failure.
  for (auto [index, value] : std::vector<std::pair<int, int>>{
           {SM_CXVSCROLL, 17}, {SM_CYHSCROLL, 17}, {SM_CXHSCROLL, 17}, {SM_CYVSCROLL, 17}, {SM_CXSMICON, 16},
           {SM_CYSMICON, 16}, {SM_CXICON, 32}, {SM_CYMENU, 20}, {SM_CYCAPTION, 19}, {12345, 0}})
    EXPECT_EQ(GetSystemMetrics(index), value) << index;

  NONCLIENTMETRICSW ncm;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0));
  EXPECT_EQ(ncm.iScrollWidth, 17);
  EXPECT_STRNE(ncm.lfMessageFont.lfFaceName, "");
  ANIMATIONINFO ai;
  // The local value is overwritten with 0 between the set and the get, so the 1 checked below can
  // only have come from the stored setting.
  ai.iMinAnimate = 1;
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETANIMATION, sizeof(ai), &ai, 0));
  ai.iMinAnimate = 0;
  SystemParametersInfoW(SPI_GETANIMATION, sizeof(ai), &ai, 0);
  EXPECT_EQ(ai.iMinAnimate, 1);
  BOOL on = FALSE;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &on, 0));
  EXPECT_TRUE(on);
  // An action the call does not know is refused with FALSE, so callers can tell it from a setting
  // that is merely off.
  EXPECT_FALSE(SystemParametersInfoW(0x7777, 0, &on, 0));
  RECT work{0, 0, 1024, 700};
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETWORKAREA, 0, &work, 0));
  RECT now;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &now, 0);
  EXPECT_EQ(now.bottom, 700);

  // The override answers first, for colours and brushes alike; the rest keep the table.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // It is static so that the captureless lambda below can name it.
  static HBRUSH given = CreateSolidBrush(RGB(1, 2, 3));
  // A query for a colour alone passes a null brush pointer, so the override must test b before
  // writing through it. Returning false hands the index back to the built-in table.
  SetSysColorOverride([](int index, COLORREF* c, HBRUSH* b) {
    if (index == COLOR_BTNFACE) *c = RGB(10, 20, 30);
    else if (index == COLOR_WINDOW && b) *c = RGB(1, 2, 3), *b = given;
    else return false;
    return true;
  });
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(10, 20, 30));
  EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), given);
  // For the button face the override sets only the colour and leaves *b alone. The brush handed
  // out must still carry that colour, so its LOGBRUSH is read back rather than its handle
  // compared.
  LOGBRUSH lb;
  GetObject(GetSysColorBrush(COLOR_BTNFACE), sizeof(lb), &lb);
  EXPECT_EQ(lb.lbColor, RGB(10, 20, 30));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  // An override that answers the colour but declines the brush leaves the system's brush.
  SetSysColorOverride(nullptr);
  // This must be fetched while no override is installed, since it is the handle that the declined
  // brush query is compared with below.
  HBRUSH systemWindow = GetSysColorBrush(COLOR_WINDOW);
  // The two kinds of query are told apart by b: the colour query gets RGB(9, 9, 9), while the
  // brush query is declined and falls through to the system's own handle.
  SetSysColorOverride([](int index, COLORREF* c, HBRUSH* b) {
    if (index != COLOR_WINDOW || b) return false;
    *c = RGB(9, 9, 9);
    return true;
  });
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(9, 9, 9));
  EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), systemWindow);
  SetSysColorOverride(nullptr);
  // The face colour was saved before the first override, so this shows that clearing with nullptr
  // brings the table's value back.
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), face);

  // Pens: the colour passes through the override; style and width stay.
  SetPenColorOverride([](COLORREF c) { return c == RGB(192, 192, 192) ? RGB(5, 6, 7) : c; });
  LOGPEN lp;
  HPEN pen = CreatePen(PS_DASH, 3, RGB(192, 192, 192));
  GetObject(pen, sizeof(lp), &lp);
  EXPECT_EQ(lp.lopnColor, RGB(5, 6, 7));
  EXPECT_EQ(lp.lopnStyle, UINT(PS_DASH));
  EXPECT_EQ(lp.lopnWidth.x, 3);
  DeleteObject(pen);
  // This colour is one the override returns unchanged, which shows that pens are not recoloured
  // wholesale.
  pen = CreatePen(PS_SOLID, 1, RGB(1, 1, 1));
  GetObject(pen, sizeof(lp), &lp);
  EXPECT_EQ(lp.lopnColor, RGB(1, 1, 1));
  DeleteObject(pen);
  SetPenColorOverride(nullptr);
  // The same grey that was mapped to RGB(5, 6, 7) above now stays as it is, because the override
  // is gone.
  pen = CreatePen(PS_SOLID, 1, RGB(192, 192, 192));
  GetObject(pen, sizeof(lp), &lp);
  EXPECT_EQ(lp.lopnColor, RGB(192, 192, 192));
  DeleteObject(pen);
  // An index outside the table gives a null brush and colour 0. A caller cannot tell that 0 from
  // black, so only the brush query reveals a bad index.
  EXPECT_EQ(GetSysColorBrush(99), nullptr);
  EXPECT_EQ(GetSysColor(99), 0u);
}

// ---- Scroll bars ----

TEST_F(ControlsTest, FrameScrollBarsTakeRoomShowAsNeededAndHitTest) {
  // Both bars are cut out of the window's own size: 200 x 150 leaves a client area of 183 x 133.
  HWND w = Make(kParentClass, WS_VSCROLL | WS_HSCROLL, 10, 10, 200, 150);
  RECT c;
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, 200 - 17);
  EXPECT_EQ(c.bottom, 150 - 17);
  // WM_NCHITTEST takes screen coordinates: the parent's 100, the child's offset of 10, then a
  // point inside the window. Here x 190 lies in the bar's strip from 183 to 200.
  POINT p{100 + 10 + 190, 100 + 10 + 50};
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, PointToLParam(p)), HTVSCROLL);
  // Likewise y 145 lies in the horizontal bar's strip from 133 to 150.
  p = POINT{100 + 10 + 50, 100 + 10 + 145};
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, PointToLParam(p)), HTHSCROLL);

  // A range the page covers takes the bar away; one that needs it brings it back.
  SCROLLINFO si;
  // The range 0..9 holds 10 positions and the page is 10, so nothing is left to scroll. Without
  // SIF_DISABLENOSCROLL the bar goes, its style bit is cleared and the client area regains the
  // full height.
  si.fMask = SIF_RANGE | SIF_PAGE;
  si.nMin = 0;
  si.nMax = 9;
  si.nPage = 10;
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_HSCROLL);
  GetClientRect(w, &c);
  EXPECT_EQ(c.bottom, 150);
  // The same range with this flag leaves the bar in place and greys it, so the client width does
  // not jump when the content happens to fit.
  si.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL);  // kept, but disabled
  SCROLLBARINFO sbi;
  ASSERT_TRUE(GetScrollBarInfo(w, OBJID_VSCROLL, &sbi));
  EXPECT_EQ(sbi.rgstate[0], STATE_SYSTEM_UNAVAILABLE);
  // The page of 10 is still in force, so the last position is 99 - 10 + 1 = 90, and the 500 asked
  // for becomes 90. SetScrollInfo returns the position after clamping, and the hidden bar is shown
  // again because there is now something to scroll.
  si.nMax = 99;
  si.fMask = SIF_ALL;
  si.nPos = 500;  // clamped to the last page
  EXPECT_EQ(SetScrollInfo(w, SB_HORZ, &si, TRUE), 90);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(GetScrollPos(w, SB_HORZ), 90);
  ASSERT_TRUE(GetScrollBarInfo(w, OBJID_HSCROLL, &sbi));
  EXPECT_EQ(sbi.rgstate[0], 0u);
  EXPECT_EQ(sbi.dxyLineButton, 17);
  // Thumb offsets count from the start of the bar, arrow included. At position 0 the top would be
  // 17, so a larger value shows that the thumb has moved.
  EXPECT_GT(sbi.xyThumbTop, 17);
  ShowScrollBar(w, SB_BOTH, FALSE);
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, 200);
}

// The numbers here follow from the bar's length: 217 less two arrows of 17 leaves a track of 183,
// half of it thumb because the page is 50 of 100 positions. The thumb can travel 183 - 91 = 92
// pixels, which stand for positions 0 to 50.
TEST_F(ControlsTest, PressingAFrameBarSendsItsScrollCodesAndDragsTheThumb) {
  HWND w = Make(kParentClass, WS_VSCROLL, 10, 10, 200, 217);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 50;
  si.nPos = 0;
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  // The bar: x 183..200, y 0..217 of w; arrows 17 high, track 183 long, thumb 91 long.
  auto at = [&](int y) {
    // 190 is a column inside the bar, and 110 turns window coordinates into screen ones: the
    // parent stands at 100 and the window at 10 within it.
    POINT p{190, y};
    p.x += 110;
    p.y += 110;
    return p;
  };
  // Each injected event is pumped at once, so the bar has acted on the press before the clock, a
  // move or the release follows.
  auto press = [&](int y) {
    InjectMouseButton(TMouseButton::Left, true, at(y).x, at(y).y);
    Pump();
  };
  auto release = [&](int y) {
    InjectMouseButton(TMouseButton::Left, false, at(y).x, at(y).y);
    Pump();
  };
  struct Case {
    int y;
    Codes codes;
  };
  // With the thumb at 17..108, y 5 hits the upper arrow, 210 the lower one, and 150 the track
  // below the thumb. The bar only reports: the position is still 0 when it is read further down,
  // so the thumb is in the same place for each case.
  for (const Case& c : std::vector<Case>{{5, {SB_LINEUP, SB_ENDSCROLL}},
                                         {210, {SB_LINEDOWN, SB_ENDSCROLL}},
                                         {150, {SB_PAGEDOWN, SB_ENDSCROLL}}}) {
    log.clear();
    press(c.y);
    release(c.y);
    EXPECT_EQ(ScrollCodes(WM_VSCROLL), c.codes) << c.y;
  }

  // A held arrow repeats on the clock until released.
  log.clear();
  // The press itself sends the first line, the 350 ms step the second and the further 50 ms the
  // third. The wait before the first repeat is thus longer than the gap between later ones. Each
  // clock step needs its own Pump for the repeat to be delivered.
  press(210);
  Headless().AdvanceClock(350);
  Pump();
  Headless().AdvanceClock(50);
  Pump();
  release(210);
  EXPECT_EQ(ScrollCodes(WM_VSCROLL), (Codes{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));

  // The thumb follows the mouse; the track position is readable while dragging.
  log.clear();
  // y 40 is inside the thumb. Moving to 86 shifts it by 46 of the 92 free pixels, which is half of
  // the 50 reachable positions, hence 25.
  press(40);
  InjectMouseMove(at(86).x, at(86).y);  // half the free track further
  Pump();
  // While the button is down only the track position changes. nPos keeps its old value until the
  // window itself sets a new one, so a scroll handler has to read nTrackPos during a drag.
  si.fMask = SIF_TRACKPOS | SIF_POS;
  GetScrollInfo(w, SB_VERT, &si);
  EXPECT_EQ(si.nTrackPos, 25);
  EXPECT_EQ(si.nPos, 0);
  // The thumb is drawn where it is dragged: face colour there, track colour above.
  EXPECT_EQ(SurfacePixel(parent, 10 + 190, 10 + 17 + 46 + 30), GetSysColor(COLOR_BTNFACE));
  // The dragged thumb starts at 17 + 46 = 63 in the bar, so 17 + 20 = 37 is bare track and 17 + 46
  // + 30 = 93 is on the thumb. Both points are in the parent's surface, which adds the window's
  // offset of 10.
  EXPECT_EQ(SurfacePixel(parent, 10 + 190, 10 + 17 + 20), GetSysColor(COLOR_SCROLLBAR));
  release(86);
  EXPECT_EQ(ScrollCodes(WM_VSCROLL), (Codes{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));
  // The second message is SB_THUMBPOSITION, which carries the position in its high word. lParam is
  // 0 for a frame bar, while a scroll bar control puts its handle there.
  EXPECT_EQ(HIWORD(log[1].wParam), 25);
  EXPECT_EQ(log[0].lParam, 0);
}

TEST_F(ControlsTest, ScrollBarControlAnswersItsMessagesAndNotifiesItsParent) {
  HWND sb = Make("SCROLLBAR", SBS_HORZ, 10, 10, 200, 17);
  EXPECT_EQ(GetScrollPos(sb, SB_CTL), 0);
  // The start values of -1 make sure that the zeros below were really written by the call.
  int mn = -1, mx = -1;
  GetScrollRange(sb, SB_CTL, &mn, &mx);
  EXPECT_EQ(mn, 0);  // a control starts empty
  EXPECT_EQ(mx, 0);
  // SetScrollInfo reaches the control as SBM_SETSCROLLINFO, where a subclass sees it.
  static std::vector<UINT> seen;
  // Both are static because a window procedure can have no captures. The list is cleared first,
  // since a static keeps its content if the test runs more than once in a process.
  static WNDPROC old = nullptr;
  seen.clear();
  // The unary plus turns the lambda into a plain function pointer, which LONG_PTR can hold. The
  // procedure it replaces is returned and gets each message after it has been noted.
  old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(sb, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    seen.push_back(m);
    return CallWindowProcW(old, h, m, wp, lp);
  })));
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 200;
  // With a page of 20 the last position is 200 - 20 + 1 = 181, so the 300 is clamped to that.
  si.nPage = 20;
  si.nPos = 300;
  EXPECT_EQ(SetScrollInfo(sb, SB_CTL, &si, TRUE), 181);
  EXPECT_NE(std::find(seen.begin(), seen.end(), SBM_SETSCROLLINFO), seen.end());
  // Unlike SetScrollInfo, SBM_SETPOS returns the position that was in force before it.
  EXPECT_EQ(SendMessageW(sb, SBM_SETPOS, 10, TRUE), 181);
  EXPECT_EQ(SendMessageW(sb, SBM_GETPOS, 0, 0), 10);
  // The page of 20 survives a change of range, so the last position becomes 25 - 20 + 1 = 6 and
  // the current 10 is pulled down to it.
  EXPECT_EQ(SendMessageW(sb, SBM_SETRANGE, 0, 25), 10);  // returns the old position; the new one is clamped
  EXPECT_EQ(SendMessageW(sb, SBM_GETPOS, 0, 0), 6);
  // The wide range is restored so that the thumb is small and near the left end, leaving room in
  // the track for the click at 150.
  SendMessageW(sb, SBM_SETRANGEREDRAW, 0, 200);

  log.clear();
  Click(sb, 150, 8);  // in the track, right of the thumb
  Click(sb, 5, 8);
  EXPECT_EQ(ScrollCodes(WM_HSCROLL), (Codes{SB_PAGERIGHT, SB_ENDSCROLL, SB_LINELEFT, SB_ENDSCROLL}));
  // A control identifies itself in lParam, so a parent with several bars can tell them apart.
  EXPECT_EQ(HWND(log[0].lParam), sb);
  log.clear();
  SendMessageW(sb, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(ScrollCodes(WM_HSCROLL), (Codes{SB_BOTTOM, SB_ENDSCROLL}));

  // Pressed, the control holds the mouse: the drag's moves and the release reach it (a subclass sees
  // them) even off the bar, and it lets the mouse go once its scrolling is done.
  SendMessageW(sb, SBM_SETPOS, 0, TRUE);
  RECT r{};
  GetWindowRect(sb, &r);
  SCROLLBARINFO thumb;
  ASSERT_TRUE(GetScrollBarInfo(sb, OBJID_CLIENT, &thumb));
  const int tx = r.left + (thumb.xyThumbTop + thumb.xyThumbBottom) / 2, ty = r.top + 8;
  seen.clear();
  log.clear();
  InjectMouseButton(TMouseButton::Left, true, tx, ty);
  Pump();
  EXPECT_EQ(GetCapture(), sb);
  // The bar is only 17 high, so this point is far outside it. The move arrives there only because
  // the control holds the capture.
  InjectMouseMove(tx + 60, ty + 80);  // below the bar
  Pump();
  InjectMouseButton(TMouseButton::Left, false, tx + 60, ty + 80);
  Pump();
  EXPECT_EQ(GetCapture(), nullptr);
  // The subclass must see these messages, so the drag has to run through the control's window
  // procedure and not in a loop that swallows the input.
  for (UINT m : {UINT(WM_MOUSEMOVE), UINT(WM_LBUTTONUP), UINT(WM_CAPTURECHANGED)})
    EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << std::hex << m;
  EXPECT_EQ(ScrollCodes(WM_HSCROLL), (Codes{SB_THUMBTRACK, SB_THUMBPOSITION, SB_ENDSCROLL}));

  // Disabled arrows keep the bar but refuse the line scroll look; a disabled bar draws no thumb.
  EXPECT_TRUE(EnableScrollBar(sb, SB_CTL, ESB_DISABLE_BOTH));
  SCROLLBARINFO sbi;
  ASSERT_TRUE(GetScrollBarInfo(sb, OBJID_CLIENT, &sbi));
  EXPECT_EQ(sbi.rgstate[0], STATE_SYSTEM_UNAVAILABLE);
  // With both arrows disabled the thumb's extent is reported as 0, which is how a caller learns
  // that none is drawn.
  EXPECT_EQ(sbi.xyThumbTop, 0);
}

// ---- Buttons ----

TEST_F(ControlsTest, ButtonsChangeStateOnClicksAndKeysAndTellTheirParent) {
  // Each row creates a fresh button, clicks it the given number of times and names the check state
  // it should end in.
  struct Case {
    DWORD style;
    int clicks;
    LRESULT check;
  };
  // The three-state button cycles through unchecked, checked, indeterminate and back: two clicks
  // end in indeterminate, three in unchecked. A radio button clicked twice stays checked, since a
  // click on it does not clear it.
  for (const Case& c : std::vector<Case>{{BS_PUSHBUTTON, 1, BST_UNCHECKED},
                                         {BS_CHECKBOX, 1, BST_UNCHECKED},  // not automatic: the owner checks it
                                         {BS_AUTOCHECKBOX, 1, BST_CHECKED},
                                         {BS_AUTOCHECKBOX, 2, BST_UNCHECKED},
                                         {BS_AUTO3STATE, 2, BST_INDETERMINATE},
                                         {BS_AUTO3STATE, 3, BST_UNCHECKED},
                                         {BS_AUTORADIOBUTTON, 2, BST_CHECKED}}) {
    HWND b = Make("BUTTON", c.style, 10, 10, 100, 24, "Go");
    log.clear();
    for (int i = 0; i < c.clicks; ++i) Click(b, 50, 12);
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), c.check) << c.style << " x" << c.clicks;
    // Each click is reported once, whether or not it changed the check state.
    EXPECT_EQ(Commands(), Codes(size_t(c.clicks), BN_CLICKED)) << c.style;
    // No id was passed to Make, so 7 is its default. WM_COMMAND carries the id in the low word and
    // the control's handle in lParam.
    EXPECT_EQ(LOWORD(log.back().wParam), 7);
    EXPECT_EQ(HWND(log.back().lParam), b);
    // The next row puts its button in the same place, so this one has to go before it can take the
    // clicks.
    DestroyWindow(b);
  }

  // Pressed while the mouse is down and over it; a release outside clicks nothing.
  HWND b = Make("BUTTON", BS_PUSHBUTTON, 10, 10, 100, 24, "Go");
  log.clear();
  // The press and release are injected apart, because Click would do both and leave no chance to
  // look at the pushed state. The button covers 110..210 by 110..134 on the screen, so (150, 120)
  // is inside.
  InjectMouseButton(TMouseButton::Left, true, 100 + 50, 100 + 20);
  Pump();
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), BST_PUSHED | BST_FOCUS);
  EXPECT_EQ(GetFocus(), b);
  InjectMouseMove(300, 250);
  Pump();
  // Moving off the button lifts it but leaves the focus. The release out there then sends no
  // command, which lets a user back out of a press.
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0), BST_FOCUS);
  InjectMouseButton(TMouseButton::Left, false, 300, 250);
  Pump();
  EXPECT_TRUE(Commands().empty());
  // Space clicks the focused button; BM_CLICK clicks any.
  InjectKey(VK_SPACE, true);
  // The button reports the click after the key has gone down and up again, so both halves are
  // injected.
  InjectKey(VK_SPACE, false);
  Pump();
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(Commands(), (Codes{BN_CLICKED, BN_CLICKED}));
  // The answer follows the current style, so dialog code can find the default button after
  // BM_SETSTYLE has changed it.
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
  // A disabled button hears nothing.
  EnableWindow(b, FALSE);
  log.clear();
  Click(b, 50, 12);
  EXPECT_TRUE(Commands().empty());
}

// A group runs from a button with WS_GROUP up to the next one that has it: a, b and c form one, d
// starts another. Creation order matters, since it decides which buttons belong together.
TEST_F(ControlsTest, AutomaticRadioButtonsKeepOneCheckedPerGroup) {
  HWND a = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 100, 20, "A", 1);
  HWND b = Make("BUTTON", BS_AUTORADIOBUTTON, 10, 30, 100, 20, "B", 2);
  HWND c = Make("BUTTON", BS_AUTORADIOBUTTON, 10, 50, 100, 20, "C", 3);
  HWND d = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, 10, 70, 100, 20, "D", 4);
  // d is checked through a message before the clicks, so that clearing too far would show up as a
  // lost check mark.
  SendMessageW(d, BM_SETCHECK, BST_CHECKED, 0);
  Click(a, 5, 10);
  Click(c, 5, 10);
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(d, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group
  // The tab stop moves with the check mark, so Tab enters the group at the chosen button.
  EXPECT_TRUE(GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP);
  EXPECT_FALSE(GetWindowLongPtrW(a, GWL_STYLE) & WS_TABSTOP);
}

TEST_F(ControlsTest, ButtonsPaintTheirKindAndOwnerDrawnOnesAskTheParent) {
  HWND push = Make("BUTTON", BS_PUSHBUTTON, 10, 10, 80, 24, "");
  HWND check = Make("BUTTON", BS_AUTOCHECKBOX, 10, 40, 80, 20, "");
  HWND group = Make("BUTTON", BS_GROUPBOX, 100, 10, 120, 80, "Group");
  EXPECT_EQ(Pixel(push, 40, 12), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(Pixel(push, 0, 0), GetSysColor(COLOR_3DLIGHT));  // raised edge
  // (79, 23) is the last pixel of an 80 x 24 button, the dark corner opposite the light one at (0,
  // 0).
  EXPECT_EQ(Pixel(push, 79, 23), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(Pixel(check, 3, 10), GetSysColor(COLOR_WINDOW));  // the empty box
  Click(check, 5, 10);
  Pump();
  EXPECT_GT(Ink(check, RECT{3, 6, 10, 14}, GetSysColor(COLOR_WINDOW)), 5);  // the tick
  EXPECT_EQ(Pixel(group, 60, 40), GetSysColor(COLOR_BTNFACE));  // hollow inside
  // The point (260, 150) lies well inside the box, which covers 200..320 by 110..190 on the
  // screen. Answering HTTRANSPARENT lets the mouse through to whatever the box encloses.
  EXPECT_EQ(SendMessageW(group, WM_NCHITTEST, 0, MAKELPARAM(100 + 160, 100 + 50)), HTTRANSPARENT);

  HWND owner = Make("BUTTON", BS_OWNERDRAW, 10, 70, 50, 20, "", 9);
  log.clear();
  // The log is emptied and one repaint forced at once by UpdateWindow, so exactly one message must
  // arrive. Its wParam is the control id given to Make.
  InvalidateRect(owner, nullptr, TRUE);
  UpdateWindow(owner);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, UINT(WM_DRAWITEM));
  EXPECT_EQ(log[0].wParam, 9u);
}

// ---- Statics ----

TEST_F(ControlsTest, StaticsLetClicksThroughUnlessAskedAndPaintTheirText) {
  HWND label = Make("STATIC", SS_LEFT, 10, 10, 120, 20, "Label");
  HWND notify = Make("STATIC", SS_NOTIFY, 10, 40, 120, 20, "Click");
  // The points are screen coordinates 5 pixels inside each static. Only SS_NOTIFY makes a static
  // answer HTCLIENT, and without that answer it would get no clicks to report.
  EXPECT_EQ(SendMessageW(label, WM_NCHITTEST, 0, MAKELPARAM(115, 115)), HTTRANSPARENT);
  EXPECT_EQ(SendMessageW(notify, WM_NCHITTEST, 0, MAKELPARAM(115, 145)), HTCLIENT);
  log.clear();
  Click(notify, 5, 5);
  EXPECT_EQ(Commands(), Codes{STN_CLICKED});
  EXPECT_GT(Ink(label, RECT{0, 0, 40, 20}, GetSysColor(COLOR_BTNFACE)), 10);
  // The etched line is two pixels high: a shadow row on top and a highlight row beneath it.
  HWND etched = Make("STATIC", SS_ETCHEDHORZ, 10, 70, 100, 2);
  EXPECT_EQ(Pixel(etched, 50, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(Pixel(etched, 50, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
}

// ---- Edits ----


std::pair<int, int> Sel(HWND e) {
  // EM_GETSEL writes both ends through the pointers. Using them instead of the return value avoids
  // its 16-bit halves.
  DWORD s = 0, t = 0;
  SendMessageW(e, EM_GETSEL, WPARAM(&s), LPARAM(&t));
  return {int(s), int(t)};
}

TEST_F(ControlsTest, EditTakesTypingSelectionClipboardAndUndo) {
  HWND e = Make("EDIT", WS_BORDER | ES_AUTOHSCROLL, 10, 10, 150, 22, "");
  SetFocus(e);
  log.clear();
  // The é takes two bytes in UTF-8, so the text is 12 bytes long, yet the caret ends at 11. Edit
  // positions must not be used as byte offsets into the text.
  Type(U"héllo world");
  EXPECT_EQ(TextOf(e), "héllo world");
  EXPECT_EQ(Sel(e), std::make_pair(11, 11));  // UTF-16 units
  const Codes typed = Commands();
  EXPECT_EQ(std::count(typed.begin(), typed.end(), EN_CHANGE), 11);

  Key(VK_HOME);
  Key(VK_RIGHT, true, true);  // Ctrl+Shift+Right selects the first word and its space
  EXPECT_EQ(Sel(e), std::make_pair(0, 6));
  // The shortcuts reach the edit as control characters, so they are typed here like any other
  // character.
  Type(U"\x03");  // Ctrl+C
  EXPECT_EQ(Headless().ClipboardText(), "héllo ");
  // End drops the selection first; otherwise the paste would replace the first word instead of
  // adding to the end.
  Key(VK_END);
  Type(U"\x16");  // Ctrl+V
  EXPECT_EQ(TextOf(e), "héllo worldhéllo ");
  // One undo takes back the whole paste and leaves the typing before it alone. There is still
  // something to undo afterwards.
  SendMessageW(e, EM_UNDO, 0, 0);
  EXPECT_EQ(TextOf(e), "héllo world");
  EXPECT_TRUE(SendMessageW(e, EM_CANUNDO, 0, 0));
  // The caret goes from the end to between l and d, so the backspace removes the l and leaves
  // "word".
  Key(VK_LEFT);
  InjectChar(U'\b');
  Pump();
  EXPECT_EQ(TextOf(e), "héllo word");
  // The range 0 to -1 means the whole text, so the replacement leaves nothing of the old one.
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, EM_REPLACESEL, TRUE, LPARAM("new"));
  EXPECT_EQ(TextOf(e), "new");
  EXPECT_TRUE(SendMessageW(e, EM_GETMODIFY, 0, 0));

  // Read-only refuses changes but copies; the limit cuts what comes in and says so.
  SendMessageW(e, EM_SETREADONLY, TRUE, 0);
  Type(U"x");
  EXPECT_EQ(TextOf(e), "new");
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  SendMessageW(e, EM_LIMITTEXT, 5, 0);
  log.clear();
  // Three characters are present and the limit is 5, so a and b still fit. The c is dropped and
  // reported as EN_MAXTEXT.
  SendMessageW(e, EM_SETSEL, 3, 3);
  Type(U"abc");
  EXPECT_EQ(TextOf(e), "newab");
  const Codes limited = Commands();
  EXPECT_NE(std::find(limited.begin(), limited.end(), EN_MAXTEXT), limited.end());

  // A mouse press puts the caret near the point; a drag selects.
  SetWindowTextW(e, "abcdefgh");
  Click(e, 1, 10);
  EXPECT_EQ(Sel(e), std::make_pair(0, 0));
  // x 400 is far beyond the 150-pixel edit. The edit has to keep following the mouse outside its
  // bounds for the selection to reach the end at 8.
  POINT p{1, 10}, q{400, 10};
  ClientToScreen(e, &p);
  ClientToScreen(e, &q);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  Pump();
  InjectMouseMove(q.x, q.y);
  InjectMouseButton(TMouseButton::Left, false, q.x, q.y);
  Pump();
  EXPECT_EQ(Sel(e), std::make_pair(0, 8));  // text set whole is not cut by the limit
  EXPECT_EQ(TextOf(e), "abcdefgh");
  EXPECT_EQ(GetFocus(), e);
  // Focus notifications, and an empty password edit shows stars, not text.
  HWND pw = Make("EDIT", ES_PASSWORD, 10, 40, 150, 22, "secret");
  EXPECT_EQ(SendMessageW(pw, EM_GETPASSWORDCHAR, 0, 0), '*');
  log.clear();
  SetFocus(pw);
  // Both edits have the same parent, so it hears the old one lose the focus before the new one
  // gains it.
  EXPECT_EQ(Commands(), (Codes{EN_KILLFOCUS, EN_SETFOCUS}));
  SendMessageW(pw, EM_SETSEL, 0, -1);
  // Copying must not reveal the hidden text, so the clipboard may hold anything here except
  // "secret".
  SendMessageW(pw, WM_COPY, 0, 0);
  EXPECT_NE(Headless().ClipboardText(), "secret");
}

TEST_F(ControlsTest, MultiLineEditBreaksWrapsAndScrollsItsLines) {
  HWND e = Make("EDIT", ES_MULTILINE | WS_VSCROLL | ES_WANTRETURN, 10, 10, 150, 60, "one\r\ntwo\r\nthree");
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 5);
  // EM_LINELENGTH takes a character index, not a line number. Index 10 is the first character of
  // "three", hence 5.
  EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 10, 0), 5);
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 6, 0), 1);
  // EM_GETLINE reads the buffer's size from its first two bytes before it overwrites them. The
  // text is then compared by its returned length, so the test does not count on a terminating
  // zero.
  char line[16] = {};
  *reinterpret_cast<WORD*>(line) = sizeof(line);
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 2, LPARAM(line)), 5);
  EXPECT_EQ(std::string(line, 5), "three");

  SetFocus(e);
  SendMessageW(e, EM_SETSEL, 3, 3);
  Type(U"\r");
  EXPECT_EQ(TextOf(e), "one\r\n\r\ntwo\r\nthree");
  Key(VK_DOWN);
  // An index of -1 asks for the line that holds the caret.
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, WPARAM(-1), 0), 2);

  // Lines past the visible ones scroll into view with the caret, and the bar follows.
  for (int i = 0; i < 6; ++i) Type(U"\r");
  const int first = int(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, 0);
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(e, SB_VERT, &si);
  // The bar counts in lines: its position is the first visible line and its maximum is the last
  // line's index, one less than the count.
  EXPECT_EQ(si.nPos, first);
  EXPECT_EQ(si.nMax, int(SendMessageW(e, EM_GETLINECOUNT, 0, 0)) - 1);
  SendMessageW(e, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

  // Without horizontal scrolling long lines wrap at spaces.
  HWND wrap = Make("EDIT", ES_MULTILINE, 10, 80, 80, 60, "aaaa bbbb cccc dddd eeee");
  // The exact number of lines depends on the font, so the test asks only for more than one. Each
  // word with its space is 5 characters long, so a line that starts on a word has an index
  // divisible by 5.
  EXPECT_GT(SendMessageW(wrap, EM_GETLINECOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(wrap, EM_LINEINDEX, 1, 0) % 5, 0);  // each wrapped line starts a word
}

// ---- Icons and cursors ----

TEST_F(ControlsTest, IconsDrawThroughTheirMaskOrAlphaAndCursorsReachTheBackend) {
  // A 4 x 4 icon: the mask hides the left half; the colour is red.
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, nullptr);
  HBITMAP color = CreateCompatibleBitmap(nullptr, 4, 4);
  HDC dc = CreateCompatibleDC(nullptr);
  // The original bitmap is kept so that it can be put back: a bitmap must not be deleted while it
  // is selected into a device context.
  HGDIOBJ old = SelectObject(dc, mask);
  RECT left{0, 0, 2, 4}, all{0, 0, 4, 4};
  // In the mask, black lets the icon's colour show and white leaves the target as it is. All of it
  // is made black first and the left half then painted white.
  FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  FillRect(dc, &left, HBRUSH(GetStockObject(WHITE_BRUSH)));
  SelectObject(dc, color);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  // Both bitmaps have to be out of the device context before the icon is built from them and they
  // are deleted.
  SelectObject(dc, old);
  ICONINFO ii;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HICON icon = CreateIconIndirect(&ii);
  ASSERT_NE(icon, nullptr);
  DeleteObject(mask);  // the icon keeps its own copies
  DeleteObject(color);

  HBITMAP target = CreateCompatibleBitmap(nullptr, 8, 8);
  old = SelectObject(dc, target);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT t{0, 0, 8, 8};
  FillRect(dc, &t, blue);
  // Size 0 without DI_DEFAULTSIZE means the icon's own 4 x 4, so it covers 2..5 in both
  // directions. (2, 2) falls on its masked left half and (5, 5) on its last red pixel.
  ASSERT_TRUE(DrawIconEx(dc, 2, 2, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 255));  // masked
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0, 0, 255));  // outside
  FillRect(dc, &t, blue);
  // Drawn at 8 x 8, each icon pixel becomes 2 x 2. x 6 comes from the red column 3 and x 1 from
  // the masked column 0.
  DrawIconEx(dc, 0, 0, icon, 8, 8, 0, nullptr, DI_NORMAL);  // stretched
  EXPECT_EQ(GetPixel(dc, 6, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 6), RGB(0, 0, 255));

  ICONINFO back;
  // GetIconInfo hands out new bitmaps that belong to the caller, which is why both are deleted
  // here and not left to DestroyIcon.
  ASSERT_TRUE(GetIconInfo(icon, &back));
  BITMAP bm;
  GetObject(back.hbmColor, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  DeleteObject(back.hbmColor);
  DeleteObject(back.hbmMask);
  EXPECT_TRUE(DestroyIcon(icon));
  // The handle is no longer valid after the first call, so a second destroy reports failure.
  EXPECT_FALSE(DestroyIcon(icon));
  // The target can be deleted only once it has been deselected, so this line has to come before
  // the clean-up.
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteDC(dc);

  // The pointer takes the class cursor over a client area and sizing shapes on borders.
  HWND e = Make("EDIT", 0, 10, 10, 100, 22, "");
  HWND sizable = CreateWindowExW(0, kParentClass, "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 100, 200, 150, nullptr,
                                 nullptr, nullptr, nullptr);
  Pump();
  POINT p{20, 10};
  ClientToScreen(e, &p);
  InjectMouseMove(p.x, p.y);
  EXPECT_EQ(Headless().CursorShape(), 32513);  // the I-beam
  // The window's left edge is at 500, so x 501 is on its sizing border, and y 170 is well away
  // from the corners, which would give a diagonal shape.
  InjectMouseMove(501, 170);
  EXPECT_EQ(Headless().CursorShape(), 32644);  // west-east
  InjectMouseMove(600, 200);
  EXPECT_EQ(Headless().CursorShape(), 32512);
  // The class cursor is the shared system arrow, so loading it again yields the same handle and
  // the two can be compared directly.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  DestroyWindow(sizable);
}

// ---- Lists and combo boxes ----

std::string ItemText(HWND w, UINT msg, int i) {
  // LB_GETTEXT and CB_GETLBTEXT take the same arguments, so one helper serves both. Neither is
  // told the buffer's size: an item must fit in 127 bytes plus the terminator. The zeroed buffer
  // gives an empty string if nothing is written.
  char buf[128] = {};
  SendMessageW(w, msg, WPARAM(i), LPARAM(buf));
  return buf;
}

// The items sort to Apple, banana, cherry, date, elder, fig, pear, and the indices in the checks
// refer to that order. Later steps build on the selection and the top item left by earlier ones.
TEST_F(ControlsTest, ListBoxKeepsSortedItemsAndFollowsMouseAndKeys) {
  HWND lb = Make("LISTBOX", LBS_STANDARD, 10, 10, 120, 80);
  for (const char* s : {"pear", "Apple", "fig", "banana", "cherry", "date", "elder"})
    SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(s));
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 7);
  EXPECT_EQ(ItemText(lb, LB_GETTEXT, 0), "Apple");  // sorted without regard to case
  EXPECT_EQ(ItemText(lb, LB_GETTEXT, 6), "pear");
  // LB_FINDSTRING matches a beginning without regard to case, so "CH" finds cherry at 2. The exact
  // search needs the whole text and therefore fails on "ch". Starting at -1 searches from the
  // first item.
  EXPECT_EQ(SendMessageW(lb, LB_FINDSTRING, WPARAM(-1), LPARAM("CH")), 2);
  EXPECT_EQ(SendMessageW(lb, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("ch")), LB_ERR);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
  SendMessageW(lb, LB_SETITEMDATA, 3, 42);
  EXPECT_EQ(SendMessageW(lb, LB_GETITEMDATA, 3, 0), 42);
  EXPECT_EQ(SendMessageW(lb, LB_SETCURSEL, 9, 0), LB_ERR);

  // A click selects and tells the parent; keys move the selection and scroll it into view.
  const int h = int(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
  log.clear();
  // One and a half item heights down is the middle of the second row, so item 1 is selected.
  Click(lb, 10, h + h / 2);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Commands(), (Codes{LBN_SETFOCUS, LBN_SELCHANGE}));
  log.clear();
  Key(VK_END);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 6);
  EXPECT_GT(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
  EXPECT_EQ(Commands(), Codes{LBN_SELCHANGE});
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(lb, SB_VERT, &si);
  // The list's bar counts in items, so its position has to equal the top index and its maximum the
  // last item's index.
  EXPECT_EQ(si.nPos, SendMessageW(lb, LB_GETTOPINDEX, 0, 0));
  EXPECT_EQ(si.nMax, 6);
  SendMessageW(lb, LB_SETTOPINDEX, 0, 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
  log.clear();
  InjectChar(U'f');
  Pump();
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 5);
  // The jump to "fig" may have scrolled the list. Going back to the top makes sure that the point
  // (5, 5) is on item 0.
  SendMessageW(lb, LB_SETTOPINDEX, 0, 0);
  POINT p{5, 5};
  ClientToScreen(lb, &p);
  // Both presses are injected without moving the clock, so they fall within the double-click time.
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  Pump();
  const Codes dbl = Commands();
  EXPECT_EQ(dbl.back(), LBN_DBLCLK);
  // Presses 300 ms apart by the display's clock are a double click however
  // late a busy program takes them; 600 ms apart are two clicks.
  for (const auto& [apart, doubled] : {std::pair{300, true}, std::pair{600, false}}) {
    SCOPED_TRACE(apart);
    // A long pause separates this round from the clicks before it, which could otherwise pair up
    // with its first press.
    Headless().AdvanceClock(2000);
    log.clear();
    // The last argument is the time stamp of the event itself. The clock moves on by 1500 ms
    // between the two presses in both rounds, so only the stamps, 300 or 600 ms apart, can decide
    // the outcome.
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y, 50000);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y, 50050);
    Pump();
    Headless().AdvanceClock(1500);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y, uint64_t(50000 + apart));
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y, uint64_t(50050 + apart));
    Pump();
    const Codes codes = Commands();
    EXPECT_EQ(std::find(codes.begin(), codes.end(), WORD(LBN_DBLCLK)) != codes.end(), doubled);
  }
  // The return value is the number of items left. The clicks above had selected item 0, so
  // deleting it leaves no selection instead of passing it on to the next item.
  EXPECT_EQ(SendMessageW(lb, LB_DELETESTRING, 0, 0), 6);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);  // the selected item went

  // Multiple selection toggles items.
  HWND multi = Make("LISTBOX", LBS_MULTIPLESEL | LBS_NOTIFY, 150, 10, 100, 80, "", 8);
  for (const char* s : {"a", "b", "c"}) SendMessageW(multi, LB_ADDSTRING, 0, LPARAM(s));
  // The first and third click hit item 0 and cancel out, so only item 2 remains selected.
  Click(multi, 5, h / 2);
  Click(multi, 5, 2 * h + h / 2);
  Click(multi, 5, h / 2);
  EXPECT_EQ(SendMessageW(multi, LB_GETSELCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(multi, LB_GETSEL, 2, 0), 1);
}

TEST_F(ControlsTest, ComboBoxDropsItsListPicksAndCancels) {
  // The height of 200 covers the field and the dropped list together; the window itself shrinks to
  // the field.
  HWND cb = Make("COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 120, 200);
  for (const char* s : {"one", "two", "three"}) SendMessageW(cb, CB_ADDSTRING, 0, LPARAM(s));
  RECT r;
  GetWindowRect(cb, &r);
  EXPECT_LT(r.bottom - r.top, 40);  // as high as its field; the rest is room for the list
  RECT client;
  GetClientRect(cb, &client);
  EXPECT_EQ(client.right, r.right - r.left);  // the scroll bar is the list's, not the field's
  {
    // The button's arrow points down: its widest line is its top one.
    COMBOBOXINFO shown;
    ASSERT_TRUE(GetComboBoxInfo(cb, &shown));
    Pump();
    TBitmap surface;
    GetWindowSurfaceBitmap(parent, surface);
    // The button's corner goes from the combo box to the screen and then, less the parent's
    // origin, into the parent's surface, where the pixels are read.
    POINT at{shown.rcButton.left, shown.rcButton.top};
    ClientToScreen(cb, &at);
    RECT frame;
    GetWindowRect(parent, &frame);
    std::vector<int> widths;
    for (int y = 0; y < shown.rcButton.bottom - shown.rcButton.top; ++y) {
      int n = 0;
      for (int x = 0; x < shown.rcButton.right - shown.rcButton.left; ++x)
        n += ColorToRGB(surface.Canvas()->Pixels(at.x - frame.left + x, at.y - frame.top + y)) ==
             GetSysColor(COLOR_BTNTEXT);
      // Rows without arrow pixels are skipped, so the first and last entries are the arrow's own
      // top and bottom rows. A shape that narrows from one to the other points down.
      if (n) widths.push_back(n);
    }
    ASSERT_GE(widths.size(), 2u);
    EXPECT_GT(widths.front(), widths.back());
  }
  COMBOBOXINFO info;
  ASSERT_TRUE(GetComboBoxInfo(cb, &info));
  char cls[32];
  GetClassNameW(info.hwndList, cls, sizeof(cls));
  EXPECT_STREQ(cls, "ComboLBox");
  // This style has no edit child, so the combo box names itself as the item window.
  EXPECT_EQ(info.hwndItem, cb);
  EXPECT_EQ(SendMessageW(cb, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(ItemText(cb, CB_GETLBTEXT, 2), "three");  // in the order added: no CBS_SORT
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), CB_ERR);

  log.clear();
  Click(cb, 20, 5);
  EXPECT_TRUE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(IsWindowVisible(info.hwndList));
  RECT lr;
  GetWindowRect(info.hwndList, &lr);
  EXPECT_EQ(lr.top, r.bottom);  // right below the field
  EXPECT_EQ(GetActiveWindow(), parent);  // the drop-down takes no activation
  const int h = int(SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
  // The selection follows the mouse over the list; the release there picks.
  InjectMouseMove(lr.left + 5, lr.top + 1 + h + h / 2);
  Pump();
  InjectMouseButton(TMouseButton::Left, true, lr.left + 5, lr.top + 1 + h + h / 2);
  InjectMouseButton(TMouseButton::Left, false, lr.left + 5, lr.top + 1 + h + h / 2);
  Pump();
  EXPECT_FALSE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_FALSE(IsWindowVisible(info.hwndList));
  // The y used above is the list's 1-pixel border plus one and a half rows, which is the middle of
  // item 1.
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(TextOf(cb), "two");
  // CBN_SELCHANGE comes last, after the list has closed, so a parent that reacts to it finds the
  // new choice already in place.
  EXPECT_EQ(Commands(), (Codes{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));

  // A press outside cancels and keeps the choice.
  log.clear();
  SendMessageW(cb, CB_SHOWDROPDOWN, TRUE, 0);
  // The highlight is moved to item 0 first, so the check that item 1 is still chosen proves that
  // the cancel discards it.
  InjectMouseMove(lr.left + 5, lr.top + 1 + h / 2);
  InjectMouseButton(TMouseButton::Left, true, 390, 290);
  InjectMouseButton(TMouseButton::Left, false, 390, 290);
  Pump();
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Commands(), (Codes{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));

  // Keys step through the items when closed, and open, pick and cancel the list.
  log.clear();
  // With the list closed, a key changes the choice at once, from 1 to 2. With it open, Up moves
  // only the highlight, and Return turns that into the choice and sends the second CBN_SELCHANGE.
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
  Key(VK_F4);
  Key(VK_UP);
  Key(VK_RETURN);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(Commands(), (Codes{CBN_SELCHANGE, CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  // An index out of range is an error and also clears the selection and the field's text.
  EXPECT_EQ(SendMessageW(cb, CB_SETCURSEL, 7, 0), CB_ERR);
  EXPECT_EQ(TextOf(cb), "");
  EXPECT_EQ(SendMessageW(cb, CB_SELECTSTRING, WPARAM(-1), LPARAM("TH")), 2);
  EXPECT_EQ(TextOf(cb), "three");
  // The list's handle is kept because info is of no use for asking once the combo box is gone.
  // Destroying the combo box has to take its list along.
  HWND list = info.hwndList;
  DestroyWindow(cb);
  EXPECT_FALSE(IsWindow(list));
}

// The colour request travels in two steps: the list asks the combo box with its own handle in
// lParam, and the combo box asks its parent with the combo box's handle instead. A parent
// therefore deals with the control it created and not with the inner list.
TEST_F(ControlsTest, DroppedListAsksItsComboBoxForColoursAndTheComboAsksItsParent) {
  HWND cb = Make("COMBOBOX", CBS_DROPDOWNLIST, 10, 10, 120, 200);
  SendMessageW(cb, CB_ADDSTRING, 0, LPARAM("one"));
  COMBOBOXINFO info;
  ASSERT_TRUE(GetComboBoxInfo(cb, &info));
  // What the combo box hears from its list, in front of its own procedure.
  static LPARAM comboHeard;
  static WNDPROC comboProc;
  comboHeard = 0;
  // The procedure is read before the new one is installed, so the hook has somewhere to forward
  // even the first message it gets.
  comboProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(cb, GWLP_WNDPROC));
  SetWindowLongPtrW(cb, GWLP_WNDPROC, LONG_PTR(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                      if (m == WM_CTLCOLORLISTBOX) comboHeard = lp;
                      return CallWindowProcW(comboProc, w, m, wp, lp);
                    }));
  static LPARAM parentHeard;
  static WNDPROC parentProc;
  parentHeard = 0;
  parentProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
  SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                      if (m == WM_CTLCOLORLISTBOX) parentHeard = lp;
                      return CallWindowProcW(parentProc, w, m, wp, lp);
                    }));
  SendMessageW(cb, CB_SHOWDROPDOWN, TRUE, 0);
  // RDW_UPDATENOW paints before the call returns, so both handles have been noted when they are
  // checked.
  RedrawWindow(info.hwndList, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(comboHeard, LPARAM(info.hwndList));
  EXPECT_EQ(parentHeard, LPARAM(cb));
  SendMessageW(cb, CB_SHOWDROPDOWN, FALSE, 0);
  // Both hooks come off before the combo box is destroyed, so the messages of its destruction go
  // straight to the original procedures.
  SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(parentProc));
  SetWindowLongPtrW(cb, GWLP_WNDPROC, LONG_PTR(comboProc));
  DestroyWindow(cb);
}

TEST_F(ControlsTest, EditableComboBoxPassesItsEditsOn) {
  HWND cb = Make("COMBOBOX", CBS_DROPDOWN, 10, 10, 120, 200, "start");
  COMBOBOXINFO info;
  GetComboBoxInfo(cb, &info);
  // An editable combo box has a real edit child. The initial text, the focus and the typing all go
  // there.
  ASSERT_NE(info.hwndItem, cb);
  EXPECT_EQ(TextOf(info.hwndItem), "start");
  SendMessageW(cb, CB_ADDSTRING, 0, LPARAM("alpha"));
  SetFocus(cb);
  EXPECT_EQ(GetFocus(), info.hwndItem);
  log.clear();
  Type(U"x");
  // The edit's two notifications reach the parent as combo box codes, with the update announced
  // before the change.
  EXPECT_EQ(Commands(), (Codes{CBN_EDITUPDATE, CBN_EDITCHANGE}));
  SendMessageW(cb, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(TextOf(info.hwndItem), "alpha");
  EXPECT_EQ(TextOf(cb), "alpha");
}

// ---- Track bars, progress bars, up-down controls ----

TEST_F(ControlsTest, TrackBarMovesByMouseAndKeysAndLetsTheParentDraw) {
  HWND tb = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 10, 10, 216, 30);
  // The thumb's centre travels 200 pixels for 10 steps, so one step is 20 pixels. The tick and
  // drag checks below rest on that.
  SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  SendMessageW(tb, TBM_SETPOS, TRUE, 3);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 3);
  SendMessageW(tb, TBM_SETPOS, TRUE, 99);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 10);
  // There are 11 ticks for the positions 0 to 10. TBM_GETTICPOS does not count the one at the
  // start, so its index 0 is position 1, at 8 + 20 = 28.
  EXPECT_EQ(SendMessageW(tb, TBM_GETNUMTICS, 0, 0), 11);
  EXPECT_EQ(SendMessageW(tb, TBM_GETTICPOS, 0, 0), 8 + 20);  // channel 200 wide from x 8
  SendMessageW(tb, TBM_SETPOS, TRUE, 0);
  RECT thumb, channel;
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  SendMessageW(tb, TBM_GETCHANNELRECT, 0, LPARAM(&channel));
  EXPECT_EQ((thumb.left + thumb.right) / 2, 8);
  EXPECT_LT(channel.left, 8);

  log.clear();
  // Dragging the thumb by 100 pixels at 20 per step takes it from 0 to 5.
  POINT a{8, (thumb.top + thumb.bottom) / 2}, b{8 + 100, a.y};
  ClientToScreen(tb, &a);
  ClientToScreen(tb, &b);
  InjectMouseButton(TMouseButton::Left, true, a.x, a.y);
  Pump();
  InjectMouseMove(b.x, b.y);
  Pump();
  InjectMouseButton(TMouseButton::Left, false, b.x, b.y);
  Pump();
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 5);
  EXPECT_EQ(ScrollCodes(WM_HSCROLL), (Codes{TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
  // The drag may have put other messages into the log, so the first scroll message is searched
  // for. Its high word already has the dragged position.
  auto first = std::find_if(log.begin(), log.end(), [](const Heard& h) { return h.msg == WM_HSCROLL; });
  EXPECT_EQ(HIWORD(first->wParam), 5);
  EXPECT_EQ(HWND(first->lParam), tb);
  log.clear();
  Key(VK_RIGHT);
  Key(VK_NEXT);
  // Right moves from 5 to 6, and Page Down adds 10 / 5 = 2.
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 8);  // a page is a fifth of the range
  EXPECT_EQ(ScrollCodes(WM_HSCROLL), (Codes{TB_LINEDOWN, TB_ENDTRACK, TB_PAGEDOWN, TB_ENDTRACK}));

  // Custom drawing: the parent hears every stage; asking for items brings the three parts.
  struct Stage {
    DWORD stage;
    ULONG_PTR item;
  };
  static std::vector<Stage> stages;
  static WNDPROC old = nullptr;
  stages.clear();
  old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(lp);
      stages.push_back(Stage{cd->dwDrawStage, cd->dwItemSpec});
      // The item stages arrive only because the first stage is answered with CDRF_NOTIFYITEMDRAW.
      // Any other answer here would leave just one entry in the list.
      if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd->dwItemSpec == TBCD_THUMB) {
        FillRect(cd->hdc, &cd->rc, HBRUSH(GetStockObject(BLACK_BRUSH)));
        // CDRF_SKIPDEFAULT stops the control from drawing its own thumb over the black rectangle,
        // which the pixel check at the end relies on.
        return CDRF_SKIPDEFAULT;
      }
      return CDRF_DODEFAULT;
    }
    return CallWindowProcW(old, h, m, wp, lp);
  })));
  InvalidateRect(tb, nullptr, TRUE);
  UpdateWindow(tb);
  // One stage for the whole control and one for each part. The thumb comes last, so it is drawn
  // over the channel.
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[0].stage, CDDS_PREPAINT);
  EXPECT_EQ(stages[1].item, TBCD_TICS);
  EXPECT_EQ(stages[2].item, TBCD_CHANNEL);
  EXPECT_EQ(stages[3].item, TBCD_THUMB);
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  EXPECT_EQ(Pixel(tb, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2), RGB(0, 0, 0));
}

TEST_F(ControlsTest, ProgressBarAnswersItsMessagesAndFillsItsPart) {
  HWND pb = Make(PROGRESS_CLASSW, 0, 10, 10, 102, 20);
  struct Case {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    int pos;
  };
  // The rows build on one another, so their order matters. Each message returns the value it
  // replaced: the step, for instance, was 10 before it became 100. Stepping from 170 by 100 gives
  // 270, which is past 200 and wraps round to 70, while PBM_SETPOS clamps 999 to 200.
  for (const Case& c : std::vector<Case>{{PBM_SETRANGE32, 0, 200, MAKELRESULT(0, 100), 0},
                                         {PBM_SETPOS, 50, 0, 0, 50},
                                         {PBM_DELTAPOS, 20, 0, 50, 70},
                                         {PBM_SETSTEP, 100, 0, 10, 70},
                                         {PBM_STEPIT, 0, 0, 70, 170},
                                         {PBM_STEPIT, 0, 0, 170, 70},  // past the end: again from the start
                                         {PBM_SETPOS, 999, 0, 70, 200},
                                         {PBM_GETRANGE, TRUE, 0, 0, 200},
                                         {PBM_SETPOS, 100, 0, 200, 100}}) {
    EXPECT_EQ(SendMessageW(pb, c.msg, c.wp, c.lp), c.result) << c.msg;
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), c.pos) << c.msg;
  }
  // The position is 100 of 200, so the bar fills about half of its 102 pixels: x 30 is inside the
  // filled part and x 70 beyond it.
  EXPECT_EQ(Pixel(pb, 30, 10), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(Pixel(pb, 70, 10), GetSysColor(COLOR_BTNFACE));
  SendMessageW(pb, PBM_SETBARCOLOR, 0, RGB(0, 200, 0));
  EXPECT_EQ(Pixel(pb, 30, 10), RGB(0, 200, 0));
}

TEST_F(ControlsTest, UpDownStepsItsBuddyAndTheParentMayRefuse) {
  HWND edit = Make("EDIT", 0, 10, 10, 80, 22, "1998", 1);
  // UDS_AUTOBUDDY picks the window created just before, so the edit has to be made first.
  HWND ud = Make(UPDOWN_CLASSW, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 0, 0, 16, 22, "", 2);
  EXPECT_EQ(HWND(SendMessageW(ud, UDM_GETBUDDY, 0, 0)), edit);
  RECT er, ur;
  GetWindowRect(edit, &er);
  GetWindowRect(ud, &ur);
  EXPECT_EQ(er.right, ur.left);  // beside the buddy, inside its old width
  EXPECT_EQ(ur.right, 100 + 10 + 80);
  SendMessageW(ud, UDM_SETRANGE32, 0, 2000);
  // The position is in the low word, and a high word of 0 says that the buddy's text could be read
  // as a number.
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS, 0, 0), MAKELRESULT(1998, 0));  // read from the buddy
  log.clear();
  Click(ud, 8, 3);
  Click(ud, 8, 3);
  Click(ud, 8, 3);  // stops at the top of the range
  // The buddy's text is written with a thousands separator, so code that parses it has to expect
  // one.
  EXPECT_EQ(TextOf(edit), "2,000");
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 2000);
  std::vector<UINT> notes;
  for (const Heard& h : log)
    if (h.msg == WM_NOTIFY) notes.push_back(h.notifyCode);
  EXPECT_EQ(notes, std::vector<UINT>(3, UDN_DELTAPOS));
  // The third click is announced like the others, but the position is already at 2000 and does not
  // change, so it brings only SB_ENDSCROLL.
  EXPECT_EQ(ScrollCodes(WM_VSCROLL), (Codes{SB_THUMBPOSITION, SB_ENDSCROLL, SB_THUMBPOSITION, SB_ENDSCROLL, SB_ENDSCROLL}));
  Click(ud, 8, 18);
  EXPECT_EQ(TextOf(edit), "1,999");
  SetWindowTextW(edit, "abc");
  EXPECT_EQ(HIWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 1);  // not a number

  // The default range runs from 100 down to 0: "up" goes towards 0.
  HWND plain = Make(UPDOWN_CLASSW, 0, 200, 10, 16, 22, "", 3);
  SendMessageW(plain, UDM_SETPOS, 0, 50);
  Click(plain, 8, 3);
  // The upper arrow steps towards the range's upper limit. That limit is 0 by default, so the
  // value drops from 50 to 49.
  EXPECT_EQ(LOWORD(SendMessageW(plain, UDM_GETPOS, 0, 0)), 49);
  static WNDPROC old = nullptr;
  old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // A nonzero answer to UDN_DELTAPOS vetoes the step, so the next click leaves the value at 49.
    if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == UDN_DELTAPOS) return LRESULT(1);
    return CallWindowProcW(old, h, m, wp, lp);
  })));
  Click(plain, 8, 3);
  EXPECT_EQ(LOWORD(SendMessageW(plain, UDM_GETPOS, 0, 0)), 49);
}

}  // namespace

// Thirty items in a drop-down of limited height make sure the list has a working scroll bar. While
// dropped, the list holds the mouse, so it has to tell a press on its own bar from one outside,
// which closes it.
TEST_F(ControlsTest, DroppedListScrollsOnItsBarAndStaysOpen) {
  HWND cb = Make("COMBOBOX", CBS_DROPDOWNLIST, 10, 10, 120, 120);
  for (int i = 0; i < 30; ++i) SendMessageW(cb, CB_ADDSTRING, 0, LPARAM(("item " + std::to_string(i)).c_str()));
  COMBOBOXINFO info;
  ASSERT_TRUE(GetComboBoxInfo(cb, &info));
  // The list hears when it shows (painted by then) and when it is hidden.
  static std::vector<UINT> heard;
  static WNDPROC listProc = nullptr;
  heard.clear();
  listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      info.hwndList, GWLP_WNDPROC, LONG_PTR(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) {
        if (m == LBCB_SHOWN || m == LBCB_HIDDEN || m == WM_PAINT) heard.push_back(m);
        return CallWindowProcW(listProc, h, m, wp, lp);
      })));
  SendMessageW(cb, CB_SHOWDROPDOWN, TRUE, 0);
  // There is no Pump before this check: the list must already be painted when CB_SHOWDROPDOWN
  // returns, and LBCB_SHOWN comes after the painting.
  EXPECT_EQ(heard, (std::vector<UINT>{WM_PAINT, LBCB_SHOWN}));
  Pump();
  ASSERT_TRUE(IsWindowVisible(info.hwndList));
  RECT lr;
  GetWindowRect(info.hwndList, &lr);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  const int x = lr.right - 1 - bar / 2;  // inside the list's bar (and its 1-pixel border)
  // The down arrow, then the track below the thumb: each a click as a user makes it.
  for (int y : {int(lr.bottom) - 1 - bar / 2, int(lr.bottom) - 1 - 2 * bar}) {
    // The top index is taken anew for each press, so the arrow and the track must each scroll
    // further by themselves.
    const LRESULT before = SendMessageW(info.hwndList, LB_GETTOPINDEX, 0, 0);
    InjectMouseMove(x, y);
    InjectMouseButton(TMouseButton::Left, true, x, y);
    Pump();
    InjectMouseButton(TMouseButton::Left, false, x, y);
    Pump();
    EXPECT_GT(SendMessageW(info.hwndList, LB_GETTOPINDEX, 0, 0), before) << y;
    EXPECT_TRUE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_TRUE(IsWindowVisible(info.hwndList));
  }
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), CB_ERR) << "scrolling picks nothing";
  // The list still holds the mouse: a press outside closes it.
  InjectMouseButton(TMouseButton::Left, true, 390, 290);
  InjectMouseButton(TMouseButton::Left, false, 390, 290);
  Pump();
  EXPECT_FALSE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(heard.back(), LBCB_HIDDEN);
  DestroyWindow(cb);
}
