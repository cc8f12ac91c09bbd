/*
 * Holds images with alpha in two forms: items with their encoded bytes, and a native image list of
 * icons that GenerateStdList builds from them. Loading adds an item, decodes it and appends an
 * icon; reading an image back goes to the item's bytes where they are kept and to the native icon
 * otherwise. Change is called last, because a handler told by it may free the list. The virtual
 * list has no items and takes its images from an alpha list at its own size. The drawing routines
 * choose between alpha blending and a key colour by the kind of list or glyph.
 */
#include "skin/core/acAlphaImageList.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Definitions.h"
#include "platform/os/Files.h"
#include "platform/vcl/TypInfo.h"
#include "platform/win/ListViews.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/AlphaBitmapsPng.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sGraphUtilsResample.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sTextPaint.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kIcoSignature[2] = {0, 0};
constexpr uint8_t kBmpSignature[2] = {'B', 'M'};
constexpr uint8_t kMitchellFilter = 6;

// The remaining bytes of Stream as a byte vector.
std::vector<uint8_t> RestOf(TStream& Stream) {
  const int64_t n = Stream.Size() - Stream.Position();
  // A position past the stream's end makes n negative; it is taken as 0, since the cast to size_t
  // would otherwise wrap to a huge size.
  std::vector<uint8_t> b(size_t(std::max<int64_t>(n, 0)));
  if (!b.empty()) Stream.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

// Built byte by byte, so p needs no alignment: 28 00 00 00 reads as 40.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Some pixel has a non-zero alpha.
bool HasAnyAlpha(TBitmap* Bmp) {
  for (int y = 0; y < Bmp->Height(); ++y)
    for (int x = 0; x < Bmp->Width(); ++x)
      if (GetPixel32(Bmp, x, y) >> 24) return true;
  return false;
}

void CopyBitmap32(TBitmap* Dst, TBitmap* Src) {
  // Format and size are set before the copy, so Dst holds the whole of Src whatever it was before.
  Dst->SetPixelFormat(pf32bit);
  Dst->SetSize(Src->Width(), Src->Height());
  BitBlt(Dst->Canvas()->Handle(), 0, 0, Src->Width(), Src->Height(), Src->Canvas()->Handle(), 0, 0, SRCCOPY);
}

}  // namespace

// ---- Items ----

TsImgListItem::TsImgListItem(TCollection* Collection)
    : TCollectionItem(Collection), ImgData(std::make_unique<TMemoryStream>()) {}

TsImgListItem::~TsImgListItem() = default;

void TsImgListItem::Assign(TPersistent* Source) {
  // A source of another class is left to the base class.
  auto* s = dynamic_cast<TsImgListItem*>(Source);
  if (!s) return TCollectionItem::Assign(Source);
  FImageFormat = s->FImageFormat;
  FImageName = s->FImageName;
  FPixelFormat = s->FPixelFormat;
  OrigWidth = s->OrigWidth;
  OrigHeight = s->OrigHeight;
  FText = s->FText;
  ImgData->Clear();
  // In the VCL a count of 0 copies the whole stream from its start, wherever its position stands.
  if (s->ImgData->Size() > 0) ImgData->CopyFrom(*s->ImgData, 0);
  // The cached bitmap was made from the old bytes, so it must go with them.
  CacheBmp.reset();
}

TsImgListItems::TsImgListItems(TsAlphaImageList* AOwner)
    : TCollection(TCollection::ItemClassOf<TsImgListItem>()), FOwner(AOwner) {}

TPersistent* TsImgListItems::GetOwner() { return FOwner; }

// ---- The list ----

TsAlphaImageList::TsAlphaImageList(TComponent* AOwner)
    : TCustomImageList(AOwner), FItems(std::make_unique<TsImgListItems>(this)) {
  // A list made in code counts as loaded at once. One made while its owner is being read waits for
  // Loaded, and until then Change tells nobody and PutDimension builds nothing.
  FLoaded = !(AOwner && (AOwner->ComponentState() & csLoading));
  PutMasked(false);  // no list made yet: nobody to tell
  RegisteredImageLists().push_back(this);
}

TsAlphaImageList::~TsAlphaImageList() { std::erase(RegisteredImageLists(), this); }

std::vector<TCustomImageList*>& RegisteredImageLists() {
  // Never deleted, so a list destroyed late in the program's exit can still take itself out of it.
  static auto* lists = new std::vector<TCustomImageList*>();
  return *lists;
}

bool TsAlphaImageList::CanScale() const {
  // Scaling empties the native list and decodes the items again, so a list without items cannot be
  // scaled without losing its images.
  return FAllowScale && FLoaded && DefaultManager && !(ComponentState() & csDesigning) && FItems->Count() > 0;
}

// A size asked for first follows the skin's scale step: the users hear of the new size, and their handlers may
// free the list (see Change), which then answers 0.
int TsAlphaImageList::Width() const {
  // Asking for a size may rebuild the list, hence the cast. Code here that needs the present size
  // without this side effect calls TCustomImageList::Width() by its full name.
  auto* self = const_cast<TsAlphaImageList*>(this);
  if (CanScale() && SavedWidth) {
    const TFreeWatch watch(Lifetime());
    self->SetScaleValue(DefaultManager->ScaleStep);
    if (watch.Gone()) return 0;
  }
  return TCustomImageList::Width();
}

int TsAlphaImageList::Height() const {
  auto* self = const_cast<TsAlphaImageList*>(this);
  // Whichever of Width and Height is asked first takes on the new step for both sizes; the other
  // then finds FSavedScale equal and changes nothing.
  if (CanScale() && SavedWidth) {
    const TFreeWatch watch(Lifetime());
    self->SetScaleValue(DefaultManager->ScaleStep);
    if (watch.Gone()) return 0;
  }
  return TCustomImageList::Height();
}

void TsAlphaImageList::SetScaleValue(int Value) {
  if (Value == FSavedScale || !CanScale()) return;
  // The old value is put back at the end, so a call made inside a larger update stays silent and
  // leaves the notice to that update.
  const bool was = AcChanging;
  AcChanging = true;
  // Set before the rebuild, so a handler that asks for Width() again does not start a second one.
  FSavedScale = Value;
  // The sizes are worked out from the saved, unscaled ones, so rounding does not add up over
  // several steps.
  PutSize(DefaultManager->ScaleInt(SavedWidth), DefaultManager->ScaleInt(SavedHeight));
  FreeHandle();
  GenerateStdList();
  AcChanging = was;
  // The last statement on purpose: a handler may free this object, so only the local copy of the
  // flag is read here.
  if (!was) TCustomImageList::Change();
}

// Index 0 is the height and any other value the width, as in PutDimension.
void TsAlphaImageList::SetDimensionByIndex(int Index, int Value) {
  if (PutDimension(Index, Value)) Change();
}

// Stores the unscaled value, applies the scaled one and rebuilds from the items where that loses
// nothing. It tells nobody; true means that the caller has something to announce.
bool TsAlphaImageList::PutDimension(int Index, int Value) {
  (Index == 0 ? SavedHeight : SavedWidth) = Value;
  const int scaled = CanScale() ? DefaultManager->ScaleInt(Value) : Value;
  if (CanScale()) FSavedScale = DefaultManager->ScaleStep;
  // The other dimension is read through the base class, because this class's Width() and Height()
  // could rescale and notify in the middle of the change.
  const bool resized = Index == 0 ? PutSize(TCustomImageList::Width(), scaled) : PutSize(scaled, TCustomImageList::Height());
  // With fewer items than native images, say 3 against 5, a rebuild would drop the images that
  // have no item, so only the size is set.
  if (!FLoaded || FItems->Count() < ImageList_GetImageCount(Handle())) return resized;
  GenerateStdList();
  return true;
}

void TsAlphaImageList::SetUseCache(bool Value) {
  FUseCache = Value;
  // Cached bitmaps go whichever way the setting changes: turned off they would waste memory,
  // turned on they are made again when asked for.
  for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->CacheBmp.reset();
}

void TsAlphaImageList::Loaded() {
  FLoaded = true;
  // A size that was not set while loading is taken from the base class, so that later scaling has
  // an unscaled size to start from.
  if (!SavedWidth) SavedWidth = TCustomImageList::Width();
  if (!SavedHeight) SavedHeight = TCustomImageList::Height();
  // Reading an item's ImgData clears StdListIsGenerated, so streamed items are built here once,
  // after their properties are in, and the users hear of it once.
  if (!StdListIsGenerated) {
    GenerateStdList();
    Change();
  }
}

// Gives a new bitmap that the caller owns, or nullptr for an item that is empty or cannot be read.
// Library exceptions end here, so one broken item does not stop a rebuild of the list. The
// original size is recorded only on success.
std::unique_ptr<TBitmap> TsAlphaImageList::DecodeItem(TsImgListItem* Item) {
  if (Item->ImgData->Size() == 0) return nullptr;
  // Writing or an earlier decoding leaves the position elsewhere, so each decoding starts by
  // rewinding.
  Item->ImgData->SetPosition(0);
  std::unique_ptr<TBitmap> bmp;
  try {
    switch (Item->FImageFormat) {
      case ifPNG:
        bmp = std::make_unique<TBitmap>();
        LoadBitmapFromPngStream(bmp.get(), *Item->ImgData);
        break;
      case ifICO:
        bmp = DecodeIconFile(*Item->ImgData);
        break;
      case ifBMP32: {
        bmp = std::make_unique<TBitmap>();
        bmp->LoadFromStream(*Item->ImgData);
        // A bitmap of fewer bits has no alpha; after the conversion its pixels are made opaque
        // except those of its key colour. One stored as 32-bit keeps the alpha it has.
        if (bmp->PixelFormat() != pf32bit) {
          bmp->SetPixelFormat(pf32bit);
          MakeOpaqueExceptKey(bmp.get());
        }
        break;
      }
    }
  } catch (const Exception&) {
    return nullptr;
  }
  // DecodeIconFile answers nullptr, without an exception, for icons it does not handle.
  if (!bmp || bmp->Empty() || bmp->Width() == 0) return nullptr;
  Item->OrigWidth = bmp->Width();
  Item->OrigHeight = bmp->Height();
  return bmp;
}

// Returns the new native index, or -1 when there is no bitmap or an icon cannot be made or added.
// GenerateStdList relies on the -1 to put in a blank.
int TsAlphaImageList::AppendImage(TBitmap* Bmp) {
  HICON icon = Bmp ? CreateAlphaIcon(Bmp) : nullptr;
  if (!icon) return -1;
  // Index -1 means append. The native list keeps its own copy of the picture, so the icon is
  // destroyed right after.
  const int index = ImageList_ReplaceIcon(Handle(), -1, icon);
  DestroyIcon(icon);
  return index;
}

// Puts the rebuild off: the native list is dropped now, and HandleCreated builds it from the items
// once a new one is made.
void TsAlphaImageList::GenerateWhenAsked() {
  FreeHandle();
  StdListIsGenerated = false;
  FGeneratePending = true;
}

void TsAlphaImageList::HandleCreated() {
  if (FGeneratePending) GenerateStdList();
}

void TsAlphaImageList::GenerateStdList() {
  // Cleared before Handle() is asked for, because that may create the list and reach
  // HandleCreated, which would enter this method again if the flag were still set.
  FGeneratePending = false;
  if (!SavedHeight) SavedHeight = TCustomImageList::Height();
  if (!SavedWidth) SavedWidth = TCustomImageList::Width();
  HIMAGELIST h = Handle();
  if (!h) return;
  const bool was = AcChanging;
  AcChanging = true;
  // Native images without an item are lost here, so a caller that may have such images compares
  // the counts first, as PutDimension does. Afterwards native index i belongs to item i, which
  // GetBitmap32 depends on.
  ImageList_RemoveAll(h);
  for (int i = 0; i < FItems->Count(); ++i) {
    auto bmp = DecodeItem(FItems->Items(i));
    if (AppendImage(bmp.get()) < 0) {
      // An unreadable item keeps its place with an empty image.
      auto blank = NewBitmap32(TCustomImageList::Width(), TCustomImageList::Height());
      AppendImage(blank.get());
    }
  }
  if (FItems->Count() > 0) {
    StdListIsGenerated = true;
    // Without kept data the items serve only to fill the native list; from here on the icons are
    // the only copy.
    if (!KeepsData()) FItems->Clear();
  }
  AcChanging = was;
}

// The size of Image on entry is the size wanted. Kept bytes are decoded and resampled to it, which
// loses less than scaling the native icon; icons and images without bytes are drawn from the
// native list. False means that there is no image to use.
bool TsAlphaImageList::GetBitmap32(int Index, TBitmap* Image) {
  if (!Image || !Handle() || Index < 0 || Index >= Count()) return false;
  // Read before anything changes Image, since both ways below fill exactly this size.
  const int w = Image->Width(), h = Image->Height();
  if (KeepsData() && Index < FItems->Count() && FItems->Items(Index)->ImgData->Size() > 0 &&
      FItems->Items(Index)->FImageFormat != ifICO) {
    TsImgListItem* item = FItems->Items(Index);
    if (FUseCache && item->CacheBmp) {
      if (item->CacheBmp->Width() == w && item->CacheBmp->Height() == h) {
        CopyBitmap32(Image, item->CacheBmp.get());
        return true;
      }
      // There is one cached bitmap for each item, so one of another size is dropped before
      // decoding again.
      item->CacheBmp.reset();
    }
    auto src = DecodeItem(item);
    if (!src) return false;
    if (src->Width() == w && src->Height() == h) {
      CopyBitmap32(Image, src.get());
    } else {
      Image->SetPixelFormat(pf32bit);
      ResampleBitmap32(src.get(), Image, w, h, kMitchellFilter);
    }
    // Only the list's own size is cached here; CreateBitmap32 adds results of other sizes itself.
    if (FUseCache && w == TCustomImageList::Width() && h == TCustomImageList::Height()) {
      item->CacheBmp = NewBitmap32(w, h);
      CopyBitmap32(item->CacheBmp.get(), Image);
    }
    return true;
  }
  // Icons and images without stored data come from the layer's list.
  Image->SetPixelFormat(pf32bit);
  // Cleared to zero with zero alpha first, so what the icon does not cover stays transparent
  // instead of showing old pixels.
  FillRect32(Image, TRect(0, 0, w, h), 0, 0);
  HICON icon = ImageList_GetIcon(Handle(), Index, 0);
  if (!icon) return false;
  DrawIconEx(Image->Canvas()->Handle(), 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  DestroyIcon(icon);
  return true;
}

// The caller owns the result, which is separate from the cached copy and may be changed freely.
// nullptr means a bad index or an image that cannot be read.
std::unique_ptr<TBitmap> TsAlphaImageList::CreateBitmap32(int Index, int aWidth, int aHeight) {
  if (!Handle() || Index < 0 || Index >= Count()) return nullptr;
  auto bmp = NewBitmap32(aWidth, aHeight);
  if (!GetBitmap32(Index, bmp.get())) return nullptr;
  // Every result is kept, whatever its size.
  if (FUseCache && KeepsData() && Index < FItems->Count() && FItems->Items(Index)->FImageFormat != ifICO) {
    auto& cache = FItems->Items(Index)->CacheBmp;
    // A new size replaces the cached one, so asking for 16 and 32 pixels in turn decodes the item
    // each time.
    if (!cache || cache->Width() != aWidth || cache->Height() != aHeight) {
      cache = NewBitmap32(aWidth, aHeight);
      CopyBitmap32(cache.get(), bmp.get());
    }
  }
  return bmp;
}

// Takes the stream from its present position to its end and returns the native index, or -1. A
// failed image leaves neither an item nor an icon behind. It does not call Change; the callers do
// so when they have finished.
int TsAlphaImageList::AddItemFromStream(TStream& Stream, TsImageFormat Format, const String& Name) {
  auto bytes = RestOf(Stream);
  if (bytes.empty()) return -1;
  TsImgListItem* item = FItems->Add();
  item->ImgData->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // The format must be set before DecodeItem, which picks its decoder by it.
  item->FImageFormat = Format;
  item->FImageName = Name;
  auto bmp = DecodeItem(item);
  const int index = bmp ? AppendImage(bmp.get()) : -1;
  if (index < 0) {
    // Deleting a collection item also takes it out of its collection.
    delete item;
    return -1;
  }
  item->FPixelFormat = Format == ifICO && !HasAnyAlpha(bmp.get()) ? pf24bit : pf32bit;
  StdListIsGenerated = true;
  if (!KeepsData()) FItems->Clear();
  return index;
}

bool TsAlphaImageList::TryLoadFromFile(const String& FileName) {
  TsImageFormat format;
  // The format is judged by the file's first bytes, so a PNG file with another extension still
  // loads as PNG.
  if (!SniffImageFile(FileName, format)) return false;
  int index = -1;
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    String name = ExtractFileName(FileName);
    // Cuts a dot and three letters: "save.png" gives "save". A name of four characters or fewer,
    // such as ".ico", gives an empty name.
    name = name.size() > 4 ? name.substr(0, name.size() - 4) : String();
    index = AddItemFromStream(f, format, name);
  } catch (const Exception&) {
    return false;
  }
  const bool added = index >= 0;
  // Outside the try block, so an exception from a handler reaches the caller and is not taken for
  // a failed load. No member is used after it.
  Change();
  return added;
}

void TsAlphaImageList::LoadFromFile(const String& FileName) {
  // The message needs only the result and the file name, not this object, which a handler may have
  // freed by now.
  if (!TryLoadFromFile(FileName))
    ShowErrorBox("Cannot load " + FileName + "\r\nInvalid or unexpected image format.");
}

bool TsAlphaImageList::TryLoadFromPngStream(TStream& Stream) {
  int index = -1;
  // Reading starts at the stream's present position, so a PNG placed after other data can be
  // loaded once the stream stands at its start.
  try {
    index = AddItemFromStream(Stream, ifPNG, "");
  } catch (const Exception&) {
    return false;
  }
  const bool added = index >= 0;
  Change();
  return added;
}

void TsAlphaImageList::LoadFromPngStream(TStream& Stream) {
  if (!TryLoadFromPngStream(Stream))
    ShowErrorBox("Cannot load from stream\r\nInvalid or unexpected image format.");
}

// The mask is ignored: transparency comes from the image's own alpha, or from its transparent
// colour if it has fewer than 32 bits.
int TsAlphaImageList::Add(TBitmap* Image, TBitmap* Mask) {
  (void)Mask;
  if (!Image || Image->Empty()) return -1;
  // Worked on as a copy, so the caller's bitmap keeps its format.
  TBitmap copy;
  copy.Assign(Image);
  if (copy.PixelFormat() != pf32bit) {
    copy.SetPixelFormat(pf32bit);
    // A TColor holds red in the low byte and a 32-bit pixel holds blue there, so the key is
    // swapped: 0x0000FF, red, becomes 0xFF0000. clNone stands for no key, and then the whole image
    // becomes opaque.
    const int32_t key = Image->Transparent() ? int32_t(SwapRedBlue(uint32_t(ColorToRGB(Image->TransparentColor())) & 0xFFFFFF))
                                             : int32_t(clNone);
    SetAlphaInRect(&copy, TRect(0, 0, copy.Width(), copy.Height()), 0xFF, key);
  }
  if (KeepsData()) {
    TsImgListItem* item = FItems->Add();
    // Stored as a 32-bit bitmap file, which DecodeItem later reads back with its alpha unchanged.
    copy.SaveToStream(*item->ImgData);
    item->FImageFormat = ifBMP32;
    item->FPixelFormat = pf32bit;
    item->OrigWidth = copy.Width();
    item->OrigHeight = copy.Height();
  }
  const int index = AppendImage(&copy);
  Change();
  return index;
}

void TsAlphaImageList::Replace(int AIndex, TBitmap* ABmp32) {
  // The index is checked against the items and not the native list, so a list that holds only
  // icons is left as it is.
  if (!ABmp32 || AIndex < 0 || AIndex >= FItems->Count()) return;
  try {
    TBitmap copy;
    copy.Assign(ABmp32);
    if (copy.PixelFormat() != pf32bit) {
      copy.SetPixelFormat(pf32bit);
      SetAlphaInRect(&copy, TRect(0, 0, copy.Width(), copy.Height()), 0xFF, int32_t(clNone));
    }
    TsImgListItem* item = FItems->Items(AIndex);
    if (KeepsData()) {
      // The cached bitmap shows the old image and would be handed out again by GetBitmap32 if it
      // stayed.
      item->CacheBmp.reset();
      item->ImgData->Clear();
      copy.SaveToStream(*item->ImgData);
      item->FImageFormat = ifBMP32;
    }
    // The whole native list is built again for one image, so replacing many costs a full decoding
    // of the items each time.
    GenerateStdList();
    Change();
  } catch (const Exception&) {
    // A replacement that cannot be made leaves the image as it was.
  }
}

void TsAlphaImageList::MoveItem(int CurIndex, int NewIndex) {
  if (CurIndex < 0 || CurIndex >= FItems->Count()) return;
  FItems->Items(CurIndex)->SetIndex(NewIndex);
  // Moving the item does not touch the native list; the rebuild brings its order back in line with
  // the items.
  GenerateStdList();
  Change();
}

void TsAlphaImageList::Clear() {
  FItems->Clear();
  // A rebuild that was put off is called off too, as there is nothing left to build.
  FGeneratePending = false;
  // Asked first, so that clearing does not create a native list just to empty it.
  if (HandleAllocated()) ImageList_RemoveAll(Handle());
  StdListIsGenerated = false;
  Change();
}

void TsAlphaImageList::CopyImages(TsAlphaImageList* ImgList) {
  if (!ImgList || !Handle()) return;
  // The source's images are read as they are: its background stays as its
  // program set it (this layer's icons never carry a list's background).
  HIMAGELIST source = ImgList->Handle();
  // The stored files are copied when both lists keep them; otherwise the
  // source's ready images come over as they are.
  if (KeepsData() && ImgList->KeepsData()) {
    FItems->Clear();
    // Each new item takes its own copy of the bytes, so the lists stay independent of each other.
    for (int i = 0; i < ImgList->FItems->Count(); ++i) FItems->Add()->Assign(ImgList->FItems->Items(i));
    GenerateStdList();
    return;
  }
  FItems->Clear();
  ImageList_RemoveAll(Handle());
  ImageList_SetBkColor(Handle(), CLR_NONE);
  const int count = source ? ImageList_GetImageCount(source) : 0;
  for (int i = 0; i < count; ++i) {
    // ImageList_GetIcon makes a new icon on each call, which must be destroyed here once it has
    // been copied.
    if (HICON icon = ImageList_GetIcon(source, i, ILD_TRANSPARENT)) {
      ImageList_ReplaceIcon(Handle(), -1, icon);
      DestroyIcon(icon);
    }
  }
  StdListIsGenerated = count > 0;
}

void TsAlphaImageList::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TsAlphaImageList*>(Source);
  if (!s) return TCustomImageList::Assign(Source);
  // Held until AcEndUpdate, so that setting the properties one by one does not reach the users.
  AcBeginUpdate();
  if (HandleAllocated()) ImageList_RemoveAll(Handle());
  // The values are set without a notice: the copy tells nobody, as AcEndUpdate(false) below says.
  PutMasked(s->Masked());
  ImageType = s->ImageType;
  DrawingStyle = s->DrawingStyle;
  // ShareImages stays this list's own: the layer's list below is made here,
  // so this list remains the one to free it whatever the source shares.
  FAllowScale = s->FAllowScale;
  // The unscaled size goes over, or the present one if the source has none saved. The base class
  // is asked, so that copying does not make the source rescale itself.
  SavedWidth = s->SavedWidth ? s->SavedWidth : s->TCustomImageList::Width();
  SavedHeight = s->SavedHeight ? s->SavedHeight : s->TCustomImageList::Height();
  PutSize(s->TCustomImageList::Width(), s->TCustomImageList::Height());
  PutBkColor(s->BkColor());
  BlendColor = s->BlendColor;
  IgnoreTransparency = s->IgnoreTransparency;
  // Comes after the size and the background, because the native list filled here has to be made
  // with them.
  CopyImages(s);
  AcEndUpdate(false);
}

void TsAlphaImageList::AcEndUpdate(bool DoChange) {
  // A flag and not a count: one call ends the update however many were begun.
  AcChanging = false;
  if (DoChange) Change();
}

// Tells the users that the images changed, after bringing the native list in line with the items
// or giving plain icons an alpha. It does nothing during an update, before loading is over, or
// while no native list has been generated.
void TsAlphaImageList::Change() {
  if (AcChanging || !HandleAllocated() || !FLoaded || !StdListIsGenerated) return;
  const bool designing = ComponentState() & csDesigning;
  const int count = ImageList_GetImageCount(Handle());
  // With an item for each native image the items are the better source, and the pass over the
  // icons below is not needed.
  const bool itemsCover = KeepsData() && FItems->Count() >= count;
  // The users are told last: their handlers may free the list (see TCustomImageList::Change).
  if (designing) return TCustomImageList::Change();
  if (itemsCover) {
    // Images added past the items make the layer's list the longer: it is made again.
    if (count < FItems->Count()) GenerateStdList();
    return TCustomImageList::Change();
  }
  // Images that came in as plain icons have no alpha: they are made opaque
  // (their key colour stays clear).
  for (int i = 0; i < count; ++i) {
    HICON icon = ImageList_GetIcon(Handle(), i, 0);
    if (!icon) continue;
    ICONINFO info{};
    // GetIconInfo hands over new bitmaps that the caller must delete. A black and white icon has
    // no colour bitmap and is left as it is.
    if (GetIconInfo(icon, &info) && info.hbmColor) {
      TBitmap colour;
      colour.SetHandle(info.hbmColor);
      info.hbmColor = nullptr;  // the bitmap object owns it now
      colour.SetPixelFormat(pf32bit);
      // One pixel with alpha is enough to count the icon as an alpha image, which then stays
      // untouched.
      if (!HasAnyAlpha(&colour)) {
        for (int y = 0; y < colour.Height(); ++y)
          for (int x = 0; x < colour.Width(); ++x)
            if (const uint32_t p = GetPixel32(&colour, x, y); (p & 0xFFFFFF) != 0xFF00FF)
              SetPixel32(&colour, x, y, p | 0xFF000000u);
        if (HICON opaque = CreateAlphaIcon(&colour)) {
          // Replaced in place, so the index that users hold still leads to the same image.
          ImageList_ReplaceIcon(Handle(), i, opaque);
          DestroyIcon(opaque);
        }
      }
    }
    // These are the bitmaps GetIconInfo gave; without this each pass would use up GDI handles.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DestroyIcon(icon);
  }
  TCustomImageList::Change();
}

void TsAlphaImageList::SetNewDimensions(HIMAGELIST Value) {
  int cx = TCustomImageList::Width(), cy = TCustomImageList::Height();
  // Without a list to ask, the present size is put again.
  if (Value) ImageList_GetIconSize(Value, &cx, &cy);
  const bool width = PutDimension(1, cx);
  // PutDimension stands first in the test, so the height is set even when the width has changed
  // already, and both are in place before the one notice.
  if (PutDimension(0, cy) || width) Change();
}

void TsAlphaImageList::AssignTo(TPersistent* Dest) {
  if (auto* d = dynamic_cast<TsAlphaImageList*>(Dest)) {
    d->FItems->Clear();
    d->Assign(this);
  } else if (Dest) {
    Dest->Assign(this);
  }
}

void TsAlphaImageList::DoDraw(int Index, TCanvas* Canvas, int X, int Y, UINT Style, bool Enabled) {
  (void)Style;
  (void)Enabled;
  if (!Canvas || Index < 0 || !Handle()) return;
  // The base size is used, as a rescale with its notices should not start while something is being
  // painted.
  const int w = TCustomImageList::Width(), h = TCustomImageList::Height();
  auto img = CreateBitmap32(Index, w, h);
  if (!img) return;
  auto scratch = NewBitmap32(w, h);
  // The target's pixels are fetched, blended with the image in memory and copied back in one step,
  // so the canvas does not show a half-drawn image.
  BitBlt(scratch->Canvas()->Handle(), 0, 0, w, h, Canvas->Handle(), X, Y, SRCCOPY);
  BlendBitmapOverEx(TRect(0, 0, w, h), TRect(0, 0, w, h), scratch.get(), false, 0, clNone, false, EmptyCI, img.get());
  BitBlt(Canvas->Handle(), X, Y, w, h, scratch->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// ---- The virtual list ----

TsVirtualImageList::TsVirtualImageList(TComponent* AOwner) : TCustomImageList(AOwner) {
  PutMasked(false);  // no list made yet: nobody to tell
  RegisteredImageLists().push_back(this);
}

TsVirtualImageList::~TsVirtualImageList() {
  std::erase(RegisteredImageLists(), this);
  // Otherwise the source would still try to notify this list after it is gone.
  if (FAlphaImageList) FAlphaImageList->RemoveFreeNotification(this);
}

void TsVirtualImageList::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomImageList::Notification(AComponent, Operation);
  // The source is being destroyed, so the pointer is dropped before anything can use it. The icons
  // already in the native list stay.
  if (Operation == opRemove && AComponent == FAlphaImageList) {
    FAlphaImageList = nullptr;
    FCache.clear();
  }
}

void TsVirtualImageList::SetAlphaImageList(TsAlphaImageList* Value) {
  if (Value == FAlphaImageList) return;
  if (FAlphaImageList) FAlphaImageList->RemoveFreeNotification(this);
  FAlphaImageList = Value;
  // Asks the source to report its end, which arrives in Notification.
  if (Value) Value->FreeNotification(this);
  Refresh(true);
}

void TsVirtualImageList::SetDimension(int Index, int Value) {
  // Index 0 is the height. An equal value changes nothing, which saves a full rebuild.
  if (Value == (Index == 0 ? Height() : Width())) return;
  // The users hear of the new size once, as the list is made again.
  if (Index == 0)
    PutSize(Width(), Value);
  else
    PutSize(Value, Height());
  Refresh(true);
}

void TsVirtualImageList::SetUseCache(bool Value) {
  if (Value == FUseCache) return;
  FUseCache = Value;
  // An empty cache is valid: GetBitmap32 makes it longer and fills it as images are asked for.
  FCache.clear();
}

// Takes a position in the table below, not a percentage; values outside 0 to 3 go to the nearer
// end.
void TsVirtualImageList::ScaleTo(int NewScaleIndex) {
  static constexpr int kPercent[4] = {100, 125, 150, 200};
  NewScaleIndex = std::clamp(NewScaleIndex, 0, 3);
  if (NewScaleIndex == ScaleIndex) return;
  const int from = kPercent[ScaleIndex], to = kPercent[NewScaleIndex];
  ScaleIndex = NewScaleIndex;
  // Goes from the present percentage to the new one: a width of 20 at 125 becomes 20 * 200 / 125 =
  // 32 at 200, the same as 16 doubled.
  PutSize(MulDiv(Width(), to, from), MulDiv(Height(), to, from));
  Refresh(true);  // the users hear of the new size as the list is made again
}

void TsVirtualImageList::GenerateStdList() {
  HIMAGELIST h = Handle();
  if (!h) return;
  // Keeps Refresh from starting a second rebuild while this one runs.
  FUpdating = true;
  FCache.clear();
  ImageList_RemoveAll(h);
  const int n = FAlphaImageList ? ImageListCount(FAlphaImageList) : 0;
  if (FUseCache) FCache.resize(size_t(n));
  // Without a cache one bitmap serves for all the images, since each is turned into an icon before
  // the next is drawn.
  auto scratch = FUseCache ? nullptr : NewBitmap32(Width(), Height());
  for (int i = 0; i < n; ++i) {
    TBitmap* bmp = scratch.get();
    if (FUseCache) {
      FCache[size_t(i)] = NewBitmap32(Width(), Height());
      bmp = FCache[size_t(i)].get();
    }
    if (!FAlphaImageList->GetBitmap32(i, bmp)) {
      // An image the source cannot give leaves its slot empty and is skipped.
      if (FUseCache) FCache[size_t(i)].reset();
      continue;
    }
    if (HICON icon = CreateIconFromBitmap(bmp)) {
      ImageList_ReplaceIcon(h, -1, icon);
      DestroyIcon(icon);
    }
  }
  FGenerated = true;
  FUpdating = false;
}

void TsVirtualImageList::Refresh(bool Force) {
  if ((!Force && FGenerated) || FUpdating || !Handle()) return;
  GenerateStdList();
  // A list that came out empty does not count as generated, so the next Refresh(false) tries
  // again, perhaps with a source that has been filled by then.
  FGenerated = FAlphaImageList && ImageListCount(FAlphaImageList) > 0;
  Change();
}

// Sets Bmp to this list's own size, unlike the alpha list's method of the same name, which fills
// the size it is given.
bool TsVirtualImageList::GetBitmap32(int Index, TBitmap* Bmp) {
  if (!Bmp || !FAlphaImageList || Index < 0 || Index >= ImageListCount(FAlphaImageList)) return false;
  Bmp->SetPixelFormat(pf32bit);
  Bmp->SetSize(Width(), Height());
  if (!FUseCache) return FAlphaImageList->GetBitmap32(Index, Bmp);
  // The cache may be shorter than the source, after a clear or after images were added there, so
  // it grows up to the index asked for.
  if (size_t(Index) >= FCache.size()) FCache.resize(size_t(Index) + 1);
  auto& slot = FCache[size_t(Index)];
  if (!slot) {
    slot = NewBitmap32(Width(), Height());
    if (!FAlphaImageList->GetBitmap32(Index, slot.get())) {
      // A failed image leaves no bitmap in the slot, so a later call tries again and does not show
      // a blank as if it were the image.
      slot.reset();
      return false;
    }
  }
  BitBlt(Bmp->Canvas()->Handle(), 0, 0, Width(), Height(), slot->Canvas()->Handle(), 0, 0, SRCCOPY);
  return true;
}

void TsVirtualImageList::AcEndUpdate(bool DoChange) {
  FUpdating = false;
  if (!Handle()) return;
  // Rebuilds even if nothing changed meanwhile, because Refresh does nothing during an update and
  // keeps no record of having been asked.
  GenerateStdList();
  FGenerated = FAlphaImageList && ImageListCount(FAlphaImageList) > 0;
  if (DoChange) Change();
}

// ---- Module routines ----

int ImageListCount(TCustomImageList* List) {
  // A virtual list shows its source's images.
  if (auto* v = dynamic_cast<TsVirtualImageList*>(List)) return v->AlphaImageList() ? v->AlphaImageList()->Count() : 0;
  return List ? List->Count() : 0;
}
int ImageListWidth(TCustomImageList* List) { return List ? List->Width() : 0; }
int ImageListHeight(TCustomImageList* List) { return List ? List->Height() : 0; }

bool FileStartsWith(const String& FileName, const uint8_t* Signature, int Count) {
  // The buffer below holds 8 bytes, so longer signatures are compared by their first 8 only.
  Count = std::min(Count, 8);
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
    // The file must be longer than the signature; one that consists of nothing else holds no
    // image. A file that cannot be opened gives false as well.
    if (f.Size() <= Count) return false;
    uint8_t head[8] = {};
    f.ReadBuffer(head, Count);
    return std::memcmp(head, Signature, size_t(Count)) == 0;
  } catch (const Exception&) {
    return false;
  }
}

bool SniffImageFile(const String& FileName, TsImageFormat& Format) {
  // An icon file starts with two zero bytes, as many other files do, so the extension must agree
  // as well. Format is left alone when nothing fits.
  if (FileStartsWith(FileName, kPngSignature, 8)) {
    Format = ifPNG;
  } else if (FileStartsWith(FileName, kIcoSignature, 2) && LowerCase(ExtractFileExt(FileName)) == ".ico") {
    Format = ifICO;
  } else if (FileStartsWith(FileName, kBmpSignature, 2)) {
    Format = ifBMP32;
  } else {
    return false;
  }
  return true;
}

void MakeOpaqueExceptKey(TBitmap* Bmp) {
  // An image that has alpha anywhere is taken as finished. Past this test each alpha is 0, so
  // comparing whole pixels below compares just their colours.
  if (!Bmp || Bmp->Empty() || Bmp->PixelFormat() != pf32bit || HasAnyAlpha(Bmp)) return;
  // The bottom-left pixel gives the key. With a key of 0x00FF00FF such pixels stay at alpha 0,
  // while 0x00102030 becomes 0xFF102030.
  const uint32_t key = GetPixel32(Bmp, 0, Bmp->Height() - 1);
  for (int y = 0; y < Bmp->Height(); ++y)
    for (int x = 0; x < Bmp->Width(); ++x) {
      const uint32_t p = GetPixel32(Bmp, x, y);
      if (p != key) SetPixel32(Bmp, x, y, p | 0xFF000000u);
    }
}

// Decodes the first entry of an icon file only, either a PNG or an uncompressed bitmap of 24 or 32
// bits; for others it answers nullptr. Errors in the PNG data come out as exceptions, which
// DecodeItem catches.
std::unique_ptr<TBitmap> DecodeIconFile(TStream& Stream) {
  const std::vector<uint8_t> f = RestOf(Stream);
  // Header: reserved 0, type 1, count; then 16-byte entries.
  if (f.size() < 6 + 16 || Le16(&f[0]) != 0 || Le16(&f[2]) != 1 || Le16(&f[4]) == 0) return nullptr;
  const uint32_t size = Le32(&f[6 + 8]), offset = Le32(&f[6 + 12]);
  // The offset is tested first, since the subtraction would wrap if it lay past the end. In a file
  // of 1000 bytes an entry at 900 may have 100 bytes at most. The minimum of 40 covers the header
  // fields read below.
  if (offset >= f.size() || size > f.size() - offset || size < 40) return nullptr;
  const uint8_t* p = &f[offset];
  if (std::memcmp(p, kPngSignature, 8) == 0) {
    TMemoryStream png;
    png.WriteBuffer(p, int64_t(size));
    png.SetPosition(0);
    auto bmp = std::make_unique<TBitmap>();
    LoadBitmapFromPngStream(bmp.get(), png);
    return bmp;
  }
  // A device-independent bitmap twice the icon's height (colour, then the 1-bit mask).
  const uint32_t headerSize = Le32(p);
  const int w = int(Le32(p + 4)), h2 = int(Le32(p + 8)), bpp = Le16(p + 14);
  // Also turns away negative heights, which mark top-down bitmaps, and compressed data. The size
  // limits keep the stride arithmetic small.
  if (headerSize < 40 || w <= 0 || w > 1024 || h2 <= 0 || h2 > 2048 || (bpp != 32 && bpp != 24) || Le32(p + 16) != 0)
    return nullptr;
  const int h = h2 / 2;
  // Rows are padded to 4 bytes: 17 pixels of 24 bits take (408 + 31) / 32 * 4 = 52 bytes, and
  // their mask row takes 4.
  const size_t stride = size_t((w * bpp + 31) / 32 * 4), maskStride = size_t((w + 31) / 32 * 4);
  // The mask is read only for 24-bit icons, so a 32-bit icon without one is accepted.
  const size_t need = headerSize + stride * size_t(h) + (bpp == 24 ? maskStride * size_t(h) : 0);
  if (need > size) return nullptr;
  auto bmp = NewBitmap32(w, h);
  const uint8_t* bits = p + headerSize;
  const uint8_t* mask = bits + stride * size_t(h);
  for (int row = 0; row < h; ++row) {  // rows bottom-up
    for (int x = 0; x < w; ++x) {
      const uint8_t* px = bits + stride * size_t(row) + size_t(x) * size_t(bpp / 8);
      uint32_t v = uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
      if (bpp == 32) {
        v |= uint32_t(px[3]) << 24;
      } else {
        // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit means
        // transparent.
        const bool transparent = (mask[maskStride * size_t(row) + size_t(x / 8)] >> (7 - x % 8)) & 1;
        if (!transparent) v |= 0xFF000000u;
      }
      // The first row in the file is the bottom one, so row 0 goes to y = h - 1.
      SetPixel32(bmp.get(), x, h - 1 - row, v);
    }
  }
  // Some 32-bit icons leave their alpha bytes at zero and would be invisible; those are made
  // opaque except for the key colour.
  if (bpp == 32) MakeOpaqueExceptKey(bmp.get());
  return bmp;
}

void DrawAlphaListImage(TCustomImageList* List, TBitmap* Bmp, int X, int Y, TSize& CellSize, bool Reflected,
                        int NumGlyphs, int Cell, TColor TintColor, int Blend, int Index) {
  if (!Bmp || Bmp->Empty() || !List || Index < 0 || !List->Handle()) return;
  const int n = std::max(1, NumGlyphs);
  const int lw = List->Width(), lh = List->Height();
  const int cw = lw / n;
  const TRect target(X, Y, X + cw, Y + lh);
  // The image is a strip of n cells: 64 pixels with 4 glyphs make cells of 16, and cell 2 is read
  // from 32 to 48. A cell past the last one shows the last one.
  const int cell = std::min(Cell, n - 1);
  const TRect source(cell * cw, 0, cell * cw + cw, lh);
  // Set only once the arguments have passed the test above; on an earlier return the caller's
  // value is unchanged.
  CellSize = TSize{cw, lh};
  if (List->BkColor() != clNone) FillRect32(Bmp, target, TColor(ColorToRGB(List->BkColor())), 0xFF);
  if (auto* alpha = dynamic_cast<TsAlphaImageList*>(List)) {
    auto img = alpha->CreateBitmap32(Index, lw, lh);
    if (!img) return;
    if (alpha->IgnoreTransparency) {
      BitBlt(Bmp->Canvas()->Handle(), X, Y, lw, lh, img->Canvas()->Handle(), 0, 0, SRCCOPY);
      return;
    }
    BlendBitmapOverEx(target, source, Bmp, Reflected, Blend, TintColor, false, EmptyCI, img.get());
    return;
  }
  if (auto* v = dynamic_cast<TsVirtualImageList*>(List)) {
    // The ready (or the source's) image at the virtual list's size.
    auto img = NewBitmap32(lw, lh);
    if (v->GetBitmap32(Index, img.get()))
      BlendBitmapOverEx(target, source, Bmp, Reflected, Blend, TintColor, false, EmptyCI, img.get());
    return;
  }
  // Another list draws the image itself over what lies there.
  auto scratch = NewBitmap32(lw, lh);
  BitBlt(scratch->Canvas()->Handle(), 0, 0, lw, lh, Bmp->Canvas()->Handle(), X, Y, SRCCOPY);
  List->Draw(scratch->Canvas(), 0, 0, Index, true);
  BitBlt(Bmp->Canvas()->Handle(), X, Y, lw, lh, scratch->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void DrawAlphaListImageToDC(TCustomImageList* List, HDC DC, int X, int Y, bool Reflected, int NumGlyphs, int Cell,
                            TColor TintColor, int Blend, int Index) {
  if (!List || !DC) return;
  // A reflection takes half the image's height below it: 32 pixels need a scratch image of 48.
  const int w = List->Width(), h = List->Height() + (Reflected ? List->Height() / 2 : 0);
  auto scratch = NewBitmap32(w, h);
  // Starts with what the device context shows, so transparent parts give back the same pixels when
  // the whole area is copied.
  BitBlt(scratch->Canvas()->Handle(), 0, 0, w, h, DC, X, Y, SRCCOPY);
  TSize cell;
  DrawAlphaListImage(List, scratch.get(), 0, 0, cell, Reflected, NumGlyphs, Cell, TintColor, Blend, Index);
  BitBlt(DC, X, Y, w, h, scratch->Canvas()->Handle(), 0, 0, SRCCOPY);
}

namespace {

// The image of a list that keeps no alpha, keyed: a scratch image filled with
// the list's background (fuchsia without one) receives the list's own drawing;
// what still shows the fill stays out of the target.
void DrawKeyedListImage(const TacGlyphDrawInfo& d) {
  TCustomImageList* list = d.ImageList;
  const int w = list->Width(), h = list->Height();
  const TColor fill = list->BkColor() == clNone ? TColor(0xFF00FF) : TColor(ColorToRGB(list->BkColor()));
  auto scratch = NewBitmap32(w, h);
  FillRect32(scratch.get(), TRect(0, 0, w, h), fill, 0);
  list->Draw(scratch->Canvas(), 0, 0, d.ImageIndex, true);
  if (d.Grayed && (d.State == 0 || !d.Enabled)) GrayscaleBitmapKeyed(scratch.get(), GetPixel32(scratch.get(), 0, 0));
  const TRect all(0, 0, w - 1, h - 1);
  // An enabled image is drawn in full if State is not 0 or Blend is below 1, a disabled one if
  // dkBlended is not set. Otherwise it is mixed: Blend 40 gives the weight 40 * 255 / 100 = 102.
  if (d.Enabled ? d.State != 0 || d.Blend < 1 : !d.DisabledKind.Contains(dkBlended))
    DrawBitmapKeyed(d.DstBmp, scratch.get(), d.Rect.Left, d.Rect.Top, fill);
  else  // the blend percent as the target's weight; a disabled image shows at half
    CopyBitmapKeyed(d.DstBmp, d.Rect.Left, d.Rect.Top, TColor(0xFF00FF),
                    uint8_t(d.Enabled ? std::clamp(d.Blend, 0, 100) * 255 / 100 : 127), all, scratch.get());
}

// A glyph bitmap without alpha: the state's cell drawn keyed by its bottom-left
// pixel into Dst at (X, Y) of the rectangle's size.
void DrawKeyedGlyph(const TacGlyphDrawInfo& d, TBitmap* Glyph, TBitmap* Dst, int X, int Y, int Cell) {
  const int cw = d.Rect.Width(), h = Glyph->Height();
  TBitmap cell;
  cell.SetPixelFormat(pf24bit);
  cell.SetSize(cw, h);
  BitBlt(cell.Canvas()->Handle(), 0, 0, cw, h, Glyph->Canvas()->Handle(), Cell * cw, 0, SRCCOPY);
  const bool disabled = !d.Enabled;
  // A glyph without alpha is discoloured too (grey, as a keyed list's image is): it has no alpha to tint through.
  if ((disabled && d.DisabledKind.Contains(dkGrayed)) || (d.State == 0 && d.Grayed)) {
    // The cell was cut out in 24 bits; it becomes 32-bit before the pixel routines read its key
    // and turn it grey.
    cell.SetPixelFormat(pf32bit);
    GrayscaleBitmapKeyed(&cell, GetPixel32(&cell, 0, h - 1));
  }
  // The blend is a percent; a disabled glyph with the blended look is mixed in at half weight.
  const int blend = disabled && d.DisabledKind.Contains(dkBlended) ? std::max(d.Blend, 50) : d.Blend;
  DrawGlyphFromStrip(&cell, Dst, TRect(X, Y, X + cw, Y + d.Rect.Height()), d.Reflected, 0,
                     disabled ? blend * 255 / 100 : blend, 0, d.Enabled, 1);
}

}  // namespace

// Draws one glyph from an image list or, failing that, from a glyph bitmap, onto a bitmap or a
// canvas; DstBmp goes first if both are set. Lists of this unit and 32-bit glyphs are blended by
// alpha, while those without alpha are drawn by a key colour.
void DrawImageListItem(const TacGlyphDrawInfo& Info) {
  // A copy, because the state is renumbered below and the caller's record must not change.
  TacGlyphDrawInfo d = Info;
  const TColor tint = d.Grayed ? d.TintColor : clNone;
  const TsSkinManager* manager = DefaultSkinManager();
  if (manager && manager->Options.GetOption(TacOptions::StdGlyphsOrder)) {
    // The framework's own order of glyph cells: normal, disabled, pressed.
    if (d.State != 0 && (d.State == 1 || d.NumGlyphs < 3)) d.State = 0;
    if (d.State == 0 && !d.Enabled) d.State = 1;
  }
  TCustomImageList* list = d.ImageList;
  // An index outside the list does not end the drawing: the glyph bitmap below gets its turn.
  if (list && d.ImageIndex >= 0 && d.ImageIndex < ImageListCount(list)) {
    if (dynamic_cast<TsAlphaImageList*>(list) || dynamic_cast<TsVirtualImageList*>(list)) {
      // Disabled and blended means at least 50: Blend 20 in state 0 gives 50. An enabled image in
      // another state gives 0.
      const int blend = std::max(d.State == 0 ? d.Blend : 0, !d.Enabled && d.DisabledKind.Contains(dkBlended) ? 50 : 0);
      if (d.DstBmp) {
        TSize cell;
        // Down moves one cell further, so state 1 pressed asks for cell 2; DrawAlphaListImage
        // holds it to the last cell there is.
        DrawAlphaListImage(list, d.DstBmp, d.Rect.Left, d.Rect.Top, cell, d.Reflected, d.NumGlyphs,
                           int(d.Down) + d.State, tint, blend, d.ImageIndex);
      } else if (d.DstCanvas) {
        DrawAlphaListImageToDC(list, d.DstCanvas->Handle(), d.Rect.Left, d.Rect.Top, d.Reflected, d.NumGlyphs,
                               int(d.Down) + d.State, tint, blend, d.ImageIndex);
      }
    } else if (d.DstBmp && list->ColorDepth() != cd32Bit) {
      DrawKeyedListImage(d);
    } else if (d.DstBmp) {
      // A list of 32-bit images draws itself over the target, keeping their alpha.
      TSize cell;
      DrawAlphaListImage(list, d.DstBmp, d.Rect.Left, d.Rect.Top, cell, false, 1, 0, clNone, 0, d.ImageIndex);
    } else if (d.DstCanvas) {
      list->Draw(d.DstCanvas, d.Rect.Left, d.Rect.Top, d.ImageIndex, true);
    }
    return;
  }
  if (!d.Glyph || d.Glyph->Empty()) return;
  TBitmap* glyph = d.Glyph;
  // This layer's bitmaps start 32-bit where the framework's start in the
  // device's format, so a 32-bit glyph may hold no alpha at all: such a glyph
  // is drawn as a plain keyed one. The program's glyph itself stays as it was
  // set; a 24-bit copy is drawn.
  TBitmap plain;
  if (glyph->PixelFormat() == pf32bit && !HasAnyAlpha(glyph)) {
    plain.Assign(glyph);
    plain.SetPixelFormat(pf24bit);
    // From here on glyph points to plain, which is declared outside this block so that it lives
    // until the drawing is done.
    glyph = &plain;
  }
  const int cw = d.Rect.Width();
  // A glyph count of 0 is treated as 1. State 2 with two glyphs shows cell 1, the last one.
  const int cell = std::min(d.State, std::max(1, d.NumGlyphs) - 1);
  if (glyph->PixelFormat() != pf32bit) {
    if (d.DstBmp) {
      DrawKeyedGlyph(d, glyph, d.DstBmp, d.Rect.Left, d.Rect.Top, cell);
    } else if (d.DstCanvas) {
      // The scratch image has room for a reflection of full height below the glyph.
      const int h = d.Rect.Height() + (d.Reflected ? d.Rect.Height() : 0);
      auto scratch = NewBitmap32(cw, h);
      BitBlt(scratch->Canvas()->Handle(), 0, 0, cw, h, d.DstCanvas->Handle(), d.Rect.Left, d.Rect.Top, SRCCOPY);
      DrawKeyedGlyph(d, glyph, scratch.get(), 0, 0, cell);
      BitBlt(d.DstCanvas->Handle(), d.Rect.Left, d.Rect.Top, cw, h, scratch->Canvas()->Handle(), 0, 0, SRCCOPY);
    }
    return;
  }
  const TRect source(cell * cw, 0, cell * cw + cw, glyph->Height());
  if (d.DstBmp) {
    BlendBitmapOverEx(d.Rect, source, d.DstBmp, d.Reflected, d.State == 0 ? d.Blend : 0, tint, false, EmptyCI, glyph);
  } else if (d.DstCanvas) {
    auto copy = NewBitmap32ForRect(d.Rect);
    BitBlt(copy->Canvas()->Handle(), 0, 0, cw, glyph->Height(), glyph->Canvas()->Handle(), source.Left, 0, SRCCOPY);
    const int e = !d.Enabled && d.DisabledKind.Contains(dkBlended) ? std::max(d.Blend, 50) : d.Blend;
    // The alpha is scaled by the percentage: 200 at e = 50 becomes 100. An e of 0 means no
    // blending and is left out, as it would wipe the image away.
    if (d.State == 0 && e != 0)
      for (int y = 0; y < copy->Height(); ++y)
        for (int x = 0; x < copy->Width(); ++x) {
          const uint32_t p = GetPixel32(copy.get(), x, y);
          SetPixel32(copy.get(), x, y, (p & 0xFFFFFF) | ((p >> 24) * uint32_t(e) / 100) << 24);
        }
    if ((!d.Enabled && d.DisabledKind.Contains(dkGrayed)) || (d.State == 0 && d.Grayed)) GrayscaleBitmap(copy.get());
    DrawBitmapToCanvas(d.DstCanvas, copy.get(), d.Rect, d.Reflected);
  }
}

void DrawToolButtonGlyph(TToolBar* ToolBar, TToolButton* Button, TCustomDrawState State, TBitmap* Bmp) {
  if (!ToolBar || !Button || !Bmp) return;
  // Selected is pressed; a checked button under the mouse shows hot, and only then pressed.
  const int state = State.Contains(cdsSelected) ? 2 : State.Contains(cdsHot) ? 1 : State.Contains(cdsChecked) ? 2 : 0;
  // The toolbar answers the message with a pointer to its skin data; a zero answer means there is
  // none, and the glyph is then drawn without tint or greying.
  auto* data = reinterpret_cast<TsCommonData*>(SendSkinCommandToControl(ToolBar, SKC_GETSKINDATA));
  const TacSkinRecords* skin = data ? data->SkinManager() : nullptr;
  TacGlyphDrawInfo info;
  if (data && data->Skinned()) {
    info.Grayed = state == 0 && DiscoloredGlyphsOf(skin);
    int section = data->SkinIndex;
    // A fully transparent section shows what lies beneath the toolbar, so the tint is taken from
    // that section if it is a valid one.
    if (state == 0 && ToolBar->Parent() && skin->gd[size_t(section)].Props[0].Transparency == 100) {
      const int under = GetControlStateSection(ToolBar, section, skin, 0);
      if (skin->IsValidSkinIndex(under)) section = under;
    }
    info.TintColor = skin->gd[size_t(section)].Props[0].Color;
  }
  TCustomImageList* list = ToolBar->Images();
  // The disabled images go before the hot ones, so a disabled button under the mouse does not
  // light up.
  if (State.Contains(cdsDisabled) && ToolBar->DisabledImages()) list = ToolBar->DisabledImages();
  else if (state == 1 && ToolBar->HotImages()) list = ToolBar->HotImages();
  // Without a list both sizes are 0, and DrawImageListItem then finds nothing to draw.
  const int iw = ImageListWidth(list), ih = ImageListHeight(list);
  TPoint at;
  if (ToolBar->List()) {
    at = TPoint(5, (Button->Height() - ih) / 2);
  } else {
    const int text = ToolBar->ShowCaptions() ? Bmp->Canvas()->TextHeight("A") + 3 : 0;
    // Centred with 1 added: a button 40 wide with a 16 pixel image gives 12 + 1 = 13, or 5 for a
    // drop-down button. Captions take their text height plus 3 from the room below.
    at = TPoint((Button->Width() - iw) / 2 - (Button->Style() == tbsDropDown ? 8 : 0) + 1,
                (Button->Height() - ih - text) / 2);
  }
  if (state == 2 && ShiftContentOnClickOf(skin)) at = TPoint(at.X + 1, at.Y + 1);
  info.ImageList = list;
  info.ImageIndex = Button->ImageIndex();
  info.DstBmp = Bmp;
  info.Rect = TRect(at.X, at.Y, at.X + iw, at.Y + ih);
  // Only pressed is passed on as a state; hot shows through the choice of list above.
  info.State = state == 2 ? 1 : 0;
  info.Enabled = ToolBar->Enabled();
  if (info.Grayed) info.DisabledKind.Include(dkGrayed);
  DrawImageListItem(info);
}

// ---- Streaming ----

void RegisterAlphaImageListClasses() {
  using I = TsImgListItem;
  using L = TsAlphaImageList;
  RegisterImgListClasses();
  RegisterPropertyClass<TsImgListItem>(
      "TsImgListItem",
      {EnumProp<I, TsImageFormat>("ImageFormat", {"ifPNG", "ifICO", "ifBMP32"}, [](I* i) { return i->FImageFormat; },
                                  [](I* i, TsImageFormat v) { i->FImageFormat = v; }),
       StrProp<I>("ImageName", [](I* i) { return i->FImageName; }, [](I* i, const String& v) { i->FImageName = v; }),
       EnumProp<I, TPixelFormat>(
           "PixelFormat", {"pfDevice", "pf1bit", "pf4bit", "pf8bit", "pf15bit", "pf16bit", "pf24bit", "pf32bit", "pfCustom"},
           [](I* i) { return i->FPixelFormat; }, [](I* i, TPixelFormat v) { i->FPixelFormat = v; }),
       StrProp<I>("Text", [](I* i) { return i->FText; }, [](I* i, const String& v) { i->FText = v; }),
       // The file's bytes as they were loaded, always stored.
       DefinedProp<I>(
           "ImgData",
           [](I* i, const TDefValue& v) {
             // The bytes are replaced, not added to, so reading an item twice leaves the last
             // value, and an empty value leaves an empty item.
             i->ImgData->Clear();
             if (!v.Binary.empty()) i->ImgData->WriteBuffer(v.Binary.data(), int64_t(v.Binary.size()));
             i->CacheBmp.reset();
             // Marks the native list as out of date, so Loaded builds it from the bytes just read.
             if (auto* items = dynamic_cast<TsImgListItems*>(i->Collection())) items->FOwner->StdListIsGenerated = false;
           },
           [](I* i, TDefValue& v) {
             v.Kind = TDefValue::vBinary;
             v.Binary = i->ImgData->Bytes();
             return true;
           })});
  RegisterPropertyClass<TsAlphaImageList, TCustomImageList>(
      "TsAlphaImageList",
      {ObjectProp<L>("Items", pkCollection, [](L* l) { return l->Items(); }),
       BoolProp<L>("UseCache", [](L* l) { return l->UseCache(); }, [](L* l, bool v) { l->SetUseCache(v); })});
}
