#pragma once
// Layered pictures and the show and hide animations of skinned forms.
//
// A show animation puts a picture of the whole form into a layered window
// (a TacGlowForm) and fades it in, optionally growing or unfolding, then
// shows the real form behind it: it runs to its end inside the call, one
// frame every 12 ms. A hide animation fades a picture of the closing form out
// after the form is gone, one frame per tick of the one hide timer.
//
// Everything here runs on the user interface thread and raises nothing.
//
// Calling out (docs/architecture.md §3): PaintControlToBitmap, AnimShowForm, AnimHideForm, StartMinimizing /
// StartRestoring and PaintAll (the border's and the animated-form interface's) run the form's paint code and answer
// [[nodiscard]]; an answer means only "the caller's object lives" (StartMinimizing's Runs says whether the
// animation runs). A step for one provider form that calls out watches both the form and the provider
// (TacProviderFormWatch). A watch over a provider given as an interface is taken only when it is a component;
// other hosts are never freed by the program's code.

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/Forms.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/acntTypes.h"

class TsCommonData;

enum TacAnimType { atFading, atAero, atDropDown };
enum TacAnimEvent { aeShowing, aeHiding, aeSkinChanging };

// One of the skin manager's form and dialog animations; T ms take T div 12 frames.
struct TacFormAnimation {
  uint16_t Time = 0;
  bool Active = true;
  TacAnimType Mode = atFading;
};

// True while a form or dialog animation is set up or played: painting code
// skips its work meanwhile.
inline bool FormAnimating = false;
// The name the control handlers know the same flag by.
inline bool& WindowAnimationActive = FormAnimating;
// Set by a skinned form when the session ends: no more fades.
inline bool SystemShuttingDown = false;

// What the form animations need of a skinned form's provider. The provider
// answers skin command SKC_GETPROVIDER with itself (a TObject that also
// derives from this class).
class TacAnimatedForm {
 public:
  virtual ~TacAnimatedForm() = default;
  virtual TCustomForm* AnimForm() = 0;
  // The provider's skin record: its FCacheBmp is the form's painted image, frame included.
  virtual TsCommonData* AnimSkinData() = 0;
  // Repaints the frame into the painted image, which runs the form's OnPaint: false when that freed
  // the provider (the caller returns at once). An image that could not be made yet leaves the form's
  // skin record updating.
  [[nodiscard]] virtual bool PaintAll() = 0;
  // The transparent corner pieces of the painted frame (window coordinates).
  virtual std::vector<TRect> FrameCorners() { return {}; }
  // Provider state bits; 0x200: the image is already prepared for hiding.
  virtual unsigned AnimFormState() { return 0; }
  // The form's own opacity: 255, or its alpha-blend value.
  virtual uint8_t AnimBlendValue() { return 255; }
  // The provider paints the form's frame (a skin change then fades it in with the rest).
  virtual bool AnimDrawsNonClient() { return true; }
  // A snapshot window of the form made before it hides, or nullptr; the hide animation takes it over.
  virtual TacGlowForm* TakeCoverForm() { return nullptr; }
  // The animation ended (the provider's OnAfterAnimation); answers whether the provider lives.
  [[nodiscard]] virtual bool AfterAnimation(TacAnimEvent) { return true; }
  // Set while the show animation prepares the picture.
  bool FInAnimation = false;
};

// Watches a skinned form and its provider (its answer to SKC_GETPROVIDER) while a step for them
// calls out: a paint runs the form's OnPaint, which may free either. A provider that is no component
// lives as long as its form.
class TacProviderFormWatch {
 public:
  TacProviderFormWatch(TCustomForm* Form, TObject* Provider)
      : FForm(Form), FProvider(dynamic_cast<TComponent*>(Provider) ? dynamic_cast<TComponent*>(Provider) : Form) {}
  bool Gone() const { return FForm.Gone() || FProvider.Gone(); }

 private:
  const TFreeWatch FForm, FProvider;
};

// The extended-border window of a provider's form as the animations drive
// it (the layered window around the form that shows the painted image,
// shadow included). The form library hands one out through AnimBorderOf.
class TacAnimBorder {
 public:
  virtual ~TacAnimBorder() = default;
  // The layered window, made when missing with Create; nullptr without one.
  virtual TacGlowForm* Window(bool Create) = 0;
  // Lets go of the window (its own procedure and first owner come back); the caller owns it.
  virtual TacGlowForm* Release() = 0;
  // A new region of the window (the caller hands it on).
  virtual HRGN MakeRgn() = 0;
  // The painted image (frame and shadow) made again; false when the form's OnPaint freed its provider.
  [[nodiscard]] virtual bool PaintAll() = 0;
  // Places and repaints the window behind the form at Blend. The image's paint and the form's moves run the
  // form's code: whether the border window still lives (the provider, or the skin, may have gone with it).
  [[nodiscard]] virtual bool UpdatePos(bool Redraw, uint8_t Blend) = 0;
  // While set the window is not placed or rebuilt by anything else.
  virtual void SetShowing(bool Value) = 0;
  // Where the form's window lies inside the painted image (dX, dY).
  virtual TPoint FormOffset() = 0;
  // The form's client area inside the painted image.
  virtual TRect ClientInImage() = 0;
  // The picture of the old look kept while a skin changes (taken), or nullptr.
  virtual std::unique_ptr<TBitmap> TakeCover() = 0;
  // The form's own window region (its client part) is set again.
  virtual void UpdateFormRgn() = 0;
  // The border object itself goes (the application ends).
  virtual void Free() = 0;
};
// The border of a provider's form, or nullptr when it has none (set by the form library).
inline std::function<std::unique_ptr<TacAnimBorder>(TacAnimatedForm* Provider)> AnimBorderOf;

// What the skin manager's application-window hook asks of the main form's
// provider, filled in by the form library (unset: nothing is asked).
struct TacMainFormSteps {
  // The application hides its main form at exit: true when the provider
  // lets the hide animation play (it draws its frame, allows animation and
  // has none pending); it then marked its picture prepared for hiding.
  std::function<bool(TacAnimatedForm* Provider)> PrepareExitHide;
  // The application minimises: the provider's minimise animation starts
  // (its own is skipped); true when it started.
  std::function<bool(TacAnimatedForm* Provider)> StartMinimizing;
  // The application restores: true when the restore animation started.
  std::function<bool(TacAnimatedForm* Provider)> StartRestoring;
  // The extended-border window goes (marked showing, then freed); nothing
  // while the minimise animation runs.
  std::function<void(TacAnimatedForm* Provider)> DropBorder;
  // The form comes back after its hide picture was prepared (FormState
  // 0x200): the mark goes, a cache without a border window too, and the
  // border window shows again; false when the mark was not set.
  std::function<bool(TacAnimatedForm* Provider)> ReturnFromHide;
  // The provider's skinned system menu drops at the screen point.
  std::function<bool(TacAnimatedForm* Provider, const TPoint& At)> DropSysMenu;
};
inline TacMainFormSteps MainFormSteps;

// ---- Layered pictures ----

// Shows Bmp (nullptr: a blank picture of the window's size) in the layered
// window Wnd at constant opacity Alpha; DstPoint, when given, moves it there.
// A window without WS_EX_LAYERED gets it first, hidden for the switch so that
// no stale picture shows.
void UpdateGlowWindow(HWND Wnd, TBitmap* Bmp, uint8_t Alpha, const TPoint* DstPoint = nullptr);
// Enable (layered windows available): adds WS_EX_LAYERED when missing (true
// only then) and sets the window's opacity to Alpha. Otherwise clears the
// window's WS_VISIBLE style bit (no show message) and WS_EX_LAYERED: false.
bool SetWindowLayered(HWND Wnd, bool Enable, uint8_t Alpha);
// Paints a control as it looks on screen into Bmp at (X, Y); a hidden child
// control is drawn from its parent's background. With WithSiblings the later
// visible siblings that overlap it are painted over it. The print runs the
// program's code (OnPaint): false when that freed the control or the provider.
[[nodiscard]] bool PaintControlToBitmap(TBitmap* Bmp, TWinControl* Ctrl, int X, int Y, TacAnimatedForm* Provider,
                                        bool WithSiblings);
// A graphic control printed into Bmp at (X, Y) (skin command 38 around WM_PRINT).
void PaintGraphicControlToBitmap(TBitmap* Bmp, TControl* Ctrl, int X, int Y);
// The visible window children of Ctrl that its WM_PRINT could not reach
// (their windows are not shown yet) painted at their places into DC, whose
// origin is Ctrl's window corner.
void PaintChildWindowsToBitmap(TBitmap* Bmp, TWinControl* Ctrl, HDC DC);
// The later visible siblings of Ctrl that overlap it painted over its picture
// at (X, Y) (animation windows left out).
void PaintSiblingsAbove(TBitmap* Bmp, TWinControl* Ctrl, int X, int Y);
// A shown top-most layered snapshot of Wnd (its transparent frame corners
// cleared) at Alpha, the window's own opacity; the caller owns it.
TacGlowForm* MakeCoverForm(HWND Wnd, uint8_t Alpha = 255);
// Each rectangle of Bmp becomes transparent black.
void ClearRects(const std::vector<TRect>& Rects, TBitmap* Bmp);
// The work area of the form's monitor.
void GetFormWorkArea(TCustomForm* Form, TRect& R);
// The work area of the first monitor whose work area holds P; empty when none does.
void GetWorkAreaAtPoint(const TPoint& P, TRect& R);
// Heights (alTop, alBottom) or widths (alLeft, alRight) of Ctrl's visible
// children aligned so (graphic ones only with IncludeGraphic); 0 for other alignments.
int SumAlignedChildSizes(TWinControl* Ctrl, TAlign Align, bool IncludeGraphic);

// Shows Text in a hint window at the screen point P (8, 16 to its lower
// right, pulled back into P's work area): through the application's active
// alpha hints when there are any (their window, which they own), else in a
// new window of the application's hint class, top-most, which the caller
// owns. nullptr for an empty text, and for a window of the program's class that freed itself as it was set up.
THintWindow* ShowHintAt(const String& Text, const TPoint& P);
// The active alpha hints showing Text at P (set by the control library);
// nullptr when there are none.
inline std::function<THintWindow*(const String& Text, const TPoint& P)> AlphaHintsShowAt;

// ---- Form animations ----

// The steps the show animations are made of.
// W shows P at Alpha, layered and never activated, at At's top-left, placed after Ref. A border window's move
// places the forms glued to its form, whose handlers may free W (and the form): the caller watches what it goes on with.
void PlaceAnimWindow(TacGlowForm* W, TBitmap* P, uint8_t Alpha, const RECT& At, HWND Ref);
// Plays P into the layered window Wnd in N + 1 frames of at least 12 ms, its
// opacity rising by BlendValue / Steps a frame up to BlendValue: faded whole
// (atFading), grown from 1/32 inside its edges (atAero) or unfolded from the
// top-left corner (atDropDown). Nothing when N is 0. AfterPush, when given,
// runs after each frame's push with its opacity.
void PlayFadeIn(HWND Wnd, TBitmap* P, int N, int Steps, uint8_t BlendValue, TacAnimType Mode,
                const std::function<void(uint8_t)>& AfterPush = {});

// Plays the show animation of the provider's form over Time ms and leaves the
// form shown at BlendValue. A form that has no painted image (or whose
// provider has no skin record) is shown at once without animation. False when
// the form's OnPaint, run for the picture or the repaint, freed the provider.
[[nodiscard]] bool AnimShowForm(TacAnimatedForm* Provider, uint16_t Time, uint8_t BlendValue, TacAnimType Mode);
// Starts the hide animation of the provider's form (FormHide) from its
// painted image; all glows go first. Nothing without a painted image. False when the form's OnPaint, run
// for a picture not yet painted, freed the provider.
[[nodiscard]] bool AnimHideForm(TacAnimatedForm* Provider, const TacFormAnimation& FormHide);

// The one hide-animation timer: fades Form (showing SrcBmp) out, a frame per tick.
class TacHideTimer : public TacThreadedTimer {
 public:
  explicit TacHideTimer(TComponent* AOwner);
  ~TacHideTimer() override;

  void Anim_Init();
  void Anim_DoNext();
  void Anim_GoToNext();
  void OnTimerProc(TObject* Sender);
  // Tells the hidden form's provider, once, that its hide animation ended.
  void CallEvent();

  HWND ParentWnd = nullptr;  // the hidden form's window; nullptr for dialogs
  TacGlowForm* Form = nullptr;  // owned
  TSize FBmpSize;
  uint8_t FBlendAlpha = 255;  // the current frame's opacity
  double Trans = 0;
  double p = 0;
  double dx = 0, dy = 0;
  double l = 0, t = 0, r = 0, b = 0;
  int i = 0;
  int StartBlendValue = 255;
  int StepCount = 0;
  TacAnimType AnimType = atFading;
  bool EventCalled = false;
  std::unique_ptr<TBitmap> SrcBmp;
  std::unique_ptr<TBitmap> DstBmp;
};

// The hide timer, made on first use (owned by the application).
inline TacHideTimer* HideTimer = nullptr;

// Fades W (showing Bmp) out over Time ms; takes both. A running hide
// animation ends at once first. Time below 12 ms frees both at once.
void StartHideAnimation(TacGlowForm* W, std::unique_ptr<TBitmap> Bmp, int Time, HWND ParentWnd, TacAnimType Mode,
                        uint8_t BlendValue);

// ---- The skin-change cross-fade ----

// The animation window of the running skin-change cross-fade; nullptr when none runs.
inline TacGlowForm* SkinChangeWindow = nullptr;

// Fades Form's look in the new skin in over its still frozen old look: a
// picture of the form (its provider's painted image with the children and
// the later siblings over it) in a layered window just above the form, in
// Time div 12 + 1 frames of 12 ms rising to BlendValue (grown from 1/32
// inside its edges with Aero), the last frame being the new picture at
// BlendValue; then the form's drawing comes back and it is redrawn under the
// picture before the window goes. A hidden or minimised form is left alone;
// a form without a painted image (or without layered windows) only has
// FormAnimating cleared. Time 0 shows the new picture once at BlendValue.
void AnimChangeSkin(TCustomForm* Form, uint16_t Time, uint8_t BlendValue, bool Aero);
