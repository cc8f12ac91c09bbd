// The program's code that the skinning runs (a form's events, a control's click, a popup's show and
// close) may free what the skinning runs for: the form's provider, the skin manager, the skin (the
// manager switched off, the skin name cleared), the popup controller, the control, the form. Each
// row runs one event whose handler frees one of them; every row has a process of its own
// (tests/skin_forms/CMakeLists.txt), so that a use of freed memory ends that row alone under the
// address sanitizer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sFrameAdapter.h"
#include "skin/forms/sPopupController.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/platform_win/IdleScript.h"
#include "tests/skin_forms/MdiFormSkin.h"
#include "tests/support/NamedEnum.h"

namespace {

TW_NAMED_ENUM(Subject,
  Form, Control, Popup, Adapted, Walked, Owned, Mdi, Frame, Made, MdiMade, Inserted, Hooked, MdiHooked, MdiChildHooked,
  MdiShowHooked, Second, RadioGroup, ScrollBox, Grid, ListView, ToolBar, Memo, OwnClassForm, GroupBox
);
TW_NAMED_ENUM(Event,
  Resize, Maximise, Activate, Deactivate, Show, Hide, Paint, Click, CloseQuery, Close,
  Minimise, Restore, RestoreByButton, Print, PrepareCache, ScrollBarsPaint, SkinItem, SkinItemEx, MouseEnter,
  SkinChange, ResizeOnRestore, PaintOnResize, ChildClose, Scroll, Release, Refocus, Tab, GraphicPaint, SysMenu,
  MinimiseLayout, RestoreLayout, Section
);
// Window: not freed, the control's window is made again (the form's, for an MDI form). Next: the control
// walked after the one whose code runs, or the form's second provider.
TW_NAMED_ENUM(Frees, Provider, Manager, SkinOff, SkinName, Controller, Control, Form, Window, Next);

struct CallOutRow {
  Subject subject;
  Event event;
  Frees frees;
};

std::vector<CallOutRow> CallOutRows() {
  std::vector<CallOutRow> rows;
  // A skinned form's events; Click is a speed button's, which the provider passes its release. Minimise,
  // Restore (the system menu's, posted), RestoreByButton (the title button of a maximised form), Print
  // (a picture of the form taken) and PrepareCache (the image made ready for a scroll bar): the first
  // program code the step runs (OnResize, OnPaint, OnShow or OnHide) frees.
  for (Event e : {Event::Resize, Event::Maximise, Event::Activate, Event::Deactivate, Event::Show, Event::Hide,
                  Event::Paint, Event::Click, Event::CloseQuery, Event::Close, Event::Minimise, Event::Restore,
                  Event::RestoreByButton, Event::Print, Event::PrepareCache})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Form})
      rows.push_back({Subject::Form, e, f});
  // The skinned system menu, dropped by a right click on the title: a message posted while its loop runs frees.
  for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::Form})
    rows.push_back({Subject::Form, Event::SysMenu, f});
  // A form whose content passes its client area: the image its scroll bars paint over is made ready
  // with the form's OnPaint, which frees.
  for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({Subject::Form, Event::ScrollBarsPaint, f});
  // The form sized: its OnPaint, as the form repaints at once for its new size, frees.
  for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({Subject::Form, Event::PaintOnResize, f});
  // The form's layout, held while its picture flies to the taskbar and back, runs as the flight ends: a frame
  // filling the form is laid out then, and its OnResize frees.
  for (Event e : {Event::MinimiseLayout, Event::RestoreLayout})
    for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({Subject::Form, e, f});
  // A skinned button's click (the "skin off" button).
  for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Control, Frees::Form})
    rows.push_back({Subject::Control, Event::Click, f});
  // A popup of a panel, shown and closed by its controller; Resize and Paint run during its show (its
  // frame taken off, its picture taken for the show's animation).
  for (Event e : {Event::Show, Event::Resize, Event::Paint, Event::CloseQuery, Event::Close})
    for (Frees f : {Frees::Controller, Frees::Control, Frees::Form})
      rows.push_back({Subject::Popup, e, f});
  // A popup skinned by a provider of its own, freed by the popup's paint while the show takes its window over.
  rows.push_back({Subject::Popup, Event::Paint, Frees::Provider});
  // A grid the form's adapter takes over (its class among the third-party grids): the window's first
  // repaint, as it is taken over, paints the cells by the program's code.
  // A speed button the adapter takes over (listed among the speed buttons): the mouse comes over it.
  for (Frees f : {Frees::Provider, Frees::Control, Frees::Form}) {
    rows.push_back({Subject::Adapted, Event::Paint, f});
    rows.push_back({Subject::Adapted, Event::MouseEnter, f});
  }
  // The adapter's walk as the form shows, over two grids side by side: the first one's item event asking
  // whether to skin it, or its first repaint as its window is taken over, frees.
  for (Event e : {Event::SkinItem, Event::SkinItemEx, Event::Paint})
    for (Frees f : {Frees::Provider, Frees::Control, Frees::Form}) rows.push_back({Subject::Walked, e, f});
  // Three grids the form owns, on another form (outside the form's controls): the first one's item event
  // frees it or the next one; the walk goes on to the last.
  for (Frees f : {Frees::Control, Frees::Next}) rows.push_back({Subject::Owned, Event::SkinItem, f});
  // The grid's window made again by its first repaint as it is taken over: taken again.
  rows.push_back({Subject::Adapted, Event::Paint, Frees::Window});
  // An MDI form skinned while shown: its client window, taken over, repaints, and with it the form and its child.
  for (Frees f : {Frees::Provider, Frees::Form, Frees::Window}) rows.push_back({Subject::Mdi, Event::Paint, f});
  // The skinned MDI main form minimised, then restored by the system menu's Restore: the form's or its child's
  // OnPaint as the client window repaints frees (Restore), or the form's OnResize frees the form
  // (ResizeOnRestore). The form sized: the form's or its child's OnPaint frees (Resize).
  for (Event e : {Event::Restore, Event::Resize})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::Form}) rows.push_back({Subject::Mdi, e, f});
  rows.push_back({Subject::Mdi, Event::ResizeOnRestore, Frees::Form});
  // A graphic control on the skinned MDI form, painted as the form paints, frees the provider or the form.
  for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({Subject::Mdi, Event::GraphicPaint, f});
  // A label on a skinned group box, painted as the box paints, frees the provider or the manager (and the
  // box's handler with it) while the box lives.
  for (Frees f : {Frees::Provider, Frees::Manager}) rows.push_back({Subject::GroupBox, Event::GraphicPaint, f});
  // A group box the manager takes over as it is placed: its record's section, set, is told to its children, and
  // a label's own window procedure, hearing it, frees the box or the form.
  for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({Subject::GroupBox, Event::Section, f});
  rows.push_back({Subject::Form, Event::Refocus, Frees::Form});
  // An MDI child partly out of the client's view closed by the user: the client's bars go, and the form's
  // OnPaint as the client repaints frees the form, the client window with it.
  rows.push_back({Subject::Mdi, Event::ChildClose, Frees::Form});
  // A provider made for a form already shown, plain or MDI with a child: the form's paint as the provider
  // shows its skin at once runs OnPaint (the form's, the child's), which frees.
  for (Subject s : {Subject::Made, Subject::MdiMade})
    for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({s, Event::Paint, f});
  rows.push_back({Subject::MdiMade, Event::Paint, Frees::Window});
  // A form given a second provider, which stays inert beside the first: the form's paint, or the first
  // provider's item event as its adapter walks the form's button, frees one of them.
  for (Event e : {Event::Paint, Event::SkinItem})
    for (Frees f : {Frees::Provider, Frees::Next}) rows.push_back({Subject::Second, e, f});
  // A shown form put among the skinned form's components: the item event asking whether to skin it frees.
  for (Frees f : {Frees::Provider, Frees::Control, Frees::Form})
    rows.push_back({Subject::Inserted, Event::SkinItem, f});
  // A frame with content past its edges, given a frame adapter as the form's adapter walks: the frame's own
  // paint code (its procedure) runs as its scroll bars are taken over.
  for (Frees f : {Frees::Provider, Frees::Control, Frees::Form, Frees::Window})
    rows.push_back({Subject::Frame, Event::Paint, f});
  // The form sized: a frame filling it lays out the frame inside it, whose OnResize frees the outer frame or
  // the form while the outer frame's own handling of its new size runs.
  for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({Subject::Frame, Event::Resize, f});
  // A frame with an adapter of its own: its OnResize, told after its background was rebuilt for a refresh
  // (PrepareCache), or the paint of a graphic control on it as the frame is printed (Print), frees the frame
  // or the form before the frame's children are refreshed or its scroll bars printed.
  for (Event e : {Event::PrepareCache, Event::Print})
    for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({Subject::Frame, e, f});
  // A radio group, a grid, a list view or a tool bar sized: a frame docked in it is laid out, whose OnResize
  // frees the control or the form while the control's own handling of its new size runs.
  // A tool bar's drop-down arrow clicked: the menu's OnPopup frees the bar or the form while the menu shows.
  // A form activated again: the control that gets the focus back frees the form in its OnEnter.
  // A scroll box with a frame past its bottom edge, scrolled by its bar (Scroll), or scrolled to its end and
  // made taller, which scrolls back (Resize): the program's hook of the frame's messages frees the box or the form as
  // the frame moves.
  // A speed button's release on a skinned form: its OnMouseUp frees the button or the form before its click.
  for (Frees f : {Frees::Control, Frees::Form}) {
    rows.push_back({Subject::Form, Event::Release, f});
    for (Subject s : {Subject::RadioGroup, Subject::Grid, Subject::ListView, Subject::ToolBar})
      rows.push_back({s, Event::Resize, f});
    rows.push_back({Subject::ToolBar, Event::Click, f});
    rows.push_back({Subject::ScrollBox, Event::Scroll, f});
    rows.push_back({Subject::ScrollBox, Event::Resize, f});
  }
  // A shown form the manager's creation hook skins at its activation (standard forms among the rules), plain
  // or MDI with a child: the paint the hook's new provider runs at once (the form's, the MDI child's) frees.
  for (Subject s : {Subject::Hooked, Subject::MdiHooked, Subject::MdiChildHooked})
    for (Frees f : {Frees::Provider, Frees::Form, Frees::SkinOff, Frees::Manager}) rows.push_back({s, Event::Paint, f});
  // The MDI form the hook skinned, at a change of skin by the manager's name: the form's or its child's OnPaint frees.
  for (Frees f : {Frees::Form, Frees::SkinOff, Frees::Manager}) rows.push_back({Subject::MdiHooked, Event::SkinChange, f});
  // An MDI form the hook skins as it is first shown: the hook's provider takes the form on at the form's first
  // message after its making, and taking the client window over repaints the form, whose OnPaint frees.
  for (Frees f : {Frees::Provider, Frees::Form, Frees::SkinOff, Frees::Manager})
    rows.push_back({Subject::MdiShowHooked, Event::Paint, f});
  // A memo or a form whose descendant gives its window class a procedure of the program's own: asked what
  // keys it wants as the user presses Tab in it (Memo), or for its size limits as it is maximised or sized
  // (OwnClassForm), that procedure frees.
  for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({Subject::Memo, Event::Tab, f});
  for (Event e : {Event::Maximise, Event::Resize}) rows.push_back({Subject::OwnClassForm, e, Frees::Form});
  return rows;
}

// A window class procedure of the program's own, which a descendant gives in its CreateParams: it answers
// as the procedure it stands in for, then runs Frees at the message At.
struct OwnClassProc {
  static inline WNDPROC base = nullptr;
  static inline UINT at = 0;
  static inline std::function<void()> frees;
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    const LRESULT r = CallWindowProcW(base, h, m, w, l);
    if (m == at && frees) frees();
    return r;
  }
};

template <class Base>
class WithOwnClassProc : public Base {
 public:
  using Base::Base;

 protected:
  void CreateParams(TCreateParams& Params) override {
    Base::CreateParams(Params);
    OwnClassProc::base = Params.WindowClass.lpfnWndProc;
    Params.WindowClass.lpfnWndProc = OwnClassProc::Proc;
  }
};

// The run-time provider the hook put on Form, or nullptr.
TsSkinProvider* HookMadeProvider(TCustomForm* Form) {
  for (int i = 0; i < Form->ComponentCount(); ++i)
    if (auto* sp = dynamic_cast<TsSkinProvider*>(Form->Components(i))) return sp;
  return nullptr;
}

bool Closes(Event E) { return E == Event::CloseQuery || E == Event::Close; }

// A graphic control that paints itself a plain colour.
struct FilledBox : TGraphicControl {
  using TGraphicControl::TGraphicControl;
  void Paint() override {
    Canvas()->Brush()->SetColor(0x00FF00);
    EXPECT_TRUE(Canvas()->FillRect(TRect(0, 0, Width(), Height())));
  }
};

class CallOutFreesTest : public FormSkinTest, public testing::WithParamInterface<CallOutRow> {
 protected:
  TForm* form = nullptr;  // the skinned form (the popup's parent for popup rows)
  TsSkinProvider* provider = nullptr;
  TWinControl* control = nullptr;  // the button, or the popup's panel
  std::unique_ptr<TForm> popup;
  std::unique_ptr<TPopupMenu> dropdown;  // a tool button's menu, kept apart from the form
  std::unique_ptr<TComponent> keeper;  // owns the walked grids: each is met only as a child of the form
  TWinControl* sibling = nullptr;      // the grid walked after the one whose code frees
  TsSkinProvider* second = nullptr;    // the form's second provider
  TControl* graphic = nullptr;         // the speed button
  TForm* mdiChild = nullptr;
  std::unique_ptr<TForm> elsewhere;  // the form the owned grids sit on
  TWinControl* last = nullptr;       // the grid walked last
  bool inserting = false;            // the other form is being put among the form's components
  int runs = 0;

  void TearDown() override {
    OwnClassProc::frees = nullptr;
    FreePopupController();
    popup.reset();
    keeper.reset();
    delete mdiChild;
    delete form;
    elsewhere.reset();
    FormSkinTest::TearDown();
  }

  // What the row's handler frees, the first time it runs.
  void Free() {
    if (runs++ > 0) return;
    switch (GetParam().frees) {
      case Frees::Provider:
        // A provider still being made is not the test's yet: the form tells it.
        if (!provider && form)
          provider = dynamic_cast<TsSkinProvider*>(
              reinterpret_cast<TObject*>(SendSkinCommand(form->Handle(), SKC_GETPROVIDER)));
        delete std::exchange(provider, nullptr);
        break;
      case Frees::Manager: manager.reset(); break;
      case Frees::SkinOff: manager->SetActive(false); break;
      case Frees::SkinName: manager->SetSkinName(""); break;
      case Frees::Controller: FreePopupController(); break;
      case Frees::Control:
        if (graphic) {
          delete std::exchange(graphic, nullptr);
        } else {
          delete std::exchange(control, nullptr);
        }
        break;
      case Frees::Form:
        if (GetParam().subject == Subject::Popup) {
          popup.reset();
        } else {
          provider = nullptr;
          second = nullptr;
          if (!keeper) control = nullptr;
          delete std::exchange(form, nullptr);
        }
        break;
      case Frees::Window: control->RecreateWnd(); break;
      case Frees::Next:
        if (second) {
          delete std::exchange(second, nullptr);
        } else {
          delete std::exchange(sibling, nullptr);
        }
        break;
    }
  }

  // Another form, shown and active (the skinned one loses the activation to it).
  std::unique_ptr<TForm> ShowOther() {
    auto other = std::make_unique<TForm>(nullptr);
    other->SetBorderStyle(bsNone);
    other->SetBounds(1400, 800, 50, 50);
    other->Show();
    SetActiveWindow(other->Handle());
    Application->ProcessMessages();
    return other;
  }

  // The virtual clock runs on, and the animations' steps and what they post are served.
  void Settle() {
    for (int i = 0; i < 60; ++i) {
      Headless().AdvanceClock(10);
      Application->ProcessMessages();
    }
  }

  // Every event of the form that runs program code during a step frees, the first time.
  void FreeOnAnyEvent(const TNotifyEvent& Free) {
    form->OnResize = Free;
    form->OnPaint = Free;
    form->OnShow = Free;
    form->OnHide = Free;
  }

  void RunFormEvent(Event E) {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    ASSERT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
    const TNotifyEvent free = [this](TObject*) { Free(); };
    std::unique_ptr<TForm> other;
    switch (E) {
      case Event::SysMenu: {
        // A window of the program's whose posted message, served by the menu's loop, frees and ends the menu.
        HWND sink = AllocateHWnd([this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
          if (m != WM_APP) return DefWindowProcW(h, m, w, l);
          Free();
          EndMenu();
          return 0;
        });
        IdleScript script(PopupListWindow());
        script.steps = {[sink] { PostMessageW(sink, WM_APP, 0, 0); }};
        RECT wr;
        GetWindowRect(form->Handle(), &wr);
        const POINT at{wr.left + 150, wr.top + 12};  // on the title, clear of its buttons
        ASSERT_EQ(SendMessageW(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)), HTCAPTION);
        InjectMouseMove(at.x, at.y);
        InjectMouseButton(TMouseButton::Right, true, at.x, at.y);
        Application->ProcessMessages();
        InjectMouseButton(TMouseButton::Right, false, at.x, at.y);
        Application->ProcessMessages();
        DeallocateHWnd(sink);
        break;
      }
      case Event::Minimise:
        FreeOnAnyEvent(free);
        SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Settle();
        break;
      case Event::Restore:
        SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Settle();
        ASSERT_TRUE(IsIconic(form->Handle()));
        FreeOnAnyEvent(free);
        PostMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
        Settle();
        break;
      case Event::RestoreByButton: {
        SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        Settle();
        ASSERT_TRUE(IsZoomed(form->Handle()));
        FreeOnAnyEvent(free);
        RECT wr;
        GetWindowRect(form->Handle(), &wr);
        const TRect& b = provider->ButtonMax.cpRect;
        const POINT at{wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2};
        InjectMouseMove(at.x, at.y);
        InjectMouseButton(TMouseButton::Left, true, at.x, at.y);
        Application->ProcessMessages();
        InjectMouseButton(TMouseButton::Left, false, at.x, at.y);
        Settle();
        break;
      }
      case Event::Print: {
        form->OnPaint = free;
        auto picture = NewBitmap32(form->Width(), form->Height());
        SendMessageW(form->Handle(), WM_PRINT, WPARAM(picture->Canvas()->Handle()),
                     PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CLIENT | PRF_CHILDREN);
        break;
      }
      case Event::PrepareCache:
        form->OnPaint = free;
        provider->SetBGChanged(true);
        SendSkinCommand(form->Handle(), SKC_PREPARECACHE);
        break;
      case Event::ScrollBarsPaint: {
        const HWND h = form->Handle();
        SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VSCROLL);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMax = 100;
        si.nPage = 50;
        SetScrollInfo(h, SB_VERT, &si, FALSE);
        (void)provider->InitScrolls();
        SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
        Application->ProcessMessages();
        const TacScrollWnd* sw = GetScrollWnd(h);
        ASSERT_TRUE(sw && sw->sBarVert->fScrollVisible);
        form->OnPaint = free;
        provider->SetBGChanged(true);
        RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        break;
      }
      case Event::Resize:
        form->OnResize = free;
        form->SetBounds(120, 120, 320, 220);
        break;
      case Event::MinimiseLayout:
      case Event::RestoreLayout: {
        auto* frame = new TFrame(form);
        frame->SetParent(form);
        frame->SetAlign(alClient);
        Application->ProcessMessages();
        if (E == Event::MinimiseLayout) frame->OnResize = free;
        SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Settle();
        if (E == Event::MinimiseLayout) break;
        ASSERT_TRUE(IsIconic(form->Handle()));
        frame->OnResize = free;
        PostMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
        Settle();
        break;
      }
      case Event::PaintOnResize: {
        // The window's own erase as it is sized comes first: a frame laid out for the new size makes the
        // program's paint code free, and so the repaint for the new size runs it.
        auto* frame = new TFrame(form);
        frame->SetParent(form);
        frame->SetAlign(alClient);
        Application->ProcessMessages();
        frame->OnResize = [this, free](TObject*) { form->OnPaint = free; };
        form->SetBounds(120, 120, 360, 260);
        break;
      }
      case Event::Maximise:
        form->OnResize = free;
        SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        break;
      case Event::Activate:
        other = ShowOther();
        form->OnActivate = free;
        SetActiveWindow(form->Handle());
        break;
      case Event::Deactivate:
        form->OnDeactivate = free;
        other = ShowOther();
        break;
      case Event::Show:
        form->Hide();
        Application->ProcessMessages();
        form->OnShow = free;
        form->Show();
        break;
      case Event::Hide:
        form->OnHide = free;
        form->Hide();
        break;
      case Event::Paint:
        form->OnPaint = free;
        provider->SetBGChanged(true);
        RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        break;
      case Event::Click: {
        auto* button = new TSpeedButton(form);
        button->SetParent(form);
        button->SetBounds(20, 20, 80, 24);
        button->OnClick = free;
        Application->ProcessMessages();
        ClickControlAt(form, TPoint(40, 30));
        break;
      }
      case Event::CloseQuery:
        form->OnCloseQuery = [this](TObject*, bool&) { Free(); };
        form->Close();
        break;
      case Event::Close:
        form->OnClose = [this](TObject*, TCloseAction&) { Free(); };
        form->Close();
        break;
      case Event::SkinItem:
      case Event::SkinItemEx:
      case Event::MouseEnter:
      case Event::SkinChange:
      case Event::ResizeOnRestore:
      case Event::GraphicPaint:
      case Event::Section:
      case Event::Release: {
        auto* button = new TSpeedButton(form);
        button->SetParent(form);
        button->SetBounds(20, 20, 80, 24);
        graphic = button;
        int clicks = 0;
        button->OnClick = [&clicks](TObject*) { ++clicks; };
        button->OnMouseUp = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { Free(); };
        Application->ProcessMessages();
        ClickControlAt(form, TPoint(40, 30));
        EXPECT_EQ(clicks, 0);  // the button went with its release: no click after it
        break;
      }
      case Event::Refocus: RunRefocus(); break;
      case Event::Scroll:
      case Event::Tab:
      case Event::ChildClose: FAIL() << "not a form's event"; break;
    }
    Application->ProcessMessages();
  }

  void RunControlClick() {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(20, 20, 100, 28);
    button->SetCaption("Skin off");
    control = button;
    Application->ProcessMessages();
    ASSERT_EQ(SendSkinCommand(button->Handle(), SKC_ISSKINNED), 1);
    button->OnClick = [this](TObject*) { Free(); };
    ClickControlAt(button, TPoint(50, 14));
  }

  void RunAdapted(Event E) {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    ASSERT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
    if (E == Event::MouseEnter) {
      manager->ThirdLists[17].SetText("TSpeedButton");
      auto* button = new TSpeedButton(form);
      button->SetParent(form);
      button->SetBounds(20, 20, 80, 24);
      graphic = button;
      (void)provider->AdaptAllControls();
      ASSERT_EQ(button->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1);
      button->OnMouseEnter = [this](TObject*) { Free(); };
      button->Perform(CM_MOUSEENTER, 0, 0);
      return;
    }
    manager->ThirdLists[5].SetText("TDrawGrid");  // the grids' list
    auto* grid = new TDrawGrid(form);
    grid->SetBounds(10, 10, 200, 120);
    grid->OnDrawCell = [this](TObject*, int, int, const TRect&, TGridDrawState) { Free(); };
    control = grid;
    grid->SetParent(form);
    Application->ProcessMessages();
  }

  void RunWalked(Event E) {
    manager->ThirdLists[5].SetText("TDrawGrid");  // the grids' list
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    keeper = std::make_unique<TComponent>(nullptr);
    auto* first = new TDrawGrid(keeper.get());
    first->SetParent(form);
    first->SetBounds(10, 10, 120, 80);
    auto* second = new TDrawGrid(keeper.get());
    second->SetParent(form);
    second->SetBounds(140, 10, 120, 80);
    control = first;
    sibling = second;
    provider = new TsSkinProvider(form);
    switch (E) {
      case Event::SkinItem:
        provider->OnSkinItem = [this, first](TComponent* C, bool&, String&) { if (C == first) Free(); };
        break;
      case Event::SkinItemEx:
        provider->OnSkinItemEx = [this, first](TComponent* C, bool&, TacSkinParams*) { if (C == first) Free(); };
        break;
      default: first->OnDrawCell = [this](TObject*, int, int, const TRect&, TGridDrawState) { Free(); }; break;
    }
    form->Show();
    Settle();
  }

  void RunOwned() {
    manager->ThirdLists[5].SetText("TDrawGrid");  // the grids' list
    elsewhere = std::make_unique<TForm>(nullptr);
    elsewhere->SetBounds(500, 100, 420, 140);
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    TWinControl* grids[3];
    for (int i = 0; i < 3; ++i) {
      auto* grid = new TDrawGrid(form);
      grid->SetParent(elsewhere.get());
      grid->SetBounds(10 + 130 * i, 10, 120, 80);
      grids[i] = grid;
    }
    control = grids[0];
    sibling = grids[1];
    last = grids[2];
    elsewhere->Show();
    provider = new TsSkinProvider(form);
    provider->OnSkinItem = [this](TComponent* C, bool&, String&) { if (C == control) Free(); };
    form->Show();
    Settle();
  }

  // An MDI form shown with a child, under a skin with the MDI sections; OnPaint is the form's paint handler.
  void ShowMdi(const TNotifyEvent& OnPaint = nullptr) {
    mdiform::WithMdiSections(FramedFormSkin()).WriteFolder(dir.Path() + "FramedMdi");
    manager->SetSkinName("FramedMdi");
    Application->CreateForm(form);
    form->SetFormStyle(fsMDIForm);
    form->SetBorderStyle(bsSizeable);
    form->SetBounds(100, 100, 640, 480);
    form->OnPaint = OnPaint;
    form->Show();
    if (!form) return;
    mdiChild = new TForm(Application);
    mdiChild->SetFormStyle(fsMDIChild);
    mdiChild->SetBounds(10, 10, 220, 160);
    mdiChild->Show();
  }

  void RunMade(bool Mdi) {
    if (Mdi) {
      ShowMdi();
    } else {
      form = new TForm(nullptr);
      form->SetBounds(100, 100, 300, 200);
      form->Show();
    }
    Application->ProcessMessages();
    control = form;
    const TNotifyEvent free = [this](TObject*) { Free(); };
    form->OnPaint = free;
    if (mdiChild) mdiChild->OnPaint = free;
    TsSkinProvider* made = new TsSkinProvider(form);
    // Else it went with what the paint freed (a window made again frees nothing).
    if (runs == 0 || GetParam().frees == Frees::Window) provider = made;
    Application->ProcessMessages();
  }

  void RunHooked(Subject S) {
    manager->SetSkinningRules(TacSkinningRules{srThirdParty});
    if (S == Subject::Hooked) {
      form = new TForm(nullptr);
      form->SetBounds(100, 100, 300, 200);
      form->Show();
    } else {
      ShowMdi();
    }
    Application->ProcessMessages();
    const std::unique_ptr<TForm> other = ShowOther();
    ASSERT_FALSE(HookMadeProvider(form));
    TForm* painter = S == Subject::MdiChildHooked ? mdiChild : form;
    painter->OnPaint = [this](TObject* Sender) {
      if (HookMadeProvider(static_cast<TCustomForm*>(Sender))) Free();  // once the hook's provider is on
    };
    // A paint the form owes (its content changed while inactive): the hook's first repaint pays it.
    InvalidateRect(painter->Handle(), nullptr, TRUE);
    manager->SetSkinningRules(TacSkinningRules{srStdForms, srThirdParty});
    SetActiveWindow(form->Handle());
    Application->ProcessMessages();
    Settle();
    if (form) provider = HookMadeProvider(form);
    if (manager) manager->SetSkinningRules(TacSkinningRules{srThirdParty});
  }

  // The MDI form's skin changed by the manager's name, its and its child's OnPaint freeing.
  void ChangeMdiSkin() {
    mdiform::WithMdiSections(FramedFormSkin()).WriteFolder(dir.Path() + "FramedMdiAgain");
    const TNotifyEvent free = [this](TObject*) { Free(); };
    form->OnPaint = free;
    mdiChild->OnPaint = free;
    manager->SetSkinName("FramedMdiAgain");
    Application->ProcessMessages();
    Settle();
  }

  void RunHookedSkinChange() {
    manager->SetSkinningRules(TacSkinningRules{srStdForms, srThirdParty});
    ShowMdi();
    Application->ProcessMessages();
    Settle();
    provider = HookMadeProvider(form);
    ASSERT_TRUE(provider);
    ASSERT_EQ(SendSkinCommand(form->ClientHandle(), SKC_ISSKINNED), 1);
    ChangeMdiSkin();
    if (form) provider = HookMadeProvider(form);
    if (manager) manager->SetSkinningRules(TacSkinningRules{srThirdParty});
  }

  void RunHookedAtShow() {
    manager->SetSkinningRules(TacSkinningRules{srStdForms, srThirdParty});
    ShowMdi([this](TObject* Sender) {
      if (HookMadeProvider(static_cast<TCustomForm*>(Sender))) Free();  // once the hook's provider is on
    });
    Application->ProcessMessages();
    Settle();
    if (form) provider = HookMadeProvider(form);
    if (manager) manager->SetSkinningRules(TacSkinningRules{srThirdParty});
  }

  void RunSecond(Event E) {
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    auto* button = new TButton(form);
    button->SetParent(form);
    button->SetBounds(20, 20, 100, 28);
    provider = new TsSkinProvider(form);
    second = new TsSkinProvider(form);
    if (E == Event::SkinItem) {
      provider->OnSkinItem = [this, button](TComponent* C, bool&, String&) { if (C == button) Free(); };
      form->Show();
      Settle();
      return;
    }
    form->Show();
    Settle();
    ASSERT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
    form->OnPaint = [this](TObject*) { Free(); };
    provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Application->ProcessMessages();
  }

  void RunInserted() {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    auto* other = new TForm(nullptr);
    other->SetBorderStyle(bsNone);
    other->SetBounds(500, 100, 120, 80);
    control = other;
    // Left plain until it is inserted: the provider asks again then.
    provider->OnSkinItem = [this](TComponent* C, bool& CanBeAdded, String&) {
      if (C != control) return;
      if (inserting) Free();
      CanBeAdded = false;
    };
    other->Show();
    Application->ProcessMessages();
    ASSERT_TRUE(other->HandleAllocated());
    inserting = true;
    form->InsertComponent(other);
    Application->ProcessMessages();
  }

  void RunMdi() {
    ShowMdi();
    control = form;
    provider = new TsSkinProvider(form);
    Application->ProcessMessages();
    ASSERT_EQ(SendSkinCommand(form->ClientHandle(), SKC_ISSKINNED), 1);
    // The skin off and on again: the client window is taken over anew, and repaints.
    manager->SetActive(false);
    Application->ProcessMessages();
    const TNotifyEvent free = [this](TObject*) { Free(); };
    form->OnPaint = free;
    mdiChild->OnPaint = free;
    manager->SetActive(true);
    Application->ProcessMessages();
  }

  // The skinned MDI main form minimised (the application with it), then restored as a user does: the
  // system menu's Restore.
  void RunMdiEvent(Event E) {
    if (E == Event::Paint) return RunMdi();
    ShowMdi();
    control = form;
    provider = new TsSkinProvider(form);
    Application->ProcessMessages();
    ASSERT_EQ(SendSkinCommand(form->ClientHandle(), SKC_ISSKINNED), 1);
    const TNotifyEvent free = [this](TObject*) { Free(); };
    if (E == Event::SkinChange) return ChangeMdiSkin();
    if (E == Event::ChildClose) {
      mdiChild->SetBounds(500, 380, 300, 200);
      Settle();
      ASSERT_TRUE(GetWindowLongPtrW(form->ClientHandle(), GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
      provider->SetBGChanged(true);
      form->OnPaint = free;
      mdiChild->OnClose = [this](TObject*, TCloseAction& Action) {
        Action = caFree;
        mdiChild = nullptr;
      };
      SendMessageW(mdiChild->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
      Settle();
      return;
    }
    if (E == Event::Resize) {
      form->OnPaint = free;
      mdiChild->OnPaint = free;
      form->SetBounds(120, 120, 600, 420);
      Application->ProcessMessages();
      return;
    }
    if (E == Event::GraphicPaint) {
      auto* box = new FilledBox(form);
      box->SetParent(form);
      box->SetAlign(alTop);
      box->SetHeight(30);
      TWndMethod own = box->WindowProc;
      box->WindowProc = [this, own](TMessage& M) {
        own(M);
        if (M.Msg == WM_PAINT) Free();
      };
      // The client paint into a DC given with the message brings the form's graphic controls into it.
      TBitmap out;
      out.SetSize(form->ClientWidth(), form->ClientHeight());
      SendMessageW(form->Handle(), WM_PAINT, WPARAM(out.Canvas()->Handle()), 0);
      EXPECT_EQ(runs, 1);
      return;
    }
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Settle();
    ASSERT_TRUE(IsIconic(form->Handle()));
    if (E == Event::ResizeOnRestore) {
      form->OnResize = free;
    } else {
      // Drawn again from the start: the restore makes the images anew.
      provider->SetBGChanged(true);
      form->OnPaint = free;
      mdiChild->OnPaint = free;
    }
    PostMessageW(form->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    Settle();
  }

  void RunFrame() {
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    auto* frame = new TFrame(form);
    frame->SetParent(form);
    frame->SetBounds(10, 10, 200, 120);
    auto* inside = new TPanel(frame);
    inside->SetParent(frame);
    inside->SetBounds(0, 0, 400, 300);  // past the frame's edges: it scrolls
    control = frame;
    provider = new TsSkinProvider(form);
    TWndMethod own = frame->WindowProc;
    frame->WindowProc = [this, own](TMessage& M) {
      own(M);  // a program's procedure: the frame's own first, then its own code
      if (M.Msg == WM_PAINT || M.Msg == WM_NCPAINT || M.Msg == WM_ERASEBKGND) Free();
    };
    form->Show();
    Settle();
  }

  void RunFrameResize() {
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    auto* frame = new TFrame(form);
    frame->SetParent(form);
    frame->SetAlign(alClient);
    auto* inner = new TFrame(frame);
    inner->SetParent(frame);
    inner->SetAlign(alClient);
    control = frame;
    provider = new TsSkinProvider(form);
    form->Show();
    Settle();
    int outerResizes = 0;
    frame->OnResize = [&outerResizes](TObject*) { ++outerResizes; };
    inner->OnResize = [this](TObject*) { Free(); };
    form->SetBounds(100, 100, 360, 260);
    Settle();
    EXPECT_EQ(outerResizes, 0);  // the outer frame's handling stopped once it went
  }

  void RunAdaptedFrame(Event E) {
    form = new TForm(nullptr);
    form->SetBounds(100, 100, 300, 200);
    auto* frame = new TFrame(form);
    frame->SetParent(form);
    frame->SetBounds(10, 10, 200, 120);
    auto* box = new FilledBox(frame);
    box->SetParent(frame);
    box->SetBounds(10, 10, 50, 30);
    control = frame;
    auto* adapter = new TsFrameAdapter(frame);
    (void)adapter->SkinData()->SetSkinSection("FORMTITLE");
    form->Show();
    Settle();
    adapter->Loaded();
    if (E == Event::Print) {
      TWndMethod own = box->WindowProc;
      box->WindowProc = [this, own](TMessage& M) {
        own(M);  // a program's procedure: the box's own paint first, then its own code
        if (M.Msg == WM_PAINT) Free();
      };
      TBitmap out;
      out.SetSize(200, 120);
      frame->Perform(WM_PRINT, WPARAM(out.Canvas()->Handle()), PRF_CLIENT);
    } else {
      frame->OnResize = [this](TObject*) { Free(); };
      adapter->SkinData()->FUpdating = true;
      adapter->SkinData()->BGChanged = true;
      TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_REFRESH), 0);
      adapter->NewWndProc(m);
    }
    EXPECT_EQ(runs, 1);
  }

  // Container (the row's control) at 10,10 on the form, sized Width x Height, with a frame in it that Place
  // puts; the form shown with a provider. The frame.
  template <class P>
  TFrame* ShowFrameIn(TWinControl* Container, int Width, int Height, P&& Place) {
    form->SetBounds(100, 100, 320, 320);
    Container->SetParent(form);
    Container->SetBounds(10, 10, Width, Height);
    auto* frame = new TFrame(form);
    frame->SetParent(Container);
    Place(frame);
    control = Container;
    provider = new TsSkinProvider(form);
    form->Show();
    Settle();
    return frame;
  }

  // The control of the row's subject on a new form, with a frame docked at its bottom.
  TFrame* ShowDockedFrame(Subject S) {
    form = new TForm(nullptr);
    TWinControl* c = nullptr;
    switch (S) {
      case Subject::Grid: c = new TStringGrid(form); break;
      case Subject::ListView: c = new TListView(form); break;
      case Subject::ToolBar: c = new TToolBar(form); break;
      default: {
        auto* group = new TRadioGroup(form);
        group->Items()->Add("One");
        group->Items()->Add("Two");
        c = group;
        break;
      }
    }
    return ShowFrameIn(c, 200, 150, [](TFrame* f) {
      f->SetAlign(alBottom);
      f->SetHeight(30);
    });
  }

  void RunContainer(Subject S, Event E) {
    if (E == Event::Click) return RunToolBarDropDown();
    if (E == Event::GraphicPaint) return RunGraphicChild();
    if (E == Event::Section) return RunSectionChild();
    TFrame* inner = ShowDockedFrame(S);
    inner->OnResize = [this](TObject*) { Free(); };
    control->SetBounds(10, 10, 260, 180);
    Settle();
  }

  // A label whose paint frees, on a group box the manager skins.
  void RunGraphicChild() {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    manager->ThirdLists[6].SetText("TGroupBox");
    control = new TGroupBox(form);
    control->SetParent(form);
    control->SetBounds(10, 10, 200, 120);
    auto* label = new TLabel(form);
    label->SetParent(control);
    label->SetBounds(20, 20, 100, 20);
    Settle();
    TWndMethod own = label->WindowProc;
    label->WindowProc = [this, own](TMessage& M) {
      if (M.Msg == WM_PAINT && runs == 0) return Free();
      own(M);
    };
    if (provider) provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Settle();
  }

  // A label on a group box the manager takes over: the first skin command the label hears with the box's
  // window made (the box's section told to its children as the box is taken over) frees.
  void RunSectionChild() {
    form = new TForm(nullptr);
    provider = ShowSkinned(*form);
    manager->ThirdLists[6].SetText("TGroupBox");
    control = new TGroupBox(form);
    control->SetBounds(10, 10, 200, 120);
    auto* label = new TLabel(form);
    label->SetBounds(20, 20, 100, 20);
    label->SetParent(control);
    TWndMethod own = label->WindowProc;
    label->WindowProc = [this, own](TMessage& M) {
      if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_BGCHANGED && runs == 0) return Free();
      own(M);
    };
    control->SetParent(form);
    Settle();
  }

  // A click on the drop-down arrow of a tool button: the menu's OnPopup frees; the menu, the test's, stays.
  void RunToolBarDropDown() {
    form = new TForm(nullptr);
    auto* bar = new TToolBar(form);
    auto* button = new TToolButton(form);
    dropdown = std::make_unique<TPopupMenu>(nullptr);
    auto* item = new TMenuItem(dropdown.get());
    item->SetCaption("Item");
    dropdown->Items()->Add(item);
    dropdown->OnPopup = [this](TObject*) { Free(); };
    form->SetBounds(100, 100, 320, 320);
    bar->SetParent(form);
    button->SetParent(bar);
    button->SetStyle(tbsDropDown);
    button->SetDropdownMenu(dropdown.get());
    control = bar;
    provider = new TsSkinProvider(form);
    form->Show();
    Settle();
    const TRect r = button->BoundsRect();
    IdleScript leave(PopupListWindow());  // the menu, once it shows, is left (with no form, no key reaches it)
    leave.steps = {[] { (void)EndMenu(); }};
    ClickControlAt(bar, TPoint(r.Right - 5, r.Top + r.Height() / 2));
    Settle();
  }

  // The form loses the activation to another and gets it back: the edit that had the focus gets it again,
  // and its OnEnter frees the form.
  void RunRefocus() {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 120, 24);
    Application->ProcessMessages();
    edit->SetFocus();
    Application->ProcessMessages();
    std::unique_ptr<TForm> other = ShowOther();
    edit->OnEnter = [this](TObject*) { Free(); };
    SetActiveWindow(form->Handle());
    Application->ProcessMessages();
  }

  void RunScrollBox(Event E) {
    form = new TForm(nullptr);
    auto* box = new TScrollBox(form);
    TFrame* inner = ShowFrameIn(box, 200, 100, [](TFrame* f) { f->SetBounds(0, 150, 80, 60); });
    if (E == Event::Resize) {
      SendMessageW(box->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
      ASSERT_GT(box->VertPosition(), 0);
    }
    // The program's own hook on the frame's messages frees as the frame moves.
    inner->WindowProc = [this, old = inner->WindowProc](TMessage& m) {
      old(m);
      if (m.Msg == WM_MOVE) Free();
    };
    if (E == Event::Resize) {
      box->SetHeight(260);  // room for the whole frame: the box scrolls back to its top
    } else {
      SendMessageW(box->Handle(), WM_VSCROLL, SB_BOTTOM, 0);  // what a press at the bar's end sends
    }
    Settle();
  }

  // The user presses Tab in a skinned memo whose own class procedure frees as it is asked what keys it wants.
  void RunMemoTab() {
    form = new TForm(nullptr);
    auto* memo = new WithOwnClassProc<TMemo>(form);
    control = memo;
    // The edits' list: a descendant's class name is none of the standard ones.
    manager->ThirdLists[0].SetText(memo->ClassName());
    provider = ShowSkinned(*form);
    memo->SetBounds(10, 10, 160, 80);
    memo->SetParent(form);
    Application->ProcessMessages();
    ASSERT_EQ(SendSkinCommand(memo->Handle(), SKC_ISSKINNED), 1);
    memo->SetFocus();
    Application->ProcessMessages();
    OwnClassProc::at = WM_GETDLGCODE;
    OwnClassProc::frees = [this] { Free(); };
    InjectKey(VK_TAB, true);
    Application->ProcessMessages();
    InjectKey(VK_TAB, false);
    Application->ProcessMessages();
  }

  // A skinned form whose own class procedure frees as it is asked for its size limits: maximised by its
  // system command, or sized.
  void RunOwnClassForm(Event E) {
    form = new WithOwnClassProc<TForm>(nullptr);
    provider = ShowSkinned(*form);
    ASSERT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
    OwnClassProc::at = WM_GETMINMAXINFO;
    OwnClassProc::frees = [this] { Free(); };
    if (E == Event::Maximise) {
      SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else {
      form->SetBounds(120, 120, 320, 220);
    }
    Settle();
  }

  void RunPopupEvent(Event E) {
    form = new TForm(nullptr);
    form->SetBorderStyle(bsNone);
    form->SetBounds(100, 100, 200, 120);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(10, 80, 120, 24);
    control = panel;
    form->Show();
    SetActiveWindow(form->Handle());
    Application->ProcessMessages();
    popup = std::make_unique<TForm>(nullptr);
    // Framed, the popup loses its frame (and its size) as it is shown.
    if (E != Event::Resize) popup->SetBorderStyle(bsNone);
    popup->SetBounds(0, 0, 150, 100);
    if (GetParam().frees == Frees::Provider) provider = new TsSkinProvider(popup.get());
    switch (E) {
      case Event::Show: popup->OnShow = [this](TObject*) { Free(); }; break;
      case Event::Resize: popup->OnResize = [this](TObject*) { Free(); }; break;
      case Event::Paint: popup->OnPaint = [this](TObject*) { Free(); }; break;
      case Event::CloseQuery: popup->OnCloseQuery = [this](TObject*, bool&) { Free(); }; break;
      default: popup->OnClose = [this](TObject*, TCloseAction&) { Free(); }; break;
    }
    PopupController()->ShowForm(popup.get(), panel);
    Application->ProcessMessages();
    if (Closes(E)) {
      ASSERT_TRUE(popup && IsWindowVisible(popup->Handle()));
      // A press on the opening panel closes the popup.
      ClickControlAt(panel, TPoint(20, 10));
    }
  }
};

TEST_P(CallOutFreesTest, TheSkinningGoesOnWithWhatIsLeft) {
  const CallOutRow row = GetParam();
  switch (row.subject) {
    case Subject::Form: RunFormEvent(row.event); break;
    case Subject::Control: RunControlClick(); break;
    case Subject::Popup: RunPopupEvent(row.event); break;
    case Subject::Adapted: RunAdapted(row.event); break;
    case Subject::Walked: RunWalked(row.event); break;
    case Subject::Owned: RunOwned(); break;
    case Subject::Mdi: RunMdiEvent(row.event); break;
    case Subject::Frame:
      if (row.event == Event::Resize) {
        RunFrameResize();
      } else if (row.event == Event::PrepareCache || row.event == Event::Print) {
        RunAdaptedFrame(row.event);
      } else {
        RunFrame();
      }
      break;
    case Subject::Made:
    case Subject::MdiMade: RunMade(row.subject == Subject::MdiMade); break;
    case Subject::Inserted: RunInserted(); break;
    case Subject::Hooked:
    case Subject::MdiHooked:
    case Subject::MdiChildHooked:
      if (row.event == Event::SkinChange) {
        RunHookedSkinChange();
      } else {
        RunHooked(row.subject);
      }
      break;
    case Subject::MdiShowHooked: RunHookedAtShow(); break;
    case Subject::Second: RunSecond(row.event); break;
    case Subject::RadioGroup:
    case Subject::Grid:
    case Subject::ListView:
    case Subject::ToolBar:
    case Subject::GroupBox: RunContainer(row.subject, row.event); break;
    case Subject::ScrollBox: RunScrollBox(row.event); break;
    case Subject::Memo: RunMemoTab(); break;
    case Subject::OwnClassForm: RunOwnClassForm(row.event); break;
  }
  if (HasFatalFailure()) return;
  EXPECT_GE(runs, 1);
  // A control whose window was made again is taken again; an MDI form's client window with it.
  if (row.frees == Frees::Window) {
    EXPECT_EQ(SendSkinCommand(control->Handle(), SKC_ISSKINNED), 1);
    if (row.subject == Subject::Mdi || row.subject == Subject::MdiMade) {
      EXPECT_EQ(SendSkinCommand(form->ClientHandle(), SKC_ISSKINNED), 1);
    }
  }
  // The walk went on past the grid freed to the one beside it.
  if (row.subject == Subject::Walked && form && provider) {
    EXPECT_EQ(SendSkinCommand(sibling->Handle(), SKC_ISSKINNED), 1);
  }
  // The grids owned by the form but placed elsewhere are taken over, past the one freed.
  if (row.subject == Subject::Owned) {
    for (TWinControl* c : {sibling, last}) {
      if (c) {
        EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1);
      }
    }
  }
  // What is left works on: the form takes messages, skinned unless its skin went.
  if (row.subject != Subject::Popup && form) {
    // The user's command was carried out, whatever its first step freed.
    if (row.event == Event::Minimise || row.event == Event::MinimiseLayout) {
      EXPECT_TRUE(IsIconic(form->Handle()));
    }
    if (row.event == Event::Restore || row.event == Event::ResizeOnRestore || row.event == Event::RestoreLayout) {
      EXPECT_FALSE(IsIconic(form->Handle()));
    }
    if (row.event == Event::RestoreByButton) {
      EXPECT_FALSE(IsZoomed(form->Handle()));
    }
    // Shown, though what the show ran freed its provider.
    if (row.subject == Subject::MdiShowHooked || (row.subject == Subject::Mdi && row.event != Event::Paint)) {
      EXPECT_TRUE(IsWindowVisible(form->Handle()));
    }
    EXPECT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), provider ? 1 : 0);
    if (provider) {
      EXPECT_EQ(provider->SkinData()->Skinned(),
                row.frees == Frees::Control || row.frees == Frees::Window || row.frees == Frees::Next);
    }
    form->SetBounds(140, 140, 300, 200);
    form->Show();
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Application->ProcessMessages();
  }
  if (row.subject == Subject::Popup && popup && form) {
    if (Closes(row.event)) {
      EXPECT_FALSE(IsWindowVisible(popup->Handle()));
    }
    // The popup opens again from what is left, and closes.
    popup->OnResize = nullptr;
    popup->OnPaint = nullptr;
    popup->OnShow = nullptr;
    popup->OnCloseQuery = nullptr;
    popup->OnClose = nullptr;
    PopupController()->ShowForm(popup.get(), control ? control : form);
    EXPECT_TRUE(IsWindowVisible(popup->Handle()));
    popup->Close();
    EXPECT_FALSE(IsWindowVisible(popup->Handle()));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CallOutFreesTest, testing::ValuesIn(CallOutRows()),
                         [](const testing::TestParamInfo<CallOutRow>& info) {
                           return std::string(Name(info.param.subject)) + Name(info.param.event) + "Frees" +
                                  Name(info.param.frees);
                         });

// A skinned form's OnShow or OnResize handler that takes itself off while it runs (a one-shot handler),
// or frees the form, then goes on reading what it captured.
TW_NAMED_ENUM(TakesOff, Clears, Replaces, FreesForm);
struct TakesOffRow {
  Event event;  // Show or Resize
  TakesOff how;
};

class FormEventTakesItselfOffTest : public FormSkinTest, public testing::WithParamInterface<TakesOffRow> {
 protected:
  void TearDown() override {
    delete form;
    FormSkinTest::TearDown();
  }
  // Runs the row's event: the form shown again, or moved and sized.
  void Fire() {
    if (GetParam().event == Event::Show) {
      form->Hide();
      Application->ProcessMessages();
      form->Show();
    } else {
      form->SetBounds(120 + 10 * fires, 120, 320 + 10 * fires, 220);
    }
    ++fires;
    Application->ProcessMessages();
  }
  TNotifyEvent& Slot() { return GetParam().event == Event::Show ? form->OnShow : form->OnResize; }

  TForm* form = nullptr;
  int fires = 0;
};

TEST_P(FormEventTakesItselfOffTest, TheRunningHandlerKeepsWhatItCaptured) {
  const TakesOffRow row = GetParam();
  form = new TForm(nullptr);
  ShowSkinned(*form);
  ASSERT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
  std::vector<std::string> heard;
  int replacementRuns = 0;
  const std::string word(80, 'w');  // longer than a string keeps in place: its text is on the heap
  Slot() = [&, row, word](TObject*) {
    switch (row.how) {
      case TakesOff::Clears: Slot() = nullptr; break;
      case TakesOff::Replaces: Slot() = [&replacementRuns](TObject*) { ++replacementRuns; }; break;
      case TakesOff::FreesForm: delete std::exchange(form, nullptr); break;
    }
    heard.push_back(word);
  };
  Fire();
  EXPECT_EQ(heard, std::vector<std::string>{word});
  EXPECT_EQ(form == nullptr, row.how == TakesOff::FreesForm);
  if (!form) return;
  // The next time runs what the handler left in the event (a move and size may resize more than once),
  // on a form still skinned.
  Fire();
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(replacementRuns > 0, row.how == TakesOff::Replaces);
  EXPECT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), 1);
}

std::string TakesOffName(const testing::TestParamInfo<TakesOffRow>& Info) {
  return std::string(Name(Info.param.event)) + Name(Info.param.how);
}

INSTANTIATE_TEST_SUITE_P(Rows, FormEventTakesItselfOffTest,
                         testing::Values(TakesOffRow{Event::Show, TakesOff::Clears},
                                         TakesOffRow{Event::Show, TakesOff::Replaces},
                                         TakesOffRow{Event::Show, TakesOff::FreesForm},
                                         TakesOffRow{Event::Resize, TakesOff::Clears},
                                         TakesOffRow{Event::Resize, TakesOff::Replaces},
                                         TakesOffRow{Event::Resize, TakesOff::FreesForm}),
                         TakesOffName);

// An owner-drawn control's drawing handler (a combo box's items, a grid's cells), plain and skinned by the
// form's adapter, that takes itself off while it runs, or frees the control or its form, then goes on
// reading what it captured.
enum class Drawn { Combo, Grid };
TW_NAMED_ENUM(DrawDoes, Clears, Replaces, FreesControl, FreesForm);
struct OwnerDrawRow {
  Drawn drawn;
  bool skinned;
  DrawDoes does;
};

class OwnerDrawTakesItselfOffTest : public FormSkinTest, public testing::WithParamInterface<OwnerDrawRow> {
 protected:
  void TearDown() override {
    delete form;
    FormSkinTest::TearDown();
  }
  void Settle() {
    for (int i = 0; i < 30; ++i) {
      Headless().AdvanceClock(5);
      Application->ProcessMessages();
    }
  }
  TForm* form = nullptr;
  TWinControl* control = nullptr;
};

TEST_P(OwnerDrawTakesItselfOffTest, TheRunningHandlerKeepsWhatItCaptured) {
  const OwnerDrawRow row = GetParam();
  const bool combo = row.drawn == Drawn::Combo;
  if (row.skinned) manager->ThirdLists[combo ? 4 : 5].SetText(combo ? "TComboBox" : "TDrawGrid");
  form = new TForm(nullptr);
  form->SetBounds(100, 100, 300, 200);
  std::vector<std::string> heard;
  int replacementRuns = 0;
  const std::string word(80, 'w');  // longer than a string keeps in place: its text is on the heap
  // What the handler does the first time it runs, before it reads its capture.
  auto takeOff = [&](auto& Event, auto Replacement) {
    switch (row.does) {
      case DrawDoes::Clears: Event = nullptr; break;
      case DrawDoes::Replaces: Event = Replacement; break;
      case DrawDoes::FreesControl: delete std::exchange(control, nullptr); break;
      case DrawDoes::FreesForm:
        control = nullptr;
        delete std::exchange(form, nullptr);
        break;
    }
  };
  if (combo) {
    auto* box = new TComboBox(form);
    box->SetParent(form);
    box->SetBounds(10, 10, 150, 24);
    box->SetStyle(csOwnerDrawFixed);
    for (int i = 0; i < 5; ++i) box->Items()->Add("item " + std::to_string(i));
    box->SetItemIndex(0);
    box->OnDrawItem = [&, box, word](TWinControl*, int, TRect, TOwnerDrawState) {
      if (!heard.empty()) return;
      takeOff(box->OnDrawItem, [&replacementRuns](TWinControl*, int, TRect, TOwnerDrawState) { ++replacementRuns; });
      heard.push_back(word);
    };
    control = box;
  } else {
    auto* grid = new TDrawGrid(form);
    grid->SetParent(form);
    grid->SetBounds(10, 10, 200, 120);
    grid->OnDrawCell = [&, grid, word](TObject*, int, int, const TRect&, TGridDrawState) {
      if (!heard.empty()) return;
      takeOff(grid->OnDrawCell, [&replacementRuns](TObject*, int, int, const TRect&, TGridDrawState) { ++replacementRuns; });
      heard.push_back(word);
    };
    control = grid;
  }
  if (row.skinned) new TsSkinProvider(form);
  form->Show();
  Settle();
  EXPECT_EQ(heard, std::vector<std::string>{word});
  const bool frees = row.does == DrawDoes::FreesControl || row.does == DrawDoes::FreesForm;
  EXPECT_EQ(control == nullptr, frees);
  if (!control) return;
  // Drawn again: what the handler left in the event runs, on a control still skinned when it was.
  RedrawWindow(control->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  Settle();
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(replacementRuns > 0, row.does == DrawDoes::Replaces);
  EXPECT_EQ(SendSkinCommand(control->Handle(), SKC_ISSKINNED), row.skinned ? 1 : 0);
}

std::vector<OwnerDrawRow> OwnerDrawRows() {
  std::vector<OwnerDrawRow> rows;
  for (DrawDoes does : {DrawDoes::Clears, DrawDoes::Replaces, DrawDoes::FreesControl, DrawDoes::FreesForm}) {
    for (bool skinned : {false, true}) rows.push_back({Drawn::Combo, skinned, does});
    // A skinned grid freed by its cell's drawing is among the rows above (CallOutFreesTest).
    rows.push_back({Drawn::Grid, false, does});
  }
  return rows;
}

std::string OwnerDrawName(const testing::TestParamInfo<OwnerDrawRow>& Info) {
  return std::string(Info.param.drawn == Drawn::Combo ? "Combo" : "Grid") + (Info.param.skinned ? "Skinned" : "Plain") +
         Name(Info.param.does);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnerDrawTakesItselfOffTest, testing::ValuesIn(OwnerDrawRows()), OwnerDrawName);

}  // namespace
