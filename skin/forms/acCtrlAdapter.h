#pragma once
// The child-control adapter of a skinned form: it walks the form's components
// and child controls and attaches to each control the window handler its class
// calls for (the skin manager's or the form's class-name lists pick the kind),
// recolours plain labels, gives child forms a provider of their own, passes
// skin commands on to the live handlers and lets every handler go when the
// skin is removed, leaving each control as it was.
//
// A control whose Tag has kNoSkinTag set (acntTypes.h) is never adapted.
//
// Calling out (docs/architecture.md §3): taking a window over calls out (skin/controls/acMainWnd.h). An
// entry's hook, the adapter's adding calls and its walk answer [[nodiscard]] whether the adapter still lives.
// For each control it walks, the walk goes over the components that control owns and then its children (each
// child over its ForEachChildOf), a control met in both passes handled once; it passes over a control that
// its item event or first repaint freed and still reaches the ones after it. The owned components, a list
// with no TListWalks of its own, are walked as they were when the pass began with one TFreeWatch over each
// entry's Lifetime() (platform/rtl/ListWalk.h).
// The form's item events (OnSkinItem, OnSkinItemEx) are events whose Sender is the control asked about; the
// steps that ask them (Supported, AskEvents, AllowedByEvents) answer false when the control or the adapter
// went. The adapter adds a single component, met by a walk or reported by the provider's insert notice, only
// through AddComponent, which answers [[nodiscard]] whether the adapter lives; the provider runs each adding
// call through Adapting (sSkinProvider.h). A speed-button entry counts as live only while its link is in the
// button's WindowProc chain (InChain): when a program's write-back drops the link, the next walk takes the
// button again.
// Design: docs/skinning.md.
// The adapter's message to its controls' handlers (WndProc: a skin loaded or removed) walks its entries as they
// were when it began, each watched, and stops once the adapter went.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Forms.h"
#include "skin/controls/acMainWnd.h"
#include "skin/core/acntTypes.h"

class TsSkinManager;
class TFrame;
class TSpeedButton;
class TacSpeedButtonHandler;
class TsCommonData;


// Asked for each child (the Sender) before it is skinned: CanBeAdded false leaves it plain;
// the section may be changed.
using TAddItemEvent = TSenderEvent<TComponent, bool&, String&>;
// The same with every parameter of the handler (clearing UseSkinFontColor also refuses a label).
using TAddItemExEvent = TSenderEvent<TComponent, bool&, TacSkinParams*>;

using TacThirdLists = std::array<TStringList, kThirdPartyKinds>;

// What the adapter needs of the form it adapts: the skin provider fills it in.
class TacAdapterHost {
 public:
  virtual ~TacAdapterHost() = default;
  // The skinned form (nullptr while there is none).
  virtual TForm* HostForm() const = 0;
  virtual bool AllowSkin3rdParty() const = 0;
  virtual const TAddItemEvent& SkinItemEvent() const = 0;
  virtual const TAddItemExEvent& SkinItemExEvent() const = 0;
  // The class-name lists that pick a control's handler kind: the form's own
  // when any of them is filled, else the manager's; nullptr without either.
  virtual const TacThirdLists* ThirdLists() const = 0;
  // The manager that skins the form (nullptr: none).
  virtual TsSkinManager* Manager() const = 0;
  // Recolours a plain label while skinned, gives its colours back otherwise.
  virtual void InitLabel(TControl* Control, bool Skinned) = 0;
  // A form placed as a child control gets a skin provider of its own painting Section.
  virtual void AdaptChildForm(TForm* Form, const String& Section) = 0;
  // A frame gets a frame adapter of its own (nothing by default).
  virtual void AdaptFrame(TFrame*) {}
};

class TacCtrlAdapter;

// One adapted windowed control and its handler.
class TacAdapterItem : public TPersistent {
 public:
  TacAdapterItem(TacCtrlAdapter* AAdapter, TWinControl* ACtrl) : WinCtrl(ACtrl), Adapter(AAdapter) {}
  ~TacAdapterItem() override;
  // Attaches the handler of the first class-name list naming the control's class. Taking the window
  // over repaints it, which runs the program's paint code: false when that freed this entry (with
  // its adapter, or alone by a walk's clean-up), which is then touched no more.
  [[nodiscard]] bool DoHook(TWinControl* Control, const TacSkinParams& SkinParams);
  // The handler is there and still holds its window.
  bool Live() const { return ScrollWnd && !ScrollWnd->Destroyed; }

  TWinControl* WinCtrl = nullptr;  // borrowed; not touched once the handler let go
  TacHandlerPtr<TacMainWnd> ScrollWnd;
  // The handler of the control's window before it was made again, let go: it may still be inside the message
  // that made the window again, so it goes at the next window or with the entry.
  TacHandlerPtr<TacMainWnd> Former;
  TacCtrlAdapter* Adapter = nullptr;
};

// One adapted speed button: its own skin record (section "SPEEDBUTTON" or, flat,
// "SPEEDBUTTON_SMALL") and the handler that paints the button from it.
class TacGraphItem : public TPersistent {
 public:
  TacGraphItem();
  ~TacGraphItem() override;
  // Attaches the speed-button handler, which takes over the button's WindowProc.
  void DoHook(TControl* Control);
  // The handler is there, still holds the button, and the button still exists; its link is still in the
  // button's chain (a program's write-back of a procedure it put on under the link drops the link).
  bool Live() const;

  TObject* Adapter = nullptr;
  TControl* Ctrl = nullptr;  // borrowed
  std::unique_ptr<TsCommonData> SkinData;
  std::unique_ptr<TacSpeedButtonHandler> Handler;
};

class TacCtrlAdapter : public TPersistent, public TacMessageForwarder {
 public:
  explicit TacCtrlAdapter(TacAdapterHost* AProvider);
  ~TacCtrlAdapter() override;
  TacCtrlAdapter(const TacCtrlAdapter&) = delete;
  TacCtrlAdapter& operator=(const TacCtrlAdapter&) = delete;

  // The adding calls below run the program's code (the item events, a control's first repaint as its
  // window is taken over), which may free the form, its provider and so this adapter: each answers
  // whether the adapter still lives, and a caller that goes on after it looks.

  // Adapts every supported component and child control of OwnerCtrl, recursively
  // (nullptr: the form). Returns at once while a walk of this adapter runs.
  [[nodiscard]] bool AddAllItems(TWinControl* OwnerCtrl = nullptr);
  // Adapts one windowed control (its window is made when missing).
  [[nodiscard]] bool AddNewItem(TWinControl* Ctrl) { return AddNewItem(Ctrl, DefaultSection); }
  [[nodiscard]] bool AddNewItem(TWinControl* Ctrl, const String& SkinSection);
  // Adapts one speed button named in a class-name list.
  [[nodiscard]] bool AddNewItem(TSpeedButton* Ctrl);
  // One component (met by a walk, or put on the form) adapted when it is to be: a windowed control through
  // AddNewItem, a label not of the library's own through the provider. The item events asked may free it
  // (the adapter goes on without it) or the adapter.
  [[nodiscard]] bool AddComponent(TComponent* C);
  // Drops every entry (windowed or speed button) whose handler is missing or has let go of its control.
  void CleanItems();
  // Frees every entry and its handler (windowed, then speed buttons); each control is left as it was.
  void RemoveAllItems();
  // Frees the entry at Index; the last entry takes its place. Out of range: nothing.
  void RemoveItem(int Index);
  int IndexOf(TWinControl* Ctrl) const;
  TacAdapterItem* GetItem(int Index) const;
  int Count() const { return int(Items.size()); }
  // The entries keep no skin record of the windowed controls they adapt: always nullptr.
  TsCommonData* GetCommonData(int) const { return nullptr; }
  // Passes the message to every live handler, in entry order.
  void WndProc(TMessage& Message) override;

  // Section of the controls added through the one-argument AddNewItem.
  String DefaultSection;
  // A control was made or inserted since the last walk (custom-draw notices walk only then).
  bool ControlsAddedSinceWalk = false;
  std::vector<std::unique_ptr<TacAdapterItem>> Items;
  std::vector<std::unique_ptr<TacGraphItem>> GraphItems;
  TacAdapterHost* Provider = nullptr;  // borrowed: the provider owns the adapter

  // The handler-list index of a class name (-1: none), searching lists in
  // order and names within a list in order, exactly.
  static int FindHandlerKind(const TacThirdLists* Lists, const String& ClassName);

 private:
  // The item events may free the control they ask about, the form, its provider and so this adapter: the
  // steps that run them answer false when the control or the adapter went, and set Yes only otherwise.
  // Whether the component is to be adapted at all, in Yes.
  [[nodiscard]] bool Supported(TComponent* Control, bool& Yes);
  // OnSkinItem and OnSkinItemEx for a graphic control, label, frame or form (both are asked).
  [[nodiscard]] bool AskEvents(TComponent* Control, bool& Yes);
  // OnSkinItem, then (unless it refused) OnSkinItemEx, for a control about to be adapted with Params.
  [[nodiscard]] bool AllowedByEvents(TComponent* Ctrl, TacSkinParams& Params, bool& Yes);
  bool bFlag = false;  // a walk runs
};
