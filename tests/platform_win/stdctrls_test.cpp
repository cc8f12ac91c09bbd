// The framework's control classes: which events programmatic and user changes
// fire, modal results and the close query, keyboard navigation, layout by
// Align, Anchors and Constraints, and window definitions of every class.

#include <cctype>
#include <deque>
#include <functional>
#include <tuple>
#include <utility>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/Controls.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// Fixture for the control tests. Its input helpers put events in the queue and then pump it, so
// the handlers an input triggers have run by the time a helper returns and a test can check the
// result on the next line.
class StdControlsTest : public WindowTest {
 public:
  // A left click in the middle of a control, through the input queue.
  void ClickOn(TControl* c) {
    // The centre is worked out in the control's own coordinates and then mapped to the screen, so
    // the click also reaches controls nested in panels or groups.
    const TPoint p = c->ClientToScreen(TPoint(c->Width() / 2, c->Height() / 2));
    InjectMouseMove(p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
    Application->ProcessMessages();
  }
  // Key and character are separate inputs. A key that types something needs its character passed
  // as well, as in Key(VK_RETURN, '\r'); with ch left at 0 only the key goes down and up. The
  // character goes in between, while the key is held.
  void Key(int vk, char32_t ch = 0) {
    InjectKey(vk, true);
    if (ch) InjectChar(ch);
    InjectKey(vk, false);
    Application->ProcessMessages();
  }
  // Sends characters alone, without key presses, and queues the whole text before pumping once. It
  // goes byte by byte, so the text has to be plain ASCII; a multi-byte character would arrive in
  // pieces.
  void Type(const std::string& text) {
    for (char c : text) InjectChar(char32_t(c));
    Application->ProcessMessages();
  }
  // A button of the form at (10, Top) with a hint.
  TButton* HintedButton(TForm& form, int Top, const String& Hint, bool ShowHint) {
    // The form owns the button and frees it, so callers only borrow the pointer.
    auto* b = new TButton(&form);
    b->SetParent(&form);
    b->SetBounds(10, Top, 75, 25);
    b->Hint = Hint;
    // Without the flag ShowHint is left as the new button has it, so a test can have a button that
    // carries a hint text and still shows none.
    if (ShowHint) b->SetShowHint(true);
    return b;
  }
};

// ---- Events: programmatic against user changes ----

TEST_F(StdControlsTest, EventsFireForProgrammaticAndUserChanges) {
  // One row of the table. The loop below runs make, program, user and check in that order on one
  // control, so user starts from what program left and check sees the outcome of both. The two
  // event counts are separate, because the counter is reset in between.
  struct Case {
    const char* name;
    std::function<TControl*(TForm&, int& events)> make;  // wires the counted event
    std::function<void(TControl*)> program;
    int programEvents;
    std::function<void(StdControlsTest&, TControl*)> user;
    int userEvents;
    std::function<void(TControl*)> check;  // the state after both changes
  };
  const std::vector<Case> cases{
      {"check box",
       [](TForm& f, int& n) {
         // SetChecked(true) fires OnClick just as a click does. The user's click then toggles the
         // box back, which is why the final state is unchecked.
         auto* c = new TCheckBox(&f);
         c->SetParent(&f);
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TCheckBox*>(c)->SetChecked(true); }, 1,
       [](StdControlsTest& t, TControl* c) { t.ClickOn(c); }, 1,
       [](TControl* c) { EXPECT_FALSE(static_cast<TCheckBox*>(c)->Checked()); }},
      {"check box set to its own state",
       [](TForm& f, int& n) {
         // Setting the state the box already has is no change and fires nothing; the click
         // afterwards is the first real change and leaves the box checked.
         auto* c = new TCheckBox(&f);
         c->SetParent(&f);
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TCheckBox*>(c)->SetChecked(false); }, 0,
       [](StdControlsTest& t, TControl* c) { t.ClickOn(c); }, 1,
       [](TControl* c) { EXPECT_TRUE(static_cast<TCheckBox*>(c)->Checked()); }},
      {"radio button",
       [](TForm& f, int& n) {
         // The other button is created first so that it is Controls(0) of the form, which the
         // check relies on. It sits 100 pixels down, clear of the control under test that the loop
         // places at (10, 10).
         auto* other = new TRadioButton(&f);
         other->SetParent(&f);
         other->SetBounds(0, 100, 100, 20);
         other->SetChecked(true);
         auto* c = new TRadioButton(&f);
         c->SetParent(&f);
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TRadioButton*>(c)->SetChecked(true); }, 1,
       [](StdControlsTest& t, TControl* c) { t.ClickOn(c); }, 0,  // already checked
       [](TControl* c) {
         EXPECT_TRUE(static_cast<TRadioButton*>(c)->Checked());
         EXPECT_FALSE(static_cast<TRadioButton*>(c->Parent()->Controls(0))->Checked());
         // The checked button of a group is the one that Tab stops at, so checking it must also
         // have turned its TabStop on.
         EXPECT_TRUE(static_cast<TRadioButton*>(c)->TabStop());
       }},
      {"edit",
       [](TForm& f, int& n) {
         // Setting a three-letter text is one change, not three. The caret is then still at the
         // start, so the typed letter goes in front: "d" and "abc" give "dabc".
         auto* c = new TEdit(&f);
         c->SetParent(&f);
         c->OnChange = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { c->SetTextValue("abc"); }, 1,
       [](StdControlsTest& t, TControl* c) {
         static_cast<TEdit*>(c)->SetFocus();
         t.Type("d");
       },
       1, [](TControl* c) { EXPECT_EQ(c->Text(), "dabc"); }},
      {"track bar",
       [](TForm& f, int& n) {
         // Two calls with the same position count as one change. The right arrow then moves the
         // thumb one step, from 4 to 5.
         auto* c = new TTrackBar(&f);
         c->SetParent(&f);
         c->OnChange = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) {
         static_cast<TTrackBar*>(c)->SetPosition(4);
         static_cast<TTrackBar*>(c)->SetPosition(4);  // unchanged: no event
       },
       1,
       [](StdControlsTest& t, TControl* c) {
         static_cast<TTrackBar*>(c)->SetFocus();
         t.Key(VK_RIGHT);
       },
       1, [](TControl* c) { EXPECT_EQ(static_cast<TTrackBar*>(c)->Position(), 5); }},
      {"combo box",
       [](TForm& f, int& n) {
         // Choosing an item in code is silent here, unlike the check box or the track bar. Only
         // the Down key, which goes from item 1 to item 2, fires OnChange.
         auto* c = new TComboBox(&f);
         c->SetParent(&f);
         c->SetStyle(csDropDownList);
         c->Items()->SetText("one\ntwo\nthree");
         c->OnChange = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TComboBox*>(c)->SetItemIndex(1); }, 0,
       [](StdControlsTest& t, TControl* c) {
         static_cast<TComboBox*>(c)->SetFocus();
         t.Key(VK_DOWN);
       },
       1,
       [](TControl* c) {
         EXPECT_EQ(static_cast<TComboBox*>(c)->ItemIndex(), 2);
         EXPECT_EQ(c->Text(), "three");
       }},
      {"radio group",
       [](TForm& f, int& n) {
         // A choice changes two buttons, the old one and the new one, but must fire the group's
         // OnClick once. Code picks item 2, then the click on the first button moves the choice to
         // item 0 and unchecks item 2.
         auto* c = new TRadioGroup(&f);
         c->SetParent(&f);
         c->SetBounds(0, 0, 200, 120);
         c->Items()->SetText("a\nb\nc");
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TRadioGroup*>(c)->SetItemIndex(2); }, 1,
       [](StdControlsTest& t, TControl* c) { t.ClickOn(static_cast<TRadioGroup*>(c)->Buttons(0)); }, 1,
       [](TControl* c) {
         auto* g = static_cast<TRadioGroup*>(c);
         EXPECT_EQ(g->ItemIndex(), 0);
         EXPECT_FALSE(g->Buttons(2)->Checked());
       }},
      {"grouped speed button",
       [](TForm& f, int& n) {
         // The first button starts down, so setting the second one down in code pops it up without
         // an event. The click then hits a button that is already down: it stays down, yet OnClick
         // still fires.
         auto* other = new TSpeedButton(&f);
         other->SetParent(&f);
         other->SetBounds(100, 100, 23, 22);
         other->SetGroupIndex(1);
         other->SetDown(true);
         auto* c = new TSpeedButton(&f);
         c->SetParent(&f);
         c->SetGroupIndex(1);
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TSpeedButton*>(c)->SetDown(true); }, 0,
       [](StdControlsTest& t, TControl* c) { t.ClickOn(c); }, 1,
       [](TControl* c) {
         // Still down (the group allows no all-up), and the other one came up when this went down.
         EXPECT_TRUE(static_cast<TSpeedButton*>(c)->Down());
         EXPECT_FALSE(static_cast<TSpeedButton*>(c->Parent()->Controls(0))->Down());
       }},
      {"scroll bar",
       [](TForm& f, int& n) {
         auto* c = new TScrollBar(&f);
         c->SetParent(&f);
         // This is the size of a page step, so one page down takes the bar from 50 to 60.
         c->LargeChange = 10;
         c->OnChange = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TScrollBar*>(c)->SetPosition(50); }, 1,
       [](StdControlsTest&, TControl* c) {
         // A page step from the bar itself, as its parent hears it.
         SendMessageW(c->Parent()->Handle(), WM_HSCROLL, SB_PAGEDOWN, LPARAM(static_cast<TScrollBar*>(c)->Handle()));
       },
       1, [](TControl* c) { EXPECT_EQ(static_cast<TScrollBar*>(c)->Position(), 60); }},
      {"list box",
       [](TForm& f, int& n) {
         // As with the combo box, an index set in code is silent, while the Down key moves the
         // selection from 0 to 1 and fires OnClick once.
         auto* c = new TListBox(&f);
         c->SetParent(&f);
         c->Items()->SetText("one\ntwo");
         c->OnClick = [&n](TObject*) { ++n; };
         return c;
       },
       [](TControl* c) { static_cast<TListBox*>(c)->SetItemIndex(0); }, 0,
       [](StdControlsTest& t, TControl* c) {
         static_cast<TListBox*>(c)->SetFocus();
         t.Key(VK_DOWN);
       },
       1, [](TControl* c) { EXPECT_EQ(static_cast<TListBox*>(c)->ItemIndex(), 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TForm form(nullptr);
    ShowForm(form);
    int events = 0;
    TControl* c = k.make(form, events);
    // Gives each control the same place but keeps the size it was made with. The radio button pair
    // does not overlap because of this position.
    c->SetBounds(10, 10, c->Width(), c->Height());
    Application->ProcessMessages();
    // Building the control may itself fire events, such as filling the items, so counting starts
    // only here, with the form already shown.
    events = 0;
    k.program(c);
    EXPECT_EQ(events, k.programEvents) << "set in code";
    events = 0;
    k.user(*this, c);
    EXPECT_EQ(events, k.userEvents) << "changed by the user";
    k.check(c);
  }
}

// A combo box laid out at its field's height still drops DropDownCount rows,
// fewer when it has fewer items, and never past the work area's edge.
TEST_F(StdControlsTest, ComboBoxDropsDropDownCountRowsInsideTheWorkArea) {
  TForm form(nullptr);
  ShowForm(form, 300, 120);
  auto* combo = new TComboBox(&form);
  combo->SetParent(&form);
  combo->SetStyle(csDropDownList);
  combo->SetBounds(10, 10, 120, 21);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  struct Case {
    int dropDownCount, items, formTop;
    int rows;
    bool above;
  };
  // Row heights depend on the font, so the expected list heights are multiples of what the control
  // itself reports.
  const int itemHeight = int(SendMessageW(combo->Handle(), CB_GETITEMHEIGHT, 0, 0));
  // The form's top is put 40 pixels above the work area's bottom and the field 10 below that, so
  // the space over the field is the area's height less 30, and 2 more come off here. With an area
  // from 0 to 1040 and rows of 15 this gives 1008 / 15 = 67, the partial row being dropped. The
  // last case needs this result to stay below its 100 items, or the item count would be the limit
  // and not the room.
  const int fitAbove = (int(work.bottom) - 40 + 10 - int(work.top) - 2) / itemHeight;  // field at 10 in the form
  const Case cases[] = {
      {8, 30, 0, 8, false},  // the default count
      {16, 30, 0, 16, false},
      {8, 3, 0, 3, false},                          // no blank rows below a short list
      {8, 30, int(work.bottom) - 40, 8, true},      // no room below: it opens upwards
      {500, 100, int(work.bottom) - 40, fitAbove, true},  // cut to the room above
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.dropDownCount << " of " << k.items << " at " << k.formTop);
    combo->Items()->Clear();
    for (int i = 0; i < k.items; ++i) combo->Items()->Add(IntToStr(i));
    combo->SetDropDownCount(k.dropDownCount);
    form.SetTop(k.formTop);
    // Lets the move take effect before the list opens, since the list has to be placed by where
    // the field is now on the screen.
    Application->ProcessMessages();
    combo->SetDroppedDown(true);
    COMBOBOXINFO info;
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    RECT field, list, client;
    GetWindowRect(combo->Handle(), &field);
    GetWindowRect(info.hwndList, &list);
    GetClientRect(info.hwndList, &client);
    EXPECT_TRUE(IsWindowVisible(info.hwndList));
    // The client area leaves out the list's frame, so it must be an exact number of rows, with
    // neither a cut row nor a blank strip.
    EXPECT_EQ(client.bottom, k.rows * itemHeight);
    // The list must touch the field: its bottom edge on the field's top when it opens upwards, its
    // top edge on the field's bottom otherwise.
    EXPECT_EQ(k.above ? list.bottom : list.top, k.above ? field.top : field.bottom);
    EXPECT_GE(list.top, work.top);
    EXPECT_LE(list.bottom, work.bottom);
    // Closed again so that the next case fills and moves the box with its list up and starts from
    // a fresh drop.
    combo->SetDroppedDown(false);
  }
}

// Every way the user moves a track bar's thumb tells OnChange the new position,
// and a drag ends with the thumb where the button went up.
TEST_F(StdControlsTest, TrackBarTellsOnChangeOfEveryUserMove) {
  TForm form(nullptr);
  ShowForm(form);
  auto* bar = new TTrackBar(&form);
  bar->SetParent(&form);
  // At this width the channel has 200 pixels for the 100 positions, so 2 pixels are one step. The
  // pointer distances below are worked out from that.
  bar->SetBounds(10, 10, 216, 30);
  bar->SetMax(100);
  bar->SetPageSize(10);
  std::vector<int> seen;
  // Records the position as the handler finds it, which shows that the new value is already in
  // place when OnChange runs.
  bar->OnChange = [&](TObject*) { seen.push_back(bar->Position()); };
  RECT thumb;
  SendMessageW(bar->Handle(), TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  // The thumb moves sideways only, so this one height serves for presses on the thumb and on the
  // channel.
  const int y = (thumb.top + thumb.bottom) / 2;
  auto screen = [&](int x) { return bar->ClientToScreen(TPoint(x, y)); };
  auto press = [&](int x, bool down) {
    const TPoint p = screen(x);
    InjectMouseButton(TMouseButton::Left, down, p.X, p.Y);
    Application->ProcessMessages();
  };
  // Reads the thumb's rectangle afresh at each call because the thumb moves during the test. If
  // the bar is not at the expected position the answer is -1, so that a wrong start spoils the
  // following checks instead of passing unnoticed.
  auto offset = [&](int pos) {  // the thumb's centre at a position
    SendMessageW(bar->Handle(), TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
    return bar->Position() == pos ? int(thumb.left + thumb.right) / 2 : -1;
  };

  // 150 pixels to the right is position 75, far beyond one page of 10. The single press must
  // therefore stop at 10 and not jump to the pointer.
  const int start = offset(0);
  press(start + 150, true);  // on the channel right of the thumb: a page
  press(start + 150, false);
  EXPECT_EQ(seen, std::vector<int>{10});
  seen.clear();
  bar->SetFocus();
  Key(VK_RIGHT);
  Key(VK_END);
  Key(VK_HOME);
  // From 10 the arrow adds one step, End goes to Max and Home to 0, with one event for each key.
  EXPECT_EQ(seen, (std::vector<int>{11, 100, 0}));
  seen.clear();
  // A drag whose last move comes with the release: the thumb ends under the pointer.
  const int from = offset(0);
  press(from, true);
  // The middle point is position 25 and the end point position 50. No mouse move is sent for the
  // end point, so a bar that followed moves only would stay at 25.
  const TPoint mid = screen(from + 50), end = screen(from + 100);
  InjectMouseMove(mid.X, mid.Y);
  InjectMouseButton(TMouseButton::Left, false, end.X, end.Y);
  Application->ProcessMessages();
  EXPECT_EQ(bar->Position(), 50);  // 200 pixels of channel for 100 steps
  ASSERT_FALSE(seen.empty());
  // How many events the drag fires on its way is left open; what matters is that the last one
  // reports the final position.
  EXPECT_EQ(seen.back(), 50);
}

// A click picks the radio button whose own rectangle holds it: the last pixel
// of a button is its own, the first pixel past it its neighbour's or nobody's.
TEST_F(StdControlsTest, RadioButtonsAnswerClicksInsideTheirOwnRectanglesOnly) {
  TForm form(nullptr);
  ShowForm(form);
  auto* group = new TRadioGroup(&form);
  group->SetParent(&form);
  group->SetBounds(10, 10, 330, 88);
  group->SetColumns(6);
  for (const char* s : {"VCD", "DVD", "3GP", "AVI", "FLV", "iPod", "MKV", "MOV"}) group->Items()->Add(s);
  for (int i = 8; i < 24; ++i) group->Items()->Add("F" + IntToStr(i));  // four rows of six columns
  auto* alone = new TRadioButton(&form);  // a stand-alone button beside the group
  alone->SetParent(&form);
  alone->SetBounds(10, 110, 60, 17);
  // The items fill the columns from top to bottom, four to a column: 0 to 3 stand in the first, 4
  // to 7 in the second. Items 2 and 6 are therefore side by side in the third row, and 5 and 7 are
  // directly above and below item 6.
  TControl* gp3 = group->Controls(2);
  TControl* mkv = group->Controls(6);
  ASSERT_EQ(gp3->Left() + gp3->Width(), mkv->Left());  // columns touch
  // A click at a point given relative to one control, with the state expected after it. The cases
  // build on each other: a click that hits nothing must leave the choice of the case before, which
  // is why item 7 stays expected to the end.
  struct Case {
    TControl* at;
    int x, y;
    int itemIndex;  // the group's choice after the click
    bool aloneChecked;
  };
  const Case cases[] = {
      {mkv, -1, 8, 2, false},                 // just left of MKV: 3GP's own rectangle
      {mkv, 0, 8, 6, false},                  // MKV's first column
      {mkv, 10, -1, 5, false},                // just above MKV: iPod
      {mkv, 10, mkv->Height(), 7, false},     // just below: MOV
      {alone, alone->Width(), 8, 7, false},   // right of the stand-alone button: nobody
      {alone, 5, alone->Height(), 7, false},  // below it: nobody
      {alone, alone->Width() - 1, alone->Height() - 1, 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y << " of " << k.at->Caption());
    // The offsets may lie outside the control, such as -1 or its full height, so the click is
    // injected by point. ClickOn would aim at the middle and miss the edges tested here.
    const TPoint p = k.at->ClientToScreen(TPoint(k.x, k.y));
    InjectMouseMove(p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
    Application->ProcessMessages();
    EXPECT_EQ(group->ItemIndex(), k.itemIndex);
    // The single button belongs to the form and not to the group, so checking it in the last case
    // leaves the group's choice at 7, and clicks in the group never check it.
    EXPECT_EQ(alone->Checked(), k.aloneChecked);
  }
}

// The radio group's code changes its items while the group sets its buttons: the group's OnClick as a
// button is clicked (freeing the clicked button, or the group), a button's window code as the group
// unchecks or disables its buttons (taking the later buttons out). Nothing freed is touched, and the
// buttons left match the items.
TEST_F(StdControlsTest, ARadioGroupWhoseItemsChangeWhileItSetsItsButtonsTouchesNoFreedButton) {
  // The moments at which the items change. In the first two the group's OnClick does it, in the
  // other two the first button's hooked window code does.
  enum When { ClickClearsItems, ClickFreesTheGroup, UncheckTakesLaterItems, DisableTakesLaterItems };
  for (When when : {ClickClearsItems, ClickFreesTheGroup, UncheckTakesLaterItems, DisableTakesLaterItems}) {
    SCOPED_TRACE(testing::Message() << "case " << int(when));
    TForm form(nullptr);
    ShowForm(form);
    // The group has no owner. Either the click handler deletes it or the end of the loop body
    // does, in both cases before the form goes.
    auto* group = new TRadioGroup(nullptr);
    group->SetParent(&form);
    group->SetBounds(10, 10, 200, 100);
    for (const char* s : {"one", "two", "three"}) group->Items()->Add(s);
    group->SetItemIndex(0);
    int clicks = 0;
    group->OnClick = [&](TObject*) {
      ++clicks;
      if (when == ClickClearsItems) group->Items()->Clear();
      // The pointer is cleared before the destructor runs, so the code after the click can tell
      // from a null group that there is nothing left to check or delete.
      if (when == ClickFreesTheGroup) delete std::exchange(group, nullptr);
    };
    // The message that reaches the first button as the group works through its buttons: the check
    // state being set in the uncheck case, the change of Enabled otherwise.
    const UINT trigger = when == UncheckTakesLaterItems ? UINT(BM_SETCHECK) : UINT(CM_ENABLEDCHANGED);
    TRadioButton* first = group->Buttons(0);
    // Wraps the button's own window code and lets it finish first, so that the items disappear in
    // the middle of the group's loop but after this button is done. The count makes it happen
    // once: after the first Delete two items are left, and any further message returns early. The
    // last item goes first, which keeps index 1 valid for the second call.
    first->WindowProc = [&, trigger, own = first->WindowProc](TMessage& M) {
      own(M);
      if (M.Msg != trigger || group->Items()->Count() < 3) return;
      group->Items()->Delete(2);
      group->Items()->Delete(1);
    };
    switch (when) {
      case ClickClearsItems:
      case ClickFreesTheGroup: ClickOn(group->Buttons(2)); break;
      // Item 0 was checked above, so clearing the choice sends its button the message that sets
      // the trick off.
      case UncheckTakesLaterItems: group->SetItemIndex(-1); break;
      case DisableTakesLaterItems: group->SetEnabled(false); break;
    }
    if (when == ClickClearsItems || when == ClickFreesTheGroup) {
      EXPECT_EQ(clicks, 1);
    }
    if (!group) continue;
    // Expected after each case: clearing leaves no items and no choice, unchecking leaves one item
    // and no choice, and disabling leaves one item that is still chosen. Buttons and child
    // controls must both agree with the items, so no stray button may stay in the parent.
    EXPECT_EQ(group->ButtonCount(), group->Items()->Count());
    EXPECT_EQ(group->ControlCount(), group->Items()->Count());
    EXPECT_EQ(group->ItemIndex(), when == DisableTakesLaterItems ? 0 : -1);
    if (when == DisableTakesLaterItems) {
      EXPECT_FALSE(group->Buttons(0)->Enabled());
    }
    delete group;
  }
}

// The group's OnClick answers a choice of the third item by picking the first: that choice stands,
// whether the third came from the property, a click or the keyboard, and OnClick runs once for each
// choice (the third, then the first).
TEST_F(StdControlsTest, TheItemARadioGroupsOnClickPicksIsTheOneThatStands) {
  // The ways to choose the third item. Each one has to pass through the same OnClick, which
  // immediately chooses another item.
  enum How { Property, Click, DoubleClick, Keys };
  for (How how : {Property, Click, DoubleClick, Keys}) {
    SCOPED_TRACE(testing::Message() << "how " << int(how));
    TForm form(nullptr);
    ShowForm(form);
    auto* group = new TRadioGroup(&form);
    group->SetParent(&form);
    group->SetBounds(10, 10, 200, 100);
    for (const char* s : {"one", "two", "three"}) group->Items()->Add(s);
    // Starting from the second item makes both the third and the first real changes. The handler
    // is set only afterwards, so this choice is not recorded.
    group->SetItemIndex(1);
    std::vector<int> seen;  // ItemIndex as each OnClick finds it
    group->OnClick = [&](TObject*) {
      // Recorded before the nested SetItemIndex, so the outer call notes 2 and the inner one then
      // notes 0. The inner call does not meet the condition again, which ends the recursion.
      seen.push_back(group->ItemIndex());
      if (group->ItemIndex() == 2) group->SetItemIndex(0);
    };
    switch (how) {
      case Property: group->SetItemIndex(2); break;
      case Click: ClickOn(group->Buttons(2)); break;
      // After the first click the handler has put the choice back on the first item, so the second
      // click is a new choice of the third. The pair of events therefore comes twice: 2, 0, 2, 0.
      case DoubleClick: {
        ClickOn(group->Buttons(2));
        ClickOn(group->Buttons(2));
        break;
      }
      case Keys:
        // The second button is already checked, so giving it the focus is no new choice and adds
        // nothing to seen.
        group->Buttons(1)->SetFocus();
        Key(VK_DOWN);  // the arrow moves the focus to the third button, which checks it
        break;
    }
    const std::vector<int> expected = how == DoubleClick ? std::vector<int>{2, 0, 2, 0} : std::vector<int>{2, 0};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(group->ItemIndex(), 0);
    // The index alone could be right while a button still shows the rejected choice, so each
    // button's own state is checked too.
    EXPECT_TRUE(group->Buttons(0)->Checked());
    EXPECT_FALSE(group->Buttons(1)->Checked());
    EXPECT_FALSE(group->Buttons(2)->Checked());
  }
}

// Follows typed characters through the edit's filters: OnKeyPress sees them first and may drop
// them, then the length limit and the read-only state decide what still gets in.
TEST_F(StdControlsTest, EditKeysCanBeSwallowedAndReadOnlyAndMaxLengthHoldTyping) {
  TForm form(nullptr);
  ShowForm(form);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  std::string pressed;
  edit->OnKeyPress = [&](TObject*, char32_t& key) {
    // Noted before the filter acts, so all five characters are seen here although the text ends up
    // as "123". The key comes by reference, and setting it to 0 swallows it.
    pressed += char(key);
    if (key < '0' || key > '9') key = 0;  // digits only
  };
  edit->SetFocus();
  Type("1a2-3");
  EXPECT_EQ(pressed, "1a2-3");
  EXPECT_EQ(edit->Text(), "123");
  // With "123" in the field there is room for one more character, so of "456" only the 4 is taken.
  edit->SetMaxLength(4);
  Type("456");
  EXPECT_EQ(edit->Text(), "1234");
  edit->SetTextValue("123456");  // text set in code is not cut
  EXPECT_EQ(edit->Text(), "123456");
  EXPECT_EQ(SendMessageW(edit->Handle(), EM_LINELENGTH, 0, 0), 6);  // the edit holds it all, not just what WM_GETTEXT says
  edit->SetReadOnly(true);
  Type("7");
  EXPECT_EQ(edit->Text(), "123456");
}

// Lines works on the lines separated by line breaks in the text, not on the rows seen on the
// screen. Add returns the index of the new line and fires OnChange once for each call.
TEST_F(StdControlsTest, MemoLinesAppendAtTheEndAndCountHardLines) {
  TForm form(nullptr);
  ShowForm(form);
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetBounds(0, 0, 60, 100);  // narrow: long lines wrap on screen
  memo->SetScrollBars(ssVertical);
  int changes = 0;
  memo->OnChange = [&](TObject*) { ++changes; };
  TStrings* lines = memo->Lines();
  EXPECT_EQ(lines->Add("first line that wraps in a narrow memo"), 0);
  EXPECT_EQ(lines->Add(""), 1);
  EXPECT_EQ(lines->Add("third"), 2);
  EXPECT_EQ(changes, 3);
  // The first line is wrapped over several rows at this width, but still counts as one. The line
  // break that ends the text does not open a fourth line.
  EXPECT_EQ(lines->Count(), 3);
  EXPECT_EQ(lines->Strings(0), "first line that wraps in a narrow memo");
  EXPECT_EQ(lines->Strings(1), "");
  EXPECT_EQ(memo->Text(), "first line that wraps in a narrow memo\r\n\r\nthird\r\n");
  // Typing into the memo is seen by Lines.
  memo->SetFocus();
  // A position beyond the text means its end, so the caret goes behind the last line break, and
  // what is typed there starts a new line of its own.
  SendMessageW(memo->Handle(), EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
  Type("tail");
  EXPECT_EQ(lines->Count(), 4);
  // The line "tail" has no line break after it. Add has to supply one first, or the new text would
  // be joined to it; that "tail" is still whole at index 3 confirms it.
  EXPECT_EQ(lines->Add("after"), 4);
  EXPECT_EQ(lines->Strings(3), "tail");
  lines->Delete(0);
  // The wrapped first line is gone with all its rows, and the empty line behind it has moved up to
  // index 0.
  EXPECT_EQ(lines->Strings(0), "");
  lines->Clear();
  EXPECT_EQ(lines->Count(), 0);
  EXPECT_EQ(memo->Text(), "");
}

// A memo given its lines before its form has a window: the lines make the form's window, which
// makes the memo's among its children; the memo has that one window, and goes with it.
TEST_F(StdControlsTest, AMemoFilledBeforeItsFormHasAWindowHasOneWindow) {
  // Made on the heap and never shown, so that no window exists yet and the test decides when memo
  // and form go.
  auto* form = new TForm(nullptr);
  form->SetBounds(0, 0, 200, 150);
  auto* memo = new TMemo(form);
  memo->SetParent(form);
  memo->SetBounds(0, 0, 100, 100);
  memo->Lines()->Add("first");
  memo->Lines()->Add("second");
  // Neither window was asked for directly; adding a line has to have made the form's window on the
  // way.
  ASSERT_TRUE(form->HandleAllocated());
  auto children = [&] {
    int n = 0;
    // Counts the direct child windows only, which is enough to notice a second window made for the
    // same memo.
    for (HWND c = GetWindow(form->Handle(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++n;
    return n;
  };
  EXPECT_EQ(children(), 1);
  EXPECT_EQ(GetParent(memo->Handle()), form->Handle());
  EXPECT_EQ(memo->Lines()->Count(), 2);
  // The memo goes first, while the form's window still exists and can be asked whether a child was
  // left behind.
  delete memo;
  EXPECT_EQ(children(), 0);
  delete form;
}

// Ctrl+A in a read-only memo selects everything and leaves the view where it
// is: scrolled to the caret at the end, a one-line memo showed the blank line
// after the text's last line break.
TEST_F(StdControlsTest, SelectAllInAReadOnlyMemoKeepsTextInView) {
  TForm form(nullptr);
  ShowForm(form);
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetBounds(0, 0, 314, 46);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssBoth);
  // Without wrapping the rows on the screen are the lines of the text, and the long last line runs
  // out of view to the right.
  memo->SetWordWrap(false);
  memo->SetTextValue(
      "Input #0, avi, from '/videos/a clip with a long name of its own.avi':\r\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 1234 kb/s\r\n"
      "  Stream #0:0: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), yuv420p, 160x120 [SAR 1:1 DAR 4:3], "
      "1200 kb/s, 25 fps, 25 tbr, 25 tbn\r\n");
  memo->SetFocus();
  Application->ProcessMessages();
  HWND h = memo->Handle();
  RECT client;
  GetClientRect(h, &client);
  // Counts the pixels inside the memo that differ from its background, a measure of whether any
  // text can be seen. The outer 2 pixels are left out so that the edges do not count.
  const auto ink = [&] {
    UpdateWindow(form.Handle());
    TBitmap b;
    GetWindowSurfaceBitmap(form.Handle(), b);
    // The memo fills the form's top left corner, so this pixel near the corner is taken as the
    // empty background.
    const COLORREF background = SurfacePixel(form.Handle(), 4, 4);
    int n = 0;
    for (int y = client.top + 2; y < client.bottom - 2; ++y)
      for (int x = client.left + 2; x < client.right - 2; ++x) {
        POINT p{x, y};
        // The loop runs in the memo's coordinates but the bitmap is the form's whole surface, so
        // each point has to be mapped before it is looked up.
        MapWindowPoints(h, form.Handle(), &p, 1);
        const auto* row = static_cast<const uint8_t*>(b.ScanLine(p.y));
        // A pixel takes four bytes with blue first, so byte 2 is red, byte 1 green and byte 0
        // blue.
        n += RGB(row[p.x * 4 + 2], row[p.x * 4 + 1], row[p.x * 4]) != background ? 1 : 0;
      }
    return n;
  };
  // Shows that text is visible before the keys, without which the same check at the end would
  // prove little.
  ASSERT_GT(ink(), 50);
  // Ctrl+A as the display delivers it: the key and its control character.
  InjectKey(VK_CONTROL, true);
  InjectKey('A', true);
  InjectChar(char32_t(0x01));
  InjectKey('A', false);
  InjectKey(VK_CONTROL, false);
  Application->ProcessMessages();
  // Preset to values that would fail both checks, in case the message fills in nothing.
  DWORD start = 1, end = 0;
  SendMessageW(h, EM_GETSEL, WPARAM(&start), LPARAM(&end));
  EXPECT_EQ(start, 0u);
  // The selection has to include the final line break. It is that end, behind the last line, which
  // must not drag the view along.
  EXPECT_EQ(end, DWORD(memo->Text().size()));
  EXPECT_GT(ink(), 50) << "the memo shows nothing after Ctrl+A";
}

TEST_F(StdControlsTest, MemoLayoutAfterEditsMatchesAFreshLayoutOfTheSameText) {
  // Edits lay out only from where they happen; the result must equal laying the whole text out.
  TForm form(nullptr);
  ShowForm(form);
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetBounds(0, 0, 90, 200);
  memo->SetScrollBars(ssVertical);
  // Collects the character index at which each screen row starts. Two layouts of the same text are
  // equal when these lists are, so no pixels need comparing.
  auto lineStarts = [](HWND h) {
    std::vector<LRESULT> starts;
    const LRESULT n = SendMessageW(h, EM_GETLINECOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) starts.push_back(SendMessageW(h, EM_LINEINDEX, WPARAM(i), 0));
    return starts;
  };
  // Edits applied one after another to the same text, as a position and what is inserted there; -1
  // means the end. Position 6 splits the first line just before "beta", and position 7 then falls
  // between the two characters of the line break inserted there.
  const std::vector<std::pair<int, std::string>> edits{
      {0, "alpha beta gamma delta epsilon\r\n"}, {-1, "zeta eta theta iota kappa lambda mu"},
      {6, "\r\nsplit "},                          {-1, "\r\n\r\nend"},
      {7, "\n"},                                   {3, "joined "},
      {-1, "x"}};
  HWND h = memo->Handle();
  for (const auto& [at, text] : edits) {
    const int pos = at < 0 ? 0x7FFFFFFF : at;
    // An empty selection, so the next message inserts without replacing anything.
    SendMessageW(h, EM_SETSEL, WPARAM(pos), LPARAM(pos));
    SendMessageW(h, EM_REPLACESEL, FALSE, LPARAM(text.c_str()));
    SCOPED_TRACE(memo->Text());
    // Has to be taken before WM_SIZE, which replaces the partly updated layout by the complete one
    // it is compared with.
    const auto incremental = lineStarts(h);
    SendMessageW(h, WM_SIZE, 0, MAKELPARAM(memo->ClientWidth(), memo->ClientHeight()));  // lays everything out
    EXPECT_EQ(incremental, lineStarts(h));
    // With a single row the comparison would hold trivially, so there must be at least one break
    // or wrap.
    EXPECT_GT(incremental.size(), 1u);
  }
  // Deleting across line breaks too.
  SendMessageW(h, EM_SETSEL, 4, 40);
  // Replacing the selection from 4 to 40 by nothing removes 36 characters, the first line break
  // among them, so rows are joined as well as shortened.
  SendMessageW(h, EM_REPLACESEL, FALSE, LPARAM(""));
  const auto incremental = lineStarts(h);
  SendMessageW(h, WM_SIZE, 0, MAKELPARAM(memo->ClientWidth(), memo->ClientHeight()));
  EXPECT_EQ(incremental, lineStarts(h));
}

// Checks single pixels of one flat button in three states: away from the pointer, under it, and
// disabled.
TEST_F(StdControlsTest, SpeedButtonsShowFlatFramesAndADisabledGlyph) {
  TForm form(nullptr);
  form.SetColor(clWhite);
  ShowForm(form, 200, 100);
  auto* b = new TSpeedButton(&form);
  b->SetParent(&form);
  b->SetBounds(10, 10, 40, 30);
  b->SetFlat(true);
  // A 2x2 glyph of black on a white (transparent) ground: the bottom-left pixel is white.
  TBitmap glyph;
  // The bitmap is 4x4 with black in its middle four pixels. The white ring around them leaves the
  // bottom-left pixel white, which makes white the transparent colour.
  glyph.SetSize(4, 4);
  glyph.Canvas()->Brush()->SetColor(clWhite);
  EXPECT_TRUE(glyph.Canvas()->FillRect(Rect(0, 0, 4, 4)));
  glyph.Canvas()->Brush()->SetColor(clBlack);
  EXPECT_TRUE(glyph.Canvas()->FillRect(Rect(1, 1, 3, 3)));
  b->SetGlyph(&glyph);
  // Brings the form up to date before reading, so that a pending repaint cannot hand back the
  // pixel of the state before.
  auto pixel = [&](int x, int y) {
    UpdateWindow(form.Handle());
    return SurfacePixel(form.Handle(), x, y);
  };
  // With these sizes the glyph starts at (28, 23), and its black part covers (29, 24) to (30, 25).
  const int gx = 10 + (40 - 4) / 2, gy = 10 + (30 - 4) / 2;  // the glyph, centred
  b->Invalidate();
  EXPECT_EQ(pixel(gx + 1, gy + 1), RGB(0, 0, 0));
  EXPECT_EQ(pixel(gx, gy), RGB(255, 255, 255));  // transparent
  EXPECT_EQ(pixel(10, 10), RGB(255, 255, 255));  // flat: no frame away from the pointer
  const TPoint over = b->ClientToScreen(TPoint(2, 2));
  SetCursorPos(over.X, over.Y);
  // Setting done to false tells the application that there is more idle work, so HandleMessage
  // returns instead of waiting for a message. The pointer was only placed and not clicked, and
  // this round is what lets the button notice it.
  Application->OnIdle = [](TObject*, bool& done) { done = false; };
  Application->HandleMessage();
  // The application object outlives the test, so its handler is taken off again.
  Application->OnIdle = nullptr;
  EXPECT_TRUE(b->MouseInControl());
  EXPECT_EQ(pixel(10, 10), ColorToRGB(clBtnHighlight));  // the raised frame under the pointer
  b->SetEnabled(false);
  // The disabled look: the glyph's shape in the shadow colour over the highlight colour.
  EXPECT_EQ(pixel(gx + 1, gy + 1), ColorToRGB(clBtnShadow));
  // The highlight copy of the shape lies one pixel down and to the right of the shadow copy.
  // Shadow covers glyph pixels 1 to 2 and highlight 2 to 3, so (1, 1) shows only shadow and (3, 3)
  // only highlight.
  EXPECT_EQ(pixel(gx + 3, gy + 3), ColorToRGB(clBtnHighlight));
}

// ---- Modal forms: results, default and cancel buttons, the close query ----

TEST_F(StdControlsTest, ModalResultsAndARefusedCloseKeepsTheLoopRunning) {
  // A scripted run of one modal dialog. Each step is an input, and the last one must end the loop;
  // asked counts the close queries, refused ones included.
  struct Case {
    const char* name;
    std::vector<std::function<void(StdControlsTest&, TForm&, TButton* ok, TButton* cancel, TEdit* edit)>> steps;
    int refusals;  // the close query refuses this many times first
    TModalResult result;
    int asked;
  };
  // The step functions share one signature so that they can be mixed freely in the table; each
  // uses just the control it needs.
  auto click = [](StdControlsTest& t, TForm&, TButton* ok, TButton*, TEdit*) { t.ClickOn(ok); };
  auto enter = [](StdControlsTest& t, TForm&, TButton*, TButton*, TEdit*) { t.Key(VK_RETURN, '\r'); };
  auto escape = [](StdControlsTest& t, TForm&, TButton*, TButton*, TEdit*) { t.Key(VK_ESCAPE, 0x1B); };
  auto close = [](StdControlsTest&, TForm& f, TButton*, TButton*, TEdit*) { SendMessageW(f.Handle(), WM_CLOSE, 0, 0); };
  auto focusCancel = [](StdControlsTest&, TForm&, TButton*, TButton* cancel, TEdit*) { cancel->SetFocus(); };
  // In the last case Enter presses OK and is refused, Escape presses Cancel and is refused, and
  // the click on OK is accepted. The result is the one of the accepted attempt, mrOk, after three
  // queries.
  const std::vector<Case> cases{
      {"OK clicked", {click}, 0, mrOk, 1},
      {"Enter in the edit presses the default button", {enter}, 0, mrOk, 1},
      {"Escape presses the cancel button", {escape}, 0, mrCancel, 1},
      {"closing the window", {close}, 0, mrCancel, 1},
      {"Enter on a focused button presses that one", {focusCancel, enter}, 0, mrCancel, 1},
      {"refused once, then accepted", {click, click}, 1, mrOk, 2},
      {"refused twice", {enter, escape, click}, 2, mrOk, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TForm dialog(nullptr);
    dialog.SetBorderStyle(bsNone);
    dialog.SetBounds(0, 0, 300, 200);
    auto* edit = new TEdit(&dialog);
    edit->SetParent(&dialog);
    edit->SetBounds(10, 10, 100, 21);
    auto* ok = new TButton(&dialog);
    ok->SetParent(&dialog);
    ok->SetBounds(10, 100, 75, 25);
    // The default button answers Enter from the edit, and the cancel button below answers Escape.
    // A focused button takes Enter itself, which the case that focuses Cancel first relies on.
    ok->SetDefault(true);
    ok->SetModalResult(mrOk);
    auto* cancel = new TButton(&dialog);
    cancel->SetParent(&dialog);
    cancel->SetBounds(100, 100, 75, 25);
    cancel->SetCancel(true);
    cancel->SetModalResult(mrCancel);
    int asked = 0;
    // Counts and decides at once. With one refusal the first query gives 1 > 1, which keeps the
    // dialog open, and the second gives 2 > 1, which lets it close.
    dialog.OnCloseQuery = [&](TObject*, bool& can) { can = ++asked > k.refusals; };
    int okClicks = 0;
    ok->OnClick = [&](TObject*) { ++okClicks; };
    // Each step runs when the modal loop has nothing left to do.
    std::deque<std::function<void()>> script;
    // Binds each step to this dialog's controls. The step is copied into the closure, while the
    // controls are captured by reference and live as long as the script does.
    for (const auto& s : k.steps) script.push_back([&, s] { s(*this, dialog, ok, cancel, edit); });
    int idle = 0;
    Application->OnIdle = [&](TObject*, bool& done) {
      // Asks for another idle round straight away; otherwise the loop would wait for a message
      // that nobody sends and the next step would never come.
      done = false;
      if (!script.empty()) {
        auto step = script.front();
        // Taken off before it runs, so that a step which pumps messages cannot be started a second
        // time from within itself.
        script.pop_front();
        step();
      } else if (++idle > 50) {
        // Reached after 50 further idle rounds with no steps left. The dialog then ends with a
        // result that no case expects, so the test fails instead of hanging.
        dialog.SetModalResult(mrAbort);  // the script did not end the loop
      }
    };
    EXPECT_EQ(dialog.ShowModal(), k.result);
    // The handler refers to locals of this round of the loop, so it must not stay on the
    // application.
    Application->OnIdle = nullptr;
    EXPECT_EQ(asked, k.asked);
    EXPECT_TRUE(script.empty());
    EXPECT_FALSE(dialog.Visible());
    if (k.result == mrOk) {
      // At least one, because refused attempts press the button too: in the case that is refused
      // once it is clicked twice.
      EXPECT_GE(okClicks, 1);
    }
  }
}

// ---- Keyboard navigation ----

TEST_F(StdControlsTest, TabOrderArrowsEnterAndEscapeMoveAndPressAsInDialogs) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 400, 300);
  // Names the control and puts it into its parent. The order of these calls is also the tab order,
  // since nothing but "last" has its order changed afterwards. The form owns each control even
  // when its parent is the group box.
  auto add = [&](TWinControl* c, const char* name, TWinControl* parent, int top) {
    c->SetName(name);
    c->SetParent(parent);
    c->SetTop(top);
    return c;
  };
  auto* first = static_cast<TEdit*>(add(new TEdit(&form), "first", &form, 0));
  auto* box = static_cast<TGroupBox*>(add(new TGroupBox(&form), "box", &form, 30));
  add(new TCheckBox(&form), "inner", box, 20);
  auto* skipped = static_cast<TEdit*>(add(new TEdit(&form), "skipped", &form, 140));
  // This control and the two after it each have one reason to be passed over by Tab: no tab stop,
  // disabled, hidden.
  skipped->SetTabStop(false);
  auto* disabled = static_cast<TButton*>(add(new TButton(&form), "disabled", &form, 170));
  disabled->SetEnabled(false);
  auto* hidden = static_cast<TButton*>(add(new TButton(&form), "hidden", &form, 200));
  hidden->SetVisible(false);
  auto* last = static_cast<TButton*>(add(new TButton(&form), "last", &form, 230));
  auto* group = static_cast<TRadioGroup*>(add(new TRadioGroup(&form), "group", &form, 250));
  group->Items()->SetText("x\ny\nz");
  // Checks "x", which makes it the one button of the group where Tab stops.
  group->SetItemIndex(0);
  // "last" goes before "first" in tab order.
  last->SetTabOrder(0);
  form.Show();
  SetActiveWindow(form.Handle());
  Application->ProcessMessages();
  auto focusedName = [] {
    // Goes from the focused window back to its control. The group's radio buttons have no names,
    // so their captions stand in and the steps can say "x" or "y".
    TWinControl* c = FindControlOrAncestor(GetFocus());
    return c ? (c->GetName().empty() ? c->Caption() : c->GetName()) : String("(none)");
  };
  // Activation focuses the first control in tab order.
  EXPECT_EQ(focusedName(), "last");
  struct Step {
    int vk;
    bool shift;
    const char* focused;
  };
  // Each step starts from where the one before ended. After the Down key the checked button is
  // "y", and Shift+Tab from there leaves the group as a whole for "inner" instead of stopping at
  // "x".
  const std::vector<Step> steps{
      {VK_TAB, false, "first"}, {VK_TAB, false, "inner"},  // into the group box
      {VK_TAB, false, "x"},                                // the checked radio button only
      {VK_TAB, false, "last"},                             // wraps, skipping no-stop, disabled and hidden
      {VK_TAB, true, "x"},      {VK_DOWN, false, "y"},     // arrows move among the group's buttons
      {VK_TAB, true, "inner"},  {VK_TAB, true, "first"},
  };
  for (const Step& s : steps) {
    if (s.shift) InjectKey(VK_SHIFT, true);
    // Tab is sent with its character as well, because an edit that did not leave the key to the
    // navigation would then show it in its text, which is checked below.
    Key(s.vk, s.vk == VK_TAB ? U'\t' : 0);
    if (s.shift) InjectKey(VK_SHIFT, false);
    EXPECT_EQ(focusedName(), s.focused);
  }
  EXPECT_EQ(group->ItemIndex(), 1);  // the arrow checked "y"
  EXPECT_EQ(first->Text(), "");       // the tabs typed nothing
  EXPECT_EQ(form.ActiveControl(), first);
  // A memo that wants returns takes Enter; the default button gets it elsewhere.
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetLeft(200);
  auto* ok = new TButton(&form);
  ok->SetParent(&form);
  ok->SetLeft(300);
  ok->SetDefault(true);
  int okClicks = 0;
  ok->OnClick = [&](TObject*) { ++okClicks; };
  // The form now has a default button, so Enter has two possible takers: the memo while it wants
  // returns, and the button when it does not.
  memo->SetFocus();
  Key(VK_RETURN, '\r');
  EXPECT_EQ(okClicks, 0);
  EXPECT_EQ(memo->Text(), "\r\n");
  memo->SetWantReturns(false);
  memo->SetFocus();
  Key(VK_RETURN, '\r');
  EXPECT_EQ(okClicks, 1);
  // Still the one line break from before: the second Enter went to the button alone.
  EXPECT_EQ(memo->Text(), "\r\n");
}

// Runs one label through several captions and states. The letter after a single ampersand, typed
// with Alt, must move the focus to the label's FocusControl, and whatever does not match must
// leave it where it was.
TEST_F(StdControlsTest, ALabelsAcceleratorWithAltMovesTheFocusToItsControl) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 300, 200);
  auto* first = new TEdit(&form);
  first->SetParent(&form);
  auto* target = new TEdit(&form);
  target->SetParent(&form);
  target->SetTop(60);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetTop(40);
  // The label cannot take the focus itself, so it names the control that gets it in its place.
  label->SetFocusControl(target);
  form.Show();
  SetActiveWindow(form.Handle());
  Application->ProcessMessages();
  struct Case {
    const char* caption;
    bool showAccel;
    bool enabled;
    char32_t ch;
    bool moves;
  };
  // In the last row the doubled ampersand is only text and must be skipped as a pair, so the
  // search goes on to "&name" and finds the n.
  const Case cases[] = {
      {"&Name:", true, true, U'n', true},    // the letter, either case
      {"&Name:", true, true, U'N', true},
      {"&Name:", true, true, U'a', false},   // another letter
      {"&Name:", false, true, U'n', false},  // ShowAccelChar off
      {"&Name:", true, false, U'n', false},  // a disabled label
      {"&&Name:", true, true, U'n', false},  // "&&" is a plain ampersand
      {"Fi&&le &name", true, true, U'n', true},
  };
  for (const Case& c : cases) {
    label->SetCaption(c.caption);
    label->SetShowAccelChar(c.showAccel);
    label->SetEnabled(c.enabled);
    // Brings the focus back to the first edit, so that a move in one case cannot pass for a move
    // in the next.
    first->SetFocus();
    InjectKey(VK_MENU, true);
    // The key code of a letter is its capital, so both n and N press the same key while the
    // character keeps its case.
    Key(std::toupper(int(c.ch)), c.ch);
    InjectKey(VK_MENU, false);
    Application->ProcessMessages();
    EXPECT_EQ(GetFocus() == target->Handle(), c.moves) << c.caption << ' ' << char(c.ch);
  }
  EXPECT_EQ(first->Text(), "");  // Alt with a letter types nothing
  EXPECT_EQ(target->Text(), "");
}

// Reads the pixel in the middle of the button's image to tell which image of the list is drawn:
// red is index 0 and blue is index 1.
TEST_F(StdControlsTest, ButtonImagesFollowTheButtonsStateBesideTheCaption) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 200, 100);
  auto* list = new TImageList(&form);
  for (TColor c : {clRed, clBlue}) {
    TBitmap image;
    image.SetSize(16, 16);
    image.Canvas()->Brush()->SetColor(c);
    EXPECT_TRUE(image.Canvas()->FillRect(TRect(0, 0, 16, 16)));
    // Lime is named as the see-through colour because neither image contains it, so both are drawn
    // solid.
    list->AddMasked(&image, clLime);  // nothing of it is clear
  }
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 10, 100, 30);
  button->SetCaption("Play");
  button->SetImages(list);
  button->SetImageIndex(0);
  button->SetPressedImageIndex(1);
  button->SetDisabledImageIndex(7);  // outside the list: ImageIndex
  button->ImageMargins()->SetLeft(2);
  form.Show();
  // The image's middle: the face's content starts 4 pixels in, then the margin.
  auto glyph = [&] {
    RedrawWindow(button->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // Across, this adds the button's left 10, the 4 of the face, the margin of 2 and half of the
    // 16 pixel image, which gives 24. Down, it is the top 10 and half of the button's height, 25.
    return SurfacePixel(form.Handle(), 10 + 4 + 2 + 8, 10 + 15);
  };
  EXPECT_EQ(glyph(), RGB(255, 0, 0));
  // Puts the button into its pressed look without a click, so no event runs and the look can be
  // taken back the same way.
  SendMessageW(button->Handle(), BM_SETSTATE, TRUE, 0);
  EXPECT_EQ(glyph(), RGB(0, 0, 255));
  SendMessageW(button->Handle(), BM_SETSTATE, FALSE, 0);
  button->SetEnabled(false);
  EXPECT_EQ(glyph(), RGB(255, 0, 0));
  button->SetEnabled(true);
  button->SetImageAlignment(iaRight);  // the other side now
  EXPECT_NE(glyph(), RGB(255, 0, 0));
  button->SetImageAlignment(iaLeft);
  // Frees the list while the button still uses it. The button must drop its pointer, and must then
  // draw without an image instead of reaching into the freed list.
  delete list;  // a freed list is let go
  EXPECT_EQ(button->Images(), nullptr);
  EXPECT_NE(glyph(), RGB(255, 0, 0));
}

// ---- Layout ----

TEST_F(StdControlsTest, AlignAnchorsAndConstraintsLayOutChildrenAsTheParentIsSized) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 400, 300);
  auto make = [&](TAlign align, TRect bounds) {
    auto* p = new TPanel(&form);
    // The bounds are set before the parent and the alignment, because controls docked to the same
    // side are ordered by where they stand. That is how the second top panel, at 100, comes to lie
    // below the first, at 0.
    p->SetBoundsRect(bounds);
    p->SetParent(&form);
    p->SetAlign(align);
    return p;
  };
  TPanel* top = make(alTop, Bounds(0, 0, 10, 50));
  TPanel* top2 = make(alTop, Bounds(0, 100, 10, 20));  // below the first
  TPanel* bottom = make(alBottom, Bounds(0, 0, 10, 40));
  TPanel* left = make(alLeft, Bounds(0, 0, 60, 10));
  TPanel* right = make(alRight, Bounds(0, 0, 70, 10));
  TPanel* client = make(alClient, Bounds(0, 0, 1, 1));
  auto* stretch = new TButton(client);
  stretch->SetParent(client);
  stretch->SetBounds(10, 10, 100, 25);
  // Held at both left and right, the button has to become wider as its parent does; held at one
  // side only, a control moves instead.
  stretch->SetAnchors({akLeft, akTop, akRight});
  auto* corner = new TButton(client);
  corner->SetParent(client);
  corner->SetBounds(150, 100, 50, 25);
  corner->SetAnchors({akRight, akBottom});
  auto* floating = new TButton(client);
  floating->SetParent(client);
  floating->SetBounds(100, 50, 20, 20);
  // With no anchors at all a control keeps its relative place and moves by half of the growth. The
  // parent grows by 100 each way, so (100, 50) becomes (150, 100).
  floating->SetAnchors({});
  // The panel was made 40 high, so the limit cuts it to 30, and the rows below expect the space
  // this frees to go to the panels in the middle.
  bottom->Constraints()->SetMaxHeight(30);
  struct Expect {
    TControl* control;
    TRect at400x300;
    TRect at500x400;
  };
  // The client panel gets what is left over: 400 - 60 - 70 = 270 wide and 300 - 50 - 20 - 30 = 200
  // high.
  const std::vector<Expect> table{
      {top, Bounds(0, 0, 400, 50), Bounds(0, 0, 500, 50)},
      {top2, Bounds(0, 50, 400, 20), Bounds(0, 50, 500, 20)},
      {bottom, Bounds(0, 270, 400, 30), Bounds(0, 370, 500, 30)},
      {left, Bounds(0, 70, 60, 200), Bounds(0, 70, 60, 300)},
      {right, Bounds(330, 70, 70, 200), Bounds(430, 70, 70, 300)},
      {client, Bounds(60, 70, 270, 200), Bounds(60, 70, 370, 300)},
      // Children of the client panel keep their anchored edges' distances.
      {stretch, Bounds(10, 10, 100, 25), Bounds(10, 10, 200, 25)},
      {corner, Bounds(150, 100, 50, 25), Bounds(250, 200, 50, 25)},
      {floating, Bounds(100, 50, 20, 20), Bounds(150, 100, 20, 20)},
  };
  // The client panel was 1x1 when its children were placed: they follow its first layout too.
  corner->SetBounds(150, 100, 50, 25);
  // The places set earlier were shifted when the client panel grew from 1x1, so they are set again
  // at its real size. The anchor distances to keep are measured from here.
  stretch->SetBounds(10, 10, 100, 25);
  floating->SetBounds(100, 50, 20, 20);
  for (const Expect& e : table) EXPECT_EQ(e.control->BoundsRect(), e.at400x300) << e.control->ClassName();
  form.Show();  // a window changes nothing
  for (const Expect& e : table) EXPECT_EQ(e.control->BoundsRect(), e.at400x300) << e.control->ClassName();
  // The size comes through the window and not through the form's properties, so the layout has to
  // follow the window's own message.
  SetWindowPos(form.Handle(), nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);  // sized from outside
  // The corner button keeps 70 pixels to the right edge and 75 to the bottom one. In the 370x300
  // client panel that puts it at 370 - 70 - 50 = 250 and 300 - 75 - 25 = 200.
  for (const Expect& e : table) EXPECT_EQ(e.control->BoundsRect(), e.at500x400) << e.control->ClassName();
  // Hidden docked controls give their room back.
  top->Hide();
  EXPECT_EQ(top2->BoundsRect(), Bounds(0, 0, 500, 20));
  // The form's constraints bound its window's size.
  form.Constraints()->SetMinWidth(450);
  // The request for 300 is raised to the minimum rather than refused, and the form reports the
  // width it really got.
  form.SetWidth(300);
  EXPECT_EQ(form.Width(), 450);
}

// Docks a splitter between a bottom panel and the panel that fills the rest, then drags it up, too
// far up and too far down.
TEST_F(StdControlsTest, SplitterDragResizesItsNeighbourWithinMinSize) {
  TForm form(nullptr);
  ShowForm(form, 400, 300);
  auto* upper = new TPanel(&form);
  upper->SetParent(&form);
  upper->SetAlign(alClient);
  auto* lower = new TPanel(&form);
  lower->SetParent(&form);
  lower->SetHeight(100);
  lower->SetAlign(alBottom);
  auto* split = new TSplitter(&form);
  split->SetAlign(alBottom);
  // At 150 it stands above the lower panel, whose top is at 200, so it docks on that panel's upper
  // edge: 300 - 100 - 3 = 197.
  split->SetBounds(0, 150, 400, 3);
  split->SetParent(&form);
  EXPECT_EQ(split->BoundsRect(), Bounds(0, 197, 400, 3));
  // The control a splitter resizes is its neighbour on the docked side, here the lower panel and
  // not the one that fills the form.
  EXPECT_EQ(split->FindControl(), lower);
  int moved = 0;
  split->OnMoved = [&](TObject*) { ++moved; };
  auto drag = [&](int dy) {
    // The grip point is looked up for each drag because the splitter has moved since the one
    // before. Row 1 is the middle of its 3 pixels.
    const TPoint p = split->ClientToScreen(TPoint(100, 1));
    InjectMouseMove(p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    Application->ProcessMessages();  // the splitter holds the mouse from here
    InjectMouseMove(p.X, p.Y + dy);
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y + dy);
    Application->ProcessMessages();
  };
  drag(-50);
  EXPECT_EQ(lower->Height(), 150);
  // The space is shared out: 300 less the lower panel's 150 and the splitter's 3.
  EXPECT_EQ(upper->Height(), 147);
  drag(-1000);  // the upper side keeps MinSize
  // MinSize is not set in this test, so both sides stop at its default of 30.
  EXPECT_EQ(upper->Height(), 30);
  drag(1000);  // and so does the lower
  EXPECT_EQ(lower->Height(), 30);
  // OnMoved comes once for each finished drag, also when the drag was cut short by MinSize.
  EXPECT_EQ(moved, 3);
}

// ---- Hints ----

TEST_F(StdControlsTest, HintShowsAfterThePauseAndHidesWhenThePointerLeaves) {
  TForm form(nullptr);
  ShowForm(form);
  TButton* button = HintedButton(form, 10, "Starts the queue", true);
  TButton* plain = HintedButton(form, 100, "not shown", false);
  // Only moves the pointer and pumps. Time stands still until a test advances the backend's clock,
  // so the pause before a hint can be checked without waiting.
  auto moveTo = [&](TControl* c) {
    const TPoint p = c->ClientToScreen(TPoint(5, 5));
    InjectMouseMove(p.X, p.Y);
    Application->ProcessMessages();
  };
  // The hint window may not exist yet, or exist and be hidden, so both are looked at.
  auto showing = [] { return Application->HintWindow() && IsWindowVisible(Application->HintWindow()->Handle()); };
  moveTo(button);
  EXPECT_FALSE(showing());
  // One past the pause, so that the timer is due when the messages are pumped next.
  Headless().AdvanceClock(Application->HintPause + 1);
  Application->ProcessMessages();
  ASSERT_TRUE(showing());
  EXPECT_EQ(Application->HintWindow()->Caption(), "Starts the queue");
  RECT r;
  GetWindowRect(Application->HintWindow()->Handle(), &r);
  EXPECT_GT(r.top, button->ClientToScreen(TPoint(5, 5)).Y);  // below the pointer
  // Leaving the button must hide its hint at once. The other button has a hint text but does not
  // show hints, so nothing may appear there even after the pause.
  moveTo(plain);
  EXPECT_FALSE(showing());
  Headless().AdvanceClock(Application->HintPause + 1);
  Application->ProcessMessages();
  EXPECT_FALSE(showing());
  // Back on the button, the hint hides by itself after HintHidePause.
  moveTo(button);
  Headless().AdvanceClock(Application->HintPause + 1);
  Application->ProcessMessages();
  EXPECT_TRUE(showing());
  Headless().AdvanceClock(Application->HintHidePause + 1);
  Application->ProcessMessages();
  EXPECT_FALSE(showing());
}

// A hint window that keeps what the application handed it.
class TNoteHintWindow : public THintWindow {
 public:
  using THintWindow::THintWindow;
  void ActivateHintData(TRect Rect, const String& AHint, void* AData) override {
    // Stored before the inherited code shows the window, so the data is there from the moment the
    // hint is visible.
    Data = AData;
    THintWindow::ActivateHintData(Rect, AHint, AData);
  }
  // What the event put into HintData, kept as a plain pointer. The window does not own it, so
  // whoever sets it has to keep it alive.
  void* Data = nullptr;
};

TEST_F(StdControlsTest, HintEventAndHintWindowClassDecideWhatShowsAndWhere) {
  TForm form(nullptr);
  ShowForm(form);
  TButton* button = HintedButton(form, 10, "Starts the queue", true);
  TButton* other = HintedButton(form, 100, "Refused", true);
  auto hover = [&](TControl* c) {
    // The two offsets differ so that CursorPos below would show up a mix of X and Y.
    const TPoint p = c->ClientToScreen(TPoint(5, 6));
    InjectMouseMove(p.X, p.Y);
    Application->ProcessMessages();
    Headless().AdvanceClock(Application->HintPause + 1);
    Application->ProcessMessages();
  };
  auto showing = [] { return Application->HintWindow() && IsWindowVisible(Application->HintWindow()->Handle()); };

  int note = 7;
  THintInfo seen;
  Application->OnShowHint = [&](String& HintStr, bool& CanShow, THintInfo& Info) {
    // A copy taken before anything is changed, so the checks see what the framework filled in and
    // not what this handler sets.
    seen = Info;
    if (Info.HintControl == other) {
      // Refusing and returning early leaves the rest of the information as it was, so the refused
      // button tests CanShow alone.
      CanShow = false;
      return;
    }
    HintStr = "Queue: " + HintStr;
    Info.HintPos = TPoint(300, 200);
    // The class is handed over as a function that makes the window, which lets one hint use
    // another class without changing the application's.
    Info.HintWindowClass = &HintWindowClassOf<TNoteHintWindow>;
    Info.HintData = &note;
    Info.HideTimeout = 100;
  };
  hover(button);
  EXPECT_EQ(seen.HintControl, button);
  EXPECT_EQ(seen.HintStr, "Starts the queue");
  EXPECT_EQ(seen.CursorPos, TPoint(5, 6));
  EXPECT_EQ(seen.CursorRect, button->ClientRect());
  EXPECT_EQ(seen.HideTimeout, Application->HintHidePause);
  ASSERT_TRUE(showing());
  // The cast answers null for a plain hint window, so it shows that the class chosen by the event
  // was really used.
  auto* window = dynamic_cast<TNoteHintWindow*>(Application->HintWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Caption(), "Queue: Starts the queue");
  EXPECT_EQ(window->Data, &note);
  RECT r;
  GetWindowRect(window->Handle(), &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  // The event's timeout holds, not HintHidePause.
  Headless().AdvanceClock(101);
  Application->ProcessMessages();
  EXPECT_FALSE(showing());

  // CanShow = false: nothing shows.
  hover(other);
  EXPECT_EQ(seen.HintControl, other);
  EXPECT_FALSE(showing());

  // Without the event the application's class is used: the plain window comes
  // back, and a changed class replaces it at the next hint.
  Application->OnShowHint = nullptr;
  hover(button);
  ASSERT_TRUE(showing());
  EXPECT_EQ(dynamic_cast<TNoteHintWindow*>(Application->HintWindow()), nullptr);
  EXPECT_EQ(Application->HintWindow()->Caption(), "Starts the queue");
  HintWindowClass = &HintWindowClassOf<TNoteHintWindow>;
  // This button was refused before by the event. With the event gone its hint shows, and in the
  // newly set class.
  hover(other);
  ASSERT_TRUE(showing());
  EXPECT_NE(dynamic_cast<TNoteHintWindow*>(Application->HintWindow()), nullptr);
  EXPECT_EQ(Application->HintWindow()->Caption(), "Refused");
}

// ---- Framework notifications ----

// Logs the framework messages (CM_*) a control gets through its WindowProc.
struct FrameworkSpy {
  struct Entry {
    TControl* to;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  std::vector<Entry> log;
  // Puts itself in front of the control's current WindowProc and passes each message on to it, so
  // the control behaves as before. The hook holds a pointer to this spy, which therefore has to
  // outlive the control or at least its last message, and must not be moved.
  void Watch(TControl* c) {
    TWndMethod old = c->WindowProc;
    c->WindowProc = [this, c, old](TMessage& m) {
      // Takes the range of the framework's own messages. Mouse enter and leave are left out,
      // because they depend on where the pointer happens to be and would get between the expected
      // ones.
      if (m.Msg >= CM_BASE && m.Msg < CN_BASE && m.Msg != CM_MOUSEENTER && m.Msg != CM_MOUSELEAVE)
        log.push_back({c, m.Msg, m.WParam, m.LParam});
      old(m);
    };
  }
  // The messages of one kind, as (receiver, WParam, LParam).
  std::vector<std::tuple<TControl*, WPARAM, LPARAM>> Of(UINT msg) const {
    std::vector<std::tuple<TControl*, WPARAM, LPARAM>> out;
    for (const Entry& e : log)
      if (e.msg == msg) out.emplace_back(e.to, e.wParam, e.lParam);
    return out;
  }
};

TEST_F(StdControlsTest, FrameworkTellsControlsOfListFocusFontMenuAndWindowChanges) {
  using T = std::vector<std::tuple<TControl*, WPARAM, LPARAM>>;
  // The spy is declared before the form, and so is destroyed after it.
  FrameworkSpy spy;  // outlives the form, which still talks while it goes
  TForm form(nullptr);
  ShowForm(form);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 150);
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(220, 10, 75, 25);
  spy.Watch(&form);
  spy.Watch(panel);
  spy.Watch(button);

  // Control lists: the parent and every control above it hear of it, the
  // removal while the child is still in the list.
  auto* edit = new TEdit(&form);
  int countAtRemoval = -1;
  // A second hook on top of the spy's. LParam is 0 for a removal, and the count read at that
  // moment shows whether the child is still listed.
  form.WindowProc = [&, old = form.WindowProc](TMessage& m) {
    if (m.Msg == CM_CONTROLLISTCHANGE && !m.LParam) countAtRemoval = panel->ControlCount();
    old(m);
  };
  edit->SetParent(panel);
  // Converted to TControl* first, because the message carries that pointer, and the address of a
  // base class need not equal the one of the derived object.
  const WPARAM e = WPARAM(static_cast<TControl*>(edit));
  // The direct parent hears first, then the form above it. The edit is not watched yet, so only
  // these two appear.
  EXPECT_EQ(spy.Of(CM_CONTROLLISTCHANGING), (T{{panel, e, 1}, {&form, e, 1}}));
  EXPECT_EQ(spy.Of(CM_CONTROLLISTCHANGE), (T{{panel, e, 1}, {&form, e, 1}}));
  spy.log.clear();
  edit->SetParent(nullptr);
  EXPECT_EQ(spy.Of(CM_CONTROLLISTCHANGING), (T{{panel, e, 0}, {&form, e, 0}}));
  EXPECT_EQ(spy.Of(CM_CONTROLLISTCHANGE), (T{{panel, e, 0}, {&form, e, 0}}));
  EXPECT_EQ(countAtRemoval, 1);
  edit->SetParent(panel);
  // Watched from here on, when the edit is in the panel for good.
  spy.Watch(edit);

  // Focus: the form and all its controls learn which control has it; a press
  // elsewhere tells the focused control to leave its mode.
  spy.log.clear();
  edit->SetFocus();
  Application->ProcessMessages();
  const LPARAM el = LPARAM(static_cast<TControl*>(edit));
  // The order is that of the tree: the form, the panel, the edit inside it, then the button next
  // to the panel. The system font message below goes the same way.
  EXPECT_EQ(spy.Of(CM_FOCUSCHANGED), (T{{&form, 0, el}, {panel, 0, el}, {edit, 0, el}, {button, 0, el}}));
  spy.log.clear();
  const TPoint p = button->ClientToScreen(TPoint(5, 5));
  InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
  InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
  Application->ProcessMessages();
  ASSERT_FALSE(spy.Of(CM_CANCELMODE).empty());
  // Only the first message is compared: it goes to the control that has the focus and names the
  // pressed one in LParam.
  EXPECT_EQ(spy.Of(CM_CANCELMODE).front(), (std::tuple<TControl*, WPARAM, LPARAM>{edit, 0, LPARAM(static_cast<TControl*>(button))}));

  // System fonts: every control of the form, once.
  spy.log.clear();
  SendMessageW(form.Handle(), WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0);
  EXPECT_EQ(spy.Of(CM_SYSFONTCHANGED), (T{{&form, 0, 0}, {panel, 0, 0}, {edit, 0, 0}, {button, 0, 0}}));
  spy.log.clear();
  SendMessageW(form.Handle(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  // WM_SETTINGCHANGE is sent for many settings, and a changed work area must not make the controls
  // rebuild their fonts.
  EXPECT_TRUE(spy.Of(CM_SYSFONTCHANGED).empty());

  // A new window: announced first, made by the default handling, with the same text.
  edit->SetTextValue("kept");
  const HWND before = edit->Handle();
  bool recreatingSeen = false;
  edit->WindowProc = [&, old = edit->WindowProc](TMessage& m) {
    old(m);
    // Looked at after the old code has run, when the new window must already exist and the
    // recreating state must be over.
    if (m.Msg == CM_RECREATEWND) recreatingSeen = edit->HandleAllocated() && !edit->ControlState.Contains(csRecreating);
  };
  spy.log.clear();
  edit->RecreateWnd();
  EXPECT_EQ(spy.Of(CM_RECREATEWND), (T{{edit, 0, 0}}));
  EXPECT_TRUE(recreatingSeen);
  // The old handle is dead after this, so code that stored one has to fetch Handle again.
  EXPECT_FALSE(IsWindow(before));
  EXPECT_TRUE(edit->HandleAllocated());
  EXPECT_EQ(edit->Text(), "kept");

  // Menus: set on the form, and changed while shown.
  TMainMenu menu(&form);
  auto* file = new TMenuItem(&form);
  file->SetCaption("&File");
  menu.Items()->Add(file);
  spy.log.clear();
  form.SetMenu(&menu);
  // The log is not cleared between the next steps, so the counts add up: setting the menu,
  // changing a caption in it and taking it off each send one message.
  EXPECT_EQ(spy.Of(CM_MENUCHANGED).size(), 1u);
  file->SetCaption("&Queue");
  EXPECT_EQ(spy.Of(CM_MENUCHANGED).size(), 2u);
  form.SetMenu(nullptr);
  EXPECT_EQ(spy.Of(CM_MENUCHANGED).size(), 3u);
}

// A control whose paint covers its left half; the rest shows the erased background.
class THalfPainted : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // The arguments of each erase and the device context of each paint, in order of arrival. They
  // show whether the control drew straight into its window or into an image first.
  std::vector<std::pair<WPARAM, LPARAM>> erases;
  std::vector<HDC> paints;

 protected:
  void WndProc(TMessage& Message) override {
    // Both are noted before the inherited handling, so the outer paint comes before the one it
    // starts itself for the image.
    if (Message.Msg == WM_ERASEBKGND) erases.emplace_back(Message.WParam, Message.LParam);
    if (Message.Msg == WM_PAINT) paints.push_back(reinterpret_cast<HDC>(Message.WParam));
    TCustomControl::WndProc(Message);
  }
  void Paint() override {
    Canvas()->Brush()->SetColor(clRed);
    // The right half is left to the background on purpose; if the erase were skipped in the
    // buffered way, the blue there would be missing.
    EXPECT_TRUE(Canvas()->FillRect(Rect(0, 0, Width() / 2, Height())));
  }
};

TEST_F(StdControlsTest, DoubleBufferedControlsEraseAndPaintOffScreenWithTheSamePixels) {
  TForm form(nullptr);
  ShowForm(form);
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "direct");
    auto* c = new THalfPainted(&form);
    c->SetColor(clBlue);
    // Chosen before the control gets its parent, so it already holds for the first paint.
    c->SetDoubleBuffered(buffered);
    c->SetParent(&form);
    c->SetBounds(10, 10, 100, 40);
    Application->ProcessMessages();
    EXPECT_EQ(SurfacePixel(form.Handle(), 10 + 20, 10 + 20), RGB(255, 0, 0));
    // The control spans 10 to 110 across with its middle at 60, so 30 lies in the painted half and
    // 90 in the erased one.
    EXPECT_EQ(SurfacePixel(form.Handle(), 10 + 80, 10 + 20), RGB(0, 0, 255));
    ASSERT_FALSE(c->paints.empty());
    if (buffered) {
      // The window's own erase is skipped; the image is erased and painted instead.
      ASSERT_GE(c->paints.size(), 2u);
      // The first paint is the one the window received. The second is sent by the control itself
      // with the image's device context.
      const HDC image = c->paints[1];
      EXPECT_NE(image, nullptr);
      // A context that belongs to no window is one in memory, which proves that the drawing went
      // off the screen.
      EXPECT_EQ(WindowFromDC(image), nullptr);
      bool erasedImage = false;
      // The erase for the image carries its context in both arguments, which sets it apart from
      // the window's own erase.
      for (auto [w, l] : c->erases) erasedImage |= w == WPARAM(image) && l == LPARAM(image);
      EXPECT_TRUE(erasedImage);
    } else {
      for (HDC dc : c->paints) EXPECT_EQ(dc, nullptr);  // the plain paint cycle
    }
    // Removed so that the next round starts on a clean form and its pixels cannot come from this
    // control.
    delete c;
  }
}

// ---- Window definitions ----

struct TPreviewFrame : TFrame {
  // Hands its class name to the base, which looks up the registered definition by it. The name
  // must match the class in the definition's first line.
  explicit TPreviewFrame(TComponent* AOwner) : TFrame(AOwner, "TPreviewFrame") {}
};

TEST_F(StdControlsTest, FrameLoadsItsOwnDefinitionAndSitsOnAForm) {
  RegisterWindowDefinition(R"(object PreviewFrame: TPreviewFrame
  Width = 200
  Height = 100
  object lblTime: TLabel
    Left = 4
    Top = 4
    Caption = '00:00:00.000'
  end
  object btnNext: TButton
    Left = 4
    Top = 40
    Anchors = [akRight, akBottom]
    OnClick = btnNextClick
  end
end
)");
  TForm form(nullptr);
  auto* frame = new TPreviewFrame(&form);
  int clicks = 0;
  // Registered before loading, because the definition names its handler and the name has to be
  // known when it is bound.
  frame->Handlers().Register<TNotifyEvent>("btnNextClick", [&](TObject*) { ++clicks; });
  frame->LoadDefinition();
  frame->SetParent(&form);
  ShowForm(form, 300, 200);
  auto* next = static_cast<TButton*>(frame->FindComponent("btnNext"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Parent(), frame);
  EXPECT_EQ(static_cast<TLabel*>(frame->FindComponent("lblTime"))->Caption(), "00:00:00.000");
  frame->SetAlign(alClient);  // 300 x 200: the anchored button follows the corner
  // In the 200x100 frame the button is 121 pixels from the right edge and 35 from the bottom. At
  // 300x200 that gives 300 - 121 - 75 = 104 and 200 - 35 - 25 = 140.
  EXPECT_EQ(next->BoundsRect(), Bounds(104, 140, 75, 25));
  ClickOn(next);
  EXPECT_EQ(clicks, 1);
  TFrame plain(nullptr);
  plain.LoadDefinition();  // no definition class: nothing to load
  TFrame missing(nullptr, "TNoSuchFrame");
  // A frame that names a class without a definition is an error, unlike the one above that names
  // none.
  EXPECT_THROW(missing.LoadDefinition(), EReadError);
}

// A form with one or more controls of many classes. Some orders in it are part of the test:
// lblName refers to edtName before that is defined, grpFormats gets its ItemIndex before its
// items, and edtName has its Text before its OnChange.
const char* kControlsFormDefinition = R"(object ControlsForm: TControlsForm
  Caption = 'Controls'
  ClientWidth = 500
  ClientHeight = 400
  KeyPreview = True
  object pnlTop: TPanel
    Align = alTop
    Height = 60
    BevelOuter = bvLowered
    Caption = ''
    object lblName: TLabel
      Left = 8
      Top = 8
      Caption = '&Name'
      FocusControl = edtName
    end
    object edtName: TEdit
      Left = 60
      Top = 4
      MaxLength = 12
      Text = 'clip'
      OnKeyPress = edtNameKeyPress
      OnChange = edtNameChange
    end
    object btnOk: TButton
      Left = 300
      Top = 4
      Anchors = [akTop, akRight]
      Caption = 'OK'
      Default = True
      ModalResult = 1
      Hint = 'Convert'
      ShowHint = True
    end
  end
  object Splitter1: TSplitter
    Top = 247
    Height = 3
    Align = alBottom
    MinSize = 40
  end
  object pnlBottom: TPanel
    Top = 250
    Height = 150
    Align = alBottom
    Constraints.MinHeight = 100
    object grpOption: TGroupBox
      Left = 4
      Top = 4
      Width = 200
      Height = 100
      Caption = 'Options'
      object chkPreview: TCheckBox
        Left = 8
        Top = 20
        State = cbChecked
        Caption = 'Preview'
      end
      object cboCount: TComboBox
        Left = 8
        Top = 50
        Style = csDropDownList
        Items.Strings = (
          '1'
          '2'
          '3')
        ItemIndex = 1
        OnChange = cboCountChange
      end
    end
    object mmoLog: TMemo
      Left = 220
      Top = 4
      ScrollBars = ssVertical
      Lines.Strings = (
        'first'
        'second')
    end
  end
  object grpFormats: TRadioGroup
    Left = 8
    Top = 70
    Width = 300
    Height = 60
    Columns = 3
    ItemIndex = 2
    Items.Strings = (
      'AVI'
      'MP4'
      'MKV')
    OnClick = grpFormatsClick
  end
  object TrackBar1: TTrackBar
    Left = 320
    Top = 70
    Max = 100
    Position = 30
    Frequency = 10
    PageSize = 5
    SelStart = 10
    SelEnd = 40
    TickMarks = tmTopLeft
    OnChange = TrackBar1Change
  end
  object Image1: TImage
    Left = 8
    Top = 140
    Proportional = True
    Center = True
  end
  object edtCount: TEdit
    Left = 120
    Top = 140
    Width = 40
  end
  object udCount: TUpDown
    Associate = edtCount
    Max = 10
    Position = 3
  end
  object pbDone: TProgressBar
    Left = 200
    Top = 140
    Position = 40
  end
  object lbNames: TListBox
    Left = 300
    Top = 140
    Items.Strings = (
      'a'
      'b')
  end
  object sbxInner: TScrollBox
    Left = 400
    Top = 140
    BorderStyle = bsNone
  end
  object btnAdd: TSpeedButton
    Left = 4
    Top = 370
    Flat = True
    Caption = 'Add'
  end
  object btnClose: TBitBtn
    Left = 100
    Top = 370
    Kind = bkCancel
  end
  object Timer1: TTimer
    Interval = 250
    Enabled = False
  end
end
)";

// Adds nothing to TForm but a type of the name that the definition's first line uses.
struct TControlsForm : TForm {
  using TForm::TForm;
};

TEST_F(StdControlsTest, DefinitionsMakeEveryControlClassAndRoundTrip) {
  THandlerRegistry handlers;
  int keyPresses = 0, changes = 0, comboChanges = 0, groupClicks = 0, trackChanges = 0;
  // The handlers are registered under the names used in the definition, and with the type of the
  // event each is bound to. This has to come before the loading.
  handlers.Register<TKeyPressEvent>("edtNameKeyPress", [&](TObject*, char32_t&) { ++keyPresses; });
  handlers.Register<TNotifyEvent>("edtNameChange", [&](TObject*) { ++changes; });
  handlers.Register<TNotifyEvent>("cboCountChange", [&](TObject*) { ++comboChanges; });
  handlers.Register<TNotifyEvent>("grpFormatsClick", [&](TObject*) { ++groupClicks; });
  handlers.Register<TNotifyEvent>("TrackBar1Change", [&](TObject*) { ++trackChanges; });
  TControlsForm form(nullptr);
  form.SetName("ControlsForm");
  LoadDefinition(&form, std::string_view(kControlsFormDefinition), &handlers);
  // Looks a component up by name. The casts below trust the definition for its class, so a class
  // changed there has to be changed here too.
  auto get = [&](const char* name) { return form.FindComponent(name); };
  EXPECT_EQ(form.ClientWidth(), 500);
  EXPECT_EQ(form.ClientHeight(), 400);
  EXPECT_TRUE(form.KeyPreview);
  // Layout ran once everything was read: docked panels at their edges.
  EXPECT_EQ(static_cast<TControl*>(get("pnlTop"))->BoundsRect(), Bounds(0, 0, 500, 60));
  EXPECT_EQ(static_cast<TControl*>(get("pnlBottom"))->BoundsRect(), Bounds(0, 250, 500, 150));
  EXPECT_EQ(static_cast<TControl*>(get("Splitter1"))->BoundsRect(), Bounds(0, 247, 500, 3));
  EXPECT_EQ(static_cast<TControl*>(get("pnlBottom"))->Constraints()->MinHeight(), 100);
  auto* ok = static_cast<TButton*>(get("btnOk"));
  EXPECT_TRUE(ok->Default());
  EXPECT_EQ(ok->ModalResult(), mrOk);
  EXPECT_EQ(ok->Anchors(), (TAnchors{akTop, akRight}));
  EXPECT_TRUE(ok->ShowHint());
  // The label was read first, so this reference could only be filled in once the edit existed.
  EXPECT_EQ(static_cast<TLabel*>(get("lblName"))->FocusControl(), get("edtName"));
  auto* name = static_cast<TEdit*>(get("edtName"));
  EXPECT_EQ(name->Text(), "clip");
  EXPECT_EQ(name->MaxLength(), 12);
  EXPECT_EQ(changes, 0);  // bound after Text was set
  EXPECT_EQ(static_cast<TCheckBox*>(get("chkPreview"))->State(), cbChecked);
  auto* combo = static_cast<TComboBox*>(get("cboCount"));
  EXPECT_EQ(combo->Style(), csDropDownList);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), "2");
  EXPECT_EQ(static_cast<TMemo*>(get("mmoLog"))->Lines()->Count(), 2);
  auto* group = static_cast<TRadioGroup*>(get("grpFormats"));
  EXPECT_EQ(group->ItemIndex(), 2);  // set before its items arrived
  EXPECT_TRUE(group->Buttons(2)->Checked());
  EXPECT_EQ(group->Columns(), 3);
  auto* track = static_cast<TTrackBar*>(get("TrackBar1"));
  EXPECT_EQ(track->Max(), 100);
  EXPECT_EQ(track->Position(), 30);
  EXPECT_EQ(track->SelEnd(), 40);
  EXPECT_EQ(track->TickMarks(), tmTopLeft);
  EXPECT_TRUE(static_cast<TImage*>(get("Image1"))->Proportional());
  auto* ud = static_cast<TUpDown*>(get("udCount"));
  EXPECT_EQ(ud->Associate(), get("edtCount"));
  EXPECT_EQ(ud->Position(), 3);
  // The edit has no text in the definition; the up-down control wrote its position into it.
  EXPECT_EQ(static_cast<TEdit*>(get("edtCount"))->Text(), "3");
  EXPECT_EQ(static_cast<TProgressBar*>(get("pbDone"))->Position(), 40);
  EXPECT_EQ(static_cast<TListBox*>(get("lbNames"))->Items()->Count(), 2);
  EXPECT_EQ(static_cast<TTimer*>(get("Timer1"))->Interval(), 250u);
  EXPECT_FALSE(static_cast<TTimer*>(get("Timer1"))->Enabled());
  auto* close = static_cast<TBitBtn*>(get("btnClose"));
  // Caption, Cancel and ModalResult are not in the definition either: all three follow from Kind =
  // bkCancel.
  EXPECT_EQ(close->Caption(), "Cancel");
  EXPECT_TRUE(close->Cancel());
  EXPECT_EQ(close->ModalResult(), mrCancel);
  // A glyph goes out and comes back with the definition.
  auto* add = static_cast<TSpeedButton*>(get("btnAdd"));
  // Differs in width and height and gets its one coloured pixel in the last column and row, so
  // swapped or cut image data would be noticed in the copy.
  add->Glyph()->SetSize(3, 2);
  EXPECT_TRUE(add->Glyph()->Canvas()->SetPixels(2, 1, clRed));
  // The bound handlers run.
  name->SetTextValue("other");
  track->SetPosition(31);
  group->SetItemIndex(0);
  // One event for each change above. This is checked before the values are put back, which fires
  // the handlers again.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(trackChanges, 1);
  EXPECT_EQ(groupClicks, 1);
  // Back to the values of the definition, so that the copy made from this form matches the
  // original text.
  group->SetItemIndex(2);
  track->SetPosition(30);
  name->SetTextValue("clip");
  // Writing the form and reading it back gives the same definition.
  const TDefObject first = DescribeComponent(&form, &handlers);
  const String text = WriteDefinition(first);
  TControlsForm again(nullptr);
  again.SetName("ControlsForm");
  LoadDefinition(&again, std::string_view(text), &handlers);
  const String text2 = WriteDefinition(DescribeComponent(&again, &handlers));
  // Compares the two written texts and not the text with the constant above, whose order and
  // left-out defaults are its own. Equal texts mean that nothing is lost or added on the way
  // through.
  EXPECT_EQ(text2, text);
  // And the copy runs.
  again.Show();
  Application->ProcessMessages();
  // Showing makes the windows, and text and lines have to survive the step from the loaded values
  // to the real controls.
  EXPECT_EQ(static_cast<TComboBox*>(again.FindComponent("cboCount"))->Text(), "2");
  EXPECT_EQ(static_cast<TMemo*>(again.FindComponent("mmoLog"))->Lines()->Strings(1), "second");
  TBitmap* glyph = static_cast<TSpeedButton*>(again.FindComponent("btnAdd"))->Glyph();
  ASSERT_EQ(glyph->Width(), 3);
  EXPECT_EQ(glyph->Canvas()->Pixels(2, 1), clRed);
}

}  // namespace

TEST_F(StdControlsTest, ALabelIsTransparentExactlyWhenItIsNotOpaque) {
  TForm form(nullptr);
  form.SetColor(clBlue);
  ShowForm(form);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  // Without this the label would shrink to its empty caption and there would be no area whose
  // colour could be read.
  label->SetAutoSize(false);
  label->SetBounds(10, 10, 60, 20);
  label->SetColor(clRed);
  Application->ProcessMessages();
  EXPECT_FALSE(label->Transparent());
  // The middle of the label, (40, 20) in the form: red when the label fills its own background,
  // blue when the form shows through.
  EXPECT_EQ(SurfacePixel(form.Handle(), 10 + 30, 10 + 10), RGB(255, 0, 0));
  // A skinning library clears csOpaque to let its parent's background through.
  label->ControlStyle.Exclude(csOpaque);
  label->Invalidate();
  Application->ProcessMessages();
  // The property has no state of its own next to csOpaque, so changing the style directly must
  // show in it at once.
  EXPECT_TRUE(label->Transparent());
  EXPECT_EQ(SurfacePixel(form.Handle(), 10 + 30, 10 + 10), RGB(0, 0, 255));
  label->SetTransparent(false);
  Application->ProcessMessages();
  // And the other way round: setting the property puts csOpaque back, and the label fills its area
  // again without an explicit Invalidate.
  EXPECT_TRUE(label->ControlStyle.Contains(csOpaque));
  EXPECT_EQ(SurfacePixel(form.Handle(), 10 + 30, 10 + 10), RGB(255, 0, 0));
}

TEST_F(StdControlsTest, OwnerDrawnComboBoxDrawsItsFieldAndListItemsThroughItsEvent) {
  TForm form(nullptr);
  ShowForm(form, 300, 200);
  auto* combo = new TComboBox(&form);
  combo->SetParent(&form);
  combo->SetStyle(csOwnerDrawFixed);
  combo->SetBounds(10, 10, 120, 21);
  for (const char* s : {"one", "two", "three"}) combo->Items()->Add(s);
  combo->SetItemIndex(1);
  // The state tells the two uses of the event apart: odComboBoxEdit is set while the closed field
  // is drawn and not for a row of the list.
  std::vector<std::pair<int, bool>> drawn;  // index, in the field
  combo->OnDrawItem = [&](TWinControl* c, int index, TRect r, TOwnerDrawState st) {
    EXPECT_EQ(c, combo);
    drawn.emplace_back(index, st.Contains(odComboBoxEdit));
    combo->Canvas()->Brush()->SetColor(TColor(0x00C0C0));
    EXPECT_TRUE(combo->Canvas()->FillRect(r));
  };
  // Paints before the call returns, so the calls can be checked without pumping messages.
  RedrawWindow(combo->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_FALSE(drawn.empty());
  // The field shows the chosen item, 1, and the last drawing must be that one, marked as the
  // field.
  EXPECT_EQ(drawn.back(), std::make_pair(1, true));
  RECT r{};
  GetWindowRect(combo->Handle(), &r);
  RECT fr{};
  GetWindowRect(form.Handle(), &fr);
  TBitmap surface;
  GetWindowSurfaceBitmap(form.Handle(), surface);
  // The window's place less the form's gives the field's corner in the form's surface; the small
  // offset then lands inside the area the handler filled.
  EXPECT_EQ(ColorToRGB(surface.Canvas()->Pixels(r.left - fr.left + 8, r.top - fr.top + 10)), COLORREF(0x00C0C0));
  // The dropped list's rows come through the same event.
  drawn.clear();
  combo->SetDroppedDown(true);
  Application->ProcessMessages();
  // Searched for and not taken by position, because the field may be drawn again in between and
  // the number of calls is open. Item 2 is not the chosen one, so it can only come from the list.
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::make_pair(2, false)), drawn.end());
  combo->SetDroppedDown(false);
}
