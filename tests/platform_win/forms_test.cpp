// Forms and the application: window procedure chaining, form events and
// styles, the message loop with main-thread calls, Terminate and error boxes.

#include <chrono>
#include <thread>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Backend.h"
#include "platform/vcl/TypInfo.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

class FormsTest : public WindowTest {};

TEST_F(FormsTest, FirstCreatedFormIsMainFormAndEventsFireInOrder) {
  std::vector<std::string> events;
  TForm* first = nullptr;
  TForm* second = nullptr;
  Application->CreateForm(first);
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), first);
  EXPECT_EQ(Screen->FormCount(), 2);
  second->OnShow = [&](TObject*) { events.push_back("show"); };
  second->OnCloseQuery = [&](TObject*, bool& can) {
    events.push_back("closequery");
    can = events.size() > 2;  // refuse the first time
  };
  second->OnClose = [&](TObject*, TCloseAction& action) {
    events.push_back("close");
    EXPECT_EQ(action, caHide);
  };
  second->OnDestroy = [&](TObject*) { events.push_back("destroy"); };
  second->SetCaption("Second");
  second->Show();
  EXPECT_TRUE(IsWindowVisible(second->Handle()));
  char text[32];
  GetWindowTextW(second->Handle(), text, sizeof(text));
  EXPECT_STREQ(text, "Second");
  second->Close();
  EXPECT_TRUE(second->Visible());
  // Closing through the window (the frame's close button sends WM_CLOSE).
  SendMessageW(second->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(second->Visible());
  EXPECT_FALSE(IsWindowVisible(second->Handle()));
  EXPECT_FALSE(Application->Terminated());
  delete second;
  EXPECT_EQ(events, (std::vector<std::string>{"show", "closequery", "closequery", "close", "destroy"}));
  // Closing the main form ends the application.
  first->Close();
  EXPECT_TRUE(Application->Terminated());
  delete first;
  EXPECT_EQ(Screen->FormCount(), 0);
}

// A form whose OnDestroy handler needs the derived form's own members.
class NotesForm : public TForm {
 public:
  explicit NotesForm(TComponent* AOwner) : TForm(AOwner) {}
  ~NotesForm() override { Notes.clear(); }
  std::vector<std::string> Notes{"unsaved"};
};

TEST_F(FormsTest, ApplicationWindowIsHiddenAndItsHooksSeeMessagesFirst) {
  HWND app = Application->Handle();
  ASSERT_TRUE(IsWindow(app));
  EXPECT_EQ(Application->Handle(), app);
  EXPECT_FALSE(IsWindowVisible(app));
  EXPECT_EQ(GetParent(app), nullptr);
  char cls[32];
  GetClassNameW(app, cls, sizeof(cls));
  EXPECT_STREQ(cls, "TApplication");

  // Hooks run in the order added; the first to answer true consumes the
  // message and its Result is what the sender gets.
  std::vector<std::string> seen;
  int a = 0, b = 0;
  Application->HookMainWindow(&a, [&](TMessage& m) {
    if (m.Msg == WM_USER + 1) seen.push_back("a");
    return false;
  });
  Application->HookMainWindow(&b, [&](TMessage& m) {
    if (m.Msg != WM_USER + 1) return false;
    seen.push_back("b");
    m.Result = 42;
    return m.WParam == 1;
  });
  EXPECT_EQ(SendMessageW(app, WM_USER + 1, 1, 0), 42);
  EXPECT_EQ(SendMessageW(app, WM_USER + 1, 0, 0), 0);  // not consumed: the window's own answer
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a", "b"}));
  Application->UnhookMainWindow(&b);
  seen.clear();
  EXPECT_EQ(SendMessageW(app, WM_USER + 1, 1, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));

  // Activation of the program arrives as CM_ACTIVATE / CM_DEACTIVATE posted
  // to the application window, once per switch.
  std::vector<UINT> cms;
  Application->HookMainWindow(&b, [&](TMessage& m) {
    if (m.Msg == CM_ACTIVATE || m.Msg == CM_DEACTIVATE) cms.push_back(m.Msg);
    return false;
  });
  TForm f(Application);
  ShowForm(f);
  f.Hide();  // nothing else to activate: the program loses activation
  Application->ProcessMessages();
  EXPECT_EQ(cms, (std::vector<UINT>{CM_ACTIVATE, CM_DEACTIVATE}));
  // A hook may take itself out while it runs.
  Application->HookMainWindow(&cms, [&](TMessage&) {
    Application->UnhookMainWindow(&cms);
    return true;
  });
  EXPECT_EQ(SendMessageW(app, WM_USER + 2, 0, 0), 0);
  Application->UnhookMainWindow(&a);
  Application->UnhookMainWindow(&b);
}

TEST_F(FormsTest, CopyDataCarriesItsBytesToTheReceiver) {
  HWND app = Application->Handle();
  std::string got;
  Application->HookMainWindow(&got, [&](TMessage& m) {
    if (m.Msg != WM_COPYDATA) return false;
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
    got.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    m.Result = LRESULT(cds->dwData);
    return true;
  });
  char text[] = "preview";
  COPYDATASTRUCT cds{7, 7, text};
  EXPECT_EQ(SendMessageW(app, WM_COPYDATA, 0, LPARAM(&cds)), 7);
  EXPECT_EQ(got, "preview");
  Application->UnhookMainWindow(&got);
  EXPECT_EQ(WM_DWMSENDICONICTHUMBNAIL, 0x0323u);
  EXPECT_EQ(WM_DWMSENDICONICLIVEPREVIEWBITMAP, 0x0326u);
}

TEST_F(FormsTest, OnDestroySeesTheDerivedFormWhole) {
  std::vector<std::string> seen;
  auto watch = [&](NotesForm* f) {
    f->OnDestroy = [&seen](TObject* Sender) {
      auto* form = dynamic_cast<NotesForm*>(Sender);
      seen.push_back(form ? form->Notes.at(0) : "gone");
    };
  };
  // Freed directly, and freed with its owner.
  NotesForm* alone = new NotesForm(nullptr);
  watch(alone);
  delete alone;
  auto owner = std::make_unique<TComponent>(nullptr);
  watch(new NotesForm(owner.get()));
  owner.reset();
  // Out of scope: once, from the form's own part.
  {
    NotesForm local(nullptr);
    local.OnDestroy = [&seen](TObject*) { seen.push_back("local"); };
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"unsaved", "unsaved", "local"}));
}

// Whatever serves a form's window (a replaced window procedure, OnDestroy)
// must be able to tell that the form is going while its window is destroyed.
TEST_F(FormsTest, AFormIsMarkedGoingBeforeOnDestroyAndItsWindowsLastMessages) {
  auto* form = new TForm(nullptr);
  form->HandleNeeded();
  std::vector<std::string> seen;
  auto going = [form] { return (form->ComponentState() & csDestroying) ? "going" : "alive"; };
  form->OnDestroy = [&](TObject*) { seen.push_back(std::string("OnDestroy ") + going()); };
  TWndMethod previous = form->WindowProc;
  form->WindowProc = [&, previous](TMessage& m) {
    if (m.Msg == WM_DESTROY) seen.push_back(std::string("WM_DESTROY ") + going());
    previous(m);
  };
  EXPECT_FALSE(form->ComponentState() & csDestroying);
  delete form;
  EXPECT_EQ(seen, (std::vector<std::string>{"OnDestroy going", "WM_DESTROY going"}));
}

TEST_F(FormsTest, ReplacedWindowProcSeesMessagesAndCanBeRestored) {
  TForm form(nullptr);
  std::vector<UINT> seen;
  TWndMethod saved = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == WM_NCHITTEST) {
      m.Result = HTCAPTION;  // answered without the form
      return;
    }
    saved(m);
  };
  form.Show();
  EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_CREATE)), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), UINT(WM_SHOWWINDOW)), seen.end());
  RECT r;
  GetWindowRect(form.Handle(), &r);
  const LPARAM centre = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageW(form.Handle(), WM_NCHITTEST, 0, centre), HTCAPTION);
  form.WindowProc = saved;
  seen.clear();
  EXPECT_EQ(SendMessageW(form.Handle(), WM_NCHITTEST, 0, centre), HTCLIENT);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(TWinControl::FindControl(form.Handle()), &form);
}

TEST_F(FormsTest, FormStateTellsWhileTheFormIsBeingShownOrHiddenAndWhileModal) {
  TForm form(nullptr);
  // What the form's state said when each event or window message came.
  std::vector<std::pair<std::string, TFormState>> seen;
  form.OnShow = [&](TObject*) { seen.emplace_back("show", form.FormState()); };
  form.OnHide = [&](TObject*) { seen.emplace_back("hide", form.FormState()); };
  TWndMethod saved = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_SHOWWINDOW) seen.emplace_back(m.WParam ? "shown" : "hidden", form.FormState());
    saved(m);
  };
  form.HandleNeeded();
  EXPECT_TRUE(form.FormState().Empty());
  form.Show();
  EXPECT_TRUE(form.FormState().Empty());
  form.SetVisible(false);
  EXPECT_TRUE(form.FormState().Empty());
  const std::vector<std::string> order{"show", "shown", "hide", "hidden"};
  ASSERT_EQ(seen.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(seen[i].first, order[i]);
    EXPECT_EQ(seen[i].second, TFormState{fsShowing}) << order[i];
  }
  // A modal form: fsModal for as long as its loop runs, fsShowing only while it appears.
  seen.clear();
  form.OnShow = [&](TObject*) {
    seen.emplace_back("show", form.FormState());
    PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
  };
  form.OnCloseQuery = [&](TObject*, bool&) { seen.emplace_back("closequery", form.FormState()); };
  form.ShowModal();
  EXPECT_TRUE(form.FormState().Empty());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].second, (TFormState{fsShowing, fsModal}));
  const auto query = std::find_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == "closequery"; });
  ASSERT_NE(query, seen.end());
  EXPECT_EQ(query->second, TFormState{fsModal});
}

TEST_F(FormsTest, BorderStylesPositionAndStayOnTop) {
  TForm tool(nullptr);
  tool.SetBorderStyle(bsToolWindow);
  tool.SetBorderIcons(TBorderIcons{biSystemMenu});
  tool.SetFormStyle(fsStayOnTop);
  tool.SetPosition(poScreenCenter);
  tool.SetClientWidth(160);
  tool.SetClientHeight(120);
  TForm plain(nullptr);
  plain.Show();
  tool.Show();
  plain.BringToFront();
  HWND h = tool.Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  const LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX), LONG_PTR(WS_CAPTION | WS_SYSMENU));
  EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_EQ(tool.ClientWidth(), 160);
  EXPECT_EQ(tool.ClientHeight(), 120);
  // Centred on the 1024 x 768 screen of the headless backend.
  EXPECT_EQ(tool.Left(), (1024 - tool.Width()) / 2);
  EXPECT_EQ(tool.Top(), (768 - tool.Height()) / 2);
  EXPECT_EQ(GetTopWindow(nullptr), h);  // stays above the plain form brought to front
  EXPECT_EQ(Screen->MonitorCount(), 1);
  EXPECT_TRUE(Screen->Monitors(0).Primary);
}

TEST_F(FormsTest, OnPaintDrawsOnTheFormCanvas) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 50, 40);
  form.OnPaint = [&](TObject*) {
    form.Canvas()->Brush()->SetColor(clRed);
    EXPECT_TRUE(form.Canvas()->FillRect(Rect(0, 0, 10, 10)));
  };
  form.SetColor(clWhite);
  form.Show();
  Application->ProcessMessages();
  EXPECT_EQ(SurfacePixel(form.Handle(), 5, 5), RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(form.Handle(), 20, 20), RGB(255, 255, 255));
}

TEST_F(FormsTest, RunServesWorkerCallsUntilTerminate) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  TThreadID servedOn = 0;
  TAnonymousThread worker([&] {
    CallInMainThread([&] { servedOn = GetCurrentThreadId(); });
    CallInMainThread([&] { Application->Terminate(); });
  });
  Application->Run();
  worker.WaitFor();
  EXPECT_EQ(servedOn, MainThreadID());
  EXPECT_TRUE(Application->Terminated());
  delete main;
}

TEST_F(FormsTest, TerminateInsideNestedProcessMessagesEndsRun) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  std::vector<UINT> seen;
  Application->OnMessage = [&](MSG& m, bool& handled) {
    if (m.message == WM_USER + 1) {
      seen.push_back(m.message);
      PostMessageW(main->Handle(), WM_USER + 2, 0, 0);
      Application->ProcessMessages();
      handled = true;
    } else if (m.message == WM_USER + 2) {
      seen.push_back(m.message);
      Application->Terminate();
      handled = true;
    }
  };
  main->Show();
  PostMessageW(main->Handle(), WM_USER + 1, 0, 0);
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  delete main;
}

TEST_F(FormsTest, NestedWaitsRunTheMessageFilterAndTheQuitRequestEndsTheApplication) {
  TForm form(nullptr);
  form.Show();
  int filtered = 0;
  Application->OnMessage = [&](MSG& m, bool&) { filtered += m.message == WM_USER; };
  PostMessageW(form.Handle(), WM_USER, 0, 0);
  TAnonymousThread worker([] { PostQuitMessage(0); });
  worker.WaitFor();  // a main-thread wait: pending messages are handled meanwhile
  ProcessPendingMessages();
  EXPECT_EQ(filtered, 1);
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormsTest, ExceptionsFromHandlersGoToTheErrorBox) {
  TForm form(nullptr);
  Application->SetTitle("Tarnwick");
  form.OnResize = [](TObject*) { throw Exception("Size refused"); };
  form.SetBounds(0, 0, 300, 200);
  form.Show();
  form.SetWidth(310);  // the exception stays inside the window procedure
  ASSERT_FALSE(Headless().MessageBoxes().empty());
  EXPECT_EQ(Headless().MessageBoxes().back().Text, "Size refused.");
  EXPECT_EQ(Headless().MessageBoxes().back().Caption, "Tarnwick");
  // Any box shown without a caption goes by the title too; "Error" while there is none.
  MessageBoxW(nullptr, "Plain", nullptr, MB_OK);
  EXPECT_EQ(Headless().MessageBoxes().back().Caption, "Tarnwick");
  Application->SetTitle("");
  MessageBoxW(nullptr, "Plain", nullptr, MB_OK);
  EXPECT_EQ(Headless().MessageBoxes().back().Caption, "Error");
  Application->SetTitle("Tarnwick");
  Headless().ClearMessageBoxes();
  // From the loop itself (a queued main-thread call that throws).
  TForm* main = nullptr;
  Application->CreateForm(main);
  QueueInMainThread([] { throw Exception("Queued failure"); });
  QueueInMainThread([] { Application->Terminate(); });
  Application->Run();
  ASSERT_EQ(Headless().MessageBoxes().size(), 1u);
  EXPECT_EQ(Headless().MessageBoxes()[0].Text, "Queued failure.");
  delete main;
}

TEST_F(FormsTest, IdleLoopTellsControlsWhenTheMouseEntersAndLeaves) {
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 50, 50);
  form.Show();
  std::vector<UINT> seen;
  TWndMethod saved = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_MOUSEENTER || m.Msg == CM_MOUSELEAVE) seen.push_back(m.Msg);
    saved(m);
  };
  Application->OnIdle = [](TObject*, bool& done) { done = false; };  // idle without waiting
  Application->ProcessMessages();
  SetCursorPos(10, 10);
  Application->HandleMessage();
  Application->HandleMessage();
  SetCursorPos(500, 500);
  Application->HandleMessage();
  EXPECT_EQ(seen, (std::vector<UINT>{CM_MOUSEENTER, CM_MOUSELEAVE}));
  form.WindowProc = saved;
}

TEST_F(FormsTest, ShowModalDisablesOtherFormsAndKeepsTheCloseQueryRule) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->Show();
  TForm dialog(nullptr);
  std::atomic<int> asked{0};
  dialog.OnCloseQuery = [&](TObject*, bool& can) { can = ++asked > 1; };  // refuses the first close
  bool mainDisabledMeanwhile = false;
  TAnonymousThread worker([&] {
    // A worker's call is served inside the modal loop.
    CallInMainThread([&] { mainDisabledMeanwhile = !IsWindowEnabled(main->Handle()); });
    CallInMainThread([&] { SendMessageW(dialog.Handle(), WM_CLOSE, 0, 0); });  // refused
    while (asked.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CallInMainThread([&] { dialog.SetModalResult(mrOk); });
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  worker.WaitFor();
  EXPECT_TRUE(mainDisabledMeanwhile);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  EXPECT_EQ(GetActiveWindow(), main->Handle());
  delete main;
}

TEST_F(FormsTest, GraphicChildrenPaintInTheParentAndGetItsMouse) {
  struct TSwatch : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    void Paint() override {
      Canvas()->Brush()->SetColor(clBlue);
      EXPECT_TRUE(Canvas()->FillRect(Rect(0, 0, Width(), Height())));
    }
  };
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetBounds(0, 0, 60, 60);
  form.SetColor(clWhite);
  auto* swatch = new TSwatch(&form);
  swatch->SetBounds(10, 10, 20, 20);
  swatch->SetParent(&form);
  std::vector<TPoint> downs;
  int clicks = 0;
  swatch->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int x, int y) { downs.push_back(TPoint(x, y)); };
  swatch->OnClick = [&](TObject*) { ++clicks; };
  form.Show();
  Application->ProcessMessages();
  EXPECT_EQ(SurfacePixel(form.Handle(), 15, 15), RGB(0, 0, 255));
  EXPECT_EQ(SurfacePixel(form.Handle(), 35, 35), RGB(255, 255, 255));
  InjectMouseButton(TMouseButton::Left, true, 12, 14);
  InjectMouseButton(TMouseButton::Left, false, 13, 14);
  InjectMouseButton(TMouseButton::Left, true, 40, 40);  // beside it: the form's own
  InjectMouseButton(TMouseButton::Left, false, 40, 40);
  Application->ProcessMessages();
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], TPoint(2, 4));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace

TEST_F(FormsTest, PaintToDrawsTheControlAndItsChildrenAtAPoint) {
  TForm form(nullptr);
  form.SetColor(clRed);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBevelOuter(bvNone);
  panel->SetColor(clBlue);
  panel->SetBounds(10, 10, 30, 20);
  ShowForm(form, 100, 80);
  TBitmap out(120, 100);
  out.Canvas()->Brush()->SetColor(clWhite);
  EXPECT_TRUE(out.Canvas()->FillRect(Rect(0, 0, 120, 100)));
  ASSERT_TRUE(form.PaintTo(out.Canvas()->Handle(), 5, 7));
  EXPECT_EQ(out.Canvas()->Pixels(2, 2), clWhite);
  EXPECT_EQ(out.Canvas()->Pixels(6, 8), clRed);
  EXPECT_EQ(out.Canvas()->Pixels(5 + 20, 7 + 15), clBlue);
  EXPECT_EQ(out.Canvas()->Pixels(5 + 99, 7 + 79), clRed);
  EXPECT_EQ(out.Canvas()->Pixels(5 + 100, 7 + 80), clWhite);
}

TEST_F(FormsTest, AGraphicChildFreeingOrAddingSiblingsAsItPaintsLeavesTheParentsPaintWhole) {
  // A child's paint runs the program's code: the first child frees the last one, or adds four more
  // (more than the list had room for); the parent's walk over its children must neither reach the
  // freed one nor read a list that moved.
  struct TSwatch : TGraphicControl {
    using TGraphicControl::TGraphicControl;
    std::function<void()> OnPainted;
    int Paints = 0;
    void Paint() override {
      ++Paints;
      Canvas()->Brush()->SetColor(clBlue);
      EXPECT_TRUE(Canvas()->FillRect(Rect(0, 0, Width(), Height())));
      if (OnPainted) OnPainted();
    }
  };
  for (const bool adding : {false, true}) {
    SCOPED_TRACE(adding ? "adding" : "freeing");
    TForm form(nullptr);
    form.SetBorderStyle(bsNone);
    form.SetColor(clWhite);
    TSwatch* swatches[3];
    for (int i = 0; i < 3; ++i) {
      swatches[i] = new TSwatch(&form);
      swatches[i]->SetBounds(5 + 20 * i, 5, 15, 15);
      swatches[i]->SetParent(&form);
    }
    bool done = false;
    swatches[0]->OnPainted = [&] {
      if (done) return;
      done = true;
      if (!adding) {
        delete swatches[2];
        return;
      }
      for (int i = 0; i < 4; ++i) {
        auto* added = new TSwatch(&form);
        added->SetBounds(5 + 20 * i, 30, 15, 15);
        added->SetParent(&form);
      }
    };
    ShowForm(form, 80, 60);
    Application->ProcessMessages();
    ASSERT_TRUE(done);
    EXPECT_EQ(form.ControlCount(), adding ? 7 : 2);
    EXPECT_GE(swatches[1]->Paints, 1);
    TBitmap out(80, 60);
    ASSERT_TRUE(form.PaintTo(out.Canvas()->Handle(), 0, 0));
    EXPECT_EQ(out.Canvas()->Pixels(30, 10), clBlue);
    EXPECT_EQ(out.Canvas()->Pixels(50, 10), adding ? clBlue : clWhite);
    EXPECT_EQ(out.Canvas()->Pixels(70, 35), adding ? clBlue : clWhite);
  }
}

TEST_F(FormsTest, AChildFreeingASiblingAsItHearsOfAFocusChangeOrADialogKeyLeavesTheWalkWhole) {
  // A form tells each of its children of a focus change, and offers each a dialog key; a child's
  // answer runs the program's code, which here frees a later sibling, in the walk itself or in a
  // walk nested in it. The child freed is passed over by both walks; the rest still hear.
  enum Frees { Sibling, SiblingInANestedWalk };
  struct Trigger {
    const char* what;
    UINT msg;
    std::function<void(TEdit*)> run;  // what the user does (the focus is on the first edit)
    std::function<void(TForm&, TEdit*)> again;  // the program sends it once more
  };
  const Trigger triggers[] = {
      {"focus moves", CM_FOCUSCHANGED, [](TEdit* other) { other->SetFocus(); },
       [](TForm& f, TEdit* e) { f.Perform(CM_FOCUSCHANGED, 0, LPARAM(e)); }},
      {"Escape pressed", CM_DIALOGKEY,
       [](TEdit*) {
         InjectKey(VK_ESCAPE, true);
         InjectKey(VK_ESCAPE, false);
         Application->ProcessMessages();
       },
       [](TForm& f, TEdit*) { f.Perform(CM_DIALOGKEY, VK_ESCAPE, 0); }},
  };
  for (const Trigger& t : triggers)
    for (const Frees frees : {Sibling, SiblingInANestedWalk}) {
      SCOPED_TRACE(testing::Message() << t.what << ", frees " << int(frees));
      const auto form = std::make_unique<TForm>(nullptr);
      auto* edit = new TEdit(form.get());
      edit->SetParent(form.get());
      edit->SetBounds(0, 0, 80, 20);
      // The first panel frees the second; the third comes after both.
      TPanel* panels[3];
      int heard[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        panels[i] = new TPanel(form.get());
        panels[i]->SetParent(form.get());
        panels[i]->SetBounds(0, 30 + 30 * i, 80, 20);
        panels[i]->WindowProc = [&heard, i, &t, own = panels[i]->WindowProc](TMessage& M) {
          heard[i] += M.Msg == t.msg;
          own(M);
        };
      }
      auto* other = new TEdit(form.get());
      other->SetParent(form.get());
      other->SetBounds(0, 120, 80, 20);
      TPanel* c = panels[1];
      bool armed = false, nested = false, done = false;
      TWndMethod own = panels[0]->WindowProc;
      panels[0]->WindowProc = [&, own](TMessage& M) {
        own(M);
        if (M.Msg != t.msg || !armed || done) return;
        if (frees == SiblingInANestedWalk && !nested) {
          nested = true;
          t.again(*form, edit);
          return;
        }
        done = true;
        delete c;
      };
      form->SetBorderStyle(bsNone);
      form->SetBounds(0, 0, 100, 160);
      form->Show();
      SetActiveWindow(form->Handle());
      Application->ProcessMessages();
      ASSERT_TRUE(edit->Focused());
      heard[0] = heard[2] = 0;
      armed = true;
      t.run(other);
      ASSERT_TRUE(done);
      EXPECT_EQ(heard[0], frees == SiblingInANestedWalk ? 2 : 1);
      // The child after the freed one hears in each walk.
      EXPECT_EQ(heard[2], heard[0]);
      EXPECT_EQ(form->ControlCount(), 4);
    }
}

// A form is freed by one of its children as the form tells them of a focus change (by a click on an
// edit or by the program's SetFocus): the control that took the focus goes with the form, and nothing of
// either is touched afterwards. The child lives on elsewhere (the program owns it).
TEST_F(FormsTest, AFormFreedByItsChildAsItHearsOfAFocusChangeEndsTheFocusMoveWhole) {
  const std::pair<const char*, std::function<void(TEdit*)>> moves[] = {
      {"a click", [](TEdit* e) { ClickControlAt(e, TPoint(5, 5)); }},
      {"SetFocus", [](TEdit* e) { e->SetFocus(); }},
  };
  for (const auto& [how, move] : moves) {
    SCOPED_TRACE(how);
    auto* form = new TForm(nullptr);
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(0, 0, 80, 20);
    auto* other = new TEdit(form);
    other->SetParent(form);
    other->SetBounds(0, 30, 80, 20);
    int entered = 0;
    other->OnEnter = [&entered](TObject*) { ++entered; };
    const auto freer = std::make_unique<TPanel>(nullptr);
    freer->SetParent(form);
    freer->SetBounds(0, 60, 80, 20);
    bool armed = false;
    freer->WindowProc = [&armed, &form, own = freer->WindowProc](TMessage& M) {
      own(M);
      if (M.Msg == CM_FOCUSCHANGED && armed) delete std::exchange(form, nullptr);
    };
    ShowForm(*form, 100, 100);
    edit->SetFocus();
    ASSERT_TRUE(edit->Focused());
    armed = true;
    move(other);
    Application->ProcessMessages();
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(entered, 0);
    EXPECT_EQ(freer->Parent(), nullptr);
  }
}

// A child whose program code frees a later sibling while the parent lays its children out (anchored or
// docked) or lets them go at its end: the freed sibling is passed over, and the one after it is still
// laid out, or let go.
TEST_F(FormsTest, AChildFreeingASiblingAsItsParentLaysThemOutOrEndsLeavesTheWalkWhole) {
  // A panel that tells when it loses its parent (a control class of the program's).
  struct TLeavingPanel : TPanel {
    using TPanel::TPanel;
    std::function<void()> OnParentGone;
    void SetParent(TWinControl* AParent) override {
      TPanel::SetParent(AParent);
      if (!AParent && OnParentGone) OnParentGone();
    }
  };
  enum When { Anchored, Docked, ParentEnds };
  for (When when : {Anchored, Docked, ParentEnds}) {
    SCOPED_TRACE(testing::Message() << "case " << int(when));
    auto* form = new TForm(nullptr);
    form->SetBorderStyle(bsNone);
    form->SetBounds(0, 0, 200, 200);
    // At its end the form frees what it owns: here the panels are the program's.
    TLeavingPanel* panels[3];
    for (int i = 0; i < 3; ++i) {
      panels[i] = new TLeavingPanel(when == ParentEnds ? nullptr : form);
      panels[i]->SetParent(form);
      panels[i]->SetBounds(0, 30 * i, 100, 20);
      if (when == Anchored) panels[i]->SetAnchors(TAnchors{akLeft, akTop, akRight});
      if (when == Docked) panels[i]->SetAlign(alTop);
    }
    TLeavingPanel* second = panels[1];
    auto freeSecond = [&] { delete std::exchange(second, nullptr); };
    bool armed = false;
    panels[0]->WindowProc = [&armed, freeSecond, own = panels[0]->WindowProc](TMessage& M) {
      own(M);
      if (M.Msg == WM_SIZE && armed) {
        armed = false;
        freeSecond();
      }
    };
    form->Show();
    Application->ProcessMessages();
    if (when == ParentEnds) {
      panels[0]->OnParentGone = freeSecond;
      delete form;
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(panels[2]->Parent(), nullptr);
      delete panels[0];
      delete panels[2];
      continue;
    }
    armed = true;
    form->SetBounds(0, 0, 260, 200);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(form->ControlCount(), 2);
    // The third panel took the new width; docked, it moved up under the first.
    EXPECT_EQ(panels[2]->Width(), when == Anchored ? 160 : 260);
    if (when == Docked) {
      EXPECT_EQ(panels[2]->Top(), panels[0]->Height());
    }
    delete form;
  }
}

// A form resized through its window lays out a panel filling it, and the panel its two children (anchored
// or docked); the first child's program code frees the panel, or the whole form, as it is moved: the layout
// stops there and nothing freed is touched. The same for a page control filling the form, whose first
// page frees the next page (the pages after it are still laid out) or the page control.
TEST_F(FormsTest, AChildFreeingItsParentOrItsFormAsTheyLayItOutEndsTheLayoutWhole) {
  enum Frees { Parent, Form, NextPage, PageControl };
  struct Case {
    const char* name;
    bool docked;
    Frees frees;
  };
  const Case cases[] = {
      {"anchored child frees its panel", false, Parent}, {"anchored child frees the form", false, Form},
      {"docked child frees its panel", true, Parent},    {"docked child frees the form", true, Form},
      {"page frees the next page", false, NextPage},     {"page frees its page control", false, PageControl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = new TForm(nullptr);
    form->SetBorderStyle(bsNone);
    form->SetBounds(10, 10, 300, 200);
    TWinControl* parent = nullptr;
    TWinControl* kids[3] = {};
    if (c.frees == Parent || c.frees == Form) {
      parent = new TPanel(form);
      for (int i = 0; i < 2; ++i) {
        kids[i] = new TPanel(form);
        kids[i]->SetParent(parent);
        kids[i]->SetBounds(0, 30 * i, 100, 20);
        if (c.docked) kids[i]->SetAlign(alTop);
        else kids[i]->SetAnchors(TAnchors{akLeft, akTop, akRight});
      }
    } else {
      auto* pc = new TPageControl(form);
      parent = pc;
      for (auto*& k : kids) {
        auto* page = new TTabSheet(form);
        page->SetPageControl(pc);
        k = page;
      }
    }
    parent->SetParent(form);
    parent->SetAlign(alClient);
    bool armed = false;
    kids[0]->WindowProc = [&, frees = c.frees, own = kids[0]->WindowProc](TMessage& M) {
      own(M);
      if (M.Msg != WM_SIZE || !armed) return;
      armed = false;
      if (frees == Form) delete std::exchange(form, nullptr);
      else if (frees == NextPage) delete std::exchange(kids[1], nullptr);
      else delete std::exchange(parent, nullptr);
    };
    form->Show();
    Application->ProcessMessages();
    armed = true;
    MoveWindow(form->Handle(), 10, 10, 380, 220, TRUE);
    Application->ProcessMessages();
    EXPECT_FALSE(armed);
    if (c.frees == Form) {
      EXPECT_EQ(form, nullptr);
      continue;
    }
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Width(), 380);
    if (c.frees == NextPage) {
      // The third page still took the page control's new display area.
      EXPECT_EQ(kids[1], nullptr);
      EXPECT_EQ(kids[2]->Width(), kids[0]->Width());
      EXPECT_EQ(kids[2]->Height(), kids[0]->Height());
    } else {
      EXPECT_EQ(parent, nullptr);
      EXPECT_EQ(form->ControlCount(), 0);
    }
    delete form;
  }
}

// A child's window, made with its parent's, runs the program's code as it is made and shown, which frees
// that parent or the form: making the windows ends with what went, and the rest shows.
TEST_F(FormsTest, AChildFreeingItsParentOrItsFormAsItsWindowIsMadeEndsTheMakingWhole) {
  for (const bool freesForm : {false, true}) {
    SCOPED_TRACE(freesForm ? "frees the form" : "frees its panel");
    auto* form = new TForm(nullptr);
    form->SetBorderStyle(bsNone);
    form->SetBounds(10, 10, 300, 200);
    TWinControl* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(0, 0, 200, 100);
    auto* kid = new TPanel(form);
    kid->SetParent(panel);
    kid->SetBounds(0, 0, 50, 20);
    auto* sibling = new TPanel(form);
    sibling->SetParent(form);
    sibling->SetBounds(0, 120, 50, 20);
    int made = 0;
    kid->WindowProc = [&, own = kid->WindowProc](TMessage& M) {
      own(M);
      if (M.Msg != CM_SHOWINGCHANGED || made++ > 0) return;
      if (freesForm) delete std::exchange(form, nullptr);
      else delete std::exchange(panel, nullptr);
    };
    form->Show();
    Application->ProcessMessages();
    EXPECT_EQ(made, 1);
    if (freesForm) {
      EXPECT_EQ(form, nullptr);
      continue;
    }
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(panel, nullptr);
    EXPECT_EQ(form->ControlCount(), 1);
    EXPECT_TRUE(sibling->HandleAllocated() && IsWindowVisible(sibling->Handle()));
    delete form;
  }
}

// The page shown changes, picked by the program or by a click on its tab; the page hidden frees the last
// page or the page control as it is hidden: the change passes over the page freed, or ends with the control.
TEST_F(FormsTest, APageFreeingAnotherPageOrItsControlAsThePagesChangeEndsTheChangeWhole) {
  enum How { ByProgram, ByTab };
  for (How how : {ByProgram, ByTab})
    for (bool freesControl : {false, true}) {
      SCOPED_TRACE(testing::Message() << (how == ByTab ? "by the tab, " : "by the program, ")
                                      << (freesControl ? "frees the page control" : "frees the last page"));
      auto* form = new TForm(nullptr);
      form->SetBorderStyle(bsNone);
      form->SetBounds(10, 10, 300, 200);
      auto* pc = new TPageControl(form);
      pc->SetParent(form);
      pc->SetAlign(alClient);
      TTabSheet* pages[3];
      for (auto*& p : pages) {
        p = new TTabSheet(form);
        p->SetPageControl(pc);
        p->SetCaption("Page");
      }
      pc->SetActivePage(pages[0]);
      form->Show();
      Application->ProcessMessages();
      bool armed = true;
      pages[0]->WindowProc = [&, own = pages[0]->WindowProc](TMessage& M) {
        own(M);
        if (!armed || M.Msg != CM_VISIBLECHANGED || pages[0]->Visible()) return;
        armed = false;
        if (freesControl) delete std::exchange(pc, nullptr);
        else delete std::exchange(pages[2], nullptr);
      };
      if (how == ByTab) {
        RECT r{};
        SendMessageW(pc->Handle(), TCM_GETITEMRECT, 1, LPARAM(&r));
        ClickControlAt(pc, TPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
      } else {
        pc->SetActivePage(pages[1]);
      }
      Application->ProcessMessages();
      EXPECT_FALSE(armed);
      if (freesControl) {
        EXPECT_EQ(pc, nullptr);
        EXPECT_EQ(form->ControlCount(), 0);
      } else {
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->PageCount(), 2);
        EXPECT_EQ(pc->ActivePage(), pages[1]);
        EXPECT_TRUE(pages[1]->Visible());
        EXPECT_FALSE(pages[0]->Visible());
      }
      delete form;
    }
}

namespace {
// Each page of the two page controls is listed once, by the control that is its parent and its own.
void ExpectPagesListedOnce(std::initializer_list<TPageControl*> Controls, std::initializer_list<TTabSheet*> Pages) {
  for (TTabSheet* p : Pages) {
    int listed = 0;
    for (TPageControl* pc : Controls)
      for (int i = 0; pc && i < pc->PageCount(); ++i)
        if (pc->Pages(i) == p) {
          ++listed;
          EXPECT_EQ(p->PageControl(), pc);
          EXPECT_EQ(p->PageIndex(), i);
        }
    EXPECT_EQ(listed, p->PageControl() ? 1 : 0) << p->Caption();
    EXPECT_EQ(p->Parent(), p->PageControl()) << p->Caption();
  }
}

// A form with two page controls side by side, each the program's to free.
TForm* FormWithTwoPageControls(TPageControl* (&Controls)[2]) {
  auto* form = new TForm(nullptr);
  form->SetBorderStyle(bsNone);
  form->SetBounds(10, 10, 400, 200);
  for (int i = 0; i < 2; ++i) {
    Controls[i] = new TPageControl(nullptr);
    Controls[i]->SetParent(form);
    Controls[i]->SetBounds(200 * i, 0, 200, 200);
  }
  return form;
}
}  // namespace

// A page moved to a second page control and back is listed by one control at a time, is shown and
// painted when its tab is clicked, and the two controls and the page end in any order.
TEST_F(FormsTest, APageMovedToAnotherPageControlAndBackBelongsToOneAndEndsInAnyOrder) {
  enum Ends { FirstControlFirst, SecondControlFirst, PageFirst };
  for (Ends ends : {FirstControlFirst, SecondControlFirst, PageFirst}) {
    SCOPED_TRACE(testing::Message() << "end order " << int(ends));
    TPageControl* pcs[2];
    auto* form = FormWithTwoPageControls(pcs);
    // The pages are the program's: they outlive the controls.
    auto* moved = new TTabSheet(nullptr);
    auto* stays = new TTabSheet(nullptr);
    auto* other = new TTabSheet(nullptr);
    moved->SetCaption("moved");
    stays->SetCaption("stays");
    other->SetCaption("other");
    moved->SetColor(clRed);
    moved->SetPageControl(pcs[0]);
    stays->SetPageControl(pcs[0]);
    other->SetPageControl(pcs[1]);
    form->Show();
    Application->ProcessMessages();
    ASSERT_EQ(pcs[0]->ActivePage(), moved);

    moved->SetParent(pcs[1]);
    ExpectPagesListedOnce({pcs[0], pcs[1]}, {moved, stays, other});
    EXPECT_EQ(pcs[0]->ActivePage(), stays);
    EXPECT_TRUE(stays->Visible());
    EXPECT_EQ(pcs[1]->ActivePage(), other);
    EXPECT_FALSE(moved->Visible());

    moved->SetPageControl(pcs[0]);
    ExpectPagesListedOnce({pcs[0], pcs[1]}, {moved, stays, other});
    EXPECT_EQ(pcs[0]->PageCount(), 2);
    EXPECT_EQ(pcs[1]->PageCount(), 1);
    Application->ProcessMessages();

    RECT r{};
    ASSERT_TRUE(SendMessageW(pcs[0]->Handle(), TCM_GETITEMRECT, 1, LPARAM(&r)));
    ClickControlAt(pcs[0], TPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(pcs[0]->ActivePage(), moved);
    EXPECT_TRUE(moved->Visible());
    EXPECT_FALSE(stays->Visible());
    EXPECT_TRUE(IsWindowVisible(moved->Handle()));
    UpdateWindow(form->Handle());
    Application->ProcessMessages();
    const TPoint mid = moved->ClientToScreen(TPoint(moved->Width() / 2, moved->Height() / 2));
    const TPoint inForm = form->ScreenToClient(mid);
    EXPECT_EQ(SurfacePixel(form->Handle(), inForm.X, inForm.Y), ColorToRGB(clRed));

    switch (ends) {
      case FirstControlFirst:
        delete pcs[0];
        EXPECT_EQ(moved->PageControl(), nullptr);
        EXPECT_EQ(moved->Parent(), nullptr);
        delete pcs[1];
        EXPECT_EQ(other->PageControl(), nullptr);
        break;
      case SecondControlFirst:
        delete pcs[1];
        ExpectPagesListedOnce({pcs[0]}, {moved, stays});
        delete pcs[0];
        break;
      case PageFirst:
        delete moved;
        moved = nullptr;
        ExpectPagesListedOnce({pcs[0], pcs[1]}, {stays, other});
        EXPECT_EQ(pcs[0]->ActivePage(), stays);
        delete pcs[0];
        delete pcs[1];
        break;
    }
    EXPECT_EQ(stays->PageControl(), nullptr);
    delete moved;
    delete stays;
    delete other;
    delete form;
  }
}

// A page moved to another page control shows the next page of the control it leaves; that page's code
// moves the page itself, back or on again, or frees it or its new control. The page ends listed once,
// by the control that is its parent, and nothing freed is touched.
TEST_F(FormsTest, APageWhoseMoveRunsCodeThatMovesOrFreesItEndsListedOnce) {
  enum Does { MovesItOnToo, MovesItBack, FreesIt, FreesTheNewControl };
  for (Does does : {MovesItOnToo, MovesItBack, FreesIt, FreesTheNewControl}) {
    SCOPED_TRACE(testing::Message() << "page code " << int(does));
    TPageControl* pcs[2];
    auto* form = FormWithTwoPageControls(pcs);
    auto* moved = new TTabSheet(nullptr);
    auto* next = new TTabSheet(nullptr);
    moved->SetPageControl(pcs[0]);
    next->SetPageControl(pcs[0]);
    form->Show();
    Application->ProcessMessages();
    bool armed = true;
    next->WindowProc = [&, own = next->WindowProc](TMessage& M) {
      own(M);
      if (!armed || M.Msg != CM_VISIBLECHANGED || !next->Visible()) return;
      armed = false;
      if (does == MovesItOnToo) moved->SetPageControl(pcs[1]);
      else if (does == MovesItBack) moved->SetParent(pcs[0]);
      else if (does == FreesIt) delete std::exchange(moved, nullptr);
      else delete std::exchange(pcs[1], nullptr);
    };
    moved->SetPageControl(pcs[1]);
    EXPECT_FALSE(armed);
    if (moved) ExpectPagesListedOnce({pcs[0], pcs[1]}, {moved, next});
    switch (does) {
      case MovesItOnToo: EXPECT_EQ(moved->PageControl(), pcs[1]); break;
      case MovesItBack: EXPECT_EQ(moved->PageControl(), pcs[0]); break;
      case FreesIt: EXPECT_EQ(pcs[0]->PageCount(), 1); break;
      case FreesTheNewControl: EXPECT_EQ(moved->PageControl(), nullptr); break;
    }
    delete pcs[0];
    delete pcs[1];
    delete moved;
    delete next;
    delete form;
  }
}

TEST_F(FormsTest, AFrameTellsItsOnResizeOfEverySizeChangeButNotOfAMove) {
  TForm form(nullptr);
  ShowForm(form, 300, 200);
  auto* frame = new TFrame(&form);
  frame->SetParent(&form);
  frame->SetBounds(10, 10, 100, 60);
  std::vector<std::pair<int, int>> seen;
  TObject* sender = nullptr;
  frame->OnResize = [&](TObject* S) {
    sender = S;
    seen.emplace_back(frame->Width(), frame->Height());
  };
  frame->SetBounds(10, 10, 120, 60);
  frame->SetBounds(30, 40, 120, 60);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(120, 60));
  frame->SetAlign(alClient);  // follows the form's client area
  form.SetBounds(0, 0, 250, 150);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.back(), std::make_pair(form.ClientWidth(), form.ClientHeight()));
  EXPECT_EQ(sender, frame);
  // The event is published, so definitions can assign it by name.
  seen.clear();
  SetMethodProp(frame, "OnResize", std::any());
  EXPECT_FALSE(IsMethodPropAssigned(frame, "OnResize"));
  frame->SetBounds(0, 0, 90, 90);
  EXPECT_TRUE(seen.empty());
}

TEST_F(FormsTest, AFormThatNeverTakesActivationShowsWithoutIt) {
  TForm main(nullptr), popup(nullptr);
  ShowForm(main);
  popup.SetBorderStyle(bsNone);
  popup.SetBounds(50, 50, 100, 80);
  SetWindowLongPtrW(popup.Handle(), GWL_EXSTYLE, GetWindowLongPtrW(popup.Handle(), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  popup.Show();
  Application->ProcessMessages();
  EXPECT_TRUE(IsWindowVisible(popup.Handle()));
  EXPECT_EQ(GetActiveWindow(), main.Handle());
  // Shown again while visible: still not activated.
  popup.Hide();
  SetWindowPos(popup.Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  popup.SetVisible(true);
  EXPECT_EQ(GetActiveWindow(), main.Handle());
  // Without the style a form is activated when shown.
  TForm plain(nullptr);
  plain.SetBorderStyle(bsNone);
  plain.Show();
  EXPECT_EQ(GetActiveWindow(), plain.Handle());
}

TEST_F(FormsTest, ScreenCursorsNameEachShape) {
  const struct {
    TCursor shape;
    int id;
  } cases[] = {{crDefault, 32512}, {crArrow, 32512}, {crHourGlass, 32514}, {crHandPoint, 32649}};
  for (const auto& c : cases) {
    ::SetCursor(Screen->Cursors(c.shape));
    EXPECT_EQ(Headless().CursorShape(), c.id) << int(c.shape);
  }
  // The screen's own shape still leaves crDefault to the windows.
  Screen->SetCursor(crHandPoint);
  EXPECT_EQ(Screen->CursorHandle(), Screen->Cursors(crHandPoint));
  EXPECT_EQ(Headless().CursorShape(), 32649);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(Screen->CursorHandle(), nullptr);
}

TEST_F(FormsTest, AnotherProgramTakingTheForegroundDeactivatesTheApplication) {
  TForm f(Application);
  int deactivations = 0;
  f.OnDeactivate = [&](TObject*) { ++deactivations; };
  std::vector<UINT> cms;
  Application->HookMainWindow(&cms, [&](TMessage& m) {
    if (m.Msg == CM_ACTIVATE || m.Msg == CM_DEACTIVATE) cms.push_back(m.Msg);
    return false;
  });
  ShowForm(f);
  ASSERT_EQ(GetActiveWindow(), f.Handle());
  Application->ProcessMessages();
  cms.clear();
  InjectApplicationDeactivate();
  Application->ProcessMessages();
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(deactivations, 1);
  EXPECT_EQ(cms, (std::vector<UINT>{CM_DEACTIVATE}));
  EXPECT_TRUE(IsWindowVisible(f.Handle()));
  // A click on the form brings the program back.
  RECT r;
  GetWindowRect(f.Handle(), &r);
  InjectMouseButton(TMouseButton::Left, true, r.left + 20, r.top + 40);
  InjectMouseButton(TMouseButton::Left, false, r.left + 20, r.top + 40);
  Application->ProcessMessages();
  EXPECT_EQ(GetActiveWindow(), f.Handle());
  EXPECT_EQ(cms, (std::vector<UINT>{CM_DEACTIVATE, CM_ACTIVATE}));
  Application->UnhookMainWindow(&cms);
}

TEST_F(FormsTest, AlphaBlendMakesTheWindowLayeredAtItsValueAndOpaqueAgain) {
  TForm form(nullptr);
  // Set before the window exists, applied when it is made.
  form.SetAlphaBlendValue(120);
  form.SetAlphaBlend(true);
  form.SetBounds(10, 10, 200, 100);
  form.Show();
  HWND h = form.Handle();
  auto layered = [&] { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; };
  BYTE alpha = 0;
  DWORD flags = 0;
  EXPECT_TRUE(layered());
  ASSERT_TRUE(GetLayeredWindowAttributes(h, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 120);
  EXPECT_TRUE(flags & LWA_ALPHA);
  form.SetAlphaBlendValue(200);
  GetLayeredWindowAttributes(h, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 200);
  form.SetAlphaBlend(false);
  EXPECT_FALSE(layered());
  EXPECT_EQ(form.AlphaBlendValue(), 200);
  form.SetAlphaBlendValue(90);  // kept for later, the window stays opaque
  EXPECT_FALSE(layered());
  form.SetAlphaBlend(true);
  GetLayeredWindowAttributes(h, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 90);
}

TEST_F(FormsTest, ChangeScaleRescalesAFormWithItsChildrenAndLaysThemOutOnce) {
  TForm form(nullptr);
  form.SetBounds(30, 40, 400, 300);
  auto* top = new TPanel(&form);
  top->SetParent(&form);
  top->SetAlign(alTop);
  top->SetHeight(20);
  auto* box = new TPanel(&form);
  box->SetParent(&form);
  box->SetBounds(8, 10, 100, 50);
  box->Font()->SetHeight(-12);  // a font of its own
  box->Constraints()->SetMinWidth(50);
  auto* inner = new TPanel(&form);
  inner->SetParent(box);
  inner->SetBounds(3, 3, 10, 10);
  form.Show();
  const int client = form.ClientWidth();

  form.ChangeScale(150, 100);
  EXPECT_EQ(form.BoundsRect(), TRect(30, 40, 630, 490));  // a form keeps its place
  EXPECT_EQ(top->Height(), 30);
  EXPECT_EQ(top->Width(), form.ClientWidth());  // laid out again at the new size
  EXPECT_GT(form.ClientWidth(), client);
  EXPECT_EQ(box->BoundsRect(), TRect(12, 15, 162, 90));
  EXPECT_EQ(inner->BoundsRect(), TRect(5, 5, 20, 20));  // edges scale, so 3..13 becomes 5..20
  EXPECT_EQ(box->Font()->Height(), -18);
  EXPECT_EQ(box->Constraints()->MinWidth(), 75);

  form.ChangeScale(100, 150);
  EXPECT_EQ(form.BoundsRect(), TRect(30, 40, 430, 340));
  EXPECT_EQ(box->BoundsRect(), TRect(8, 10, 108, 60));
  EXPECT_EQ(box->Font()->Height(), -12);
  form.ChangeScale(100, 100);  // the same scale changes nothing
  EXPECT_EQ(box->BoundsRect(), TRect(8, 10, 108, 60));
}

TEST_F(FormsTest, MainFormMinimisesAndRestoresTheApplicationThroughItsWindow) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->Show();
  std::vector<WPARAM> seen;
  Application->HookMainWindow(&seen, [&seen](TMessage& m) {
    if (m.Msg == WM_SYSCOMMAND) seen.push_back(m.WParam & 0xFFF0);
    return false;
  });
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(Application->Minimized());
  EXPECT_TRUE(IsIconic(main->Handle()));
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(Application->Minimized());
  EXPECT_FALSE(IsIconic(main->Handle()));
  EXPECT_EQ(seen, (std::vector<WPARAM>{SC_MINIMIZE, SC_RESTORE}));
  // Another form minimises itself alone.
  TForm other(nullptr);
  other.Show();
  SendMessageW(other.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(other.Handle()));
  EXPECT_FALSE(Application->Minimized());
  EXPECT_EQ(seen.size(), 2u);
  Application->UnhookMainWindow(&seen);
}
