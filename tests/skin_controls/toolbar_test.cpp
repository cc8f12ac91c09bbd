// The tool-bar handlers: a foreign tool-bar window painted button by button
// (states as a table of pixel probes, separators, captions of any length),
// and the framework's tool bar painted through its drawing events (background,
// button states, drop-down arrow, hot tracking), each given back intact; and
// the button options of the controls' own manager, read by tool buttons,
// speed buttons and push buttons alike.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/win/CommCtrl.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acContainerWnd.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/controls/acToolBarWnd.h"
#include "platform/vcl/Menus.h"
#include "skin/core/GeneralUtils.h"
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
    auto h = CreateWndHandler<TacToolBarVCLWnd>(bar->Handle(), nullptr, skin, p, false);
    Repaint(bar->Handle());
    return h;
  }
  BarSkin k;
  TacSkinRecords* skin = &k.s;  // the framework bar's skin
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
    EXPECT_TRUE(face.Canvas()->FillRect(TRect(0, 0, 16, 16)));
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
  EXPECT_TRUE(face.Canvas()->FillRect(TRect(0, 0, 16, 16)));
  face.Canvas()->Brush()->SetColor(clRed);
  EXPECT_TRUE(face.Canvas()->FillRect(TRect(3, 3, 13, 13)));
  face.SetTransparent(true);
  auto* plain = new TImageList(&form);
  plain->AddMasked(&face, clFuchsia);
  auto* alpha = new TsAlphaImageList(&form);
  alpha->Add(&face, nullptr);
  auto* virt = new TsVirtualImageList(&form);
  virt->SetWidth(16);
  virt->SetHeight(16);
  virt->SetAlphaImageList(alpha);
  SkinOwningManager manager(k.s);
  skin = &manager;
  manager.Effects.SetDiscoloredGlyphs(true);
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

// ---- Options of the controls' own manager ----
//
// Controls follow the button options and the glyph effect of their own skin
// manager, whatever the default manager says: pressed content moves by a
// pixel only as the manager shifts content on click, and glyphs in the normal
// state lose their colour only as it discolours glyphs. A tool button's
// glyph: checked and under the mouse it shows the hot image unmoved, and
// discoloured it takes the colour of the bar's own section (or of the section
// that shows through a wholly clear one).

namespace manageroptions {

constexpr TColor kPanelFace = 0x00A000;
const COLORREF kRed = RGB(255, 0, 0), kLime = RGB(0, 255, 0);

// The bar skin with a button and a panel section, taken over by a manager.
std::unique_ptr<SkinOwningManager> ManagerWithSkin() {
  BarSkin k;
  AddBarSection(k.s, "BUTTON", barskin::kBtn, barskin::kBtnHot, barskin::kBtnPressed);
  AddBarSection(k.s, "PANEL", kPanelFace, kPanelFace, kPanelFace);
  InitConstantIndexes(k.s, false);
  return std::make_unique<SkinOwningManager>(k.s);
}

// A picture of Size x Size: Ink in the middle, clear (fuchsia) around it by Margin.
void FillFace(TBitmap& b, int Size, int Margin, TColor Ink) {
  b.SetPixelFormat(pf24bit);
  b.SetSize(Size, Size);
  b.Canvas()->Brush()->SetColor(clFuchsia);
  EXPECT_TRUE(b.Canvas()->FillRect(TRect(0, 0, Size, Size)));
  b.Canvas()->Brush()->SetColor(Ink);
  EXPECT_TRUE(b.Canvas()->FillRect(TRect(Margin, Margin, Size - Margin, Size - Margin)));
}

TImageList* ListOf(TComponent* Owner, TColor Ink) {
  auto* l = new TImageList(Owner);
  TBitmap face;
  FillFace(face, 16, 3, Ink);
  l->AddMasked(&face, clFuchsia);
  return l;
}

// The top-left pixel of colour C within R of W's surface; (-1, -1) when none shows it.
TPoint InkCorner(HWND W, const TRect& R, COLORREF C) {
  Shot s(W);
  for (int y = R.Top; y < R.Bottom; ++y)
    for (int x = R.Left; x < R.Right; ++x)
      if (s.At(x, y) == C) return TPoint(x, y);
  return TPoint(-1, -1);
}

// 1 when Pressed is Normal moved by (1, 1), 0 when it did not move, -1 otherwise.
int Moved(const TPoint& Normal, const TPoint& Pressed) {
  if (Normal.X < 0 || Pressed.X < 0) return -1;
  if (Pressed == Normal) return 0;
  return Pressed == TPoint(Normal.X + 1, Normal.Y + 1) ? 1 : -1;
}

// 1 for a grey pixel, 0 for the red of the picture, -1 for anything else.
int Greyed(COLORREF C) {
  if (C == kRed) return 0;
  return GetRValue(C) == GetGValue(C) && GetGValue(C) == GetBValue(C) ? 1 : -1;
}

class ManagerOptionsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fallback = ManagerWithSkin();  // made first: the default manager
    own = ManagerWithSkin();
    ASSERT_EQ(DefaultSkinManager(), fallback.get());
  }
  void TearDown() override {
    own.reset();
    fallback.reset();
    WindowTest::TearDown();
  }
  // A bar of one button with the image of Images on Form (the mouse away from it), skinned by Skin.
  TToolBar* Bar(TForm& Form, TToolButtonStyle Style, TCustomImageList* Images) {
    auto* bar = new TToolBar(&Form);
    bar->SetParent(&Form);
    bar->SetImages(Images);
    auto* b = new TToolButton(&Form);
    b->SetParent(bar);
    b->SetStyle(Style);
    b->SetImageIndex(0);
    ShowForm(Form);
    MouseTo(Form.Handle(), 390, 290);
    return bar;
  }
  TacHandlerPtr<TacToolBarVCLWnd> SkinBar(TToolBar* Bar, TacSkinRecords* Skin) {
    TacSkinParams p;
    p.Control = Bar;
    auto h = CreateWndHandler<TacToolBarVCLWnd>(Bar->Handle(), nullptr, Skin, p, false);
    Repaint(Bar->Handle());
    return h;
  }
  // The middle of the first button's 16 x 16 glyph.
  static TPoint GlyphMiddle(TacToolBarVCLWnd* H) {
    const TRect r = H->GetButtonRect(0);
    return TPoint(r.Left + (r.Width() - 16) / 2 + 9, r.Top + (r.Height() - 16) / 2 + 8);
  }

  std::unique_ptr<SkinOwningManager> fallback, own;
};

// Each kind of control reads its own manager's option: set one way there and
// the other way on the default manager, the control shows its own manager's.
TEST_F(ManagerOptionsTest, EachControlFollowsItsOwnManagersOptions) {
  using Observe = std::function<int()>;  // 1: the option's effect shows, 0: it does not, -1: neither
  using Set = std::function<void(TsSkinManager&, bool)>;
  const Set shift = [](TsSkinManager& m, bool v) { m.ButtonsOptions.ShiftContentOnClick = v; };
  const Set discolour = [](TsSkinManager& m, bool v) { m.Effects.SetDiscoloredGlyphs(v); };

  const Observe pushButtonCaption = [&] {
    TForm form(nullptr);
    ShowForm(form);
    HWND b = CreateWindowExW(0, "BUTTON", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 40, 30, 80, 30, form.Handle(),
                             nullptr, nullptr, nullptr);
    auto h = CreateWndHandler<TacBtnWnd>(b, nullptr, own.get(), TacSkinParams(), false);
    UpdateWndGeometry(h.get());
    const TRect normal = h->CaptionRect();
    SendMessageW(b, BM_SETSTATE, 1, 0);
    const int moved = Moved(normal.TopLeft(), h->CaptionRect().TopLeft());
    h.reset();
    DestroyWindow(b);
    return moved;
  };
  // A speed button with a red glyph on a clear ground; Press holds it down before looking.
  auto speedButton = [&](const std::function<int(HWND, const TRect&)>& look) {
    TForm form(nullptr);
    auto* b = new TSpeedButton(&form);
    b->SetParent(&form);
    b->SetBounds(20, 20, 60, 30);
    TBitmap glyph;
    FillFace(glyph, 10, 2, clRed);
    b->SetGlyph(&glyph);
    ShowForm(form);
    TsCommonData data(nullptr, true);
    data.FOwnerControl = b;
    data.FSkinManager = own.get();
    TacSpeedButtonHandler h(b, &data, nullptr, "SPEEDBUTTON", false);
    const int seen = look(form.Handle(), TRect(20, 20, 80, 50));
    data.FOwnerControl = nullptr;
    return seen;
  };
  const Observe speedButtonGlyphPressed = [&] {
    return speedButton([](HWND f, const TRect& r) {
      Repaint(f);
      const TPoint normal = InkCorner(f, r, kRed);
      Press(f, 50, 35, true);
      Repaint(f);
      const TPoint pressed = InkCorner(f, r, kRed);
      Press(f, 50, 35, false);
      return Moved(normal, pressed);
    });
  };
  const Observe speedButtonGlyphColour = [&] {
    return speedButton([](HWND f, const TRect& r) {
      Repaint(f);
      return Greyed(At(f, r.Left + r.Width() / 2, r.Top + r.Height() / 2));  // the glyph's middle
    });
  };
  const Observe toolButtonGlyphPressed = [&] {
    TForm form(nullptr);
    TToolBar* bar = Bar(form, tbsCheck, ListOf(&form, clRed));
    auto h = SkinBar(bar, own.get());
    HWND w = bar->Handle();
    const TPoint normal = InkCorner(w, h->GetButtonRect(0), kRed);
    bar->Buttons(0)->SetDown(true);
    Repaint(w);
    const int moved = Moved(normal, InkCorner(w, h->GetButtonRect(0), kRed));
    ReleaseWndHandler(w, false, false, h);
    return moved;
  };
  const Observe toolButtonGlyphColour = [&] {
    TForm form(nullptr);
    TToolBar* bar = Bar(form, tbsButton, ListOf(&form, clRed));
    auto h = SkinBar(bar, own.get());
    const TPoint m = GlyphMiddle(h.get());
    const int grey = Greyed(At(bar->Handle(), m.X, m.Y));
    ReleaseWndHandler(bar->Handle(), false, false, h);
    return grey;
  };

  const struct {
    const char* kind;
    Set option;
    Observe seen;
  } rows[] = {
      {"push button caption, shift on click", shift, pushButtonCaption},
      {"speed button glyph, shift on click", shift, speedButtonGlyphPressed},
      {"tool button glyph, shift on click", shift, toolButtonGlyphPressed},
      {"speed button glyph, discoloured", discolour, speedButtonGlyphColour},
      {"tool button glyph, discoloured", discolour, toolButtonGlyphColour},
  };
  for (const auto& row : rows) {
    for (bool on : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.kind << ", own manager " << on);
      row.option(*own, on);
      row.option(*fallback, !on);
      EXPECT_EQ(row.seen(), on ? 1 : 0);
    }
  }
}

// A checked tool button shows pressed (its image moved by a pixel) until the
// mouse comes over it: then it shows its hot image, not moved.
TEST_F(ManagerOptionsTest, ACheckedToolButtonUnderTheMouseShowsItsHotImageUnmoved) {
  TForm form(nullptr);
  TToolBar* bar = Bar(form, tbsCheck, ListOf(&form, clRed));
  bar->SetHotImages(ListOf(&form, clLime));
  auto h = SkinBar(bar, own.get());
  HWND w = bar->Handle();
  const TRect r = h->GetButtonRect(0);
  const TPoint normal = InkCorner(w, r, kRed);
  ASSERT_GE(normal.X, 0);
  bar->Buttons(0)->SetDown(true);
  Repaint(w);
  EXPECT_EQ(InkCorner(w, r, kRed), TPoint(normal.X + 1, normal.Y + 1));
  MouseTo(w, r.Left + 2, r.Top + 2);
  Repaint(w);  // hot tracking leaves a button that is down as it was
  EXPECT_EQ(InkCorner(w, r, kLime), normal);
  EXPECT_EQ(InkCorner(w, r, kRed), TPoint(-1, -1));
  ReleaseWndHandler(w, false, false, h);
}

// Discoloured, a tool button's white glyph takes the hue of the bar's own
// section, not the button's; a bar whose section is wholly clear takes the
// hue of the section that shows through it (its panel's).
TEST_F(ManagerOptionsTest, DiscolouredToolButtonGlyphsTakeTheBarsColour) {
  own->Effects.SetDiscoloredGlyphs(true);
  TsGeneralData& bar = own->gd[size_t(own->GetSkinIndex("TOOLBAR"))];
  bar.Props[0].Color = 0x0000C0;  // red: the button's section is grey
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "a clear bar on a panel" : "the bar's own colour");
    bar.Props[0].Transparency = clear ? 100 : 0;
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, 0, 300, 100);
    TBitmap white;
    FillFace(white, 16, 3, clWhite);
    auto* list = new TsAlphaImageList(&form);
    list->Add(&white, nullptr);
    auto* tb = new TToolBar(&form);
    tb->SetParent(panel);
    tb->SetImages(list);
    auto* b = new TToolButton(&form);
    b->SetParent(tb);
    b->SetImageIndex(0);
    ShowForm(form);
    MouseTo(form.Handle(), 390, 290);
    TacSkinParams pp;
    pp.Control = panel;
    auto ph = CreateWndHandler<TacPanelWnd>(panel->Handle(), nullptr, own.get(), pp, true);
    auto h = SkinBar(tb, own.get());
    const TPoint m = GlyphMiddle(h.get());
    const COLORREF c = At(tb->Handle(), m.X, m.Y);
    if (clear)  // the panel's green, lightened to full strength
      EXPECT_TRUE(GetGValue(c) > 0xF0 && GetRValue(c) == GetBValue(c) && GetRValue(c) < 0x70) << std::hex << c;
    else  // the bar's red, lightened to full strength
      EXPECT_TRUE(GetRValue(c) > 0xF0 && GetGValue(c) == GetBValue(c) && GetGValue(c) < 0x50) << std::hex << c;
    ReleaseWndHandler(tb->Handle(), false, false, h);
    ph.reset();
  }
}

}  // namespace manageroptions
