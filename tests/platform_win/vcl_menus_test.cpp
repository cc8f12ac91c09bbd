// Framework menus and dialogs: items loaded from a window definition, the
// main menu on the form's bar, popup menus on a right click, owner drawing,
// short cuts, and the file and folder dialogs driven by keys and clicks.

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/os/Files.h"
#include "platform/vcl/Definitions.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "tests/platform_win/IdleScript.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/support/OpenFileLimit.h"

namespace {

// The form names MainMenu1 before that object appears, so the loader has to settle references
// after reading the objects. ShortCut 16463 is 16384 + 79, the Ctrl bit plus the code of 'O',
// which reads as Ctrl+O.
const char* const kDefinition = R"(object MenuForm: TForm
  Left = 100
  Top = 100
  Width = 400
  Height = 300
  Caption = 'Menus'
  Menu = MainMenu1
  object MainMenu1: TMainMenu
    object mnuFile: TMenuItem
      Caption = '&File'
      object mnuOpen: TMenuItem
        Caption = '&Open'
        ShortCut = 16463
        OnClick = mnuOpenClick
      end
      object N1: TMenuItem
        Caption = '-'
      end
      object mnuQuit: TMenuItem
        Caption = '&Quit'
        Checked = True
      end
    end
  end
  object PopupMenu1: TPopupMenu
    OnPopup = PopupMenu1Popup
    object mnuAdd: TMenuItem
      Caption = 'Add'
      OnClick = mnuAddClick
    end
    object mnuRemove: TMenuItem
      Caption = 'Remove'
      OnClick = mnuRemoveClick
    end
  end
  object Panel1: TPanel
    Left = 10
    Top = 10
    Width = 200
    Height = 100
    PopupMenu = PopupMenu1
  end
end
)";

// Nothing is pumped here: the press and release wait for the next loop to run, be it the caller's
// ProcessMessages or the loop of an open menu or dialog.
void Key(int vk) {
  InjectKey(vk, true);
  InjectKey(vk, false);
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Gives each test a shown form loaded from kDefinition, whose named handlers append a word to
// clicks_. Comparing that whole list shows which handlers ran, in what order and how often.
class VclMenuTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The classes and the handlers have to be registered before the definition is loaded, because
    // loading looks both up by the names in the text.
    EnsureStandardClasses();
    form_ = new TForm(Application);
    form_->SetName("MenuForm");
    THandlerRegistry& h = form_->Handlers();
    h.Register<TNotifyEvent>("mnuOpenClick", [this](TObject*) { clicks_.push_back("open"); });
    h.Register<TNotifyEvent>("mnuAddClick", [this](TObject*) { clicks_.push_back("add"); });
    h.Register<TNotifyEvent>("mnuRemoveClick", [this](TObject*) { clicks_.push_back("remove"); });
    h.Register<TNotifyEvent>("PopupMenu1Popup", [this](TObject*) { clicks_.push_back("popup"); });
    LoadDefinition(form_, kDefinition, &h);
    form_->Show();
  }
  void TearDown() override {
    // Also frees the items and lists that tests create with the form as owner. It goes before the
    // base teardown, while the window environment still stands.
    delete form_;
    WindowTest::TearDown();
  }
  template <class T>
  T* Find(const char* name) {
    // Gives null both for an unknown name and for a component of another type.
    return dynamic_cast<T*>(form_->FindComponent(name));
  }

  TForm* form_ = nullptr;
  std::vector<std::string> clicks_;
};

TEST_F(VclMenuTest, DefinitionsHoldMenusWithNestedItemsAndTheFormShowsTheBar) {
  auto* main = Find<TMainMenu>("MainMenu1");
  auto* file = Find<TMenuItem>("mnuFile");
  ASSERT_TRUE(main && file);
  EXPECT_EQ(form_->Menu(), main);
  // A top-level item has the menu's root item as its parent, not null.
  EXPECT_EQ(file->Parent(), main->Items());
  EXPECT_EQ(file->Count(), 3);
  EXPECT_TRUE(file->Items(1)->IsLine());
  EXPECT_EQ(ShortCutToText(Find<TMenuItem>("mnuOpen")->ShortCut()), "Ctrl+O");
  EXPECT_EQ(Find<TPanel>("Panel1")->PopupMenu(), Find<TPopupMenu>("PopupMenu1"));

  HMENU bar = GetMenu(form_->Handle());
  ASSERT_EQ(bar, main->Handle());
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  HMENU sub = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(sub), 3);
  char text[64];
  GetMenuStringW(sub, 0, text, sizeof(text), MF_BYPOSITION);
  // The native text carries the short cut after a tab, though the item's caption does not.
  EXPECT_STREQ(text, "&Open\tCtrl+O");
  EXPECT_EQ(GetMenuState(sub, 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(GetMenuState(sub, 2, MF_BYPOSITION) & MF_CHECKED, UINT(MF_CHECKED));

  // Changes reach the shown menu: a hidden item leaves it, a new one joins.
  Find<TMenuItem>("mnuQuit")->SetVisible(false);
  // Open and the line remain. Native positions skip hidden items, so Extra, added next, takes
  // position 2 although it is the fourth item of File.
  EXPECT_EQ(GetMenuItemCount(sub), 2);
  auto* extra = new TMenuItem(form_);
  extra->SetName("mnuExtra");
  extra->SetCaption("Extra");
  file->Add(extra);
  EXPECT_EQ(GetMenuItemCount(sub), 3);
  // Marks that one item takes from its siblings leave the siblings' entries too.
  auto* open = Find<TMenuItem>("mnuOpen");
  // Both become radio items first, since checking one item clears its siblings only within a radio
  // group; plain checks are independent of each other.
  for (TMenuItem* i : {open, extra}) i->SetRadioItem(true);
  open->SetChecked(true);
  open->SetDefault(true);
  extra->SetChecked(true);
  extra->SetDefault(true);
  EXPECT_EQ(GetMenuState(sub, 0, MF_BYPOSITION) & (MF_CHECKED | MF_DEFAULT), 0u);
  EXPECT_EQ(GetMenuState(sub, 2, MF_BYPOSITION) & (MF_CHECKED | MF_DEFAULT), UINT(MF_CHECKED | MF_DEFAULT));

  // The round trip keeps the items nested where they were.
  const String text2 = WriteDefinition(DescribeComponent(form_, &form_->Handlers()));
  const size_t fileAt = text2.find("object mnuFile: TMenuItem"), openAt = text2.find("object mnuOpen: TMenuItem");
  const size_t popupAt = text2.find("object PopupMenu1: TPopupMenu"), addAt = text2.find("object mnuAdd: TMenuItem");
  ASSERT_NE(fileAt, String::npos);
  // Offsets show only that the holder is written before the item. The parent compared after
  // reloading proves the nesting.
  EXPECT_LT(fileAt, openAt);
  EXPECT_LT(popupAt, addAt);
  EXPECT_NE(text2.find("OnClick = mnuOpenClick"), String::npos);
  EXPECT_NE(text2.find("PopupMenu = PopupMenu1"), String::npos);
  TForm* again = new TForm(Application);
  LoadDefinition(again, text2, &form_->Handlers());
  auto* reloaded = dynamic_cast<TMenuItem*>(again->FindComponent("mnuOpen"));
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->Parent(), again->FindComponent("mnuFile"));
  delete again;
}

TEST_F(VclMenuTest, ABarItemChosenByMouseRunsItsOnClick) {
  HMENU bar = GetMenu(form_->Handle());
  RECT fileRect;
  ASSERT_TRUE(GetMenuItemRect(form_->Handle(), bar, 0, &fileRect));
  // An open menu runs its own loop inside ProcessMessages, so code after that call is too late to
  // act on it. The steps run from within, when the loop falls idle.
  IdleScript script(form_->Handle());
  script.steps = {[&] {
    RECT open;
    // Asked for inside the step because an item of a popup has a rectangle only while the popup
    // shows.
    ASSERT_TRUE(GetMenuItemRect(form_->Handle(), GetSubMenu(bar, 0), 0, &open));
    const POINT p = Centre(open);
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  }};
  const POINT p = Centre(fileRect);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  Application->ProcessMessages();
  // The second call handles what the closing menu left in the queue.
  Application->ProcessMessages();
  EXPECT_EQ(clicks_, (std::vector<std::string>{"open"}));
}

TEST_F(VclMenuTest, ARightClickPopsTheControlsMenuUpAndKeysChooseAnItem) {
  auto* panel = Find<TPanel>("Panel1");
  auto* popup = Find<TPopupMenu>("PopupMenu1");
  // A popup menu runs on the shared popup list window and not on the form, so the script has to
  // listen there.
  IdleScript script(PopupListWindow());
  // A popup opened by the mouse starts with nothing selected: the first Down lands on Add, the
  // second on Remove.
  script.steps = {[] {
    Key(VK_DOWN);
    Key(VK_DOWN);
    Key(VK_RETURN);
  }};
  // Injected mouse input takes screen coordinates, so the point inside the panel is converted
  // first.
  const TPoint at = panel->ClientToScreen(TPoint(50, 40));
  InjectMouseMove(at.X, at.Y);
  InjectMouseButton(TMouseButton::Right, true, at.X, at.Y);
  InjectMouseButton(TMouseButton::Right, false, at.X, at.Y);
  Application->ProcessMessages();
  Application->ProcessMessages();
  // OnPopup runs before the menu shows, and so ahead of the chosen item's OnClick.
  EXPECT_EQ(clicks_, (std::vector<std::string>{"popup", "remove"}));
  // The menu records which control it was opened for, which a handler shared by several controls
  // can use.
  EXPECT_EQ(popup->PopupComponent, panel);

  // Without AutoPopup the click shows nothing.
  popup->AutoPopup = false;
  clicks_.clear();
  InjectMouseButton(TMouseButton::Right, true, at.X, at.Y);
  InjectMouseButton(TMouseButton::Right, false, at.X, at.Y);
  Application->ProcessMessages();
  // An empty list shows that OnPopup was not run either, so the menu was not merely opened and
  // closed.
  EXPECT_TRUE(clicks_.empty());
  // Freeing the menu clears the control's reference.
  delete popup;
  EXPECT_EQ(panel->PopupMenu(), nullptr);
}

TEST_F(VclMenuTest, OwnerDrawnItemsGoThroughTheirHandlersWithACanvas) {
  auto* popup = Find<TPopupMenu>("PopupMenu1");
  auto* add = Find<TMenuItem>("mnuAdd");
  int measured = 0;
  std::vector<bool> selectedStates;
  // Width and height are handed back through the references; the 26 is compared with the height of
  // the shown item below.
  add->OnMeasureItem = [&](TObject*, TCanvas* c, int& w, int& h) {
    ++measured;
    EXPECT_NE(c, nullptr);
    w = 120;
    h = 26;
  };
  add->OnAdvancedDrawItem = [&](TObject*, TCanvas* c, TRect r, TOwnerDrawState s) {
    // Noting the state on each draw lets the test tell the first painting from the one after the
    // key.
    selectedStates.push_back(s.Contains(odSelected));
    c->Brush()->SetColor(s.Contains(odSelected) ? clRed : clLime);
    EXPECT_TRUE(c->FillRect(r));
  };
  add->SetCaption("Add");  // the menu learns that the item draws itself
  RECT r{};
  IdleScript script(PopupListWindow());
  // Down and Escape sit in separate steps so that the loop falls idle between them and the item is
  // redrawn as selected before the menu closes.
  script.steps = {[&] {
    GetMenuItemRect(PopupListWindow(), popup->Handle(), 0, &r);
    Key(VK_DOWN);
  }, [] { Key(VK_ESCAPE); }};
  EXPECT_TRUE(popup->Popup(300, 300));
  // How often an item is measured or drawn is not fixed, hence the lower bounds.
  EXPECT_GE(measured, 1);
  EXPECT_EQ(r.bottom - r.top, 26);
  ASSERT_GE(selectedStates.size(), 2u);
  EXPECT_FALSE(selectedStates.front());
  EXPECT_TRUE(selectedStates.back());  // redrawn selected after the key
  // Escape chooses nothing, so OnPopup is the only handler that ran.
  EXPECT_EQ(clicks_, (std::vector<std::string>{"popup"}));
}

// Presses vk with the modifier keys held, as a user would.
void Chord(const std::vector<int>& mods, int vk) {
  for (int m : mods) InjectKey(m, true);
  InjectKey(vk, true);
  // Pumped before anything is let go, so that the short cut is looked up while the modifiers still
  // count as held.
  Application->ProcessMessages();
  InjectKey(vk, false);
  for (int m : mods) InjectKey(m, false);
  Application->ProcessMessages();
}

TEST_F(VclMenuTest, ShortCutKeysRunEnabledVisibleItemsOfTheFormsAndTheControlsMenus) {
  auto* edit = new TEdit(form_);
  // The edit has no menu of its own. With the focus in it, the search for a short cut has to climb
  // to the panel's popup menu and on to the form's main menu.
  edit->SetParent(Find<TPanel>("Panel1"));
  edit->SetFocus();
  auto* open = Find<TMenuItem>("mnuOpen");
  auto* file = Find<TMenuItem>("mnuFile");
  Find<TMenuItem>("mnuRemove")->SetShortCut(ShortCut(VK_DELETE, TShiftState{ssShift}));
  struct Case {
    std::function<void()> setup;
    std::vector<int> mods;
    int vk;
    std::vector<std::string> clicks;
  };
  // The rows build on each other: a setup first undoes what the row before it changed, then makes
  // one change of its own. Moving or dropping a row changes what the following ones test.
  const Case cases[] = {
      {[] {}, {VK_CONTROL}, 'O', {"open"}},                      // the main menu's item
      {[] {}, {VK_SHIFT}, VK_DELETE, {"remove"}},                // the parent panel's popup menu
      {[] {}, {}, 'O', {}},                                      // without its modifier
      {[&] { open->SetEnabled(false); }, {VK_CONTROL}, 'O', {}},  // a disabled item
      {[&] {
         open->SetEnabled(true);
         file->SetEnabled(false);
       }, {VK_CONTROL}, 'O', {}},                                 // under a disabled parent
      {[&] {
         file->SetEnabled(true);
         open->SetVisible(false);
       }, {VK_CONTROL}, 'O', {}},                                 // a hidden item
  };
  for (const Case& c : cases) {
    clicks_.clear();
    c.setup();
    Chord(c.mods, c.vk);
    EXPECT_EQ(clicks_, c.clicks) << ShortCutToText(TShortCut(c.vk));
  }
  // The handled keys must leave no text behind in the focused edit.
  EXPECT_EQ(edit->Text(), "");
}

TEST_F(VclMenuTest, AltAndF10EnterTheBarWhereArrowsWalkAndEscapeLeaves) {
  auto* help = new TMenuItem(form_);
  help->SetCaption("&Help");
  auto* about = new TMenuItem(form_);
  about->SetCaption("&About");
  about->OnClick = [this](TObject*) { clicks_.push_back("about"); };
  help->Add(about);
  Find<TMainMenu>("MainMenu1")->Items()->Add(help);
  HMENU bar = GetMenu(form_->Handle());
  SetFocus(form_->Handle());
  // Writes one digit for each bar item, 1 where it is highlighted, and adds "+help" while the
  // second item's popup shows. "01+help" thus means that Help is selected and open.
  auto hot = [bar] {
    std::string s;
    for (int i = 0; i < GetMenuItemCount(bar); ++i) s += (GetMenuState(bar, UINT(i), MF_BYPOSITION) & MF_HILITE) ? '1' : '0';
    RECT r;
    return s + (GetMenuItemRect(nullptr, GetSubMenu(bar, 1), 0, &r) ? "+help" : "");
  };
  std::vector<std::string> seen;
  IdleScript script(form_->Handle());
  // Alt alone: the bar's first item, no popup; Right moves along, Down opens, Enter chooses.
  script.steps = {[&] { seen.push_back(hot()); Key(VK_RIGHT); },
                  [&] { seen.push_back(hot()); Key(VK_DOWN); },
                  [&] { seen.push_back(hot()); Key(VK_RETURN); }};
  Key(VK_MENU);
  Application->ProcessMessages();
  // A step records the state before pressing its own key, so an entry shows the effect of the key
  // before it: Alt gives "10", Right "01" and Down "01+help".
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "01", "01+help"}));
  EXPECT_EQ(clicks_, (std::vector<std::string>{"about"}));
  EXPECT_EQ(hot(), "00");
  // F10 too; Escape from a popup goes back to the bar, and again leaves it.
  seen.clear();
  clicks_.clear();
  // Left from the first item wraps to the last, here Help, so the second entry is "01" again.
  script.steps = {[&] { seen.push_back(hot()); Key(VK_LEFT); },
                  [&] { seen.push_back(hot()); Key(VK_DOWN); },
                  [&] { seen.push_back(hot()); Key(VK_ESCAPE); },
                  [&] { seen.push_back(hot()); Key(VK_ESCAPE); }};
  Key(VK_F10);
  Application->ProcessMessages();
  // The first Escape closes the popup but leaves Help selected. The effect of the second is not in
  // this list; the "00" below shows it.
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "01", "01+help", "01"}));
  EXPECT_TRUE(clicks_.empty());
  EXPECT_EQ(hot(), "00");
  // Alt with a letter opens that item's popup with its first item selected.
  script.steps = {[&] { Key(VK_RETURN); }};
  InjectKey(VK_MENU, true);
  InjectKey('F', true);
  // A character follows the key press, as a real keyboard would send it, and the menu must not
  // take it as a second choice.
  InjectChar(U'f');
  InjectKey('F', false);
  InjectKey(VK_MENU, false);
  Application->ProcessMessages();
  Application->ProcessMessages();
  EXPECT_EQ(clicks_, (std::vector<std::string>{"open"}));
  EXPECT_EQ(hot(), "00");
}

// A menu that fills itself as it opens (a list of recent files): its OnClick clears it and adds the
// items of the moment. It opens with them, by keys and by the mouse, each time, whether it is a
// submenu of the bar's first item or an item of the bar itself, and the item chosen runs.
TEST_F(VclMenuTest, AMenuRebuiltByItsOnClickOpensWithItsNewItems) {
  auto* file = Find<TMenuItem>("mnuFile");
  auto* nested = new TMenuItem(form_);
  nested->SetCaption("&Recent");
  // Recent lands at position 3 of File, after Open, the line and Quit, and History at position 1
  // of the bar. The positions used below depend on this.
  file->Add(nested);
  auto* onBar = new TMenuItem(form_);
  onBar->SetCaption("&History");
  Find<TMainMenu>("MainMenu1")->Items()->Add(onBar);
  int fills = 0;
  for (TMenuItem* recent : {nested, onBar}) {
    recent->Add(new TMenuItem(form_));  // a placeholder, so that it opens at all
    // The item and the name are captured by value because the handlers run long after these loops
    // have moved on; fills is shared by reference so that both menus count into it.
    recent->OnClick = [this, recent, &fills](TObject*) {
      ++fills;
      // Runs while the menu is on its way to opening. Without it the placeholder and the items of
      // earlier openings would pile up, and the count of 2 below would fail.
      recent->Clear();
      for (const char* name : {"one.mkv", "two.mkv"}) {
        auto* item = new TMenuItem(form_);
        item->SetCaption(name);
        item->OnClick = [this, name](TObject*) { clicks_.push_back(name); };
        recent->Add(item);
      }
    };
  }
  HMENU bar = GetMenu(form_->Handle());
  auto clickAt = [](const RECT& r) {
    const POINT p = Centre(r);
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  };
  // The second item of the menu that filled itself, clicked where it shows; the menu ends when it is not there.
  // The menu that holds it still shows its items where they were, the one that opened it selected.
  auto clickSecondFilled = [&](HMENU holder, UINT at) {
    RECT r{};
    EXPECT_NE(GetMenuState(holder, at, MF_BYPOSITION) & MF_HILITE, 0u);
    EXPECT_TRUE(GetMenuItemRect(form_->Handle(), holder, 0, &r) && r.right > r.left && r.bottom > r.top);
    // The submenu is fetched at the time of the click, so that it is the one in force after the
    // fill.
    if (GetMenuItemRect(form_->Handle(), GetSubMenu(holder, int(at)), 1, &r)) return clickAt(r);
    ADD_FAILURE() << "the filled menu does not show";
    // Ends the menu's loop; otherwise it would go on waiting for input that no step is left to
    // give, and the test would hang.
    EndMenu();
  };
  enum How { NestedByKeys, NestedByMouse, OnBarByKeys, OnBarByMouse };
  // Each of the two menus is opened three times, so from its second opening on it rebuilds itself
  // from its own earlier items and not from the placeholder.
  for (How how : {NestedByKeys, NestedByMouse, OnBarByKeys, OnBarByMouse, NestedByKeys, OnBarByMouse}) {
    SCOPED_TRACE(testing::Message() << "how " << int(how));
    clicks_.clear();
    fills = 0;
    // Made anew in each round, so steps left over from a failed round cannot run in the next.
    IdleScript script(form_->Handle());
    switch (how) {
      case NestedByKeys:  // Alt+F opens File on its first item; Up wraps to Recent, Right opens it
        // Opening by Right selects one.mkv, so a single Down reaches two.mkv.
        script.steps = {[] { Key(VK_UP); }, [] { Key(VK_RIGHT); }, [] { Key(VK_DOWN); }, [] { Key(VK_RETURN); }};
        InjectKey(VK_MENU, true);
        InjectKey('F', true);
        InjectChar(U'f');
        InjectKey('F', false);
        InjectKey(VK_MENU, false);
        break;
      case NestedByMouse: {
        script.steps = {[&] {
                          RECT r{};
                          GetMenuItemRect(form_->Handle(), GetSubMenu(bar, 0), 3, &r);
                          const POINT p = Centre(r);
                          InjectMouseMove(p.x, p.y);  // resting on Recent opens it
                        },
                        [&] { clickSecondFilled(GetSubMenu(bar, 0), 3); }};
        RECT r{};
        ASSERT_TRUE(GetMenuItemRect(form_->Handle(), bar, 0, &r));
        clickAt(r);
        break;
      }
      case OnBarByKeys:  // Alt selects File; Left wraps to History, Down opens it on its first item
        script.steps = {[] { Key(VK_LEFT); }, [] { Key(VK_DOWN); }, [] { Key(VK_DOWN); }, [] { Key(VK_RETURN); }};
        Key(VK_MENU);
        break;
      case OnBarByMouse: {
        // The click on the bar already opens History, so one step is enough where the nested menu
        // needs two.
        script.steps = {[&] { clickSecondFilled(bar, 1); }};
        RECT r{};
        ASSERT_TRUE(GetMenuItemRect(form_->Handle(), bar, 1, &r));
        clickAt(r);
        break;
      }
    }
    Application->ProcessMessages();
    Application->ProcessMessages();
    // The fill happens once for an opening and is not repeated when an item is chosen.
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(clicks_, (std::vector<std::string>{"two.mkv"}));
    const bool nested = how == NestedByKeys || how == NestedByMouse;
    // Filling Recent leaves its siblings alone: Open, the line, Quit and Recent itself are still
    // four.
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 0)), 4);
    EXPECT_EQ(GetMenuItemCount(nested ? GetSubMenu(GetSubMenu(bar, 0), 3) : GetSubMenu(bar, 1)), 2);
  }
}

TEST_F(VclMenuTest, ItemImagesComeFromTheParentsSubMenuImagesOrTheMenusImagesOrTheItemsBitmap) {
  // The bitmap is gone once the helper returns, so the list has to keep pixels of its own. The
  // form owns the list.
  auto solidList = [this](TColor colour) {
    auto* list = new TImageList(form_);
    TBitmap image;
    image.SetSize(16, 16);
    image.Canvas()->Brush()->SetColor(colour);
    EXPECT_TRUE(image.Canvas()->FillRect(TRect(0, 0, 16, 16)));
    list->AddMasked(&image, clLime);  // nothing of it is clear
    return list;
  };
  TImageList* red = solidList(clRed);
  TImageList* blue = solidList(clBlue);
  auto* popup = Find<TPopupMenu>("PopupMenu1");
  auto* add = Find<TMenuItem>("mnuAdd");
  popup->SetImages(red);
  add->SetImageIndex(0);
  Find<TMenuItem>("mnuRemove")->SetImageIndex(5);  // beyond the list: no image
  // An item with a usable image becomes owner drawn. Remove asks for index 5 of a list holding one
  // image, so it stays a plain text item.
  EXPECT_TRUE(GetMenuState(popup->Handle(), 0, MF_BYPOSITION) & MF_OWNERDRAW);
  EXPECT_FALSE(GetMenuState(popup->Handle(), 1, MF_BYPOSITION) & MF_OWNERDRAW);
  // The main menu: its Images, unless the parent item has SubMenuImages.
  auto* open = Find<TMenuItem>("mnuOpen");
  auto* main = Find<TMainMenu>("MainMenu1");
  main->SetImages(red);
  EXPECT_EQ(open->ImageList(), red);
  Find<TMenuItem>("mnuFile")->SetSubMenuImages(blue);
  EXPECT_EQ(open->ImageList(), blue);
  // SubMenuImages applies to the items below mnuFile, while mnuFile itself still takes the images
  // of the menu.
  EXPECT_EQ(Find<TMenuItem>("mnuFile")->ImageList(), red);
  // An item's own bitmap draws instead.
  TBitmap lime;
  lime.SetSize(16, 16);
  lime.Canvas()->Brush()->SetColor(clLime);
  EXPECT_TRUE(lime.Canvas()->FillRect(TRect(0, 0, 16, 16)));
  Find<TMenuItem>("mnuRemove")->SetBitmap(&lime);
  // Drawn in the check column of the shown popup.
  std::vector<COLORREF> shown;
  IdleScript script(PopupListWindow());
  script.steps = {[&] {
    for (UINT pos : {0u, 1u}) {
      RECT r{};
      GetMenuItemRect(PopupListWindow(), popup->Handle(), pos, &r);
      // Eleven pixels in from the left edge at half height is a point inside the 16-pixel image.
      const POINT p{r.left + 11, (r.top + r.bottom) / 2};
      HWND wnd = WindowFromPoint(p);
      RECT wr;
      GetWindowRect(wnd, &wr);
      // The surface is addressed from the window's own corner, so the window's screen position is
      // taken off the point.
      shown.push_back(SurfacePixel(wnd, p.x - wr.left, p.y - wr.top));
    }
    Key(VK_ESCAPE);
  }};
  EXPECT_TRUE(popup->Popup(300, 300));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], RGB(255, 0, 0));
  EXPECT_EQ(shown[1], RGB(0, 255, 0));
  // A freed list is forgotten.
  delete blue;
  EXPECT_EQ(open->ImageList(), red);
}

// A short cut is a key code combined with modifier bits, so VK_F1 + 4 is F5. The text puts Shift
// before Ctrl whatever the order of the bits in the expression, and no short cut is the empty
// text.
TEST(ShortCutTest, TextAndValuesConvertBothWays) {
  struct Case {
    TShortCut value;
    const char* text;
  };
  const Case cases[] = {{TShortCut(scCtrl | 'O'), "Ctrl+O"},        {TShortCut(VK_DELETE), "Del"},
                        {TShortCut(scShift | scCtrl | 'S'), "Shift+Ctrl+S"}, {TShortCut(VK_F1 + 4), "F5"},
                        {TShortCut(scAlt | VK_RETURN), "Alt+Enter"},  {scNone, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(ShortCutToText(c.value), c.text);
    EXPECT_EQ(TextToShortCut(c.text), c.value) << c.text;
  }
  EXPECT_EQ(ShortCut('O', TShiftState{ssCtrl}), TShortCut(scCtrl | 'O'));
  // An unknown key makes the whole text invalid; the Ctrl part is not kept by itself.
  EXPECT_EQ(TextToShortCut("Ctrl+Nonsense"), scNone);
}

}  // namespace

// ---- File and folder dialogs over a folder tree of their own ----

namespace {

// Adds a temporary folder tree to the menu fixture, whose form serves as the owner of the dialogs.
// The static helpers read and drive whichever dialog is active, so they are meant for use inside
// script steps.
class DialogTest : public VclMenuTest {
 protected:
  void SetUp() override {
    VclMenuTest::SetUp();
    std::string dir = GetTempDir() + "tarnwick-dialogs-XXXXXX";
    // mkdtemp replaces the X's in place, so root_ can be taken from dir only after this call.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    root_ = IncludeTrailingPathDelimiter(dir);
    // Folders come first, because opening a file for writing does not create the folder it lies
    // in.
    for (const char* d : {"Clips", "Music"}) ForceDirectories(root_ + d);
    // The mixed-case extensions test the masks, notes.txt the change of filter, and the dot file
    // that hidden names stay out of the listing.
    for (const char* f : {"Clips/a.MP4", "Clips/b.mkv", "Clips/notes.txt", "Music/song.mp3", "readme.TXT", ".hidden"})
      std::ofstream(root_ + f) << "x";
    SetFocus(form_->Handle());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw when something cannot be removed, so the base
    // teardown still runs.
    std::filesystem::remove_all(root_, ec);
    VclMenuTest::TearDown();
  }
  static HWND Child(HWND dlg, int id) {
    // Looks at direct children only and gives null when the id is absent, which one test uses to
    // show that a button is missing.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (GetWindowLongPtrW(c, GWLP_ID) == id) return c;
    return nullptr;
  }
  static std::vector<std::string> Listing(HWND dlg) {
    HWND list = Child(dlg, lst1);
    std::vector<std::string> out;
    const int n = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // LB_GETTEXT is given no length, so an entry has to fit this buffer with its terminator.
      char buf[256];
      SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(buf));
      out.push_back(buf);
    }
    return out;
  }
  static void Type(const std::string& text) {
    // Going through unsigned char keeps a byte above 127 from becoming a huge code by sign
    // extension. Bytes are sent one by one, so this suits plain ASCII text.
    for (char c : text) InjectChar(char32_t(static_cast<unsigned char>(c)));
  }
  // The dialog the idle notice is about.
  static HWND Dialog() { return GetActiveWindow(); }

  String root_;
};

TEST_F(DialogTest, TheOpenDialogNavigatesFiltersAndChoosesByKeyboard) {
  TOpenDialog dlg(form_);
  // Labels and masks alternate, and a semicolon separates the masks of one entry. FilterIndex
  // counts from 1, so Text is 2.
  dlg.Filter = "Video|*.mp4;*.mkv|Text|*.txt|All|*.*";
  dlg.InitialDir = root_;
  dlg.Options.Include(ofFileMustExist);
  std::vector<std::vector<std::string>> seen;
  IdleScript script(form_->Handle());
  // Steps read the listing before they act, so seen holds the root, then Clips under the video
  // filter, then Clips under the text filter.
  script.steps = {
      [&] {
        seen.push_back(Listing(Dialog()));
        SetFocus(Child(Dialog(), edt1));
        Type("Clips");
        Key(VK_RETURN);  // a typed folder opens
      },
      [&] {
        seen.push_back(Listing(Dialog()));
        SetFocus(Child(Dialog(), cmb1));
        Key(VK_DOWN);  // the second filter
      },
      [&] {
        seen.push_back(Listing(Dialog()));
        SetFocus(Child(Dialog(), edt1));
        Type("missing.txt");
        Key(VK_RETURN);  // refused with a message, the dialog stays
      },
      [&] {
        // Under the text filter notes.txt is the only row, so one Down selects it.
        SetFocus(Child(Dialog(), lst1));
        Key(VK_DOWN);
        Key(VK_RETURN);
      },
  };
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName, root_ + "Clips/notes.txt");
  EXPECT_EQ(dlg.Files()->Count(), 1);
  EXPECT_EQ(dlg.FilterIndex, 2);
  ASSERT_EQ(seen.size(), 3u);
  // Folders are listed whatever the filter says, since they are needed to navigate.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"Clips/", "Music/"}));  // no video here, nothing hidden
  EXPECT_EQ(seen[1], (std::vector<std::string>{"a.MP4", "b.mkv"}));   // masks ignore case
  EXPECT_EQ(seen[2], (std::vector<std::string>{"notes.txt"}));
  ASSERT_EQ(Headless().MessageBoxes().size(), 1u);
  EXPECT_NE(Headless().MessageBoxes()[0].Text.find("File not found."), std::string::npos);
  // The owner is disabled while the dialog runs and has to be usable again afterwards.
  EXPECT_TRUE(IsWindowEnabled(form_->Handle()));
}

TEST_F(DialogTest, TheOpenDialogGoesUpCancelsAndTakesSeveralFiles) {
  TOpenDialog dlg(form_);
  dlg.Filter = "All|*.*";
  dlg.InitialDir = root_ + "Clips";
  dlg.Options.Include(ofAllowMultiSelect);
  std::vector<std::string> afterUp;
  IdleScript script(form_->Handle());
  script.steps = {[&] {
                    SetFocus(Child(Dialog(), lst1));
                    // Backspace in the list goes to the folder above.
                    Key(VK_BACK);
                  },
                  [&] {
                    afterUp = Listing(Dialog());
                    Key(VK_ESCAPE);
                  }};
  EXPECT_FALSE(dlg.Execute());
  EXPECT_EQ(afterUp, (std::vector<std::string>{"Clips/", "Music/", "readme.TXT"}));
  // The same dialog object runs again and starts from InitialDir, so the bare names resolve inside
  // Clips. No focus is set here: typing goes to the name box from the start.
  script.steps = {[&] {
    Type("\"a.MP4\" \"b.mkv\"");
    Key(VK_RETURN);
  }};
  ASSERT_TRUE(dlg.Execute());
  ASSERT_EQ(dlg.Files()->Count(), 2);
  EXPECT_EQ(dlg.Files()->Strings(0), root_ + "Clips/a.MP4");
  EXPECT_EQ(dlg.Files()->Strings(1), root_ + "Clips/b.mkv");
}

// The browser takes plain function pointers, which cannot capture anything, so the state is
// static. It outlives a test and has to be reset before each use.
struct BrowseLog {
  static inline std::vector<std::string> notices;
  static inline std::string initial;
  static inline WNDPROC previous = nullptr;
  static inline bool sized = false;
  static LRESULT Subclass(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SIZE && !sized) {
      // Set before the window is moved, so that a size message caused by the move cannot enter
      // this branch again.
      sized = true;
      const LRESULT r = CallWindowProcW(previous, w, m, wp, lp);
      SetWindowPos(w, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return r;
    }
    return CallWindowProcW(previous, w, m, wp, lp);
  }
  static int Callback(HWND wnd, UINT msg, LPARAM lp, LPARAM) {
    char path[MAX_PATH * 2] = "";
    switch (msg) {
      case BFFM_INITIALIZED:
        notices.push_back("init");
        previous = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Subclass))));
        // Posted and not sent, so the selection is made after this callback has returned. The text
        // is read later too, which works because initial is static and outlives the call.
        PostMessageW(wnd, BFFM_SETSELECTIONW, TRUE, LPARAM(initial.c_str()));
        return 0;
      case BFFM_SELCHANGED:
        // lp carries an item list here, not text, and has to be turned into a path first.
        SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path);
        notices.push_back(std::string("sel ") + ExtractFileName(path));
        return 0;
      case BFFM_VALIDATEFAILEDW:
        notices.push_back(std::string("invalid ") + reinterpret_cast<const char*>(lp));
        // A nonzero answer keeps the browser open after a refused name; zero would close it.
        return 1;
    }
    return 0;
  }
};

TEST_F(DialogTest, TheFolderBrowserStartsWhereItIsToldAndIsSubclassedBeforeItsFirstSize) {
  BrowseLog::notices.clear();
  BrowseLog::sized = false;
  BrowseLog::initial = root_ + "Music";
  PIDLIST_ABSOLUTE rootList = nullptr;
  ASSERT_EQ(SHParseDisplayName(root_.c_str(), nullptr, &rootList, 0, nullptr), S_OK);
  char name[MAX_PATH] = "";
  BROWSEINFOW bi;
  bi.hwndOwner = form_->Handle();
  // The browser cannot leave this folder, so going up from it changes nothing.
  bi.pidlRoot = rootList;
  bi.pszDisplayName = name;
  bi.lpszTitle = "Select Output Folder";
  // A typed name that does not exist is reported to the callback only with BIF_VALIDATE, which in
  // turn needs the edit box.
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_VALIDATE;
  bi.lpfn = &BrowseLog::Callback;
  std::string pathShown;
  RECT placed{};
  int titleWidth = 0, titleRoom = 0;
  IdleScript script(form_->Handle());
  // The steps are shared by two runs: the first ends its browser with Escape, and the other two
  // are left for the second call.
  script.steps = {
      [&] {
        char buf[512];
        GetWindowTextW(Child(Dialog(), edt2), buf, sizeof(buf));
        pathShown = buf;
        // The title's label takes its text on one line.
        HWND title = Child(Dialog(), 0xFFFF);
        RECT room{};
        GetClientRect(title, &room);
        titleRoom = room.right;
        HDC dc = GetDC(title);
        // The label's own font has to be selected for the measured width to match what it draws;
        // the old one goes back before the context is released.
        HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(title, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32(dc, bi.lpszTitle, int(strlen(bi.lpszTitle)), &size);
        titleWidth = size.cx;
        SelectObject(dc, old);
        ReleaseDC(title, dc);
        GetWindowRect(Dialog(), &placed);
        Key(VK_ESCAPE);
      },
      [&] {
        SendMessageW(Child(Dialog(), psh1), BM_CLICK, 0, 0);  // at the root already
        SetFocus(Child(Dialog(), edt1));
        Type("nowhere");
        Key(VK_RETURN);  // refused by validation, the browser stays
      },
      [&] {
        SetFocus(Child(Dialog(), lst1));
        Key(VK_HOME);  // "Clips/"
        Key(VK_RETURN);
      },
  };
  // Escape ends the first run; the second goes up, is refused a typed name and takes a folder from the list.
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  EXPECT_EQ(pathShown, root_ + "Music/");
  // A width of 0 would pass the next check without proving anything, so the text is first shown to
  // have been measured.
  EXPECT_GT(titleWidth, 90);
  EXPECT_GE(titleRoom, titleWidth);
  // The move to 5, 5 happens on the first WM_SIZE, so finding the window there proves that the
  // callback had subclassed it by then.
  EXPECT_EQ(placed.left, 5);
  EXPECT_EQ(placed.top, 5);
  // The second call makes a new window, whose first size has to be caught afresh.
  BrowseLog::sized = false;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  ASSERT_NE(chosen, nullptr);
  char path[MAX_PATH * 2];
  ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
  EXPECT_EQ(std::string(path), root_ + "Clips");
  // The display name is the last part alone, without the path.
  EXPECT_STREQ(name, "Clips");
  EXPECT_NE(std::find(BrowseLog::notices.begin(), BrowseLog::notices.end(), "invalid nowhere"), BrowseLog::notices.end());
  EXPECT_NE(std::find(BrowseLog::notices.begin(), BrowseLog::notices.end(), "sel Clips"), BrowseLog::notices.end());
  EXPECT_EQ(BrowseLog::notices.front(), "init");
  // The returned list and the parsed root both belong to the caller.
  ILFree(chosen);
  ILFree(rootList);
}

TEST_F(DialogTest, TheNewStyleFolderBrowserMakesFoldersWhereItStands) {
  PIDLIST_ABSOLUTE rootList = nullptr;
  ASSERT_EQ(SHParseDisplayName(root_.c_str(), nullptr, &rootList, 0, nullptr), S_OK);
  BROWSEINFOW bi;
  bi.hwndOwner = form_->Handle();
  bi.pidlRoot = rootList;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
  // The click is sent, so the folder has been made by the time the call returns. Child gives null
  // where there is no such button.
  auto make = [] { SendMessageW(Child(Dialog(), psh2), BM_CLICK, 0, 0); };
  std::vector<std::string> listing;
  IdleScript script(form_->Handle());
  script.steps = {
      make,  // "New folder"
      make,  // the edit box names the selected folder, which exists: numbered
      [&] {
        // Replaces the name in the edit box, so the third folder is called Renders and not a
        // further numbered "New folder".
        SetWindowTextW(Child(Dialog(), edt1), "Renders");
        make();
      },
      [&] {
        listing = Listing(Dialog());
        Key(VK_RETURN);  // the new folder is selected
      },
  };
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  ASSERT_NE(chosen, nullptr);
  char path[MAX_PATH * 2];
  ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
  EXPECT_EQ(std::string(path), root_ + "Renders");
  ILFree(chosen);
  for (const char* made : {"New folder", "New folder (2)", "Renders"}) {
    EXPECT_TRUE(DirectoryExists(root_ + made)) << made;
    EXPECT_NE(std::find(listing.begin(), listing.end(), std::string(made) + "/"), listing.end()) << made;
  }
  // The old style, or BIF_NONEWFOLDERBUTTON, has no such button.
  for (UINT flags : {UINT(BIF_RETURNONLYFSDIRS), UINT(BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON)}) {
    bi.ulFlags = flags;
    // Starts as true so that a step that never ran fails the check instead of passing it.
    bool button = true;
    script.steps = {[&] {
      button = Child(Dialog(), psh2) != nullptr;
      Key(VK_ESCAPE);
    }};
    EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
    EXPECT_FALSE(button) << flags;
  }
  ILFree(rootList);
}

// With no descriptor left to read a folder, the browser's listing says so
// instead of showing the folder empty. (It is listed first with descriptors
// to spare, which the sanitizers' checks of the same calls need.)
TEST_F(DialogTest, TheFolderBrowserSaysWhyItCannotListAFolder) {
  PIDLIST_ABSOLUTE rootList = nullptr;
  ASSERT_EQ(SHParseDisplayName(root_.c_str(), nullptr, &rootList, 0, nullptr), S_OK);
  BROWSEINFOW bi;
  bi.hwndOwner = form_->Handle();
  bi.pidlRoot = rootList;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX;
  std::vector<std::vector<std::string>> listings;
  IdleScript script(form_->Handle());
  // Used for both runs, so the two listings differ only in the descriptors available.
  const auto look = [&] {
    listings.push_back(Listing(Dialog()));
    Key(VK_ESCAPE);
  };
  script.steps = {look};
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  script.steps = {look};
  {
    // Setting the limit at the lowest free descriptor number leaves none to open. The block
    // confines it to this one run, since removing the tree in the teardown has to open folders
    // again.
    TOpenFileLimit noneLeft(TOpenFileLimit::LowestFree());
    ASSERT_TRUE(noneLeft.Set());
    EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  }
  ILFree(rootList);
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0], (std::vector<std::string>{"Clips/", "Music/"}));
  // The message takes the place of the entries as a single row, which tells a folder that failed
  // to list from an empty one.
  EXPECT_EQ(listings[1], std::vector<std::string>{"(This folder cannot be listed: too many open files.)"});
}

}  // namespace
