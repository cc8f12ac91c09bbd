// The tool-bar handlers: a foreign tool-bar window painted button by button
// (states as a table of pixel probes, separators, captions of any length),
// and the framework's tool bar painted through its drawing events (background,
// button states, drop-down arrow, hot tracking), each given back intact.

#include <gtest/gtest.h>

#include <string>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/win/CommCtrl.h"
#include "skin/controls/acToolBarWnd.h"
#include "platform/vcl/Menus.h"
#include "skin/core/acAlphaImageList.h"
#include "tests/platform_win/IdleScript.h"
#include "tests/skin_controls/BarSkin.h"

namespace {

class ToolBarHandlerTest : public WindowTest {
 protected:
  HWND Bar(TForm& form, int w = 360) {
    ShowForm(form);
    HWND t = CreateWindowExW(0, TOOLBARCLASSNAMEW, "",
                             WS_CHILD | WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 10, 10, w, 40,
                             form.Handle(), nullptr, nullptr, nullptr);
    SendMessageW(t, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    return t;
  }
  static void Add(HWND t, int id, BYTE state, BYTE style = BTNS_BUTTON, const char* text = nullptr) {
    TBBUTTON b;
    b.idCommand = id;
    b.iBitmap = -1;
    b.fsState = state;
    b.fsStyle = style;
    if (text) b.iString = LONG_PTR(reinterpret_cast<uintptr_t>(text));
    SendMessageW(t, TB_ADDBUTTONSW, 1, LPARAM(&b));
  }
  static TRect Item(HWND t, int i) {
    RECT r{};
    SendMessageW(t, TB_GETITEMRECT, WPARAM(i), LPARAM(&r));
    return TRect(r.left, r.top, r.right, r.bottom);
  }
  TacHandlerPtr<TacToolBarWnd> SkinForeign(HWND t) {
    TacSkinParams p;
    p.SkinSection = "TOOLBAR";
    auto h = CreateWndHandler<TacToolBarWnd>(t, nullptr, &k.s, p, false);
    Repaint(t);
    return h;
  }
  // The framework's bar shown on its form and skinned.
  TacHandlerPtr<TacToolBarVCLWnd> SkinFramework(TForm& form, TToolBar* bar) {
    ShowForm(form);
    TacSkinParams p;
    p.Control = bar;
    auto h = CreateWndHandler<TacToolBarVCLWnd>(bar->Handle(), nullptr, &k.s, p, false);
    Repaint(bar->Handle());
    return h;
  }
  BarSkin k;
};

}  // namespace

TEST_F(ToolBarHandlerTest, ForeignBarPaintsEachButtonStateAndGivesTheWindowBack) {
  TForm form(nullptr);
  HWND t = Bar(form);
  struct Case {
    const char* name;
    BYTE state, style;
    TColor expected;  // clNone: faded between the normal button and the bar
  };
  const Case cases[] = {
      {"normal", TBSTATE_ENABLED, BTNS_BUTTON, kBtn},
      {"pressed", TBSTATE_ENABLED | TBSTATE_PRESSED, BTNS_BUTTON, kBtnPressed},
      {"checked", TBSTATE_ENABLED | TBSTATE_CHECKED, BTNS_CHECK, kBtnPressed},
      {"disabled", 0, BTNS_BUTTON, clNone},
      {"hot", TBSTATE_ENABLED, BTNS_BUTTON, kBtnHot},
  };
  int id = 1;
  for (const Case& c : cases) Add(t, id++, c.state, c.style);
  Add(t, id, TBSTATE_ENABLED, BTNS_SEP);
  const LONG_PTR proc = GetWindowLongPtrW(t, GWLP_WNDPROC), style = GetWindowLongPtrW(t, GWL_STYLE);
  auto h = SkinForeign(t);
  // The cursor over the last button makes it hot.
  const TRect hot = Item(t, 4);
  MouseTo(t, hot.Left + hot.Width() / 2, hot.Top + hot.Height() / 2);
  Repaint(t);
  Shot shot(t);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].name);
    const TRect r = Item(t, i);
    const COLORREF c = shot.At(r.Left + 2, r.Top + 2);
    if (cases[i].expected == clNone)
      EXPECT_TRUE(Between(c, COLORREF(kBtn), COLORREF(kToolBar))) << std::hex << c;
    else
      EXPECT_EQ(c, COLORREF(cases[i].expected));
  }
  // The separator: a divider line down its middle over the bar.
  const TRect sep = Item(t, 5);
  EXPECT_EQ(shot.At(sep.Left + sep.Width() / 2, sep.Top + sep.Height() / 2), COLORREF(kDivider));
  EXPECT_EQ(shot.At(sep.Left, sep.Top + sep.Height() / 2), COLORREF(kToolBar));
  EXPECT_EQ(shot.At(300, 30), COLORREF(kToolBar));

  ReleaseWndHandler(t, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_EQ(GetWindowLongPtrW(t, GWLP_WNDPROC), proc);
  EXPECT_EQ(GetWindowLongPtrW(t, GWL_STYLE), style);
  EXPECT_EQ(GetPropW(t, kSkinDataProp), nullptr);
  DestroyWindow(t);
}

// With a sunken edge the buttons lie inside the border: a button is hot with
// the cursor on any of its own pixels, up to its last row and column.
TEST_F(ToolBarHandlerTest, ForeignBarWithAnEdgeIsHotUnderTheCursorToItsLastPixel) {
  TForm form(nullptr);
  HWND t = Bar(form);
  SetWindowLongPtrW(t, GWL_EXSTYLE, GetWindowLongPtrW(t, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
  SetWindowPos(t, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  Add(t, 1, TBSTATE_ENABLED);
  auto h = SkinForeign(t);
  const TRect client = ClientRectInWindow(t);
  const POINT edge{client.Left, client.Top};
  ASSERT_GT(edge.x, 0);
  const TRect r = Item(t, 0);
  for (const POINT at : {POINT{r.Right - 1, r.Bottom - 1}, POINT{r.Left, r.Top}, POINT{r.Right, r.Bottom}}) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    MouseTo(t, edge.x + at.x, edge.y + at.y);
    Repaint(t);
    const bool inside = r.Contains(TPoint(at.x, at.y));
    EXPECT_EQ(Shot(t).At(edge.x + r.Left + 2, edge.y + r.Top + 2), COLORREF(inside ? kBtnHot : kBtn));
  }
  h.reset();
  DestroyWindow(t);
}

TEST_F(ToolBarHandlerTest, ForeignBarReadsACaptionOfAnyLength) {
  TForm form(nullptr);
  HWND t = Bar(form);
  // Longer than any fixed buffer a caption could be read into.
  std::string longText;
  while (longText.size() < 3000) longText += "long words ";
  Add(t, 1, TBSTATE_ENABLED, BTNS_BUTTON, longText.c_str());
  Add(t, 2, TBSTATE_ENABLED, BTNS_BUTTON, "Open in folder");
  auto h = SkinForeign(t);
  EXPECT_EQ(h->ButtonText(1), longText);
  EXPECT_EQ(h->ButtonText(2), "Open in folder");
  EXPECT_EQ(h->ButtonText(99), "");
  // Painting it reads it whole again, never into a buffer too small for it.
  Repaint(t);
  h.reset();
  DestroyWindow(t);
}

TEST_F(ToolBarHandlerTest, FrameworkBarPaintsBackgroundButtonsAndTracksTheHotButton) {
  TForm form(nullptr);
  auto* bar = new TToolBar(&form);
  bar->SetParent(&form);
  int appDraws = 0;
  bar->OnAdvancedCustomDraw = [&](TToolBar*, const TRect&, TCustomDrawStage, bool&) { ++appDraws; };
  const TToolButtonStyle styles[] = {tbsButton, tbsCheck, tbsButton, tbsSeparator, tbsDropDown, tbsButton};
  std::vector<TToolButton*> buttons;
  for (TToolButtonStyle s : styles) {
    auto* b = new TToolButton(&form);
    b->SetParent(bar);
    b->SetStyle(s);
    buttons.push_back(b);
  }
  buttons[1]->SetDown(true);
  buttons[2]->SetEnabled(false);
  ShowForm(form);
  HWND w = bar->Handle();
  TacSkinParams p;
  p.Control = bar;
  auto h = CreateWndHandler<TacToolBarVCLWnd>(w, nullptr, &k.s, p, false);
  EXPECT_EQ(h->ToolBar, bar);
  EXPECT_EQ(h->SkinData->SkinSection(), "TOOLBAR");
  Repaint(w);
  auto probe = [&](int i) {
    const TRect r = h->GetButtonRect(i);
    return At(w, r.Left + 2, r.Top + 2);
  };
  EXPECT_EQ(probe(0), COLORREF(kBtn));
  EXPECT_EQ(probe(1), COLORREF(kBtnPressed));
  EXPECT_TRUE(Between(probe(2), COLORREF(kBtn), COLORREF(kToolBar)));
  // A separator is the divider's line over the bar, not a button face.
  const TRect sep = h->GetButtonRect(3);
  EXPECT_EQ(At(w, sep.Left + sep.Width() / 2, sep.Top + sep.Height() / 2), COLORREF(kDivider));
  EXPECT_EQ(At(w, sep.Left + 1, sep.Top + 2), COLORREF(kToolBar));
  // The bar's own section beside the buttons.
  EXPECT_EQ(At(w, bar->Width() - 3, bar->Height() - 3), COLORREF(kToolBar));
  // The drop-down part carries the skin's arrow.
  const TRect drop = h->GetButtonRect(4);
  EXPECT_TRUE(Shot(w).Shows(TRect(drop.Right - 15, drop.Top, drop.Right, drop.Bottom), kArrow));
  EXPECT_FALSE(Shot(w).Shows(TRect(drop.Left, drop.Top, drop.Right - 15, drop.Bottom), kArrow));

  // Hot tracking: the button under the mouse, never a disabled one, never repainting a down one.
  const TRect b0 = h->GetButtonRect(0), b2 = h->GetButtonRect(2), b5 = h->GetButtonRect(5);
  MouseTo(w, b0.Left + 5, b0.Top + 5);
  EXPECT_EQ(h->HotButtonIndex, 0);
  EXPECT_EQ(probe(0), COLORREF(kBtnHot));
  MouseTo(w, b2.Left + 5, b2.Top + 5);
  EXPECT_EQ(h->HotButtonIndex, 0);
  MouseTo(w, b5.Left + 5, b5.Top + 5);
  EXPECT_EQ(h->HotButtonIndex, 5);
  EXPECT_EQ(probe(0), COLORREF(kBtn));
  EXPECT_EQ(probe(5), COLORREF(kBtnHot));

  // Given back: the application's drawing event is the bar's again.
  ReleaseWndHandler(w, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 0);
  const int before = appDraws;
  Repaint(w);
  EXPECT_GT(appDraws, before);
}

TEST_F(ToolBarHandlerTest, FrameworkBarDrawsGlyphsFromTheListTheButtonStateCallsFor) {
  TForm form(nullptr);
  auto* bar = new TToolBar(&form);
  bar->SetParent(&form);
  auto list = [&](TColor c) {
    auto* l = new TImageList(&form);
    TBitmap face;
    face.SetSize(16, 16);
    face.Canvas()->Brush()->SetColor(c);
    face.Canvas()->FillRect(TRect(0, 0, 16, 16));
    l->AddMasked(&face, clFuchsia);
    return l;
  };
  bar->SetImages(list(clRed));
  bar->SetHotImages(list(clLime));
  std::vector<TToolButton*> buttons;
  for (int image : {0, -1, 0}) {
    auto* b = new TToolButton(&form);
    b->SetParent(bar);
    b->SetImageIndex(image);
    buttons.push_back(b);
  }
  auto h = SkinFramework(form, bar);
  HWND w = bar->Handle();
  auto glyph = [&](int i) {
    const TRect r = h->GetButtonRect(i);
    return At(w, r.Left + (r.Width() - 16) / 2 + 9, r.Top + (r.Height() - 16) / 2 + 8);
  };
  EXPECT_EQ(glyph(0), COLORREF(RGB(255, 0, 0)));
  EXPECT_EQ(glyph(1), COLORREF(kBtn));  // no image
  const TRect b2 = h->GetButtonRect(2);
  MouseTo(w, b2.Left + 2, b2.Top + 2);
  EXPECT_EQ(glyph(2), COLORREF(RGB(0, 255, 0)));
  EXPECT_EQ(glyph(0), COLORREF(RGB(255, 0, 0)));
  ReleaseWndHandler(w, false, false, h);
}

// With discoloured glyphs a button's image in the normal state loses its
// colour whatever list holds it: a plain list's image is made grey around its
// clear corner, an alpha list's and a virtual list's (showing an alpha list at
// its own size) are tinted alike; a hot button shows the image's own colour.
TEST_F(ToolBarHandlerTest, DiscolouredGlyphsLoseTheirColourFromEveryKindOfList) {
  TForm form(nullptr);
  TBitmap face;  // a red square on a clear (fuchsia) ground
  face.SetPixelFormat(pf24bit);
  face.SetSize(16, 16);
  face.Canvas()->Brush()->SetColor(clFuchsia);
  face.Canvas()->FillRect(TRect(0, 0, 16, 16));
  face.Canvas()->Brush()->SetColor(clRed);
  face.Canvas()->FillRect(TRect(3, 3, 13, 13));
  face.SetTransparent(true);
  auto* plain = new TImageList(&form);
  plain->AddMasked(&face, clFuchsia);
  auto* alpha = new TsAlphaImageList(&form);
  alpha->Add(&face, nullptr);
  auto* virt = new TsVirtualImageList(&form);
  virt->SetWidth(16);
  virt->SetHeight(16);
  virt->SetAlphaImageList(alpha);
  ButtonsOptions.DiscoloredGlyphs = true;
  COLORREF tinted = 0;
  for (TCustomImageList* list : {static_cast<TCustomImageList*>(plain), static_cast<TCustomImageList*>(alpha),
                                 static_cast<TCustomImageList*>(virt)}) {
    SCOPED_TRACE(list->ClassName());
    TForm f(nullptr);
    auto* bar = new TToolBar(&f);
    bar->SetParent(&f);
    bar->SetImages(list);
    auto* b = new TToolButton(&f);
    b->SetParent(bar);
    b->SetImageIndex(0);
    auto h = SkinFramework(f, bar);
    HWND w = bar->Handle();
    const TRect r = h->GetButtonRect(0);
    const int x = r.Left + (r.Width() - 16) / 2 + 9, y = r.Top + (r.Height() - 16) / 2 + 8;
    const COLORREF normal = At(w, x, y);
    EXPECT_NE(normal, COLORREF(RGB(255, 0, 0)));
    if (list == plain) {
      EXPECT_TRUE(GetRValue(normal) == GetGValue(normal) && GetGValue(normal) == GetBValue(normal)) << std::hex << normal;
      EXPECT_EQ(At(w, x - 7, y - 7), COLORREF(kBtn));  // the clear corner shows the button
    } else if (list == alpha) {
      tinted = normal;
    } else {
      EXPECT_EQ(normal, tinted);
    }
    MouseTo(w, r.Left + 2, r.Top + 2);
    const COLORREF hot = At(w, x, y);  // blending may take a full channel one lower
    EXPECT_TRUE(GetRValue(hot) >= 0xFD && GetGValue(hot) <= 2 && GetBValue(hot) <= 2) << std::hex << hot;
    MouseTo(w, 500, 500);
    ReleaseWndHandler(w, false, false, h);
  }
  ButtonsOptions = TacButtonsOptions();
}

TEST_F(ToolBarHandlerTest, DropDownArrowLooksPressedWhileItsMenuShowsAndNoLonger) {
  TForm form(nullptr);
  auto* bar = new TToolBar(&form);
  bar->SetParent(&form);
  auto* menu = new TPopupMenu(&form);
  auto* item = new TMenuItem(menu);
  item->SetCaption("Item");
  menu->Items()->Add(item);
  TToolButton* withMenu = nullptr;
  TToolButton* withoutMenu = nullptr;
  for (TToolButton** b : {&withMenu, &withoutMenu}) {
    *b = new TToolButton(&form);
    (*b)->SetParent(bar);
    (*b)->SetStyle(tbsDropDown);
  }
  withMenu->SetDropdownMenu(menu);
  auto h = SkinFramework(form, bar);
  HWND w = bar->Handle();
  auto arrowPart = [&](TToolButton* b) {
    const TRect r = h->GetButtonRect(b->Index());
    return TRect(r.Right - 15, r.Top, r.Right, r.Bottom);
  };
  auto clickArrow = [&](TToolButton* b) {
    const TRect a = arrowPart(b);
    const POINT at = buttonskin::ScreenPoint(w, a.Left + a.Width() / 2, a.Top + a.Height() / 2);
    InjectMouseMove(at.x, at.y);
    InjectMouseButton(TMouseButton::Left, true, at.x, at.y);
    Application->ProcessMessages();  // the menu's loop runs in here
    InjectMouseButton(TMouseButton::Left, false, at.x, at.y);
    Application->ProcessMessages();
  };

  bool pressedWhileShown = false, droppedWhileShown = false;
  {
    IdleScript script(PopupListWindow());
    script.steps = {[&] {
      droppedWhileShown = h->DroppedButton == withMenu;
      pressedWhileShown = Shot(w).Shows(arrowPart(withMenu), kArrowPressed);
      InjectKey(VK_ESCAPE, true);
      InjectKey(VK_ESCAPE, false);
    }};
    clickArrow(withMenu);
  }
  EXPECT_TRUE(droppedWhileShown);
  EXPECT_TRUE(pressedWhileShown);
  // The bar told itself the menu closed: the arrow is up again.
  EXPECT_EQ(h->DroppedButton, nullptr);
  Repaint(w);
  EXPECT_FALSE(Shot(w).Shows(arrowPart(withMenu), kArrowPressed));
  EXPECT_TRUE(Shot(w).Shows(arrowPart(withMenu), kArrow));

  // A drop-down button without a menu of its own never stays pressed.
  clickArrow(withoutMenu);
  Repaint(w);
  EXPECT_FALSE(Shot(w).Shows(arrowPart(withoutMenu), kArrowPressed));
  ReleaseWndHandler(w, false, false, h);
}
