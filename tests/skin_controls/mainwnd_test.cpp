// The window handler base: taking a foreign window and a framework control
// over and giving them back with their procedure chain, styles, properties and
// scroll bars as before (a message spy at every link of the chain), the skin
// commands the base answers, and the end of a window.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "skin/controls/acEditWnd.h"
#include "skin/controls/acMainWnd.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "tests/platform_win/IdleScript.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/GlowSkin.h"

namespace {

constexpr UINT kProbe = WM_USER + 7;  // the base procedure answers 4242

// Which link of a chain saw which message, in order.
std::vector<std::string> Seen;
int Count(const std::string& link, UINT msg) {
  int n = 0;
  for (const auto& s : Seen) n += s == link + ":" + std::to_string(msg);
  return n;
}
void Log(const std::string& link, UINT msg) { Seen.push_back(link + ":" + std::to_string(msg)); }

LRESULT BaseProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Log("base", m);
  if (m == kProbe) return 4242;
  return DefWindowProcW(w, m, wp, lp);
}

// A subclass at the window level that logs under its name.
struct WndSpy {
  std::string name;
  HWND wnd;
  WNDPROC old = nullptr;
  WNDPROC inst = nullptr;
  WndSpy(HWND w, std::string n) : name(std::move(n)), wnd(w) {
    inst = MakeObjectInstance([this](HWND h, UINT m, WPARAM wp, LPARAM lp) {
      Log(name, m);
      return CallWindowProcW(old, h, m, wp, lp);
    });
    old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(inst))));
  }
  void Unhook() { SetWindowLongPtrW(wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(old))); }
  ~WndSpy() { FreeObjectInstance(inst); }
};

// A handler that logs what reaches it.
class SpyHandler : public TacMainWnd {
 public:
  void acWndProc(TMessage& M) override {
    Log("handler", M.Msg);
    TacMainWnd::acWndProc(M);
  }
};

// A skin made in code: one plain section.
struct CodeSkin {
  TacSkinRecords s;
  explicit CodeSkin(bool active = true) {
    s.CommonSkinData.Active = active;
    const int i = s.AddNewSection("PANEL", -1, 1, 0, TColor(0x336699), 0);
    auto& g = s.gd[size_t(i)];
    g.BorderIndex = g.ImgTL = g.ImgTR = g.ImgBL = g.ImgBR = g.OuterMask = -1;
  }
};

TacSkinParams Section(const String& name, TControl* control = nullptr) {
  TacSkinParams p;
  p.SkinSection = name;
  p.Control = control;
  return p;
}

WNDPROC ProcOf(HWND w) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrW(w, GWLP_WNDPROC)); }

class HandlerBaseTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Seen.clear();
    WNDCLASSEXW wc;
    wc.lpfnWndProc = BaseProc;
    wc.lpszClassName = "ForeignTestWindow";
    RegisterClassExW(&wc);
  }
  // A panel on a shown form whose WindowProc logs as "method".
  TPanel* LoggedPanel(TForm& form) {
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    ShowForm(form);
    TWndMethod own = panel->WindowProc;
    panel->WindowProc = [own](TMessage& m) {
      Log("method", m.Msg);
      own(m);
    };
    return panel;
  }
  HWND Foreign(HWND parent = nullptr, DWORD style = WS_OVERLAPPED | WS_VSCROLL) {
    return CreateWindowExW(0, "ForeignTestWindow", "foreign", style | (parent ? WS_CHILD : 0), 10, 10, 120, 90,
                           parent, nullptr, nullptr, nullptr);
  }
};

// What must come back unchanged when a handler lets a window go.
struct WindowState {
  WNDPROC proc;
  LONG_PTR style, exStyle;
  HANDLE prop;
  SCROLLINFO vert;
  explicit WindowState(HWND w)
      : proc(ProcOf(w)),
        style(GetWindowLongPtrW(w, GWL_STYLE)),
        exStyle(GetWindowLongPtrW(w, GWL_EXSTYLE)),
        prop(GetPropW(w, "OWN")) {
    vert.fMask = SIF_ALL;
    GetScrollInfo(w, SB_VERT, &vert);
  }
  bool operator==(const WindowState& o) const {
    return proc == o.proc && style == o.style && exStyle == o.exStyle && prop == o.prop && vert.nMin == o.vert.nMin &&
           vert.nMax == o.vert.nMax && vert.nPage == o.vert.nPage && vert.nPos == o.vert.nPos;
  }
};

}  // namespace

TEST_F(HandlerBaseTest, ForeignWindowIsTakenOverAndGivenBackIntact) {
  CodeSkin k;
  HWND w = Foreign();
  SetPropW(w, "OWN", HANDLE(0x55));
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 200;
  si.nPage = 50;
  si.nPos = 30;
  SetScrollInfo(w, SB_VERT, &si, FALSE);
  WndSpy before(w, "before");
  const WindowState original(w);

  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL"), false);
  EXPECT_NE(ProcOf(w), original.proc);
  EXPECT_EQ(GetWndSkinData(w), h->SkinData);
  EXPECT_EQ(h->SkinData->SkinIndex, 0);
  EXPECT_EQ(h->Caption, "foreign");

  // Each message once at each link, the base's answer back to the sender.
  EXPECT_EQ(SendMessageW(w, kProbe, 0, 0), 4242);
  EXPECT_EQ(h->ProcessMessage(kProbe, 0, 0), 4242);
  EXPECT_EQ(Count("handler", kProbe), 2);
  EXPECT_EQ(Count("before", kProbe), 2);
  EXPECT_EQ(Count("base", kProbe), 2);

  // A later subclass keeps the handler in the chain: it cannot let go, and stays working.
  {
    WndSpy after(w, "after");
    ReleaseWndHandler(w, false, false, h);
    EXPECT_FALSE(h->Destroyed);
    ASSERT_TRUE(h);
    Seen.clear();
    SendMessageW(w, kProbe, 0, 0);
    EXPECT_EQ(Seen, (std::vector<std::string>{"after:" + std::to_string(kProbe), "handler:" + std::to_string(kProbe),
                                              "before:" + std::to_string(kProbe), "base:" + std::to_string(kProbe)}));
    after.Unhook();
  }

  ReleaseWndHandler(w, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_TRUE(WindowState(w) == original);
  EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
  Seen.clear();
  SendMessageW(w, kProbe, 0, 0);
  EXPECT_EQ(Seen, (std::vector<std::string>{"before:" + std::to_string(kProbe), "base:" + std::to_string(kProbe)}));
  h.reset();
  before.Unhook();
  DestroyWindow(w);
}

TEST_F(HandlerBaseTest, HandlerFreedUnderALaterSubclassLeavesAWorkingChain) {
  CodeSkin k;
  HWND w = Foreign();
  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL"), false);
  WndSpy after(w, "after");
  h.reset();  // cannot leave the chain: its procedure now passes everything on
  Seen.clear();
  EXPECT_EQ(SendMessageW(w, kProbe, 0, 0), 4242);
  EXPECT_EQ(Seen, (std::vector<std::string>{"after:" + std::to_string(kProbe), "base:" + std::to_string(kProbe)}));
  after.Unhook();
  DestroyWindow(w);
}

TEST_F(HandlerBaseTest, FrameworkControlIsTakenOverAndGivenBackIntact) {
  CodeSkin k;
  TForm form(nullptr);
  TPanel* panel = LoggedPanel(form);
  HWND w = panel->Handle();
  WndSpy window(w, "window");
  const WindowState original(w);
  const TControlStyle style = panel->ControlStyle;

  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL", panel), false);
  EXPECT_TRUE(panel->ControlStyle.Contains(csOpaque));
  EXPECT_EQ(ProcOf(w), original.proc);  // the control's WindowProc is what changes
  SendMessageW(w, kProbe, 0, 0);
  panel->Perform(kProbe, 0, 0);
  EXPECT_EQ(Count("window", kProbe), 1);
  EXPECT_EQ(Count("handler", kProbe), 2);
  EXPECT_EQ(Count("method", kProbe), 2);
  // Skin commands through the record reach the handler without the window.
  EXPECT_EQ(SendSkinCommand(w, SKC_GETHANDLER), LRESULT(h.get()));
  EXPECT_EQ(Count("window", WM_SKINCOMMAND), 0);

  ReleaseWndHandler(w, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_TRUE(WindowState(w) == original);
  EXPECT_TRUE(panel->ControlStyle == style);
  EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
  Seen.clear();
  SendMessageW(w, kProbe, 0, 0);
  EXPECT_EQ(Seen, (std::vector<std::string>{"window:" + std::to_string(kProbe), "method:" + std::to_string(kProbe)}));
  h.reset();
  window.Unhook();
}

TEST_F(HandlerBaseTest, EndOfWindowReachesEachLinkOnce) {
  CodeSkin k;
  // A framework control: the handler lets go and the restored WindowProc sees the end once.
  TForm form(nullptr);
  TPanel* panel = LoggedPanel(form);
  HWND pw = panel->Handle();
  WndSpy window(pw, "window");
  auto ph = CreateWndHandler<SpyHandler>(pw, nullptr, &k.s, Section("PANEL", panel), false);
  panel->DestroyHandle();
  EXPECT_TRUE(ph->Destroyed);
  for (UINT m : {WM_DESTROY, WM_NCDESTROY}) {
    EXPECT_EQ(Count("window", m), 1) << m;
    EXPECT_EQ(Count("method", m), 1) << m;
  }
  EXPECT_EQ(Count("handler", WM_DESTROY), 1);
  EXPECT_EQ(Count("handler", WM_NCDESTROY), 0);
  ph.reset();
  EXPECT_FALSE(panel->HandleAllocated());

  // A foreign window: the previous procedure ends the window, then the handler lets go.
  Seen.clear();
  HWND w = Foreign();
  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL"), false);
  DestroyWindow(w);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_EQ(Count("base", WM_DESTROY), 1);
  EXPECT_EQ(Count("base", WM_NCDESTROY), 1);
  EXPECT_EQ(Count("handler", WM_NCDESTROY), 0);
}

// A glow shown around a handled window goes with the window at once.
TEST_F(HandlerBaseTest, GlowOfAHandledWindowGoesWithTheWindow) {
  GlowSkin k;
  HWND w = Foreign();
  auto h = CreateWndHandler<TacMainWnd>(w, nullptr, &k.s, Section("TPANEL"), false);
  TsCommonData* d = h->SkinData;
  ASSERT_EQ(d->SkinIndex, k.sec);
  d->GlowID = ShowGlow(TRect(10, 10, 130, 100), "", "GLOW", 2, 255, nullptr, d);
  ASSERT_GE(d->GlowID, 0);
  const int id = d->GlowID;
  ASSERT_NE(GlowEffects[size_t(id)], nullptr);
  DestroyWindow(w);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_EQ(GlowEffects[size_t(id)], nullptr) << "hidden without its fade";
  h.reset();
  FreeAllGlows(true);
}

TEST_F(HandlerBaseTest, ReleasedHandlerNeverSendsTheEndOfWindowAgain) {
  CodeSkin k;
  HWND w = Foreign();
  WndSpy window(w, "window");
  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL"), false);
  ReleaseWndHandler(w, false, false, h);
  ASSERT_TRUE(h->Destroyed);
  Seen.clear();
  // Nothing lies behind the handler any more: the default end, not a second message to the window.
  h->ProcessMessage(WM_DESTROY, 0, 0);
  h->ProcessMessage(WM_NCDESTROY, 0, 0);
  EXPECT_EQ(Count("window", WM_DESTROY), 0);
  EXPECT_EQ(Count("window", WM_NCDESTROY), 0);
  EXPECT_EQ(Count("base", WM_DESTROY), 0);
  EXPECT_TRUE(IsWindow(w));
  window.Unhook();
  DestroyWindow(w);
}

TEST_F(HandlerBaseTest, BaseAnswersSkinCommands) {
  CodeSkin k;
  HWND w = Foreign();
  auto h = CreateWndHandler<SpyHandler>(w, nullptr, &k.s, Section("PANEL"), false);
  const String section = "PANEL";
  struct Case {
    int cmd;
    LPARAM lp;
    LRESULT want;
  } cases[] = {
      {SKC_ISSKINNED, 0, 1},
      {SKC_GETHANDLER, 0, LRESULT(h.get())},
      {SKC_GETSKINDATA, 0, LRESULT(h->SkinData)},
      {SKC_GETAPPLICATION, 0, LRESULT(Application)},
      {SKC_SETSECTION, 0, 0},
      {SKC_SETSECTION, LPARAM(&section), 1},
      {SKC_GETBGCOLOR, 0, 0x336699},
  };
  for (const Case& c : cases) {
    Seen.clear();
    EXPECT_EQ(SendMessageW(w, WM_SKINCOMMAND, SkinCommandWParam(c.cmd), c.lp), c.want) << c.cmd;
    // Only the background colour asks the previous procedure first.
    EXPECT_EQ(Count("base", WM_SKINCOMMAND), c.cmd == SKC_GETBGCOLOR ? 1 : 0) << c.cmd;
  }
  EXPECT_EQ(h->SkinData->SkinSection(), "PANEL");

  // Text goes through the previous procedure once and is kept; UI-state changes stop at the handler.
  Seen.clear();
  SetWindowTextW(w, "renamed");
  EXPECT_EQ(Count("base", WM_SETTEXT), 1);
  EXPECT_EQ(h->Caption, "renamed");
  SendMessageW(w, WM_UPDATEUISTATE, 0, 0);
  EXPECT_EQ(Count("base", WM_UPDATEUISTATE), 0);

  // With the skin inactive every command goes on to the window's own procedure.
  k.s.CommonSkinData.Active = false;
  Seen.clear();
  EXPECT_EQ(SendMessageW(w, WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 0);
  EXPECT_EQ(Count("base", WM_SKINCOMMAND), 1);
  h.reset();
  DestroyWindow(w);
}

TEST_F(HandlerBaseTest, CacheIsPaintedOverTheParentOnlyWhenThereIsOne) {
  CodeSkin k;
  HWND top = Foreign();
  auto h = CreateWndHandler<TacMainWnd>(top, nullptr, &k.s, Section("PANEL"), false);
  EXPECT_TRUE(PrepareCtrlCache(h->SkinData, top, false));
  EXPECT_TRUE(h->SkinData->BGChanged);  // no parent: nothing to paint over yet

  HWND child = Foreign(top, WS_VISIBLE);
  auto c = CreateWndHandler<TacMainWnd>(child, nullptr, &k.s, Section("PANEL"), false);
  SendSkinCommand(child, SKC_PREPARECACHE);
  EXPECT_FALSE(c->SkinData->BGChanged);
  TBitmap* bmp = c->SkinData->FCacheBmp.get();
  ASSERT_EQ(bmp->Width(), 120);
  EXPECT_EQ(bmp->Canvas()->Pixels(60, 45), TColor(0x336699));
  c.reset();
  h.reset();
  DestroyWindow(top);
}

namespace {
// The base's parameter steps, callable from the tests.
class OpenHandler : public TacMainWnd {
 public:
  using TacMainWnd::RestoreStdParams;
  using TacMainWnd::SetSkinParams;
};
}  // namespace

TEST_F(HandlerBaseTest, ClassErasesWithTheSkinsBrushWhileSkinnedAndWithItsOwnAfter) {
  CodeSkin k;
  k.s.UpdateBrushes();
  ASSERT_NE(k.s.Brushes[0], nullptr);
  HBRUSH own = CreateSolidBrush(0x123456);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = BaseProc;
  wc.lpszClassName = "BrushTestWindow";
  wc.hbrBackground = own;
  RegisterClassExW(&wc);
  auto make = [] {
    return CreateWindowExW(0, "BrushTestWindow", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  };
  HWND a = make(), b = make();
  auto ha = CreateWndHandler<OpenHandler>(a, nullptr, &k.s, Section("PANEL"), false);
  auto hb = CreateWndHandler<OpenHandler>(b, nullptr, &k.s, Section("PANEL"), false);
  ha->SetSkinParams();
  hb->SetSkinParams();  // finds the skin's brush in the class already
  EXPECT_EQ(HBRUSH(GetClassLongPtrW(a, GCLP_HBRBACKGROUND)), k.s.Brushes[0]);
  hb.reset();
  ha.reset();
  EXPECT_EQ(HBRUSH(GetClassLongPtrW(a, GCLP_HBRBACKGROUND)), own);
  DestroyWindow(a);
  DestroyWindow(b);
  DeleteObject(own);
}

TEST_F(HandlerBaseTest, CacheFontOfAWindowTakesTheUsersCharacterSetForAnAnsiFont) {
  CodeSkin k;
  struct Row {
    const char* face;
    BYTE charset, want;
  } rows[] = {{"DejaVu Sans", ANSI_CHARSET, DEFAULT_CHARSET},
              {"MS Shell Dlg 2", ANSI_CHARSET, ANSI_CHARSET},
              {"DejaVu Sans", 238, 238}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.face + std::to_string(r.charset));
    HWND w = CreateWindowExW(0, "STATIC", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    LOGFONT lf;
    lf.lfHeight = -12;
    lf.lfCharSet = r.charset;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", r.face);
    HFONT f = CreateFontIndirect(&lf);
    SendMessageW(w, WM_SETFONT, WPARAM(f), 0);
    auto h = CreateWndHandler<TacMainWnd>(w, nullptr, &k.s, Section("PANEL"), false);
    SelectCacheFont(h.get());
    EXPECT_EQ(h->SkinData->FCacheBmp->Canvas()->Font()->Charset(), r.want);
    h.reset();
    DestroyWindow(w);
    DeleteObject(f);
  }
}

// A later subclass of a framework control keeps the handler's procedure as the
// one it passes on to: called after the handler is freed, that procedure
// reaches the control's own, never the freed handler.
TEST_F(HandlerBaseTest, FrameworkHandlersProcedureKeptByALaterSubclassOutlivesTheHandler) {
  CodeSkin k;
  TForm form(nullptr);
  TPanel* panel = LoggedPanel(form);
  auto h = CreateWndHandler<SpyHandler>(panel->Handle(), nullptr, &k.s, Section("PANEL", panel), false);
  const TWndMethod kept = panel->WindowProc;
  h.reset();
  Seen.clear();
  TMessage m{kProbe, 0, 0, 0};
  kept(m);
  EXPECT_EQ(Seen, std::vector<std::string>{"method:" + std::to_string(kProbe)});
}

namespace {

class OpenSpyHandler : public SpyHandler {
 public:
  using TacMainWnd::SetSkinParams;
};
// Stands in a control's WindowProc chain so that the chain can be checked afterwards.
struct Tagged {
  TWndMethod inner;
  void operator()(TMessage& m) const { inner(m); }
};

}  // namespace

// A handler freed while a form adapter removes all its items leaves the
// control's chain and look alone, unless the manager is taking its skin away
// (then the chain is as before the handler); either way nothing reaches the
// freed handler, and its record and the skin's class brush are gone.
TEST_F(HandlerBaseTest, HandlerFreedWhileTheAdapterRemovesItsItemsKeepsOutOfTheChain) {
  TsSkinManager manager(nullptr);
  manager.CommonSkinData.Active = true;
  const int i = manager.AddNewSection("PANEL", -1, 1, 0, TColor(0x336699), 0);
  manager.gd[size_t(i)].BorderIndex = -1;
  manager.UpdateBrushes();
  TForm form(nullptr);
  TPanel* panel = LoggedPanel(form);
  HWND w = panel->Handle();
  const LONG_PTR brush = GetClassLongPtrW(w, GCLP_HBRBACKGROUND);
  for (bool removingSkin : {false, true}) {
    SCOPED_TRACE(removingSkin ? "the skin is being removed" : "the form's skinning is taken apart");
    panel->WindowProc = Tagged{panel->WindowProc};
    auto h = CreateWndHandler<OpenSpyHandler>(w, nullptr, &manager, Section("PANEL", panel), false);
    h->SetSkinParams();
    ASSERT_NE(GetClassLongPtrW(w, GCLP_HBRBACKGROUND), brush);
    ASSERT_EQ(panel->WindowProc.target<Tagged>(), nullptr);
    AdapterRemovingItems = true;
    manager.SkinRemoving = removingSkin;
    h.reset();
    AdapterRemovingItems = false;
    manager.SkinRemoving = false;
    EXPECT_EQ(panel->WindowProc.target<Tagged>() != nullptr, removingSkin);
    EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
    EXPECT_EQ(GetClassLongPtrW(w, GCLP_HBRBACKGROUND), brush);
    Seen.clear();
    panel->Perform(kProbe, 0, 0);
    EXPECT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 0);
    EXPECT_EQ(Count("handler", kProbe), 0);
    EXPECT_EQ(Count("method", kProbe), 1);
  }
}

// A right click on a skinned control shows its popup menu drawn by the skin:
// the handler hands the menu to the manager's menus before the control shows it,
// on the base's path and on the scrolled-window handlers' own.
TEST_F(HandlerBaseTest, RightClickShowsTheControlsPopupMenuDrawnByTheSkin) {
  TsSkinManager manager(nullptr);
  manager.CommonSkinData.Active = true;
  for (const char* name : {"PANEL", "EDIT"}) {
    const int i = manager.AddNewSection(name, -1, 1, 0, TColor(0x336699), 0);
    manager.gd[size_t(i)].BorderIndex = -1;
  }
  TForm form(nullptr);
  TPanel* panel = LoggedPanel(form);
  auto* memo = new TMemo(&form);
  memo->SetParent(&form);
  memo->SetBounds(200, 20, 150, 100);
  Application->ProcessMessages();
  for (TWinControl* c : {static_cast<TWinControl*>(panel), static_cast<TWinControl*>(memo)}) {
    SCOPED_TRACE(c->ClassName());
    auto* menu = new TPopupMenu(&form);
    auto* item = new TMenuItem(menu);
    item->SetCaption("Item");
    menu->Items()->Add(item);
    c->SetPopupMenu(menu);
    ASSERT_FALSE(menu->OwnerDraw());
    TacHandlerPtr<TacMainWnd> h = c == panel ? MakeHandlerOf<SpyHandler>(c->Handle(), nullptr, &manager,
                                                                          Section("PANEL", c), false)
                                             : MakeHandlerOf<TacEditWnd>(c->Handle(), nullptr, &manager,
                                                                         Section("EDIT", c), false);
    bool shown = false, drawnBySkin = false;
    RECT menuRect{};
    // A utility window made first (a timer's) registers the class the popup list's window shares.
    HWND utility = AllocateHWnd([](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); });
    {
      IdleScript script(PopupListWindow());
      script.steps = {[&] {
        HWND m = FindWindowW("#32768", nullptr);
        shown = m != nullptr;
        if (m) GetWindowRect(m, &menuRect);
        drawnBySkin = menu->OwnerDraw();
        InjectKey(VK_ESCAPE, true);
        InjectKey(VK_ESCAPE, false);
      }};
      const TPoint at = c->ClientToScreen(TPoint(20, 20));
      InjectMouseMove(at.X, at.Y);
      InjectMouseButton(TMouseButton::Right, true, at.X, at.Y);
      Application->ProcessMessages();
      InjectMouseButton(TMouseButton::Right, false, at.X, at.Y);
      Application->ProcessMessages();  // the menu's loop runs in here
    }
    DeallocateHWnd(utility);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(drawnBySkin);
    // The items were measured by the skin: the menu has room for their captions.
    EXPECT_GT(menuRect.right - menuRect.left, 40);
    ReleaseWndHandler(c->Handle(), true, false, h);
  }
}

// A window handler, a speed button's handler and a glow made from a second
// manager let go of it when it is destroyed (each kept the freed manager),
// wherever they lie; the handler's window then paints without a skin.
TEST_F(HandlerBaseTest, HoldersOfASecondManagerLetGoOfItWhenItIsDestroyed) {
  TForm form(nullptr);
  ShowForm(form);
  auto second = std::make_unique<TsSkinManager>(nullptr);
  int sec = -1, glow = -1;
  GlowSkin::Build(*second, sec, glow);
  DefaultManager = nullptr;  // the second manager is not the default one
  HWND w = Foreign();
  auto h = CreateWndHandler<TacMainWnd>(w, nullptr, second.get(), Section("TPANEL"), false);
  auto* button = new TSpeedButton(&form);
  button->SetParent(&form);
  TsCommonData buttonData(nullptr, true);
  buttonData.FOwnerControl = button;
  buttonData.FSkinManager = second.get();
  TacSpeedButtonHandler speed(button, &buttonData, nullptr, "TPANEL", false);
  TacGlowEffect effect;
  effect.SkinManager = second.get();
  using Held = std::function<const TacSkinRecords*()>;
  const std::pair<const char*, Held> holders[] = {
      {"window handler", [&] { return static_cast<const TacSkinRecords*>(h->SkinManager); }},
      {"speed-button handler", [&] { return static_cast<const TacSkinRecords*>(speed.SkinManager); }},
      {"glow", [&] { return static_cast<const TacSkinRecords*>(effect.SkinManager); }}};
  for (const auto& [name, held] : holders) ASSERT_EQ(held(), second.get()) << name;
  second.reset();
  for (const auto& [name, held] : holders) EXPECT_EQ(held(), nullptr) << name;
  EXPECT_FALSE(h->SkinData->Skinned());
  ShowWindow(w, SW_SHOW);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  ReleaseWndHandler(w, false, false, h);
  h.reset();
  DestroyWindow(w);
}
