#pragma once
// The window handler base: an object that takes over the messages of a window
// the library paints without owning its class, answers the skin commands for
// it, keeps its cached background and passes everything else on to the
// procedure that was there before. Three kinds of window are taken over alike:
// a foreign window (its window procedure is replaced), a framework control
// (its WindowProc is replaced) and the form of a form skin provider.
//
// Handlers are made attached through CreateWndHandler and freed through their
// owning pointer (TacHandlerPtr), so that the handler's own overrides still run
// while it lets go. ReleaseWndHandler gives the window back exactly as it was:
// the same procedure, the same properties.
//
// The manager of a handler is the loaded skin it paints from (the same value
// the skin commands carry in LParam).
//
// Calling out (docs/architecture.md §3): taking a window over calls out: the handler's frame is computed
// again and the window repaints, which runs the program's paint code. TacMainWnd::SubclassWindow and Attach
// answer [[nodiscard]] whether the record and the control the handler was made for still live
// (TacMainWnd::TSkinnedWatch); a handler that could not attach lets go of the window without reading what
// went, and CreateWndHandler answers an empty handler, which no caller uses unlooked. Its callers that may go
// with the record (a provider, a frame adapter, a combo's list, the MDI client) watch themselves across the
// call and keep the answer only if they still live; TsSkinProvider::InitScrolls and RefreshScrolls answer the
// same way.
// A handler's Forward (and Inherited<Base>) answers false when the handler, its skin record or its control
// was freed while the message ran; a handler that finds its record gone keeps no pointer to it (later
// messages pass straight to the window's previous procedure). Starting a paint (BeginPaint) calls out, since
// it erases first through the window's own procedure: a handler that paints watches itself across it and ends
// the paint there if it went. A control whose painting runs the program's code per item (a grid's cells,
// platform/vcl/Grids.h) stops painting once that code freed it.
// A skinned control's cache (PrepareCtrlCache, which asks the parent for its background and so runs the
// parent's paint code) answers whether its record and the handler it is given live; the handlers' steps over
// it (PrepareCache, PrepareBackground, RefreshCache, a panel's paint) answer the same.
// BroadcastSkinMessage answers whether the control lives after its children handled the message.
// A handler's AfterCreation and InitOwnSkinData set the record's default section, which tells the control's
// children and the control (TsCommonData::SetSkinSection): they answer whether the record and the control live,
// and Attach lets go of the window when they went.
// Design: docs/skinning.md.
// Forward and Inherited<Base> watch the handler, its record and its control with a TCallOutWatch, which a
// handler's own steps that call out use too (a scroll bar's handler across the bar's moves, which run its
// OnChange). A handler passes a message on only through them, or as its last step: no wrapper drops their
// answer. Messages that come while a handler's control is being destroyed (its capture let go) find the control
// gone: the scroll bar's handler treats its window as a plain one then.
// The status bar's and the tab control's handlers' steps that draw an owner-drawn panel or tab (its OnDrawPanel,
// OnDrawTab) answer whether the handler, its record and the control live, up to their paint messages.

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "platform/vcl/Controls.h"
#include "skin/core/acManagerRef.h"
#include "skin/core/acProcChain.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sSkinRecords.h"

// What the maker of a handler asks of it.
struct TacSkinParams {
  TControl* Control = nullptr;  // the framework control, or nullptr for a foreign window
  String SkinSection;           // empty: the handler's own section
  bool UseSkinColor = true;
  bool UseSkinFontColor = true;
  // Scroll-bar thickness and button length asked for (-1: the skin's).
  int VertScrollSize = -1, HorzScrollSize = -1;
  int VertScrollBtnSize = -1, HorzScrollBtnSize = -1;
};

// Set while a standard dialog's handlers are being made (they paint in dialog mode).
inline bool DlgModeFlag = false;
// Set by a form adapter while it removes all its items (its form's skinning is being taken
// apart): a handler freed meanwhile leaves its control's look as it is, unless the skin itself
// is being removed.
inline bool AdapterRemovingItems = false;
// Set by the skin manager that is the default: makes a window its hot control.
inline std::function<void(HWND)> SetActiveControlProc;

// Passes a window's messages on to the handlers of its controls (a form's
// control adapter is one).
class TacMessageForwarder {
 public:
  virtual ~TacMessageForwarder() = default;
  virtual void WndProc(TMessage& Message) = 0;
};

class TacMainWnd;
struct TacHandlerDeleter {
  void operator()(TacMainWnd* Handler) const;
};
// The owning pointer of a handler.
template <class T = TacMainWnd>
using TacHandlerPtr = std::unique_ptr<T, TacHandlerDeleter>;

class TacMainWnd : public TObject {
 public:
  TacMainWnd() = default;
  ~TacMainWnd() override;
  TacMainWnd(const TacMainWnd&) = delete;
  TacMainWnd& operator=(const TacMainWnd&) = delete;

  // Takes the window over (called once, by CreateWndHandler): the skin record
  // (ASkinData, or one of its own), the saved parameters, the subclassing. False when the program's
  // code that ran meanwhile (the window's repaint) freed the record or the control the handler was
  // made for: the handler has let go of the window, touching nothing of theirs, and is not used
  // (platform/rtl/FreeWatch.h).
  [[nodiscard]] bool Attach(HWND AHandle, TsCommonData* ASkinData, const TacSkinRecords* ASkinManager,
                            const TacSkinParams& Params, bool Repaint);

  // Runs a message through the handler's procedure and returns its result.
  LRESULT ProcessMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
  // The procedure the window had before. LParam is written back from a framework control's record.
  LRESULT CallPrevWndProc(HWND Handle, UINT Msg, WPARAM WParam, LPARAM& LParam);
  // The handler's window procedure.
  virtual void acWndProc(TMessage& Message);

  // The handler has a previous procedure to pass messages to.
  bool Subclassing() const { return OldProc || WndHook.HasNext(); }
  // Watches over what the handler skins, its record and its control, while the program's code runs.
  class TSkinnedWatch {
   public:
    explicit TSkinnedWatch(const TacMainWnd& Handler);
    bool DataGone() const { return FData && FData->Gone(); }
    bool ControlGone() const { return FControl && FControl->Gone(); }
    bool Gone() const { return DataGone() || ControlGone(); }

   private:
    std::optional<TFreeWatch> FData, FControl;
  };
  // Watches the handler itself, its record and its control across code that calls out to the program.
  class TCallOutWatch {
   public:
    explicit TCallOutWatch(TacMainWnd& Handler) : FHandler(Handler), FSelf(Handler.FLife), FSkinned(Handler) {}
    // A handler that outlives its record (a provider freed by the program's code) lets go of it as the watch
    // ends: it keeps no pointer to the record and passes what comes later straight on.
    ~TCallOutWatch();
    TCallOutWatch(const TCallOutWatch&) = delete;
    TCallOutWatch& operator=(const TCallOutWatch&) = delete;
    // Whether the handler, its record and its control all still live; asking changes nothing.
    [[nodiscard]] bool Lives() const { return !FSelf.Gone() && !FSkinned.Gone(); }
    [[nodiscard]] bool Gone() const { return !Lives(); }

   private:
    TacMainWnd& FHandler;
    const TFreeWatch FSelf;
    const TSkinnedWatch FSkinned;
  };
  // The message goes on to the previous procedure; its answer becomes the result. False when the
  // handler, its record or its control was freed meanwhile (platform/rtl/FreeWatch.h): the program's
  // code the message ran may have freed the provider that owned the record. The caller returns at once.
  [[nodiscard]] bool Forward(TMessage& Message);
  // Makes Wnd the manager's hot control (nullptr: none) through SetActiveControlProc. The control the mouse
  // left fades back, whose picture runs the program's code (a child's paint): answers, as Forward, whether the
  // handler, its record and its control still live.
  [[nodiscard]] bool SetHotControl(HWND Wnd);
  // Base's procedure, for a handler of a class derived from Base that goes on after it (Base's handling
  // may call out to the program); false, as Forward, when the handler, its record or its control went.
  template <class Base>
  [[nodiscard]] bool Inherited(TMessage& Message) {
    const TCallOutWatch watch(*this);
    static_cast<Base*>(this)->Base::acWndProc(Message);
    return watch.Lives();
  }

  bool DlgMode = false;
  bool Destroyed = false;    // the handler has let go of its window
  bool DontRepaint = false;  // no own repaints while the handler sends messages to its window
  bool OwnSkinData = false;
  bool InDestroying = false;
  bool ParamsChanged = false;
  TRect WndRect, ParentRect;  // screen coordinates
  TColor StdColor = clNone, StdFontColor = clNone;
  HWND ParentWnd = nullptr;
  HWND CtrlHandle = nullptr;
  TSize WndSize;
  TPoint WndPos;  // in the parent's client coordinates
  String Caption;
  int Tag = 0;
  TControlStyle OldCtrlStyle;
  TacProcHook WndHook;        // the handler's link on a framework control's procedure chain
  WNDPROC OldProc = nullptr;  // a foreign window's previous procedure
  TacManagerRef SkinManager;  // borrowed
  TsCommonData* SkinData = nullptr;  // owned when OwnSkinData
  WNDPROC NewWndProcInstance = nullptr;
  TObject* Adapter = nullptr;  // the form adapter that made the handler, if one did
  bool WindowEnding = false;   // WM_DESTROY or WM_NCDESTROY is being handled
  // Watched by code of the handler that calls out to the program (platform/rtl/FreeWatch.h).
  const TLifetime& Life() const { return FLife; }

 protected:
  friend struct TacHandlerDeleter;
  friend void ReleaseWndHandler(HWND Handle, bool Repaint, TacMainWnd* Handler);

  // The handler's own state once it has the window. Setting a default section tells the control's children
  // and the control: false when their handling freed the handler's record or control (TSkinnedWatch).
  [[nodiscard]] virtual bool AfterCreation();
  virtual void SaveStdParams() {}
  virtual void RestoreStdParams();
  virtual void SetSkinParams();
  virtual void InitSkinData();
  // The record the handler made for itself takes what its maker asked for (section, colours, bar sizes).
  // False when the section's news to the control's children freed the control.
  [[nodiscard]] virtual bool InitOwnSkinData(const TacSkinParams& Params);
  // The handler has just let go of its window (ReleaseWndHandler).
  virtual void Released() {}
  // The handler is about to be freed: it lets go of its window (its overrides still run).
  virtual void BeforeDestruction();
  // Takes the window's messages. Handlers with their own attachment override it. False when the
  // program's code run meanwhile (a repaint) freed the handler's record or control (TSkinnedWatch).
  [[nodiscard]] virtual bool SubclassWindow(HWND Wnd, bool Repaint);
  // The control whose WindowProc is replaced (the provider's form or the owner control); nullptr for a foreign window.
  TControl* SubclassTarget() const;
  // The skin record's manager is active (skin commands reach the handler's own cases).
  bool ManagerActive() const;
  // The end of the window: the handler lets go and the message reaches what was there before.
  void WMDestroy(TMessage& Message);
  // The owner control's popup menu is drawn by the skin (WM_CONTEXTMENU, before it shows).
  void HookOwnerPopupMenu();
  // Handles a skin command; false when it goes on to the previous procedure.
  bool SkinCommand(TMessage& Message);
  // The answers every handler gives alike (skinned, handler, section, colour, record, application).
  bool HandlerAnswer(TMessage& Message);

 private:
  // The state a foreign window's procedure instance shares with the handler:
  // a handler freed while somebody subclassed the window after it leaves the
  // instance behind, passing every message to the old procedure.
  struct Link {
    TacMainWnd* Handler = nullptr;
    WNDPROC Old = nullptr;  // a foreign window's previous procedure
  };
  std::shared_ptr<Link> FLink;
  TLifetime FLife;
  // The window class's background brush before the skin's went in.
  LONG_PTR FStdClassBrush = 0;
  bool FClassBrushSaved = false;
  // Puts the previous procedure back; false when another party subclassed the window after the handler.
  bool Unsubclass(TControl* Target);
  void UnlinkInstance();
  // The manager the handler paints for is taking its skin away.
  bool ManagerRemovingSkin() const;
  // Attach failed: the handler lets go of the window and of its record, and reads nothing that went.
  void Abandon(TControl* Target, bool ControlGone);
};

// A handler of class T attached to Handle. Empty when the program's code run while the window was
// taken over freed the record or the control the handler was made for (Attach): a caller that may
// have gone with them looks at its own watch before it stores or uses the answer.
template <class T = TacMainWnd>
[[nodiscard]] TacHandlerPtr<T> CreateWndHandler(HWND Handle, TsCommonData* SkinData, const TacSkinRecords* SkinManager,
                                                const TacSkinParams& Params, bool Repaint) {
  TacHandlerPtr<T> h(new T());
  if (!h->Attach(Handle, SkinData, SkinManager, Params, Repaint)) h.reset();
  return h;
}

// The handler lets go of its window: the previous procedure comes back unless
// another party subclassed the window after the handler (then it stays in the
// chain and Destroyed stays false); its parameters are restored and the frame
// repainted (Repaint) when the window is visible.
void ReleaseWndHandler(HWND Handle, bool Repaint, TacMainWnd* Handler);
// The same, then with Free the handler is freed and the variable emptied.
template <class T>
void ReleaseWndHandler(HWND Handle, bool Free, bool Repaint, TacHandlerPtr<T>& Handler) {
  if (!Handler) return;
  ReleaseWndHandler(Handle, Repaint, Handler.get());
  if (Free) Handler.reset();
}

// ---- The handler classes by kind of control ----

using TacHandlerFactory = TacHandlerPtr<TacMainWnd> (*)(HWND, TsCommonData*, const TacSkinRecords*,
                                                          const TacSkinParams&, bool);
struct TacHandlerClass {
  const char* Name;
  // nullptr: no handler of this kind exists yet; the adapter leaves such controls alone.
  TacHandlerFactory Create;
};
// The handler class of each of the skin manager's class-name lists, in the lists' order.
constexpr int kThirdPartyKinds = 23;
extern const std::array<TacHandlerClass, kThirdPartyKinds> ThirdPartyHandlerClasses;

template <class T>
TacHandlerPtr<TacMainWnd> MakeHandlerOf(HWND Handle, TsCommonData* Data, const TacSkinRecords* Manager,
                                        const TacSkinParams& Params, bool Repaint) {
  return CreateWndHandler<T>(Handle, Data, Manager, Params, Repaint);
}

// ---- Services the handlers share ----

// The window's rectangle, parent, parent's rectangle, size and place in the parent's client area.
void UpdateWndGeometry(HWND Wnd, HWND& ParentWnd, TRect& WndRect, TRect& ParentRect, TSize& WndSize, TPoint& WndPos);
void UpdateWndGeometry(TacMainWnd* Handler);
// Rebuilds the record's cached background of Wnd when BGChanged (over the parent's background). Asking
// the parent for its background runs the program's paint code, which may free the record, the handler
// (Handler, when given) or both: false then, and the caller returns at once (platform/rtl/FreeWatch.h).
[[nodiscard]] bool PrepareCtrlCache(TsCommonData* Data, HWND Wnd, bool DlgMode, const TacMainWnd* Handler = nullptr);
// The cache's corners where the border mask is transparent take the parent's background.
void FillCacheCorners(TsCommonData* Data, int State, TacMainWnd* Handler);
// The window's font (or the control's) on the cache bitmap's canvas.
void SelectCacheFont(TacMainWnd* Handler);
// The font colour of the cache's canvas. A canvas change deselects its font; this
// selects it again, so text drawn on the canvas's DC has the size it was measured in.
void SetCacheFontColor(TacMainWnd* Handler, TColor Color);
// Fonts of the system's non-client metrics: 1 caption, 2 small caption, 3 menu,
// 4 status, any other the message font. nullptr when they cannot be read; the caller owns it.
HFONT CreateNonClientFont(int Kind);
void SelectNonClientFont(TCanvas* Canvas, int Kind);
// Whether the control shows a look of its own under the mouse or focus.
bool HasHotState(TsCommonData* Data, bool CheckKind);
// The message to the children: a control's child controls, or a window's child windows. The children's
// handling runs the program's code: false when Control was freed meanwhile.
[[nodiscard]] bool BroadcastSkinMessage(TControl* Control, HWND Wnd, TMessage& Message);
void SetOrdPropIfExists(TObject* Control, const String& Name, int64_t Value);
int GetOrdPropIfExists(TObject* Control, const String& Name);
int GetColorPropRGB(TObject* Control, const String& Name);
// The frame computed again (UseFrameChange) or only repainted.
void UpdateWndFrame(HWND Wnd, bool UseFrameChange);
// The top-level window's adapter adapts all its controls.
void AdaptTopParent(HWND Wnd);
// Validates the update region without drawing.
void ValidateByEmptyPaint(HWND Wnd);

// ---- The handler of a child control of a standard dialog ----

enum TacDlgCtrlFlag {
  dcRepaintFromCache = 1,  // repaint at once when the dialog's handler has its cache
  dcDlgMode = 2,           // the handler paints in dialog mode
  dcAllowPaint = 4,        // the dialog's handler stops validating WM_PAINT without painting
  dcSpinOffset = 8,        // the spin button's buttons start 2 pixels in
};
struct TacDlgCtrlChoice {
  const char* Handler = nullptr;  // the handler class; nullptr: the control is left alone
  const char* Section = "";
  int Flags = 0;
};
// The handler for a control of class LowerClass (lower case) with these
// styles, visibility and window height. Buttons go by their type (the low
// four bits), so check boxes and radio buttons with their text on the left
// are still check boxes.
TacDlgCtrlChoice ChooseDialogControlHandler(const String& LowerClass, DWORD Style, DWORD ExStyle, bool Visible,
                                            int Height);
// The factory of a handler class by name; nullptr for a name no handler class has.
TacHandlerFactory HandlerFactoryOf(const char* Name);
