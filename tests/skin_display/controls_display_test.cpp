// One skinned form holding a control of every kind the library skins, each
// taken over through the form's child-control adapter, on a real X server:
// the X window shows what the layer painted.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/controls/acSBUtils.h"
#include "skin/controls/acSBWnd.h"
#include "skin/controls/acSpinWnd.h"
#include "skin/controls/acTabControlWnd.h"
#include "skin/controls/acToolBarWnd.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/platform_win/IdleScript.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

// Windows of raw classes the framework has no control for.
template <const char* Class, DWORD Style>
class TRawControl : public TWinControl {
 public:
  using TWinControl::TWinControl;

 protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    CreateSubClass(Params, Class);
    Params.Style |= Style;
  }
};
constexpr char kStatic[] = "STATIC";
constexpr char kScrollBar[] = "SCROLLBAR";
class TStaticText : public TRawControl<kStatic, 0> {
 public:
  using TRawControl::TRawControl;
};
class TSizeGrip : public TRawControl<kScrollBar, SBS_SIZEGRIP> {
 public:
  using TRawControl::TRawControl;
};

// The class names the form's adapter skins, by handler kind, as an
// application lists them for its manager.
void ListStandardControls(TsSkinManager& m) {
  const std::pair<int, const char*> lists[] = {
      {0, "TEdit\nTMemo\nTListBox"}, {1, "TButton"},     {2, "TBitBtn"},
      {3, "TCheckBox\nTRadioButton\nTGroupButton"},  {4, "TComboBox"},   {6, "TGroupBox\nTRadioGroup"},
      {7, "TListView"},    {8, "TPanel"},      {9, "TTreeView"},    {13, "TPageControl"}, {14, "TTabControl"},
      {15, "TToolBar"},    {16, "TStatusBar"}, {18, "TScrollBox"},  {19, "TUpDown"},      {20, "TScrollBar"},
      {21, "TStaticText"}};
  for (const auto& [kind, names] : lists) m.ThirdLists[size_t(kind)].SetText(names);
}

// Kinds no class-name list names (track bars, size grips) get the handler a
// standard dialog gives a child of the system class they are made from.
TacHandlerPtr<TacMainWnd> SkinByWindowClass(TWinControl* c, const char* SystemClass, TsSkinManager* m) {
  HWND w = c->Handle();
  const TacDlgCtrlChoice choice =
      ChooseDialogControlHandler(SystemClass, DWORD(GetWindowLongPtrW(w, GWL_STYLE)), 0, true, c->Height());
  const TacHandlerFactory make = HandlerFactoryOf(choice.Handler);
  if (!make) return nullptr;
  TacSkinParams params;
  params.SkinSection = choice.Section;
  params.Control = c;
  return make(w, nullptr, m, params, true);
}

class ControlsDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
    ListStandardControls(*manager);
  }
  void TearDown() override {
    manager.reset();
    XDisplayTest::TearDown();
  }
  template <class T>
  T* Add(TForm& form, TWinControl* parent, int x, int y, int w, int h) {
    auto* c = new T(&form);
    c->SetParent(parent);
    c->SetBounds(x, y, w, h);
    return c;
  }
  std::unique_ptr<TsSkinManager> manager;
};

}  // namespace

TEST_F(ControlsDisplayTest, EveryHandledKindOfControlReachesTheXWindowSkinned) {
  TForm form(nullptr);
  form.SetBounds(40, 30, 780, 560);
  form.SetCaption("Controls");
  std::vector<TWinControl*> skinned;
  auto track = [&](TWinControl* c) {
    skinned.push_back(c);
    return c;
  };

  auto* button = Add<TButton>(form, &form, 10, 10, 100, 26);
  button->SetCaption("Button");
  track(button);
  auto* check = Add<TCheckBox>(form, &form, 10, 44, 120, 20);
  check->SetCaption("Check box");
  check->SetChecked(true);
  track(check);
  auto* radio = Add<TRadioButton>(form, &form, 10, 68, 120, 20);
  radio->SetCaption("Radio button");
  radio->SetChecked(true);
  track(radio);
  auto* group = Add<TGroupBox>(form, &form, 10, 94, 200, 90);
  group->SetCaption("Group box");
  track(group);
  auto* edit = Add<TEdit>(form, group, 10, 24, 170, 24);
  edit->SetTextValue("An edit");
  track(edit);
  auto* memo = Add<TMemo>(form, &form, 10, 192, 200, 110);
  memo->SetScrollBars(ssVertical);
  for (int i = 0; i < 30; ++i) memo->Lines()->Add("Memo line " + std::to_string(i));
  track(memo);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetBounds(10, 310, 120, 18);
  label->SetCaption("A label");
  auto* text = new TStaticText(&form);
  text->SetParent(&form);
  text->SetBounds(130, 310, 100, 18);
  text->SetCaption("Static text");
  track(text);
  auto* panel = Add<TPanel>(form, &form, 10, 336, 200, 60);
  panel->SetCaption("Panel");
  track(panel);
  auto* grip = new TSizeGrip(&form);
  grip->SetParent(panel);
  grip->SetBounds(180, 40, 18, 18);
  auto* scroll = Add<TScrollBar>(form, &form, 10, 404, 200, 18);
  track(scroll);
  auto* spinEdit = Add<TEdit>(form, &form, 10, 430, 80, 24);
  spinEdit->SetTextValue("5");
  auto* spin = Add<TUpDown>(form, &form, 90, 430, 18, 24);
  spin->SetMax(10);
  spin->SetPosition(5);
  track(spin);

  auto* list = Add<TListView>(form, &form, 230, 10, 260, 140);
  list->SetViewStyle(vsReport);
  for (const char* caption : {"Name", "Size", "Kind"}) {
    TListColumn* col = list->Columns()->Add();
    col->SetCaption(caption);
    col->SetWidth(80);
  }
  for (int i = 0; i < 12; ++i) {
    TListItem* item = list->Items()->Add();
    item->SetCaption("File " + std::to_string(i));
    item->SubItems()->Add(std::to_string(i * 1024));
    item->SubItems()->Add("Video");
  }
  track(list);
  auto* tree = Add<TTreeView>(form, &form, 230, 160, 260, 120);
  TTreeNode* root = tree->Items()->Add(nullptr, "Folder");
  for (int i = 0; i < 4; ++i) tree->Items()->AddChild(root, "Item " + std::to_string(i));
  tree->Items()->Add(nullptr, "Second folder");
  track(tree);
  auto* combo = Add<TComboBox>(form, &form, 230, 290, 180, 24);
  for (const char* s : {"First", "Second", "Third"}) combo->Items()->Add(s);
  combo->SetItemIndex(1);
  track(combo);
  auto* pages = Add<TPageControl>(form, &form, 230, 324, 260, 130);
  for (int i = 0; i < 10; ++i) {
    auto* page = new TTabSheet(&form);
    page->SetPageControl(pages);
    page->SetCaption("Page " + std::to_string(i));
  }
  pages->SetActivePageIndex(0);
  track(pages);

  // The other framework kinds the class lists name, in the right column below the side tabs.
  auto* listBox = Add<TListBox>(form, &form, 510, 250, 120, 80);
  for (const char* item : {"First", "Second", "Third"}) listBox->Items()->Add(item);
  track(listBox);
  auto* bitBtn = Add<TBitBtn>(form, &form, 640, 250, 120, 26);
  bitBtn->SetCaption("Bit button");
  track(bitBtn);
  track(Add<TScrollBox>(form, &form, 640, 284, 120, 60));
  auto* radios = Add<TRadioGroup>(form, &form, 510, 340, 120, 80);
  radios->SetCaption("Radio group");
  for (const char* item : {"One", "Two"}) radios->Items()->Add(item);
  radios->SetItemIndex(0);
  track(radios);
  auto* tabs = Add<TTabControl>(form, &form, 640, 352, 120, 80);
  for (const char* tab : {"First", "Second"}) tabs->Tabs()->Add(tab);
  track(tabs);

  auto* bar = Add<TToolBar>(form, &form, 510, 10, 250, 30);
  bar->SetAlign(alNone);
  bar->SetBounds(510, 10, 250, 44);
  bar->SetShowCaptions(true);
  bar->SetButtonHeight(40);
  // Glyphs drawn here: a filled square and a frame.
  auto* glyphs = new TImageList(&form);
  for (bool filled : {true, false}) {
    TBitmap g;
    g.SetSize(16, 16);
    g.Canvas()->Brush()->SetColor(clFuchsia);
    EXPECT_TRUE(g.Canvas()->FillRect(TRect(0, 0, 16, 16)));
    g.Canvas()->Brush()->SetColor(TColor(0x2E7AC8));
    if (filled)
      EXPECT_TRUE(g.Canvas()->FillRect(TRect(3, 3, 13, 13)));
    else
      EXPECT_TRUE(g.Canvas()->FrameRect(TRect(2, 2, 14, 14)));
    glyphs->AddMasked(&g, clFuchsia);
  }
  bar->SetImages(glyphs);
  int image = 0;
  TToolButton* separator = nullptr;
  for (const char* caption : {"Open", "Save", "", "Run"}) {
    auto* b = new TToolButton(&form);
    b->SetParent(bar);
    if (!*caption) (separator = b)->SetStyle(tbsSeparator);
    b->SetCaption(caption);
    if (*caption && image < 2) b->SetImageIndex(image++);
  }
  track(bar);
  // Tabs along the left side, their captions turned.
  auto* side = Add<TPageControl>(form, &form, 510, 110, 250, 130);
  side->SetTabPosition(tpLeft);
  for (const char* caption : {"General", "Audio", "Video"}) {
    auto* page = new TTabSheet(&form);
    page->SetPageControl(side);
    page->SetCaption(caption);
  }
  side->SetActivePageIndex(0);
  track(side);
  auto* trackBar = Add<TTrackBar>(form, &form, 510, 60, 250, 40);
  trackBar->SetMax(10);
  trackBar->SetPosition(4);
  auto* status = new TStatusBar(&form);
  status->SetParent(&form);
  for (int w : {120, 160, 100}) status->Panels()->Add()->SetWidth(w);
  status->Panels()->Items(0)->SetText("Ready");
  status->Panels()->Items(1)->SetText("12 files");
  track(status);

  // As a form read from its definition: the provider finishes its set-up when loaded.
  (new TsSkinProvider(&form))->Loaded();
  std::vector<TacHandlerPtr<TacMainWnd>> byClass;
  for (auto [c, system] : {std::pair<TWinControl*, const char*>{grip, "scrollbar"}, {trackBar, "msctls_trackbar32"}}) {
    byClass.push_back(SkinByWindowClass(c, system, manager.get()));
    ASSERT_TRUE(byClass.back()) << system;
  }
  track(grip);
  track(trackBar);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Settle();

  ASSERT_EQ(radios->ControlCount(), 2);
  for (int i = 0; i < radios->ControlCount(); ++i) skinned.push_back(dynamic_cast<TWinControl*>(radios->Controls(i)));
  for (TWinControl* c : skinned) {
    ASSERT_TRUE(c);
    EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1) << c->ClassName();
  }
  ExpectShowsItsSurface(form.Handle(), "controls");
  // The form's pixel at (X, Y) of a control.
  RECT fr{};
  GetWindowRect(form.Handle(), &fr);
  auto at = [&](TControl* c, int x, int y) {
    const TPoint p = c->ClientToScreen(TPoint(x, y));
    return SurfacePixel(form.Handle(), p.X - fr.left, p.Y - fr.top);
  };
  // A plain label lets the form's skinned background through.
  EXPECT_EQ(at(label, 115, 9), at(label, 115, -4));
  // Group boxes and page controls draw a frame around their contents.
  EXPECT_NE(at(group, 0, 60), at(group, 6, 60));
  EXPECT_NE(at(pages, 0, pages->Height() - 10), at(pages, 6, pages->Height() - 10));
  // A tool-bar separator shows the skin's one-pixel divider line over the bar.
  const int sepX = separator->Left() + separator->Width() / 2, sepY = separator->Top() + separator->Height() / 2;
  EXPECT_EQ(at(bar, sepX, sepY), COLORREF(0x9C8F84));
  // Beside the line the bar shows as it does above the line's ends.
  for (int x : {sepX - 2, sepX - 1, sepX + 1, sepX + 2})
    EXPECT_EQ(at(bar, x, sepY), at(bar, x, separator->Top())) << x;
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
  for (auto& h : byClass) ReleaseWndHandler(h->CtrlHandle, false, h.get());
}

// A frame on a skinned form is taken over by the form's adapter, whether it
// stood on the form before the form was shown or was put into the form shown:
// it answers as skinned and the server shows the skin's background where the
// frame lies, not the frame's own colour.
TEST_F(ControlsDisplayTest, AFrameOnASkinnedFormShowsTheSkinsBackgroundOnTheServer) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "put into the shown form" : "on the form before it is shown");
    TForm form(nullptr);
    form.SetBounds(80, 60, 360, 240);
    form.SetCaption("Frame");
    auto place = [&form] {
      auto* frame = new TFrame(&form);
      frame->SetColor(clRed);
      frame->SetParent(&form);
      frame->SetBounds(40, 30, 200, 120);
      return frame;
    };
    TFrame* frame = later ? nullptr : place();
    new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    if (later) {
      frame = place();
      Settle();
    }
    EXPECT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
    const TPoint inFrame = frame->ClientToScreen(TPoint(100, 60));
    const TPoint beside = form.ClientToScreen(TPoint(300, 200));
    const unsigned long face = xserver::ScreenPixel(*x_, beside.X, beside.Y);
    EXPECT_NE(face, 0xFF0000ul);
    EXPECT_EQ(xserver::ScreenPixel(*x_, inFrame.X, inFrame.Y), face);
    ExpectShowsItsSurface(form.Handle(), later ? "controls_frame_put_in" : "controls_frame_shown_with_form");
  }
}

// An edit disabled by its property while shown, as a program disables it,
// keeps showing its text on the server: the pixels of its client part that
// are not its background.
TEST_F(ControlsDisplayTest, AnEditDisabledWhileShownKeepsShowingItsText) {
  TForm form(nullptr);
  form.SetBounds(60, 50, 320, 160);
  form.SetCaption("Disabled edit");
  auto* edit = Add<TEdit>(form, &form, 20, 30, 220, 26);
  edit->SetTextValue("Converted files go here");
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_EQ(SendSkinCommand(edit->Handle(), SKC_ISSKINNED), 1);
  auto textPixels = [&] {
    const TPoint o = edit->ClientToScreen(TPoint(0, 0));
    RECT cr{};
    GetClientRect(edit->Handle(), &cr);
    const std::vector<unsigned long> px = xserver::ScreenArea(*x_, o.X, o.Y, cr.right, cr.bottom);
    std::map<unsigned long, int> count;
    for (unsigned long c : px) ++count[c];
    int most = 0;  // the background's
    for (const auto& kv : count) most = std::max(most, kv.second);
    return int(px.size()) - most;
  };
  const int enabled = textPixels();
  EXPECT_GT(enabled, 100);
  edit->SetEnabled(false);
  Settle();
  const int disabled = textPixels();
  EXPECT_GT(disabled, enabled / 3) << "enabled " << enabled;
  ExpectShowsItsSurface(form.Handle(), "controls_disabled_edit");
  edit->SetEnabled(true);
  Settle();
  EXPECT_GT(textPixels(), 100);
}

// An edit with no frame of its own (no border, or a section without a border
// mask, which takes the whole window for the client) disabled while its form
// is hidden shows its greyed text when the form shows again: the pixels of
// its client part on the server that are not its background.
TEST_F(ControlsDisplayTest, AFramelessEditDisabledWhileHiddenShowsItsTextWhenShown) {
  const struct {
    const char* name;
    TFormBorderStyle border;
    bool sectionBorder;
  } cases[] = {{"no border", bsNone, true}, {"a section without a border mask", bsSingle, false}};
  const int section = manager->GetSkinIndex("EDIT");
  ASSERT_GE(section, 0);
  TsGeneralData& g = manager->gd[size_t(section)];
  const int border = g.BorderIndex, offset = g.ScrollBorderOffset;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without its mask the section draws no border, and the edit's frame becomes client.
    g.BorderIndex = c.sectionBorder ? border : -1;
    g.ScrollBorderOffset = c.sectionBorder ? offset : -2;
    TForm form(nullptr);
    form.SetBounds(60, 50, 320, 160);
    form.SetCaption("Frameless edit");
    auto* edit = Add<TEdit>(form, &form, 20, 30, 220, 26);
    edit->SetBorderStyle(c.border);
    edit->SetTextValue("Converted files go here");
    (new TsSkinProvider(&form))->Loaded();
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    ASSERT_EQ(SendSkinCommand(edit->Handle(), SKC_ISSKINNED), 1);
    RECT wr{}, cr{};
    GetWindowRect(edit->Handle(), &wr);
    GetClientRect(edit->Handle(), &cr);
    ASSERT_EQ(cr.right, wr.right - wr.left) << "the client is the whole window";
    auto textPixels = [&] {
      const TPoint o = edit->ClientToScreen(TPoint(0, 0));
      const std::vector<unsigned long> px = xserver::ScreenArea(*x_, o.X, o.Y, cr.right, cr.bottom);
      std::map<unsigned long, int> count;
      for (unsigned long p : px) ++count[p];
      int most = 0;  // the background's
      for (const auto& kv : count) most = std::max(most, kv.second);
      return int(px.size()) - most;
    };
    const int enabled = textPixels();
    EXPECT_GT(enabled, 100);
    form.Hide();
    Settle();
    edit->SetEnabled(false);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    EXPECT_GT(textPixels(), enabled / 3) << "enabled " << enabled;
    ExpectShowsItsSurface(form.Handle(),
                          std::string("controls_frameless_disabled_edit_") + (c.sectionBorder ? "1" : "2"));
  }
  g.BorderIndex = border;
  g.ScrollBorderOffset = offset;
}

// A dropped list of a skinned combo box takes clicks on its skinned bar as a
// user's scrolling, and stays open.
TEST_F(ControlsDisplayTest, ASkinnedDroppedListScrollsOnItsBarThroughTheServer) {
  TForm form(nullptr);
  form.SetBounds(60, 60, 360, 320);
  form.SetCaption("Combo");
  auto* combo = Add<TComboBox>(form, &form, 20, 20, 180, 24);
  for (int i = 0; i < 30; ++i) combo->Items()->Add("Item " + std::to_string(i));
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_EQ(SendSkinCommand(combo->Handle(), SKC_ISSKINNED), 1);
  COMBOBOXINFO info;
  ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
  const TPoint field = combo->ClientToScreen(TPoint(combo->Width() - 8, 12));  // its button
  xserver::Click(*x_, field.X, field.Y);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(info.hwndList) != FALSE; }));
  Settle();
  ASSERT_NE(GetScrollWnd(info.hwndList), nullptr) << "the list's bar is the skin's";
  RECT lr;
  GetWindowRect(info.hwndList, &lr);
  const int bar = GetScrollWidth(manager.get());
  xserver::Click(*x_, lr.right - 2 - bar / 2, lr.bottom - 4);
  EXPECT_TRUE(PumpUntil([&] { return SendMessageW(info.hwndList, LB_GETTOPINDEX, 0, 0) > 0; }));
  Settle();
  EXPECT_TRUE(SendMessageW(combo->Handle(), CB_GETDROPPEDSTATE, 0, 0));
  ExpectShowsItsSurface(info.hwndList, "combo-list-scrolled");
  // A click elsewhere still closes it.
  const TPoint away = form.ClientToScreen(TPoint(300, 250));
  xserver::Click(*x_, away.X, away.Y);
  EXPECT_TRUE(PumpUntil([&] { return !SendMessageW(combo->Handle(), CB_GETDROPPEDSTATE, 0, 0); }));
}

// A right click through the server on a skinned memo shows the memo's popup
// menu, drawn by the skin: the memo's handler hands the menu to the manager's
// menus as the control asks for its context menu.
TEST_F(ControlsDisplayTest, ARightClickOnASkinnedControlShowsItsPopupMenuSkinned) {
  TForm form(nullptr);
  form.SetBounds(80, 70, 360, 260);
  form.SetCaption("Context");
  auto* memo = Add<TMemo>(form, &form, 20, 20, 200, 120);
  memo->Lines()->Add("Right-click here");
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_EQ(SendSkinCommand(memo->Handle(), SKC_ISSKINNED), 1);
  // Made after the skin came: nothing has drawn it by the skin yet.
  auto* menu = new TPopupMenu(&form);
  for (const char* caption : {"&Copy", "&Paste", "Select &all"}) {
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    menu->Items()->Add(item);
  }
  memo->SetPopupMenu(menu);
  ASSERT_FALSE(menu->OwnerDraw());

  HWND shown = nullptr;
  bool menuSkinned = false, drawnBySkin = false;
  IdleScript script(PopupListWindow());
  script.steps = {[&] {
    shown = FindWindowW("#32768", nullptr);
    drawnBySkin = menu->OwnerDraw();
    if (shown) {
      Settle();
      menuSkinned = SendSkinCommand(shown, SKC_ISSKINNED) == 1;
      ExpectShowsItsSurface(shown, "memo_context_menu", true);
      EXPECT_EQ(KeyColourPixels(shown), 0);
    }
    EndMenu();
  }};
  const TPoint at = memo->ClientToScreen(TPoint(40, 30));
  xserver::Click(*x_, at.X, at.Y, 3);
  EXPECT_TRUE(PumpUntil([&] { return shown != nullptr; }));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(drawnBySkin);
  EXPECT_TRUE(menuSkinned);
}

// A skinned scroll-bar control and a skinned spin answer the server's pointer
// as a user meets them: a held arrow shows pressed and steps the position, the
// dragged thumb carries the position with it, and each spin arrow steps its
// way, the held one drawn pressed.
TEST_F(ControlsDisplayTest, SkinnedScrollBarAndSpinAnswerTheServersPointer) {
  TForm form(nullptr);
  form.SetBounds(60, 60, 420, 240);
  form.SetCaption("Bars");
  auto* bar = Add<TScrollBar>(form, &form, 20, 30, 260, 18);
  bar->SetPageSize(10);
  bar->SetParams(0, 0, 100);
  bar->LargeChange = 10;  // a page step tells itself from an arrow's
  auto* spin = Add<TUpDown>(form, &form, 320, 30, 18, 28);
  spin->SetMax(10);
  spin->SetPosition(5);
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  auto* sb = reinterpret_cast<TacSBWnd*>(SendSkinCommand(bar->Handle(), SKC_GETHANDLER));
  auto* sp = reinterpret_cast<TacSpinWnd*>(SendSkinCommand(spin->Handle(), SKC_GETHANDLER));
  ASSERT_NE(sb, nullptr);
  ASSERT_NE(sp, nullptr);
  auto hold = [&](TControl* c, int x, int y) {
    const TPoint p = c->ClientToScreen(TPoint(x, y));
    xserver::MoveTo(*x_, p.X, p.Y);
    Settle();
    xserver::LeftButton(*x_, true);
  };

  // The second arrow, held near its inner edge: the skin's button, whatever the system's size.
  const int btn = GetScrollWidth(manager.get());
  hold(bar, bar->Width() - btn + 2, 9);
  EXPECT_TRUE(PumpUntil([&] { return sb->FBtn2State == 2 && bar->Position() > 0; }));
  ExpectShowsItsSurface(form.Handle(), "scrollbar-arrow-held");
  xserver::LeftButton(*x_, false);
  EXPECT_TRUE(PumpUntil([&] { return sb->FBtn2State != 2; }));
  const int stepped = bar->Position();
  EXPECT_GT(stepped, 0);
  EXPECT_LT(stepped, 10) << "stepped by lines, not pages";

  // The thumb dragged 80 pixels to the right.
  const TRect thumb = sb->SliderRect();
  const int y = thumb.Top + thumb.Height() / 2;
  hold(bar, thumb.Left + thumb.Width() / 2, y);
  EXPECT_TRUE(PumpUntil([&] { return sb->FSliderState == 2; }));
  const TPoint to = bar->ClientToScreen(TPoint(thumb.Left + thumb.Width() / 2 + 80, y));
  xserver::MoveTo(*x_, to.X, to.Y);
  EXPECT_TRUE(PumpUntil([&] { return bar->Position() > stepped + 20; }));
  xserver::LeftButton(*x_, false);
  EXPECT_TRUE(PumpUntil([&] { return sb->FSliderState != 2; }));
  Settle();
  // Dropped where it was let go: its middle under the pointer.
  const TRect dropped = sb->SliderRect();
  EXPECT_NEAR(dropped.Left + dropped.Width() / 2, thumb.Left + thumb.Width() / 2 + 80, 3);
  ExpectShowsItsSurface(form.Handle(), "scrollbar-thumb-dropped");

  // The spin: the upper arrow steps up, drawn pressed while held; the lower one steps down.
  hold(spin, 9, 5);
  EXPECT_TRUE(PumpUntil([&] { return sp->Btn1State == 2; }));
  ExpectShowsItsSurface(form.Handle(), "spin-up-held");
  xserver::LeftButton(*x_, false);
  EXPECT_TRUE(PumpUntil([&] { return sp->Btn1State == 1; }));
  EXPECT_EQ(spin->Position(), 6);
  hold(spin, 9, 23);
  EXPECT_TRUE(PumpUntil([&] { return sp->Btn2State == 2; }));
  xserver::LeftButton(*x_, false);
  EXPECT_TRUE(PumpUntil([&] { return sp->Btn2State == 1; }));
  EXPECT_EQ(spin->Position(), 5);
  // Moved away, the spin is no longer the hot control and paints both arrows normal.
  const TPoint away = form.ClientToScreen(TPoint(200, 150));
  xserver::MoveTo(*x_, away.X, away.Y);
  EXPECT_TRUE(PumpUntil([&] { return sp->Btn1State == 0 && sp->Btn2State == 0; }));
  ExpectShowsItsSurface(form.Handle(), "spin-left");
}

// A skinned tool bar's drop-down arrow clicked through the server's pointer:
// its menu shows skinned with the arrow drawn pressed, and once a click
// elsewhere closes the menu the arrow is drawn as before.
TEST_F(ControlsDisplayTest, AToolBarsDropDownArrowStaysPressedJustWhileItsMenuShows) {
  TForm form(nullptr);
  form.SetBounds(70, 70, 360, 260);
  form.SetCaption("Tool bar");
  auto* bar = Add<TToolBar>(form, &form, 0, 0, 300, 30);
  auto* menu = new TPopupMenu(&form);
  for (const char* caption : {"&First", "&Second"}) {
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    menu->Items()->Add(item);
  }
  auto* button = new TToolButton(&form);
  button->SetParent(bar);
  button->SetStyle(tbsDropDown);
  button->SetDropdownMenu(menu);
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  auto* h = reinterpret_cast<TacToolBarVCLWnd*>(SendSkinCommand(bar->Handle(), SKC_GETHANDLER));
  ASSERT_NE(h, nullptr);
  // The arrow part of the button, as the form's pixels.
  const TRect r = h->GetButtonRect(button->Index());
  const int arrowWidth = GetSystemMetrics(SM_CXVSCROLL) - 2;
  RECT fr{};
  GetWindowRect(form.Handle(), &fr);
  auto arrow = [&] {
    std::vector<COLORREF> pixels;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Right - arrowWidth; x < r.Right; ++x) {
        const TPoint p = bar->ClientToScreen(TPoint(x, y));
        pixels.push_back(SurfacePixel(form.Handle(), p.X - fr.left, p.Y - fr.top));
      }
    return pixels;
  };
  const TPoint away = form.ClientToScreen(TPoint(250, 200));
  xserver::MoveTo(*x_, away.X, away.Y);
  Settle();
  const std::vector<COLORREF> before = arrow();

  std::vector<COLORREF> shown;
  bool dropped = false, menuSkinned = false;
  IdleScript script(PopupListWindow());
  script.steps = {[&] {
    Settle();
    dropped = h->DroppedButton == button;
    shown = arrow();
    if (HWND m = FindWindowW("#32768", nullptr)) {
      menuSkinned = SendSkinCommand(m, SKC_ISSKINNED) == 1;
      ExpectShowsItsSurface(m, "toolbar-dropdown-menu", true);
    }
    xserver::Click(*x_, away.X, away.Y);  // elsewhere: the menu closes
  }};
  const TPoint at = bar->ClientToScreen(TPoint(r.Right - arrowWidth / 2, r.Top + r.Height() / 2));
  xserver::Click(*x_, at.X, at.Y);
  EXPECT_TRUE(PumpUntil([&] { return !shown.empty() && h->DroppedButton == nullptr; }));
  Settle();
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(menuSkinned);
  EXPECT_NE(shown, before) << "pressed while the menu shows";
  // The pointer rests away from the bar. Whether the bar heard it leave while the menu held the
  // mouse depends on the order the server's events came in; the pointer's next move tells it.
  xserver::MoveTo(*x_, away.X + 1, away.Y);
  EXPECT_TRUE(PumpUntil([&] { return arrow() == before; })) << "as before once it closed";
  ExpectShowsItsSurface(form.Handle(), "toolbar-dropdown-closed");
}

// A string grid on a skinned form: its titles in the skin's gradient, a cell
// chosen by a click through the server, and its rows scrolled by the skinned
// bar's lower arrow.
TEST_F(ControlsDisplayTest, ASkinnedGridTakesClicksOnItsCellsAndItsBarThroughTheServer) {
  TForm form(nullptr);
  form.SetBounds(70, 50, 420, 300);
  form.SetCaption("Grid");
  manager->ThirdLists[5].SetText("TStringGrid");
  auto* grid = Add<TStringGrid>(form, &form, 20, 20, 360, 200);
  grid->SetColCount(5);
  grid->SetRowCount(40);
  grid->SetScrollBars(ssVertical);
  for (int c = 1; c < 5; ++c) grid->SetCells(c, 0, "Column " + std::to_string(c));
  for (int r = 1; r < 40; ++r) {
    grid->SetCells(0, r, std::to_string(r));
    for (int c = 1; c < 5; ++c) grid->SetCells(c, r, "Cell " + std::to_string(c) + "." + std::to_string(r));
  }
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  HWND w = grid->Handle();
  ASSERT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 1);
  EXPECT_EQ(grid->DrawingStyle(), gdsGradient);
  TacScrollWnd* bars = GetScrollWnd(w);
  ASSERT_NE(bars, nullptr) << "the grid's bar is the skin's";

  const TRect cell = grid->CellRect(3, 2);
  const TPoint at = grid->ClientToScreen(TPoint(cell.Left + 10, cell.Top + cell.Height() / 2));
  xserver::Click(*x_, at.X, at.Y);
  EXPECT_TRUE(PumpUntil([&] { return grid->Col() == 3 && grid->Row() == 2; }));
  EXPECT_TRUE(grid->Focused());

  const TRect bar = GetVScrollRect(bars, w);
  xserver::Click(*x_, bar.Left + bar.Width() / 2, bar.Bottom - 4);
  EXPECT_TRUE(PumpUntil([&] { return grid->TopRow() == 2; }));
  Settle();
  // The arrow was let go: it does not go on scrolling.
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(ScrollTrack.PressedPart, sbpNone);
  EXPECT_EQ(grid->TopRow(), 2);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 1);
  ExpectShowsItsSurface(form.Handle(), "grid-scrolled");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}

// A tab sheet moved from one skinned page control to another is shown
// skinned by its new control when its tab is clicked, by one page handler
// only; the control it left has nothing more to do with it, neither when
// its own tab is clicked nor when it goes. The moved page is red of its
// own: where it shows the red, it is not skinned.
TEST_F(ControlsDisplayTest, APageMovedToAnotherSkinnedPageControlIsShownSkinnedByItOnly) {
  TForm form(nullptr);
  form.SetBounds(50, 40, 460, 220);
  form.SetCaption("Pages");
  TPageControl* left = Add<TPageControl>(form, &form, 10, 10, 210, 160);
  TPageControl* right = Add<TPageControl>(form, &form, 230, 10, 210, 160);
  auto page = [&](TPageControl* Control, const char* Caption) {
    auto* p = new TTabSheet(&form);
    p->SetPageControl(Control);
    p->SetCaption(Caption);
    return p;
  };
  TTabSheet* moved = page(left, "Moved");
  TTabSheet* stays = page(left, "Stays");
  TTabSheet* other = page(right, "Other");
  moved->SetColor(clRed);
  left->SetActivePageIndex(0);
  right->SetActivePageIndex(0);
  (new TsSkinProvider(&form))->Loaded();
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  for (TWinControl* c : {static_cast<TWinControl*>(left), static_cast<TWinControl*>(right), static_cast<TWinControl*>(moved)})
    ASSERT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1) << c->ClassName();
  RECT fr{};
  GetWindowRect(form.Handle(), &fr);
  auto middle = [&](TTabSheet* Page) {
    const TPoint p = Page->ClientToScreen(TPoint(Page->Width() / 2, Page->Height() / 2));
    return SurfacePixel(form.Handle(), p.X - fr.left, p.Y - fr.top);
  };
  auto clickTab = [&](TPageControl* Control, int Index) {
    RECT r{};
    ASSERT_TRUE(SendMessageW(Control->Handle(), TCM_GETITEMRECT, WPARAM(Index), LPARAM(&r)));
    const TPoint at = Control->ClientToScreen(TPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    xserver::Click(*x_, at.X, at.Y);
  };
  // The live page handlers of the moved page's window.
  auto handlersOfMoved = [&] {
    return std::count_if(PageHandlers().begin(), PageHandlers().end(), [&](const auto& h) {
      return !h->Destroyed && moved->HandleAllocated() && h->CtrlHandle == moved->Handle();
    });
  };
  const COLORREF skinned = middle(other);
  ASSERT_NE(skinned, ColorToRGB(clRed));
  EXPECT_EQ(middle(moved), skinned);

  moved->SetPageControl(right);
  Settle();
  ASSERT_EQ(right->PageCount(), 2);
  clickTab(right, 1);
  ASSERT_TRUE(PumpUntil([&] { return right->ActivePage() == moved && IsWindowVisible(moved->Handle()); }));
  Settle();
  EXPECT_EQ(SendSkinCommand(moved->Handle(), SKC_ISSKINNED), 1);
  EXPECT_EQ(handlersOfMoved(), 1);
  EXPECT_EQ(middle(moved), skinned);
  ExpectShowsItsSurface(form.Handle(), "page-moved");

  // The control it left shows its own page at a click on its tab; the moved one stays shown.
  clickTab(left, 0);
  ASSERT_TRUE(PumpUntil([&] { return left->ActivePage() == stays && IsWindowVisible(stays->Handle()); }));
  Settle();
  EXPECT_EQ(right->ActivePage(), moved);
  EXPECT_EQ(middle(moved), skinned);
  // It goes: the page stays skinned by the control it is on, back and forth between its tabs.
  delete left;
  Settle();
  clickTab(right, 0);
  ASSERT_TRUE(PumpUntil([&] { return right->ActivePage() == other; }));
  clickTab(right, 1);
  ASSERT_TRUE(PumpUntil([&] { return right->ActivePage() == moved && IsWindowVisible(moved->Handle()); }));
  Settle();
  EXPECT_EQ(SendSkinCommand(moved->Handle(), SKC_ISSKINNED), 1);
  EXPECT_EQ(handlersOfMoved(), 1);
  EXPECT_EQ(middle(moved), skinned);
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}
