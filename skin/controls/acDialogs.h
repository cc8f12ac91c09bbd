#pragma once
// The frame handler of a foreign standard dialog ("#32770"): it paints the
// whole frame (border, title, caption text and title buttons) from the skin's
// "DIALOG" section into one cached bitmap, cuts the window region to the
// border's transparent corners and answers the hit test of its own title
// buttons. The system draws no caption buttons: WS_SYSMENU is taken off the
// window once the dialog shows.
//
// With the manager's extended borders the painted image is larger than the
// window (a wider border, a higher title and the skin's shadow around it): a
// layered border window of the forms library shows it around the dialog, the
// dialog's own window is cut to its client part, and the border window hands
// the frame's mouse input back to the handler.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Menus.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/acntTypes.h"
#include "skin/core/sVclUtils.h"

class TacBorderForm;
class TacDialogWnd;
class TacGlowForm;
class TacHookedProvider;
class TacThreadedTimer;

// One title button of the dialog: the frame's button record. cpRect is in
// the painted image (window coordinates without a border window), empty while
// not painted; cpHitCode is HTMINBUTTON, HTMAXBUTTON, HTCLOSE or HTHELP;
// cpTimer is the button's running fade (owned, see KillAnimations).
using TacDialogButton = TsCaptionButton;

// What a dialog asks of its extended-border window. That window belongs to
// the forms library, which fills this table when it starts; while the table
// is empty a dialog has no extended borders.
struct TacDialogBorderServices {
  // A new border window with the dialog as its owner, and its end.
  std::function<TacBorderForm*(TacDialogWnd* Dialog)> Create;
  std::function<void(TacBorderForm* BF)> Free;
  // Places, sizes and (with Redraw) repaints the border window at Blend.
  std::function<void(TacBorderForm* BF, bool Redraw, uint8_t Blend)> UpdateExBordersPos;
  // The frame's hit code at the screen point of Message (-1: none).
  std::function<int(TacBorderForm* BF, TMessage& Message)> HitTest;
  // The layered window (nullptr while there is none).
  std::function<HWND(TacBorderForm* BF)> Handle;
  // The shadow image of the dialog's activation state.
  std::function<void(TacBorderForm* BF, TBitmap* Template)> SetShadowTemplate;
  // The layered window itself (nullptr while there is none).
  std::function<TacGlowForm*(TacBorderForm* BF)> Window;
  // Lets go of the layered window (its first owner and its own procedure
  // back) and hands it to the caller; nullptr when there is none.
  std::function<TacGlowForm*(TacBorderForm* BF)> Release;
  // While set, the border window keeps the picture it shows where it stands.
  std::function<void(TacBorderForm* BF, bool Showing)> SetShowing;
  // Starts the fade of one of the dialog's title buttons towards its
  // cpState (fading in with Up) in Iterations steps, or retargets the running
  // one; the fade's picture stands over the button, in the border window's
  // image when there is one. Empty: the buttons are repainted at once.
  std::function<void(TacDialogWnd* Dialog, TacDialogButton* Btn, int Iterations, bool Up)> AnimateButton;
  bool Available() const { return bool(Create); }
};
inline TacDialogBorderServices DialogBorderServices;

enum TacBorderStyle { acbsDialog, acbsSingle, acbsNone, acbsSizeable, acbsToolWindow, acbsSizeToolWin };

// The skinned system menu a dialog drops from its icon or caption: Restore,
// Move, Size, Minimize, Maximize, a separator and Close, shown and enabled as
// the dialog's styles and state allow; each item sends its system command.
class TacSystemMenu : public TPopupMenu {
 public:
  explicit TacSystemMenu(TacDialogWnd* AOwner);
  void UpdateItems();
  bool VisibleSize() const;
  bool EnabledMove() const;
  bool EnabledSize() const;

  TMenuItem* ItemRestore = nullptr;
  TMenuItem* ItemMove = nullptr;
  TMenuItem* ItemSize = nullptr;
  TMenuItem* ItemMinimize = nullptr;
  TMenuItem* ItemMaximize = nullptr;
  TMenuItem* ItemClose = nullptr;
  TacDialogWnd* FOwner;

 private:
  void Command(WPARAM Cmd, bool Update);
};

class TacDialogWnd : public TacScrollWnd {
 public:
  ~TacDialogWnd() override;
  void acWndProc(TMessage& Message) override;

  // ---- Frame metrics ----
  // The painted image is in window coordinates without a border window; with
  // one, the window lies inside it at (OffsetX - BorderWidth, OffsetY - the
  // window's own header).
  int CaptionHeight(bool CheckSkin = true) const;
  int BorderWidth() const;  // the window's side and bottom frame
  // The painted side frame: the skin's extended border width with a border window.
  int FrameWidth(bool CheckSkin = true) const;
  // The frame above the title in the painted image (none with a border window: the title holds it).
  int HeaderBorder() const { return BorderForm ? 0 : BorderWidth(); }
  int HeaderHeight() const { return CaptionHeight() + HeaderBorder(); }
  // Where the client area lies in the painted image.
  int OffsetX() const;
  int OffsetY() const;
  // With a border window: the skin's shadow margins, the extended title
  // height, and how much higher the painted title and wider the painted
  // border are than the window's own; without one all are 0.
  TRect ShadowSize() const;
  int SkinExTitleHeight() const;
  int DiffTitle() const;
  int DiffBorder() const;
  int SysButtonWidth(const TacDialogButton& Btn) const;
  int ButtonHeight(const TacDialogButton& Btn) const;
  int TitleBtnsWidth() const;
  bool VisibleClose() const { return dwStyle & WS_SYSMENU; }
  bool VisibleMax() const { return dwStyle & WS_MAXIMIZEBOX; }
  bool VisibleMin() const { return dwStyle & WS_MINIMIZEBOX; }
  bool VisibleHelp() const { return dwExStyle & WS_EX_CONTEXTHELP; }
  bool EnabledClose() const;
  bool EnabledMax() const;
  bool EnabledMin() const { return VisibleMin() && !IsIconic(CtrlHandle); }
  bool EnabledRestore() const { return VisibleMax() && (IsIconic(CtrlHandle) || IsZoomed(CtrlHandle)); }
  bool VisibleRestore() const {
    return (BorderStyle == acbsSingle || BorderStyle == acbsSizeable) && VisibleClose();
  }
  // Where the title icon is drawn in the painted image.
  TRect IconRect() const;
  bool FormActive() const { return FFormActive; }

  // Reads the dialog's styles and takes WS_SYSMENU off it; called when the
  // dialog first shows: a style set while the creation hook runs does not last
  // (the layer takes the styles from the creation data after the hook).
  void InitParams();
  void UpdateIconsIndexes();
  // Builds the frame into the cache when the background changed.
  void PaintAll();
  // The hit code of the title band: the system-menu icon, a title button, or
  // (anywhere else) the dialog's own hit test.
  LRESULT HTProcess(TMessage& Message);
  // The code of the title button at P of the painted image: HTCLOSE (HTNOWHERE
  // when closing is disabled), HTMAXBUTTON, HTMINBUTTON, HTHELP, HTCAPTION over
  // a disabled one, -1 over none.
  int TitleButtonCode(const TPoint& P);
  // Y of the painted image lies in the band of the title buttons.
  bool InTitleBand(int Y) const;
  // Where the window's top-left corner lies in the painted image.
  TPoint WindowOrigin() const;
  // The hot (or pressed) code becomes i; with Repaint the buttons of the
  // old and the new code show their new state.
  void SetHotHT(int i, bool Repaint = true);
  void SetPressedHT(int i);
  // Shows the new state of the button of hit code i: it fades there when the
  // manager's effects allow glowing and the forms library can fade it, else
  // the frame is repainted at once.
  void RepaintButton(int i);
  // Ends the fades of the minimise, maximise, close and help buttons.
  void KillAnimations();
  // Takes the dialog's icon (small, else big) for the title, and its picture into TitleGlyph.
  void PrepareTitleGlyph();
  // Drops the skinned system menu at a screen point. The menu's loop runs the program's messages: answers
  // whether the handler, its record and its window still live.
  [[nodiscard]] bool DropSysMenu(int X, int Y);
  // A drag by the caption with the dialog translucent until it is let go:
  // its opacity falls every 12 ms from 255 to the manager's blend value.
  void StartBlendOnMoving();
  void EndBlendOnMoving();
  // Makes the border window (Extended, the forms library present) or frees it.
  void UpdateExtBorders(bool Extended);
  // The window region: the client part with a border window, else the skin's corners cut off.
  void UpdateDialogRgn(bool Redraw = true);
  // The brush the dialog's background is painted with, one per handler.
  HBRUSH DialogBrush();
  // The manager asks for extended borders and the forms library can make them.
  bool WantsExtBorders() const;
  // The manager's dialog show (or hide) animation when it is to be played, else nullptr.
  const TacFormAnimation* WantedAnimation(bool Showing) const;
  // Before a closing command: the dialog's picture, client part included,
  // stays on the screen (in the border window, else in a cover window) for
  // the hide animation that follows.
  void TakeHideSnapshot();
  // The picture taken for a hide that did not come goes.
  void DropHideSnapshot();
  // An owner-drawn static's item is drawn over the skin: its DC gets a transparent background.
  void Ac_DrawStaticItem(TMessage& Message);
  // Handlers for children the dialog made since (those with one are skipped).
  void ReattachChildren();
  // At the first paint of the shown dialog: its children get their handlers.
  void AttachChildrenOnce();
  // The provider that made the handler (it owns the handler), set by the provider.
  TacHookedProvider* Provider = nullptr;
  // A skin change or load of the dialog's manager (in Message's LParam): the
  // frame's, title's and caption plate's indexes, then the same message to the controls.
  void TakeSkin(TMessage& Message);

  int CurrentHT = 0;
  bool FFormActive = true;
  // The dialog's styles were read (InitParams, at its first show).
  bool ParamsRead = false;
  // The children got their handlers at the first paint of the shown dialog
  // (an edit or a container is skinned only while visible).
  bool Initialized = false;
  bool RgnChanged = true;
  // WM_PAINT is validated without painting (the provider clears it for dialogs with edits, combos or lists).
  bool FWMPaintForbidden = true;
  TacBorderStyle BorderStyle = acbsSingle;
  DWORD dwStyle = 0, dwExStyle = 0;
  int TitleIndex = -1;
  // The skin's caption-plate section (-1: the caption goes straight onto the title).
  int FCaptionSkinIndex = -1;
  // The system's caption font, read with the dialog's styles.
  std::unique_ptr<TFont> TitleFont;
  TacDialogButton ButtonMin, ButtonMax, ButtonHelp, ButtonClose;
  std::vector<TRect> ArOR;  // transparent corner runs cut out of the region
  HICON TitleIcon = nullptr;  // the dialog's, not owned
  // The title icon drawn at the small-icon size on the library's transparent colour (magenta).
  std::unique_ptr<TBitmap> TitleGlyph;
  // The title as painted before its buttons (the top of the cache, its full
  // width): a title button's background while it changes state. Kept only
  // while the frame's border has one look (or none).
  std::unique_ptr<TBitmap> TitleBG;
  // A work bitmap of the handler, made empty with it.
  std::unique_ptr<TBitmap> TempBmp;
  // The adapter of the dialog's controls, when one was given to the handler
  // (it makes none): owned, and it hears the skin changes the dialog hears.
  // Not the adapter that made a handler (TacMainWnd::Adapter).
  std::unique_ptr<TacMessageForwarder> Adapter;
  // Passes Message to the adapter, when there is one.
  void SendToAdapter(TMessage& Message);
  std::unique_ptr<TacSystemMenu> SystemMenu;
  TacBorderForm* BorderForm = nullptr;  // owned; through DialogBorderServices
  // 0x80 while the dialog is moved with blending, 0x1 while the border
  // window follows a change of the dialog's size.
  unsigned FormState = 0;
  static constexpr unsigned kBlendMoving = 0x80;
  static constexpr unsigned kSizing = 0x1;
  // The client rectangle before the last change of size.
  TRect LastClientRect;
  // The cover window of the picture taken before closing (owned), and
  // whether such a picture is showing.
  TacGlowForm* CoverForm = nullptr;
  bool AnimClosing = false;

 protected:
  [[nodiscard]] bool AfterCreation() override;

 private:
  void PaintTitle(TBitmap* Bmp, int HeaderBottom);
  void PaintBorderIcons(TBitmap* Bmp);
  void NCPaint();
  void EraseBackground(HDC DC);
  void PaintExBorderShadow(TBitmap* Bmp, int HeaderBottom);
  // The border window shows the image again, placed around the dialog.
  void UpdateBorderPos(bool Redraw);
  // The frame's hit code at a screen point: the border window's, else the title's.
  int HitAt(POINT Screen);
  TacDialogButton* ButtonOf(int HitCode);
  // Title buttons from the right: close, maximise, minimise, help (the visible ones).
  std::vector<TacDialogButton*> VisibleButtons();
  int TitleButtonAtX(int X);
  void RepaintButtons();
  // The frame's border mask has a single image, or there is none: the
  // title's background then holds whatever the dialog's state.
  bool SingleBorderImage() const;
  // TitleBG becomes the top Height rows of the cache Bmp.
  void MakeTitleBG(TBitmap* Bmp, int Height);
  // Shows the new state of one title button over its saved background;
  // false when there is no such background (the frame is to be repainted).
  bool ShowButtonOverTitle(TacDialogButton& Btn);
  // Fades the button of hit code i towards its state; false when it is not
  // faded (no such button, state -1, glowing off or no fade service).
  bool FadeButton(int i);
  // After the hot code changed from Old: the changed buttons fade, else the frame repaints.
  void ShowHotChange(int Old);
  void EndOfWindow(TMessage& Message);

  void BlendStep();
  // The window a blended drag moves: the border window when there is one.
  HWND MovedWindow();

  std::unique_ptr<TBitmap> FGlowMask;  // the caption's glow, kept while its size holds
  HBRUSH FBrush = nullptr;
  TColor FBrushColor = clNone;
  std::unique_ptr<TacThreadedTimer> MoveTimer;
  uint8_t FCurrentBlend = 255, FBlendValue = 255, FBlendStep = 0;
};

// Where a frame's corners are cut, the skin's shadow template shows instead of
// nothing: the top corners from the title section's border mask (else the
// frame's own, at most 8 pixels), the bottom ones from the frame's mask.
void FillFrameCornerGaps(TBitmap* Img, TBitmap* Template, const TRect& Shadow, const TacSkinRecords* Skin,
                         int TitleSkinIndex, int BorderIndex);

// ---- Show and hide animations ----

// Plays the show animation of the hidden dialog over Time ms (a picture of it,
// frame and controls, fading in up to BlendValue in the border window or a
// layered window of its own), then shows the dialog behind the picture.
void AnimShowDialog(TacDialogWnd* Dlg, uint16_t Time, uint8_t BlendValue, TacAnimType Mode);
// Starts the manager's dialog hide animation from the dialog's painted image
// in the border window (which leaves the dialog) or its cover window.
void AnimHideDialog(TacDialogWnd* Dlg);
// Puts the dialog's client part into Bmp where the painted image holds it,
// opaque: copied from the window (FromScreen) or printed from its controls.
void SnapshotDialogClient(TacDialogWnd* Dlg, TBitmap* Bmp, bool FromScreen);

