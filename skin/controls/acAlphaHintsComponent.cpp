// The alpha-hints component: taking over the application's hints, hints
// shown by code, the anchor of automatically aligned hints, and the hide and
// clean-up timers.

#include <algorithm>
#include <optional>

#include "platform/vcl/Definitions.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "platform/vcl/Forms.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/acntTypes.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"

namespace {

// The control's rectangle on the screen.
TRect ScreenRectOf(TControl* C) {
  const TPoint o = C->ClientToScreen(TPoint(0, 0));
  // A window's own rectangle includes its frame and caption, which the client origin would leave
  // out. Controls without a window handle are measured from their client origin and size.
  if (auto* w = dynamic_cast<TWinControl*>(C); w && w->HandleAllocated()) {
    RECT r{};
    GetWindowRect(w->Handle(), &r);
    return TRect(r.left, r.top, r.right, r.bottom);
  }
  return TRect(o.X, o.Y, o.X + C->Width(), o.Y + C->Height());
}

}  // namespace

TsAlphaHints::TsAlphaHints(TComponent* AOwner)
    : TComponent(AOwner), FCacheBmp(std::make_unique<TBitmap>()), FTemplates(std::make_unique<TacHintTemplates>()) {
  FCacheBmp->SetPixelFormat(pf32bit);
  // The templates' event answers whether they, which this component owns, live: freed with it.
  FTemplates->OnChange = [this](TObject*) { (void)Changed(); };
  // With FActive true by default, a component can take over the hints as soon as it is built, and
  // one built later replaces an earlier one. The application's OnShowHint is hooked only in
  // Loaded.
  AfterConstruction();
}

TsAlphaHints::~TsAlphaHints() {
  // Set first, so that UpdateHintClass below gives up the active place even though FActive may
  // still be true.
  FDestroying = true;
  // This must precede UpdateHintClass, which clears ActiveAlphaHints and would make the test fail,
  // leaving the application with a handler that points to a dead component.
  if (Application && ActiveAlphaHints == this) Application->OnShowHint = nullptr;
  if (Application) Application->CancelHint();
  UpdateHintClass();
  KillTimer();
  // The timers' handlers capture this component, so they go before the members they use.
  HideTimer.reset();
  CheckTimer.reset();
  // These globals only borrow from a template list, and this component's list is about to be
  // freed. Pointers into another component's list or to the built-in template stay.
  if (CurrentHintTemplate && CurrentHintTemplate->Owner() == FTemplates.get()) {
    CurrentHintTemplate = nullptr;
    CurrentHintImage = nullptr;
  }
  HideAll();  // its windows' going runs OnHideHint: the last step
}

void TsAlphaHints::AfterConstruction() {
  if (SkinSection.empty()) SkinSection = "HINT";
  UpdateHintClass();
}

void TsAlphaHints::Loaded() {
  if (!(ComponentState() & csDesigning) && Tag != kNoSkinTag) {
    // SetPauseHide skips an unchanged value, so the default of 5000 reaches the application here.
    Application->HintHidePause = FPauseHide;
    FHintPos = TPoint(-1, -1);
    Application->OnShowHint = [this](String& s, bool& can, THintInfo& info) { OnShowHintApp(s, can, info); };
  }
  if (SkinSection.empty()) SkinSection = "HINT";
  UpdateHintClass();
}

void TsAlphaHints::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TsAlphaHints*>(Source);
  if (!s) return TComponent::Assign(Source);
  // The templates come first because SetTemplateName looks the name up in the list just copied.
  FTemplates->Assign(s->FTemplates.get());
  SetTemplateName(s->FTemplateName);
  Animated = s->Animated;
  FAutoAlignment = s->FAutoAlignment;
  DefaultMousePosition = s->DefaultMousePosition;
  HTMLMode = s->HTMLMode;
  SetPauseHide(s->FPauseHide);
  SkinSection = s->SkinSection;
  FUseSkinData = s->FUseSkinData;
}

// Decides who supplies the application's hint windows. An active component takes the place from
// whoever holds it, and a component that is switched off or being destroyed gives it back to the
// plain window class only if it holds it. Otherwise the other component stays in charge and just
// loses its stored anchor.
void TsAlphaHints::UpdateHintClass() {
  if ((ComponentState() & csDesigning) || Tag == kNoSkinTag) return;
  if (FActive && LayeredWindowsAvailable && !FDestroying) {
    ActiveAlphaHints = this;
    HintWindowClass = &HintWindowClassOf<TacPngHintWindow>;
  } else if (ActiveAlphaHints == this) {
    ActiveAlphaHints = nullptr;
    HintWindowClass = &HintWindowClassOf<THintWindow>;
  } else if (ActiveAlphaHints) {
    ActiveAlphaHints->FHintLocation = TPoint(0, 0);
  }
}

void TsAlphaHints::SetActive(bool Value) {
  // Stored before hiding, so that an OnHideHint handler already sees the component as inactive.
  FActive = Value;
  if (!Value && !FDestroying) {
    // Hiding runs OnHideHint, whose handler may free the component.
    const TFreeWatch self(this);
    HideAll();
    if (self.Gone()) return;
  }
  UpdateHintClass();
}

void TsAlphaHints::SetPauseHide(int Value) {
  if (Value == FPauseHide) return;
  FPauseHide = Value;
  // The application's own pause is updated at once; in the designer, or with the no-skin tag, it
  // stays untouched.
  if (!(ComponentState() & csDesigning) && Tag != kNoSkinTag) Application->HintHidePause = Value;
}

void TsAlphaHints::SetTemplateName(const String& Value) {
  // The name is kept even when no template has it; the index then stays -1, which selects the
  // built-in template. The lookup happens only in this call, so a template added afterwards is
  // found once the name is set again. With duplicate names the first match wins, ignoring case.
  FTemplateName = Value;
  FTemplateIndex = -1;
  for (int i = 0; i < FTemplates->Count(); ++i)
    if (SameText(FTemplates->Items(i)->Name, Value)) {
      FTemplateIndex = i;
      break;
    }
}

void TsAlphaHints::SetAutoAlignment(bool Value) {
  FAutoAlignment = Value;
  FHintLocation = TPoint(0, 0);
}

bool TsAlphaHints::Changed() {
  // With the event skipped nothing could have freed the component, so the answer is true.
  if (ComponentState() & csLoading || !OnChange) return true;
  return OnChange(this);
}

bool TsAlphaHints::Skinned() const {
  const TacSkinRecords* skin = DefaultManager;
  // UseSkinData is read from this component, but the section name below comes from the active one.
  // A skin without that section gives a negative index, and the templates paint the hint.
  if (!ActiveAlphaHints || !skin || !skin->CommonSkinData.Active || !FUseSkinData) return false;
  return skin->GetSkinIndex(ActiveAlphaHints->SkinSection.empty() ? "HINT" : ActiveAlphaHints->SkinSection) >= 0;
}

void TsAlphaHints::InitTemplate() {
  // Both globals must be set before CheckAutoHintPos, which leaves without a position when either
  // is null.
  CurrentHintTemplate = SelectedTemplate();
  CurrentHintImage = HintPictureFor(CurrentHintTemplate, DefaultMousePosition);
}

// Anchors the hint to an edge of its control and stores the point in the active component, which
// need not be this one. With haHorzCenter, a control at (100, 50)-(200, 70), a single-image
// template with shadow Left 4 and Top 6, and no offsets, the edge point (150, 70) becomes (154,
// 76). A separate lower-left picture with shadow Bottom 8 starts from the top edge instead and
// gets Y = 50 - 8 = 42.
void TsAlphaHints::CheckAutoHintPos() {
  TsAlphaHints* a = ActiveAlphaHints;
  if (!a || !a->FAutoAlignment || !CurrentHintInfo.HintControl || !CurrentHintTemplate || !CurrentHintImage) return;
  const TRect r = ScreenRectOf(CurrentHintInfo.HintControl);
  TacHintImage* img = CurrentHintImage;
  // The corner is told by comparing the picture's address with those of the template, so
  // CurrentHintImage has to come from CurrentHintTemplate.
  const bool right = img == CurrentHintTemplate->Img_RightTop() || img == CurrentHintTemplate->Img_RightBottom();
  const bool bottom = img == CurrentHintTemplate->Img_LeftBottom() || img == CurrentHintTemplate->Img_RightBottom();
  // A single-image template's default picture is all four.
  const bool single = CurrentHintTemplate->SingleImageUsed();
  TPoint p;
  if (CurrentHintTemplate->HintAlign == haVertCenter) {
    p.Y = (r.Top + r.Bottom) / 2;
    p.X = right && !single ? r.Left : r.Right;
  } else {
    p.X = (r.Left + r.Right) / 2;
    p.Y = bottom && !single ? r.Top : r.Bottom;
  }
  TacBordersSizes* sh = img->ShadowSizes();
  p.X += right && !single ? -sh->Right() : sh->Left();
  p.Y += bottom && !single ? -sh->Bottom() : sh->Top();
  p.X += img->OffsetHorz();
  p.Y += img->OffsetVert();
  // OnShowHintApp passes FHintPos on to the application, while FHintLocation is the anchor of the
  // hint being built; both get the same point.
  a->FHintPos = p;
  a->FHintLocation = p;
}

void TsAlphaHints::OnShowHintApp(String& HintStr, bool& CanShow, THintInfo& HintInfo) {
  FHintPos = HintInfo.HintPos;
  if (FAutoAlignment) {
    // CheckAutoHintPos finds the control through CurrentHintInfo, so the record is stored before
    // the position is worked out and again after the handler.
    CurrentHintInfo = HintInfo;
    InitTemplate();
    CheckAutoHintPos();
    // Done before the handler is asked, so that it sees the automatic position and can still
    // change it.
    HintInfo.HintPos = FHintPos;
  }
  if (OnShowHint) {
    // The previous hint's frame goes first; the handler then starts with a null Frame and cannot
    // hand back an old one by accident.
    FreeHintFrame();
    if (!AskShowHint(HintStr, CanShow, HintInfo)) return;
  }
  // The handler may have moved the hint or changed other fields, and AskShowHint may have cleared
  // the control, so the final record is the one kept.
  CurrentHintInfo = HintInfo;
  FHintPos = HintInfo.HintPos;
}

bool TsAlphaHints::AskShowHint(String& HintStr, bool& CanShow, THintInfo& HintInfo) {
  // Both watches have to stand before the handler runs: afterwards a bare pointer cannot tell
  // whether its object still exists.
  const TFreeWatch self(this);
  std::optional<TFreeWatch> control;
  if (HintInfo.HintControl) control.emplace(HintInfo.HintControl);
  // The handler's frame, kept on the stack: the component may go with the handler.
  TFrame* frame = HintFrame;
  OnShowHint(HintStr, CanShow, HintInfo, frame);
  // From here to the return only locals and the caller's references are used, because the members
  // went with the component.
  if (self.Gone()) {
    delete frame;  // the component went before it took the frame
    CanShow = false;
    return false;
  }
  // From now on the component owns the frame, whether the handler set a new one or left the old.
  HintFrame = frame;
  // A hint whose control went is not shown.
  if (control && control->Gone()) {
    HintInfo.HintControl = nullptr;
    CanShow = false;
  }
  return true;
}

void TsAlphaHints::FreeHintFrame() {
  delete HintFrame;
  HintFrame = nullptr;
  // With HintShowing off, RepaintHint does nothing and the clean-up timer may drop the pictures
  // and layered windows.
  if (ActiveAlphaHints) ActiveAlphaHints->HintShowing = false;
}

// Ends a hint shown by code. The layered windows are not reset here; HideAll does that as well.
void TsAlphaHints::HideHint() {
  // The frame is painted into the picture, never parented to a window that would free it.
  delete HintFrame;
  // The pointers are cleared before the window goes, so a handler run by its closing does not meet
  // a deleted frame.
  HintFrame = nullptr;
  HintTimeCtrl = nullptr;
  HintWindow.reset();  // its going runs OnHideHint, whose handler may free the component: the last step
}

bool TsAlphaHints::CloseHintWindow() {
  // The watch lives on the stack, so it can still be asked when HideHint has led to the
  // component's end.
  const TFreeWatch self(this);
  HideHint();
  return !self.Gone();
}

void TsAlphaHints::HideAll() {
  FreeHintFrame();
  // If the handler freed the component, the layered windows went with it and must not be touched.
  if (!CloseHintWindow()) return;
  AnimWindow.reset();
  NewWindow.reset();
}

void TsAlphaHints::KillTimer() { ShowTimer.reset(); }

void TsAlphaHints::StopFade() {
  if (!ShowTimer) return;
  // A glide cut short leaves two layered windows. The arriving one takes over as AnimWindow, the
  // move frees the one it replaces, and the next hint starts from a single window. KillTimer drops
  // the timer without this hand-over.
  if (NewWindow) AnimWindow = std::move(NewWindow);
  ShowTimer.reset();
}

void TsAlphaHints::RepaintHint() {
  auto* w = CurrentHintWindow;
  if (!w || !HintShowing) return;
  if (OnShowHint) {
    String s = w->Text;
    bool can = true;
    // The handler works on a copy, so what it writes does not land in a component it has just
    // freed; the copy is stored once the component is known to live.
    THintInfo info = CurrentHintInfo;
    if (!AskShowHint(s, can, info)) return;
    CurrentHintInfo = info;
    // The handler may have taken the hint down (its control or form freed with it): nothing is left to paint.
    if (CurrentHintWindow != w || !HintShowing) return;
  }
  w->UpdateWnd(0, 0);
}

// ---- Hints shown by code ----

void TsAlphaHints::ShowPrepared(const String& HintText, unsigned HideTime, TControl* Named, bool Ask, bool KeepInfo,
                                int Limit) {
  // The window gets no owner, so HintWindow alone frees it. One left from an earlier hint is used
  // again.
  if (!HintWindow) HintWindow.reset(new TacPngHintWindow(nullptr));
  // Measuring and showing run the program's handlers, which may free the component (and its window).
  const TFreeWatch self(this);
  TRect r = HintWindow->CalcHintRect(Limit, HintText, nullptr);
  // Two different cases end here: the handler freed the component, or it kept the component but
  // hid the hint, which resets HintWindow. The order matters, since HintWindow may be read only
  // while the component lives. The same pair of tests follows the later calls.
  if (self.Gone() || !HintWindow) return;
  String text = HintText;
  if (Ask && OnShowHint) {
    bool canShow = true;
    THintInfo info;
    info.HintControl = Named;
    info.HintPos = FHintLocation;
    info.HintStr = HintText;
    // The caption is set before the handler is asked, and setting it can run program code too,
    // hence the tests after it.
    HintWindow->SetCaption(HintText);
    if (self.Gone()) return;
    if (!HintWindow) return;
    FreeHintFrame();
    if (!AskShowHint(text, canShow, info)) return;
    // A handler that says no is obeyed here as it is for the application's hints.
    if (!canShow || !HintWindow) {
      // A refused hint may still have brought a frame, which is freed here so that it does not
      // turn up in the next hint.
      FreeHintFrame();
      return;
    }
    // The first measurement stands unless the handler changed the text or supplied a frame, since
    // either can change the size.
    if (text != HintText || HintFrame) r = HintWindow->CalcHintRect(Limit, text, nullptr);
    if (self.Gone() || !HintWindow) return;
    // The handler may have moved the hint, so its position replaces the anchor that was offered.
    FHintLocation = info.HintPos;
    // Set for hints that name a control; a hint shown at a bare position leaves the record of the
    // last one alone.
    if (KeepInfo) CurrentHintInfo = info;
  } else if (!HintText.empty()) {
    r = HintWindow->CalcHintRect(Limit, HintText, nullptr);
    if (self.Gone() || !HintWindow) return;
  }
  HintWindow->ActivateHint(r, text);
  if (self.Gone()) return;
  // The anchor serves one hint only; left in place, it would position the next one as well.
  FHintLocation = TPoint(0, 0);
  StartHideTimer(HideTime);
}

void TsAlphaHints::ShowHint(TPoint Position, const String& HintText, unsigned HideTime) {
  StopFade();
  TControl* under = ControlAtCursor();
  // While the mouse stays over the same control the old hint is kept, so the new text can reuse
  // its window; over another control everything is taken down first.
  if (under != HintTimeCtrl) {
    const TFreeWatch self(this);
    HideAll();
    if (self.Gone()) return;
  }
  HintTimeCtrl = under;
  FHintLocation = Position;
  // A MaxWidth below 1 means no limit of its own, so the text may grow to the screen's width.
  ShowPrepared(HintText, HideTime, nullptr, true, false, MaxWidth < 1 ? Screen->Width() : MaxWidth);
}

void TsAlphaHints::ShowHint(TControl* TheControl, const String& HintText, unsigned HideTime) {
  if (!TheControl) return;
  StopFade();
  HintTimeCtrl = TheControl;
  const TPoint o = TheControl->ClientToScreen(TPoint(0, 0));
  // The anchor lies at half the width and a third of the height: a 90 x 30 control at (100, 50)
  // gives (145, 60).
  FHintLocation = TPoint(o.X + TheControl->Width() / 2, o.Y + TheControl->Height() / 3);
  ShowPrepared(HintText, HideTime, TheControl, true, true, MaxWidth < 1 ? Screen->Width() : MaxWidth);
}

void TsAlphaHints::ShowHint(TacShowHintData& ShowHintData, unsigned HideTime) {
  if (!ActiveAlphaHints) return;
  StopFade();
  // Without a control in the record, the one under the mouse decides how long a hint with HideTime
  // 0 stays up.
  HintTimeCtrl = ShowHintData.Control ? ShowHintData.Control : ControlAtCursor();
  TmpShowData = ShowHintData;
  // For a named control the anchor is left at (0, 0), meaning not set, and Position is not used.
  FHintLocation = ShowHintData.Control ? TPoint(0, 0) : ShowHintData.Position;
  if (!HintWindow) HintWindow.reset(new TacPngHintWindow(nullptr));
  // The cast holds because the window is created as a TacPngHintWindow, here and in ShowPrepared.
  static_cast<TacCustomHintWindow*>(HintWindow.get())->FMousePos = ActiveAlphaHints->DefaultMousePosition;
  // Painting runs the program's handler, which may free the component (and its window).
  const TFreeWatch self(this);
  // Width serves as the text limit here instead of MaxWidth, and OnShowHint is not asked for
  // record hints. The window receives the address of the component's copy, which therefore stays
  // filled until ActivateHint has returned.
  const TRect r = HintWindow->CalcHintRect(ShowHintData.Width, ShowHintData.Caption, &TmpShowData);
  if (self.Gone() || !HintWindow) return;
  HintWindow->ActivateHint(r, ShowHintData.Caption);
  if (self.Gone()) return;
  FHintLocation = TPoint(0, 0);
  StartHideTimer(HideTime);
  // Emptying the copy also drops its pointer to the borrowed picture, which the caller may free
  // after this.
  TmpShowData = TacShowHintData();
}

// ---- Timers ----

void TsAlphaHints::StartHideTimer(unsigned HideTime) {
  if (!HideTimer) HideTimer = std::make_unique<TacThreadedTimer>(this, false);
  // Stopped before it is set up anew, so the previous hint's remaining time cannot cut this one
  // short.
  HideTimer->SetEnabled(false);
  // A HideTime of 2000 gives a single tick after two seconds that hides the hint. A HideTime of 0
  // gives a check every 300 ms that hides it once the mouse is no longer over HintTimeCtrl.
  HideTimer->SetInterval(HideTime ? HideTime : 300);
  if (HideTime) {
    // Hiding runs OnHideHint, whose handler may free the component: it is the last step.
    HideTimer->SetOnTimer([this](TObject*) {
      HideTimer->SetEnabled(false);
      HideHint();
    });
  } else {
    HideTimer->SetOnTimer([this](TObject*) {
      // The timer keeps running while the mouse rests on the control. With no control remembered,
      // the first tick hides the hint.
      if (HintTimeCtrl && ControlAtCursor() == HintTimeCtrl) return;
      // Stopping the timer comes before HideAll, after which the component and this timer may be
      // gone.
      HideTimer->SetEnabled(false);
      HintTimeCtrl = nullptr;
      HideAll();
    });
  }
  HideTimer->SetEnabled(true);
}

void TsAlphaHints::StopCheckTimer() { CheckTimer.reset(); }

void TsAlphaHints::StartCheckTimer() {
  // Replacing the timer frees the earlier one, so each start begins the full wait again: 50 + 300
  // = 350 ms.
  CheckTimer = std::make_unique<TacThreadedTimer>(nullptr, false);
  CheckTimer->SetOnTimer([this](TObject*) {
    TacCustomHintWindow* w = CurrentHintWindow;
    // The clean-up happens only when no hint is up. If another hint has appeared during the wait,
    // the windows and the old picture are still needed for its glide and cross-fade, and the tick
    // just stops the timer.
    if (!w || !w->HandleAllocated() || !IsWindowVisible(w->Handle()) || !HintShowing) {
      Blend = 0;
      AnimWindow.reset();
      NewWindow.reset();
      OldAlphaBmp.reset();
      // Zero means no pause was saved. Clearing the value after restoring keeps a later tick from
      // overwriting a pause the program has set since.
      if (FOldHintPause) {
        Application->HintPause = FOldHintPause;
        FOldHintPause = 0;
      }
    }
    // One tick is enough. The timer is switched off rather than reset, which would destroy it
    // while its own handler is running.
    CheckTimer->SetEnabled(false);
  });
  CheckTimer->SetInterval(unsigned(kHintShortPause + 300));
  CheckTimer->SetEnabled(true);
}

// ---- Template files ----

TacHintTemplate* TsAlphaHints::SelectedTemplate() const {
  // The index is checked against the list as it stands now, because the templates can be cleared
  // without the index being reset.
  return FTemplateIndex >= 0 && FTemplateIndex < FTemplates->Count() ? FTemplates->Items(FTemplateIndex)
                                                                     : DefaultHintTemplate();
}

void TsAlphaHints::SaveToStream(TMemoryStream& AStream) { SaveHintTemplateToStream(SelectedTemplate(), AStream); }

void TsAlphaHints::SaveToFile(const String& FileName) { SaveHintTemplateToFile(SelectedTemplate(), FileName); }

// The loaded template joins the list, but this call does not select it; SetTemplateName does.
TacHintTemplate* TsAlphaHints::LoadFromStream(TStream& AStream) { return LoadHintTemplateFromStream(*FTemplates, AStream); }

TacHintTemplate* TsAlphaHints::LoadFromFile(const String& FileName) {
  return LoadHintTemplateFromFile(*FTemplates, FileName);
}

// ---- Window definitions ----
//
// The templates are stored as a collection of items whose properties are
// dotted paths: Name, HintAlign, Font.*, and for each picture its offsets,
// sizes and draw modes, its file bytes as "ImgData" (always written) and,
// when it came without file bytes, its bitmap as "Image".

namespace {

// The order follows the index of GetImg, so a position in this table can be passed to it directly.
constexpr const char* kPictureNames[4] = {"ImageDefault", "Img_LeftBottom", "Img_RightBottom", "Img_RightTop"};
// The first four follow the index of TacBordersSizes, all five that of TacBorderDrawModes.
// Reordering them would write values under the wrong side.
constexpr const char* kSideNames[5] = {"Top", "Left", "Bottom", "Right", "Center"};

TacBordersSizes* SizesNamed(TacHintImage* Img, const String& Name) {
  if (Name == "BordersWidths") return Img->BordersWidths();
  if (Name == "ClientMargins") return Img->ClientMargins();
  if (Name == "ShadowSizes") return Img->ShadowSizes();
  return nullptr;
}

// "Center" gives 4, which is valid for draw modes but not for sizes, so callers that set sizes
// must check for it. An unknown name gives -1.
int SideIndex(const String& Name) {
  for (int i = 0; i < 5; ++i)
    if (Name == kSideNames[i]) return i;
  return -1;
}

TDefProperty IntValue(const String& Name, int64_t V) {
  TDefProperty p;
  p.Name = Name;
  p.Value.Kind = TDefValue::vInteger;
  p.Value.Int = V;
  return p;
}

// Enumeration values such as dmRepeat are passed with vIdent, which marks them as names rather
// than quoted text.
TDefProperty TextValue(const String& Name, const String& V, TDefValue::TKind Kind = TDefValue::vString) {
  TDefProperty p;
  p.Name = Name;
  p.Value.Kind = Kind;
  p.Value.Str = V;
  return p;
}

TDefProperty BinaryValue(const String& Name, TBytes V) {
  TDefProperty p;
  p.Name = Name;
  p.Value.Kind = TDefValue::vBinary;
  p.Value.Binary = std::move(V);
  return p;
}

// Writes each value, defaults included, under the dotted names that ReadTemplateProperty takes
// apart; a name changed here must change there too. Each picture gives 2 offsets, 12 sizes, 5 draw
// modes and ImgData, 20 entries, plus Image when it has no file bytes.
TDefItem DescribeTemplate(TacHintTemplate* T) {
  TDefItem item;
  auto& out = item.Properties;
  out.push_back(TextValue("Name", T->Name));
  out.push_back(TextValue("HintAlign", T->HintAlign == haVertCenter ? "haVertCenter" : "haHorzCenter", TDefValue::vIdent));
  out.push_back(TextValue("Font.Name", T->Font()->Name()));
  out.push_back(IntValue("Font.Size", T->Font()->Size()));
  out.push_back(IntValue("Font.Color", T->Font()->Color()));
  out.push_back(IntValue("Font.Style", T->Font()->Style().Bits()));
  for (int i = 0; i < 4; ++i) {
    TacHintImage* img = T->GetImg(i);
    const String p = String(kPictureNames[i]) + ".";
    out.push_back(IntValue(p + "OffsetHorz", img->OffsetHorz()));
    out.push_back(IntValue(p + "OffsetVert", img->OffsetVert()));
    for (const char* s : {"BordersWidths", "ClientMargins", "ShadowSizes"})
      for (int side = 0; side < 4; ++side)
        out.push_back(IntValue(p + s + "." + kSideNames[side], SizesNamed(img, s)->GetInteger(side)));
    for (int side = 0; side < 5; ++side)
      out.push_back(TextValue(p + "BorderDrawModes." + kSideNames[side],
                              img->BorderDrawModes()->Get(side) == dmRepeat ? "dmRepeat" : "dmStretch",
                              TDefValue::vIdent));
    out.push_back(BinaryValue(p + "ImgData", img->ImageData()->Bytes()));
    // A picture assigned from a bitmap has no file bytes, so its pixels would be lost without this
    // extra entry.
    if (img->ImageData()->Size() == 0 && !img->Image()->Empty()) {
      TMemoryStream bmp;
      img->Image()->SaveToStream(bmp);
      out.push_back(BinaryValue(p + "Image", bmp.Bytes()));
    }
  }
  return item;
}

// One stored property into the template; names it does not know are refused.
void ReadTemplateProperty(TacHintTemplate* T, const TDefProperty& P) {
  const TDefValue& v = P.Value;
  // Casting the assignment to void lets it share one statement with the return.
  if (P.Name == "Name") return void(T->Name = v.Str);
  // Any other word reads as haHorzCenter; in the same way an unknown draw mode below reads as
  // dmStretch. Only unknown property names raise.
  if (P.Name == "HintAlign") return void(T->HintAlign = v.Str == "haVertCenter" ? haVertCenter : haHorzCenter);
  if (P.Name == "Font.Name") return T->Font()->SetName(v.Str);
  if (P.Name == "Font.Size") return T->Font()->SetSize(int(v.Int));
  if (P.Name == "Font.Color") return T->Font()->SetColor(TColor(v.Int));
  if (P.Name == "Font.Style") return T->Font()->SetStyle(TFontStyles::FromBits(uint32_t(v.Int)));
  // "Img_RightTop.ShadowSizes.Left" splits at position 12 into picture 3 and "ShadowSizes.Left",
  // which splits again into the group and side 1. A name without a dot skips the loop and raises.
  const size_t dot = P.Name.find('.');
  for (int i = 0; i < 4 && dot != String::npos; ++i) {
    if (P.Name.compare(0, dot, kPictureNames[i]) != 0) continue;
    TacHintImage* img = T->GetImg(i);
    const String rest = P.Name.substr(dot + 1);
    if (rest == "OffsetHorz") return img->SetOffsetHorz(int(v.Int));
    if (rest == "OffsetVert") return img->SetOffsetVert(int(v.Int));
    if (rest == "ImgData" || rest == "Image") {
      TMemoryStream bytes;
      if (!v.Binary.empty()) bytes.WriteBuffer(v.Binary.data(), int64_t(v.Binary.size()));
      if (rest == "ImgData") {
        img->ImageData()->Clear();
        if (bytes.Size() > 0) img->ImageData()->CopyFrom(bytes, 0);
        // Called even for empty bytes, so that the picture follows the cleared data.
        img->StreamChanged();
      } else if (bytes.Size() > 0) {
        // Writing left the position at the end, where the bitmap loader would find nothing to
        // read.
        bytes.SetPosition(0);
        TBitmap bmp;
        bmp.LoadFromStream(bytes);
        // Goes straight to the picture because SetImage would replace the borders and margins
        // already read with half the picture's size.
        img->Image()->Assign(&bmp);
      }
      return;
    }
    const size_t dot2 = rest.find('.');
    const int side = dot2 == String::npos ? -1 : SideIndex(rest.substr(dot2 + 1));
    if (side < 0) break;
    const String group = rest.substr(0, dot2);
    if (group == "BorderDrawModes") return img->BorderDrawModes()->Set(side, v.Str == "dmRepeat" ? dmRepeat : dmStretch);
    // Side 4 is kept out because sizes have no centre; "BordersWidths.Center" falls through to the
    // exception.
    if (TacBordersSizes* s = SizesNamed(img, group); s && side < 4) return s->SetInteger(side, int(v.Int));
    break;
  }
  throw EReadError("Unknown hint template property " + P.Name);
}

}  // namespace

// Lists the stored properties as pairs of getter and setter. Several go through the component's
// setters, so loading has their effects at once: Active can take over or release the hints, and
// PauseHide reaches the application.
void RegisterAlphaHintsClasses() {
  using A = TsAlphaHints;
  // Below TComponent, so that an instance finds this class, not the root's, whichever was registered first.
  RegisterPropertyClass<TsAlphaHints, TComponent>(
      "TsAlphaHints",
      {BoolProp<A>("Active", [](A* a) { return a->Active(); }, [](A* a, bool v) { a->SetActive(v); }),
       BoolProp<A>("Animated", [](A* a) { return a->Animated; }, [](A* a, bool v) { a->Animated = v; }),
       BoolProp<A>("AutoAlignment", [](A* a) { return a->AutoAlignment(); },
                   [](A* a, bool v) { a->SetAutoAlignment(v); }),
       BoolProp<A>("HTMLMode", [](A* a) { return a->HTMLMode; }, [](A* a, bool v) { a->HTMLMode = v; }),
       IntProp<A>("MaxWidth", [](A* a) { return a->MaxWidth; }, [](A* a, int v) { a->MaxWidth = v; }),
       IntProp<A>("PauseHide", [](A* a) { return a->PauseHide(); }, [](A* a, int v) { a->SetPauseHide(v); }),
       StrProp<A>("SkinSection", [](A* a) { return a->SkinSection; }, [](A* a, const String& v) { a->SkinSection = v; }),
       BoolProp<A>("UseSkinData", [](A* a) { return a->UseSkinData(); }, [](A* a, bool v) { a->SetUseSkinData(v); }),
       DefinedProp<A>(
           "Templates",
           [](A* a, const TDefValue& v) {
             // The stored list replaces the present one instead of adding to it.
             a->Templates()->Clear();
             // A template's change runs the component's OnChange, whose handler may free the component.
             const TFreeWatch self(a);
             for (const TDefItem& item : v.Items) {
               // The template belongs to the component before its properties are read, so their
               // changes are reported one by one. That is why the watch is asked after each
               // property and not once per template.
               TacHintTemplate* t = a->Templates()->Add();
               for (const TDefProperty& p : item.Properties) {
                 ReadTemplateProperty(t, p);
                 if (self.Gone()) return;
               }
             }
             // The list has been rebuilt, so an index found earlier may point to another template
             // or past the end; setting the same name again looks it up anew.
             a->SetTemplateName(a->TemplateName());
           },
           [](A* a, TDefValue& v) {
             v.Kind = TDefValue::vCollection;
             v.Items.clear();
             for (int i = 0; i < a->Templates()->Count(); ++i) v.Items.push_back(DescribeTemplate(a->Templates()->Items(i)));
             return !v.Items.empty();
           }),
       // After the templates, so that the name finds its template.
       StrProp<A>("TemplateName", [](A* a) { return a->TemplateName(); },
                  [](A* a, const String& v) { a->SetTemplateName(v); })});
}

namespace {
// Window definitions find the component by name from the start.
const bool kAlphaHintsRegistered = (RegisterAlphaHintsClasses(), true);
}  // namespace
