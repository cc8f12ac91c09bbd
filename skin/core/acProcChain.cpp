#include "skin/core/acProcChain.h"

#include <utility>

struct TacProcHook::Link {
  TWndMethod Proc;  // the hook's procedure; empty once it let go
  TWndMethod Next;  // the procedure the link wraps
};

// What stands in a slot for a link.
struct TacProcHook::LinkProc {
  std::shared_ptr<Link> L;
  void operator()(TMessage& Message) const {
    // Held here, and each procedure called through a copy: the message may take this procedure out
    // of its slot, or re-point the link, which frees what was there.
    const std::shared_ptr<Link> link = L;
    if (link->Proc) {
      const TWndMethod proc = link->Proc;
      proc(Message);
    } else if (link->Next) {
      const TWndMethod next = link->Next;
      next(Message);
    }
  }
};

TacProcHook::~TacProcHook() {
  if (FLink) FLink->Proc = nullptr;
}

void TacProcHook::Hook(TWndMethod& Slot, TWndMethod Proc) {
  if (FLink) FLink->Proc = nullptr;
  Prune(Slot);
  FLink = std::make_shared<Link>(Link{std::move(Proc), Slot});
  Slot = LinkProc{FLink};
}

void TacProcHook::Unhook(TWndMethod* Slot) {
  if (!FLink) return;
  FLink->Proc = nullptr;  // from here on it passes straight on
  if (Slot) Prune(*Slot);
}

void TacProcHook::Detach(TWndMethod* Slot) { (void)Release(Slot); }

std::shared_ptr<void> TacProcHook::Release(TWndMethod* Slot) {
  Unhook(Slot);
  return std::move(FLink);
}

bool TacProcHook::Hooked() const { return FLink && FLink->Proc; }

TWndMethod TacProcHook::Procedure() const {
  if (!FLink) return nullptr;
  return LinkProc{FLink};
}

bool TacProcHook::OnTop(const TWndMethod& Slot) const {
  const auto* top = Slot.target<LinkProc>();
  return FLink && top && top->L == FLink;
}

void TacProcHook::CallNext(TMessage& Message) const {
  if (!FLink || !FLink->Next) return;
  const TWndMethod next = FLink->Next;  // the message may re-point the link
  next(Message);
}

bool TacProcHook::HasNext() const { return FLink && FLink->Next; }

TWndMethod TacProcHook::NextCaller() const {
  return [link = FLink](TMessage& Message) {
    if (!link || !link->Next) return;
    const TWndMethod next = link->Next;
    next(Message);
  };
}

void TacProcHook::Prune(TWndMethod& Slot) {
  TWndMethod* slot = &Slot;
  while (const auto* top = slot->target<LinkProc>()) {
    if (top->L->Proc) {
      slot = &top->L->Next;
      continue;
    }
    TWndMethod wrapped = top->L->Next;  // a copy: the assignment frees the link when the slot held it last
    *slot = std::move(wrapped);
  }
}
