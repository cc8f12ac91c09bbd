// The program's code that drawing, measuring and a control's change run on a form, skinned or plain: a
// title-bar item's own drawing (as the title paints, as its hot fade draws its picture, and as the whole frame
// is drawn again for a held-down item the mouse comes onto), an MDI form's paint as its minimising picture is
// made, an owner-drawn
// status panel, tab, combo item or list-view item, the skinned menus' drawing and item data, the program's
// own drawing and measuring of a menu's items, and the change events of scroll bars, track bars and up-down
// buttons pressed by the mouse. Each row's handler frees, the first time it runs, what the drawing or the
// change runs for: the form's skin provider, the skin manager, the skin (switched off), the control (the
// title item, the menu item), or the form. A button's fade, as the mouse leaves it, paints its graphic child
// into the new picture: the child's paint frees the provider, the manager, the button or the form.
// A form with extended borders places its border window, whose image paints the title, as its paint brings the
// hidden window back and as the maximised form is restored: a title item's drawing frees then. A title item's
// hint, shown by the application's alpha hints as the mouse comes onto the item, frees the item or the form as
// it paints. Every row has a process of its own (CMakeLists.txt), so that a
// use of freed memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acStartup.h"
#include "skin/core/sSkinMenus.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/skin_forms/MdiFormSkin.h"
#include "tests/support/NamedEnum.h"

// Named: the suite shares a unity unit with the other tables of this folder.
namespace drawchange {

TW_NAMED_ENUM(Source,
  TitleItemPaint,  // a disabled title-bar item's OnDrawItem as the title paints (its dimming follows)
  TitleItemFade,   // the same as the item's hot fade draws its picture (the mouse comes onto it)
  TitleItemHeld,   // the same as the frame is drawn again for a held-down item the mouse comes onto
  StatusPanel,     // an owner-drawn status panel's OnDrawPanel
  Tab,             // an owner-drawn tab control's OnDrawTab
  PageTab,         // an owner-drawn page control's OnDrawTab
  ComboItem,       // an owner-drawn combo box's OnDrawItem (its face shows the selected item)
  ListViewItem,    // a list view's OnCustomDrawItem
  MenuItemDraw,    // a popup menu item's own OnDrawItem (after the skin's picture of it)
  MenuSkinDraw,    // the skinned menus' OnDrawItem for a disabled item (its dimming follows)
  MenuItemData,    // the manager's OnGetPopupItemData, asked as an item is measured and drawn
  MenuExtraLine,   // the manager's OnGetMenuExtraLineData, asked as the items are measured (the first item's)
  MenuMeasure,     // a popup menu item's own OnMeasureItem
  MenuAdvancedDraw,  // a popup menu item's own OnAdvancedDrawItem
  MenuLineDraw,    // a main menu item's own OnAdvancedDrawItem, drawn in the skinned form's menu line
  ScrollBarChange,  // a press on a scroll bar's arrow: OnChange
  ScrollBarScroll,  // the same: OnScroll
  TrackBarChange,  // a press on a track bar's track: OnChange
  UpDownClick,     // a press on an up-down button's arrow: OnClick
  UpDownChanging,  // the same: OnChanging
  MdiMinimise,     // an MDI form's OnPaint as the picture of its minimising is made (not the main form)
  TitleItemSection,  // a title-bar item's OnChanged, as the program sets its skin section
  MenuLineHover,   // a main menu item's own OnAdvancedDrawItem, drawn hot as the mouse comes onto the menu line
  ButtonFade,      // a button's child's paint as the button's fade makes its new picture (the mouse leaves it)
  TitleItemHiddenBorder,  // a title-bar item's OnDrawItem as the form's paint brings its hidden border window back
  TitleItemRestore,       // the same as a maximised form with extended borders is restored
  TitleItemHint,   // the alpha hints' OnPaint as a title-bar item's hint shows (the mouse comes onto the item)
  ComboItemPrint,  // an owner-drawn combo box's OnDrawItem as a picture of the combo box is taken (its face)
);
TW_NAMED_ENUM(Frees, Provider, Manager, SkinOff, Control, Form);

struct Row {
  Source source;
  Frees frees;
  bool skinned;
};

bool IsFade(Source S) { return S == Source::ButtonFade; }
bool OnBorder(Source S) { return S == Source::TitleItemHiddenBorder || S == Source::TitleItemRestore; }

bool InMenu(Source S) {
  return S == Source::MenuItemDraw || S == Source::MenuSkinDraw || S == Source::MenuItemData ||
         S == Source::MenuExtraLine || S == Source::MenuMeasure || S == Source::MenuAdvancedDraw;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // On a skinned form: each frees the provider, the manager, the skin, the control or the form.
  for (Source source :
       {Source::TitleItemPaint, Source::TitleItemFade, Source::TitleItemHeld, Source::StatusPanel, Source::Tab,
        Source::PageTab,
        Source::ComboItem, Source::ListViewItem, Source::MenuItemDraw, Source::MenuSkinDraw, Source::MenuItemData,
        Source::MenuExtraLine, Source::MenuMeasure, Source::MenuAdvancedDraw, Source::MenuLineDraw,
        Source::ScrollBarChange,
        Source::ScrollBarScroll, Source::TrackBarChange, Source::UpDownClick, Source::UpDownChanging,
        Source::MdiMinimise, Source::TitleItemSection, Source::MenuLineHover, Source::ButtonFade,
        Source::TitleItemHiddenBorder, Source::TitleItemRestore, Source::ComboItemPrint})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::Control, Frees::Form}) {
      // Switching the skin off leaves a fade's record and control as they were; the border window's placing
      // goes on with a title item gone as with any other.
      if ((IsFade(source) && f == Frees::SkinOff) || (OnBorder(source) && f == Frees::Control)) continue;
      // A popup menu drawn by the skin belongs to the manager, not to the form's provider.
      if (InMenu(source) && f == Frees::Provider) continue;
      rows.push_back({source, f, true});
    }
  // On a plain form: the control or the form.
  for (Source source : {Source::StatusPanel, Source::Tab, Source::PageTab, Source::ComboItem, Source::ListViewItem,
                        Source::MenuItemDraw, Source::MenuMeasure, Source::MenuAdvancedDraw, Source::ScrollBarChange,
                        Source::ScrollBarScroll, Source::TrackBarChange, Source::UpDownClick, Source::UpDownChanging})
    for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({source, f, false});
  // A title item's hint: the item or its form.
  for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({Source::TitleItemHint, f, true});
  return rows;
}

// The manager's class lists that make the form's adapter skin each kind of control.
void ListSkinnedControls(TsSkinManager& m) {
  m.ThirdLists[4].SetText("TComboBox");
  m.ThirdLists[7].SetText("TListView");
  m.ThirdLists[13].SetText("TPageControl");
  m.ThirdLists[14].SetText("TTabControl");
  m.ThirdLists[16].SetText("TStatusBar");
  m.ThirdLists[19].SetText("TUpDown");
  m.ThirdLists[20].SetText("TScrollBar");
}

// The framed form skin with sections for status bars and page controls: the skin draws those itself.
skintest::SkinFiles ControlsSkin() {
  skintest::SkinFiles s = FramedFormSkin();
  s.options.Section("STATUSBAR").Key("COLOR", 0x808080).Key("FONTCOLOR", 0x101010);
  s.options.Section("PAGECONTROL").Key("COLOR", 0x909090).Key("FONTCOLOR", 0x101010);
  return s;
}

class DrawChangeFreesTest : public FormSkinTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetUpSkin(ControlsSkin());
  }

  TForm* form = nullptr;
  TsSkinProvider* provider = nullptr;
  TControl* control = nullptr;           // the control whose event runs
  TacTitleBarItem* item = nullptr;       // the title-bar item
  TMenuItem* menuItem = nullptr;         // the menu item drawn or measured
  std::unique_ptr<TsAlphaHints> hints;   // the application's alpha hints (a title item's hint)
  int runs = 0;

  void TearDown() override {
    hints.reset();
    delete form;
    FormSkinTest::TearDown();
    SystemBindings.UpdateLayeredWindow = nullptr;
  }

  // What the row's handler frees, the first time it runs.
  void Free() {
    if (runs++ > 0) return;
    switch (GetParam().frees) {
      case Frees::Provider: delete std::exchange(provider, nullptr); break;
      case Frees::Manager: manager.reset(); break;
      case Frees::SkinOff: manager->SetActive(false); break;
      case Frees::Control:
        if (item) {
          delete std::exchange(item, nullptr);
        } else if (menuItem) {
          delete std::exchange(menuItem, nullptr);
        } else {
          delete std::exchange(control, nullptr);
        }
        break;
      case Frees::Form:
        provider = nullptr;
        control = nullptr;
        item = nullptr;
        menuItem = nullptr;
        delete std::exchange(form, nullptr);
        break;
    }
    // A menu open for the row ends with its handler's first run.
    if (InMenu(GetParam().source)) EndMenu();
  }

  void Paint(TWinControl* C) {
    RedrawWindow(C->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Application->ProcessMessages();
  }
  void RepaintForm() {
    if (provider) provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr,
                 RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Application->ProcessMessages();
  }

  template <class T>
  T* Add(int X, int Y, int W, int H) {
    auto* c = new T(form);
    c->SetParent(form);
    c->SetBounds(X, Y, W, H);
    control = c;
    return c;
  }

  void RunTitleItem(Source S) {
    auto* bar = new TsTitleBar(form);
    item = bar->Items()->Add();
    item->SetCaption("Item");
    if (S == Source::TitleItemHeld) item->SetGroupIndex(1);
    // A disabled item is dimmed over its picture after its own drawing: that step must find what went.
    if (S == Source::TitleItemPaint) item->SetEnabled(false);
    provider = ShowSkinned(*form);
    provider->UpdateTitleBar();
    RepaintForm();
    if (S == Source::TitleItemHeld) {
      item->SetDown(true);
      Application->ProcessMessages();
    }
    // The fade draws its own picture: the title's paint, drawing into the provider's image, frees nothing then.
    // A held-down item has no fade: the frame, with the item, is drawn into the provider's image again.
    const TBitmap* image = provider->SkinData()->FCacheBmp.get();
    item->OnDrawItem = [this, S, image](TacTitleBarItem*, TacTitleItemDrawData& D) {
      if (S == Source::TitleItemPaint || (S == Source::TitleItemFade) == (D.Bmp != image)) Free();
    };
    if (S == Source::TitleItemPaint) {
      RepaintForm();
      return;
    }
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    const TRect r = item->Rect;
    ASSERT_FALSE(r.IsEmpty());
    InjectMouseMove(wr.left + (r.Left + r.Right) / 2, wr.top + (r.Top + r.Bottom) / 2);
    Run(200);
  }

  void RunTitleItemHint() {
    auto* bar = new TsTitleBar(form);
    item = bar->Items()->Add();
    item->SetCaption("Item");
    item->Hint = "Queue";
    item->ShowHint = true;
    provider = ShowSkinned(*form);
    provider->UpdateTitleBar();
    RepaintForm();
    hints = std::make_unique<TsAlphaHints>(nullptr);
    hints->SetActive(true);
    hints->Animated = false;
    hints->OnPaint = [this](const String&, const THintInfo&, TRect, TBitmap*, bool&) { Free(); };
    const int pause = std::exchange(Application->HintPause, 0);
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    const TRect r = item->Rect;
    ASSERT_FALSE(r.IsEmpty());
    InjectMouseMove(wr.left + (r.Left + r.Right) / 2, wr.top + (r.Top + r.Bottom) / 2);
    Run(200);
    Application->HintPause = pause;
  }

  // The menu loop gone idle with no handler run ends the menu: the row then fails on its count.
  static inline WNDPROC listProc = nullptr;
  static LRESULT EndWhenIdle(HWND H, UINT M, WPARAM W, LPARAM L) {
    if (M == WM_ENTERIDLE) EndMenu();
    return CallWindowProcW(listProc, H, M, W, L);
  }

  void RunMenu(Source S) {
    // The form's popup menu: the skin draws the popup menus of its skinned forms.
    auto* menu = new TPopupMenu(form);
    for (const char* caption : {"&Open", "&Save", "&Close"}) {
      auto* i = new TMenuItem(menu);
      i->SetCaption(caption);
      menu->Items()->Add(i);
    }
    menuItem = menu->Items()->Items(0);
    // The skin dims a disabled item's picture with the menu's background after the program's drawing of it.
    if (S == Source::MenuSkinDraw) menuItem->SetEnabled(false);
    switch (S) {
      case Source::MenuItemDraw:
        menuItem->OnDrawItem = [this](TObject*, TCanvas*, TRect, bool) { Free(); };
        break;
      case Source::MenuSkinDraw:
        manager->SkinableMenus()->OnDrawItem = [this](TObject*, TCanvas*, TRect, TOwnerDrawState, TsMenuItemType) {
          Free();
        };
        break;
      case Source::MenuItemData:
        manager->OnGetPopupItemData = [this](TMenuItem*, TOwnerDrawState, TacMenuItemData&) { Free(); };
        break;
      case Source::MenuExtraLine:
        manager->OnGetMenuExtraLineData = [this](TMenuItem*, String&, String&, std::unique_ptr<TBitmap>&, bool&) {
          Free();
        };
        break;
      case Source::MenuMeasure:
        menuItem->OnMeasureItem = [this](TObject*, TCanvas*, int&, int&) { Free(); };
        break;
      default:
        menuItem->OnAdvancedDrawItem = [this](TObject*, TCanvas*, TRect, TOwnerDrawState) { Free(); };
        break;
    }
    // The menu of a button, opened by a right click on it (the skin takes a control's menu on as it opens).
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(20, 20, 100, 28);
    button->SetPopupMenu(menu);
    Application->ProcessMessages();
    HWND list = PopupListWindow();
    listProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(list, GWLP_WNDPROC));
    SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&EndWhenIdle)));
    const TPoint at = button->ClientToScreen(TPoint(50, 14));
    InjectMouseMove(at.X, at.Y);
    InjectMouseButton(TMouseButton::Right, true, at.X, at.Y);
    InjectMouseButton(TMouseButton::Right, false, at.X, at.Y);
    Application->ProcessMessages();
    SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(listProc)));
  }

  // The MDI form is not the application's main form: its minimising flies a picture of it, whose making runs
  // its OnPaint. The row's control is its MDI child.
  void RunMdiMinimise() {
    WithMdiSections(ControlsSkin()).WriteFolder(dir.Path() + "FramedMdi");
    manager->SetSkinName("FramedMdi");
    form->SetFormStyle(fsMDIForm);
    provider = ShowSkinned(*form);
    ASSERT_NE(Application->MainForm(), form);
    auto* child = new TForm(form);
    child->SetFormStyle(fsMDIChild);
    child->SetBounds(10, 10, 200, 120);
    child->Show();
    control = child;
    Application->ProcessMessages();
    form->OnPaint = [this](TObject*) { Free(); };
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Run(400);
  }

  // The program sets a shown item's skin section: its OnChanged runs, then the item is drawn again.
  void RunTitleItemSection() {
    auto* bar = new TsTitleBar(form);
    TacTitleBarItem* it = item = bar->Items()->Add();
    it->SetCaption("Item");
    provider = ShowSkinned(*form);
    provider->UpdateTitleBar();
    RepaintForm();
    it->OnChanged = [this](TObject*) { Free(); };
    it->SetSkinSection("BUTTON");
  }

  void RunMenuLine(Source S) {
    auto* menu = new TMainMenu(form);
    for (const char* caption : {"&File", "&Edit"}) {
      auto* i = new TMenuItem(menu);
      i->SetCaption(caption);
      menu->Items()->Add(i);
    }
    form->SetMenu(menu);
    provider = ShowSkinned(*form);
    menuItem = menu->Items()->Items(0);
    RepaintForm();
    menuItem->OnAdvancedDrawItem = [this, S](TObject*, TCanvas*, TRect, TOwnerDrawState State) {
      if (S == Source::MenuLineDraw || State.Contains(odHotLight)) Free();
    };
    if (S == Source::MenuLineHover) {
      // The mouse onto the first item: the item is drawn hot into the frame at once.
      RECT wr;
      GetWindowRect(form->Handle(), &wr);
      const TRect r = provider->MenuItemImageRect(0);
      const TPoint o = provider->MenuImageOffset();
      ASSERT_FALSE(r.IsEmpty());
      InjectMouseMove(wr.left + (r.Left + r.Right) / 2 - o.X, wr.top + (r.Top + r.Bottom) / 2 - o.Y);
      Run(200);
      return;
    }
    if (provider) provider->MenuChanged = true;
    RepaintForm();
  }

  // A form with extended borders and a title-bar item: the form's paint with its border window hidden (Hidden),
  // or the restore of the maximised form (Restore), places the border window, whose image paints the title
  // with its item.
  void RunTitleItemBorder(Source S) {
    // Layered windows are bound as the start-up units bind them.
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    framedform::ExBorderSkin().WriteFolder(dir.Path() + "ExFramed");
    manager->SetExtendedBorders(true);
    manager->SetSkinName("ExFramed");
    auto* bar = new TsTitleBar(form);
    item = bar->Items()->Add();
    item->SetCaption("Item");
    provider = ShowSkinned(*form);
    provider->UpdateTitleBar();
    if (S == Source::TitleItemRestore) {
      SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      Application->ProcessMessages();
      ASSERT_TRUE(IsZoomed(form->Handle()));
    }
    RepaintForm();
    ASSERT_NE(provider->BorderForm, nullptr);
    ASSERT_NE(provider->BorderForm->AForm, nullptr);
    item->OnDrawItem = [this](TacTitleBarItem*, TacTitleItemDrawData&) { Free(); };
    if (S == Source::TitleItemRestore) {
      SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
      Application->ProcessMessages();
      return;
    }
    ShowWindow(provider->BorderForm->AForm->Handle(), SW_HIDE);
    provider->SetBGChanged(true);
    InvalidateRect(form->Handle(), nullptr, TRUE);
    UpdateWindow(form->Handle());
  }

  // A graphic control whose painting is the program's.
  struct PaintedChild : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    std::function<void()> OnPainted;
    void Paint() override {
      if (OnPainted) OnPainted();
    }
  };

  // A button with a graphic child: the mouse comes onto it and leaves it, and the fade back to its normal look
  // paints the child into its new picture, the child's paint freeing the row's object then.
  void RunFade() {
    manager->ThirdLists[1].SetText("TButton");
    auto* button = Add<TButton>(20, 20, 120, 40);
    button->SetCaption("Button");
    auto* child = new PaintedChild(form);
    child->SetParent(button);
    child->SetBounds(90, 8, 20, 20);
    provider = ShowSkinned(*form);
    ASSERT_EQ(SendSkinCommand(button->Handle(), SKC_ISSKINNED), 1);
    RepaintForm();
    // Only the paint into the fade's picture frees: a DC of no window.
    child->OnPainted = [this, child] {
      if (!WindowFromDC(child->Canvas()->Handle())) Free();
    };
    const TPoint on = button->ClientToScreen(TPoint(40, 20));
    InjectMouseMove(on.X, on.Y);
    Run(200);
    const TPoint off = form->ClientToScreen(TPoint(250, 150));
    InjectMouseMove(off.X, off.Y);
    Run(200);
  }

  // The control of the row on the form, shown (skinned when the row says); its event is set after.
  void AddControl(Source S) {
    switch (S) {
      case Source::StatusPanel: {
        auto* sb = Add<TStatusBar>(0, 150, 280, 22);
        sb->Panels()->Add()->SetWidth(100);
        TStatusPanel* p = sb->Panels()->Add();
        p->SetWidth(100);
        p->SetStyle(psOwnerDraw);
        break;
      }
      case Source::Tab: {
        auto* tc = Add<TTabControl>(10, 10, 260, 120);
        tc->Tabs()->Add("One");
        tc->Tabs()->Add("Two");
        tc->SetOwnerDraw(true);
        break;
      }
      case Source::PageTab: {
        auto* pc = Add<TPageControl>(10, 10, 260, 120);
        for (const char* caption : {"One", "Two"}) {
          auto* sheet = new TTabSheet(form);
          sheet->SetPageControl(pc);
          sheet->SetCaption(caption);
        }
        pc->SetOwnerDraw(true);
        break;
      }
      case Source::ComboItem:
      case Source::ComboItemPrint: {
        auto* cb = Add<TComboBox>(10, 10, 160, 24);
        cb->SetStyle(csOwnerDrawFixed);
        cb->Items()->Add("One");
        cb->Items()->Add("Two");
        cb->SetItemIndex(0);
        break;
      }
      case Source::ListViewItem: {
        auto* lv = Add<TListView>(10, 10, 260, 120);
        lv->SetViewStyle(vsReport);
        lv->Columns()->Add()->SetWidth(200);
        lv->Items()->Add()->SetCaption("One");
        lv->Items()->Add()->SetCaption("Two");
        break;
      }
      case Source::ScrollBarChange:
      case Source::ScrollBarScroll: Add<TScrollBar>(10, 10, 200, 17)->SetParams(50, 0, 100); break;
      case Source::TrackBarChange: {
        auto* tb = Add<TTrackBar>(10, 10, 200, 40);
        tb->SetMax(10);
        tb->SetPosition(5);
        break;
      }
      case Source::UpDownClick:
      case Source::UpDownChanging: {
        auto* ud = Add<TUpDown>(10, 10, 20, 40);
        ud->SetMax(10);
        ud->SetPosition(5);
        break;
      }
      default: break;
    }
  }

  void SetEvent(Source S) {
    const TNotifyEvent free = [this](TObject*) { Free(); };
    switch (S) {
      // On a skinned form, the skin's drawing of the panel or tab frees: it gives the control's canvas its own
      // picture, a DC of no window.
      case Source::StatusPanel:
        static_cast<TStatusBar*>(control)->OnDrawPanel = [this](TStatusBar* Bar, TStatusPanel*, const TRect&) {
          if (!GetParam().skinned || !WindowFromDC(Bar->Canvas()->Handle())) Free();
        };
        break;
      case Source::Tab:
      case Source::PageTab:
        static_cast<TCustomTabControl*>(control)->OnDrawTab = [this](TCustomTabControl* Tabs, int, const TRect&, bool) {
          if (!GetParam().skinned || !WindowFromDC(Tabs->Canvas()->Handle())) Free();
        };
        break;
      case Source::ComboItem:
      case Source::ComboItemPrint:
        static_cast<TComboBox*>(control)->OnDrawItem = [this](TWinControl*, int, TRect, TOwnerDrawState) { Free(); };
        break;
      case Source::ListViewItem:
        static_cast<TListView*>(control)->OnCustomDrawItem = [this](TObject*, TListItem*, TCustomDrawState, bool&) {
          Free();
        };
        break;
      case Source::ScrollBarChange: static_cast<TScrollBar*>(control)->OnChange = free; break;
      case Source::ScrollBarScroll:
        static_cast<TScrollBar*>(control)->OnScroll = [this](TObject*, TScrollCode, int&) { Free(); };
        break;
      case Source::TrackBarChange: static_cast<TTrackBar*>(control)->OnChange = free; break;
      case Source::UpDownClick: static_cast<TUpDown*>(control)->OnClick = [this](TObject*, TUDBtnType) { Free(); }; break;
      case Source::UpDownChanging:
        static_cast<TUpDown*>(control)->OnChanging = [this](TObject*, bool&) { Free(); };
        break;
      default: break;
    }
  }

  void RunControl(Source S) {
    if (GetParam().skinned) ListSkinnedControls(*manager);
    AddControl(S);
    auto* target = static_cast<TWinControl*>(control);
    if (GetParam().skinned) {
      provider = ShowSkinned(*form);
      // Track bars are no kind the form's adapter skins: theirs is the skinned form's code around them.
      if (S != Source::TrackBarChange) {
        ASSERT_EQ(SendSkinCommand(target->Handle(), SKC_ISSKINNED), 1);
      }
    } else {
      Show(*form, bsSizeable, 300, 200);
    }
    SetEvent(S);
    switch (S) {
      case Source::ScrollBarChange:
      case Source::ScrollBarScroll: ClickControlAt(target, TPoint(6, 8)); break;  // the left arrow
      case Source::TrackBarChange: ClickControlAt(target, TPoint(180, 20)); break;  // the track past the thumb
      case Source::UpDownClick:
      case Source::UpDownChanging: ClickControlAt(target, TPoint(10, 8)); break;  // the upper arrow
      case Source::ComboItemPrint: {
        auto picture = NewBitmap32(target->Width(), target->Height());
        SendMessageW(target->Handle(), WM_PRINT, WPARAM(picture->Canvas()->Handle()), PRF_NONCLIENT | PRF_CLIENT);
        break;
      }
      case Source::StatusPanel:
      case Source::Tab:
      case Source::PageTab:
      case Source::ComboItem:
      case Source::ListViewItem: Paint(target); break;
      default: FAIL() << "not a control row: " << Name(S);
    }
    Application->ProcessMessages();
  }
};

TEST_P(DrawChangeFreesTest, AHandlerFreeingWhatItRunsForLeavesTheRestWorking) {
  const Row row = GetParam();
  form = new TForm(nullptr);
  form->SetBounds(100, 100, 300, 200);
  switch (row.source) {
    case Source::TitleItemPaint:
    case Source::TitleItemFade:
    case Source::TitleItemHeld: RunTitleItem(row.source); break;
    case Source::MdiMinimise: RunMdiMinimise(); break;
    case Source::TitleItemSection: RunTitleItemSection(); break;
    case Source::MenuItemDraw:
    case Source::MenuSkinDraw:
    case Source::MenuItemData:
    case Source::MenuExtraLine:
    case Source::MenuMeasure:
    case Source::MenuAdvancedDraw:
      if (row.skinned) {
        provider = ShowSkinned(*form);
      } else {
        manager.reset();
        Show(*form, bsSizeable, 300, 200);
      }
      RunMenu(row.source);
      break;
    case Source::MenuLineDraw:
    case Source::MenuLineHover: RunMenuLine(row.source); break;
    case Source::ButtonFade: RunFade(); break;
    case Source::TitleItemHiddenBorder:
    case Source::TitleItemRestore: RunTitleItemBorder(row.source); break;
    case Source::TitleItemHint: RunTitleItemHint(); break;
    case Source::StatusPanel:
    case Source::Tab:
    case Source::PageTab:
    case Source::ComboItem:
    case Source::ListViewItem:
    case Source::ScrollBarChange:
    case Source::ScrollBarScroll:
    case Source::TrackBarChange:
    case Source::UpDownClick:
    case Source::UpDownChanging:
    case Source::ComboItemPrint: RunControl(row.source); break;
    default: FAIL() << "no case runs the row's source " << Name(row.source);
  }
  if (HasFatalFailure()) return;
  Application->ProcessMessages();
  // Drawing runs per item: the items after the first may run the handler again.
  EXPECT_GE(runs, 1);
  if (!form) return;
  // The form goes on: it repaints, with or without its skin, and its events still run.
  form->OnPaint = nullptr;
  RepaintForm();
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
  if (control && GetParam().frees != Frees::Control) Paint(static_cast<TWinControl*>(control));
}

std::string RowName(const testing::TestParamInfo<Row>& Info) {
  const Row& r = Info.param;
  return std::string(r.skinned ? "Skinned" : "Plain") + Name(r.source) + "Frees" + Name(r.frees);
}

INSTANTIATE_TEST_SUITE_P(Rows, DrawChangeFreesTest, testing::ValuesIn(Rows()), RowName);

}  // namespace drawchange
