// The framework's tab, page, status bar, tool bar and tree view classes: what
// programmatic and user changes fire, what their windows show, and window
// definitions that make them.

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Definitions.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// Checks one state from two sides: what the control object answers, and what the window behind it
// answers to raw TCM_, SB_, TB_ and TVM_ messages. Apart from the definition test, the tests set
// part of the state before ShowForm and part after, so both the filling of a new window and the
// updating of a live one are covered. Clicks and forced paints then drive the events, whose
// handlers count calls in locals of the test. The definition test builds its form from text
// instead, never shows it, and compares its layout and its written form.
class ComCtrlsTest : public WindowTest {};

// The two counters are never reset, so the expected values are running totals: both 0 after the
// change in code, both 1 after the allowed click, and changes still 1 after the refused one.
TEST_F(ComCtrlsTest, PageControlShowsTheActivePageAndAsksBeforeTheUserChangesIt) {
  TForm form(nullptr);
  auto* pc = new TPageControl(&form);
  pc->SetParent(&form);
  pc->SetAlign(alClient);
  TTabSheet* sheets[3];
  const char* captions[] = {"General", "Video", "Audio"};
  // The order of joining gives the page index, so "General" is page 0. No page is made active
  // here, yet the first one is expected to be active once the form shows.
  for (int i = 0; i < 3; ++i) {
    sheets[i] = new TTabSheet(&form);
    sheets[i]->SetPageControl(pc);
    sheets[i]->SetCaption(captions[i]);
  }
  int changes = 0, asks = 0;
  bool allow = true;
  pc->OnChange = [&](TObject*) { ++changes; };
  // The answer goes back through the bool reference. With allow false, the click must leave the
  // active page and the changes count as they were.
  pc->OnChanging = [&](TObject*, bool& a) {
    ++asks;
    a = allow;
  };
  ShowForm(form);
  EXPECT_EQ(pc->PageCount(), 3);
  EXPECT_EQ(pc->ActivePage(), sheets[0]);
  EXPECT_EQ(SendMessageW(pc->Handle(), TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_TRUE(sheets[0]->Showing());
  EXPECT_FALSE(sheets[1]->Showing());
  // Pages fill the display area.
  RECT display{0, 0, pc->Width(), pc->Height()};
  // With FALSE the message turns a window rectangle into the display area, in place. The rectangle
  // starts at 0,0 of the page control, so the result can be compared directly with the sheet's
  // bounds inside that parent.
  SendMessageW(pc->Handle(), TCM_ADJUSTRECT, FALSE, LPARAM(&display));
  EXPECT_EQ(sheets[0]->BoundsRect(), TRect(display.left, display.top, display.right, display.bottom));

  // In code: no events.
  pc->SetActivePageIndex(2);
  EXPECT_EQ(SendMessageW(pc->Handle(), TCM_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(sheets[2]->Showing());
  EXPECT_FALSE(sheets[0]->Showing());
  // Neither counter ever goes down, so a sum of 0 proves that both are 0.
  EXPECT_EQ(changes + asks, 0);
  // By the user: asked first, then changed.
  const TRect second = pc->TabRect(1);
  ClickControlAt(pc, TPoint((second.Left + second.Right) / 2, (second.Top + second.Bottom) / 2));
  EXPECT_EQ(pc->ActivePage(), sheets[1]);
  EXPECT_TRUE(sheets[1]->Showing());
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(changes, 1);
  allow = false;
  const TRect first = pc->TabRect(0);
  ClickControlAt(pc, TPoint(first.Left + 4, first.Top + 4));
  EXPECT_EQ(pc->ActivePage(), sheets[1]);
  EXPECT_EQ(changes, 1);

  // A hidden tab leaves the strip but keeps its page; captions follow the sheets.
  sheets[0]->SetTabVisible(false);
  // Tabs and pages are counted apart from here on: three pages, two tabs. "Video" is still page 1
  // but has become tab 0.
  EXPECT_EQ(SendMessageW(pc->Handle(), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(sheets[1]->TabIndex(), 0);
  sheets[2]->SetCaption("Sound");
  char buf[16];
  TCITEMW item;
  item.mask = TCIF_TEXT;
  item.pszText = buf;
  // The text buffer is made of char, so its size in bytes is also its length in characters,
  // terminator included.
  item.cchTextMax = sizeof(buf);
  // The index is a tab index. With "General" hidden, "Video" is tab 0 and the renamed sheet is tab
  // 1, although it was added as page 2.
  SendMessageW(pc->Handle(), TCM_GETITEMW, 1, LPARAM(&item));
  EXPECT_STREQ(buf, "Sound");
  delete sheets[1];  // the active page gone: another takes its place
  // The hidden sheet still counts: sheets[0] and sheets[2] remain. The next check leaves open
  // which of them becomes active.
  EXPECT_EQ(pc->PageCount(), 2);
  EXPECT_NE(pc->ActivePage(), nullptr);
}

TEST_F(ComCtrlsTest, StatusBarShowsItsPanelsOrItsSimpleText) {
  TForm form(nullptr);
  auto* sb = new TStatusBar(&form);
  sb->SetParent(&form);
  TStatusPanel* a = sb->Panels()->Add();
  a->SetWidth(120);
  a->SetText("Ready");
  TStatusPanel* b = sb->Panels()->Add();
  b->SetStyle(psOwnerDraw);
  int drawn = 0;
  // Only the owner-drawn panel may come here, as the first panel's text is drawn without the
  // handler. The red fill is what the pixel check below looks for.
  sb->OnDrawPanel = [&](TStatusBar* bar, TStatusPanel* p, const TRect& r) {
    ++drawn;
    EXPECT_EQ(p, b);
    EXPECT_GT(r.Width(), 0);
    bar->Canvas()->Brush()->SetColor(clRed);
    EXPECT_TRUE(bar->Canvas()->FillRect(r));
  };
  ShowForm(form);
  // Docked at the bottom, across the form.
  EXPECT_EQ(sb->Top() + sb->Height(), form.ClientHeight());
  EXPECT_EQ(sb->Width(), form.ClientWidth());
  int rights[4] = {};
  // The answer is the number of parts; the array receives their right edges, not their widths. The
  // first panel starts at 0, so its edge equals its width of 120. The last one reports -1, which
  // means it runs to the end of the bar, and no width was set for it.
  EXPECT_EQ(SendMessageW(sb->Handle(), SB_GETPARTS, 4, LPARAM(rights)), 2);
  EXPECT_EQ(rights[0], 120);
  EXPECT_EQ(rights[1], -1);
  char buf[32];
  // SB_GETTEXTW takes no buffer size, so the buffer must be large enough for whatever text the
  // panel holds.
  SendMessageW(sb->Handle(), SB_GETTEXTW, 0, LPARAM(buf));
  EXPECT_STREQ(buf, "Ready");
  UpdateWindow(form.Handle());
  // At least one call is asked for, not exactly one, since showing the form may already have
  // painted the bar.
  EXPECT_GE(drawn, 1);
  RECT r1;
  SendMessageW(sb->Handle(), SB_GETRECT, 1, LPARAM(&r1));
  POINT p{(r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2};
  // SB_GETRECT answers in the bar's coordinates, while the pixel is read from the form's surface,
  // so the point has to be mapped first.
  MapWindowPoints(sb->Handle(), form.Handle(), &p, 1);
  EXPECT_EQ(SurfacePixel(form.Handle(), p.x, p.y), RGB(255, 0, 0));

  a->SetText("Busy");
  SendMessageW(sb->Handle(), SB_GETTEXTW, 0, LPARAM(buf));
  EXPECT_STREQ(buf, "Busy");
  // The simple text is set while the panels still show, so it must be kept until the switch.
  // SB_SIMPLEID then reads it apart from the panels' texts.
  sb->SetSimpleText("Loading");
  sb->SetSimplePanel(true);
  EXPECT_EQ(SendMessageW(sb->Handle(), SB_ISSIMPLE, 0, 0), TRUE);
  SendMessageW(sb->Handle(), SB_GETTEXTW, SB_SIMPLEID, LPARAM(buf));
  EXPECT_STREQ(buf, "Loading");
}

TEST_F(ComCtrlsTest, ToolBarButtonsClickCheckAndLetTheHandlerDraw) {
  TForm form(nullptr);
  auto* tb = new TToolBar(&form);
  tb->SetParent(&form);
  tb->SetShowCaptions(true);
  auto* open = new TToolButton(&form);
  open->SetParent(tb);
  open->SetCaption("Open");
  auto* sep = new TToolButton(&form);
  sep->SetParent(tb);
  sep->SetStyle(tbsSeparator);
  sep->SetWidth(8);
  auto* mark = new TToolButton(&form);
  mark->SetParent(tb);
  mark->SetStyle(tbsCheck);
  mark->SetCaption("Mark");
  int clicks = 0;
  open->OnClick = [&](TObject*) { ++clicks; };
  ShowForm(form);
  EXPECT_EQ(tb->Top(), 0);  // docked at the top
  EXPECT_EQ(tb->ButtonCount(), 3);
  EXPECT_EQ(SendMessageW(tb->Handle(), TB_BUTTONCOUNT, 0, 0), 3);
  // Separators count as buttons: open is 0, sep is 1 and mark is 2. The message indices below rely
  // on this.
  EXPECT_EQ(mark->Index(), 2);
  // The window's button data is the framework's button.
  TBBUTTON data;
  SendMessageW(tb->Handle(), TB_GETBUTTON, 2, LPARAM(&data));
  EXPECT_EQ(reinterpret_cast<TToolButton*>(data.dwData), mark);
  // Without a buffer the message answers just the length, 4 for "Mark". It finds the button by
  // command id, whereas TB_GETBUTTON goes by index.
  EXPECT_EQ(SendMessageW(tb->Handle(), TB_GETBUTTONTEXTW, WPARAM(mark->CommandId()), 0), 4);
  // Bounds come from the window.
  RECT r;
  SendMessageW(tb->Handle(), TB_GETITEMRECT, 2, LPARAM(&r));
  EXPECT_EQ(mark->BoundsRect(), TRect(r.left, r.top, r.right, r.bottom));
  ClickControlAt(tb, TPoint(open->Left() + open->Width() / 2, open->Top() + open->Height() / 2));
  EXPECT_EQ(clicks, 1);
  ClickControlAt(tb, TPoint(mark->Left() + mark->Width() / 2, mark->Top() + mark->Height() / 2));
  // The click alone toggles the check button, and the object must learn of it from its window.
  // SetDown then tests the opposite direction.
  EXPECT_TRUE(mark->Down());
  mark->SetDown(false);
  EXPECT_EQ(SendMessageW(tb->Handle(), TB_ISBUTTONCHECKED, WPARAM(mark->CommandId()), 0), 0);
  open->SetEnabled(false);
  ClickControlAt(tb, TPoint(open->Left() + open->Width() / 2, open->Top() + open->Height() / 2));
  EXPECT_EQ(clicks, 1);

  // The custom-draw events: the bar first, then each button; a handler may draw a button itself.
  std::vector<TToolButton*> drawn;
  int bars = 0;
  // The handler can be called for several stages of one paint, so only the pre-paint stage is
  // counted; otherwise one paint could give more than 1.
  tb->OnAdvancedCustomDraw = [&](TToolBar*, const TRect&, TCustomDrawStage stage, bool&) { bars += stage == cdPrePaint; };
  tb->OnAdvancedCustomDrawButton = [&](TToolBar* bar, TToolButton* b, TCustomDrawState, TCustomDrawStage stage,
                                       TTBCustomDrawFlags&, bool& defaultDraw) {
    if (stage != cdPrePaint) return;
    drawn.push_back(b);
    if (b == mark) {
      bar->Canvas()->Brush()->SetColor(clBlack);
      EXPECT_TRUE(bar->Canvas()->FillRect(b->BoundsRect()));
      // Without this the bar would go on to draw the button itself, over the black fill.
      defaultDraw = false;
    }
  };
  tb->Invalidate();
  UpdateWindow(form.Handle());
  // Exactly one is expected because the handlers were attached after the form was shown, so
  // earlier paints are not counted.
  EXPECT_EQ(bars, 1);
  EXPECT_EQ(drawn, (std::vector<TToolButton*>{open, sep, mark}));
  // The rectangle was read before the clicks and still fits, because nothing since then has moved
  // the third button.
  POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  MapWindowPoints(tb->Handle(), form.Handle(), &mid, 1);
  EXPECT_EQ(SurfacePixel(form.Handle(), mid.x, mid.y), RGB(0, 0, 0));
  delete sep;
  EXPECT_EQ(SendMessageW(tb->Handle(), TB_BUTTONCOUNT, 0, 0), 2);
  // Deleting the object also takes the button out of the window, and those after it move down:
  // mark goes from 2 to 1.
  EXPECT_EQ(mark->Index(), 1);
}

TEST_F(ComCtrlsTest, ToolBarShowsItsImageListsUntilTheyGo) {
  TForm form(nullptr);
  auto* tb = new TToolBar(&form);
  tb->SetParent(&form);
  auto* button = new TToolButton(&form);
  button->SetParent(tb);
  button->SetImageIndex(0);
  auto* images = new TImageList(&form);
  auto* hot = new TImageList(&form);
  TBitmap red;
  red.SetSize(16, 16);
  red.Canvas()->Brush()->SetColor(clRed);
  EXPECT_TRUE(red.Canvas()->FillRect(TRect(0, 0, 16, 16)));
  // Fuchsia is the transparent colour. The bitmap has none of it, so the whole 16 x 16 image stays
  // opaque red and the button's centre can be tested for red.
  images->AddMasked(&red, clFuchsia);
  tb->SetImages(images);  // before the window exists
  ShowForm(form);
  tb->SetHotImages(hot);  // and after
  HWND w = tb->Handle();
  EXPECT_EQ(SendMessageW(w, TB_GETIMAGELIST, 0, 0), LRESULT(images->Handle()));
  // The hot list holds no images, yet its handle must reach the window all the same.
  EXPECT_EQ(SendMessageW(w, TB_GETHOTIMAGELIST, 0, 0), LRESULT(hot->Handle()));
  EXPECT_EQ(SendMessageW(w, TB_GETDISABLEDIMAGELIST, 0, 0), 0);
  tb->Invalidate();
  UpdateWindow(form.Handle());
  POINT mid{button->Left() + button->Width() / 2, button->Top() + button->Height() / 2};
  MapWindowPoints(w, form.Handle(), &mid, 1);
  EXPECT_EQ(SurfacePixel(form.Handle(), mid.x, mid.y), RGB(255, 0, 0));
  // A list freed while the bar shows it leaves the bar, and its window, without it.
  delete images;
  EXPECT_EQ(tb->Images(), nullptr);
  // Only the freed list is dropped; the other one stays in place.
  EXPECT_EQ(tb->HotImages(), hot);
  EXPECT_EQ(SendMessageW(w, TB_GETIMAGELIST, 0, 0), 0);
}

TEST_F(ComCtrlsTest, TreeViewTakesItsColoursAndNodes) {
  TForm form(nullptr);
  auto* tv = new TTreeView(&form);
  tv->SetParent(&form);
  TTreeNode* root = tv->Items()->Add(nullptr, "Root");
  tv->Items()->AddChild(root, "Child");
  tv->SetColor(clYellow);
  ShowForm(form);
  // The count takes in the child, although its parent has not been expanded.
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETBKCOLOR, 0, 0), LRESULT(ColorToRGB(clYellow)));
  tv->Font()->SetColor(clRed);
  // Changing the font object is enough: the new colour must reach the existing window without any
  // further call on the tree.
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETTEXTCOLOR, 0, 0), LRESULT(ColorToRGB(clRed)));
  int changes = 0;
  tv->OnChange = [&](TObject*) { ++changes; };
  tv->SetSelected(root);
  EXPECT_EQ(tv->Selected(), root);
  // Unlike the page control, the tree view fires OnChange for a selection made in code.
  EXPECT_EQ(changes, 1);
  root->SetExpanded(true);
  EXPECT_TRUE(root->Expanded());
  // A window made again gets the nodes again.
  tv->RecreateWnd();
  // The count must be 2 again: 0 would mean the nodes were lost with the old window, 4 that they
  // were added twice.
  EXPECT_EQ(SendMessageW(tv->Handle(), TVM_GETCOUNT, 0, 0), 2);
}

// OnChange holds a name, which is looked up in the handler registry given to the loader. The bars
// have no heights here, so the layout checks compare the controls with each other and with the
// ClientHeight of 300.
const char* kComFormDefinition = R"(object ComForm: TComForm
  ClientWidth = 400
  ClientHeight = 300
  object ToolBar1: TToolBar
    ShowCaptions = True
    Flat = True
    object btnAdd: TToolButton
      Caption = 'Add'
    end
    object btnSep: TToolButton
      Style = tbsSeparator
    end
  end
  object PageControl1: TPageControl
    Align = alClient
    OnChange = PageControl1Change
    object tabFirst: TTabSheet
      Caption = 'First'
    end
    object tabSecond: TTabSheet
      Caption = 'Second'
    end
  end
  object StatusBar1: TStatusBar
    Panels = <
      item
        Text = 'One'
        Width = 80
      end
      item
        Style = psOwnerDraw
      end>
    SimpleText = 'Simple'
  end
end
)";

// Adds nothing to TForm but a type whose name matches the class in the definition's first line.
struct TComForm : TForm {
  using TForm::TForm;
};

TEST_F(ComCtrlsTest, DefinitionsMakeTheseClassesAndRoundTrip) {
  THandlerRegistry handlers;
  // Registered before loading, because the definition refers to the handler by this name. The same
  // registry is passed when the form is described.
  handlers.Register<TNotifyEvent>("PageControl1Change", [](TObject*) {});
  TComForm form(nullptr);
  form.SetName("ComForm");
  LoadDefinition(&form, std::string_view(kComFormDefinition), &handlers);
  auto* pc = static_cast<TPageControl*>(form.FindComponent("PageControl1"));
  // The casts from FindComponent are unchecked and rely on the classes named in the definition.
  // The assertion ends the test before a missing control is used.
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->PageCount(), 2);
  EXPECT_EQ(pc->Pages(1)->Caption(), "Second");
  auto* sb = static_cast<TStatusBar*>(form.FindComponent("StatusBar1"));
  // An assertion, so that the two panels are known to exist before they are indexed.
  ASSERT_EQ(sb->Panels()->Count(), 2);
  EXPECT_EQ(sb->Panels()->Items(0)->Width(), 80);
  EXPECT_EQ(sb->Panels()->Items(1)->Style(), psOwnerDraw);
  auto* bar = static_cast<TToolBar*>(form.FindComponent("ToolBar1"));
  EXPECT_EQ(bar->ButtonCount(), 2);
  EXPECT_TRUE(bar->Flat());
  // Docked: the tool bar on top, the status bar at the bottom, the pages between.
  EXPECT_EQ(bar->Top(), 0);
  EXPECT_EQ(sb->Top() + sb->Height(), 300);
  EXPECT_EQ(pc->Top(), bar->Height());
  EXPECT_EQ(pc->Top() + pc->Height(), sb->Top());
  const String text = WriteDefinition(DescribeComponent(&form, &handlers));
  TComForm again(nullptr);
  again.SetName("ComForm");
  LoadDefinition(&again, std::string_view(text), &handlers);
  // The second text is compared with the first written one, not with the definition above, whose
  // layout and choice of properties may differ from the writer's. Equal texts show that what was
  // written survives being loaded and written again.
  EXPECT_EQ(WriteDefinition(DescribeComponent(&again, &handlers)), text);
}

}  // namespace
