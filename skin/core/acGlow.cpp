/*
 * Shows glows around controls as layered windows painted from a skin mask, and fades them out. A
 * glow's ID is its index in GlowEffects. Hiding empties the slot without erasing it, so other IDs
 * stay valid until FreeAllGlows drops the whole list. ShowGlow and ShowGlowByMasks build an effect
 * and hand it to AddGlow; an animated HideGlow only starts the timer, whose GlowFadeStep calls
 * HideGlow again to remove the glow.
 */
#include "skin/core/acGlow.h"

#include <algorithm>
#include <cmath>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"

namespace {

// True while a glow window is being freed: freeing sends messages that may
// reach code freeing all glows.
bool GlowsReleasing = false;

// Gives nullptr for an ID out of range and for a slot already emptied.
TacGlowEffect* GlowAt(int GlowID) {
  return GlowID >= 0 && GlowID < int(GlowEffects.size()) ? GlowEffects[size_t(GlowID)].get() : nullptr;
}

// Appends the effect with its mask and shows it; -1 (and the effect dropped) without a mask.
int AddGlow(std::unique_ptr<TacGlowEffect> Effect, int MaskIndex, const TRect& RealRect, int Margin, int Alpha,
            HWND WndHandle) {
  if (MaskIndex < 0 || !Effect->SkinManager || !Effect->SkinManager->IsValidImgIndex(MaskIndex)) return -1;
  Effect->Margin = Margin;
  Effect->MaskIndex = MaskIndex;
  TacGlowEffect* e = Effect.get();
  GlowEffects.push_back(std::move(Effect));
  const int id = int(GlowEffects.size()) - 1;
  // The effect is stored before its window is made, and the ID is returned even if Show gets no
  // window handle.
  e->Show(RealRect, Alpha, WndHandle);
  return id;
}

std::unique_ptr<TacGlowEffect> NewEffect(TsCommonData* SkinData) {
  // No glow starts while a window of this thread holds the mouse capture.
  if (!LayeredWindowsAvailable || !SkinData || GetCapture()) return nullptr;
  auto e = std::make_unique<TacGlowEffect>();
  e->SkinData = SkinData;
  e->SkinManager = SkinData->SkinManager();
  return e;
}

}  // namespace

TacGlowEffect::~TacGlowEffect() {
  Destroyed = true;
  DropWindow(AppTerminating());
}

void TacGlowEffect::DropWindow(bool AtOnce) {
  if (!Wnd) return;
  WndHook.Unhook(&Wnd->WindowProc);
  // Wnd is cleared before the form is freed, so a nested call finds nothing to drop.
  TacGlowForm* w = std::exchange(Wnd, nullptr);
  GlowsReleasing = true;
  if (AtOnce) delete w;
  else w->Release();
  GlowsReleasing = false;
}

void TacGlowEffect::NewWndProc(TMessage& Message) {
  if (Message.Msg == WM_NCHITTEST) {
    // Mouse hits fall through to the window below, so the glow doesn't take the control's clicks.
    Message.Result = HTTRANSPARENT;
    return;
  }
  return (void)WndHook.CallNext(Message);
}

void TacGlowEffect::CreateAlphaBmp(int Width, int Height) {
  AlphaBmp = NewBitmap32(Width, Height);
  if (MaskIndex >= 0 && SkinManager && SkinManager->IsValidImgIndex(MaskIndex))
    PaintMask(AlphaBmp.get(), TRect(0, 0, Width, Height), EmptyCI, SkinManager->ma[size_t(MaskIndex)], 0, false);
  if (SkinData) ApplyColorTransforms(AlphaBmp.get(), SkinData, 0);
}

void TacGlowEffect::Show(const TRect& RealRect, int Alpha, HWND WndHandle) {
  if (Wnd || !SkinManager || !SkinManager->IsValidImgIndex(MaskIndex)) return;
  const TsMaskData& m = SkinManager->ma[size_t(MaskIndex)];
  Wnd = new TacGlowForm(nullptr);
  WndHook.Hook(Wnd->WindowProc, [this](TMessage& Message) { NewWndProc(Message); });
  // The mask's borders lie outside the control, less Margin on each side. With a control 100 wide
  // at left 50, borders of 10 and Margin 4, the glow is 100 + 10 + 10 - 8 = 112 wide and starts at
  // 50 - 10 + 4 = 44.
  const int width = RealRect.Width() + m.WL + m.WR - 2 * Margin;
  const int height = RealRect.Height() + m.WT + m.WB - 2 * Margin;
  CreateAlphaBmp(width, height);
  // Just above the control's top-level window, or in the topmost band. (With
  // no window above it the glow goes to the top: below its window it would not show.)
  HWND ref = HWND_TOP;
  // SetWindowPos places a window below the one it is given, so the window above the control's is
  // passed to land the glow between the two.
  if ((GetWindowLongPtrW(WndHandle, GWL_EXSTYLE) & WS_EX_TOPMOST) || !SkinData || !SkinData->FOwnerObject)
    ref = HWND_TOPMOST;
  else if (HWND above = GetWindow(WndHandle, GW_HWNDPREV))
    ref = above;
  const int left = RealRect.Left - m.WL + Margin, top = RealRect.Top - m.WT + Margin;
  Wnd->SetBounds(left, top, width, height);
  HWND h = Wnd->Handle();
  if (!h) return;
  SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_TRANSPARENT);
  // Picture and alpha are set before SWP_SHOWWINDOW makes the window appear.
  UpdateGlowWindow(h, AlphaBmp.get(), uint8_t(std::clamp(Alpha, 0, 255)));
  SetWindowPos(h, ref, left, top, 0, 0,
               SWP_NOSIZE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
}

int ShowGlow(const TRect& RealRect, const String& SkinSection, const String& MaskName, int Margin, int Alpha,
             HWND WndHandle, TsCommonData* SkinData) {
  auto e = NewEffect(SkinData);
  if (!e || !e->SkinManager) return -1;
  // The mask is looked up with "0" appended, in the control's own section by SkinIndex when
  // SkinSection is empty.
  const String name = MaskName + "0";
  const int mask = SkinSection.empty() ? e->SkinManager->GetMaskIndex(SkinData->SkinIndex, name)
                                       : e->SkinManager->GetMaskIndex(SkinSection, name);
  return AddGlow(std::move(e), mask, RealRect, Margin, Alpha, WndHandle);
}

int ShowGlowByMasks(const TRect& RealRect, const std::vector<int>& MaskIndexes, int Margin, int Alpha,
                    HWND WndHandle, TsCommonData* SkinData) {
  auto e = NewEffect(SkinData);
  if (!e || MaskIndexes.empty()) return -1;
  return AddGlow(std::move(e), MaskIndexes[0], RealRect, Margin, Alpha, WndHandle);
}

void SetGlowAlpha(int GlowID, int Alpha) {
  TacGlowEffect* e = GlowAt(GlowID);
  // Clamping comes before the cast to a byte: 300 gives 255, where the cast alone would wrap to
  // 44.
  if (e && e->Wnd && e->Wnd->HandleAllocated())
    UpdateGlowWindow(e->Wnd->Handle(), e->AlphaBmp.get(), uint8_t(std::clamp(Alpha, 0, 255)));
}

void HideGlow(int& GlowID, bool Animated) {
  TacGlowEffect* e = GlowAt(GlowID);
  if (!e) return;
  TsCommonData* D = e->SkinData;
  // A timer already running another ThreadType isn't taken over; the glow is then removed at once.
  if (Animated && D && D->AnimationAllowed() && !AppTerminating() && (!D->AnimTimer || D->AnimTimer->ThreadType == 1)) {
    const int iteration = GetAnimTimer(D->AnimTimer, D->FOwnerControl, 1);
    D->AnimTimer->ThreadType = 1;
    // State 0 is the fade-out, so a repeated call doesn't restart one under way. GlowID stays set
    // until the fade ends.
    if (D->AnimTimer->State != 0) {
      D->AnimTimer->InitData(D, iteration, &GlowFadeStep, 0, false);
      D->AnimTimer->TimeHandler();
    }
    return;  // the last step of the fade removes the glow
  }
  const size_t slot = size_t(GlowID);
  e->DropWindow(AppTerminating());
  // The slot is still there after DropWindow because FreeAllGlows returns early while
  // GlowsReleasing is set.
  GlowEffects[slot].reset();
  GlowID = -1;
  if (D && D->AnimTimer) D->KillAnimation();
}

void FreeAllGlows(bool ReleaseWindows) {
  if (GlowsReleasing) return;
  // Taken out first: freeing windows may reach code that shows or hides glows.
  std::vector<std::unique_ptr<TacGlowEffect>> all = std::move(GlowEffects);
  GlowEffects.clear();
  for (auto& e : all) {
    if (!e) continue;
    if (ReleaseWindows) e->DropWindow(true);
    // Resets the owner's ID, which would otherwise point into the emptied list or at a later glow.
    if (e->SkinData) e->SkinData->GlowID = -1;
    e.reset();
  }
}

bool GlowFadeStep(TObject* Data, int) {
  auto* D = dynamic_cast<TsCommonData*>(Data);
  if (!D || !D->FOwnerControl || (D->FOwnerControl->ComponentState() & csDestroying) || !D->AnimTimer ||
      D->AnimTimer->Iterations <= 0)
    return false;
  TacThreadedTimer* t = D->AnimTimer;
  if (t->Iteration >= t->Iterations) {
    // Copied first, because HideGlow may end the animation the timer belongs to.
    const int state = t->State;
    if (state != 1) HideGlow(D->GlowID, false);
    if (state == 0) D->KillAnimation();
    return false;
  }
  if (D->GlowID < 0) return true;
  // State 1 brightens and other states dim. Glow keeps its fraction between steps; only the alpha
  // passed on is rounded and clamped.
  t->Glow += t->State == 1 ? t->GlowStep : -t->GlowStep;
  SetGlowAlpha(D->GlowID, std::clamp(int(std::nearbyint(t->Glow)), 0, 255));
  return true;
}
