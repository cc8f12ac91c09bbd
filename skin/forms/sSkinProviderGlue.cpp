// Glued forms (a form drags the forms named in its GluedForms along when they
// touch it) and screen snapping (a moving form's outline jumps onto the work
// area's edges and onto the edges of other skinned forms). Everything works on
// window rectangles in screen coordinates; with an extended-border window the
// visible outline is what must touch, not the inner window.

#include <algorithm>

#include "platform/rtl/FreeWatch.h"
#include "skin/core/sMessages.h"
#include "skin/core/sStyleSimply.h"
#include "skin/forms/sSkinProvider.h"

namespace {

TRect WindowRectOf(TCustomForm* F) {
  RECT r{};
  if (F->HandleAllocated()) GetWindowRect(F->Handle(), &r);
  return TRect(r);
}

// The other skinned forms of class TForm that are shown.
template <typename Fn>
void ForOtherForms(TCustomForm* Self, Fn&& Each) {
  ForEachSkinnedForm([&](TCustomForm* c) {
    auto* f = dynamic_cast<TForm*>(c);
    if (!f || f == Self || !f->Visible() || !f->HandleAllocated()) return false;
    return !Each(f);
  });
}

}  // namespace

const TacFormsCouple* TacFormsCouples::Find(const TCustomForm* Slave, const TCustomForm* Master) const {
  for (const TacFormsCouple* c : FList)
    if (c->Slave == Slave && c->Master == Master) return c;
  return nullptr;
}

void TacFormsCouples::Glue(TForm* Slave, TForm* Master, TPoint Pos) {
  for (TacFormsCouple* c : FList)
    if (c->Slave == Slave && c->Master == Master) {
      c->Pos = Pos;
      return;
    }
  FList.push_back(new TacFormsCouple{Slave, Master, Pos});
}

void TacFormsCouples::RemoveIf(const std::function<bool(const TacFormsCouple&)>& Drop) {
  std::vector<TacFormsCouple*> gone;
  std::erase_if(FList, [&](TacFormsCouple* c) {
    if (!Drop(*c)) return false;
    gone.push_back(c);
    return true;
  });
  for (TacFormsCouple* c : gone) {
    FWalks.Removed(c);
    delete c;
  }
}

void ForgetGluedForm(const TCustomForm* Form) {
  FormsCouples.RemoveIf([Form](const TacFormsCouple& c) {
    return static_cast<const TCustomForm*>(c.Slave) == Form || static_cast<const TCustomForm*>(c.Master) == Form;
  });
}

void RemoveGluedSlave(TForm* Form) {
  FormsCouples.RemoveIf([Form](const TacFormsCouple& c) { return c.Slave == Form; });
}

TRect TsSkinProvider::OutlineRect(TRect R, int Direction) {
  const TacSkinRecords* s = Skin();
  if (!BorderForm || !s) return R;
  const TsSkinData& c = s->CommonSkinData;
  const int b = DiffBorder(BorderForm), t = DiffTitle(BorderForm), d = Direction;
  R.Left -= d * (b + c.ExShadowOffs);
  R.Top -= d * (t + c.ExShadowOffsT);
  R.Right += d * (b + c.ExShadowOffsR);
  R.Bottom += d * (b + c.ExShadowOffsB);
  return R;
}

void TsSkinProvider::CollectGluedForms() {
  auto* self = dynamic_cast<TForm*>(Form);
  if (!self || !FGluedForms) return;
  const TRect a = OutlineRect(WindowRectOf(Form), 1);
  for (int i = 0; i < FGluedForms->Count(); ++i) {
    const String& name = FGluedForms->Strings(i);
    ForOtherForms(Form, [&](TForm* f) {
      if (f->GetName() != name) return true;
      const TRect o = OutlineRect(WindowRectOf(f), 1);
      if (o.Top != a.Bottom && o.Left != a.Right && a.Top != o.Bottom && a.Left != o.Right) return true;
      FormsCouples.Glue(f, self, TPoint(f->Left() - Form->Left(), f->Top() - Form->Top()));
      return true;
    });
  }
}

bool TsSkinProvider::MoveGluedForms(bool FromBorderWindow) {
  auto* self = dynamic_cast<TForm*>(Form);
  if (!self || !FGluedForms || (FFormState & FS_SLAVE)) return true;
  const TFreeWatch me(this);
  for (int i = 0; !me.Gone() && i < FGluedForms->Count(); ++i) {
    const String name = FGluedForms->Strings(i);  // a slave's handlers may change the names
    // Placing a slave runs its own handlers, which may free forms or unglue them: the walk passes over
    // couples taken out meanwhile, and each step holds the couple's values and watches its slave.
    FormsCouples.ForEach([&](TacFormsCouple* c) {
      if (c->Master != self || c->Slave->GetName() != name) return false;
      const TFreeWatch slave(c->Slave);
      TForm* s = c->Slave;
      const TPoint pos = c->Pos;
      SendSkinCommandToControl(s, SKC_SETSLAVE, 1);
      if (me.Gone()) return true;
      if (slave.Gone()) return false;
      TPoint origin(Form->Left(), Form->Top());
      const TacSkinRecords* sk = Skin();
      if (FromBorderWindow && BorderForm && BorderForm->AForm && sk) {
        const TRect b = BorderForm->AForm->BoundsRect();
        const TsSkinData& d = sk->CommonSkinData;
        const TRect sh = sk->FormShadowSize;
        origin = d.ExDrawMode != 0
                     ? TPoint(b.Left + DiffBorder(BorderForm) + d.ExContentOffs, b.Top + DiffTitle(BorderForm) + d.ExContentOffs)
                     : TPoint(b.Left + DiffBorder(BorderForm) + sh.Left, b.Top + DiffTitle(BorderForm) + sh.Top);
      }
      s->SetBounds(origin.X + pos.X, origin.Y + pos.Y, s->Width(), s->Height());
      if (!slave.Gone()) SendSkinCommandToControl(s, SKC_SETSLAVE, 0);
      return me.Gone();
    });
  }
  return !me.Gone();
}

void TsSkinProvider::SnapPosition(int& X, int& Y) {
  auto* self = dynamic_cast<TForm*>(Form);
  if (!self || (FFormState & FS_SLAVE)) return;
  RemoveGluedSlave(self);
  TRect W;
  GetFormWorkArea(Form, W);
  const TRect Wr = WindowRectOf(Form);
  TPoint delta(0, 0);
  auto done = [&] { return delta.X != 0 && delta.Y != 0; };
  auto tryZone = [&](const TRect& Z) {
    int dx = SnapDelta(X, Z.Left, SnapBuffer);
    if (dx == 0) dx = SnapDelta(X + Wr.Width(), Z.Right, SnapBuffer);
    int dy = SnapDelta(Y, Z.Top, SnapBuffer);
    if (dy == 0) dy = SnapDelta(Y + Wr.Height(), Z.Bottom, SnapBuffer);
    if (delta.X == 0) delta.X = dx;
    if (delta.Y == 0) delta.Y = dy;
  };
  ForOtherForms(Form, [&](TForm* f) {
    if (FormsCouples.Find(f, self)) return true;  // a slave of the moving form
    const TRect O = OutlineRect(WindowRectOf(f), 1);
    const TRect zones[4] = {OutlineRect(TRect(W.Left, O.Top, O.Left, O.Bottom), -1),
                            OutlineRect(TRect(O.Left, W.Top, O.Right, O.Top), -1),
                            OutlineRect(TRect(O.Right, O.Top, W.Right, O.Bottom), -1),
                            OutlineRect(TRect(O.Left, O.Bottom, O.Right, W.Bottom), -1)};
    for (int k = 0; k < 4 && !done(); ++k) {
      const TRect& Z = zones[k];
      const bool sides = k == 0 || k == 2;
      const bool overlaps = sides ? Wr.Top <= Z.Bottom && Z.Top <= Wr.Bottom : Wr.Left <= Z.Right && Z.Left <= Wr.Right;
      if (overlaps) tryZone(Z);
    }
    return !done();
  });
  if (!done()) tryZone(OutlineRect(W, -1));
  X -= delta.X;
  Y -= delta.Y;
}
