// Hint windows of the alpha-hints component: measuring, the pointer corner,
// composing the picture from a template or the skin's hint section, the
// layered window that shows it, and the fade.

#include <algorithm>
#include <cmath>

#include "platform/vcl/ExtCtrls.h"
#include "platform/win/DropShadow.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/controls/sHtml.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/PixelRows.h"
#include "skin/core/acntTypes.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

// The pointer corner for (pointer at the top, pointer at the left).
constexpr TacMousePosition kArrowPosTable[2][2] = {{mpRightBottom, mpLeftBottom}, {mpRightTop, mpLeftTop}};

// A pointer at the bottom means the hint lies above its anchor, so GetArrowPos lifts the rectangle
// by its own height.
bool PointerAtBottom(TacMousePosition P) { return P == mpLeftBottom || P == mpRightBottom; }
bool PointerAtRight(TacMousePosition P) { return P == mpRightTop || P == mpRightBottom; }

// Handlers can switch the skin off between two calls, so code that has run one asks again instead
// of keeping the earlier answer.
bool HintSkinned() { return ActiveAlphaHints && ActiveAlphaHints->Skinned(); }

// A picture's image decoded from its stored bytes when it has none yet: the template shows what it held, no
// change of it is told (its owner's OnChange would run in the middle of measuring or painting).
void EnsureDecoded(TacHintImage* Img) {
  if (Img && Img->Image()->Empty() && Img->ImageData()->Size() > 0) Img->Decode();
}

// System colour codes are negative as TColor; such a value becomes black here and is not looked
// up.
TColor SolidColor(TColor C) { return C < 0 ? TColor(0) : C; }

UINT AlignFlag(TAlignment A) { return A == taRightJustify ? DT_RIGHT : A == taCenter ? DT_CENTER : DT_LEFT; }

// The hint's text: the window's Text, or its caption when that is empty.
String HintText(TacCustomHintWindow* W) { return W->Text.empty() ? W->Caption() : W->Text; }

// Shown without activation, so the control the user is typing in keeps the focus.
void ShowNoActivate(TCustomForm* F) {
  if (F && F->HandleAllocated()) ShowWindow(F->Handle(), SW_SHOWNOACTIVATE);
}

void PlaceTopmost(TCustomForm* F, const TRect& R) {
  if (F && F->HandleAllocated())
    SetWindowPos(F->Handle(), HWND_TOPMOST, R.Left, R.Top, R.Width(), R.Height(), SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

// The caption through the HTML renderer into R of Bmp.
void DrawHtml(TBitmap* Bmp, const String& Text, const TRect& R, bool AlphaMode) {
  TsHtml html;
  html.AlphaChannel = AlphaMode;
  html.Init(Bmp, Text, R, -1, -1);
  TacLinks links;
  html.HTMLText(links, false);
}

}  // namespace

// The picture is handed out as stored and may still be empty; a caller that reads its pixels runs
// EnsureDecoded first. Without a template the result is null, and mpLeftTop takes the default
// branch.
TacHintImage* HintPictureFor(TacHintTemplate* T, TacMousePosition P) {
  if (!T) return nullptr;
  if (T->SingleImageUsed()) return T->ImageDefault();
  switch (P) {
    case mpLeftBottom: return T->Img_LeftBottom();
    case mpRightTop: return T->Img_RightTop();
    case mpRightBottom: return T->Img_RightBottom();
    default: return T->ImageDefault();
  }
}

// An X of -1 marks that no position was given. ActivateHint writes it back once a hint is up, so a
// position serves one hint and the next falls back to the cursor.
TPoint HintAnchorPoint() {
  TsAlphaHints* a = ActiveAlphaHints;
  if (a && a->FHintPos.X != -1) return a->FHintPos;
  POINT p{};
  GetCursorPos(&p);
  return TPoint(p.x, p.y);
}

namespace {
// The hint pictures' windows have a window class of their own: its drop-shadow
// style is theirs alone, not that of every other layered helper window.
class TacHintForm : public TacGlowForm {
 public:
  using TacGlowForm::TacGlowForm;
};

// The class style of the hint pictures' windows: the system's shadow unless the hint draws its own.
void SetHintWindowShadow(HWND Wnd, bool OwnShadow) {
  // The style belongs to the window class, so a change made through one handle counts for the
  // other windows of that class too. The remaining class bits are kept.
  const ULONG_PTR cs = GetClassLongPtrW(Wnd, GCL_STYLE);
  SetClassLongPtrW(Wnd, GCL_STYLE, LONG_PTR(OwnShadow ? cs & ~ULONG_PTR(CS_DROPSHADOW) : cs | CS_DROPSHADOW));
}
}  // namespace

// The order matters: the handle must exist before its styles are set, the layered style before its
// alpha, and the alpha of 0 before the window is shown. The caller owns the result and gives it a
// picture later.
std::unique_ptr<TCustomForm> CreateHintWindow(const TRect& R, bool OwnShadow) {
  auto f = std::make_unique<TacHintForm>(nullptr);
  f->Tag = kNoSkinTag;
  f->SetBounds(R.Left, R.Top, R.Width(), R.Height());
  HWND w = f->Handle();
  // WS_EX_TRANSPARENT lets mouse input through to what lies below, and WS_EX_NOACTIVATE keeps a
  // click from activating the window.
  SetWindowLongPtrW(w, GWL_EXSTYLE,
                    GetWindowLongPtrW(w, GWL_EXSTYLE) | WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST);
  // Nothing shows before the first picture arrives.
  SetLayeredWindowAttributes(w, 0, 0, LWA_ALPHA);
  PlaceTopmost(f.get(), R);
  SetHintWindowShadow(w, OwnShadow);
  ShowNoActivate(f.get());
  return f;
}

// The answer is the opposite of DrawsOwnShadow when window and hint fit together. Callers
// therefore compare the two for equality to find a mismatch: both true would give two shadows,
// both false none.
bool HintWindowCastsShadow(TCustomForm* Window) {
  return Window && Window->HandleAllocated() && (GetClassLongPtrW(Window->Handle(), GCL_STYLE) & CS_DROPSHADOW);
}

// ---- The hint window ----

TacCustomHintWindow::TacCustomHintWindow(TComponent* AOwner) : THintWindow(AOwner) { CurrentHintWindow = this; }

TacCustomHintWindow::~TacCustomHintWindow() {
  // Cleared before DoDestroy, whose OnHideHint handler could otherwise reach a half-destroyed
  // window through this pointer. Called from here, DoDestroy runs as this class defines it, not as
  // a derived class does.
  if (CurrentHintWindow == this) CurrentHintWindow = nullptr;
  (void)DoDestroy();  // the window's end: nothing of it is read after
}

void TacCustomHintWindow::CreateParams(TCreateParams& Params) {
  THintWindow::CreateParams(Params);
  Params.Style &= ~DWORD(WS_BORDER);
}

// True means the shadow is part of the picture's own pixels and the system's must be off. A
// skinned hint manages that with layered windows, a section Transparency of 100 and a border mask;
// a template hint counts as doing so without a test.
bool TacCustomHintWindow::DrawsOwnShadow() const {
  if (!HintSkinned()) return true;
  const TacSkinRecords* skin = DefaultManager;
  return LayeredWindowsAvailable && skin->IsValidSkinIndex(SkinIndex) &&
         skin->gd[size_t(SkinIndex)].Props[0].Transparency == 100 && skin->IsValidImgIndex(BorderIndex);
}

// The result holds four side widths, not a rectangle: Left is the shadow's width on the left,
// Right its width on the right. All are zero when the system casts the shadow. For a template they
// depend on FMousePos, which must be set first.
TRect TacCustomHintWindow::ShadowRect() const {
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a || !a->Active()) return TRect();
  if (!HintSkinned()) {
    TacHintImage* img = HintPictureFor(CurrentHintTemplate, FMousePos);
    if (!img) return TRect();
    TacBordersSizes* s = img->ShadowSizes();
    return TRect(s->Left(), s->Top(), s->Right(), s->Bottom());
  }
  if (!DrawsOwnShadow()) return TRect();
  // One pixel less than the border and not below zero: a border of 5 gives a shadow of 4, a border
  // of 0 gives 0.
  auto side = [this](int i) { return std::max(SkinBorderWidth(i) - 1, 0); };
  return TRect(side(0), side(1), side(2), side(3));
}

// Sides count 0 to 3 as left, top, right, bottom. CalcHintRect adds these widths and
// PaintHintContent takes the same ones off, so both must keep using this method.
int TacCustomHintWindow::SkinBorderWidth(int Side) const {
  const TacSkinRecords* skin = DefaultManager;
  if (!skin || !skin->IsValidImgIndex(BorderIndex)) return 0;
  const TsMaskData& m = skin->ma[size_t(BorderIndex)];
  const int own[4] = {m.WL, m.WT, m.WR, m.WB};
  if (own[Side] > 0) return own[Side];
  // With no width stated, a side takes a third of one cell of the mask. A mask 90 wide holding 3
  // images has cells of 30 and gives 10; a MaskType of 1 means two rows, so a height of 60 gives
  // 10 as well.
  if (Side == 0 || Side == 2) return m.R.Width() / (3 * std::max<int>(m.ImageCount, 1));
  return m.R.Height() / (3 * (std::max<int>(m.MaskType, 0) + 1));
}

// The origin stays and the size grows by both margins: 100 wide with margins of 10 and 15 becomes
// 125. Without a current picture the rectangle comes back unchanged.
TRect TacCustomHintWindow::AddClientMargins(const TRect& R) const {
  if (!CurrentHintImage) return R;
  TacBordersSizes* m = CurrentHintImage->ClientMargins();
  return TRect(R.Left, R.Top, R.Left + R.Width() + m->Left() + m->Right(), R.Top + R.Height() + m->Top() + m->Bottom());
}

// Besides measuring, this sets SkinIndex, BorderIndex and BGIndex, which the shadow and painting
// methods read later, so a skinned hint must be measured before it is shown. The size comes from
// the first source present: the data given by code, the frame, then the text. The width argument
// is ignored in favour of the component's MaxWidth.
TRect TacCustomHintWindow::CalcHintRect(int, const String& AHint, void* AData) {
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return THintWindow::CalcHintRect(120, AHint, AData);
  const bool skinned = HintSkinned();
  const TacSkinRecords* skin = DefaultManager;
  if (skinned) {
    SkinIndex = skin->GetSkinIndex(a->SkinSection.empty() ? "HINT" : a->SkinSection);
    String bgSection = a->SkinSection.empty() ? "HINT" : a->SkinSection;
    if (SkinIndex < 0) {
      // A skin without the wanted section lends its edit section. The section name changes along
      // with the index, because the texture lookup below takes both.
      SkinIndex = skin->ConstData.Sections[ssEdit];
      bgSection = "EDIT";
    }
    BorderIndex = skin->GetMaskIndex(SkinIndex, "BORDERSMASK");
    BGIndex = skin->GetTextureIndex(SkinIndex, bgSection, "PATTERN");
  }
  int w = 0, h = 0;
  // A width other than 0 marks a hint shown by code with its own size; PaintHintContent tests the
  // same field.
  if (a->TmpShowData.Width != 0) {
    w = a->TmpShowData.Width;
    h = a->TmpShowData.Height;
  } else if (a->HintFrame) {
    w = a->HintFrame->Width();
    h = a->HintFrame->Height();
  } else {
    const int limit = a->MaxWidth > 0 ? a->MaxWidth : Screen->Width();
    // The text is measured with the font of this bitmap's canvas. A skinned hint puts the window's
    // font there now; the template window has already put in the template's.
    TBitmap* work = a->FCacheBmp.get();
    if (skinned) work->Canvas()->Font()->Assign(Font());
    if (a->HTMLMode) {
      TsHtml html;
      html.Calculating = true;
      html.Init(work, AHint, TRect(0, 0, limit, 0), -1, -1);
      TacLinks links;
      const TRect r = html.HTMLText(links, true);
      w = r.Width();
      h = r.Height();
    } else {
      // DT_CALCRECT draws nothing and writes the needed size into r. The zero height grows with
      // the lines that wrapping at the limit produces.
      RECT r{0, 0, limit, 0};
      DrawText(work->Canvas()->Handle(), AHint.c_str(), -1, &r,
               DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_VCENTER | AlignFlag(a->TextAlignment));
      w = r.right - r.left;
      h = r.bottom - r.top;
    }
    // The handler is called with the size of the bare content, before the skin's borders and
    // spacing are added.
    if (a->OnMeasure) {
      THintInfo info;
      info.HintControl = a->CurrentHintInfo.HintControl;
      info.HintPos = a->CurrentHintInfo.HintPos;
      const TFreeWatch self(this);
      a->OnMeasure(AHint, info, w, h);
      // The handler may free this window (with the component that keeps it): nothing of it is read then.
      if (self.Gone()) return TRect(0, 0, w, h);
    }
  }
  if (skinned) {
    // Text 100 wide between borders of 5 needs 110 plus twice kHintSpacing. PaintHintContent
    // subtracts the same amounts to find its text area.
    w += SkinBorderWidth(0) + SkinBorderWidth(2) + 2 * kHintSpacing;
    h += SkinBorderWidth(1) + SkinBorderWidth(3) + 2 * kHintSpacing;
  }
  return TRect(0, 0, w, h);
}

// Places the hint around its anchor and picks the pointer's corner. The shadow is taken off first
// and put back at the end, so the visible body is what must fit the monitor while the shadow may
// hang over the edge.
TacMousePosition TacCustomHintWindow::GetArrowPos(TRect& Rect, const TPoint& mPos) {
  TsAlphaHints* a = ActiveAlphaHints;
  FMousePos = a ? a->DefaultMousePosition : mpLeftTop;
  // Read after FMousePos is set, since a template's shadow comes from the picture for that corner.
  const TRect sh = ShadowRect();
  Rect = TRect(Rect.Left + sh.Left, Rect.Top + sh.Top, Rect.Right - sh.Right, Rect.Bottom - sh.Bottom);
  const int w = Rect.Width(), h = Rect.Height();
  bool top = !PointerAtBottom(FMousePos), left = !PointerAtRight(FMousePos), moved = false;
  // The rectangle arrives with its top left at the anchor. For a pointer at the bottom it moves up
  // by its height: top 500 and height 40 give 460.
  if (!top) Rect = Bounds(Rect.Left, Rect.Top - h, w, h);
  if (!left) Rect = Bounds(Rect.Left - w, Rect.Top, w, h);
  HMONITOR mon = MonitorFromPoint(POINT{Rect.Left, Rect.Top}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi;
  if (mon && GetMonitorInfoW(mon, &mi)) {
    const RECT& m = mi.rcMonitor;
    const bool skinned = HintSkinned();
    const bool single = CurrentHintTemplate && CurrentHintTemplate->SingleImageUsed();
    // One axis: the edge Lo of a side Size long is brought back onto the monitor's [MLo, MHi);
    // AtStart tells whether the pointer ends at the axis's start (top or left).
    auto fit = [&](int Lo, int Size, int MLo, int MHi, int Anchor, bool& AtStart) {
      if (Lo + Size > MHi) {
        // Take an anchor and Lo of 1900, a size of 200 and a monitor ending at 1920. A skinned
        // hint slides back to 1720, flush with the edge; a single picture moves back by the 180
        // that stick out, also to 1720; a template with a picture per corner flips to the anchor's
        // other side, at 1700.
        Lo = skinned ? MHi - Size : single ? Anchor + MHi - (Lo + Size) : Anchor - Size;
        AtStart = false;
        moved = true;
      }
      // Tested second, so it wins when both edges are crossed: a hint larger than the monitor, or
      // one flipped too far, starts at the monitor's near edge.
      if (Lo < MLo) {
        Lo = MLo;
        AtStart = true;
        moved = true;
      }
      return Lo;
    };
    const int y = fit(Rect.Top, h, m.top, m.bottom, mPos.Y, top);
    const int x = fit(Rect.Left, w, m.left, m.right, mPos.X, left);
    Rect = Bounds(x, y, w, h);
    // The flags index the table as 0 and 1: top false and left true pick mpLeftBottom. A hint that
    // already fitted keeps the default corner.
    if (moved) FMousePos = kArrowPosTable[top][left];
  }
  // The widths taken off above are added back even if the corner has changed since, so the size
  // handed in is the size returned.
  Rect = TRect(Rect.Left - sh.Left, Rect.Top - sh.Top, Rect.Right + sh.Right, Rect.Bottom + sh.Bottom);
  return FMousePos;
}

// Takes the measured rectangle, finds the final place, readies the picture's window and then shows
// the picture at once or starts the fade. A return halfway leaves the state at hsInit, as the hint
// has ended or could not be painted.
void TacCustomHintWindow::ActivateHint(TRect Rect, const String& AHint) {
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return;
  // While the state is hsInit, WndProc ignores moves of this window, so the SetBounds below does
  // not drag the old picture's window along.
  a->State = hsInit;
  a->StopCheckTimer();
  a->HintShowing = true;
  // Arms OnCloseHint again, which does its work once per showing.
  FClosed = false;
  // A window left from the previous hint is kept if it has a width and does not sit at (0, 0); the
  // fade then glides from its place to the new one. Otherwise it is dropped and a new one is made
  // below.
  if (TCustomForm* old = a->AnimWindow.get()) {
    if (old->Width() == 0) {
      a->AnimWindow.reset();
    } else if (old->Left() != 0 || old->Top() != 0) {
      if (a->ShowTimer) {
        a->ShowTimer->SetEnabled(false);
        // A fade cut short before a second window existed hands over its picture, so the next fade
        // has something to fade out.
        if (!a->NewWindow && AlphaBmp) a->OldAlphaBmp = std::move(AlphaBmp);
      }
    } else {
      a->AnimWindow.reset();
    }
  }
  a->ShowTimer.reset();
  // The caption's and the bounds' messages, and the layout of what the window holds, run the program's code,
  // which may free this window or the component: the hint stops there.
  const TFreeWatch self(Lifetime()), hints(a);
  // Text is a plain field of this window, while setting the caption sends messages. HintText reads
  // the caption when Text is empty.
  if (a->Active()) {
    Text = AHint;
  } else {
    SetCaption(AHint);
    if (self.Gone() || hints.Gone()) return;
  }

  const TRect sh = ShadowRect();
  // A given location counts when both coordinates differ from 0; otherwise the hint stands where
  // the measured rectangle was placed.
  const TPoint mPos = a->FHintLocation.X != 0 && a->FHintLocation.Y != 0 ? a->FHintLocation : Rect.TopLeft();
  const int W = Rect.Width(), H = Rect.Height();
  // Shifted so that the body, not the edge of its shadow, meets the point: with a left shadow of 8
  // and a point at 100 the picture starts at 92.
  Rect = Bounds(mPos.X - sh.Left, mPos.Y - sh.Top, W, H);

  // The framework's window stays invisible: layered, without a picture, click-through.
  SetBounds(Rect.Left, Rect.Top, W, H);
  if (self.Gone() || hints.Gone()) return;
  HandleNeeded();
  SetWindowLongPtrW(FHandle, GWL_EXSTYLE,
                    GetWindowLongPtrW(FHandle, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT);
  SetLayeredWindowAttributes(FHandle, 0, 0, LWA_ALPHA);
  // The shadow belongs to the picture's window, never to this one.
  SetHintWindowShadow(FHandle, true);
  ShowWindow(FHandle, SW_SHOWNOACTIVATE);

  FMousePos = GetArrowPos(Rect, mPos);
  if (!HintSkinned() && PointerAtBottom(FMousePos) && !a->AutoAlignment()) Rect = Bounds(Rect.Left, Rect.Top - 16, Rect.Width(), Rect.Height());
  Rect = Bounds(Rect.Left, Rect.Top, W, H);

  // MakeBodyBmp and MakeMaskBmp take the picture's size from this bitmap, so it must be sized
  // before either runs.
  a->FCacheBmp->SetPixelFormat(pf32bit);
  a->FCacheBmp->SetSize(W, H);
  a->NewBounds = Rect;
  // A kept window gets the new size but stays at its old place; Init measures the glide from there
  // to NewBounds.
  if (!a->AnimWindow)
    a->AnimWindow = CreateHintWindow(Rect, DrawsOwnShadow());
  else
    a->AnimWindow->SetBounds(a->AnimWindow->Left(), a->AnimWindow->Top(), W, H);
  if (self.Gone() || hints.Gone()) return;
  // Kept from a hint of the other kind, the window's shadow follows this one.
  if (HintWindowCastsShadow(a->AnimWindow.get()) == DrawsOwnShadow())
    SetHintWindowShadow(a->AnimWindow->Handle(), DrawsOwnShadow());

  // Painting the picture runs the component's OnPaint: a hint that went there stops here.
  if (LayeredWindowsAvailable) {
    if (a->Animated) {
      a->ShowTimer = std::make_unique<TsShowTimer>(nullptr);
      // Init paints the picture and starts the timer. On false, this window or the component may
      // be gone, so nothing is touched after it.
      if (!a->ShowTimer->Init(this, W, H)) return;
    } else {
      if (!CreateAlphaBmp(W, H) || !a->AnimWindow) return;
      HWND w = a->AnimWindow->Handle();
      UpdateGlowWindow(w, AlphaBmp.get(), 255);
      ShowNoActivate(a->AnimWindow.get());
      PlaceTopmost(a->AnimWindow.get(), a->NewBounds);
      // Kept by the component as the picture that the next hint fades out.
      a->OldAlphaBmp = std::move(AlphaBmp);
    }
  }
  // From here on, moving this window moves the picture's window with it.
  a->State = hsNormal;
  a->FHintPos.X = -1;
  a->HintTimeCtrl = a->TmpShowData.Control ? a->TmpShowData.Control : ControlAtCursor();
  a->StartHideTimer(0);
}

// Repaints the showing hint at full strength without a fade. If either size is 0, both are
// replaced by the current window's.
void TacCustomHintWindow::UpdateWnd(int w, int h) {
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return;
  if (w == 0 || h == 0) {
    if (CurrentHintWindow) {
      w = CurrentHintWindow->Width();
      h = CurrentHintWindow->Height();
    } else if (a->AnimWindow) {
      w = a->AnimWindow->Width();
      h = a->AnimWindow->Height();
    }
  }
  if (!CreateAlphaBmp(w, h)) return;
  if (a->AnimWindow) {
    UpdateGlowWindow(a->AnimWindow->Handle(), AlphaBmp.get(), 255);
    ShowNoActivate(a->AnimWindow.get());
  }
  a->HintShowing = true;
  a->OldAlphaBmp = std::move(AlphaBmp);
}

// Returns false when the handler freed this window, and the caller must then leave without reading
// a member. Hiding and destroying both lead here, so a second call for the same showing does
// nothing.
bool TacCustomHintWindow::OnCloseHint() {
  if (FClosed) return true;
  // Set before the handler runs: a close from inside it returns at once instead of calling it
  // again.
  FClosed = true;
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return true;
  a->KillTimer();
  a->FreeHintFrame();
  if (CurrentHintWindow == this) CurrentHintWindow = nullptr;
  if (a->OnHideHint) {
    // The handler may free the component, and with it the window of a hint shown by code.
    const TFreeWatch self(this);
    // A handler that answers false leaves the check timer stopped, yet the result still tells
    // whether this window is alive.
    if (!a->OnHideHint(a)) return !self.Gone();
    if (self.Gone()) return false;
  }
  a->StartCheckTimer();
  return true;
}

bool TacCustomHintWindow::DoDestroy() {
  if (!OnCloseHint()) return false;
  if (TsAlphaHints* a = ActiveAlphaHints) {
    a->FreeHintFrame();
    // A finished fade has already moved the picture out. One still here belongs to an unfinished
    // fade and is handed on before the reset below.
    if (AlphaBmp) a->OldAlphaBmp = std::move(AlphaBmp);
  }
  AlphaBmp.reset();
  MaskBmp.reset();
  BodyBmp.reset();
  return true;
}

void TacCustomHintWindow::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_ERASEBKGND:
      // A result of 1 says the background is erased, so the framework paints none.
      M.Result = 1;
      return;
    case WM_NCPAINT:
      UpdateSkinRegion();
      M.Result = 1;
      return;
    case WM_DESTROY:
      // On false this window is gone, so the message is not passed to the base class.
      if (!DoDestroy()) return;
      break;
    case WM_SKINCOMMAND:
      switch (SkinCommandOf(M)) {
        case SKC_ISSKINNED:
          M.Result = 1;
          return;
        case SKC_COMPLEXBG:
          M.LParam = 1;
          break;
        case SKC_GETBGINFO:
          if (auto* info = reinterpret_cast<TacBackgroundInfo*>(M.LParam)) {
            if (BodyBmp) {
              info->BgType = 2;
              // The bitmap is lent, not given: this window still owns it and frees it at the end
              // of CreateAlphaBmp.
              info->Bmp = BodyBmp.get();
              info->Offset = TPoint(0, 0);
            } else {
              info->BgType = 1;
              info->Color = TColor(ColorToRGB(clWindow));
            }
          }
          return;
      }
      break;
  }
  // The base handling paints what the window holds (a hint's frame), which runs the program's code.
  const TFreeWatch self(Lifetime());
  THintWindow::WndProc(M);
  if (self.Gone()) return;
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return;
  switch (M.Msg) {
    case WM_MOVE:
    case WM_SIZE:
      // The picture lives in another window, which must follow this one. The position is read from
      // the system because WM_SIZE carries none; the picture's window and NewBounds keep their own
      // sizes.
      if (a->State != hsInit && a->AnimWindow && HandleAllocated()) {
        RECT r{};
        GetWindowRect(FHandle, &r);
        a->NewBounds = Bounds(r.left, r.top, a->NewBounds.Width(), a->NewBounds.Height());
        a->AnimWindow->SetBounds(r.left, r.top, a->AnimWindow->Width(), a->AnimWindow->Height());
      }
      break;
    case WM_SHOWWINDOW:
      // A WParam of 0 means the window is being hidden. The handler may free it, so nothing
      // follows the call.
      if (M.WParam == 0) return (void)OnCloseHint();
      CurrentHintWindow = this;
      break;
  }
}

// ---- Pictures ----

bool TacCustomHintWindow::PaintHintContent(TBitmap* Bitmap) {
  // The result is false when the handler or the frame's code ended the hint or freed what it
  // stands on, and callers then return without touching a member. True means the picture may be
  // used, even if nothing was drawn.
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a) return true;
  bool skinned = HintSkinned();
  const TacSkinRecords* skin = DefaultManager;
  TRect c(0, 0, Bitmap->Width(), Bitmap->Height());
  if (skinned) {
    // What remains is the area CalcHintRect measured, since the same borders and spacing come off
    // that were added there.
    c = TRect(c.Left + SkinBorderWidth(0) + kHintSpacing, c.Top + SkinBorderWidth(1) + kHintSpacing,
              c.Right - SkinBorderWidth(2) - kHintSpacing, c.Bottom - SkinBorderWidth(3) - kHintSpacing);
  } else if (CurrentHintImage) {
    TacBordersSizes* m = CurrentHintImage->ClientMargins();
    c = TRect(c.Left + m->Left(), c.Top + m->Top(), c.Right - m->Right(), c.Bottom - m->Bottom());
  }
  TCanvas* cv = Bitmap->Canvas();
  const TColor fontColor = skinned ? TColor(GetSectionFontColor(nullptr, SkinIndex, skin, 0))
                                   : SolidColor(CurrentHintTemplate ? CurrentHintTemplate->Font()->Color() : 0);
  const TacShowHintData& rec = a->TmpShowData;
  // A hint shown by code is drawn completely in this branch and returns from it, so OnPaint and
  // the frame play no part.
  if (rec.Width != 0) {
    if (TBitmap* img = rec.Image; img && !img->Empty()) {
      const int iw = img->Width(), ih = img->Height();
      TPoint at;
      switch (rec.ImageAlignment) {
        case asLeft:
          at = TPoint(c.Left, (rec.Height - ih) / 2);
          // The text keeps clear of the picture by 4 pixels: with the area starting at 10 and a
          // picture 32 wide, the text area starts at 46.
          c.Left += iw + 4;
          break;
        case asTop:
          at = TPoint((rec.Width - iw) / 2, c.Top);
          c.Top += ih + 4;
          break;
        case asRight:
          at = TPoint(rec.Width - iw, (rec.Height - ih) / 2);
          c.Right -= iw + 4;
          break;
        case asBottom:
          at = TPoint((rec.Width - iw) / 2, rec.Height - ih);
          c.Bottom -= ih + 4;
          break;
      }
      if (img->PixelFormat() == pf32bit)
        BlendBitmapOverEx(Bounds(at.X, at.Y, iw, ih), TRect(0, 0, iw, ih), Bitmap, false, 0, skin_detail::kNoColor, false, EmptyCI,
                          img);
      else
        if (!cv->Draw(at.X, at.Y, img)) return false;  // the picture's change events freed it
    }
    RECT r{c.Left, c.Top, c.Right, c.Top};
    DrawText(cv->Handle(), rec.Caption.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    const int tw = r.right - r.left, th = r.bottom - r.top;
    // The measured block is centred in what the picture left free: a text 120 wide in an area of
    // 200 starts 40 in. The alignment flag then places the lines inside that block.
    const TRect t = Bounds(c.Left + (c.Width() - tw) / 2, c.Top + (c.Height() - th) / 2, tw, th);
    cv->Brush()->SetStyle(bsClear);
    cv->Font()->SetColor(fontColor);
    if (a->HTMLMode)
      DrawHtml(Bitmap, rec.Caption, t, true);
    else if (skinned)
      DrawSkinTextToBitmap(Bitmap, rec.Caption, true, skin, 0, SkinIndex,
                           AlignFlag(a->TextAlignment) | DT_WORDBREAK | DT_NOCLIP | DT_EXPANDTABS | DT_VCENTER, t);
    else {
      RECT tr{t.Left, t.Top, t.Right, t.Bottom};
      DrawText(cv->Handle(), rec.Caption.c_str(), -1, &tr,
               AlignFlag(a->TextAlignment) | DT_NOPREFIX | DT_WORDBREAK | DT_VCENTER);
    }
    return true;
  }
  bool defaultDraw = true;
  const String text = HintText(this);
  // The program's painting may free this window, the component (and with it a window it keeps) or the manager,
  // switch the skin off, or take the hint down (its control freed): the hint stops there.
  const TFreeWatch self(this), hints(a);
  if (a->OnPaint) {
    a->OnPaint(text, a->CurrentHintInfo, c, Bitmap, defaultDraw);
    if (self.Gone() || hints.Gone() || FClosed) return false;
    // The handler may have changed or switched off the skin, so both values are read again before
    // the default drawing uses them.
    skinned = HintSkinned();
    skin = DefaultManager;
  }
  // The handler has drawn the whole content itself, and its picture is used as it stands.
  if (!defaultDraw) return true;
  if (TFrame* f = a->HintFrame) {
    // The frame lives in the (invisible) hint window and is painted into the picture. Placing and showing it
    // runs its code (its OnResize, its children's), which may free it, this window or the component; a frame
    // that went is forgotten, and the hint shows without it.
    const TFreeWatch frame(f, [&] {
      // The field is cleared if it still names this frame; another frame set in the meantime is
      // left alone.
      if (!hints.Gone() && a->HintFrame == f) a->HintFrame = nullptr;
    });
    // The same two tests follow each step up to the painting, in this order: a lost window,
    // component or hint ends with false, a lost frame alone ends with true and a hint without it.
    f->SetVisible(false);
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (frame.Gone()) return true;
    f->SetBounds(c.Left, c.Top, f->Width(), f->Height());
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (frame.Gone()) return true;
    f->SetParent(this);
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (frame.Gone()) return true;
    f->SetVisible(true);
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (frame.Gone()) return true;
    // Its window, made here when the showing did not make it, sizes it (its OnResize).
    f->HandleNeeded();
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (frame.Gone()) return true;
    const bool painted = f->PaintTo(cv->Handle(), c.Left, c.Top);
    if (self.Gone() || hints.Gone() || FClosed) return false;
    if (!painted) return true;
    // GDI drawing does not keep up the alpha channel, so the frame's area is made opaque;
    // otherwise it could vanish in the layered window.
    SetAlphaInRect(Bitmap, Bounds(c.Left, c.Top, f->Width(), f->Height()), 255, 0x1FFFFFFF);
    return true;
  }
  c.Left -= 1;
  cv->Brush()->SetStyle(bsClear);
  cv->Font()->SetColor(fontColor);
  // Three ways to draw the same text into c: the HTML renderer comes first even under a skin, then
  // the skin's text drawing, then plain GDI with the template's colour.
  if (a->HTMLMode) {
    DrawHtml(Bitmap, text, c, true);
  } else if (skinned) {
    DrawSkinTextToBitmap(Bitmap, text, true, skin, 0, SkinIndex,
                         AlignFlag(a->TextAlignment) | DT_WORDBREAK | DT_NOCLIP | DT_EXPANDTABS, c);
  } else {
    RECT tr{c.Left, c.Top, c.Right, c.Bottom};
    DrawText(cv->Handle(), text.c_str(), -1, &tr, AlignFlag(a->TextAlignment) | DT_NOPREFIX | DT_WORDBREAK);
  }
  return true;
}

// The section painted over a background of Fill (the library's transparent colour when not given).
static std::unique_ptr<TBitmap> PaintHintSection(int SkinIndex, int BGIndex, int W, int H, TColor Fill) {
  // Filled first and painted over, so pixels the section does not cover keep Fill. MakeMaskBmp
  // finds the uncovered ones by that, and CreateAlphaBmp clears those in fuchsia. With an invalid
  // index the result is the fill alone.
  auto bmp = NewBitmap32(W, H);
  const TacSkinRecords* skin = DefaultManager;
  FillRect32(bmp.get(), TRect(0, 0, W, H), Fill, 255);
  if (skin && skin->IsValidSkinIndex(SkinIndex)) {
    TCacheInfo ci;
    MakeCacheInfo(bmp.get(), 0, 0, ci);
    PaintSkinItem(SkinIndex, ci, BGIndex, BGIndex, skin, bmp.get(), TPoint(0, 0), TRect(0, 0, W, H), 0);
  }
  return bmp;
}

// Builds one of two kinds of body: the border mask with real alpha when the hint draws its own
// shadow, or else the section on fuchsia, which CreateAlphaBmp cuts out afterwards. It goes to the
// caller's variable, which outlives this window if a handler frees it.
bool TacCustomHintWindow::MakeBodyBmp(std::unique_ptr<TBitmap>& Body) {
  TsAlphaHints* a = ActiveAlphaHints;
  const int W = a->FCacheBmp->Width(), H = a->FCacheBmp->Height();
  const TacSkinRecords* skin = DefaultManager;
  if (DrawsOwnShadow() && skin->IsValidImgIndex(BorderIndex)) {
    const TsMaskData& m = skin->ma[size_t(BorderIndex)];
    Body = NewBitmap32(W, H);
    if (TBitmap* src = m.Bmp ? m.Bmp.get() : skin->MasterBitmap.get()) {
      // The size of one cell, taken from the mask's top left corner: 120 wide with 3 images gives
      // 40, and 60 high with a MaskType of 1 gives 30.
      const int fw = m.R.Width() / std::max<int>(m.ImageCount, 1);
      const int fh = m.MaskType > 0 ? m.R.Height() / (m.MaskType + 1) : m.R.Height();
      const TRect sides(m.WL, m.WT, m.WR, m.WB);
      const int mode = m.DrawMode & 1;
      CopyBitmapNineParts(Body.get(), src, TRect(0, 0, W, H), Bounds(m.R.Left, m.R.Top, fw, fh), sides, sides,
                          TRect(mode, mode, mode, mode), true, true);
    }
    if (!PaintHintContent(Body.get())) return false;
    // Done after the content is painted, so the text's colours are multiplied by their alpha along
    // with the border's.
    PremultiplyBitmap(Body.get());
  } else {
    Body = PaintHintSection(SkinIndex, BGIndex, W, H, clFuchsia);
    if (!PaintHintContent(Body.get())) return false;
  }
  return true;
}

// White marks pixels the section left uncovered, black those it painted. CreateAlphaBmp makes the
// white ones transparent.
std::unique_ptr<TBitmap> TacCustomHintWindow::MakeMaskBmp() {
  TsAlphaHints* a = ActiveAlphaHints;
  const int W = a->FCacheBmp->Width(), H = a->FCacheBmp->Height();
  // An unusual fill: what the section leaves uncovered keeps it.
  constexpr TColor kProbe = TColor(0xFE00FF);
  auto mask = PaintHintSection(SkinIndex, BGIndex, W, H, kProbe);
  // TColor keeps red in the lowest byte and the pixels keep blue there, so the two are swapped:
  // 0xFE00FF is sought as 0xFFFF00FE. The alpha is forced on both sides, and colour alone decides.
  const uint32_t probe = 0xFF000000u | SwapRedBlue(uint32_t(kProbe));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool uncovered = (GetPixel32(mask.get(), x, y) | 0xFF000000u) == probe;
      SetPixel32(mask.get(), x, y, uncovered ? 0xFFFFFFFFu : 0xFF000000u);
    }
  return mask;
}

void TacCustomHintWindow::UpdateSkinRegion() {
  if (!HintSkinned() || !ActiveAlphaHints || !HandleAllocated()) return;
  MaskBmp = MakeMaskBmp();
  // After the call the system owns the region, so it is not freed here.
  SetWindowRgn(FHandle, RegionFromBitmap(MaskBmp.get(), clWhite), false);
}

// On false the painting ended the hint and this window may no longer exist; callers stop there.
// The picture is left in AlphaBmp for the caller to show and hand on.
bool TacCustomHintWindow::CreateAlphaBmp(int Width, int Height) {
  AlphaBmp = NewBitmap32(Width, Height);
  // Must come before the test of MaskBmp below, as it makes the mask for the current skin and
  // size.
  UpdateSkinRegion();
  std::unique_ptr<TBitmap> body;  // kept here: the painting's handler may free the window
  if (!MakeBodyBmp(body)) return false;
  BodyBmp = std::move(body);
  const TacSkinRecords* skin = DefaultManager;
  const bool clearWithMask = !(skin && skin->IsValidSkinIndex(SkinIndex) &&
                               skin->gd[size_t(SkinIndex)].Props[0].Transparency == 100 && skin->IsValidImgIndex(BorderIndex));
  // A body without alpha of its own is cut out here: pixels that are white in the mask or fuchsia
  // in the body become fully clear, the others opaque. With alpha at 0 or 255 and clear pixels all
  // zero, no premultiplying is needed.
  if (clearWithMask && MaskBmp) {
    const uint32_t key = SwapRedBlue(uint32_t(clFuchsia)) & 0xFFFFFF;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        const uint32_t p = GetPixel32(BodyBmp.get(), x, y) & 0xFFFFFF;
        const bool clear = (GetPixel32(MaskBmp.get(), x, y) & 0xFFFFFF) == 0xFFFFFF || p == key;
        SetPixel32(AlphaBmp.get(), x, y, clear ? 0 : p | 0xFF000000u);
      }
  } else {
    AlphaBmp->Assign(BodyBmp.get());
  }
  BodyBmp.reset();
  return true;
}

// ---- Pictures from templates ----

TRect TacPngHintWindow::CalcHintRect(int MaxWidth, const String& AHint, void* AData) {
  // The margins depend on the picture, the picture on the corner, and the corner on the size. So
  // the hint is measured, placed on trial with the current picture's margins, and then sized again
  // with the picture its corner calls for.
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a || HintSkinned()) return TacCustomHintWindow::CalcHintRect(MaxWidth, AHint, AData);
  a->InitTemplate();
  // The base class measures on this canvas, so the template's font has to be there before the
  // call.
  a->FCacheBmp->Canvas()->Font()->Assign(CurrentHintTemplate->Font());
  // Measuring runs the component's OnMeasure, whose handler may free this window or the component.
  const TFreeWatch self(this), hints(a);
  const TRect r = TacCustomHintWindow::CalcHintRect(MaxWidth, AHint, AData);
  if (self.Gone() || hints.Gone() || !CurrentHintTemplate) return r;
  TRect placed = AddClientMargins(r);
  // A hint shown by code brings its own position and skips the trial placing.
  if (a->TmpShowData.Width != 0 || AData) {
    if (TControl* c = a->TmpShowData.Control) {
      a->FHintLocation = a->TmpShowData.Position;
      a->CurrentHintInfo.HintControl = c;
      a->CheckAutoHintPos();
    }
  } else {
    const TPoint anchor =
        a->FHintLocation.X != 0 && a->FHintLocation.Y != 0 ? a->FHintLocation : HintAnchorPoint();
    placed = Bounds(anchor.X, anchor.Y, placed.Width(), placed.Height());
    FMousePos = GetArrowPos(placed, anchor);
  }
  if (FMousePos != mpLeftTop) {
    TacHintImage* img = FMousePos == mpLeftBottom   ? CurrentHintTemplate->Img_LeftBottom()
                        : FMousePos == mpRightTop ? CurrentHintTemplate->Img_RightTop()
                                                  : CurrentHintTemplate->Img_RightBottom();
    EnsureDecoded(img);
    // A corner without a picture of its own keeps the current one.
    if (!img->Image()->Empty()) {
      CurrentHintImage = img;
      a->CheckAutoHintPos();
    }
  }
  // Starts from the bare size, not from the trial one: text 100 wide, trial margins of 10 and 10,
  // and final margins of 20 and 10 give 130, not 150.
  return AddClientMargins(r);
}

bool TacPngHintWindow::CreateAlphaBmp(int Width, int Height) {
  if (HintSkinned()) return TacCustomHintWindow::CreateAlphaBmp(Width, Height);
  // Removes a region that a skinned hint may have left on this window.
  if (HandleAllocated()) SetWindowRgn(FHandle, nullptr, false);
  AlphaBmp = NewBitmap32(Width, Height);
  if (CurrentHintTemplate && CurrentHintImage) {
    TacHintImage* img = CurrentHintImage;
    EnsureDecoded(img);
    if (!img->Image()->Empty()) {
      // Pictures without alpha are opaque.
      TBitmap* src = img->Image();
      std::unique_ptr<TBitmap> opaque;
      if (src->PixelFormat() != pf32bit) {
        opaque = NewBitmap32(src->Width(), src->Height());
        // BitBlt brings the colours but no usable alpha, so the next step sets it to 255. The copy
        // lives until the picture has been stretched below.
        BitBlt(opaque->Canvas()->Handle(), 0, 0, src->Width(), src->Height(), src->Canvas()->Handle(), 0, 0, SRCCOPY);
        SetAlphaInRect(opaque.get(), TRect(0, 0, src->Width(), src->Height()), 255, 0x1FFFFFFF);
        src = opaque.get();
      }
      // The border widths split the picture into nine parts, so the corners, pointer included,
      // keep their size while the parts between fill the hint.
      TacBordersSizes* b = img->BordersWidths();
      TacBorderDrawModes* m = img->BorderDrawModes();
      const TRect corners(b->Left(), b->Top(), b->Right(), b->Bottom());
      CopyBitmapNineParts(AlphaBmp.get(), src, TRect(0, 0, Width, Height), TRect(0, 0, src->Width(), src->Height()),
                          corners, corners, TRect(m->Get(1), m->Get(0), m->Get(3), m->Get(2)), m->Get(4) == dmStretch,
                          true);
    }
  }
  // Holds the alpha as it was before the content is drawn; channel 3 is copied back from it
  // afterwards.
  auto background = NewBitmapLike(AlphaBmp.get());
  background->Assign(AlphaBmp.get());
  if (CurrentHintTemplate) AlphaBmp->Canvas()->Font()->Assign(CurrentHintTemplate->Font());
  if (!PaintHintContent(AlphaBmp.get())) return false;
  // Text keeps the picture's transparency.
  CopyBitmapChannel(AlphaBmp.get(), background.get(), 3);
  // Comes after the alpha is restored: multiplying by the values the text drawing left would
  // darken or erase the text.
  PremultiplyBitmap(AlphaBmp.get());
  return true;
}

bool TacPngHintWindow::DoDestroy() {
  // Released before the base version runs, which then finds no picture to hand on to the
  // component.
  AlphaBmp.reset();
  return TacCustomHintWindow::DoDestroy();
}

// ---- The fade ----

TsShowTimer::TsShowTimer(TComponent* AOwner) : TacThreadedTimer(AOwner, false) {}

// Paints the picture, works out the steps and starts the timer. False means that nothing was
// started, and this timer itself may already be gone.
bool TsShowTimer::Init(TacCustomHintWindow* HintForm, int w, int h) {
  TsAlphaHints* a = ActiveAlphaHints;
  CurrentHintForm = HintForm;
  SetInterval(kAnimStep);
  SetOnTimer([this](TObject* s) { IntOnTimer(s); });
  Step = 0;
  StepCount = 20;
  Transparency = 0;
  if (HintSkinned()) {
    const TacSkinRecords* skin = DefaultManager;
    if (skin->IsValidSkinIndex(HintForm->SkinIndex)) {
      const int t = skin->gd[size_t(HintForm->SkinIndex)].Props[0].Transparency;
      // The percentage becomes a share of 255: 40 gives 102, so the fade ends at 153. A value of
      // 100 leaves 0 and ends fully opaque.
      if (t != 100) Transparency = int(std::lround(t * 2.55));
    }
  }
  Transparency = std::clamp(Transparency, 0, 255);
  // The picture's painting may free this timer with its component, or the hint window.
  const TFreeWatch self(this);
  // The order of the tests matters: the component is read after it is known that this timer, which
  // goes with it, still exists.
  if (!HintForm->CreateAlphaBmp(w, h) || self.Gone() || !a->AnimWindow) return false;
  // With a Transparency of 0 a step adds 12.75 and 20 steps reach 255; with 102 it adds 7.65 and
  // they reach 153.
  StepB = (255.0 - Transparency) / StepCount;
  SrcRect = Bounds(a->AnimWindow->Left(), a->AnimWindow->Top(), a->AnimWindow->Width(), a->AnimWindow->Height());
  dx = (a->NewBounds.Left - SrcRect.Left) / 5.0;
  if (PointerAtRight(HintForm->FMousePos)) dx = -dx;
  dy = (a->NewBounds.Top - SrcRect.Top) / 5.0;
  if (PointerAtBottom(HintForm->FMousePos)) dy = -dy;
  x = SrcRect.Left;
  y = SrcRect.Top;
  SetEnabled(true);
  // The program's value is saved once. A hint shown while the pause is already 100 would otherwise
  // store that 100 as the value to return to.
  if (!a->FOldHintPause) a->FOldHintPause = Application->HintPause;
  Application->HintPause = 100;
  return true;
}

void TsShowTimer::IntOnTimer(TObject*) {
  TsAlphaHints* a = ActiveAlphaHints;
  TacCustomHintWindow* f = CurrentHintForm;
  // The end of the fade moves AlphaBmp away, so a late tick stops here.
  if (Destroyed || !a || !a->AnimWindow || !a->AnimWindow->HandleAllocated() || !f || !f->AlphaBmp) return;
  HWND anim = a->AnimWindow->Handle();
  // Both limits hold: at most StepCount steps, and no step that would pass the final strength, so
  // the rounded value fits a byte.
  if (Step < StepCount && a->Blend <= 255 - Transparency - StepB) {
    ++Step;
    a->Blend += StepB;
    const uint8_t blend = uint8_t(std::lround(a->Blend));
    // A window already at its target fades in place, and no second window is made.
    if (dx == 0 && dy == 0) {
      UpdateGlowWindow(anim, f->AlphaBmp.get(), blend);
      ShowWindow(anim, SW_SHOWNOACTIVATE);
      return;
    }
    x += dx;
    y += dy;
    // The next step is a fifth of what is left, so the glide slows down: with 100 to go it moves
    // 20, then 16. It need not arrive; the closing part sets the exact place.
    dx = (a->NewBounds.Left - x) / 5.0;
    dy = (a->NewBounds.Top - y) / 5.0;
    // A window left from a hint of the other kind casts the wrong shadow.
    if (a->NewWindow && HintWindowCastsShadow(a->NewWindow.get()) == f->DrawsOwnShadow()) a->NewWindow.reset();
    if (!a->NewWindow) a->NewWindow = CreateHintWindow(SrcRect, f->DrawsOwnShadow());
    // With no earlier picture, an empty bitmap stands in, so the call below has one to show.
    if (!a->OldAlphaBmp) a->OldAlphaBmp = NewBitmap32(0, 0);
    const TPoint at(int(std::lround(x)), int(std::lround(y)));
    // The two windows cross-fade at the same point: when the new picture is at 51, the old one is
    // at 204.
    UpdateGlowWindow(anim, a->OldAlphaBmp.get(), uint8_t(255 - blend), &at);
    HWND fresh = a->NewWindow->Handle();
    // Placed directly behind the old window, so the new picture comes through as the old one
    // fades.
    SetWindowPos(fresh, anim, at.X, at.Y, f->AlphaBmp->Width(), f->AlphaBmp->Height(), SWP_NOACTIVATE);
    UpdateGlowWindow(fresh, f->AlphaBmp.get(), blend, &at);
    ShowWindow(fresh, SW_SHOWNOACTIVATE);
    return;
  }
  SetEnabled(false);
  if (a->NewWindow) {
    // The new window takes over and the old one is destroyed with this assignment, so the handle
    // is read again.
    a->AnimWindow = std::move(a->NewWindow);
    anim = a->AnimWindow->Handle();
  }
  const TPoint at = a->NewBounds.TopLeft();
  UpdateGlowWindow(anim, f->AlphaBmp.get(), uint8_t(255 - Transparency), &at);
  PlaceTopmost(a->AnimWindow.get(), a->NewBounds);
  // The strength belongs to the component and outlives this timer, so the next fade needs it back
  // at 0.
  a->Blend = 0;
  a->OldAlphaBmp = std::move(f->AlphaBmp);
}
