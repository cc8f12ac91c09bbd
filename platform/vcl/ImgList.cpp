/*
 * Wraps a Windows image list in a component that makes it only when it is needed. Size, depth,
 * masking and background sit in fields; Handle() turns them into a real list, and a change of
 * depth or masking drops that list so that the next Handle() starts an empty one. Edits of the
 * images end in Change(), which runs OnChange and then the registered change links, or only marks
 * FChanged between BeginUpdate and EndUpdate. List and links point at each other, so whichever
 * goes first clears the other's side.
 */
#include "platform/vcl/ImgList.h"

#include <algorithm>

#include "platform/vcl/Controls.h"
#include "platform/vcl/TypInfo.h"

COLORREF ImageListColor(TColor Color) {
  if (Color == clNone) return CLR_NONE;
  if (Color == clDefault) return CLR_DEFAULT;
  return ColorToRGB(Color);
}

// ---- TChangeLink ----

TChangeLink::~TChangeLink() {
  if (Sender) Sender->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) (void)OnChange(Sender);
}

// ---- TCustomImageList ----

TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomImageList::~TCustomImageList() {
  Destroying();
  // The links belong to their users and are not freed here; clearing Sender keeps their
  // destructors from unregistering at a list that is gone.
  for (TChangeLink* link : FLinks) link->Sender = nullptr;
  FLinks.clear();
  FreeHandle();
}

// cdDeviceDependent and cd32Bit both end at the 32-bit starting value, as neither has a case of
// its own.
UINT TCustomImageList::CreateFlags() const {
  UINT depth = ILC_COLOR32;
  switch (FColorDepth) {
    case cd4Bit: depth = ILC_COLOR4; break;
    case cd8Bit: depth = ILC_COLOR8; break;
    case cd16Bit: depth = ILC_COLOR16; break;
    case cd24Bit: depth = ILC_COLOR24; break;
    default: break;
  }
  return depth | (FMasked ? ILC_MASK : 0);
}

// Creation uses the fields as they stand now. HandleCreated() runs after FHandle is set, so an
// override that adds images through Handle() gets this list instead of making another.
HIMAGELIST TCustomImageList::Handle() {
  if (!FHandle) {
    FHandle = ImageList_Create(FWidth, FHeight, CreateFlags(), AllocBy, AllocBy);
    ImageList_SetBkColor(FHandle, ImageListColor(FBkColor));
    HandleCreated();
  }
  return FHandle;
}

// A shared list is only forgotten, not destroyed. The size and settings fields stay for the next
// Handle().
void TCustomImageList::FreeHandle() {
  if (FHandle && !ShareImages) ImageList_Destroy(FHandle);
  FHandle = nullptr;
}

void TCustomImageList::SetHandle(HIMAGELIST Value) {
  // Without this test FreeHandle() could destroy the very list being handed in.
  if (Value == FHandle) return;
  FreeHandle();
  FHandle = Value;
  if (FHandle) {
    ImageList_GetIconSize(FHandle, &FWidth, &FHeight);
    const COLORREF bk = ImageList_GetBkColor(FHandle);
    FBkColor = bk == CLR_NONE ? clNone : TColor(bk);
  }
  Change();
}

// PutSize(0, 32) on a 16 by 16 list keeps the width, stores 16 by 32 and answers true; the same
// call again answers false. ImageList_SetIconSize drops the images of an existing list.
bool TCustomImageList::PutSize(int AWidth, int AHeight) {
  const int w = AWidth > 0 ? AWidth : FWidth, h = AHeight > 0 ? AHeight : FHeight;
  if (w == FWidth && h == FHeight) return false;
  FWidth = w;
  FHeight = h;
  if (FHandle) ImageList_SetIconSize(FHandle, FWidth, FHeight);
  return true;
}

void TCustomImageList::SetWidth(int Value) {
  if (PutSize(Value, FHeight)) Change();
}

void TCustomImageList::SetHeight(int Value) {
  if (PutSize(FWidth, Value)) Change();
}

// Answers true only if a list existed and was dropped; before that the new flag simply waits for
// CreateFlags().
bool TCustomImageList::PutMasked(bool Value) {
  if (Value == FMasked) return false;
  FMasked = Value;
  // The flags are fixed when the list is made: an existing list starts again empty.
  if (!FHandle) return false;
  FreeHandle();
  return true;
}

void TCustomImageList::SetMasked(bool Value) {
  if (PutMasked(Value)) Change();
}

void TCustomImageList::SetColorDepth(TColorDepth Value) {
  if (Value == FColorDepth) return;
  FColorDepth = Value;
  if (FHandle) {
    FreeHandle();
    Change();
  }
}

void TCustomImageList::PutBkColor(TColor Value) {
  FBkColor = Value;
  if (FHandle) ImageList_SetBkColor(FHandle, ImageListColor(Value));
}

void TCustomImageList::SetBkColor(TColor Value) {
  PutBkColor(Value);
  Change();
}

int TCustomImageList::Count() {
  if (!FHandle && !ImagesPending()) return 0;
  return ImageList_GetImageCount(Handle());
}

int TCustomImageList::Add(TBitmap* Image, TBitmap* Mask) {
  if (!Image) return -1;
  const int index = ImageList_Add(Handle(), Image->Handle(), Mask ? Mask->Handle() : nullptr);
  Change();
  return index;
}

int TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor) {
  if (!Image) return -1;
  const int index = FMasked ? ImageList_AddMasked(Handle(), Image->Handle(), ColorToRGB(MaskColor))
                            : ImageList_Add(Handle(), Image->Handle(), nullptr);
  Change();
  return index;
}

void TCustomImageList::Replace(int Index, TBitmap* Image, TBitmap* Mask) {
  if (!Image || !ImageList_Replace(Handle(), Index, Image->Handle(), Mask ? Mask->Handle() : nullptr))
    throw EInvalidOperation("Failed to replace image");
  Change();
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EInvalidOperation("Invalid image list index");
  ImageList_Remove(FHandle, Index);
  Change();
}

void TCustomImageList::Clear() {
  if (FHandle) ImageList_RemoveAll(FHandle);
  Change();
}

// Draws only from a list that already exists. For a disabled image the blend bits are replaced by
// ILD_BLEND50 and the blend colour by clBtnFace, while other bits such as ILD_MASK stay. The two
// zeros ask for the image's full size, and CLR_DEFAULT for the list's own background.
void TCustomImageList::DoDraw(int Index, TCanvas* Canvas, int X, int Y, UINT Style, bool Enabled) {
  if (!FHandle || !Canvas) return;
  // Disabled images are faded into the face colour.
  if (!Enabled) Style = (Style & ~(ILD_BLEND25 | ILD_BLEND50)) | ILD_BLEND50;
  const COLORREF fg = Enabled ? ImageListColor(BlendColor == clNone ? clDefault : BlendColor) : ColorToRGB(clBtnFace);
  ImageList_DrawEx(FHandle, Index, Canvas->Handle(), X, Y, 0, 0, CLR_DEFAULT, fg, Style);
}

void TCustomImageList::Draw(TCanvas* Canvas, int X, int Y, int Index, bool Enabled) {
  // Indexed by TDrawingStyle, so the order must match that enum: dsFocus, dsSelected, dsNormal,
  // dsTransparent.
  static const UINT styles[] = {ILD_FOCUS, ILD_SELECTED, ILD_NORMAL, ILD_TRANSPARENT};
  UINT style = styles[DrawingStyle];
  if (ImageType == itMask) style |= ILD_MASK;
  DoDraw(Index, Canvas, X, Y, style, Enabled);
}

bool TCustomImageList::GetBitmap(int Index, TBitmap* Image) {
  if (!Image || Index < 0 || Index >= Count()) return false;
  Image->SetSize(FWidth, FHeight);
  TCanvas* c = Image->Canvas();
  c->Brush()->SetColor(FBkColor == clNone ? clBlack : FBkColor);
  if (!c->FillRect(TRect(0, 0, FWidth, FHeight))) return false;  // the canvas's change events freed the image
  Draw(c, 0, 0, Index);
  return true;
}

void TCustomImageList::EndUpdate() {
  // Calls nest: after two BeginUpdate() calls the first EndUpdate() only counts down to 1, and the
  // second tells the users if something changed. An extra call at 0 does nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChanged) {
    FChanged = false;
    Change();
  }
}

void TCustomImageList::RegisterChanges(TChangeLink* Value) {
  if (!Value || std::find(FLinks.begin(), FLinks.end(), Value) != FLinks.end()) return;
  Value->Sender = this;
  FLinks.push_back(Value);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Value) {
  auto it = std::find(FLinks.begin(), FLinks.end(), Value);
  if (it == FLinks.end()) return;
  (*it)->Sender = nullptr;
  FLinks.erase(it);
  // A walk in Change() may be under way, and one of its handlers may have led here; it has to
  // learn that this link is gone.
  FLinkWalks.Removed(Value);
}

void TCustomImageList::Change() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  // A false answer means the handler freed this list, so its links may no longer be read.
  if (OnChange && !OnChange(this)) return;
  (void)FLinkWalks.ForEach(FLinks, [](TChangeLink* link) { link->Change(); });  // its last step
}

void TCustomImageList::Assign(TPersistent* Source) {
  auto* other = dynamic_cast<TCustomImageList*>(Source);
  if (!other) {
    TComponent::Assign(Source);
    return;
  }
  BeginUpdate();
  // Must come before ShareImages is reset: a list this component merely shares would otherwise be
  // destroyed.
  FreeHandle();
  FWidth = other->FWidth;
  FHeight = other->FHeight;
  FMasked = other->FMasked;
  FColorDepth = other->FColorDepth;
  FBkColor = other->FBkColor;
  BlendColor = other->BlendColor;
  DrawingStyle = other->DrawingStyle;
  ImageType = other->ImageType;
  AllocBy = other->AllocBy;
  ShareImages = false;
  if (other->FHandle || other->ImagesPending()) FHandle = ImageList_Duplicate(other->Handle());
  FChanged = true;  // told once, as the update ends
  EndUpdate();
}

void RegisterImgListClasses() {
  using L = TCustomImageList;
  // Width, Height, Masked, BkColor and ColorDepth go through their setters and may tell the users;
  // BlendColor, AllocBy, ShareImages, DrawingStyle and ImageType are written straight to their
  // fields and tell nobody.
  RegisterPropertyClass<TCustomImageList, TComponent>(
      "TCustomImageList",
      {IntProp<L>("Width", [](L* l) { return l->Width(); }, [](L* l, int v) { l->SetWidth(v); }),
       IntProp<L>("Height", [](L* l) { return l->Height(); }, [](L* l, int v) { l->SetHeight(v); }),
       BoolProp<L>("Masked", [](L* l) { return l->Masked(); }, [](L* l, bool v) { l->SetMasked(v); }),
       ColorProp<L>("BkColor", [](L* l) { return l->BkColor(); }, [](L* l, TColor v) { l->SetBkColor(v); }),
       ColorProp<L>("BlendColor", [](L* l) { return l->BlendColor; }, [](L* l, TColor v) { l->BlendColor = v; }),
       BoolProp<L>("ShareImages", [](L* l) { return l->ShareImages; }, [](L* l, bool v) { l->ShareImages = v; }),
       IntProp<L>("AllocBy", [](L* l) { return l->AllocBy; }, [](L* l, int v) { l->AllocBy = v; }),
       EnumProp<L, TColorDepth>("ColorDepth", {"cdDeviceDependent", "cd4Bit", "cd8Bit", "cd16Bit", "cd24Bit", "cd32Bit"},
                                [](L* l) { return l->ColorDepth(); }, [](L* l, TColorDepth v) { l->SetColorDepth(v); }),
       EnumProp<L, TDrawingStyle>("DrawingStyle", {"dsFocus", "dsSelected", "dsNormal", "dsTransparent"},
                                  [](L* l) { return l->DrawingStyle; }, [](L* l, TDrawingStyle v) { l->DrawingStyle = v; }),
       EnumProp<L, TImageType>("ImageType", {"itImage", "itMask"}, [](L* l) { return l->ImageType; },
                               [](L* l, TImageType v) { l->ImageType = v; }),
       EventProp<L>("OnChange", &L::OnChange)});
  RegisterPropertyClass<TImageList, TCustomImageList>("TImageList", {});
}
