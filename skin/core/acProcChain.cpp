#include "skin/core/acProcChain.h"

#include <utility>

// A link is counted by hand: by the hook that holds it, every procedure standing for it (in a slot, in
// a record, in the link above it), every message inside it and every hold handed out. A message
// passes through a chain without a copy of any procedure, so it allocates nothing on its way.
// A chain lives on the thread of its windows: the count is a plain integer.
struct TacProcHook::Link {
  int Refs = 0;
  int InProc = 0;      // messages inside Proc
  bool LetGo = false;  // the hook let go: every message passes straight on
  TWndMethod Proc;     // the hook's procedure; emptied once let go and no message is inside it
  // The procedure the link wraps. It is changed only where it stands for a let-go link (Prune), and a
  // procedure standing for a link reads nothing of itself once it holds the link, so a message runs
  // through Next in place while the chain under it changes.
  TWndMethod Next;

  static void Unref(Link* L) {
    if (--L->Refs == 0) delete L;
  }
  void LetGoNow() {
    LetGo = true;
    if (!InProc) Proc = nullptr;
  }
  void CallNext(TMessage& Message) {
    if (!Next) return;
    const LinkRef hold(this);  // the message may let the hook go and take the link out
    Next(Message);
  }
};

TacProcHook::LinkRef::LinkRef(Link* L) : FLink(L) {
  if (FLink) ++FLink->Refs;
}

TacProcHook::LinkRef::~LinkRef() {
  if (FLink) Link::Unref(FLink);
}

namespace {
// InChain's probe, in the library's own range of messages: LParam names the link asked for, which answers
// with it in Result.
constexpr UINT kChainProbe = 0xA3FF;
}  // namespace

// What stands in a slot for a link.
struct TacProcHook::LinkProc {
  LinkRef L;
  void operator()(TMessage& Message) const {
    // Held here: the message may take this procedure out of its slot, which frees it, so nothing of it
    // is read after this line.
    const LinkRef link = L;
    Link* const l = link.get();
    if (Message.Msg == kChainProbe) {
      if (Message.LParam == LPARAM(l))
        Message.Result = Message.LParam;
      else
        l->CallNext(Message);
      return;
    }
    if (l->LetGo) {
      l->CallNext(Message);
      return;
    }
    struct Inside {
      Link* L;
      ~Inside() {
        if (--L->InProc == 0 && L->LetGo) L->Proc = nullptr;
      }
    } inside{l};
    ++l->InProc;
    l->Proc(Message);
  }
};

TacProcHook::~TacProcHook() { Drop(); }

void TacProcHook::Drop() {
  if (!FLink) return;
  FLink->LetGoNow();
  Link::Unref(std::exchange(FLink, nullptr));
}

void TacProcHook::Hook(TWndMethod& Slot, TWndMethod Proc) {
  Drop();
  Prune(Slot);
  FLink = new Link;
  ++FLink->Refs;
  FLink->Proc = std::move(Proc);
  FLink->Next = Slot;
  Slot = LinkProc{LinkRef(FLink)};
}

void TacProcHook::Unhook(TWndMethod* Slot) {
  if (!FLink) return;
  FLink->LetGoNow();  // from here on it passes straight on
  if (Slot) Prune(*Slot);
}

void TacProcHook::Detach(TWndMethod* Slot) {
  Unhook(Slot);
  Drop();
}

std::shared_ptr<void> TacProcHook::Release(TWndMethod* Slot) {
  Unhook(Slot);
  if (!FLink) return nullptr;
  // The hook's count goes to the hold.
  return std::shared_ptr<void>(std::exchange(FLink, nullptr), [](void* L) { Link::Unref(static_cast<Link*>(L)); });
}

bool TacProcHook::Hooked() const { return FLink && !FLink->LetGo; }

bool TacProcHook::InChain(const TWndMethod& Slot) const {
  if (!Hooked()) return false;
  const TWndMethod* slot = &Slot;
  while (const auto* top = slot->target<LinkProc>()) {
    if (top->L.get() == FLink) return true;
    slot = &top->L.get()->Next;
  }
  if (!*slot) return false;
  // A copy is called: the procedures the probe passes may change the slot it stands in.
  const TWndMethod below = *slot;
  TMessage probe{kChainProbe, 0, LPARAM(FLink), 0};
  below(probe);
  return probe.Result == LPARAM(FLink);
}

bool TacProcHook::OnTop(const TWndMethod& Slot) const {
  const auto* top = Slot.target<LinkProc>();
  return FLink && top && top->L.get() == FLink;
}

bool TacProcHook::CallNext(TMessage& Message) const {
  if (!FLink) return true;
  const TFreeWatch self(FLife);
  FLink->CallNext(Message);
  return !self.Gone();
}

bool TacProcHook::HasNext() const { return FLink && FLink->Next; }

void TacProcHook::NextCall::operator()(TMessage& Message) const {
  if (FLink.get()) FLink.get()->CallNext(Message);
}

TacProcHook::NextCall TacProcHook::NextCaller() const { return NextCall(FLink); }

void TacProcHook::Prune(TWndMethod& Slot) {
  TWndMethod* slot = &Slot;
  while (const auto* top = slot->target<LinkProc>()) {
    Link* const l = top->L.get();
    if (!l->LetGo) {
      slot = &l->Next;
      continue;
    }
    TWndMethod wrapped = l->Next;  // a copy: the assignment frees the link when the slot held it last
    *slot = std::move(wrapped);
  }
}

TWndMethod TacProcHook::Entry(TControl* Control) {
  return [Control](TMessage& Message) { Control->WindowProc(Message); };
}
