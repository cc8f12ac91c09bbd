// The combo box handlers: the skinned frame, drop-down button and arrow
// (pressed exactly while the list shows), the drop-down list taken over at its
// first colour request and answered with one brush the handler keeps, and the
// combo and its list given back as they were.

#include <gtest/gtest.h>

#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acComboWnd.h"
#include "tests/skin_controls/ButtonSkin.h"
#include "tests/skin_controls/ListSkin.h"

namespace {

class ComboHandlerTest : public SkinnedScrollsTest {
 protected:
  HWND Combo(TForm& form, DWORD kind = CBS_DROPDOWNLIST, int items = 30) {
    HWND w = CreateWindowExW(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | kind, 20, 20, 150, 200,
                             form.Handle(), nullptr, nullptr, nullptr);
    for (int i = 0; i < items; ++i) SendMessageW(w, CB_ADDSTRING, 0, LPARAM(("item " + std::to_string(i)).c_str()));
    return w;
  }
  static HWND ListOf(HWND w) {
    COMBOBOXINFO info;
    GetComboBoxInfo(w, &info);
    return info.hwndList;
  }
  static void Drop(HWND w, bool Show) {
    SendMessageW(w, CB_SHOWDROPDOWN, Show, 0);
    if (Show) RedrawWindow(ListOf(w), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    Application->ProcessMessages();
  }
  static POINT Middle(const TRect& r) { return POINT{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }
};

}  // namespace

TEST_F(ComboHandlerTest, ButtonAndArrowPaintFromTheSkinAndShowPressedWhileTheListShows) {
  ListSkin k;
  FakeManager m(&k.s);
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form);
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  EXPECT_EQ(h->SkinData->SkinSection(), "COMBOBOX");
  Repaint(w);
  const TRect br = h->ButtonRect();
  RECT wr{};
  GetWindowRect(w, &wr);
  EXPECT_EQ(br.Right, wr.right - wr.left);  // no margin in this skin
  EXPECT_EQ(br.Width(), GetScrollWidth(nullptr) + 2);
  // The frame from the combo's section, the button from the button section with the arrow in its font colour.
  EXPECT_EQ(At(w, 1, (wr.bottom - wr.top) / 2), COLORREF(kCombo));
  EXPECT_EQ(At(w, br.Left + 1, br.Top + 1), COLORREF(kBtnNormal));
  EXPECT_TRUE(AnyPixel(w, RECT{br.Left, br.Top, br.Right, br.Bottom}, COLORREF(kBtnFont)));
  // The arrow is a downward one: its widest row is its top row.
  const POINT c = Middle(br);
  int top = 0, bottom = 0;
  for (int y = c.y - 4; y <= c.y + 4; ++y) {
    int n = 0;
    for (int x = br.Left; x < br.Right; ++x) n += At(w, x, y) == COLORREF(kBtnFont);
    if (n && !top) top = n;
    if (n) bottom = n;
  }
  EXPECT_GT(top, bottom);

  Drop(w, true);
  EXPECT_TRUE(h->ListShown());
  EXPECT_TRUE(h->RepaintButton());
  EXPECT_EQ(At(w, br.Left + 1, br.Top + 1), COLORREF(kBtnPressed));
  // The list's handler, made as the list first showed, hears it shown and hidden.
  ASSERT_TRUE(h->ListSW);
  EXPECT_TRUE(h->ListSW->Showed);
  EXPECT_TRUE(GetWindowLongPtrW(ListOf(w), GWL_EXSTYLE) & WS_EX_LAYERED);
  Drop(w, false);
  EXPECT_TRUE(h->RepaintButton());
  EXPECT_NE(At(w, br.Left + 1, br.Top + 1), COLORREF(kBtnPressed));
  EXPECT_FALSE(h->ListSW->Showed);
  ReleaseWndHandler(w, true, true, h);
  DestroyWindow(w);
}

TEST_F(ComboHandlerTest, ListTakesTheSkinsColoursOnceAndTheColourRequestKeepsOneBrush) {
  ListSkin k;
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form);
  HWND list = ListOf(w);
  const LONG_PTR listProc = GetWindowLongPtrW(list, GWLP_WNDPROC);
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  EXPECT_EQ(h->ListSW, nullptr);
  Drop(w, true);
  ASSERT_NE(h->ListSW, nullptr);
  EXPECT_EQ(h->FListHandle, list);
  EXPECT_EQ(SendSkinCommand(list, SKC_ISSKINNED), 1);
  TacComboListWnd* first = h->ListSW.get();
  // The list shows the edit section's colour inside a frame of the skin's border colour.
  RECT lr{};
  GetWindowRect(list, &lr);
  EXPECT_EQ(At(list, (lr.right - lr.left) / 2 + 10, lr.bottom - lr.top - 3), COLORREF(kEdit));
  EXPECT_EQ(At(list, 0, (lr.bottom - lr.top) / 2), COLORREF(ColorToRGB(k.s.Palette[pcBorder])));

  // Every request gets the same brush, in the list's colour.
  HDC dc = GetDC(list);
  const LRESULT b1 = SendMessageW(w, WM_CTLCOLORLISTBOX, WPARAM(dc), LPARAM(list));
  const LRESULT b2 = SendMessageW(w, WM_CTLCOLORLISTBOX, WPARAM(dc), LPARAM(list));
  EXPECT_NE(b1, 0);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(GetBkColor(dc), COLORREF(kEdit));
  ReleaseDC(list, dc);
  // A request while the list is being taken over is dropped.
  h->LBoxOpening = true;
  EXPECT_EQ(SendMessageW(w, WM_CTLCOLORLISTBOX, 0, LPARAM(list)), 0);
  h->LBoxOpening = false;

  // Later drops keep the list's handler.
  Drop(w, false);
  Drop(w, true);
  EXPECT_EQ(h->ListSW.get(), first);
  EXPECT_EQ(SendMessageW(w, WM_CTLCOLORLISTBOX, 0, LPARAM(list)), b1);
  Drop(w, false);

  // The skin removed: the list gets a plain border back and its handler goes.
  SendSkinCommand(w, SKC_SKINREMOVED, LPARAM(&k.s));
  EXPECT_EQ(h->ListSW, nullptr);
  EXPECT_EQ(h->FListHandle, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(list, GWLP_WNDPROC), listProc);
  EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & WS_BORDER);
  EXPECT_FALSE(GetWindowLongPtrW(list, GWL_STYLE) & WS_THICKFRAME);
  ReleaseWndHandler(w, true, true, h);
  DestroyWindow(w);
}

TEST_F(ComboHandlerTest, ComboAndListComeBackIntact) {
  ListSkin k;
  TForm form(nullptr);
  ShowForm(form);
  for (DWORD kind : {DWORD(CBS_DROPDOWNLIST), DWORD(CBS_DROPDOWN)}) {
    SCOPED_TRACE(kind);
    HWND w = Combo(form, kind, 5);
    HWND list = ListOf(w);
    SetPropW(w, "OWN", HANDLE(0x55));
    const LONG_PTR proc = GetWindowLongPtrW(w, GWLP_WNDPROC), style = GetWindowLongPtrW(w, GWL_STYLE),
                   ex = GetWindowLongPtrW(w, GWL_EXSTYLE), listProc = GetWindowLongPtrW(list, GWLP_WNDPROC);
    auto h = MakeHandlerOf<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
    EXPECT_EQ(SendSkinCommand(w, SKC_GETHANDLER), LRESULT(h.get()));
    Repaint(w);
    Drop(w, true);
    Drop(w, false);
    EXPECT_NE(GetWindowLongPtrW(list, GWLP_WNDPROC), listProc);
    ReleaseWndHandler(w, true, true, h);
    EXPECT_EQ(SendSkinCommand(w, SKC_GETHANDLER), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), proc);
    EXPECT_EQ(GetWindowLongPtrW(list, GWLP_WNDPROC), listProc);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE), ex);
    EXPECT_EQ(GetPropW(w, "OWN"), HANDLE(0x55));
    EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
    EXPECT_EQ(GetPropW(list, kSkinDataProp), nullptr);
    DestroyWindow(w);
  }
}

TEST_F(ComboHandlerTest, RightToLeftComboHasItsButtonAtTheLeft) {
  ListSkin k;
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form, CBS_DROPDOWNLIST, 2);
  SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) | WS_EX_RTLREADING);
  k.s.CommonSkinData.ComboBoxMargin = 2;
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  const TRect br = h->ButtonRect();
  EXPECT_EQ(br.Left, 2);
  EXPECT_EQ(br.Top, 2);
  ReleaseWndHandler(w, true, true, h);
  DestroyWindow(w);
}

TEST_F(ComboHandlerTest, FrameworkComboDrawsSelectedItemsOnTheSelectionSection) {
  ListSkin k;
  TForm form(nullptr);
  auto* cb = new TComboBox(&form);
  cb->SetParent(&form);
  cb->SetBounds(20, 20, 150, 24);
  cb->SetStyle(csOwnerDrawFixed);
  for (const char* s : {"alpha", "beta"}) cb->Items()->Add(s);
  ShowForm(form);
  TacSkinParams p;
  p.Control = cb;
  auto h = CreateWndHandler<TacComboBoxWnd>(cb->Handle(), nullptr, &k.s, p, true);
  EXPECT_TRUE(h->EasyComboBox());
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(150, 60);
  HDC dc = target.Canvas()->Handle();
  auto item = [&](int index, UINT state, int top) {
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_COMBOBOX;
    dis.itemID = UINT(index);
    dis.itemState = state;
    dis.hDC = dc;
    dis.rcItem = RECT{0, top, 150, top + 20};
    return SendMessageW(cb->Handle(), CN_DRAWITEM, 0, LPARAM(&dis));
  };
  EXPECT_EQ(item(0, ODS_SELECTED | ODS_FOCUS, 0), 1);
  item(1, 0, 20);
  item(7, ODS_SELECTED, 40);  // outside the items: only the background
  EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(140, 10)), COLORREF(kSelection));
  EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(140, 30)), COLORREF(kCombo));
  bool text = false;
  for (int x = 2; x < 60 && !text; ++x)
    for (int y = 22; y < 38 && !text; ++y) text = ColorToRGB(target.Canvas()->Pixels(x, y)) != COLORREF(kCombo);
  EXPECT_TRUE(text) << "the unselected item's text";
  ReleaseWndHandler(cb->Handle(), true, true, h);
}

namespace {
// A combo component outside the framework whose list is a child list box.
class TFakeWWCombo : public TWinControl {
 public:
  using TWinControl::TWinControl;
};
}  // namespace

TEST_F(ComboHandlerTest, ComboWithAChildListBoxSkinsTheListBoxWhenItIsMade) {
  ListSkin k;
  TForm form(nullptr);
  auto* combo = new TFakeWWCombo(&form);
  combo->SetParent(&form);
  combo->SetBounds(10, 10, 160, 24);
  ShowForm(form);
  TacSkinParams p;
  p.Control = combo;
  auto h = CreateWndHandler<TacWWComboBoxWnd>(combo->Handle(), nullptr, &k.s, p, true);
  EXPECT_TRUE(h->FShowButton);
  const TRect br = h->ButtonRect();
  EXPECT_EQ(br.Width(), GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(br.Right, 160 - 2);
  EXPECT_EQ(br.Top, 2);
  auto* list = new TListBox(combo);
  list->SetParent(combo);
  list->SetBounds(0, 0, 100, 80);
  list->HandleNeeded();
  ASSERT_EQ(h->ListBox, list);
  ASSERT_NE(h->ListBoxSW, nullptr);
  EXPECT_EQ(SendSkinCommand(list->Handle(), SKC_ISSKINNED), 1);
  // The list's colour request is the component's own: no drop-down handler is attached that way.
  SendMessageW(combo->Handle(), WM_CTLCOLORLISTBOX, 0, LPARAM(list->Handle()));
  EXPECT_EQ(h->ListSW, nullptr);
  EXPECT_EQ(h->FListHandle, nullptr);
  ReleaseWndHandler(combo->Handle(), true, true, h);
  EXPECT_EQ(GetPropW(list->Handle(), kSkinDataProp), nullptr);
  auto* simple = new TComboBox(&form);
  simple->SetStyle(csSimple);
  EXPECT_FALSE(TacWWComboBoxWnd::HasDropDownButton(simple));
  EXPECT_TRUE(TacWWComboBoxWnd::HasDropDownButton(combo));
}

TEST_F(ComboHandlerTest, SkinnedDroppedListScrollsOnItsBarAndStaysOpen) {
  ListSkin k;
  FakeManager m(&k.s);
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form);
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  Drop(w, true);
  HWND list = ListOf(w);
  ASSERT_NE(GetScrollWnd(list), nullptr) << "the list's bars are the skin's";
  RECT lr;
  GetWindowRect(list, &lr);
  const int x = lr.right - 3 - kSkinWidth / 2;
  for (int y : {int(lr.bottom) - 4, int(lr.bottom) - 40}) {  // the down arrow, then the track below the thumb
    const LRESULT before = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
    InjectMouseMove(x, y);
    InjectMouseButton(TMouseButton::Left, true, x, y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, x, y);
    Application->ProcessMessages();
    EXPECT_GT(SendMessageW(list, LB_GETTOPINDEX, 0, 0), before) << y;
    EXPECT_TRUE(SendMessageW(w, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(GetCapture(), list) << "the list holds the mouse again";
  }
  InjectMouseButton(TMouseButton::Left, true, 5, 5);
  InjectMouseButton(TMouseButton::Left, false, 5, 5);
  Application->ProcessMessages();
  EXPECT_FALSE(SendMessageW(w, CB_GETDROPPEDSTATE, 0, 0));
  ReleaseWndHandler(w, true, true, h);
  DestroyWindow(w);
}

TEST_F(ComboHandlerTest, OwnerDrawnComboDrawsItsItemsItselfOnTheSkinnedBackground) {
  ListSkin k;
  TForm form(nullptr);
  auto* cb = new TComboBox(&form);
  cb->SetParent(&form);
  cb->SetBounds(20, 20, 150, 24);
  cb->SetStyle(csOwnerDrawFixed);
  for (const char* s : {"alpha", "beta"}) cb->Items()->Add(s);
  std::vector<std::pair<int, bool>> drawn;  // index, in the field
  constexpr TColor kOwn = 0x2080F0;
  cb->OnDrawItem = [&](TWinControl*, int index, TRect r, TOwnerDrawState st) {
    drawn.emplace_back(index, st.Contains(odComboBoxEdit));
    cb->Canvas()->Brush()->SetStyle(bsSolid);
    cb->Canvas()->Brush()->SetColor(kOwn);
    EXPECT_TRUE(cb->Canvas()->FillRect(TRect(r.Left, r.Top, r.Left + 10, r.Bottom)));  // its own mark at the left only
  };
  ShowForm(form);
  TacSkinParams p;
  p.Control = cb;
  auto h = CreateWndHandler<TacComboBoxWnd>(cb->Handle(), nullptr, &k.s, p, true);
  Application->ProcessMessages();
  drawn.clear();
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(150, 40);
  DRAWITEMSTRUCT dis;
  dis.CtlType = ODT_COMBOBOX;
  dis.itemID = 1;
  dis.itemState = 0;
  dis.hDC = target.Canvas()->Handle();
  dis.rcItem = RECT{0, 0, 150, 20};
  SendMessageW(cb->Handle(), CN_DRAWITEM, 0, LPARAM(&dis));
  dis.itemID = 5;  // outside the items: the background alone, no call
  dis.rcItem = RECT{0, 20, 150, 40};
  SendMessageW(cb->Handle(), CN_DRAWITEM, 0, LPARAM(&dis));
  ASSERT_EQ(drawn.size(), 1u) << drawn.back().first << " " << drawn.back().second;
  EXPECT_EQ(drawn[0], std::make_pair(1, false));
  EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(5, 10)), COLORREF(kOwn));
  EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(140, 10)), COLORREF(kCombo)) << "the skinned background beside it";
  EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(5, 30)), COLORREF(kCombo));
  // The chosen item in the field is the owner's drawing too.
  drawn.clear();
  cb->SetItemIndex(0);
  Repaint(cb->Handle());
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), std::make_pair(0, true));
  // An owner that paints with the canvas as given paints a selected item in the skin's selection
  // colour and another in the combo's.
  k.s.Palette[pcSelectionBG_Focused] = 0x1020E0;
  cb->OnDrawItem = [&](TWinControl*, int, TRect r, TOwnerDrawState) { EXPECT_TRUE(cb->Canvas()->FillRect(r)); };
  for (const auto& [state, colour] : {std::pair<UINT, TColor>{ODS_SELECTED, TColor(0x1020E0)}, {0, kCombo}}) {
    dis.itemID = 1;
    dis.itemState = state;
    dis.rcItem = RECT{0, 0, 150, 20};
    SendMessageW(cb->Handle(), CN_DRAWITEM, 0, LPARAM(&dis));
    EXPECT_EQ(ColorToRGB(target.Canvas()->Pixels(75, 10)), COLORREF(colour)) << state;
  }
  ReleaseWndHandler(cb->Handle(), true, true, h);
}

TEST_F(ComboHandlerTest, RemovingTheSkinGivesTheListItsPlainBorder) {
  ListSkin k;
  FakeManager m(&k.s);
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form);
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  Drop(w, true);
  Drop(w, false);
  HWND list = ListOf(w);
  ASSERT_NE(GetScrollWnd(list), nullptr);
  // A list that sizes itself by a thick frame, as some systems make it.
  SetWindowLongPtrW(list, GWL_STYLE, (GetWindowLongPtrW(list, GWL_STYLE) & ~LONG_PTR(WS_BORDER)) | WS_THICKFRAME);
  SendMessageW(w, WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), LPARAM(&k.s));
  const LONG_PTR style = GetWindowLongPtrW(list, GWL_STYLE);
  EXPECT_TRUE(style & WS_BORDER);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_EQ(GetScrollWnd(list), nullptr) << "the list's own bars again";
  h.reset();
  DestroyWindow(w);
}

TEST_F(ComboHandlerTest, SimpleComboShowsItsParentBelowTheListsWholeRows) {
  ListSkin k;
  FakeManager m(&k.s);
  TForm form(nullptr);
  ShowForm(form);
  HWND w = Combo(form, CBS_SIMPLE, 5);
  SetWindowPos(w, nullptr, 0, 0, 150, 117, SWP_NOMOVE | SWP_NOZORDER);
  HWND list = ListOf(w);
  RECT cr{}, lr{};
  GetWindowRect(w, &cr);
  GetWindowRect(list, &lr);
  ASSERT_LT(lr.bottom, cr.bottom) << "the list keeps to whole rows";
  auto h = CreateWndHandler<TacComboBoxWnd>(w, nullptr, &k.s, TacSkinParams(), true);
  SendMessageW(w, WM_CTLCOLORLISTBOX, 0, LPARAM(list));  // the list is taken over at its first colour request
  ASSERT_NE(GetScrollWnd(list), nullptr);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  SendMessageW(list, WM_NCPAINT, 1, 0);
  TacBackgroundInfo parent;
  QueryWndBgInfo(parent, form.Handle(), false);
  ASSERT_EQ(parent.BgType, 1);
  EXPECT_EQ(At(w, 75, int(cr.bottom - cr.top) - 1), COLORREF(ColorToRGB(parent.Color)));
  EXPECT_NE(At(w, 75, int(cr.bottom - cr.top) - 1), COLORREF(kCombo));
  ReleaseWndHandler(w, true, true, h);
  DestroyWindow(w);
}

// A combo box made in code (no name) is not made again while it is hidden: the
// framework's recreation request stops at its skinned handler; a named or shown
// one gets it.
TEST_F(ComboHandlerTest, HiddenUnnamedComboIsNotMadeAgain) {
  ListSkin k;
  TForm form(nullptr);
  ShowForm(form);
  struct Case {
    const char* name;
    bool visible;
    bool reaches;
  } cases[] = {{"", false, false}, {"Named", false, true}, {"", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.name) + (c.visible ? " shown" : " hidden"));
    auto* cb = new TComboBox(&form);
    if (*c.name) cb->SetName(c.name);
    cb->SetParent(&form);
    cb->SetBounds(20, 20, 150, 24);
    cb->SetVisible(c.visible);
    cb->HandleNeeded();
    int reached = 0;
    TWndMethod own = cb->WindowProc;
    cb->WindowProc = [&reached, own](TMessage& m) {
      if (m.Msg == CM_RECREATEWND) {
        ++reached;  // counted, not acted on
        return;
      }
      own(m);
    };
    TacSkinParams p;
    p.Control = cb;
    auto h = CreateWndHandler<TacComboBoxWnd>(cb->Handle(), nullptr, &k.s, p, true);
    cb->Perform(CM_RECREATEWND, 0, 0);
    EXPECT_EQ(reached, c.reaches ? 1 : 0);
    ReleaseWndHandler(cb->Handle(), true, false, h);
    cb->WindowProc = own;
    delete cb;
  }
}

// The mouse coming over or leaving a drop-down combo takes the selection off
// its edit, unless the edit has the focus (the user is typing there).
TEST_F(ComboHandlerTest, MouseOverADropDownComboDropsItsEditsSelectionUnlessTheEditHasTheFocus) {
  ListSkin k;
  TForm form(nullptr);
  auto* cb = new TComboBox(&form);
  cb->SetParent(&form);
  cb->SetBounds(20, 20, 150, 24);
  cb->SetStyle(csDropDown);
  ShowForm(form);
  SetWindowTextW(cb->Handle(), "some text");
  TacSkinParams p;
  p.Control = cb;
  auto h = CreateWndHandler<TacComboBoxWnd>(cb->Handle(), nullptr, &k.s, p, true);
  COMBOBOXINFO info;
  ASSERT_TRUE(GetComboBoxInfo(cb->Handle(), &info));
  HWND edit = info.hwndItem;
  auto selected = [&] {
    DWORD from = 0, to = 0;
    SendMessageW(edit, EM_GETSEL, WPARAM(&from), LPARAM(&to));
    return to > from;
  };
  MouseTo(form.Handle(), 300, 300);  // a leave counts only with the cursor off the combo
  for (const bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "edit focused" : "edit not focused");
    SetFocus(focused ? edit : form.Handle());
    // Coming over it, as the combo's record knows its focus.
    h->SkinData->FFocused = focused;
    SendMessageW(edit, EM_SETSEL, 0, -1);
    ASSERT_TRUE(selected());
    cb->Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(selected(), focused);
    // Leaving it, the record first learns whether the edit has the focus.
    h->SkinData->FFocused = false;
    SendMessageW(edit, EM_SETSEL, 0, -1);
    cb->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(h->SkinData->FFocused, focused);
    EXPECT_EQ(selected(), focused);
  }
  ReleaseWndHandler(cb->Handle(), true, true, h);
}
