/*
 * Turns colours, fonts, pens, brushes, bitmaps and pictures into GDI objects and draws with them
 * through a canvas. Fonts, pens and brushes hold plain settings and build their GDI handle when it
 * is first asked for; a change drops the handle after the owning canvas has deselected it, and the
 * canvas selects the fresh ones before it draws. A bitmap owns its image and lends it to the
 * memory DC of its own canvas, so code that replaces, copies or encodes the image first detaches
 * it from that DC. A picture owns one graphic of whatever class and picks that class from tables,
 * shared under one lock, by class name, file extension or clipboard format.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/gdi/BmpFile.h"
#include "platform/win/Clipboard.h"

// ---- Colours ----

COLORREF ColorToRGB(TColor Color) {
  // A negative value is a system colour whose low byte is the GetSysColor index: 0xFF00000F gives
  // 15, COLOR_BTNFACE. Other values are already a COLORREF.
  if (Color < 0) return GetSysColor(Color & 0xFF);
  return COLORREF(Color);
}

namespace {

struct ColorName {
  TColor value;
  const char* name;
};

// Both lookups walk this table from the top, so if two names shared a value, ColorToIdent would
// answer the earlier one.
const ColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuBar, "clMenuBar"},
};

}  // namespace

bool IdentToColor(const String& Ident, int32_t& Color) {
  for (const ColorName& c : kColorNames)
    if (SameText(Ident, c.name)) {
      Color = c.value;
      return true;
    }
  return false;
}

bool ColorToIdent(int32_t Color, String& Ident) {
  for (const ColorName& c : kColorNames)
    if (c.value == Color) {
      Ident = c.name;
      return true;
    }
  return false;
}

// Tries a colour name, then "$" with hex digits, then a decimal number. "$FF00000F" becomes a
// negative TColor and so a system colour again. Only the numeric forms are trimmed; the name is
// compared as given.
TColor StringToColor(const String& S) {
  int32_t c;
  if (IdentToColor(S, c)) return c;
  const String t = Trim(S);
  if (!t.empty() && t[0] == '$') {
    uint64_t v = 0;
    // One "$" and at most eight digits, so that the value fits the 32 bits it is cast to below.
    if (t.size() < 2 || t.size() > 9) throw EConvertError(Format("'%s' is not a valid integer value", {S}));
    for (size_t i = 1; i < t.size(); ++i) {
      const char ch = char(std::tolower(static_cast<unsigned char>(t[i])));
      const int d = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
      if (d < 0) throw EConvertError(Format("'%s' is not a valid integer value", {S}));
      v = v * 16 + uint64_t(d);
    }
    return TColor(uint32_t(v));
  }
  return TColor(StrToInt(t));
}

String ColorToString(TColor Color) {
  String s;
  if (ColorToIdent(Color, s)) return s;
  // Eight digits after the "$" is a form StringToColor reads back to the same value, negative ones
  // included.
  return "$" + IntToHex(uint32_t(Color), 8);
}

void TGraphicsObject::Changed() {
  if (OnChange) (void)OnChange(this);
}

// ---- Fonts, pens, brushes ----
// A handle is rebuilt after a change. Listeners (the owning canvas) hear of
// the change first, so that the old handle is no longer selected when it is deleted.

TFont::TFont() = default;

TFont::~TFont() {
  if (FHandle) DeleteObject(FHandle);
}

// Builds the GDI font from the current settings at the first call after a change. The font object
// keeps ownership, so a caller must not delete the handle or hold it across a change.
HFONT TFont::Handle() {
  if (!FHandle) {
    LOGFONT lf;
    lf.lfHeight = FHeight;
    lf.lfWeight = FStyle.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = FStyle.Contains(fsItalic);
    lf.lfUnderline = FStyle.Contains(fsUnderline);
    lf.lfStrikeOut = FStyle.Contains(fsStrikeOut);
    lf.lfCharSet = FCharset;
    lf.lfPitchAndFamily = BYTE(FPitch);
    std::strncpy(lf.lfFaceName, FName.c_str(), LF_FACESIZE - 1);
    FHandle = CreateFontIndirect(&lf);
  }
  return FHandle;
}

void TFont::Modified() {
  HFONT old = FHandle;
  // Cleared before the listeners run: one that asks for Handle() then gets a font with the new
  // settings, not the one about to be deleted.
  FHandle = nullptr;
  Changed();
  if (old) DeleteObject(old);
}

void TFont::SetName(const String& Value) {
  if (Value.empty() || Value == FName) return;
  FName = Value;
  Modified();
}

void TFont::SetHeight(int Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  Modified();
}

// Height in pixels to size in points, 72 to the inch, with the sign turned. Height -13 at 96
// pixels per inch: n is 936, (936 + 48) / 96 is 10. A positive height gives a negative size.
int TFont::Size() const {
  // Rounded half away from zero, as MulDiv rounds.
  const int n = -FHeight * 72;
  return n >= 0 ? (n + PixelsPerInch / 2) / PixelsPerInch : -((-n + PixelsPerInch / 2) / PixelsPerInch);
}

// The reverse of Size, rounded the same way: 10 points at 96 pixels per inch is (960 + 36) / 72 =
// 13, stored as height -13.
void TFont::SetSize(int Value) {
  const int n = Value * PixelsPerInch;
  SetHeight(-(n >= 0 ? (n + 36) / 72 : -((-n + 36) / 72)));
}

void TFont::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  // The colour is no part of an HFONT, so the handle stays; TCanvas::RequireState sets it as the
  // text colour before drawing.
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Modified();
}

void TFont::SetCharset(TFontCharset Value) {
  if (Value == FCharset) return;
  FCharset = Value;
  Modified();
}

void TFont::SetPitch(TFontPitch Value) {
  if (Value == FPitch) return;
  FPitch = Value;
  Modified();
}

// Copies the settings and not the handle, so each font owns its own. The fields are set directly
// and one Modified follows, which tells listeners once instead of once per field.
void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    if (f == this) return;
    FName = f->FName;
    FHeight = f->FHeight;
    FColor = f->FColor;
    FStyle = f->FStyle;
    FCharset = f->FCharset;
    FPitch = f->FPitch;
    PixelsPerInch = f->PixelsPerInch;
    Modified();
    return;
  }
  TGraphicsObject::Assign(Source);
}

TPen::~TPen() {
  if (FHandle) DeleteObject(FHandle);
}

HPEN TPen::Handle() {
  if (!FHandle) {
    // Indexed by FStyle, so the entries must stay in the order of TPenStyle.
    static const int styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    // The colour is resolved here: a pen in a system colour keeps the shade of this moment until
    // its handle is rebuilt.
    FHandle = CreatePen(styles[FStyle], FWidth, ColorToRGB(FColor));
  }
  return FHandle;
}

void TPen::Modified() {
  HPEN old = FHandle;
  FHandle = nullptr;
  Changed();
  if (old) DeleteObject(old);
}

void TPen::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Modified();
}

void TPen::SetWidth(int Value) {
  // A negative width is ignored and the old one stays; 0 is accepted, GDI's pen of one pixel
  // whatever the scale.
  if (Value == FWidth || Value < 0) return;
  FWidth = Value;
  Modified();
}

void TPen::SetStyle(TPenStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Modified();
}

void TPen::SetMode(TPenMode Value) {
  if (Value == FMode) return;
  FMode = Value;
  // The mode is not part of the GDI pen, so the handle is kept and only the listener is told.
  Changed();
}

void TPen::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TPen*>(Source)) {
    if (p == this) return;
    FColor = p->FColor;
    FWidth = p->FWidth;
    FStyle = p->FStyle;
    FMode = p->FMode;
    Modified();
    return;
  }
  TGraphicsObject::Assign(Source);
}

TBrush::~TBrush() {
  if (FHandle) DeleteObject(FHandle);
}

HBRUSH TBrush::Handle() {
  if (!FHandle) {
    LOGBRUSH lb;
    lb.lbStyle = FStyle == bsClear ? BS_NULL : FStyle == bsSolid ? BS_SOLID : BS_HATCHED;
    lb.lbColor = ColorToRGB(FColor);
    // Relies on the enum order: the styles from bsHorizontal on must follow the HS_ constants,
    // which start with HS_HORIZONTAL as 0. The value is unused for solid and clear brushes.
    lb.lbHatch = FStyle > bsClear ? uintptr_t(FStyle - bsHorizontal) : 0;
    FHandle = CreateBrushIndirect(&lb);
  }
  return FHandle;
}

void TBrush::Modified() {
  HBRUSH old = FHandle;
  FHandle = nullptr;
  Changed();
  if (old) DeleteObject(old);
}

// Giving a clear brush a colour makes it solid, even when the colour is the one it already had;
// that is why the early return also looks at the style.
void TBrush::SetColor(TColor Value) {
  if (Value == FColor && FStyle != bsClear) return;
  FColor = Value;
  if (FStyle == bsClear) FStyle = bsSolid;
  Modified();
}

void TBrush::SetStyle(TBrushStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Modified();
}

void TBrush::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    if (b == this) return;
    FColor = b->FColor;
    FStyle = b->FStyle;
    Modified();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// ---- Canvas ----

TCanvas::TCanvas() {
  // Deselect before the object rebuilds its handle (see TFont::Modified).
  auto deselect = [this](TObject*) { Refresh(); };
  // The canvas relies on these three links: replacing one of the handlers would leave the old
  // handle selected in the DC at the moment Modified deletes it.
  FFont.OnChange = deselect;
  FPen.OnChange = deselect;
  FBrush.OnChange = deselect;
}

// Runs while the font, pen and brush members still exist; their destructors delete the handles
// afterwards, when the DC no longer holds them. The DC itself is left to whoever made it.
TCanvas::~TCanvas() { Refresh(); }

// Asks CreateHandle for a DC at first use. The answer can still be null, so callers test it or go
// through RequireState.
HDC TCanvas::Handle() {
  if (!FHandle) CreateHandle();
  return FHandle;
}

void TCanvas::SetHandle(HDC Value) {
  if (Value == FHandle) return;
  // The old DC gets stock objects back first, since it may live on without this canvas's font, pen
  // and brush. It is not deleted here.
  Refresh();
  FHandle = Value;
}

TPoint TCanvas::PenPos() {
  POINT p;
  if (!Handle() || !GetCurrentPositionEx(FHandle, &p)) return TPoint();
  return TPoint(p);
}

void TCanvas::Lock() {
  FLock.lock();
  // The count is changed only while the lock is held, here, in TryLock and in Unlock, which lowers
  // it before letting go.
  ++FLockCount;
}

void TCanvas::Unlock() {
  --FLockCount;
  FLock.unlock();
}

bool TCanvas::TryLock() {
  if (!FLock.try_lock()) return false;
  ++FLockCount;
  return true;
}

// Puts stock objects in place of the canvas's own, so that those may be deleted; GDI does not
// delete an object that is selected in a DC. It makes no DC when there is none, and RequireState
// selects the canvas's objects again at the next drawing.
void TCanvas::Refresh() {
  if (!FHandle) return;
  SelectObject(FHandle, GetStockObject(SYSTEM_FONT));
  SelectObject(FHandle, GetStockObject(BLACK_PEN));
  SelectObject(FHandle, GetStockObject(WHITE_BRUSH));
}

// Readies the DC for one drawing call. Everything is selected afresh each time, because any change
// of font, pen or brush ran Refresh and left stock objects in the DC. Throws when no DC can be
// had.
void TCanvas::RequireState() {
  if (!Handle()) throw EInvalidGraphicOperation("Canvas does not allow drawing");
  SelectObject(FHandle, FFont.Handle());
  SelectObject(FHandle, FPen.Handle());
  SelectObject(FHandle, FBrush.Handle());
  SetTextColor(FHandle, ColorToRGB(FFont.Color()));
  SetBkColor(FHandle, ColorToRGB(FBrush.Color()));
  // With a clear brush, text and the gaps of dashed lines leave what lies beneath them; otherwise
  // they are filled with the brush colour set above.
  SetBkMode(FHandle, FBrush.Style() == bsClear ? TRANSPARENT : OPAQUE);
}

// False tells the drawing method to return at once without touching a member. Without a handler
// drawing goes ahead.
bool TCanvas::Changing() {
  if (OnChanging) return OnChanging(this);
  return true;
}

// Drawing methods end with this call and hand its answer to their caller, so none of them reads a
// member after the handler ran.
bool TCanvas::Changed() {
  if (OnChange) return OnChange(this);
  return true;
}

// Answers -1 without a DC, and for a point GetPixel rejects, such as one outside the clip region.
// Reading needs no font, pen or brush, so RequireState is left out.
TColor TCanvas::Pixels(int X, int Y) {
  if (!Handle()) return -1;
  const COLORREF c = GetPixel(FHandle, X, Y);
  return c == CLR_INVALID ? -1 : TColor(c);
}

bool TCanvas::SetPixels(int X, int Y, TColor Value) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  SetPixel(FHandle, X, Y, ColorToRGB(Value));
  return Changed();
}

bool TCanvas::FillRect(const TRect& Rect) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  const RECT r = Rect;
  ::FillRect(FHandle, &r, FBrush.Handle());
  return Changed();
}

// Draws the one-pixel border with the brush, not the pen, and leaves the inside alone.
bool TCanvas::FrameRect(const TRect& Rect) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  const RECT r = Rect;
  ::FrameRect(FHandle, &r, FBrush.Handle());
  return Changed();
}

// Moving the pen position draws nothing, so no change events fire; without a DC the call is
// ignored instead of throwing.
void TCanvas::MoveTo(int X, int Y) {
  if (!Handle()) return;
  MoveToEx(FHandle, X, Y, nullptr);
}

// Draws from the current position, which then moves to X, Y; GDI leaves the end point itself
// undrawn.
bool TCanvas::LineTo(int X, int Y) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  ::LineTo(FHandle, X, Y);
  return Changed();
}

bool TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  ::Rectangle(FHandle, X1, Y1, X2, Y2);
  return Changed();
}

bool TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  ::Ellipse(FHandle, X1, Y1, X2, Y2);
  return Changed();
}

namespace {

// GDI wants one contiguous array of POINT, so each TPoint is converted into a new vector.
std::vector<POINT> ToPoints(const std::vector<TPoint>& Points) {
  std::vector<POINT> p;
  p.reserve(Points.size());
  for (const TPoint& t : Points) p.push_back(t);
  return p;
}

}  // namespace

bool TCanvas::Polygon(const std::vector<TPoint>& Points) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  const std::vector<POINT> p = ToPoints(Points);
  ::Polygon(FHandle, p.data(), int(p.size()));
  return Changed();
}

bool TCanvas::Polyline(const std::vector<TPoint>& Points) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  const std::vector<POINT> p = ToPoints(Points);
  ::Polyline(FHandle, p.data(), int(p.size()));
  return Changed();
}

bool TCanvas::TextOut(int X, int Y, const String& Text) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  ::TextOut(FHandle, X, Y, Text.data(), int(Text.size()));
  // The pen position is moved by hand to the right end of the text, so that output can go on from
  // there: text 35 wide written at X = 10 leaves it at 45.
  SIZE sz;
  GetTextExtentPoint32(FHandle, Text.data(), int(Text.size()), &sz);
  MoveToEx(FHandle, X + sz.cx, Y, nullptr);
  return Changed();
}

bool TCanvas::TextRect(const TRect& Rect, int X, int Y, const String& Text) {
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  const RECT r = Rect;
  // The text is cut at the rectangle in either case; the whole rectangle is filled with the
  // background colour first unless the brush is clear. Unlike TextOut, the pen position stays.
  const UINT options = ETO_CLIPPED | (FBrush.Style() != bsClear ? ETO_OPAQUE : 0);
  ExtTextOut(FHandle, X, Y, options, &r, Text.data(), int(Text.size()), nullptr);
  return Changed();
}

TSize TCanvas::TextExtent(const String& Text) {
  // Measuring depends on the font selected in the DC, so the canvas must be ready as for drawing.
  // This throws without a DC, but no change events fire.
  RequireState();
  SIZE sz;
  if (!GetTextExtentPoint32(FHandle, Text.data(), int(Text.size()), &sz)) return TSize();
  return TSize{sz.cx, sz.cy};
}

bool TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
  // Nothing to draw counts as success: true, and neither event fires.
  if (!Graphic || Graphic->Empty()) return true;
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  Graphic->Draw(this, Bounds(X, Y, Graphic->Width(), Graphic->Height()));
  return Changed();
}

bool TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic) {
  if (!Graphic || Graphic->Empty()) return true;
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  Graphic->Draw(this, Rect);
  return Changed();
}

bool TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  if (!Canvas) return true;
  if (!Changing()) return false;  // OnChanging may free the canvas
  RequireState();
  // The source canvas needs its DC too; for a bitmap's canvas this creates it and selects the
  // image. Differing sizes are stretched, and CopyMode is taken from the destination.
  Canvas->RequireState();
  StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->FHandle, Source.Left, Source.Top,
             Source.Width(), Source.Height(), CopyMode);
  return Changed();
}

TRect TCanvas::ClipRect() {
  RECT r{};
  // Without a DC the rectangle stays empty.
  if (Handle()) GetClipBox(FHandle, &r);
  return TRect(r);
}

// ---- Graphics ----

void TGraphic::LoadFromFile(const String& FileName) {
  // Other programs may go on reading the file but not write to it while it loads. LoadFromStream
  // is the concrete class's, which decides the format.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const String& FileName) {
  // The file is created before anything is written, so saving an empty TBitmap leaves a file of no
  // bytes, which loads as an empty bitmap again.
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
}

void TGraphic::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Changed();
}

// Setting it goes through Changed and so tells the listener, even when already set; clearing it is
// silent.
void TGraphic::SetModified(bool Value) {
  if (Value) {
    Changed();
  } else {
    FModified = false;
  }
}

void TGraphic::Changed() {
  // Set before the event, so that a listener already sees the graphic as modified.
  FModified = true;
  if (OnChange) (void)OnChange(this);
}

namespace {

// The registries are never destroyed: units unregister their classes from
// static destructors too, which may run after a function-local table's own.
std::mutex& RegistryLock() {
  // One mutex guards the three tables below. It is not recursive: code holding it must not call a
  // function that takes it, which is why RegisterFileFormat registers the class before it locks.
  static auto* m = new std::mutex();
  return *m;
}

std::map<String, const TGraphicClass*>& ClassRegistry() {
  // Keyed by lower-case class name. The pointers are not owned and must stay valid until
  // UnregisterGraphicClass takes them out.
  static auto* m = new std::map<String, const TGraphicClass*>();
  return *m;
}

struct FileFormat {
  String extension;  // lower case, no dot
  String description;
  const TGraphicClass* graphicClass;
};

std::vector<FileFormat>& FileFormats() {
  // Bitmaps are there from the start. The order of the entries is the order GraphicFilter lists
  // them in.
  static auto* formats = new std::vector<FileFormat>{{"bmp", "Bitmaps", GraphicClassOf<TBitmap>()}};
  return *formats;
}

std::vector<std::pair<UINT, const TGraphicClass*>>& ClipboardFormats() {
  using Table = std::vector<std::pair<UINT, const TGraphicClass*>>;
  static auto* formats = new Table{{CF_BITMAP, GraphicClassOf<TBitmap>()}};
  return *formats;
}

// Searched from the back, so the latest registration of a format wins and the earlier one returns
// if that is unregistered. The caller holds RegistryLock.
const TGraphicClass* ClipboardFormatClass(UINT Format) {
  const auto& formats = ClipboardFormats();
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (it->first == Format) return it->second;
  return nullptr;
}

}  // namespace

void RegisterGraphicClass(const TGraphicClass* GraphicClass) {
  if (!GraphicClass) return;
  std::lock_guard lock(RegistryLock());
  ClassRegistry()[LowerCase(GraphicClass->ClassName)] = GraphicClass;
}

const TGraphicClass* FindGraphicClass(const String& ClassName) {
  std::lock_guard lock(RegistryLock());
  // Answered without the table, so TBitmap is found without having been registered, even after
  // UnregisterGraphicClass, and no other class can take its name.
  if (SameText(ClassName, "TBitmap")) return GraphicClassOf<TBitmap>();
  auto it = ClassRegistry().find(LowerCase(ClassName));
  return it == ClassRegistry().end() ? nullptr : it->second;
}

// ---- Bitmaps ----

class TBitmapCanvas : public TCanvas {
 public:
  // Draws into the bitmap's image through a memory DC made at first use. GDI lets a bitmap be
  // selected in one DC at a time and will not delete a selected one, hence Detach and Attach
  // around whatever else uses the image.
  explicit TBitmapCanvas(TBitmap* Bitmap) : FBitmap(Bitmap) {}
  // The order matters: stock objects and the original bitmap go back into the DC, the handle is
  // cleared so that the base destructor's Refresh finds nothing, and then the DC is deleted.
  ~TBitmapCanvas() override {
    if (FDC) {
      Refresh();
      Detach();
      SetHandle(nullptr);
      DeleteDC(FDC);
    }
  }
  // Selects the DC's own bitmap back, so that the image can change or go.
  void Detach() {
    // FOriginal is set only while the image is selected, so a second call does nothing; SetSize
    // relies on that, detaching itself and again through Replace.
    if (FDC && FOriginal) {
      SelectObject(FDC, FOriginal);
      FOriginal = nullptr;
    }
  }
  // Each call must follow a Detach: with the image still selected, SelectObject would answer the
  // image itself and the DC's own bitmap would be lost from FOriginal. Does nothing before the DC
  // exists or while the bitmap is empty.
  void Attach() {
    if (FDC && FBitmap->Handle()) FOriginal = SelectObject(FDC, FBitmap->Handle());
  }

 protected:
  // The DC is made once and kept through changes of the image. For an empty bitmap it holds GDI's
  // one-pixel default, so drawing then succeeds without reaching an image.
  void CreateHandle() override {
    if (!FDC) {
      FDC = CreateCompatibleDC(nullptr);
      Attach();
    }
    SetHandle(FDC);
  }

 private:
  TBitmap* FBitmap;
  HDC FDC = nullptr;
  HGDIOBJ FOriginal = nullptr;
};

namespace {

int BitsOf(TPixelFormat f) {
  switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    // Takes in pf32bit and the formats without a depth of their own.
    default: return 32;
  }
}

// Default palettes: black and white; the 16 standard colours; a 6 x 6 x 6 colour
// cube followed by a grey ramp.
void DefaultPalette(TPixelFormat f, RGBQUAD* colors) {
  // An RGBQUAD holds blue, green, red. Formats other than these three leave colors untouched,
  // which NewImage counts on.
  if (f == pf1bit) {
    colors[0] = RGBQUAD{0, 0, 0, 0};
    colors[1] = RGBQUAD{255, 255, 255, 0};
  } else if (f == pf4bit) {
    static const COLORREF vga[16] = {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray,
                                     clSilver, clRed, clLime, clYellow, clBlue, clFuchsia, clAqua, clWhite};
    for (int i = 0; i < 16; ++i) colors[i] = RGBQUAD{GetBValue(vga[i]), GetGValue(vga[i]), GetRValue(vga[i]), 0};
  } else if (f == pf8bit) {
    int i = 0;
    // Levels are 51 apart (0 to 255) and blue runs fastest, so the entry for r, g, b is 36r + 6g +
    // b: pure red (5, 0, 0) is entry 180.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) colors[i++] = RGBQUAD{BYTE(b * 51), BYTE(g * 51), BYTE(r * 51), 0};
    // The cube took entries 0 to 215; the last 40 become greys from 6 (255 / 41) to 248 (40 * 255
    // / 41). Black and white are left out, being in the cube.
    for (int k = 0; i < 256; ++i, ++k) {
      const BYTE v = BYTE((k + 1) * 255 / 41);
      colors[i] = RGBQUAD{v, v, v, 0};
    }
  }
}

TPixelFormat FormatOf(HBITMAP bmp) {
  DIBSECTION ds;
  // GetObject fills a whole DIBSECTION only for a DIB section; a device-dependent bitmap gives a
  // shorter answer and is taken as 32 bits.
  if (GetObject(bmp, sizeof ds, &ds) != int(sizeof ds)) return pf32bit;
  switch (ds.dsBm.bmBitsPixel) {
    case 1: return pf1bit;
    case 4: return pf4bit;
    case 8: return pf8bit;
    // Both formats store 16 bits a pixel; the green mask tells them apart, six bits wide for
    // 5-6-5.
    case 16: return ds.dsBitfields[1] == 0x07E0 ? pf16bit : pf15bit;
    case 24: return pf24bit;
    default: return pf32bit;
  }
}

// Copies the shared area of two images (with withPalette, the colour table first).
void CopyPixels(HBITMAP from, HBITMAP to, int width, int height, bool withPalette = false) {
  // Neither bitmap may be selected in another DC meanwhile, so callers detach the canvases first.
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HGDIOBJ oa = SelectObject(a, from), ob = SelectObject(b, to);
  // With the colour table copied, palette indices keep their meaning. Without it BitBlt maps each
  // colour to the nearest one in the target's own palette.
  if (withPalette) {
    RGBQUAD colors[256];
    SetDIBColorTable(b, 0, GetDIBColorTable(a, 0, 256, colors), colors);
  }
  BitBlt(b, 0, 0, width, height, a, 0, 0, SRCCOPY);
  SelectObject(a, oa);
  SelectObject(b, ob);
  DeleteDC(a);
  DeleteDC(b);
}

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() {
  // The canvas goes first: its DC may still hold the image, which could not be deleted then.
  FCanvas.reset();
  if (FHandle) DeleteObject(FHandle);
}

// Makes a bottom-up image with the format's default palette, owned by the caller. A width or
// height of 0 or less gives null, meaning an empty bitmap and not a failure; real failure throws.
HBITMAP TBitmap::NewImage(int AWidth, int AHeight, TPixelFormat Format) const {
  if (AWidth <= 0 || AHeight <= 0) return nullptr;
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = AWidth;
  bi.bmiHeader.biHeight = AHeight;
  bi.bmiHeader.biBitCount = WORD(BitsOf(Format));
  if (Format == pf16bit) {
    // Without masks GDI reads 16 bits as 5-5-5, so the 5-6-5 layout has to be spelled out, in the
    // place where the palette would stand.
    bi.bmiHeader.biCompression = BI_BITFIELDS;
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(bi.bmiColors, masks, sizeof masks);
  }
  // Leaves the masks just written alone, as it fills palettes for 1, 4 and 8 bits only.
  DefaultPalette(Format, bi.bmiColors);
  HBITMAP h = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
  // SetSize and SetPixelFormat get here before they touch the old image, so a throw leaves the
  // bitmap as it was.
  if (!h) throw EInvalidGraphic("Out of system resources");
  return h;
}

// Takes ownership of NewHandle and deletes the old image, so the two must differ. The size is read
// back from the new image, both 0 when there is none, and an existing canvas goes on with it.
void TBitmap::Replace(HBITMAP NewHandle, TPixelFormat Format) {
  if (FCanvas) FCanvas->Detach();
  if (FHandle) DeleteObject(FHandle);
  FHandle = NewHandle;
  FPixelFormat = Format;
  BITMAP bm;
  if (FHandle && GetObject(FHandle, sizeof bm, &bm)) {
    FWidth = bm.bmWidth;
    FHeight = bm.bmHeight;
  } else {
    FWidth = FHeight = 0;
  }
  if (FCanvas) FCanvas->Attach();
  Changed();
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  AWidth = std::max(0, AWidth);
  AHeight = std::max(0, AHeight);
  if (AWidth == FWidth && AHeight == FHeight) return;
  HBITMAP h = NewImage(AWidth, AHeight, FPixelFormat);
  if (FCanvas) FCanvas->Detach();
  // Keeps the part both sizes share, from the top left: going from 100 x 50 to 60 x 80 copies 60 x
  // 50. The rest of the new image stays zero.
  if (h && FHandle) CopyPixels(FHandle, h, std::min(AWidth, FWidth), std::min(AHeight, FHeight));
  if (FHandle && !h) {
    // Empty now; the width or height stays as set.
    Replace(nullptr, FPixelFormat);
    FWidth = AWidth;
    FHeight = AHeight;
    return;
  }
  Replace(h, FPixelFormat);
  // Still no image, as for 40 x 0: Replace has set both sizes to 0, so those asked for are put
  // back. A later change of the height alone then finds the width.
  if (!h) {
    FWidth = AWidth;
    FHeight = AHeight;
  }
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == pfDevice) Value = pf32bit;
  if (Value == pfCustom) throw EInvalidGraphic("Invalid pixel format");
  if (Value == FPixelFormat) return;
  // Without an image the format is just remembered for the next one NewImage makes.
  if (!FHandle) {
    FPixelFormat = Value;
    Changed();
    return;
  }
  HBITMAP h = NewImage(FWidth, FHeight, Value);
  if (FCanvas) FCanvas->Detach();
  // The palette is not taken over: a lower depth gets the default colours, and the pixels are
  // matched to them.
  CopyPixels(FHandle, h, FWidth, FHeight);
  Replace(h, Value);
}

void TBitmap::SetAlphaFormat(TAlphaFormat Value) {
  if (Value == FAlphaFormat) return;
  // The pixels stay as they are; the setting decides how Draw reads the fourth byte of each.
  FAlphaFormat = Value;
  Changed();
}

// The address of a row, counted from the top; callers may write there, but that sets no modified
// flag and fires no event.
void* TBitmap::ScanLine(int Row) {
  if (!FHandle || Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation("Scan line index out of range");
  DIBSECTION ds;
  GetObject(FHandle, sizeof ds, &ds);
  // Rows are bottom-up, unless the handle given to SetHandle was a top-down DIB.
  const int index = ds.dsBmih.biHeight < 0 ? Row : FHeight - 1 - Row;
  // bmBits is the start of the row lowest in memory: of 10 bottom-up rows, row 0 lies 9 rows in.
  // bmWidthBytes includes the padding of each row.
  return static_cast<uint8_t*>(ds.dsBm.bmBits) + size_t(index) * size_t(ds.dsBm.bmWidthBytes);
}

// The bitmap takes ownership of Value and deletes the image it had. Any other kind of GDI object
// is refused before that. With null the pixel format is kept.
void TBitmap::SetHandle(HBITMAP Value) {
  if (Value == FHandle) return;
  if (Value && GetObjectType(Value) != OBJ_BITMAP) throw EInvalidGraphic("Bitmap image is not valid");
  Replace(Value, Value ? FormatOf(Value) : FPixelFormat);
}

// Hands the image to the caller, who must delete it from now on. It is out of the canvas's DC, so
// the caller can select it elsewhere; the pixel format stays for the next image.
HBITMAP TBitmap::ReleaseHandle() {
  if (FCanvas) FCanvas->Detach();
  HBITMAP h = FHandle;
  FHandle = nullptr;
  FWidth = FHeight = 0;
  Changed();
  return h;
}

// The canvas is made once and outlives changes of the image, so a pointer to it holds as long as
// the bitmap.
TCanvas* TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TBitmapCanvas>(this);
  return FCanvas.get();
}

TColor TBitmap::TransparentColor() const {
  // clDefault stands for the colour of the bottom left pixel, read afresh at each call; with no
  // image clDefault itself is answered.
  if (FTransparentColor != clDefault || !FHandle) return FTransparentColor;
  return const_cast<TBitmap*>(this)->Canvas()->Pixels(0, FHeight - 1);
}

void TBitmap::Assign(TPersistent* Source) {
  if (!Source) {
    Replace(nullptr, FPixelFormat);
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    if (b == this) return;
    // Set directly, not by the setters, so that no event fires before Replace fires the one for
    // the whole assignment.
    FAlphaFormat = b->FAlphaFormat;
    FTransparent = b->FTransparent;
    FTransparentColor = b->FTransparentColor;
    if (!b->FHandle) {
      Replace(nullptr, b->FPixelFormat);
      // The source may have a width or height without an image; Replace has just zeroed both here,
      // so they are copied after it.
      FWidth = b->FWidth;
      FHeight = b->FHeight;
      return;
    }
    HBITMAP h = NewImage(b->FWidth, b->FHeight, b->FPixelFormat);
    // The source's image must leave its own DC while CopyPixels selects it, and goes back right
    // after.
    if (b->FCanvas) b->FCanvas->Detach();
    CopyPixels(b->FHandle, h, b->FWidth, b->FHeight, true);
    if (b->FCanvas) b->FCanvas->Attach();
    Replace(h, b->FPixelFormat);
    return;
  }
  TGraphic::Assign(Source);
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!FHandle) return;
  HDC dst = ACanvas->Handle();
  HDC src = Canvas()->Handle();
  // Alpha counts only in 32-bit images. When it does, transparency by colour and the canvas's
  // CopyMode play no part.
  if (FPixelFormat == pf32bit && FAlphaFormat != afIgnored) {
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    if (FAlphaFormat == afPremultiplied) {
      AlphaBlend(dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), src, 0, 0, FWidth, FHeight, bf);
      return;
    }
    // Straight alpha: blend a premultiplied copy.
    TBitmap tmp;
    // GDI's AlphaBlend expects colours already multiplied by their alpha. That is done in a copy,
    // so this bitmap keeps its straight values.
    tmp.Assign(this);
    for (int y = 0; y < FHeight; ++y) {
      auto* p = static_cast<uint8_t*>(tmp.ScanLine(y));
      // Bytes are blue, green, red, alpha; the first three are scaled with rounding. Colour 200 at
      // alpha 128: (25600 + 127) / 255 = 100.
      for (int x = 0; x < FWidth; ++x, p += 4)
        for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
    AlphaBlend(dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), tmp.Canvas()->Handle(), 0, 0, FWidth,
               FHeight, bf);
    return;
  }
  if (FTransparent) {
    // Stretches like the others but skips the pixels of the transparent colour.
    TransparentBlt(dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), src, 0, 0, FWidth, FHeight,
                   ColorToRGB(TransparentColor()));
    return;
  }
  StretchBlt(dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), src, 0, 0, FWidth, FHeight, ACanvas->CopyMode);
}

namespace {

// Larger than any BMP the decoder accepts (2 GiB of pixels plus headers and palette).
constexpr int64_t kMaxBmpFileBytes = (int64_t(1) << 31) + 2048;

// The bytes of the BMP file whose header starts a run of Remaining bytes
// (the run may hold more after it): what its file header says when that fits.
int64_t BmpFileBytes(const uint8_t* Header, int64_t Remaining) {
  if (Remaining < int64_t(kBmpFileHeaderSize) || Header[0] != 'B' || Header[1] != 'M')
    throw EInvalidGraphic("Bitmap image is not valid");
  // Little-endian. The top byte is widened to unsigned first, as shifting a value of 128 or more
  // by 24 would overflow an int.
  const uint32_t fileSize = Header[2] | (Header[3] << 8) | (Header[4] << 16) | (uint32_t(Header[5]) << 24);
  // With 5000 bytes left, a stated size of 1078 is used; a stated 0 or 9000 falls back to all
  // 5000.
  const int64_t size = (fileSize > kBmpFileHeaderSize && fileSize <= Remaining) ? int64_t(fileSize) : Remaining;
  return std::min<int64_t>(size, kMaxBmpFileBytes);
}

}  // namespace

// Reads one BMP from the current position and leaves the stream behind it, when its header states
// a fitting size. A stream at its end makes the bitmap empty.
void TBitmap::LoadFromStream(TStream& Stream) {
  const int64_t remaining = Stream.Size() - Stream.Position();
  if (remaining <= 0) {
    Replace(nullptr, FPixelFormat);
    return;
  }
  uint8_t header[kBmpFileHeaderSize];
  if (remaining < int64_t(sizeof header) || Stream.Read(header, sizeof header) != int64_t(sizeof header))
    throw EInvalidGraphic("Bitmap image is not valid");
  // Bounded by what the stream still holds, so a wrong size in the header cannot ask for more
  // memory than that.
  const int64_t size = BmpFileBytes(header, remaining);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  std::memcpy(data.data(), header, sizeof header);
  const int64_t rest = size - int64_t(sizeof header);
  if (Stream.Read(data.data() + sizeof header, rest) != rest) throw EInvalidGraphic("Bitmap image is not valid");
  LoadFromBmpFile(data.data(), size);
}

void TBitmap::LoadFromBmpFile(const uint8_t* Data, int64_t Size) {
  // Decoded before anything is replaced, so data that fails to decode leaves the old image in
  // place.
  HBITMAP h = DecodeBmp(Data, size_t(Size), nullptr);
  if (!h) throw EInvalidGraphic("Bitmap image is not valid");
  Replace(h, FormatOf(h));
}

void TBitmap::SaveToStream(TStream& Stream) {
  // An empty bitmap writes no bytes, which LoadFromStream takes as empty again.
  if (!FHandle) return;
  std::vector<uint8_t> data;
  if (FCanvas) FCanvas->Detach();
  EncodeBmp(FHandle, data);
  // Back in the DC before the write, so that a failing stream leaves the canvas usable.
  if (FCanvas) FCanvas->Attach();
  Stream.WriteBuffer(data.data(), int64_t(data.size()));
}

// The counterpart of WriteData: a 32-bit byte count, then that many bytes of BMP, with 0 for an
// empty bitmap.
void TBitmap::ReadData(TStream& Stream) {
  uint32_t size = 0;
  Stream.ReadBuffer(&size, sizeof size);
  const int64_t at = Stream.Position();
  // Checked before any memory is taken and before the pointer into a memory stream is used.
  if (int64_t(size) > Stream.Size() - at) throw EInvalidGraphic("Bitmap image is not valid");
  if (!size) {
    Replace(nullptr, FPixelFormat);
    return;
  }
  // Stored data is always a BMP file, whatever a derived class reads from files;
  // one held in memory (a window definition's) is decoded where it lies.
  std::vector<uint8_t> copy;
  const uint8_t* data;
  if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream)) {
    data = memory->Memory() + at;
    // The bytes are decoded in place, so the stream is moved past them by hand; both branches end
    // right after the stored data, even if the BMP in it is shorter.
    Stream.Seek(size, soCurrent);
  } else {
    copy.resize(size);
    Stream.ReadBuffer(copy.data(), size);
    data = copy.data();
  }
  LoadFromBmpFile(data, BmpFileBytes(data, size));
}

void TBitmap::WriteData(TStream& Stream) {
  TMemoryStream data;
  // Named with its class so that a derived class's file format is not used: ReadData expects a
  // BMP. It goes to memory first because the length stands before the data.
  TBitmap::SaveToStream(data);
  const uint32_t size = uint32_t(data.Size());
  Stream.WriteBuffer(&size, sizeof size);
  if (size) Stream.WriteBuffer(data.Memory(), size);
}

// ---- Pictures ----

TPicture::~TPicture() = default;

void TPicture::Changed(TObject*) {
  if (OnChange) (void)OnChange(this);
}

void TPicture::Take(std::unique_ptr<TGraphic> Graphic) {
  FGraphic = std::move(Graphic);
  // Changes within the graphic now reach the picture's own OnChange, with the picture as sender.
  if (FGraphic) FGraphic->OnChange = [this](TObject* Sender) { Changed(Sender); };
  // Comes last, as the handler may free the picture; callers that go on afterwards must watch for
  // that, as Bitmap does. It fires for an empty picture too.
  Changed(this);
}

// Stores a copy, so Value stays the caller's. The copy is made by the class registered under
// Value's name and is complete before Take, so an unknown class or a failed Assign leaves the old
// graphic.
void TPicture::SetGraphic(TGraphic* Value) {
  if (!Value) {
    Take(nullptr);
    return;
  }
  if (Value == FGraphic.get()) return;
  const TGraphicClass* cls = FindGraphicClass(Value->ClassName());
  if (!cls) throw EInvalidGraphic(Format("Unknown picture class %s", {Value->ClassName()}));
  std::unique_ptr<TGraphic> g = cls->Create();
  g->Assign(Value);
  Take(std::move(g));
}

// Makes sure the picture holds a bitmap: another kind of graphic, or none, is replaced by an empty
// one and its content is lost. Answers null when the change handler freed the picture.
TBitmap* TPicture::Bitmap() {
  if (!dynamic_cast<TBitmap*>(FGraphic.get())) {
    const TFreeWatch self(Lifetime());
    Take(std::make_unique<TBitmap>());
    if (self.Gone()) return nullptr;
  }
  return static_cast<TBitmap*>(FGraphic.get());
}

void TPicture::Assign(TPersistent* Source) {
  if (!Source) {
    SetGraphic(nullptr);
  } else if (auto* p = dynamic_cast<TPicture*>(Source)) {
    SetGraphic(p->Graphic());
  } else if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(g);
  } else {
    TPersistent::Assign(Source);
  }
}

namespace {

String ExtensionOf(const String& FileName) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension, while
  // "a/b.tar.BMP" gives "bmp".
  if (dot == String::npos || (slash != String::npos && dot < slash)) return "";
  return LowerCase(FileName.substr(dot + 1));
}

}  // namespace

// Takes the extension in any case, with or without its dot. Null when no class is registered for
// it.
const TGraphicClass* TPicture::FileFormatForExtension(const String& Extension) {
  String ext = LowerCase(Extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::lock_guard lock(RegistryLock());
  for (const FileFormat& f : FileFormats())
    if (f.extension == ext) return f.graphicClass;
  return nullptr;
}

void TPicture::RegisterFileFormat(const String& Extension, const String& Description,
                                  const TGraphicClass* GraphicClass) {
  if (!GraphicClass) return;
  RegisterGraphicClass(GraphicClass);
  String ext = LowerCase(Extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::lock_guard lock(RegistryLock());
  auto& formats = FileFormats();
  // A later registration of an extension takes the earlier one's place.
  formats.erase(std::remove_if(formats.begin(), formats.end(), [&](const FileFormat& f) { return f.extension == ext; }),
                formats.end());
  formats.push_back(FileFormat{ext, Description, GraphicClass});
}

// Takes the class out of all three tables, under every name, extension and clipboard format it
// has, so that later lookups no longer reach its pointer. Pictures already holding such a graphic
// keep it.
void TPicture::UnregisterGraphicClass(const TGraphicClass* GraphicClass) {
  std::lock_guard lock(RegistryLock());
  auto& formats = FileFormats();
  formats.erase(std::remove_if(formats.begin(), formats.end(),
                               [&](const FileFormat& f) { return f.graphicClass == GraphicClass; }),
                formats.end());
  auto& classes = ClassRegistry();
  for (auto it = classes.begin(); it != classes.end();) it = it->second == GraphicClass ? classes.erase(it) : ++it;
  auto& clip = ClipboardFormats();
  clip.erase(std::remove_if(clip.begin(), clip.end(), [&](const auto& f) { return f.second == GraphicClass; }),
             clip.end());
}

void TPicture::RegisterClipboardFormat(UINT Format, const TGraphicClass* GraphicClass) {
  std::lock_guard lock(RegistryLock());
  ClipboardFormats().emplace_back(Format, GraphicClass);
}

bool TPicture::SupportsClipboardFormat(UINT Format) {
  std::lock_guard lock(RegistryLock());
  return ClipboardFormatClass(Format) != nullptr;
}

void TPicture::LoadFromClipboardFormat(UINT Format, HANDLE Data, HANDLE Palette) {
  const TGraphicClass* cls = nullptr;
  {
    // Held for the lookup alone: the class's own code runs below, and could not use the registry
    // while the lock is taken.
    std::lock_guard lock(RegistryLock());
    cls = ClipboardFormatClass(Format);
  }
  if (!cls) throw EInvalidGraphic("Unsupported clipboard format");
  std::unique_ptr<TGraphic> g = cls->Create();
  g->LoadFromClipboardFormat(Format, Data, Palette);
  Take(std::move(g));
}

void TGraphic::LoadFromClipboardFormat(UINT, HANDLE, HANDLE) {
  // A graphic class without clipboard support of its own ends here; TBitmap overrides both
  // directions.
  throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(UINT&, HANDLE&, HANDLE&) { throw EInvalidGraphic("Unsupported clipboard format"); }

void TBitmap::LoadFromClipboardFormat(UINT Format, HANDLE Data, HANDLE) {
  std::vector<uint8_t> file;
  // The format is checked first, since Data is an HBITMAP only for CF_BITMAP. Going through a BMP
  // file in memory gives the bitmap an image of its own, and Data is not taken over.
  if (Format != CF_BITMAP || !EncodeBmp(static_cast<HBITMAP>(Data), file))
    throw EInvalidGraphic("Unsupported clipboard format");
  TMemoryStream stream;
  stream.WriteBuffer(file.data(), int64_t(file.size()));
  stream.SetPosition(0);
  TBitmap::LoadFromStream(stream);
}

void TBitmap::SaveToClipboardFormat(UINT& Format, HANDLE& Data, HANDLE& Palette) {
  std::vector<uint8_t> file;
  if (FCanvas) FCanvas->Detach();
  const bool encoded = FHandle && EncodeBmp(FHandle, file);
  if (FCanvas) FCanvas->Attach();
  if (!encoded) throw EInvalidGraphic("Bitmap image is not valid");
  Format = CF_BITMAP;
  // A second image, made from the encoded bytes: the receiver gets this one and the bitmap keeps
  // its own.
  Data = DecodeBmp(file.data(), file.size(), nullptr);
  Palette = nullptr;
}

// The extension alone picks the class, not the content. The new graphic is loaded before Take, so
// a failing file leaves the old one.
void TPicture::LoadFromFile(const String& FileName) {
  const String ext = ExtensionOf(FileName);
  const TGraphicClass* cls = FileFormatForExtension(ext);
  if (!cls) throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", {ext}));
  std::unique_ptr<TGraphic> g = cls->Create();
  g->LoadFromFile(FileName);
  Take(std::move(g));
}

void TPicture::SaveToFile(const String& FileName) {
  // Written in the format of the graphic held, whatever extension FileName has. An empty picture
  // creates no file.
  if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromStream(const String& GraphicClassName, TStream& Stream) {
  const TGraphicClass* cls = FindGraphicClass(GraphicClassName);
  if (!cls) throw EInvalidGraphic(Format("Unknown picture class %s", {GraphicClassName}));
  std::unique_ptr<TGraphic> g = cls->Create();
  g->LoadFromStream(Stream);
  Take(std::move(g));
}

void TPicture::ReadData(TStream& Stream) {
  // Stored as one length byte, the class name, then the data that class wrote: "TBitmap" starts
  // with 7. Length 0 means an empty picture and nothing follows.
  uint8_t len = 0;
  Stream.ReadBuffer(&len, 1);
  String name(len, '\0');
  if (len) Stream.ReadBuffer(name.data(), len);
  if (name.empty()) {
    Take(nullptr);
    return;
  }
  const TGraphicClass* cls = FindGraphicClass(name);
  if (!cls) throw EInvalidGraphic(Format("Unknown picture class %s", {name}));
  std::unique_ptr<TGraphic> g = cls->Create();
  g->ReadData(Stream);
  Take(std::move(g));
}

void TPicture::WriteData(TStream& Stream) {
  const String name = FGraphic ? FGraphic->ClassName() : String();
  // The length has one byte, so a name is cut at 255 characters; an empty picture writes just the
  // 0 that ReadData looks for.
  const uint8_t len = uint8_t(std::min<size_t>(name.size(), 255));
  Stream.WriteBuffer(&len, 1);
  Stream.WriteBuffer(name.data(), len);
  if (FGraphic) FGraphic->WriteData(Stream);
}

// The filter text for a file dialog. With bitmaps alone it is "Bitmaps (*.bmp)|*.bmp"; with
// several formats an "All" entry joining their masks with semicolons comes first. A null class
// means every format.
String GraphicFilter(const TGraphicClass* GraphicClass) {
  std::vector<FileFormat> formats;
  {
    // The entries are copied out, so the text is put together without holding the lock.
    std::lock_guard lock(RegistryLock());
    for (const FileFormat& f : FileFormats())
      if (!GraphicClass || f.graphicClass == GraphicClass) formats.push_back(f);
  }
  String all, parts;
  for (const FileFormat& f : formats) {
    const String mask = "*." + f.extension;
    all += (all.empty() ? "" : ";") + mask;
    parts += "|" + f.description + " (" + mask + ")|" + mask;
  }
  if (formats.size() > 1) return "All (" + all + ")|" + all + parts;
  // Each part starts with "|"; for a single format the leading one is dropped here, and no format
  // at all gives an empty text.
  return parts.empty() ? String() : parts.substr(1);
}

// The extension registered first among those the class still has, without a dot; empty when it has
// none.
String GraphicExtension(const TGraphicClass* GraphicClass) {
  std::lock_guard lock(RegistryLock());
  for (const FileFormat& f : FileFormats())
    if (f.graphicClass == GraphicClass) return f.extension;
  return "";
}
