#pragma once
// The list walk of the rule in platform/rtl/FreeWatch.h: code that calls out to the program for each
// entry of a list walks it here, and reads the walk's answer before it goes on.
//
// Walks over a list whose entries the code called for each may take out (or free): the walk goes
// over the list as it was when it began and passes over every entry taken out since, so nothing
// taken out is touched, and an entry put in during the walk waits for the next one. The owner of
// the list keeps a TListWalks next to it and tells it of each entry it takes out.
//
// A check costs a look-up in the set of entries taken out during the walk (empty unless the code
// called took some out), so a walk is linear in the list. Walks may nest; they run on the owner's
// thread. The owner may be freed during a walk: the walk stops there.
//
// Never walk a copy of a list, or look each entry up again. A list with no TListWalks of its own (a
// component's owned components) is walked as it was when the pass began with one TFreeWatch over each entry's
// Lifetime(): an entry whose watch says gone is passed over, and none is skipped because the list moved up
// (the form adapter's owned-components pass, skin/forms/acCtrlAdapter.h).
// The lists with walks of their own: a control's children (TWinControl, platform/vcl/Controls.h), the
// screen's forms (TScreen, platform/vcl/Forms.h), an image list's change links (platform/vcl/ImgList.h), the
// skinned forms (skin/core/sStyleSimply.h) and a provider's glued couples (skin/forms/sSkinProvider.h).
// Design: docs/architecture.md §3.

#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

template <class T>
class TListWalks {
 public:
  TListWalks() = default;
  TListWalks(const TListWalks&) = delete;
  TListWalks& operator=(const TListWalks&) = delete;
  ~TListWalks() {
    for (Walk* w = FWalks; w; w = w->Outer) w->OwnerGone = true;
  }

  // The owner took Item out of its list.
  void Removed(T* Item) {
    for (Walk* w = FWalks; w; w = w->Outer) w->Gone.insert(Item);
  }

  // Calls Fn(entry) for each entry of List as it is now, in order, passing over those taken out by the
  // time their turn comes. An Fn that returns bool ends the walk by returning true. False when the
  // owner was freed during the walk: the caller touches nothing of it then.
  template <class F>
  [[nodiscard]] bool ForEach(const std::vector<T*>& List, F&& Fn) {
    if (List.empty()) return true;
    Walk walk{this, List};
    return Pass(walk, Fn);
  }

  // The same walk from the list's last entry to its first.
  template <class F>
  [[nodiscard]] bool ForEachLastFirst(const std::vector<T*>& List, F&& Fn) {
    if (List.empty()) return true;
    Walk walk{this, std::vector<T*>(List.rbegin(), List.rend())};
    return Pass(walk, Fn);
  }

  // Two passes in one walk: Fn for each entry as above, then Then for each entry of List not taken out
  // during either pass (one pass that prepares every entry and one that uses what they prepared).
  // Then runs only when the first pass went over the whole list.
  template <class F, class G>
  [[nodiscard]] bool ForEach(const std::vector<T*>& List, F&& Fn, G&& Then) {
    if (List.empty()) return true;
    Walk walk{this, List};
    bool whole = true;
    const auto first = [&](T* Item) {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, T*>, bool>) {
        whole = !Fn(Item);
        return !whole;
      } else {
        Fn(Item);
      }
    };
    if (!Pass(walk, first)) return false;
    return !whole || Pass(walk, Then);
  }

 private:
  struct Walk {
    Walk(TListWalks* AOwner, std::vector<T*> List) : Owner(AOwner), Outer(AOwner->FWalks), Items(std::move(List)) {
      Owner->FWalks = this;
    }
    ~Walk() {
      if (!OwnerGone) Owner->FWalks = Outer;
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    TListWalks* Owner;
    Walk* Outer;
    const std::vector<T*> Items;
    std::unordered_set<T*> Gone;
    bool OwnerGone = false;
  };
  template <class F>
  static bool Pass(Walk& W, F& Fn) {
    for (T* item : W.Items) {
      if (!W.Gone.empty() && W.Gone.count(item)) continue;
      if constexpr (std::is_same_v<std::invoke_result_t<F&, T*>, bool>) {
        if (Fn(item)) return !W.OwnerGone;
      } else {
        Fn(item);
      }
      if (W.OwnerGone) return false;
    }
    return true;
  }
  Walk* FWalks = nullptr;  // the innermost walk in progress
};
