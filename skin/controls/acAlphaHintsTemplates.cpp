// Hint templates: their pictures, sizes and draw modes, copying, change
// notification and the template file.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/os/Files.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/PixelRows.h"

namespace {

// Guards the notification of border changes against re-entry.
bool BordersChanging = false;

constexpr char kSignature[4] = {'A', 'S', 'h', 'h'};
// Larger font sizes than any screen could show mean a damaged file.
constexpr int32_t kMaxHintFontSize = 1000;
// Bits of the style byte in the template file, set and tested apart from TFontStyles. Bold with
// underline, for example, is stored as 1 + 4 = 5.
constexpr int kStyleBold = 1, kStyleItalic = 2, kStyleUnderline = 4, kStyleStrikeOut = 8;

[[noreturn]] void UnknownFormat() { throw EacHintTemplateError("Unknown file format"); }

// Reads from a stream without trusting any length it finds: every read and
// every count is checked against the bytes left.
class TemplateReader {
 public:
  // The size is taken once here, so the stream must not grow or shrink while the reader is in use.
  explicit TemplateReader(TStream& S) : FStream(S), FSize(S.Size()) {}
  int64_t Left() { return FSize - FStream.Position(); }
  void Bytes(void* Buffer, int64_t Count) {
    // A negative count is refused before the read, and a short read counts as damage too, so
    // Buffer is filled completely or an exception leaves.
    if (Count < 0 || Count > Left() || FStream.Read(Buffer, Count) != Count) UnknownFormat();
  }
  uint8_t Byte() {
    uint8_t b;
    Bytes(&b, 1);
    return b;
  }
  int32_t Int() {
    uint8_t b[4];
    Bytes(b, 4);
    // Low byte first on any machine: 2C 01 00 00 gives 300. Widening to uint32_t before the shifts
    // keeps the top byte out of the sign bit of an int.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }
  // A count that must fit in what is left of the stream (and under Limit).
  int32_t Count(int64_t Limit) {
    // Int has already consumed its own four bytes, so Left is what follows the count. Callers size
    // their buffers from the result, and this check keeps a damaged length from asking for a huge
    // allocation.
    const int32_t n = Int();
    if (n < 0 || n > Left() || n > Limit) UnknownFormat();
    return n;
  }

 private:
  TStream& FStream;
  int64_t FSize;
};

void WriteInt(TStream& S, int32_t V) {
  const uint8_t b[4] = {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
  S.WriteBuffer(b, 4);
}

void WriteSizes(TStream& S, const TacBordersSizes* B) {
  // The file order is top, left, right, bottom, and ReadSizes must match it.
  for (int v : {B->Top(), B->Left(), B->Right(), B->Bottom()}) WriteInt(S, v);
}

void ReadSizes(TemplateReader& R, TacBordersSizes* B) {
  // Separate declarations fix the order of the reads. As arguments of SetValues the four calls
  // could run in any order, and SetValues takes left before top.
  const int top = R.Int(), left = R.Int(), right = R.Int(), bottom = R.Int();
  B->SetValues(left, top, right, bottom);
}

// Draw modes in file order: Top, Left, Right, Bottom, Center (property indexes 0, 1, 3, 2, 4).
constexpr int kModeFileOrder[5] = {0, 1, 3, 2, 4};

void WritePicture(TStream& S, TacHintImage* Img) {
  for (int i : kModeFileOrder) {
    const uint8_t m = Img->BorderDrawModes()->Get(i);
    S.WriteBuffer(&m, 1);
  }
  WriteSizes(S, Img->BordersWidths());
  WriteSizes(S, Img->ClientMargins());
  WriteSizes(S, Img->ShadowSizes());
  TMemoryStream bytes;
  char kind = '1';
  // Kind '1' carries the bytes of ImageData unchanged, kind '0' a saved bitmap. A picture with
  // neither is written as '0' with a length of 0.
  if (Img->ImageData()->Size() > 0) {
    bytes.CopyFrom(*Img->ImageData(), 0);
  } else {
    kind = '0';
    if (!Img->Image()->Empty()) Img->Image()->SaveToStream(bytes);
  }
  S.WriteBuffer(&kind, 1);
  WriteInt(S, int32_t(bytes.Size()));
  if (bytes.Size() > 0) S.WriteBuffer(bytes.Memory(), bytes.Size());
}

void ReadPicture(TemplateReader& R, TacHintImage* Img) {
  // Any byte other than 0 reads as stretch. Set notifies the owner, which goes nowhere while the
  // template belongs to no collection.
  for (int i : kModeFileOrder) Img->BorderDrawModes()->Set(i, R.Byte() ? dmStretch : dmRepeat);
  ReadSizes(R, Img->BordersWidths());
  ReadSizes(R, Img->ClientMargins());
  ReadSizes(R, Img->ShadowSizes());
  const uint8_t kind = R.Byte();
  // The only real bound here is the number of bytes left in the stream.
  const int32_t n = R.Count(INT32_MAX);
  TMemoryStream bytes;
  bytes.SetSize(n);
  if (n > 0) R.Bytes(bytes.Memory(), n);
  bytes.SetPosition(0);
  try {
    if (kind == '0') {
      TBitmap bmp;
      if (n > 0) bmp.LoadFromStream(bytes);
      // The picture only: the borders and margins just read stay as the file gave them.
      Img->Image()->Assign(&bmp);
      // With ImageData empty, the next save takes the bitmap branch of WritePicture and stores
      // Image again.
      Img->ImageData()->Clear();
    } else {
      // The original bytes are kept for the next save, and StreamChanged decodes them into Image
      // without touching the borders read above.
      Img->ImageData()->Clear();
      Img->ImageData()->CopyFrom(bytes, 0);
      Img->StreamChanged();
    }
  } catch (const std::exception&) {
    // Whatever the picture loaders throw reaches the caller as the same error as any other damage
    // in the file.
    UnknownFormat();
  }
}

// Distance of (X, Y) outside the rectangle with rounded corners of Radius (negative inside).
double RoundRectDistance(double X, double Y, const TRect& R, double Radius) {
  // How far the point lies beyond the centres of the corner arcs, and 0 between them. With Left 6
  // and Radius 3, X = 6.5 gives 2.5, so halfway down the side the distance is 2.5 - 3 = -0.5.
  const double qx = std::max({R.Left + Radius - X, X - (R.Right - Radius), 0.0});
  const double qy = std::max({R.Top + Radius - Y, Y - (R.Bottom - Radius), 0.0});
  // The distances are a few pixels: the square root serves, without hypot's care for overflow.
  if (qx > 0 || qy > 0) return std::sqrt(qx * qx + qy * qy) - Radius;
  // Inside the arc centres on both axes the nearest straight edge decides.
  return -std::min({X - R.Left, R.Right - X, Y - R.Top, R.Bottom - Y});
}

// The built-in hint picture, 27 x 27 with straight alpha: a light rounded body
// with a grey frame over a soft shadow that falls to the lower right. Its body
// lies inside the shadow sizes (left 6, top 5, right 7, bottom 8).
std::unique_ptr<TBitmap> DefaultHintPicture() {
  constexpr int kSide = 27;
  constexpr uint32_t kBody = 0xFFFFFFF0, kFrame = 0xFF808080;
  auto b = NewBitmap32(kSide, kSide);
  const skin_detail::PixelRows rows = skin_detail::Rows32(b.get());
  // Without access to the pixel rows the bitmap is returned unpainted.
  if (!rows) return b;
  const TRect body(6, 5, kSide - 7, kSide - 8), shadow(7, 7, kSide - 6, kSide - 6);
  skin_detail::ForEachPixel(rows, TRect(0, 0, kSide, kSide), [&](uint32_t& p, int x, int y) {
    // Distances are measured from pixel centres. In the middle rows, column 6 gives -0.5 and
    // becomes frame while column 7 gives -1.5 and becomes body, so the frame is one pixel wide.
    const double px = x + 0.5, py = y + 0.5;
    const double d = RoundRectDistance(px, py, body, 3);
    // Outside the body the pixel is black with alpha 70 within the shadow rectangle, losing 12 per
    // pixel beyond it. At column 25 in the middle rows the distance is 4.5, so alpha is 70 - 54 =
    // 16; it reaches 0 just before 6 pixels.
    if (d <= -1)
      p = kBody;
    else if (d <= 0)
      p = kFrame;
    else
      p = uint32_t(std::clamp(70.0 - 12.0 * std::max(RoundRectDistance(px, py, shadow, 3), 0.0), 0.0, 70.0)) << 24;
  });
  return b;
}

}  // namespace

TacHintTemplate* DefaultHintTemplate() {
  // Built on the first call and shared by all later ones. The static keeps ownership, so callers
  // must not delete the result.
  static const std::unique_ptr<TacHintTemplate> t = [] {
    auto d = std::make_unique<TacHintTemplate>();
    TacHintImage* img = d->ImageDefault();
    auto pic = DefaultHintPicture();
    img->SetImage(pic.get());
    // These must follow SetImage, which resets border widths and client margins to half the
    // picture, 13 on each side for 27 pixels.
    img->BordersWidths()->SetValues(11, 10, 14, 15);
    img->ShadowSizes()->SetValues(6, 5, 7, 8);
    img->ClientMargins()->SetValues(11, 8, 16, 15);
    return d;
  }();
  return t.get();
}

// ---- Sizes and draw modes ----

void TacBordersSizes::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TacBordersSizes*>(Source);
  if (!s) return TPersistent::Assign(Source);
  // Copies the stored values, negative ones included, and notifies nobody.
  FTop = s->FTop;
  FLeft = s->FLeft;
  FRight = s->FRight;
  FBottom = s->FBottom;
}

int TacBordersSizes::GetInteger(int Index) const {
  // Index 2 is bottom and 3 is right, unlike the file order. A negative value stays stored but
  // reads as 0.
  const int v = Index == 0 ? FTop : Index == 1 ? FLeft : Index == 2 ? FBottom : FRight;
  return v < 0 ? 0 : v;
}

void TacBordersSizes::SetInteger(int Index, int Value) {
  (Index == 0 ? FTop : Index == 1 ? FLeft : Index == 2 ? FBottom : FRight) = Value;
  // The flag is shared by all border objects: while one notification runs, a change to any of them
  // is stored silently. Otherwise a handler that adjusts borders would call itself again.
  if (BordersChanging || !FOwner) return;
  BordersChanging = true;
  FOwner->Changed();
  BordersChanging = false;
}

// Sends no notification, so a caller that sets several groups of sizes can send a single one
// afterwards, as ImageChanged does.
void TacBordersSizes::SetValues(int ALeft, int ATop, int ARight, int ABottom) {
  FLeft = ALeft;
  FTop = ATop;
  FRight = ARight;
  FBottom = ABottom;
}

void TacBorderDrawModes::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TacBorderDrawModes*>(Source);
  if (!s) return TPersistent::Assign(Source);
  // Writes the fields directly instead of through Set, which would notify once for each mode.
  for (int i = 0; i < 5; ++i) *const_cast<TacBorderDrawMode*>(Field(i)) = s->Get(i);
}

// The one mapping from property index to field for Assign and Set; an index outside 0 to 3 means
// the centre.
const TacBorderDrawMode* TacBorderDrawModes::Field(int Index) const {
  switch (Index) {
    case 0: return &FTop;
    case 1: return &FLeft;
    case 2: return &FBottom;
    case 3: return &FRight;
    default: return &FCenter;
  }
}

void TacBorderDrawModes::Set(int Index, TacBorderDrawMode Value) {
  *const_cast<TacBorderDrawMode*>(Field(Index)) = Value;
  if (FOwner) FOwner->Changed();
}

// ---- Pictures ----

TacHintImage::TacHintImage(TacHintTemplate* AOwner)
    : FShadowSizes(std::make_unique<TacBordersSizes>(this)),
      FClientMargins(std::make_unique<TacBordersSizes>(this)),
      FBordersWidths(std::make_unique<TacBordersSizes>(this)),
      FBorderDrawModes(std::make_unique<TacBorderDrawModes>(this)),
      FOwner(AOwner),
      FImage(std::make_unique<TPNGGraphic>()),
      FImageData(std::make_unique<TMemoryStream>()) {}

TacHintImage::~TacHintImage() = default;

void TacHintImage::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TacHintImage*>(Source);
  if (!s) return TPersistent::Assign(Source);
  // Bypasses SetImage, which would reset the borders and notify. The whole copy is silent, and
  // callers such as Adopt announce it themselves.
  FImage->Assign(s->FImage.get());
  FImageData->Clear();
  if (s->FImageData->Size() > 0) FImageData->CopyFrom(*s->FImageData, 0);
  FOffsetHorz = s->FOffsetHorz;
  FOffsetVert = s->FOffsetVert;
  FClientMargins->Assign(s->FClientMargins.get());
  FBorderDrawModes->Assign(s->FBorderDrawModes.get());
  FBordersWidths->Assign(s->FBordersWidths.get());
  FShadowSizes->Assign(s->FShadowSizes.get());
}

void TacHintImage::SetOffsetHorz(int Value) {
  FOffsetHorz = Value;
  Changed();
}

void TacHintImage::SetOffsetVert(int Value) {
  FOffsetVert = Value;
  Changed();
}

void TacHintImage::SetImage(TGraphic* Value) {
  FImage->Assign(Value);
  ImageChanged();
}

void TacHintImage::ImageChanged() {
  const int w = ImageWidth(), h = ImageHeight();
  // Default borders meet around the middle and leave one or two pixels to stretch or repeat: width
  // 27 gives 13 + 13 with 1 left, width 28 gives 13 + 13 with 2 left. A width of 0 gives 0, as
  // integer division truncates.
  FBordersWidths->SetValues((w - 1) / 2, (h - 1) / 2, (w - 1) / 2, (h - 1) / 2);
  FClientMargins->SetValues((w - 1) / 2, (h - 1) / 2, (w - 1) / 2, (h - 1) / 2);
  Changed();
}

void TacHintImage::StreamChanged() {
  // Call this after filling ImageData. Unlike ImageChanged it leaves borders and margins alone.
  Decode();
  Changed();
}

void TacHintImage::Decode() {
  // An empty stream leaves the present Image in place.
  if (FImageData->Size() == 0) return;
  TPNGGraphic png;
  FImageData->SetPosition(0);
  // Decoding into a local picture means that bad data throws before FImage is changed.
  png.LoadFromStream(*FImageData);
  FImage->Assign(&png);
}

void TacHintImage::Changed() {
  // Notifications go straight to the collection. A template without one, such as the default or
  // one still being read, changes silently.
  if (FOwner && FOwner->Owner()) FOwner->Owner()->Changed();
}

// ---- Templates ----

TacHintTemplate::TacHintTemplate(TacHintTemplates* Collection)
    : FImageDefault(std::make_unique<TacHintImage>(this)),
      FImageRightTop(std::make_unique<TacHintImage>(this)),
      FImageLeftBottom(std::make_unique<TacHintImage>(this)),
      FImageRightBottom(std::make_unique<TacHintImage>(this)),
      FFont(std::make_unique<TFont>()),
      FOwner(Collection) {}

TacHintTemplate::~TacHintTemplate() = default;

TacHintImage* TacHintTemplate::GetImg(int Index) const {
  // These indexes differ from the order of pictures in the file, which is default, right top,
  // right bottom, left bottom.
  switch (Index) {
    case 0: return FImageDefault.get();
    case 1: return FImageLeftBottom.get();
    case 2: return FImageRightBottom.get();
    default: return FImageRightTop.get();
  }
}

// Copies the contents into the picture already owned; the pointer itself is not kept.
void TacHintTemplate::SetImg(int Index, TacHintImage* Value) { GetImg(Index)->Assign(Value); }

void TacHintTemplate::SetFont(TFont* Value) {
  FFont->Assign(Value);
  if (FOwner) FOwner->Changed();
}

bool TacHintTemplate::SingleImageUsed() const {
  // Only the lower-left picture is examined. When it is empty, saving writes the default picture
  // alone.
  return FImageLeftBottom->ImageData()->Size() == 0 && FImageLeftBottom->Image()->Empty();
}

void TacHintTemplate::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TacHintTemplate*>(Source);
  if (!s) return TPersistent::Assign(Source);
  for (int i = 0; i < 4; ++i) GetImg(i)->Assign(s->GetImg(i));
  HintAlign = s->HintAlign;
  FFont->Assign(s->FFont.get());
  Name = s->Name;
}

void TacHintTemplates::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TacHintTemplates*>(Source);
  if (!s) return TPersistent::Assign(Source);
  // Clearing the list first would destroy the source when a collection is assigned to itself.
  if (s == this) return;
  FItems.clear();
  for (const auto& t : s->FItems) Add()->Assign(t.get());
}

TacHintTemplate* TacHintTemplates::Add() {
  // The vector holds pointers, so templates handed out earlier keep their addresses as it grows.
  // The collection owns the new one, and adding it notifies nobody.
  FItems.push_back(std::make_unique<TacHintTemplate>(this));
  return FItems.back().get();
}

TacHintTemplate* TacHintTemplates::Adopt(std::unique_ptr<TacHintTemplate> Item) {
  // Item was built without a collection, so its contents are copied into a template that has this
  // one as owner; Item dies on return.
  TacHintTemplate* t = Add();
  t->Assign(Item.get());
  // The program's OnChange may free these templates with their component, or take the new one out.
  const TFreeWatch self(FLife);
  Changed();
  // Must come before FItems is touched, since the list goes with the collection.
  if (self.Gone()) return nullptr;
  // Compares addresses without following t, which may already be freed. A null result tells the
  // caller that the template did not survive the handler.
  for (const auto& i : FItems)
    if (i.get() == t) return t;
  return nullptr;
}

void TacHintTemplates::Changed() {
  if (OnChange) (void)OnChange(this);
}

// ---- The template file ----

void SaveHintTemplateToStream(TacHintTemplate* Template, TMemoryStream& Stream) {
  // A null template leaves the stream empty, and ReadHintTemplate rejects an empty stream.
  Stream.Clear();
  if (!Template) return;
  Stream.WriteBuffer(kSignature, 4);
  const char kind = '1';  // every template has its upper-right picture
  Stream.WriteBuffer(&kind, 1);
  TFont* f = Template->Font();
  // Negative colours are stored as 0, and the reader treats them the same way.
  WriteInt(Stream, f->Color() < 0 ? 0 : int32_t(f->Color()));
  WriteInt(Stream, f->Size());
  const TFontStyles st = f->Style();
  const uint8_t bits = uint8_t((st.Contains(fsBold) ? kStyleBold : 0) | (st.Contains(fsItalic) ? kStyleItalic : 0) |
                               (st.Contains(fsUnderline) ? kStyleUnderline : 0) |
                               (st.Contains(fsStrikeOut) ? kStyleStrikeOut : 0));
  Stream.WriteBuffer(&bits, 1);
  // Cut to the limit that the reader enforces, because a longer name would make the file
  // unreadable.
  const String name = f->Name().substr(0, kMaxHintFontName);
  WriteInt(Stream, int32_t(name.size()));
  Stream.WriteString(name);
  WritePicture(Stream, Template->ImageDefault());
  // The order must match ReadHintTemplate. A single-picture file simply ends after the default
  // picture.
  if (!Template->SingleImageUsed()) {
    WritePicture(Stream, Template->Img_RightTop());
    WritePicture(Stream, Template->Img_RightBottom());
    WritePicture(Stream, Template->Img_LeftBottom());
  }
}

void SaveHintTemplateToFile(TacHintTemplate* Template, const String& FileName) {
  if (FileExists(FileName)) DeleteFile(FileName);
  TMemoryStream s;
  SaveHintTemplateToStream(Template, s);
  s.SaveToFile(FileName);
}

namespace {
std::unique_ptr<TacHintTemplate> ReadHintTemplate(TStream& Stream) {
  // Reading starts at the beginning, wherever the caller left the stream.
  Stream.SetPosition(0);
  TemplateReader r(Stream);
  char sig[4] = {};
  if (r.Left() < 4) UnknownFormat();
  r.Bytes(sig, 4);
  if (std::memcmp(sig, kSignature, 4) != 0) UnknownFormat();
  // Built apart: a damaged file leaves the collection as it was.
  auto t = std::make_unique<TacHintTemplate>();
  const uint8_t kind = r.Byte();
  TFont* f = t->Font();
  const int32_t color = r.Int();
  f->SetColor(color < 0 ? 0 : color);
  const int32_t size = r.Int();
  // Negative sizes are accepted down to the same limit. Testing both ends avoids negating the
  // value, which would overflow for the lowest int32_t.
  if (size < -kMaxHintFontSize || size > kMaxHintFontSize) UnknownFormat();
  f->SetSize(size);
  const uint8_t bits = r.Byte();
  // Bits other than the four known styles are ignored.
  TFontStyles st;
  if (bits & kStyleBold) st.Include(fsBold);
  if (bits & kStyleItalic) st.Include(fsItalic);
  if (bits & kStyleUnderline) st.Include(fsUnderline);
  if (bits & kStyleStrikeOut) st.Include(fsStrikeOut);
  f->SetStyle(st);
  String name(size_t(r.Count(kMaxHintFontName)), '\0');
  if (!name.empty()) r.Bytes(name.data(), int64_t(name.size()));
  f->SetName(name);
  ReadPicture(r, t->ImageDefault());
  // Saved files carry '1' even with a single picture, so the bytes left decide. If anything
  // follows the default picture, it must hold three complete pictures or the file is rejected.
  if (kind == '1' && r.Left() > 0) {
    ReadPicture(r, t->Img_RightTop());
    ReadPicture(r, t->Img_RightBottom());
    ReadPicture(r, t->Img_LeftBottom());
  }
  return t;
}
}  // namespace

TacHintTemplate* LoadHintTemplateFromStream(TacHintTemplates& Templates, TStream& Stream) {
  // A damaged stream throws before Adopt runs. The result is null if the change handler removed
  // the template or freed the collection.
  return Templates.Adopt(ReadHintTemplate(Stream));
}

TacHintTemplate* LoadHintTemplateFromFile(TacHintTemplates& Templates, const String& FileName) {
  TMemoryStream s;
  s.LoadFromFile(FileName);
  auto t = ReadHintTemplate(s);
  // Named before the collection's change is told: its handler may free the collection.
  const String base = ExtractFileName(FileName);
  // The name ends at the first dot, so "Balloon.dark.dat" gives "Balloon". Without a dot, find
  // returns npos and the whole file name is used.
  t->Name = base.substr(0, base.find('.'));
  return Templates.Adopt(std::move(t));
}
