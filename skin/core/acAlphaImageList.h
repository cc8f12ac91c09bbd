#pragma once
// The alpha image list: images that keep their full alpha channel and the
// bytes of the files they came from (PNG, ICO, 32-bit BMP). From the stored
// files the list generates the layer's image list at its size and the skin's
// scale, caches ready 32-bit bitmaps per item and draws items blended. A form
// stores the list through its window definition: the items' published values
// and each item's file bytes as "ImgData".

#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/ImgList.h"
#include "skin/core/AlphaBitmaps.h"

enum TsImageFormat { ifPNG, ifICO, ifBMP32 };

class TsImgListItem : public TCollectionItem {
 public:
  explicit TsImgListItem(TCollection* Collection);
  ~TsImgListItem() override;
  // Copies the published values, the original size and the file bytes.
  void Assign(TPersistent* Source) override;

  String FText;
  String FImageName;
  TsImageFormat FImageFormat = ifPNG;
  TPixelFormat FPixelFormat = pf32bit;
  int OrigWidth = 0, OrigHeight = 0;      // of the decoded stored image
  std::unique_ptr<TBitmap> CacheBmp;      // a ready image at one size; nullptr: none
  std::unique_ptr<TMemoryStream> ImgData;  // the file's bytes
};

class TsAlphaImageList;

class TsImgListItems : public TCollection {
 public:
  explicit TsImgListItems(TsAlphaImageList* AOwner);
  TsImgListItem* Items(int Index) const { return static_cast<TsImgListItem*>(TCollection::Items(Index)); }
  TsImgListItem* Add() { return static_cast<TsImgListItem*>(TCollection::Add()); }
  TsAlphaImageList* FOwner;

 protected:
  TPersistent* GetOwner() override;
};

class TsAlphaImageList : public TCustomImageList {
 public:
  explicit TsAlphaImageList(TComponent* AOwner = nullptr);
  ~TsAlphaImageList() override;

  // The design sizes; the layer's list holds them scaled by the skin while AllowScale.
  int Width() const override;
  void SetWidth(int Value) override { SetDimensionByIndex(1, Value); }
  int Height() const override;
  void SetHeight(int Value) override { SetDimensionByIndex(0, Value); }
  void SetDimensionByIndex(int Index, int Value);
  // The skin's scale step the images are made for.
  void SetScaleValue(int Value);
  bool AllowScale() const { return FAllowScale; }
  void SetAllowScale(bool Value) { FAllowScale = Value; }
  bool UseCache() const { return FUseCache; }
  void SetUseCache(bool Value);
  TsImgListItems* Items() { return FItems.get(); }

  // Keep the items' file bytes after generating (otherwise the items are dropped).
  bool DoubleData = true;
  // Draw images copied as they are instead of blended.
  bool IgnoreTransparency = false;

  void Loaded();
  // Rebuilds the layer's list from the items at the current size.
  void GenerateStdList();
  // The same, left until the list is first asked for (its handle, count or an
  // image): a list that may never be shown costs no decoding at start.
  void GenerateWhenAsked();
  // Image Index at Image's size (made 32-bit); false without a handle or for a bad index.
  bool GetBitmap32(int Index, TBitmap* Image);
  // A new 32-bit bitmap of image Index at the size asked; nullptr for a bad index.
  std::unique_ptr<TBitmap> CreateBitmap32(int Index, int aWidth, int aHeight);
  bool TryLoadFromFile(const String& FileName);
  // Shows "Cannot load <name>" when the file is no image.
  void LoadFromFile(const String& FileName);
  // The rest of the stream is taken as a PNG picture; false (nothing added) when it is none.
  bool TryLoadFromPngStream(TStream& Stream);
  void LoadFromPngStream(TStream& Stream);
  // A new 32-bit BMP item from Image (its transparent colour made transparent); the index or -1.
  int Add(TBitmap* Image, TBitmap* Mask) override;
  void Replace(int AIndex, TBitmap* ABmp32);
  void MoveItem(int CurIndex, int NewIndex);
  void Clear();
  void CopyImages(TsAlphaImageList* ImgList);
  void Assign(TPersistent* Source) override;
  // Into another alpha list (its items go first) as its Assign would take this one.
  void AssignTo(TPersistent* Dest) override;
  // Width and height of another layer list (this one's own size without one).
  void SetNewDimensions(HIMAGELIST Value);
  void AcBeginUpdate() { AcChanging = true; }
  void AcEndUpdate(bool DoChange);
  bool CanScale() const;

  bool FLoaded = false;
  bool AcChanging = false;
  bool StdListIsGenerated = false;
  int SavedWidth = 0, SavedHeight = 0;
  int FSavedScale = 0;

 protected:
  void Change() override;
  void DoDraw(int Index, TCanvas* Canvas, int X, int Y, UINT Style, bool Enabled) override;

 private:
  bool KeepsData() const { return DoubleData || (ComponentState() & csDesigning); }
  bool ImagesPending() const override { return FGeneratePending; }
  void HandleCreated() override;
  // Appends a 32-bit image to the layer's list as an icon; its index or -1.
  int AppendImage(TBitmap* Bmp);
  // The stored file of an item decoded at its own size; nullptr when unreadable.
  std::unique_ptr<TBitmap> DecodeItem(TsImgListItem* Item);
  int AddItemFromStream(TStream& Stream, TsImageFormat Format, const String& Name);
  // SetDimensionByIndex without the notice: whether the users must hear of it (the size changed, or the list was
  // made again).
  bool PutDimension(int Index, int Value);

  bool FAllowScale = true;
  bool FUseCache = true;
  bool FGeneratePending = false;
  std::unique_ptr<TsImgListItems> FItems;
};

// The images of a source alpha list shown at a size of its own: the layer's
// list is made from the source's images resampled to that size, and with
// UseCache each image is kept ready as a 32-bit bitmap. A change of the
// skin's scale multiplies the size by the scale's percent.
class TsVirtualImageList : public TCustomImageList {
 public:
  explicit TsVirtualImageList(TComponent* AOwner = nullptr);
  ~TsVirtualImageList() override;
  TsAlphaImageList* AlphaImageList() const { return FAlphaImageList; }
  void SetAlphaImageList(TsAlphaImageList* Value);
  void SetWidth(int Value) override { SetDimension(1, Value); }
  void SetHeight(int Value) override { SetDimension(0, Value); }
  void SetDimension(int Index, int Value);
  bool UseCache() const { return FUseCache; }
  void SetUseCache(bool Value);
  // The size is for this scale step; ScaleTo rescales it to another one.
  int ScaleIndex = 0;
  void ScaleTo(int NewScaleIndex);
  // The layer's list made again from the source (nothing while updating).
  void GenerateStdList();
  // Regenerates when Force or not generated yet, then tells the list's users.
  void Refresh(bool Force);
  // Image Index at the list's size into Bmp; false for a bad index.
  bool GetBitmap32(int Index, TBitmap* Bmp);
  void AcBeginUpdate() { FUpdating = true; }
  void AcEndUpdate(bool DoChange);
  bool Generated() const { return FGenerated; }
  // The ready images, one per source image (empty slots for images not had yet).
  const std::vector<std::unique_ptr<TBitmap>>& Cache() const { return FCache; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TsAlphaImageList* FAlphaImageList = nullptr;
  bool FUseCache = true;
  bool FUpdating = false;
  bool FGenerated = false;
  std::vector<std::unique_ptr<TBitmap>> FCache;
};

// ---- Module routines ----
// Every alpha and virtual image list alive, in the order they were made: the
// skin manager rescales them when its scale changes.
std::vector<TCustomImageList*>& RegisteredImageLists();
int ImageListCount(TCustomImageList* List);
int ImageListWidth(TCustomImageList* List);
int ImageListHeight(TCustomImageList* List);
// The file is longer than Count (at most 8) bytes and begins with Signature.
bool FileStartsWith(const String& FileName, const uint8_t* Signature, int Count);
// PNG by its signature, ICO by 00 00 and the ".ico" extension, BMP by "BM"; false otherwise.
bool SniffImageFile(const String& FileName, TsImageFormat& Format);
// An image without any alpha becomes opaque except for its bottom-left colour.
void MakeOpaqueExceptKey(TBitmap* Bmp);
// The first image of an icon file's bytes (PNG or 32/24-bit DIB entries) as a 32-bit bitmap.
std::unique_ptr<TBitmap> DecodeIconFile(TStream& Stream);

// Image Index (cell Cell of NumGlyphs side by side) blended into a 32-bit
// bitmap at (X, Y); CellSize gets the cell's size. TintColor 0x1FFFFFFF: none.
void DrawAlphaListImage(TCustomImageList* List, TBitmap* Bmp, int X, int Y, TSize& CellSize, bool Reflected,
                        int NumGlyphs, int Cell, TColor TintColor, int Blend, int Index);
void DrawAlphaListImageToDC(TCustomImageList* List, HDC DC, int X, int Y, bool Reflected, int NumGlyphs, int Cell,
                            TColor TintColor, int Blend, int Index);

// How a glyph is drawn by state.
struct TacGlyphDrawInfo {
  int Blend = 0;        // percent, normal state
  int NumGlyphs = 1;    // state cells side by side
  int ImageIndex = -1;
  int State = 0;        // 0 normal, 1 hot, 2 pressed
  bool Down = false;
  bool Grayed = false;  // tinted by TintColor
  bool Enabled = true;
  bool Reflected = false;
  TBitmap* Glyph = nullptr;
  TBitmap* DstBmp = nullptr;
  TRect Rect;
  TCanvas* DstCanvas = nullptr;
  TColor TintColor = 0x1FFFFFFF;
  TCustomImageList* ImageList = nullptr;
  TacDisabledKind DisabledKind;
};
void DrawImageListItem(const TacGlyphDrawInfo& Info);
// A tool button's image drawn into Bmp (the button's own picture) at its place
// in the button's layout, from the bar's list the state calls for: the
// disabled images for a disabled button, the hot images for a hot one, else
// the images. Pressed (selected, or checked and not under the mouse) moves it
// by (1, 1) as the bar's manager says; in the normal state the manager's
// discoloured glyphs take the colour of the bar's section (of the section that
// shows through a wholly clear one).
void DrawToolButtonGlyph(TToolBar* ToolBar, TToolButton* Button, TCustomDrawState State, TBitmap* Bmp);

void RegisterAlphaImageListClasses();
