// The provider's part in the freezing of its form around a skin change and a
// scale change: the skin manager freezes and releases provider forms
// (sStyleSimply), and these steps add the provider's state bits, the cover
// picture its extended-border window shows meanwhile, and the region and
// border placement once the new look is there.

#include <utility>

#include "skin/controls/acAlphaHints.h"
#include "skin/core/sMessages.h"
#include "skin/core/sStyleSimply.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"

namespace {

// The extended title height of a maximised form at the last release: a skin
// with another one needs the form maximised again.
int LastMaxExTitleHeight = -1;

TsSkinProvider* ProviderOf(TObject* Provider) { return dynamic_cast<TsSkinProvider*>(Provider); }

HWND BorderWindow(TsSkinProvider* sp) {
  return sp->BorderForm && sp->BorderForm->AForm && sp->BorderForm->AForm->HandleAllocated()
             ? sp->BorderForm->AForm->Handle()
             : nullptr;
}

void SetBits(TsSkinProvider* sp, unsigned Bits, bool On) {
  sp->MarkFormState(Bits, On);
}

// Maximises the form again without showing it in between, so that its
// window takes the new skin's maximised title height.
void Remaximize(TCustomForm* Form) {
  HWND h = Form->Handle();
  HWND active = GetActiveWindow();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
  ShowWindow(h, SW_SHOWMAXIMIZED);
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VISIBLE);
  if (active) SetActiveWindow(active);
}

// The form's border window shows its region and frame again, placed at full opacity: whether the provider
// still lives (placing it paints the form's image).
[[nodiscard]] bool RestoreBorder(TsSkinProvider* sp) {
  HWND b = BorderWindow(sp);
  if (!b) return true;
  SetWindowRgn(b, sp->BorderForm->MakeRgn(), FALSE);
  return sp->UpdateBorder(true, 255);
}

// The form painted again whole in its new look: its region made anew (without desktop composition the
// old one goes first), its frame, its client and its children. The paint runs the program's OnPaint (the
// form's, a child's): false when that freed the provider.
[[nodiscard]] bool RepaintWhole(TsSkinProvider* sp) {
  const TFreeWatch self(sp->Lifetime());
  HWND h = sp->Form->Handle();
  SetWindowRgn(h, nullptr, FALSE);
  sp->UpdateRgnRects();
  sp->UpdateRgn(true, true);
  if (self.Gone()) return false;
  RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  if (self.Gone()) return false;
  return RestoreBorder(sp);
}

void Prepare(TCustomForm*, TObject* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp) return;
  if (BorderWindow(sp)) {
    // The border window keeps the old look while the skin loads.
    SetBits(sp, FS_CHANGING, true);
    if (!MakeFormImage(sp, false, sp->CoverBmp)) return;
  }
  sp->FInAnimation = true;
}

void Lock(TCustomForm* Form, TObject* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp) return;
  sp->FInAnimation = true;
  SetBits(sp, FS_SKINCHANGING, true);
  if (HWND b = BorderWindow(sp)) {
    if (sp->CoverBmp)
      UpdateGlowWindow(b, sp->CoverBmp.get(), Form->AlphaBlend() ? Form->AlphaBlendValue() : 255);
    SetWindowRgn(b, sp->BorderForm->MakeRgn(), FALSE);
  }
}

bool Finish(TCustomForm* Form, TObject* Provider, bool Repaint) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp || !(sp->FormState() & FS_SKINCHANGING)) return false;
  bool redrawn = false;
  // A hot title button lost its fading look and its border window with the
  // change: it turns hot again under the next move of the mouse.
  if (!sp->SetHotHT(0, false)) return false;
  SetBits(sp, FS_CHANGING, false);
  sp->CoverBmp.reset();  // the change animation took it, or there was none to play
  if (Repaint) {
    HWND h = Form->Handle();
    if (IsZoomed(h) && BorderWindow(sp)) {
      const int ex = sp->ExTitleHeight(true);
      if (ex != LastMaxExTitleHeight) {
        LastMaxExTitleHeight = ex;
        Remaximize(Form);
      }
    }
    sp->FInAnimation = false;
    if (sp->DrawNonClientArea()) {
      if (!RepaintWhole(sp)) return true;  // the caller watches the provider
      redrawn = true;
    }
  } else {
    // A form left frozen would never paint its frame again.
    sp->FInAnimation = false;
  }
  SetBits(sp, FS_SKINCHANGING, false);
  return redrawn;
}

void Release(TCustomForm*, TObject* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp) return;
  sp->CoverBmp.reset();
  sp->FInAnimation = false;
  const bool covered = sp->FormState() & (FS_CHANGING | FS_SKINCHANGING);
  SetBits(sp, FS_CHANGING | FS_SKINCHANGING, false);
  if (covered) return (void)RestoreBorder(sp);
}

constexpr unsigned kScaleBits = FS_BLENDMOVING | FS_ANIMMINIMIZING | FS_CHANGING;  // 0x1180

void FreezeForScale(TCustomForm* Form, TObject* Provider, int Phase) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp) return;
  const bool after = Phase & 1;
  if (!after) {
    // The minimising bit holds the form's layout while it scales (no program code runs as it is set).
    if (!sp->SetFormState(sp->FormState() | kScaleBits)) return;
    if (BorderWindow(sp) && !sp->UpdateBorder(false, 255)) return;
    sp->FInAnimation = true;
    SetBits(sp, FS_SKINCHANGING, true);
  } else {
    // Only the bits set before go: clearing the whole state would lose the form's
    // stretch to the work area, its glue to another form and its first activation.
    // Clearing the minimising bit lays the form out again: its children's OnResize may free the provider.
    if (!sp->SetFormState(sp->FormState() & ~(kScaleBits | FS_SKINCHANGING))) return;
    sp->FInAnimation = false;
    sp->SetBGChanged(true);
    // The form's new picture is made with its own paint, which may free the form and this provider.
    const TFreeWatch self(sp);
    SendSkinCommand(Form->Handle(), SKC_PREPARECACHE);
    if (self.Gone()) return;
  }
  if (sp->BorderForm) sp->BorderForm->ExBorderShowing = !after;
}

// ---- The main form under the application window's hook ----

TsSkinProvider* ProviderOf(TacAnimatedForm* Provider) { return dynamic_cast<TsSkinProvider*>(Provider); }

bool PrepareExitHide(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp || !sp->DrawNonClientArea() || sp->SkipAnimation || !sp->AllowAnimation) return false;
  sp->SkipAnimation = true;  // the form's own hide plays nothing more
  SetBits(sp, FS_ANIMCLOSING, true);
  if (HWND b = BorderWindow(sp)) SetWindowRgn(b, sp->BorderForm->MakeRgn(), FALSE);
  UpdateWindow(sp->Form->Handle());
  return true;
}

void DropBorder(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp || !sp->BorderForm || (sp->FormState() & FS_ANIMMINIMIZING)) return;
  // Marked as showing, so that nothing builds it again while it goes.
  sp->BorderForm->ExBorderShowing = true;
  sp->BorderForm->FreeForm();
  sp->BorderForm->ExBorderShowing = false;
}

bool AppStartMinimizing(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp) return false;
  sp->SkipAnimation = true;
  bool runs = false;
  return StartMinimizing(sp, runs) && runs;
}

bool AppStartRestoring(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  return sp && IsIconic(sp->Form->Handle()) && StartRestoring(sp);
}

bool ReturnFromHide(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp || !(sp->FormState() & FS_ANIMCLOSING)) return false;
  SetBits(sp, FS_ANIMCLOSING, false);
  // The hide picture stands in the painted image: it is made again.
  if (sp->UseExtBorders() && !BorderWindow(sp) && sp->SkinData()->FCacheBmp) {
    sp->SkinData()->FCacheBmp->SetSize(0, 0);
    sp->SetBGChanged(true);
  }
  if (sp->BorderForm) sp->BorderForm->ExBorderShowing = false;
  return true;
}

bool DropSysMenu(TacAnimatedForm* Provider, const TPoint& At) {
  TsSkinProvider* sp = ProviderOf(Provider);
  return !sp || sp->DropSysMenu(At.X, At.Y);
}

// ---- The border window under the form animations ----

class ProviderBorder : public TacAnimBorder {
 public:
  explicit ProviderBorder(TsSkinProvider* Sp) : sp(Sp), bf(Sp->BorderForm) {}
  TacGlowForm* Window(bool Create) override {
    if (!bf->AForm && Create) bf->CreateNewForm();
    return bf->AForm;
  }
  TacGlowForm* Release() override {
    if (bf->AForm && bf->ParentHandle && bf->AForm->HandleAllocated())
      SetWindowLongPtrW(bf->AForm->Handle(), GWLP_HWNDPARENT, LONG_PTR(bf->ParentHandle));
    return bf->ReleaseForm();
  }
  HRGN MakeRgn() override { return bf->MakeRgn(); }
  bool PaintAll() override { return bf->PaintAll(); }
  bool UpdatePos(bool Redraw, uint8_t Blend) override { return bf->UpdateExBordersPos(Redraw, Blend); }
  void SetShowing(bool Value) override { bf->ExBorderShowing = Value; }
  TPoint FormOffset() override { return TPoint(bf->OffsetX(), bf->OffsetY()); }
  TRect ClientInImage() override {
    RECT cr{};
    if (sp->Form->HandleAllocated()) GetClientRect(sp->Form->Handle(), &cr);
    const int x = sp->OffsetX(), y = sp->OffsetY();
    return TRect(x, y, x + cr.right, y + cr.bottom);
  }
  std::unique_ptr<TBitmap> TakeCover() override { return std::move(sp->CoverBmp); }
  void UpdateFormRgn() override { sp->UpdateRgn(); }
  void Free() override { delete std::exchange(sp->BorderForm, nullptr); }

 private:
  TsSkinProvider* sp;
  TacBorderForm* bf;
};

std::unique_ptr<TacAnimBorder> BorderOfProvider(TacAnimatedForm* Provider) {
  TsSkinProvider* sp = ProviderOf(Provider);
  if (!sp || !sp->BorderForm || !sp->Form) return nullptr;
  return std::make_unique<ProviderBorder>(sp);
}

THintWindow* ShowAlphaHintAt(const String& Text, const TPoint& P) {
  TsAlphaHints* hints = ActiveAlphaHints;
  if (!hints || !hints->Active()) return nullptr;
  // The hint shown hides the one before, whose events may free the component.
  const TFreeWatch watch(hints);
  hints->ShowHint(P, Text, unsigned(Application->HintHidePause));
  if (watch.Gone()) return nullptr;
  return hints->HintWindow.get();
}

}  // namespace

bool TsSkinProvider::ShowSkinOfShownForm() {
  if (!Form || !Form->HandleAllocated() || !IsWindowVisible(Form->Handle()) || !FCommonData->Skinned())
    return true;
  const TFreeWatch self(Lifetime());
  // Its controls are taken over and hear of the skin as at a skin change, then the whole form is painted.
  if (!AdaptAllControls()) return false;
  for (int cmd : {SKC_SKINCHANGED, SKC_SKINLOADED}) {
    TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(cmd), LPARAM(Skin()));
    if (!BroadcastToChildren(Form, m)) return !self.Gone();
    if (self.Gone()) return false;
  }
  return RepaintWhole(this);
}

void InstallSkinChangeSteps() {
  AlphaHintsShowAt = ShowAlphaHintAt;
  AnimBorderOf = BorderOfProvider;
  MainFormSteps.PrepareExitHide = PrepareExitHide;
  MainFormSteps.StartMinimizing = AppStartMinimizing;
  MainFormSteps.StartRestoring = AppStartRestoring;
  MainFormSteps.DropBorder = DropBorder;
  MainFormSteps.ReturnFromHide = ReturnFromHide;
  MainFormSteps.DropSysMenu = DropSysMenu;
  SkinChangeSteps.Prepare = Prepare;
  SkinChangeSteps.Lock = Lock;
  SkinChangeSteps.Finish = Finish;
  SkinChangeSteps.Release = Release;
  SkinChangeSteps.FreezeForScale = FreezeForScale;
}
