#pragma once
// The one way the library hooks a procedure slot: a control's WindowProc.
//
// A hook puts a link on the slot. The link's procedure calls the hook while
// the hook holds it, and once the hook lets go passes every message straight
// on to the procedure the link wraps. Every copy of the link's procedure
// shares the link, so a copy kept anywhere (by a procedure wrapped over it)
// never reaches a freed hook. A message passes through the links
// without copying a procedure: it allocates nothing on its way.
//
// Letting go walks down the chain from the slot: the slot that calls a link
// let go (the slot itself, or the wrapped procedure of the link above it)
// takes what that link wraps, so only let-go links leave and everything put
// on after them stays. A procedure put on from outside the library cannot be
// seen through: a link under it stays in the chain, passing on, and the next
// walk that reaches it takes it out. Nothing in the library writes a saved
// procedure back into a slot.
//
// Whoever puts a procedure on from outside takes it off by writing back what
// it saved. Done while it stands at the top of the slot, that takes off only
// its own procedure. Done from under a link put on over it later (a provider
// put on, the first show of a popup), it drops that link from the slot too:
// messages sent to the slot no longer reach the link, and what still holds a
// copy of the link's procedure reaches the procedure the program took off. A program cannot know
// where it stands, so an owner that must keep its hold asks InChain before it
// counts on its link (a popup at each show) and puts it on again if dropped.
// The library keeps no copy of a link to call it (it gives none out): a record whose commands must reach the
// links on a slot takes the slot's entry (TacProcHook::Entry), which runs each message down the chain as it
// stands.
//
// Calling out (docs/architecture.md §3): TacProcHook::CallNext answers [[nodiscard]] whether the caller's
// object still lives.
// Design: docs/skinning.md.

#include <memory>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/Controls.h"

class TacProcHook {
 public:
  TacProcHook() = default;
  // Lets go; the link stays where it is, passing on.
  ~TacProcHook();
  TacProcHook(const TacProcHook&) = delete;
  TacProcHook& operator=(const TacProcHook&) = delete;

  // Puts a link calling Proc on Slot, over what the slot holds (let-go links
  // on top of it are taken out first). A link this hook held before is let go.
  void Hook(TWndMethod& Slot, TWndMethod Proc);
  // Lets go of the link and takes it out of Slot's chain; Slot nullptr (its
  // owner is gone, or its chain went with a window) only lets go.
  void Unhook(TWndMethod* Slot);
  // Unhook, and the hook keeps nothing of the chain: for an owner that lives on and passes no
  // message on after letting go (CallNext does nothing from then on).
  void Detach(TWndMethod* Slot);
  // Detach, handing the hook's hold of its link to the caller instead of dropping it. The last hold of
  // a link frees the procedure it wraps, which may be a program's and run anything: a caller walking
  // a list frees the holds once the walk is over.
  [[nodiscard]] std::shared_ptr<void> Release(TWndMethod* Slot);
  // The hook holds a link that calls it.
  bool Hooked() const;
  // The hook holds a link that calls it and a message put into Slot reaches it. Asked of the chain
  // itself: the library's links are seen through, and below a procedure put on from outside a probe
  // message runs down the chain as any message does (the link answers it, every other link passes
  // it on). A link dropped by a write-back answers false, and so does one under a procedure that
  // passes no message on.
  bool InChain(const TWndMethod& Slot) const;
  // The hook's link stands at the top of Slot.
  bool OnTop(const TWndMethod& Slot) const;
  // Runs Message through the procedure the link wraps now: the one the hook
  // wrapped, or what took its place when a link under it left. Also after the
  // hook let go; nothing without a link or a wrapped procedure. False when the
  // hook was freed meanwhile (with the object that keeps it): the caller returns
  // at once (platform/rtl/FreeWatch.h).
  [[nodiscard]] bool CallNext(TMessage& Message) const;
  bool HasNext() const;

 private:
  struct Link;
  // A count on a link, held while it lives.
  class LinkRef {
   public:
    explicit LinkRef(Link* L);
    LinkRef(const LinkRef& Other) : LinkRef(Other.FLink) {}
    LinkRef& operator=(const LinkRef&) = delete;
    ~LinkRef();
    Link* get() const { return FLink; }

   private:
    Link* FLink;
  };
  struct LinkProc;

 public:
  // CallNext through a handle that keeps the link.
  class NextCall {
   public:
    void operator()(TMessage& Message) const;

   private:
    friend class TacProcHook;
    explicit NextCall(Link* L) : FLink(L) {}
    LinkRef FLink;
  };
  // A NextCall for a procedure whose message may free its hook before it passes the message on.
  // Nothing without a link.
  NextCall NextCaller() const;

  // Takes every let-go link that can be reached from Slot out of its chain.
  static void Prune(TWndMethod& Slot);

  // A procedure that puts each message into Control's slot, for a record that sends its commands past the
  // window: it holds no link, so it reaches every link in the chain and none that a write-back dropped.
  static TWndMethod Entry(TControl* Control);

 private:
  // Lets go of the link and drops the hook's count on it.
  void Drop();
  Link* FLink = nullptr;
  TLifetime FLife;
};
