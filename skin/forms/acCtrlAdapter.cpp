#include "skin/forms/acCtrlAdapter.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/core/sMessages.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sSkinManager.h"

namespace {

bool Skipped(const TComponent* C) { return (C->Tag & kNoSkinTag) != 0; }

}  // namespace

// ---- Items ----

TacAdapterItem::~TacAdapterItem() {
  // An entry removed alone gives its control back before its handler goes; while all entries
  // go, each handler decides as it is freed (AdapterRemovingItems).
  if (Live() && !AdapterRemovingItems) ReleaseWndHandler(ScrollWnd->CtrlHandle, true, ScrollWnd.get());
  ScrollWnd.reset();
}

bool TacAdapterItem::DoHook(TWinControl* Control, const TacSkinParams& SkinParams) {
  TacSkinParams params = SkinParams;
  TsSkinManager* manager = Adapter && Adapter->Provider ? Adapter->Provider->Manager() : nullptr;
  if (!Control || Skipped(Control) || !Control->HandleAllocated() || IsWindowSkinned(Control->Handle()) || !manager)
    return true;
  WinCtrl = Control;
  params.Control = Control;
  const int kind = TacCtrlAdapter::FindHandlerKind(Adapter->Provider->ThirdLists(), Control->ClassName());
  if (kind < 0) return true;
  const TacHandlerClass& cls = ThirdPartyHandlerClasses[size_t(kind)];
  if (!cls.Create) return true;
  const TFreeWatch self(Lifetime());
  auto made = cls.Create(Control->Handle(), nullptr, manager, params, true);
  // A handler made for an entry that went meanwhile gives the window back as it goes with this scope.
  if (self.Gone()) return false;
  ScrollWnd = std::move(made);
  if (ScrollWnd) ScrollWnd->Adapter = Adapter;
  return true;
}

// The kind of record the adapter makes for a speed button.
constexpr uint8_t kGraphItemCOC = 230;

TacGraphItem::TacGraphItem() : SkinData(std::make_unique<TsCommonData>(this, true)) { SkinData->COC = kGraphItemCOC; }

TacGraphItem::~TacGraphItem() {
  Handler.reset();
  SkinData->FOwnerControl = nullptr;
  SkinData->FOwnerObject = nullptr;
  SkinData.reset();
}

bool TacGraphItem::Live() const {
  return Handler && !Handler->Destroyed && Handler->Ctrl && Handler->WndHook.InChain(Handler->Ctrl->WindowProc);
}

void TacGraphItem::DoHook(TControl* Control) {
  if (!Control || Skipped(Control)) return;
  Ctrl = Control;
  SkinData->FOwnerControl = Control;
  SkinData->FOwnerObject = Control;
  Handler = std::make_unique<TacSpeedButtonHandler>(Control, SkinData.get(), SkinData->SkinManager(),
                                                    SkinData->SkinSection(), true);
}

// ---- The adapter ----

TacCtrlAdapter::TacCtrlAdapter(TacAdapterHost* AProvider) : Provider(AProvider) { AdapterRemovingItems = false; }

TacCtrlAdapter::~TacCtrlAdapter() {
  CleanItems();
  RemoveAllItems();
}

int TacCtrlAdapter::FindHandlerKind(const TacThirdLists* Lists, const String& ClassName) {
  if (!Lists) return -1;
  for (int i = 0; i < kThirdPartyKinds; ++i) {
    const TStringList& l = (*Lists)[size_t(i)];
    for (int j = 0; j < l.Count(); ++j)
      if (l[j] == ClassName) return i;
  }
  return -1;
}

bool TacCtrlAdapter::AskEvents(TComponent* Control, bool& Yes) {
  const TFreeWatch self(Lifetime());
  bool canBeAdded = true;
  TacSkinParams params;
  // Both events are asked, whatever the first answers.
  if (const auto& ev = Provider->SkinItemEvent())
    if (!ev(Control, canBeAdded, params.SkinSection) || self.Gone()) return false;
  if (const auto& ev = Provider->SkinItemExEvent())
    if (!ev(Control, canBeAdded, &params) || self.Gone()) return false;
  Yes = canBeAdded && params.UseSkinFontColor;
  return true;
}

bool TacCtrlAdapter::Supported(TComponent* Control, bool& Yes) {
  Yes = false;
  if (!Control || Skipped(Control)) return true;
  if (auto* wc = dynamic_cast<TWinControl*>(Control))
    if (!wc->HandleAllocated() || IsWindowSkinned(wc->Handle())) return true;
  if (dynamic_cast<TGraphicControl*>(Control)) {
    if (dynamic_cast<TCustomLabel*>(Control)) return AskEvents(Control, Yes);
    if (dynamic_cast<TSpeedButton*>(Control) && FindHandlerKind(Provider->ThirdLists(), Control->ClassName()) >= 0)
      return AskEvents(Control, Yes);
    return true;
  }
  if (dynamic_cast<TCustomFrame*>(Control) || dynamic_cast<TCustomForm*>(Control)) return AskEvents(Control, Yes);
  Yes = FindHandlerKind(Provider->ThirdLists(), Control->ClassName()) >= 0;
  return true;
}

bool TacCtrlAdapter::AddAllItems(TWinControl* OwnerCtrl) {
  TsSkinManager* manager = Provider ? Provider->Manager() : nullptr;
  if (!manager || !Provider->AllowSkin3rdParty() || bFlag || !manager->SkinningRules().Contains(srThirdParty))
    return true;
  if (!OwnerCtrl) OwnerCtrl = Provider->HostForm();
  if (!OwnerCtrl) return true;
  const TFreeWatch self(Lifetime());
  bFlag = true;
  if (OwnerCtrl == Provider->HostForm()) ControlsAddedSinceWalk = false;
  CleanItems();
  // A control is walked over the components it owns, then over its child controls: a control owned by the
  // form may sit outside the form's tree (on another form). A control met in both passes, or at two levels,
  // is adapted and walked into once. A control's paint code, run as its window is taken over, or an item
  // event may free the control, the one walked into or another one ahead: the walk passes over what went
  // and goes on with what is left.
  std::unordered_set<TComponent*> met{OwnerCtrl};
  std::function<bool(TWinControl*)> walk;
  // False when the adapter went; the walked control's going ends its own walk alone.
  auto visit = [&](TComponent* C) {
    if (!met.insert(C).second) return true;
    const TFreeWatch visited(C->Lifetime());
    if (!AddComponent(C)) return false;
    if (visited.Gone()) {
      met.erase(C);  // its address may come back as a new component's
      return true;
    }
    auto* wc = dynamic_cast<TWinControl*>(C);
    return !(wc && wc->HandleAllocated() && wc->Parent()) || walk(wc);
  };
  walk = [&](TWinControl* Owner) {
    {
      const TFreeWatch owner(Owner->Lifetime());
      // Owned components have no list walk of their own: the list as it began, one lifetime watch per entry.
      std::vector<TComponent*> owned(size_t(Owner->ComponentCount()));
      std::deque<TFreeWatch> watches;
      for (size_t i = 0; i < owned.size(); ++i) {
        owned[i] = Owner->Components(int(i));
        watches.emplace_back(owned[i]->Lifetime());
      }
      for (size_t i = 0; i < owned.size(); ++i) {
        if (watches[i].Gone()) continue;
        if (!visit(owned[i])) return false;
        if (owner.Gone()) return true;
      }
    }
    std::vector<TControl*> children(size_t(Owner->ControlCount()));
    for (size_t i = 0; i < children.size(); ++i) children[i] = Owner->Controls(int(i));
    bool lives = true;
    (void)Owner->ForEachChildOf(children, [&](TControl* C) {  // Owner freed: its walk ends, the adapter's goes on
      lives = visit(C);
      return !lives;
    });
    return lives;
  };
  try {
    if (!walk(OwnerCtrl)) return false;
  } catch (...) {
    if (!self.Gone()) bFlag = false;
    throw;
  }
  bFlag = false;
  return true;
}

bool TacCtrlAdapter::AddComponent(TComponent* C) {
  const TFreeWatch self(Lifetime());
  // The item events run for the component may free it (the walk goes on) or the adapter.
  bool supported = false;
  if (!Supported(C, supported)) return !self.Gone();
  if (!supported) return true;
  if (auto* wc = dynamic_cast<TWinControl*>(C)) return AddNewItem(wc, String());
  if (auto* label = dynamic_cast<TCustomLabel*>(C)) {
    // The library's own labels skin themselves.
    if (!IsControlSkinned(label)) Provider->InitLabel(label, true);
  } else if (auto* sb = dynamic_cast<TSpeedButton*>(C)) {
    return AddNewItem(sb);
  }
  return true;
}

bool TacCtrlAdapter::AllowedByEvents(TComponent* Ctrl, TacSkinParams& Params, bool& Yes) {
  const TFreeWatch self(Lifetime());
  bool canBeAdded = true;
  Yes = false;
  // A refusal by the first event is final: the second is not asked then.
  if (const auto& ev = Provider->SkinItemEvent()) {
    if (!ev(Ctrl, canBeAdded, Params.SkinSection) || self.Gone()) return false;
    if (!canBeAdded) return true;
  }
  if (const auto& ev = Provider->SkinItemExEvent())
    if (!ev(Ctrl, canBeAdded, &Params) || self.Gone()) return false;
  Yes = canBeAdded;
  return true;
}

bool TacCtrlAdapter::AddNewItem(TSpeedButton* Ctrl) {
  if (!Provider || !Provider->AllowSkin3rdParty() || !Ctrl || Skipped(Ctrl) || !Ctrl->Parent()) return true;
  if (Ctrl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0) == 1) return true;
  TacSkinParams params;
  params.SkinSection = "SPEEDBUTTON";
  const TFreeWatch self(Lifetime());
  // The events may refuse the button; a section they choose is not used.
  bool allowed = false;
  if (!AllowedByEvents(Ctrl, params, allowed)) return !self.Gone();
  if (!allowed) return true;
  auto it = std::find_if(GraphItems.begin(), GraphItems.end(),
                         [&](const std::unique_ptr<TacGraphItem>& g) { return g->Ctrl == Ctrl; });
  const bool found = it != GraphItems.end();
  if (!found) {
    GraphItems.push_back(std::make_unique<TacGraphItem>());
    GraphItems.back()->Adapter = this;
    GraphItems.back()->Ctrl = Ctrl;
    it = GraphItems.end() - 1;
  }
  TacGraphItem* item = it->get();
  // A button's entry tells the button of its section: its handling may free the entry, the button or this.
  if (!item->SkinData->SetSkinSection(Ctrl->Flat() ? "SPEEDBUTTON_SMALL" : "SPEEDBUTTON")) return !self.Gone();
  if (found) {
    if (item->Handler && item->Handler->Destroyed) {
      item->Handler.reset();
      item->DoHook(Ctrl);
    }
    return true;
  }
  item->DoHook(Ctrl);
  if (!item->Handler) GraphItems.pop_back();
  return true;
}

bool TacCtrlAdapter::AddNewItem(TWinControl* Ctrl, const String& SkinSection) {
  if (!Provider || !Provider->AllowSkin3rdParty() || !Ctrl || Skipped(Ctrl) || !Ctrl->Parent()) return true;
  if (IsWindowSkinned(Ctrl->Handle())) return true;
  TacSkinParams params;
  params.SkinSection = SkinSection;
  const TFreeWatch self(Lifetime());
  bool allowed = false;
  if (!AllowedByEvents(Ctrl, params, allowed)) return !self.Gone();
  if (!allowed) return true;
  if (auto* frame = dynamic_cast<TFrame*>(Ctrl)) {
    Provider->AdaptFrame(frame);
    return !self.Gone();
  }
  if (auto* form = dynamic_cast<TForm*>(Ctrl)) {
    Provider->AdaptChildForm(form, params.SkinSection.empty() ? String("FORM") : params.SkinSection);
    return !self.Gone();
  }
  const int i = IndexOf(Ctrl);
  if (i >= 0) {
    TacAdapterItem* item = Items[size_t(i)].get();
    if (item->ScrollWnd && item->ScrollWnd->Destroyed) {
      // The window was made again since: a fresh handler takes it.
      item->Former = std::move(item->ScrollWnd);
      if (item->WinCtrl->Parent() && !item->DoHook(Ctrl, params)) return !self.Gone();
    }
    return true;
  }
  Items.push_back(std::make_unique<TacAdapterItem>(this, Ctrl));
  TacAdapterItem* item = Items.back().get();
  // The control's first repaint may add entries (or clean this one out): the entry goes by itself.
  if (item->WinCtrl->Parent() && !item->DoHook(Ctrl, params)) return !self.Gone();
  if (!item->ScrollWnd)
    std::erase_if(Items, [item](const std::unique_ptr<TacAdapterItem>& e) { return e.get() == item; });
  return true;
}

void TacCtrlAdapter::CleanItems() {
  std::erase_if(Items, [](const std::unique_ptr<TacAdapterItem>& item) { return !item->Live(); });
  std::erase_if(GraphItems, [](const std::unique_ptr<TacGraphItem>& item) { return !item->Live(); });
}

void TacCtrlAdapter::RemoveAllItems() {
  // The guard is shared by every adapter: freeing handlers sends messages that may come back here.
  if (AdapterRemovingItems) return;
  AdapterRemovingItems = true;
  // Last first; each entry gives its control back as it frees its handler.
  while (!Items.empty()) {
    std::unique_ptr<TacAdapterItem> item = std::move(Items.back());
    Items.pop_back();
    item.reset();
  }
  const bool terminating = Application && Application->Terminated();
  while (!GraphItems.empty()) {
    std::unique_ptr<TacGraphItem> item = std::move(GraphItems.back());
    GraphItems.pop_back();
    // A closing program may have freed the button already: the handler leaves it alone.
    if (terminating) {
      item->Ctrl = nullptr;
      if (item->Handler) item->Handler->Ctrl = nullptr;
    }
    item.reset();
  }
  AdapterRemovingItems = false;
}

void TacCtrlAdapter::RemoveItem(int Index) {
  if (Index < 0 || Index >= Count()) return;
  std::unique_ptr<TacAdapterItem> gone = std::move(Items[size_t(Index)]);
  if (size_t(Index) + 1 < Items.size()) Items[size_t(Index)] = std::move(Items.back());
  Items.pop_back();
}

int TacCtrlAdapter::IndexOf(TWinControl* Ctrl) const {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i]->WinCtrl == Ctrl) return int(i);
  return -1;
}

TacAdapterItem* TacCtrlAdapter::GetItem(int Index) const {
  return Index >= 0 && Index < Count() ? Items[size_t(Index)].get() : nullptr;
}

void TacCtrlAdapter::WndProc(TMessage& Message) {
  // A handler's answer runs the program's code (a control's repaint), which may add or clean entries or free the
  // provider and this adapter with it: the entries are walked as they were, each watched, until the adapter went.
  const TFreeWatch self(Lifetime());
  std::vector<TacAdapterItem*> items;
  std::deque<TFreeWatch> watches;
  for (const auto& item : Items) {
    items.push_back(item.get());
    watches.emplace_back(item->Lifetime());
  }
  for (size_t i = 0; i < items.size() && !self.Gone(); ++i) {
    if (watches[i].Gone()) continue;
    TacAdapterItem* item = items[i];
    if (item->Live() && item->WinCtrl->Parent())
      item->ScrollWnd->ProcessMessage(Message.Msg, Message.WParam, Message.LParam);
  }
}
