#pragma once
// The skin provider of a form: the component that skins one form. It takes
// over the form's WindowProc, keeps the form's skin record (section "FORM"),
// paints the whole non-client frame (borders, title, title buttons, menu line)
// from the skin into the record's cached 32-bit image, copies that image to
// the window on WM_NCPAINT, WM_PAINT and WM_ERASEBKGND, gives the window a
// region cut from the skin's corner shapes, and answers the library's skin
// commands on the form's behalf.
//
// The unit is split by subject: sSkinProvider.cpp (life cycle, window
// procedure, setters), sSkinProviderMetrics.cpp (frame measures and title
// layout), sSkinProviderPaint.cpp (the painted image), sSkinProviderRegion.cpp
// (window regions), sSkinProviderOutput.cpp (getting the image to the screen).
// Everything runs on the thread that owns the form's window.
//
// Calling out (docs/architecture.md §3). These steps answer [[nodiscard]], and an answer means only "the
// caller's object lives": CallOld / CallOldWithoutFrame, WMPaint / PaintClient, PaintAll (PaintAll(&Waits)
// for an image waiting on its parent's background), PaintNonClient, UpdateNonClient, TakeHideSnapshot, SendToForm,
// MakeFormImage, TakeFormImageIntoCache, PlayHideAnimation, SetFormState (a layout held while the form's picture
// flew; MarkFormState sets the other bits and runs nothing), StartMinimizing (its Runs) / StartRestoring,
// EndBlendOnMoving, RescaleMessageForm, FreeListSW, WMSize (the form's OnResize), RepaintMenu (and the MDI support's
// UpdateMDIIconItem, skin/forms/sMDIForm.h), MDINCActivated and MDIChildDestroyed (an MDI child's, across its MDI
// form's repaint), MDIFormPainted (an MDI form's graphic controls), MDIWindowShown (its children skinned) and
// DropSysMenu (its menu's loop).
// - Repainting. A provider repaints its form at once only through RedrawNow (a window of the form, its own or
//   its MDI client's) and RedrawFormNow, which answer [[nodiscard]] whether the provider and its form live:
//   the repaint runs the form's and its children's OnPaint. Following a new size (FollowNewSize, which
//   answers false then, and the WM_SIZE handling stops), a change of skin and a refresh stop as soon as it
//   answers false. A user's command whose first step (a picture's OnPaint) freed the provider is sent on to
//   the form as it now is, not dropped.
// - Making and preparing. PrepareForm and ShowSkinOfShownForm (taking over an MDI client and repainting the
//   whole form run the form's and a child's OnPaint) answer [[nodiscard]] whether the provider lives; a
//   provider's making (AfterConstruction) stops as soon as one answers false and touches nothing of itself;
//   so does its Construct (the form's components told of it), which answers [[nodiscard]] the same.
//   PrepareForm holds no manager across a call out: it looks the manager up at each use and stops once the
//   skin went. The provider runs each adding call of the form's adapter through Adapting, which answers false
//   only when the provider itself went. InitScrolls and RefreshScrolls answer as TacMainWnd::SubclassWindow
//   does (skin/controls/acMainWnd.h). While a provider frees its scroll-bar handler it makes no new one (an
//   activation during the release would start one). A second provider put on a form that has one stays inert,
//   and freeing either leaves the other as it was.
// - The run-time provider. The hook's provider factory makes it through MakeRunTime, which watches the
//   provider from before its making runs any code and answers nullptr when the making freed it or its form: a
//   provider is known by a watch, never by its address among the form's components. Its preparing waits for
//   the form's first frame paint, hit test or showing (CheckRTInit, LoadInit) and takes an MDI form's client
//   window over, which repaints the form: both answer [[nodiscard]] whether the provider lives, and a message
//   whose handler finds the provider freed by that preparing goes on to the form as it now is.
// - Glued forms. The glued couples (FormsCouples, a TacFormsCouples) are one list with its own TListWalks:
//   MoveGluedForms and SetSlavesAlpha walk it, RemoveGluedSlave and ForgetGluedForm report the couples they
//   take out, a step that calls out holds its couple's values (never the couple) and watches its slave, and
//   MoveGluedForms answers [[nodiscard]] whether its provider lives (a slave ungluing itself during its own
//   placing is placed once, as the walk goes over the couples as they were when the move began).
// - Title elements. The title bar's items (sTitleBar.h) and the provider's title buttons call out: a title
//   button's MouseDown and MouseUp answer [[nodiscard]] whether the button lives. The provider's SetHotHT,
//   which runs an item's OnMouseEnter and OnMouseLeave, answers [[nodiscard]] whether the provider lives (so
//   do the border window's SetHotHT and the provider's ResetMaxButton). The provider knows its hot and
//   pressed title elements by what they are, not by their hit code, an index the program's code may move: a
//   system button by its code, a user's title button or a title-bar item by the element itself, watched
//   (TacTitleMark, whose Code() is the element's hit code where it sits now, 0 once it went); painting and
//   hit tests still go by hit code. A press whose own handler deletes an element before the pressed one,
//   inserts one before it or moves it (SetIndex) keeps it pressed, and the release over it, wherever it now
//   sits, is its one click; the mouse leaving (or a hot fade that lost the moved element) ends the hot look
//   but not a press while the left button is down: a press ends at its release.
// - Hit tests. The program's OnExtHitTest, asked by the border window's hit test (TacBorderForm::AskHitTest,
//   which answers [[nodiscard]] whether the border form lives) and through it by the provider's ResolveHitCode
//   (whether the provider lives), may free the provider, its form, the manager or the skin: a move or a press
//   whose hit test freed them goes no further. Ex_WMNCHitTest is the frame's own code, without the handler.
// - Leaving. The form's mouse leave, the manager's hot check that finds the mouse off the form
//   (SKC_MOUSELEAVE) and the mouse coming back to the form (CM_MOUSEENTER) go through one step,
//   MouseLeavesTitle: it ends the hot look and ends the press only when the left button is up, so a press
//   held off the form and released over its element is its click.
// - The press's capture. A title element's press (a system button, a user's title button, a title-bar item)
//   holds the mouse's capture for the form while the left button is down, as the layer's own caption buttons
//   hold theirs: its release reaches the form wherever it happens (over the bare screen or another form), as
//   the frame's release at that point (ReleaseUnderPressCapture: over no element when the point is not over
//   the form or its border window), and ends the press there; so a later press made off the form and dragged
//   onto the element is no click of it. The provider takes and lets go of that capture in one step after each
//   press and release it handles (FollowPressWithCapture, whatever the element); a press is marked and takes
//   it already before its first repaint or its own handler runs the program's code (SetPressedHT; an item
//   that drops a menu leaves the mouse to its menu), so a release that code handles (a handler running the
//   program's messages) is the press's like any other and no other form takes it, and a press whose release
//   its own handler took stays ended.
// - The release. A release anywhere ends the press and only one over the pressed element clicks it: a
//   title-bar item released off it is up again without a click (ForgetPress), its next press a whole press.
//   The release ends the press and lets go of its capture (LetGoOfPressCapture) before its click or anything
//   else runs the program's code, so a press made while that code runs the program's messages is a title
//   press of its own, never the client area's.
// - A press that loses its ground. A press whose capture another window took (a modal window, a menu) ends
//   with it; so does a press held while the skin goes (switched off or its manager freed, by the program
//   meanwhile or by the button's own OnMouseDown): the press keeps the capture (taken as for a skinned form,
//   also when the skin went in the press's own handler) until its release, which the provider meets unskinned
//   and takes as the title's, not the client area's (no OnMouseUp of a control the press never went down on),
//   or until a message finds the button already up as of that message; then it ends the press and lets go of
//   the capture (EndPressCapture, [[nodiscard]], since the form's code sees the capture go), so the mouse is
//   never left held by a form that no longer draws its title.
// - A press whose owner went clicks nothing. Where the provider goes (freed by the press's own handler, say),
//   or the form is hidden or goes, while the left button is down, the press ends and a hidden window of the
//   skin's takes the mouse until the release, which it drops (EndPressCapture(true)); that window goes too when
//   another window takes the mouse or the mouse moves with the button up. A capture let go while the button is
//   down would give the release to the window under the mouse, as the end of a press it never had.
// - An element that goes. A title button or a title-bar item that goes tells its provider (TitleElementGoes),
//   which ends that element's press and hot look, so a release after a press that freed its button is
//   nobody's click, and the item that takes the code of an item gone with its click or its OnMouseEnter gets
//   its own enter and first click (an enter whose item went leaves the next one not hot); a right press whose
//   item went ends with it (its release over the title opens no system menu).
// - The skinned system menu sends its commands (Minimize, Maximize, Restore ...) through one step that
//   answers [[nodiscard]] whether the menu lives (the form's OnResize may free the provider, which owns the
//   menu, or the form).
// Design: docs/skinning.md.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/ListWalk.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/forms/acCtrlAdapter.h"
#include "skin/core/acProcChain.h"
#include "skin/core/acntTypes.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sVclUtils.h"

class TsSkinProvider;

// Whether a form has its window and it is minimised / maximised (false while it has none).
inline bool FormIconic(TCustomForm* F) { return F->HandleAllocated() && IsIconic(F->Handle()); }
inline bool FormZoomed(TCustomForm* F) { return F->HandleAllocated() && IsZoomed(F->Handle()); }
inline bool FormIsMDIChild(TCustomForm* F) { return F && F->FormStyle() == fsMDIChild; }
class TacThreadedTimer;
class TacScrollWnd;    // the form's scroll-bar handler (skin/controls/acSBUtils.h)
class TacDialogWnd;    // a skinned standard dialog's frame handler (skin/controls/acDialogs.h)
class TsTitleBar;      // the title-bar component
class TacTitleBarItem;

// A title element known by what it is, not by where it sits: a system button (and the codes 0 and -1)
// by its hit code, a user's title button or a title-bar item by the element itself, watched. The
// program's code may move such an element in its collection (delete or insert before it, SetIndex):
// the mark stays on it, and Code() is its hit code where it sits now; 0 once it left its collection.
class TacTitleMark {
 public:
  int Code() const;
  // The marked collection element while it lives in its collection, else nullptr.
  const TCollectionItem* Element() const;
  // Base: the hit code of the collection's first element.
  void Set(int Code, TCollectionItem* Element = nullptr, int Base = 0);
  void Clear() { Set(0); }

 private:
  int FCode = 0;
  TCollectionItem* FElement = nullptr;
  const TCollection* FCollection = nullptr;
  int FBase = 0;
  std::optional<TFreeWatch> FWatch;
};

// ---- Title buttons ----

// (TacTitleGlyph and the button record TsCaptionButton: skin/core/acntTypes.h.)

// Hit codes of the skinned frame beyond the system's own.
inline constexpr int HTMDICLOSE = 101, HTMDIMAX = 102, HTMDIMIN = 103;
inline constexpr int HTUDBTN = 1000;      // + index of a user title button
inline constexpr int HTTITLEITEM = 2000;  // + index of a title-bar item
// The border window's answer for its whole frame, so that every frame message reaches its procedure.
inline constexpr int HTOBJECT = 19;

// ---- Option objects of the provider ----

// The icon at the left of the caption.
class TsTitleIcon : public TPersistent {
 public:
  explicit TsTitleIcon(TsSkinProvider* AOwner);
  ~TsTitleIcon() override;
  int Height() const { return FHeight; }
  void SetHeight(int Value) { FHeight = Value; }
  int Width() const { return FWidth; }
  void SetWidth(int Value) { FWidth = Value; }
  TBitmap* Glyph() const { return FGlyph.get(); }
  void SetGlyph(TBitmap* Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);

  int FHeight = 0;
  int FWidth = 0;
  TsSkinProvider* FOwner;
  std::unique_ptr<TBitmap> FGlyph;
  bool FVisible = true;
};

// An extra button in the title bar, left of the system buttons.
class TsTitleButton : public TCollectionItem {
 public:
  explicit TsTitleButton(TCollection* ACollection);
  ~TsTitleButton() override;
  void AssignTo(TPersistent* Dest) override;
  String GetDisplayName() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool UseSkinData() const { return FUseSkinData; }
  void SetUseSkinData(bool Value) { FUseSkinData = Value; }
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  TBitmap* Glyph() const { return FGlyph.get(); }
  void SetGlyph(TBitmap* Value);
  const String& Hint() const { return FHint; }
  void SetHint(const String& Value) { FHint = Value; }
  // Raise OnMouseDown / OnMouseUp with the button as Sender (the frame's mouse handling calls them):
  // whether the button still lives (the program's code may free it, its provider or the form).
  [[nodiscard]] bool MouseDown(TMouseButtonKind Button, TShiftState Shift, int X, int Y);
  [[nodiscard]] bool MouseUp(TMouseButtonKind Button, TShiftState Shift, int X, int Y);
  // The provider of the button's collection (nullptr outside one).
  TsSkinProvider* Provider() const;

  TMouseEvent FOnMouseUp;
  TMouseEvent FOnMouseDown;
  bool FEnabled = true;
  bool FVisible = true;
  bool FUseSkinData = true;
  String FName;
  std::unique_ptr<TBitmap> FGlyph;
  String FHint;
  THintWindow* HintWnd = nullptr;  // owned while shown
  TsCaptionButton Data;
};

class TsTitleButtons : public TCollection {
 public:
  explicit TsTitleButtons(TsSkinProvider* AOwner);
  ~TsTitleButtons() override;
  TsTitleButton* Items(int Index) const { return static_cast<TsTitleButton*>(TCollection::Items(Index)); }
  TsSkinProvider* FOwner;

 protected:
  TPersistent* GetOwner() override;
  void Update(TCollectionItem* Item) override;
};

// A second text painted after the form's caption.
class TacAddedTitle : public TPersistent {
 public:
  TacAddedTitle();
  ~TacAddedTitle() override;
  bool ShowMainCaption() const { return FShowMainCaption; }
  void SetShowMainCaption(bool Value);
  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* Value);
  const String& Text() const { return FText; }
  void SetText(const String& Value);
  // The font differs from a new one of the state colour (so a form file stores it).
  bool FontStored() const;
  // Repaints the frame unless the provider is loading.
  void UpdateTitle();

  bool FShowMainCaption = true;
  std::unique_ptr<TFont> FFont;  // colour 0x1FFFFFFF: the title section's text colour
  String FText;
  TsSkinProvider* FOwner = nullptr;
};

// A band at the top of the client area painted with the form-header section.
class TacFormHeader : public TPersistent {
 public:
  explicit TacFormHeader(TsSkinProvider* AOwner) : FOwner(AOwner) {}
  int AdditionalHeight() const { return FAdditionalHeight; }
  void SetAdditionalHeight(int Value);
  TsSkinProvider* FOwner;
  int FAdditionalHeight = 0;
};

enum TacMenuItemPos { ipTop, ipBottom, ipBeforeClose };

// The user's sub-menu of the skinned system menu.
class TacSysSubMenu : public TPersistent {
 public:
  explicit TacSysSubMenu(TsSkinProvider*) {}
  String Caption;
  TacMenuItemPos Position = ipBeforeClose;
  TPopupMenu* PopupMenu = nullptr;
};

// The popup menu the skinned frame shows as the system menu, and what the
// frame painter and hit test ask of it.
class TsCustomSysMenu : public TPopupMenu {
 public:
  explicit TsCustomSysMenu(TComponent* AOwner) : TPopupMenu(AOwner) {}
  virtual bool VisibleClose() = 0;
  virtual bool VisibleMax() = 0;
  virtual bool VisibleMin() = 0;
  virtual bool EnabledMax() = 0;
  virtual bool EnabledMin() = 0;
  virtual bool EnabledRestore() = 0;
};

// The form provider's system menu: mirrors the window's own system menu.
class TsSystemMenu : public TsCustomSysMenu {
 public:
  explicit TsSystemMenu(TsSkinProvider* AOwner);
  void Generate();
  void UpdateItems(bool Full = false);
  void UpdateGlyphs() {}
  void MakeSkinItems();

  bool VisibleClose() override;
  bool VisibleMax() override;
  bool VisibleMin() override;
  bool EnabledMax() override;
  bool EnabledMin() override;
  bool EnabledRestore() override;
  bool VisibleRestore();
  bool VisibleSize();
  bool EnabledClose();
  bool EnabledMove();
  bool EnabledSize();

  void RestoreClick(TObject* Sender);
  void MoveClick(TObject* Sender);
  void SizeClick(TObject* Sender);
  void MinClick(TObject* Sender);
  void MaxClick(TObject* Sender);
  void CloseClick(TObject* Sender);
  void ExtClick(TObject* Sender);
  void SkinSelect(TObject* Sender);

  TMenuItem* SubMenu = nullptr;
  TMenuItem* ItemMove = nullptr;
  TMenuItem* ItemSize = nullptr;
  TMenuItem* ItemClose = nullptr;
  TMenuItem* ItemRestore = nullptr;
  TMenuItem* ItemMinimize = nullptr;
  TMenuItem* ItemMaximize = nullptr;
  int ExtItemsCount = 0;
  TsSkinProvider* FOwner;
  TCustomForm* FForm;
};

// The extended-border window of a form: a layered window that shows the
// whole painted image, shadow included, around the form, sits right behind
// it, follows its moves and sizes, answers the mouse over the frame for it
// (forwarding presses to the form) and lets clicks through over the clear
// shadow. The form's own window is cut to its client part meanwhile.
class TacBorderForm : public TPersistent {
 public:
  explicit TacBorderForm(TObject* AOwner);
  ~TacBorderForm() override;
  // Makes the layered window (nothing during a show animation).
  void CreateNewForm();
  // Frees the layered window (the object stays).
  void FreeForm();
  // Lets go of the layered window (its own procedure back) and hands it to the caller, or nullptr.
  TacGlowForm* ReleaseForm();
  void KillAnimations();
  // Where the owner window lies inside the layered window.
  int OffsetX();
  int OffsetY();
  // The window the border belongs to (0 when the owner has none).
  HWND OwnerHandle() const;
  TRect ShadowSize() const;
  int CaptionHeight(bool CheckSkin = true);
  int MenuHeight();
  TRect IconRect();
  // Whether the border still lives: a provider's hot element runs the program's code.
  [[nodiscard]] bool SetHotHT(int i, bool Repaint = true);
  // False when the form's paint code freed the provider, or took the skin away, and this border with either.
  [[nodiscard]] bool PaintAll();
  // Top of the work area of the monitor that holds the layered window.
  int MinTopCoord();
  // A new region of the layered window (0: none); the caller owns it.
  HRGN MakeRgn(int NewWidth = 0, int NewHeight = 0);
  unsigned FormState() const;
  // Rebuilds the window region when a mouse test asked for it.
  void UpdateRgn();
  // Places, sizes and (with Redraw) repaints the layered window at Blend. Painting the image and moving the
  // owner's window run the form's code, which may free the provider (and this border) or take the skin away
  // (this border goes, the provider stays): answers whether this border form still lives. A provider's step
  // goes through TsSkinProvider::UpdateBorder, which answers for the provider.
  [[nodiscard]] bool UpdateExBordersPos(bool Redraw = true, uint8_t Blend = 255);
  // The layered window's procedure.
  void BorderProc(TMessage& Message);
  // WM_SHOWWINDOW of the layered window: the main form's hide keeps it for the hide
  // animation; other forms' show notices do not reach the window's own handling.
  void ShowWindowMessage(TMessage& Message);
  // The frame's hit code at the screen point of Message into Code (-1: none). The provider's OnExtHitTest is asked
  // first, and its handler may free the provider, its form, the manager or the skin, and with them this border
  // form: answers whether this border form still lives.
  [[nodiscard]] bool AskHitTest(TMessage& Message, int& Code);
  // Whether the cursor's shape was set (false also when the hit test's handler freed this border form).
  bool Ex_WMSetCursor(TMessage& Message);
  // The frame's own hit code at the screen point of Message (-1: none), without the program's handler.
  int Ex_WMNCHitTest(TMessage& Message);
  // The mouse is over the transparent shadow and must reach the window below.
  bool MouseAboveTheShadow(TMessage& Message);
  // The window the layered window goes right below (HWND_TOP, HWND_TOPMOST or the owner).
  HWND GetTopWnd();
  // The owner's window is cut to what the layered window leaves to it.
  void UpdateOwnerRgn(bool Redraw, bool Repaint);
  // A provider's form paints its whole picture into the image instead of lending its window's pixels:
  // while its animation runs, without an image, or where its window reaches past the work area.
  bool WholeFormPictureWanted(const RECT& WindowRect) const;

  TPoint LastTopLeft;
  TPoint LastMousePos{-9999, -9999};
  bool LeftPressed = false, MainRgnReady = false, acInMouseMsg = false, MovRgnChanged = false, MaxMoving = false;
  TObject* FOwner;
  TsSkinProvider* sp = nullptr;
  TacDialogWnd* dlg = nullptr;  // the owner when it is a dialog's frame handler
  bool ExBorderShowing = false, ResetRgn = false;
  TacGlowForm* AForm = nullptr;  // owned
  TacProcHook BorderHook;  // the border's link on AForm's procedure chain
  TBitmap* ShadowTemplate = nullptr;
  HWND ParentHandle = nullptr;
  TsCommonData* SkinData = nullptr;
};

// Skinned dialogs get their extended-border windows from here from now on.
void InstallDialogBorderServices();
// The skin manager's freezing of provider forms around skin and scale
// changes takes the providers' steps from here from now on.
void InstallSkinChangeSteps();

// The short-lived window that shows the painted frame over the form while
// the system would paint its own caption or menu bar.
class TacCaptForm : public TacGlowForm {
 public:
  explicit TacCaptForm(TComponent* AOwner) : TacGlowForm(AOwner) { TransparentMouse = false; }
  TsSkinProvider* SP = nullptr;

 protected:
  void WndProc(TMessage& Message) override;
};

// ---- The provider ----

enum TsGripMode { gmNone, gmRightBottom };
enum TsResizeMode { rmStandard, rmBorder };

using TacAfterAnimation = std::function<void(TacAnimEvent AnimType)>;
using TacNCHitTest = std::function<void(TMessage& Msg)>;

struct TMenuItemData {
  TMenuItem* Item = nullptr;
  TRect R;
};

struct TacLabelColor {
  TColor Color = 0;
  TControl* Control = nullptr;
  bool ParentFont = false;
};

// FormState bits.
enum : unsigned {
  FS_SIZING = 0x1,            // the border window is resized with the form
  FS_BLENDMOVING = 0x80,      // dragged with blend-on-moving
  FS_ANIMMINIMIZING = 0x100,  // minimise animation
  FS_ANIMCLOSING = 0x200,     // hide snapshot taken or shown
  FS_ANIMRESTORING = 0x400,   // restore animation
  FS_THUMBDRAWING = 0x800,    // taskbar pictures being made
  FS_CHANGING = 0x1000,       // the manager changes the skin under a cover (with 0x10000)
  FS_ANIMSHOWING = 0x2000,    // show animation around the show call
  FS_FULLHEIGHT = 0x4000,     // stretched to the work-area height
  FS_FULLWIDTH = 0x8000,      // stretched to the work-area width
  FS_SKINCHANGING = 0x10000,
  FS_SCROLLSINIT = 0x20000,   // the scroll-bar handler is being attached
  FS_SLAVE = 0x40000,         // a glued form moved by its master
  FS_MAXIMIZING = 0x80000,
  FS_DISABLED = 0x100000,     // disabled look shown
  FS_ACTIVATED = 0x200000,    // first activation handled
  FS_RESTORINGFROMTB = 0x400000
};

class TsSkinProvider : public TComponent, public TacAnimatedForm, public TacAdapterHost {
 public:
  // A provider on a form (any other owner: a warning, and it stays unattached).
  explicit TsSkinProvider(TComponent* AOwner);
  // A provider made at run time for a form the window hook found (the form owns it): it prepares itself
  // at the first frame paint, hit test or showing. Its making may run the program's code, which may free
  // it or the form: nullptr then.
  static TsSkinProvider* MakeRunTime(TCustomForm* Form);
  ~TsSkinProvider() override;
  void Loaded();
  virtual int TitleButtonsTop();

  // ---- Published properties ----
  bool AllowAnimation = true;
  bool AllowBlendOnMoving = true;
  bool AllowSkin3rdParty() const override { return FAllowSkin3rdParty; }
  void SetAllowSkin3rdParty(bool Value) { FAllowSkin3rdParty = Value; }
  bool DrawClientArea = true;
  bool MakeSkinMenu = false;
  bool ScreenSnap = false;
  bool DisabledBlured = false;
  bool AllowExtBorders() const { return FAllowExtBorders; }
  void SetAllowExtBorders(bool Value) { SetBoolean(0, Value); }
  bool DrawNonClientArea() const { return FDrawNonClientArea; }
  void SetDrawNonClientArea(bool Value) { SetBoolean(1, Value); }
  bool ShowAppIcon() const { return FShowAppIcon; }
  void SetShowAppIcon(bool Value) { SetBoolean(2, Value); }
  bool UseGlobalColor() const { return FUseGlobalColor; }
  void SetUseGlobalColor(bool Value) { SetBoolean(3, Value); }
  const String& TitleSkin() const { return FTitleSkin; }
  void SetTitleSkin(const String& Value) { SetSkinString(0, Value); }
  const String& MenuLineSkin() const { return FMenuLineSkin; }
  void SetMenuLineSkin(const String& Value) { SetSkinString(1, Value); }
  TacAddedTitle* AddedTitle() const { return FAddedTitle.get(); }
  TAlignment CaptionAlignment() const { return FCaptionAlignment; }
  void SetCaptionAlignment(TAlignment Value);
  uint8_t DisabledBlendValue() const { return FDisabledBlendValue; }
  void SetDisabledBlendValue(uint8_t Value);
  TColor DisabledBlendColor() const { return FDisabledBlendColor; }
  void SetDisabledBlendColor(TColor Value);
  TacFormHeader* FormHeader() const { return FFormHeader.get(); }
  TStringList* GluedForms() const { return FGluedForms.get(); }
  void SetGluedForms(const TStrings& Value);
  TsScrollWndData* SkinData() const { return FCommonData.get(); }
  TsGripMode GripMode = gmNone;
  TsResizeMode ResizeMode() const { return FResizeMode; }
  void SetResizeMode(TsResizeMode) { FResizeMode = rmStandard; }  // sizing is always the system's
  int SnapBuffer = 10;
  TacSysSubMenu* SysSubMenu() const { return FSysSubMenu.get(); }
  TsTitleBar* TitleBar() const { return FTitleBar; }
  void SetTitleBar(TsTitleBar* Value);
  TsTitleButtons* TitleButtons() const { return FTitleButtons.get(); }
  void SetTitleButtons(TsTitleButtons* Value);
  TsTitleIcon* TitleIcon() const { return FTitleIcon.get(); }
  TsThirdPartyList* ThirdParty() const { return FThirdParty.get(); }
  TacAfterAnimation OnAfterAnimation;
  TacNCHitTest OnExtHitTest;
  TAddItemEvent OnSkinItem;
  TAddItemExEvent OnSkinItemEx;

  // ---- Public properties ----
  const TRect& IconRect() const { return FIconRect; }
  unsigned FormState() const { return FFormState; }
  // Setting or clearing a minimise or restore bit holds the form's alignment meanwhile. Clearing the last one
  // lays the form out again, whose code (a child's OnResize) may free the provider: answers whether it lives.
  [[nodiscard]] bool SetFormState(unsigned Value);
  // Sets (On) or clears bits of the state other than the minimise and restore ones: nothing runs.
  void MarkFormState(unsigned Bits, bool On);

  // ---- Life cycle and window procedure ----
  // The form takes the skin's look: its record, title, system menu, MDI client, border window. False when the
  // program's code that ran (an MDI client's first repaint runs the form's OnPaint) freed the provider.
  [[nodiscard]] bool PrepareForm();
  // Takes the manager's (new) skin: the record's and the title's sections, the
  // system menu, the window style and the title buttons. Also while the
  // manager broadcasts a skin change (its skin reads inactive meanwhile).
  void ResolveSkin();
  // Answers whether this provider still lives: its steps run the program's paint code.
  [[nodiscard]] bool LoadInit();
  // A form skinned while it is shown shows the skin at once, as a skin change shows a new one. False when
  // the program's code it ran (a control's first repaint, the form's or a child's OnPaint) freed the provider.
  [[nodiscard]] bool ShowSkinOfShownForm();
  // An MDI form's support object (TsMDIForm) and the handler of its client window;
  // False frees them. This provider becomes MDISkinProvider.
  void HookMDI(bool Active = true);
  void KillAnimations();
  void NewWndProc(TMessage& Message);
  // Runs a message (Result 0) through NewWndProc and answers its Result.
  LRESULT ProcessMessage(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
  bool MenuPresent();
  int LinesCount();

  // ---- Frame metrics ----
  int BorderWidth(bool CheckSkin = true);
  int BorderHeight(bool CheckSkin = true);
  int CaptionHeight(bool CheckSkin = true);
  int CaptionWidth();
  int HeaderHeight();
  int MenuHeight();
  int OffsetX();
  int OffsetY();
  TRect ShadowSize();
  int ExTitleHeight(bool Max);
  int ExtraTitleHeight(bool Max);
  bool IconVisible();
  int TitleIconWidth();
  int TitleIconHeight();
  int TitleBtnWidth(const TsCaptionButton& Button);
  int TitleBtnHeight();
  int SysButtonsCount();
  int ButtonsWidth();
  int UserButtonWidth(TsTitleButton* Btn);
  void InitButtons();
  // Lays out the title icon, the title buttons and the title bar.
  void CalcItems();
  bool GripVisible();
  TPoint GripPos(int MaskIndex);
  bool UseExtBorders();
  void WMGetMinMaxInfo(TMessage& Message);
  // Height of the painted image (Part of the image layout, with CaptionWidth its width).
  int ImageHeight();

  // ---- Frame painting ----
  // Paints the whole frame into the cached image; false when the form's OnPaint
  // freed the form or the provider (the caller returns at once). When the
  // parent's background is not ready the image waits: the form is marked updating,
  // and Waits (when given) is set.
  [[nodiscard]] bool PaintAll() override { return PaintAll(nullptr); }
  [[nodiscard]] bool PaintAll(bool* Waits);
  TColor FormColor();
  void PaintTitleIcon();
  // The icon the title shows without a glyph: the form's, the application window's, the
  // program's large or small one, else the system's application icon; Size is the size it is
  // drawn at (the room's, except the program's icons).
  HICON TitleIconHandle(TSize& Size);
  void PaintTitleBackground(int W);
  void PaintCaptionText(int W);
  // Title buttons: painted into the image, repainted alone on screen. Painting the title-bar items runs their
  // own drawing: PaintTitleButtons answers whether the painted image still lives (and the provider with it),
  // RepaintButton whether the provider lives.
  [[nodiscard]] bool PaintTitleButtons(int W);
  void PaintTitleButton(TsCaptionButton& Button, bool Enabled);
  [[nodiscard]] bool RepaintButton(int HitCode);
  void SaveButtonsBackground(int W, bool Full);
  void RestoreButtonsBackground(int W);
  // Hit code of the screen point of a hit-test message (no extended borders).
  int HitTest(TMessage& Message);
  // A code of -1 (from the border window) resolved by the border window's hit test, which asks OnExtHitTest:
  // answers whether the provider still lives.
  [[nodiscard]] bool ResolveHitCode(int& Code, LPARAM ScreenPos);
  int TitleElementAt(const TPoint& P);
  // P (window coordinates) lies in the size box between the two skinned scroll bars.
  bool InSizeBox(const TPoint& P);
  // The hit code of the title button (or title-bar item) at P in the painted
  // image's coordinates, HTCLIENT where there is none.
  int TitleButtonHit(const TPoint& P);
  // The maximise button maximises or restores: maximising is enabled, or
  // restoring is while the form is maximized (WhileZoomed) or else while it is not minimised.
  bool MaximizeActs(bool WhileZoomed);
  // A double click on the caption maximises or restores the form (a minimised borderless one too).
  bool CaptionDblClickActs();
  // A point of the painted image in the form window's coordinates.
  TPoint ImageToWindow(TPoint P);
  // A form of the class "TMessageForm" made at 100 percent takes the manager's scale. Its layout runs the form's
  // code: answers whether the provider lives.
  [[nodiscard]] bool RescaleMessageForm();
  void ShowButtonHint(TsTitleButton* Btn);
  void HideButtonHint(TsTitleButton* Btn);
  // Shows the hint of the hot title-bar item with code HitCode after the
  // application's hint pause, if the pointer is still on the item by then.
  void UpdateItemHint(int HitCode);
  // The hot title element (hit code; -1 forces a change). The element that goes and the one that comes run
  // the program's code (a title-bar item's OnMouseLeave and OnMouseEnter): whether the provider still lives.
  [[nodiscard]] bool SetHotHT(int i, bool Repaint = true);
  // The pressed title element: state 2 until the button goes up. The press is marked and holds the mouse before
  // anything is drawn, so a release that the program's code meanwhile handles ends it. Drawing a title-bar item
  // runs its own drawing: whether the provider still lives.
  [[nodiscard]] bool SetPressedHT(int HT);
  // The press is forgotten without a click: a title-bar item left pressed is up and drawn normal again (its own
  // drawing runs): whether the provider still lives.
  [[nodiscard]] bool ForgetPress();
  // Presses ended so far: a press's own handler that ran the program's messages tells whether its release came.
  unsigned PressEnds() const { return FPressEnds; }
  // The mouse left the form, or comes back to it: the hot title element's look ends (with EndHot), and a press
  // ends only when the left button is up; one still held ends at its release, over the form or not.
  // Whether the provider still lives (ending the hot look runs an item's OnMouseLeave).
  [[nodiscard]] bool MouseLeavesTitle(bool EndHot);
  // A title element's press holds the mouse's capture while the left button is down, so that its release
  // reaches the form wherever it happens; the capture goes when the press ends. Run after each press and release.
  void FollowPressWithCapture();
  // A release that reached the form through the press's capture, as the frame's release at its screen point
  // (over no element when the point is not over the form): whether it was one.
  bool ReleaseUnderPressCapture(TMessage& Message);
  // The one place a title element's press ends: the press is forgotten, the capture it took let go, and on a
  // skinned form that lives on the element is drawn as it now is. Answers whether the provider lives (the form's
  // code sees the capture go; an item's OnMouseLeave runs with the repaint). OwnerGoes: the provider or the form's
  // window goes, and a press still held ends with no click anywhere.
  [[nodiscard]] bool EndPressCapture(bool OwnerGoes = false);
  // Lets go of the capture a press took, if the form still holds it: whether the provider lives (the form's code
  // sees the capture go). OwnerGoes, with the button still down: the rest of the press goes to no window, also
  // where the layer let the capture go as the form's window was hidden.
  [[nodiscard]] bool LetGoOfPressCapture(bool OwnerGoes = false);
  // A user's title button or a title-bar item goes: its press and its hot look end with it.
  void TitleElementGoes(const TCollectionItem* Element);
  // The hot title element's hit code where it sits now (0 none, -1 forced), and marking one by its code.
  int CurrentHT() const { return FHot.Code(); }
  void SetCurrentHT(int HT) { MarkTitleElement(FHot, HT); }
  // The pressed element's hit code where it sits now: 0 once it went.
  int PressedHT() const { return FPressed.Code(); }
  // The title-bar item that a press left pressed (nullptr: none).
  void SetPressedItem(TacTitleBarItem* Item);
  // The system menu with its top-left at the screen point. Its loop runs the program's code (a timer, a
  // posted call) that may free the form: answers whether the provider lives.
  [[nodiscard]] bool DropSysMenu(int X, int Y);
  // The frame origin on screen, and a screen point in frame coordinates.
  void FormOrigin(TPoint& P);
  void ScreenToFrame(int X, int Y, TPoint& P);

  // ---- Menu line ----
  void PrepareMenuLine();
  bool UpdateMenu();
  void InitMenuItems(bool A);
  // Its repaint runs the title items' and the menu's drawing code: answers whether the provider lives.
  [[nodiscard]] bool RepaintMenu();
  // Paints the menu line's background and items into the frame image.
  // These answer whether the provider and its picture live after a menu-line item's own drawing.
  [[nodiscard]] bool PaintMenuLine(int State);
  // Draws the item at a menu-bar position into the frame image.
  [[nodiscard]] bool PaintMenuItem(int Pos, TOwnerDrawState State);
  // Lays out and paints the buttons at the right end of the menu line (a
  // maximised MDI child's); Line is the line in image coordinates.
  void PaintMenuLineButtons(const TRect& Line);
  // The menu line's rectangle, and an item's, in frame-image coordinates.
  TRect MenuLineRect();
  TRect MenuItemImageRect(int Pos);
  // Window coordinates + this = frame-image coordinates.
  TPoint MenuImageOffset();
  // The visible top item at a menu-bar position.
  TMenuItem* MenuItemAtPos(int Pos);
  // The menu-line background under an item drawn at ARect of ACanvas.
  bool MenuLineOf(TCanvas* ACanvas, const TRect& ARect, TacMenuLineInfo& Info);
  // The hot item follows the mouse (-1: none); the items repaint at once.
  [[nodiscard]] bool SetHotMenuItem(int Pos);  // as PaintMenuItem
  // The hot item follows the mouse at a hit code and screen point; answers as SetHotMenuItem.
  [[nodiscard]] bool TrackMenuLine(int HitCode, LPARAM ScreenPoint);
  int HotMenuItem() const { return FHotMenuItem; }
  // A maximised MDI child's icon in the bar room of its system menu.
  void PaintMDIChildIcon();
  // The window menu of an MDI form lists the visible children, the active one checked.
  void WMInitMenuPopup(TMessage& Message);
  // While a menu of an MDI form with a maximised child is open, the "acMDIIcons"
  // window shows the child's buttons over the right end of the menu line.
  void WMEnterMenuLoop(TMessage& Message);
  void WMExitMenuLoop(TMessage& Message);
  void MdiIcoFormPaint(TObject* Sender);
  void UpdateTitleBar();
  // Draws a title-bar item at R of Bmp (the painted image or the item's own picture). The item's own drawing
  // (OnDrawItem) may free the item, its form, this provider, or the picture (the painted image goes with the
  // skin, a fade's picture with the fade): false when any of them went, and nothing of them is touched after.
  [[nodiscard]] bool DrawTitleItem(TacTitleBarItem* Item, const TRect& R, TBitmap* Bmp);

  // ---- Regions ----
  void UpdateRgnRects();
  // A new region of the frame at (X, Y) without the transparent corner pieces; the caller owns it.
  HRGN MakeRgn(int X = 0, int Y = 0);
  void UpdateRgn(bool Repaint = true, bool SetOnly = false);

  // ---- Frame output ----
  // False when the form's OnPaint, run by a new image, freed the provider.
  [[nodiscard]] bool PaintNonClient(HDC DC);
  void WMNCPaint();
  // False when the form's OnPaint freed the provider (or the form) meanwhile.
  [[nodiscard]] bool WMPaint(TMessage& Message);
  void PaintClientBackground(HDC DC);
  // False when the form's OnPaint freed the provider (or the form) meanwhile.
  [[nodiscard]] bool PaintClient(HDC DC, const TRect& R, bool Children);
  void PaintGripToDC(HDC DC);
  // Repaints the frame now. False when the form's OnPaint (or the MDI form's, for a maximized child) freed
  // the provider (or the form) meanwhile.
  [[nodiscard]] bool UpdateNonClient();
  // The disabled look: while FormState has 0x100000, a layer of DisabledBlendColor at
  // 255 - DisabledBlendValue over the form (and its border window); otherwise none.
  void UpdateDisabledLayer();

  // ---- Glued forms and screen snapping ----
  // Records the forms of GluedForms whose outline touches this form's (before a move).
  void CollectGluedForms();
  // Places this form's recorded slaves after it moved (FromBorderWindow: from
  // the extended-border window's own move, its origin then counts). A slave's handlers may free
  // this provider: false then.
  [[nodiscard]] bool MoveGluedForms(bool FromBorderWindow);
  // Adjusts a new window position of the moving form so that its outline
  // lands on the work area's and other skinned forms' edges within SnapBuffer.
  void SnapPosition(int& X, int& Y);
  // R widened to the visible outline (Direction +1) or back (-1) by what the
  // extended-border window adds; unchanged without one.
  TRect OutlineRect(TRect R, int Direction);

  // ---- Extended borders and caption cover ----
  // Makes the extended-border window and places it (Allow, where the form may have one), or frees it. Placing
  // it paints the form's image: answers whether this provider still lives.
  [[nodiscard]] bool UpdateExBorders(bool Allow);
  // Places and repaints the extended-border window, when there is one (TacBorderForm::UpdateExBordersPos):
  // answers whether this provider still lives; the border window may have gone with the skin meanwhile.
  [[nodiscard]] bool UpdateBorder(bool Redraw = true, uint8_t Blend = 255);
  // The extended-border shadow around the painted image of W x H.
  void PaintExBorderShadow(int W, int H);
  // The border mask's cut corners over the shadow get the shadow template's pixels.
  void FillFrameCornerGaps(int W, int H);
  void ShowCaptionCover();
  void HideCaptionCover();

  // ---- Services ----
  void InitLabel(TControl* Control, bool Skinned) override;
  void ReadThirdLists();
  void WriteThirdLists();
  // Makes the handler of the form's scroll bars (or lets it go when unskinned). The form repaints as
  // its frame is computed again: false when its paint code freed the provider.
  [[nodiscard]] bool InitScrolls();
  void UpdateSysMenuStyle(bool Skinning);
  void StartMoveWithBlend();

  // ---- Skin commands and the skin-editor link ----
  // Each answers true when it handled the command (Message.Result set).
  bool EarlySkinCommand(TMessage& Message);
  bool UnskinnedSkinCommand(TMessage& Message);
  void SkinCommand(TMessage& Message);
  void WMSkinEditor(TMessage& Message);
  void WMCopyData(TMessage& Message);
  // The skin of the provider's own manager is removed: the adapter, the
  // scroll-bar handler and the labels' colours go, the form is plain again.
  void SkinRemoved(TMessage& Message);
  // The answer to a child's background request; false (not handled) while the form waits for its border window.
  // True, the info left as it is, when the form's OnPaint run for a new image freed the provider.
  bool BackgroundInfo(TacBackgroundInfo& Info);
  // Control-list changes, child-window creation and custom-draw notices: the adapter skins new controls.
  void ChildControlMessage(TMessage& Message);
  // Makes the adapter when missing (a skinned form at run time) and adapts every control. False when
  // the program's code that ran meanwhile (a control's first repaint) freed the provider.
  [[nodiscard]] bool AdaptAllControls();
  // One of the adapter's adding calls (nothing without an adapter); false when the program's code it ran
  // freed the provider. The adapter alone may go (the skin taken away): the provider goes on then.
  template <class F>
  [[nodiscard]] bool Adapting(F&& Add) {
    if (!Adapter) return true;
    const TFreeWatch self(Lifetime());
    return Add(*Adapter) || !self.Gone();
  }

  // ---- TacAdapterHost ----
  TForm* HostForm() const override { return dynamic_cast<TForm*>(Form); }
  const TAddItemEvent& SkinItemEvent() const override { return OnSkinItem; }
  const TAddItemExEvent& SkinItemExEvent() const override { return OnSkinItemEx; }
  // The form's own class-name lists when any is filled, else the manager's.
  const TacThirdLists* ThirdLists() const override;
  void AdaptChildForm(TForm* ChildForm, const String& Section) override;
  void AdaptFrame(TFrame* Frame) override;

  // ---- TacAnimatedForm ----
  TCustomForm* AnimForm() override { return Form; }
  TsCommonData* AnimSkinData() override { return FCommonData.get(); }
  // With a border window the painted image has the shadow around the frame: no corners to clear.
  std::vector<TRect> FrameCorners() override { return BorderForm ? std::vector<TRect>{} : Rects; }
  unsigned AnimFormState() override { return FFormState; }
  bool AnimDrawsNonClient() override { return FDrawNonClientArea; }
  // The hide picture's window: the border window's layered window, else the snapshot cover.
  TacGlowForm* TakeCoverForm() override;
  // The form's own opacity: its AlphaBlendValue with AlphaBlend, else 255.
  uint8_t AnimBlendValue() override { return Form && Form->AlphaBlend() ? Form->AlphaBlendValue() : 255; }
  // The program's OnAfterAnimation may free the provider and the form.
  [[nodiscard]] bool AfterAnimation(TacAnimEvent AnimType) override {
    if (!OnAfterAnimation) return true;
    const TFreeWatch self(this);
    OnAfterAnimation(AnimType);
    return !self.Gone();
  }

  // ---- Fields ----
  int UserBtnIndex = -1;
  bool ControlsChanged = false;
  bool FirstInitialized = false;
  TRect FIconRect;
  TRect FHintRect;
  std::unique_ptr<TTimer> FHintTimer;

  bool DoReinit = false;
  bool RgnChanged = true;
  bool FSysExHeight = false;
  bool ClearButtons = false;
  bool OwnThirdLists = false;
  bool FMenuOwnerDraw = false;
  bool MenusInitialized = false;
  int FHotMenuItem = -1;
  int LockCount = 0;
  int FLinesCount = -1;
  int FHeaderIndex = -1;
  int FHeaderHeight = 0;
  int FTitleSkinIndex = -1;
  int FCaptionSkinIndex = -1;
  TRect NormalBounds;
  TRect LastClientRect;
  // The top a stretched form had while the size loop that ended its stretch still runs (the loop moves
  // from where it started); -1 outside such a loop.
  int StretchedTop = -1;
  // Between the layer's WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE.
  bool InSizeLoop = false;
  // The stretch bits (FS_FULLHEIGHT, FS_FULLWIDTH) the form had when that loop began: a cancelled loop
  // gives them back with the bounds it puts back.
  unsigned LoopStretch = 0;
  std::unique_ptr<TBitmap> FGlow1, FGlow2;
  std::unique_ptr<TBitmap> TempBmp;
  std::unique_ptr<TBitmap> CoverBmp;
  std::unique_ptr<TBitmap> MenuLineBmp;
  TsCaptionButton MDIMin, MDIMax, ButtonMin, ButtonMax, ButtonHelp, ButtonClose, MDIClose;
  std::vector<TRect> Rects;
  TMenuItemData HotItem;
  TacGlowForm* LayerForm = nullptr;
  TacGlowForm* CoverForm = nullptr;
  TacThreadedTimer* FormTimer = nullptr;
  std::vector<TacLabelColor> SavedLabelColors;

  bool RTInit = false;
  bool RTEmpty = false;
  bool InAero = false;
  bool InMenu = false;
  bool biClicked = false;
  bool fAnimating = false;
  bool BigButtons = false;
  bool FormActive = true;
  bool MenuChanged = true;
  bool RgnChanging = false;
  bool RightPressed = false;
  bool SkipAnimation = false;
  // FInAnimation lives in TacAnimatedForm.

  TCustomForm* Form = nullptr;
  TacCaptForm* CaptForm = nullptr;  // owned while shown
  TacThirdLists FThirdLists;  // one class-name list per handler kind
  int VCenter = 0;
  TObject* MDIForm = nullptr;
  // The form is an MDI child with a main menu (kept for the destructor, which runs after the form's).
  bool MDIChildMenu = false;
  TacScrollWnd* ListSW = nullptr;  // owned; freed by FreeListSW
  TacProcHook FormHook;  // the provider's link on the form's procedure chain
  std::unique_ptr<TacCtrlAdapter> Adapter;
  TShowAction ShowAction = saIgnore;
  TsSystemMenu* SystemMenu = nullptr;  // owned (a component of the provider)
  TacBorderForm* BorderForm = nullptr;  // owned: the extended-border window while extended borders apply

  // The record's skin, and the skin manager it belongs to (nullptr for records of no manager).
  const TacSkinRecords* Skin() const { return FCommonData ? FCommonData->SkinManager() : nullptr; }
  TsSkinManager* Manager() const override { return SkinManagerOf(Skin()); }
  // The skin is loaded and active.
  bool SkinActive() const;
  // The form or the provider is gone or going.
  bool FormDestroying() const;
  bool BGChanged() const { return FCommonData && FCommonData->BGChanged; }
  void SetBGChanged(bool Value) {
    if (FCommonData) FCommonData->BGChanged = Value;
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // The run-time provider (MakeRunTime): Made watches it from before its making runs any code.
  TsSkinProvider(TCustomForm* Form, std::optional<TFreeWatch>& Made);
  // The form's components told of the provider may free it: whether it lives.
  [[nodiscard]] bool Construct(TComponent* AOwner);
  void AfterConstruction();
  void SetBoolean(int Index, bool Value);
  void SetSkinString(int Index, const String& Value);
  // Steps of the window procedure.
  // Begins and ends the state kept for the layer's size loop and for a menu loop, on either path.
  void TrackLoops(UINT Msg);
  void UnskinnedMessage(TMessage& Message);
  void SkinnedMessage(TMessage& Message);
  // The messages an MDI child or MDI form handles its own way (sSkinProviderMDI.cpp); True when done.
  bool MDIMessage(TMessage& Message);
  void WMChildActivate(TMessage& Message);
  // A new title of a maximized MDI child (True when handled): it shows in its MDI form's title,
  // which is painted again from a fresh image under the MDI form's caption cover.
  bool MDIChildTextSet(TMessage& Message);
  // The form's previous procedure; false when the provider was freed meanwhile (platform/rtl/FreeWatch.h).
  [[nodiscard]] bool CallOld(TMessage& Message) { return FormHook.CallNext(Message); }
  // Runs the previous procedure with the window's redraw off, so that the
  // layer paints none of its plain frame, then repaints the skinned frame
  // (with Client, the whole window). False when the provider was freed meanwhile.
  [[nodiscard]] bool CallOldWithoutFrame(TMessage& Message, bool Client);
  // Mouse on the frame (sSkinProviderInput.cpp).
  void WMNCHitTest(TMessage& Message);
  void WMNCMouseMove(TMessage& Message);
  void WMMouseMove(TMessage& Message);
  void WMMouseLeave(TMessage& Message);
  void CMMouseEnter(TMessage& Message);
  void WMSetCursor(TMessage& Message);
  void WMNCLButtonDown(TMessage& Message);
  void WMNCLButtonUp(TMessage& Message);
  // Sends a message to the form's window (a title button's system command, whose program code runs):
  // false when that freed the provider.
  [[nodiscard]] bool SendToForm(UINT Msg, WPARAM WParam, LPARAM LParam);
  void WMNCLButtonDblClk(TMessage& Message);
  void WMNCRButtonDown(TMessage& Message);
  void WMNCRButtonUp(TMessage& Message);
  // The hot element, and the one pressed while biClicked (its action runs only on a release over it).
  TacTitleMark FHot, FPressed;
  unsigned FIconClicks = 0;  // the icon's presses and double clicks: a waiting press sees a later one
  bool FPressCaptured = false;  // the form holds the capture for the press (FollowPressWithCapture)
  unsigned FPressEnds = 0;      // presses ended so far (released, forgotten)
  // Marks the element that HT names now.
  void MarkTitleElement(TacTitleMark& Mark, int HT);
  // Window life, activation, showing, position, size and state; paint,
  // caption, icon, style and menu messages (sSkinProviderMessages.cpp).
  // WM_NCCREATE and WM_CREATE of a form that is not an MDI child.
  void WMCreate(TMessage& Message);
  void WMActivate(TMessage& Message);
  // The form header's look changes with activation: it is shown and its section has more than one state.
  bool HeaderHasStates() const;
  // The child controls lying over the header band repaint (their background changed).
  void RefreshHeaderChildren();
  void WMActivateApp(TMessage& Message);
  void WMShowWindow(TMessage& Message);
  void CMShowingChanged(TMessage& Message);
  void CMVisibleChanged(TMessage& Message);
  void WMWindowPosChanging(TMessage& Message);
  // A move or size of a form stretched over the work area's height ends the stretch: its former top and
  // height come back, a size by the bottom keeping the dragged bottom. True when it was ended here. A size
  // loop cancelled by Escape puts the form back as it was when the loop began, stretch and all.
  bool EndStretch(WINDOWPOS& Pos);
  // The frame of a visible window computed anew by the layer (SetWindowPos without a change).
  void RefreshShownFrame();
  void WMWindowPosChanged(TMessage& Message);
  void WMClose(TMessage& Message);
  // A form whose frame the skin does not paint still fades out when hidden:
  // before CM_VISIBLECHANGED (0) its picture is taken, after WM_WINDOWPOSCHANGED it plays.
  [[nodiscard]] bool UnskinnedHiding(TMessage& Message, bool Hidden);
  // The hide animation may play: the manager's hide effect is on, the form is
  // top-level and animations are allowed. With Snapshot the form must also
  // have no hide picture yet (FormState 0x200).
  bool HideAnimationAllowed(bool Snapshot);
  // Freezes the form's picture for its hide animation (FormState 0x200): into
  // the border window's layered window, or with Cover into a snapshot window.
  // False when the form's OnPaint, run for the picture, freed the provider.
  [[nodiscard]] bool TakeHideSnapshot(bool Cover);
  // Plays the hide animation of the now hidden form from its frozen picture. False when the form's OnPaint,
  // run for a picture not yet painted, freed the provider.
  [[nodiscard]] bool PlayHideAnimation();
  void WMMove(TMessage& Message);
  void WMSysCommand(TMessage& Message);
  // Whether the provider lives (the hot element that goes runs the program's code).
  [[nodiscard]] bool ResetMaxButton();
  void WMNCPaintMessage(TMessage& Message);
  void WMSetIcon(TMessage& Message);
  void WMStyleChanged(TMessage& Message);
  void CMEnabledChanged(TMessage& Message);
  void CMMenuChanged(TMessage& Message);
  void WMMeasureItem(TMessage& Message);
  void WMNCActivate(TMessage& Message);
  // One of the form's popup forms (popup controller) is open.
  bool PopupOpen();
  // The painted frame looks different active and inactive (the section's states, the border mask's images).
  bool FrameDiffersByState();
  void WMSetText(TMessage& Message);
  // The form's procedure and OnResize run: false when they freed the form or this provider.
  [[nodiscard]] bool WMSize(TMessage& Message);
  bool SizedPictureStillValid(int W, int H, const TRect& Last);
  bool FollowNewSize(int W, int H, const TRect& Last);
  // Redraws a window of the form (its own, its MDI client's) with Flags (RedrawWindow), painted at once with
  // RDW_UPDATENOW: the paint runs the form's and its children's OnPaint, which may free the form or this
  // provider. False then, and the caller returns at once (platform/rtl/FreeWatch.h).
  [[nodiscard]] bool RedrawNow(HWND Wnd, UINT Flags);
  [[nodiscard]] bool RedrawFormNow(UINT Flags) { return !Form->HandleAllocated() || RedrawNow(Form->Handle(), Flags); }
  void WMSetRedraw(TMessage& Message);
  // The form's picture into the DC in WParam: frame (or the whole image with the border
  // window's shadow), client and graphic children, windowed children with PRF_CHILDREN.
  void WMPrint(TMessage& Message);
  void WMEraseBkgnd(TMessage& Message);
  // The run-time provider's preparing, deferred to the form's first message that needs the skin (Message):
  // false when the program's code it ran freed this provider, and then Message has gone on to the form as
  // it now is. True at once for any other provider.
  [[nodiscard]] bool CheckRTInit(TMessage& Message);

  bool FAllowSkin3rdParty = true;
  bool FAllowExtBorders = true;
  bool FDrawNonClientArea = true;
  bool FShowAppIcon = true;
  bool FUseGlobalColor = true;
  bool FReplacedWndProc = false;
  String FTitleSkin, FMenuLineSkin;
  std::unique_ptr<TsTitleIcon> FTitleIcon;
  std::unique_ptr<TStringList> FGluedForms;
  TsResizeMode FResizeMode = rmStandard;
  std::unique_ptr<TacAddedTitle> FAddedTitle;
  std::unique_ptr<TacSysSubMenu> FSysSubMenu;
  std::unique_ptr<TsTitleButtons> FTitleButtons;
  TAlignment FCaptionAlignment = taLeftJustify;
  std::unique_ptr<TacFormHeader> FFormHeader;
  std::unique_ptr<TsThirdPartyList> FThirdParty;
  uint8_t FDisabledBlendValue = 255;
  TColor FDisabledBlendColor = 0;
  TsTitleBar* FTitleBar = nullptr;
  std::unique_ptr<TsScrollWndData> FCommonData;
  unsigned FFormState = 0;
};

// ---- Frame measures (also used by the dialog handlers) ----

int SysBorderWidth(HWND Handle, TacBorderForm* bf, bool CheckSkin = true);
int SysBorderWidthNoEx(HWND Handle, TacBorderForm* bf, bool CheckSkin = true);
int SysCaptionHeight(TCustomForm* Form);
// Draws a form's icon into Image at R's top-left: its glyph (key-colour pixels left out), 1:1 within
// R, or scaled with its alpha to GlyphSize when both of GlyphSize's sides differ from the glyph's;
// or else Icon at IconSize (R's size when empty). False when there is neither.
bool DrawFormIcon(TBitmap* Image, const TRect& R, TBitmap* Glyph, HICON Icon, TSize GlyphSize = {},
                  TSize IconSize = {});
int SkinExTitleHeight(TacBorderForm* bf);
int SkinExBorderWidth(TacBorderForm* bf);
int DiffTitle(TacBorderForm* bf);
int DiffBorder(TacBorderForm* bf);
// The form's menu line shows (a main menu, skinned popups, the frame drawn).
bool MenuLineVisible(TsSkinProvider* sp);
// The skinned menus find a menu-bar item's background through its form's provider.
void InstallMenuLineOfItem();
// What the manager's window-creation hook needs of the form skinning: the
// handlers' services, the dialogs' border windows, the menu line's items and
// run-time providers for the forms it finds. The manager runs this whenever it
// installs its hook.
void InstallFormSkinningServices();
bool IsSizeable(HWND Handle);
bool HaveBorder(TsSkinProvider* sp);
bool FormHasMenuLine(TsSkinProvider* sp);
bool MDIChildMaximizedWithMenu(TsSkinProvider* sp);
// The active child of an MDI form when it is maximized, else nullptr.
TCustomForm* ActiveMaximizedMDIChild(TCustomForm* MDIForm);
// The active child of an MDI form has a main menu with a visible top item (merged into the form's menu line).
bool MDIChildMenuVisible(TCustomForm* MDIForm);
// An MDI child behind a maximized active sibling: it paints nothing.
bool MDIChildCovered(TsSkinProvider* sp);
// A child's skin or menu changed: the MDI form's image and menu lines are stale (with Repaint, its frame
// is painted again).
void MDIChildChanged(bool Repaint);
// A window shown: a maximized MDI child repaints its MDI form's menu line, an MDI form offers its
// unskinned children to the creation hook, whose paint code may free the form or sp: false then.
[[nodiscard]] bool MDIWindowShown(TsSkinProvider* sp);
// An MDI form's image waits while its active maximized child is being shown with the menu
// line still to be rebuilt: the child repaints it once shown.
bool MDIPaintPostponed(TsSkinProvider* sp);
// After the client paint of a showing form: the creation of a child under a maximized sibling
// is over; an MDI form paints its graphic controls into the message's DC (its own without one), whose paints
// may free the form or the provider: false then.
[[nodiscard]] bool MDIFormPainted(TsSkinProvider* sp, TMessage& Message);
// The background erase of an MDI form (True when handled): with a maximized active child the
// image is brought up to date, otherwise its client part is copied.
bool MDIFormErased(TsSkinProvider* sp, TMessage& Message);
// After the previous procedure saw an activation change: a child activated while it is being
// shown refreshes its MDI form's menu line; while an MDI form's maximized child shows its
// buttons in the menu line, the form looks active when it or that child is. The repaints run the
// forms' paint code: answers whether sp still lives.
[[nodiscard]] bool MDINCActivated(TsSkinProvider* sp, bool Active);
// An MDI child's window is gone while its form is destroyed: the MDI form's menu line is
// rebuilt and, with no child left active, its client window redrawn. Answers whether sp still lives.
[[nodiscard]] bool MDIChildDestroyed(TsSkinProvider* sp);
// The MDI form's frame, menu line and client window repainted (MDISkinProvider; nothing without one). The
// repaint runs the forms' paint code: answers whether Caller (the provider asking, an MDI child's) still lives.
[[nodiscard]] bool RefreshMDIFrame(bool Full, TsSkinProvider* Caller);
// The skin's "MDIAREA" section into the painted image of an MDI form (W x H), where its client window lies.
void PaintMDIArea(TsSkinProvider* sp, int W, int H);
int WndWidth(HWND Handle);
int WndHeight(HWND Handle);
int WndClientWidth(HWND Handle);
int WndClientHeight(HWND Handle);
int IconSizeFor(int Height);
bool IsSingleImageMask(int MaskIndex, const TacSkinRecords* Skin);
// Drops the cached caption heights (after a settings change).
void ResetCaptionHeights();
// The form's BorderWidth property (the framework has none here: 0).
inline int FormBorderWidth(TCustomForm*) { return 0; }

// Every window of C's class erases with Brush from now on (the brush belongs to the window class).
void SetClassBrush(TWinControl* C, HBRUSH Brush);

// ---- Seams filled by the units that own the objects ----
// Frees the form's scroll-bar handler. Its window gets its own frame back, which runs the form's
// code (OnResize, an activation) and may free sp: false then. No bars are made meanwhile.
[[nodiscard]] bool FreeListSW(TsSkinProvider* sp);

// ---- Unit globals ----
inline TsSkinProvider* MDISkinProvider = nullptr;
inline TsSkinProvider* ChildProvider = nullptr;
inline bool MDICreating = false;
inline TForm* MDIIconsForm = nullptr;  // "acMDIIcons", while a menu of the MDI form is open
constexpr intptr_t kMDIWindowItem = 0x200;  // Tag bit of the window-menu items a provider adds
inline bool PreviewRequested = false;
// The program's command-line parameters (the first is the program), set at start.
inline std::vector<String> ProgramParams;
inline HWND PreviewFormHandle = nullptr;

void LinkToSkinEditor(HWND Handle);
// A form whose position another form's moves carry along.
struct TacFormsCouple {
  TForm* Slave = nullptr;
  TForm* Master = nullptr;
  TPoint Pos;
};
// The couples of glued forms. A loop that calls out for each couple (placing a slave, sending it a
// message) walks them with ForEach, which passes over couples taken out meanwhile (their forms freed or
// unglued); a step that calls out holds the couple's values, not the couple, which the call may free.
class TacFormsCouples {
 public:
  TacFormsCouples() = default;
  TacFormsCouples(const TacFormsCouples&) = delete;
  TacFormsCouples& operator=(const TacFormsCouples&) = delete;
  ~TacFormsCouples() { Clear(); }
  // The couple of Slave and Master, or nullptr.
  const TacFormsCouple* Find(const TCustomForm* Slave, const TCustomForm* Master) const;
  // Slave follows Master at Pos from Master's top-left corner (a couple made, or its place changed).
  void Glue(TForm* Slave, TForm* Master, TPoint Pos);
  // Takes out every couple Drop(couple) holds for.
  void RemoveIf(const std::function<bool(const TacFormsCouple&)>& Drop);
  void Clear() {
    RemoveIf([](const TacFormsCouple&) { return true; });
  }
  size_t Count() const { return FList.size(); }
  // Fn(couple) for each couple as they were when the walk began; an Fn returning true ends the walk.
  template <class F>
  void ForEach(F&& Fn) {
    (void)FWalks.ForEach(FList, std::forward<F>(Fn));  // the list is never freed
  }

 private:
  std::vector<TacFormsCouple*> FList;  // owned
  TListWalks<TacFormsCouple> FWalks;
};
// Never destroyed: forms freed as the program ends still take their couples out.
inline TacFormsCouples& FormsCouples = *new TacFormsCouples();
// A - B when A lies within Range of B (inclusive), else 0.
int SnapDelta(int A, int B, int Range);
// The first windowed control owned (at any depth) by Component whose window has the identifier Id.
TComponent* FindControlById(int Id, TComponent* Component);
// The answer of composition calls that find no composition.
inline constexpr int32_t kDwmNotImplemented = int32_t(0x80004001u);
int32_t SetDwmAttribute(HWND Wnd, DWORD Attr, const void* Value, DWORD Size);
// The provider of the form that owns Component (through skin command 4), or nullptr.
TsSkinProvider* ProviderOfComponent(TComponent* Component);
// Removes every couple in which Form is the slave.
void RemoveGluedSlave(TForm* Form);
// Removes every couple of Form, as slave or as master (the form goes away;
// compared by address, so it also serves while the form is being destroyed).
void ForgetGluedForm(const TCustomForm* Form);
bool AeroIsEnabled();
void SetTransitionsDisabled(HWND Wnd, bool Disable);
// Blur behind a layered window (Rgn: the blurred part, deleted here; nullptr: all of it), which
// only a composing desktop draws: without one nothing is asked.
void EnableBlurBehind(HWND Wnd, bool Enable, HRGN Rgn);

// ---- Minimise, restore and move animations ----

// Flies a picture of the form to its target (shrinking and fading) when it is
// minimised, and back (growing) when it is restored; one step per 12 ms tick.
// The target is a point on the inner edge of a taskbar window when there is
// one, else the empty rectangle at the screen's top-left corner.
class TacMinTimer : public TacThreadedTimer {
 public:
  explicit TacMinTimer(TsSkinProvider* AOwner);
  ~TacMinTimer() override;
  // The form's own opacity, where the picture starts and ends.
  uint8_t AlphaFrom() const { return sp ? sp->AnimBlendValue() : 255; }
  TRect GetRectTo();
  void UpdateDstRect();
  void InitData();
  void TimeHandler() override;

  double CurrentAlpha = 0, BlendStep = 0;
  double CurRight = 0, CurLeft = 0, CurTop = 0, CurBottom = 0;
  int StepCount = 1;
  int XFrom = 0, YFrom = 0, XTo = 0, YTo = 0;
  double DeltaX = 0, DeltaY = 0, DeltaW = 0, DeltaH = 0;
  uint8_t AlphaOrigin = 255, AlphaTo = 0;
  TRect RectFrom, RectTo;
  unsigned TBPosition = 0;  // the taskbar's edge when its button is not found: 1 left, 2 top, 4 right, 8 bottom
  TacGlowForm* AnimForm = nullptr;
  TsSkinProvider* sp = nullptr;
  HWND FormHandle = nullptr;
  TacBorderForm* BorderForm = nullptr;
  std::unique_ptr<TBitmap> SavedImage;
  std::unique_ptr<TBitmap> AlphaBmp;
  // False while minimising; true once minimised and while restoring.
  bool Minimized = false;
  bool AlphaFormWasCreated = false;
  // The form lost the activation while its picture flew back, and nothing gave it back since: the end
  // of the restore leaves the activation where it went.
  bool DeactivatedWhileRestoring = false;

 private:
  void EndMinimizing();
  void EndRestoring();
  void ShowFrame();
};

// Keeps the form translucent while it is dragged: its opacity falls from 255
// to BlendValue by BlendStep a tick.
class TacMoveTimer : public TacThreadedTimer {
 public:
  explicit TacMoveTimer(TComponent* AOwner) : TacThreadedTimer(AOwner, true) {}
  void TimeHandler() override;

  uint8_t BlendValue = 255;
  HWND FormHandle = nullptr;
  TacBorderForm* BorderForm = nullptr;
  double BlendStep = 0;
  double CurrentBlendValue = 255;
};

// The taskbar window ("Shell_TrayWnd"), or nullptr.
HWND FindTaskbar();
// The screen rectangle of the application's button on the taskbar; empty when not found.
void FindTaskbarButtonRect(TRect& R);
// Starts the minimise animation: Runs is true when it runs (or already ran);
// the caller then minimises the window. Runs is false when the manager's
// minimise animation is off. The picture runs the form's OnPaint: false when
// that freed the provider (the caller returns at once).
[[nodiscard]] bool StartMinimizing(TsSkinProvider* Provider, bool& Runs);
// Starts flying the picture of a form minimised by the animation back; the
// caller then restores the window, which stays invisible until the picture
// has arrived. False when the form's OnPaint, run for the picture, freed the
// provider.
[[nodiscard]] bool StartRestoring(TsSkinProvider* Provider);
// Starts the animation a system command plays (minimising a form other than
// the main form, restoring a minimised one) before the command runs. False when the form's OnPaint, run for
// the picture, freed the provider.
[[nodiscard]] bool StartSysCommandAnimation(TsSkinProvider* Provider, WPARAM Command);
// Makes the form translucent for a drag; with DoMove also runs the layer's
// move loop and ends the blend when the button goes up.
void StartFormBlendOnMoving(TsSkinProvider* Provider, bool DoMove);
// Gives the dragged form its opacity back (Cover: the snapshot shown over the switch, taken; may be nullptr).
// The form's repaint, its OnResize and its glued slaves' procedures run the program's code: answers whether the
// provider lives.
[[nodiscard]] bool EndBlendOnMoving(TsSkinProvider* Provider, TacGlowForm* Cover);
// A picture of the whole form with its controls into Image, or nullptr
// without a painted image; with FreeCache the painted image is freed
// afterwards. False when the form's OnPaint, run by the picture, freed the
// provider (the caller returns at once).
[[nodiscard]] bool MakeFormImage(TsSkinProvider* Provider, bool FreeCache, std::unique_ptr<TBitmap>& Image);
// The painted image becomes a picture of the whole form with its controls, in
// the same bitmap: whoever holds the image (a minimise copying it, a paint in
// progress) keeps a valid bitmap, its canvas and device context, and sees the
// new picture. Nothing happens without a painted image. False as MakeFormImage.
[[nodiscard]] bool TakeFormImageIntoCache(TsSkinProvider* Provider);

// ---- Title-button fades ----

// The hot or pressed look of one title button fading in over the frame in a
// small layered window of its own, and out again, one step per 12 ms tick.
// The button's cpTimer points at it; a form's fades belong to its provider
// (AProvider, also the owner), a standard dialog's to the application.
class TacSBAnimation : public TacThreadedTimer {
 public:
  TacSBAnimation(TComponent* AOwner, TsSkinProvider* AProvider);
  ~TacSBAnimation() override;
  void ChangeState(int NewState, bool ToUp);
  void StartAnimation(int NewState, bool ToUp);
  // The opacity a step adds or takes: 255 div MaxIterations, 0 once shown in full.
  int Step() const { return MaxIterations > 0 ? 255 / MaxIterations : 0; }
  // How far a hot system button's glow picture reaches beyond the button (0 without one).
  int Offset() const;
  // The picture's screen rectangle.
  TRect GetFormBounds() const;
  void MakeForm();
  void MakeImg();
  void UpdateForm(uint8_t Blend);
  void CheckMouseLeave();
  void OnAnimTimer(TObject* Sender);

  int CurrentLevel = 0;
  int CurrentState = 0;   // 0 normal, 1 hot, 2 pressed, -1 after a finished fade-out
  int MaxIterations = 0;  // -1 once the fade-in reached full opacity
  TacBorderForm* BorderForm = nullptr;
  TsCommonData* SkinData = nullptr;
  HWND FormHandle = nullptr;
  TsCaptionButton* PBtnData = nullptr;
  bool Up = false;  // fading in
  TacGlowForm* AForm = nullptr;  // owned
  std::unique_ptr<TBitmap> ABmp;
  TsSkinProvider* Provider = nullptr;  // nullptr for a dialog's button

 private:
  bool Glowing() const;
  int GlowMask() const;
};

// Starts the fade of Btn towards its cpState (fading in with Up) in
// Iterations steps, or retargets the running one. A new fade belongs to the
// form of Provider, else to the standard dialog Dlg (then owned by the
// application), else none starts. Nothing while the application is terminating.
void AnimateCaptionButton(TsCaptionButton* Btn, int State, int Iterations, bool Up, TsSkinProvider* Provider,
                          TacDialogWnd* Dlg = nullptr);
// A user button's glyph centred in R's W x H (one pixel right and down while
// pressed): with its alpha when 32-bit, else keyed by its bottom-left pixel.
void DrawTitleGlyph(TBitmap* Image, TBitmap* Glyph, const TRect& R, int W, int H, bool Pressed);
