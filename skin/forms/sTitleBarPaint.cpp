// Title-bar items as the form's provider draws them: the skin section of each
// item, its background by state, picture, caption with glow and drop-down
// arrow, into the provider's painted image or into an item's own picture; and
// the provider's side of the bar: its rectangle, hit codes and paint order.

#include <algorithm>
#include <utility>

#include "skin/controls/acSBUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {

constexpr int kArrowSize = 5;   // drop-down arrow at 100 %
constexpr TColor kNoColor = TColor(0x1FFFFFFF);

// A pixel size at the skin's scale: 5 stays 5 at 100 and becomes 10 at 200. A percentage of zero
// or less counts as 100.
int Scaled(TsSkinProvider* sp, int Value) {
  const int pct = sp->SkinData() ? sp->SkinData()->ScalePercent : 100;
  return MulDivRound(Value, pct > 0 ? pct : 100, 100);
}

// The section's state k of an item's state: within the section's states and 2.
int ItemSectionState(const TacSkinRecords* s, int Section, int State) {
  // A section with 2 states gives state 1 for a pressed item (State 2), and one with no states
  // gives 0, so the result never goes negative.
  return std::max(0, std::min({State, s->gd[size_t(Section)].States - 1, 2}));
}

// Section Section behind an item at R of T; P is R's place in the parent background Parent.
void PaintItemBg(const TacSkinRecords* s, int Section, TBitmap* T, TBitmap* Parent, const TPoint& P, const TRect& R,
                 int State) {
  if (!s || !s->IsValidSkinIndex(Section) || R.Width() <= 0 || R.Height() <= 0) return;
  const TsGeneralData& g = s->gd[size_t(Section)];
  const int k = std::max(0, std::min({State, g.States, 2}));
  const bool mask = s->IsValidImgIndex(g.BorderIndex);
  // Two ways to paint: a section that is fully transparent in this state, and has no border mask
  // to draw, goes through the device context with the parent as its background. The others are
  // painted into the 32-bit bitmap directly.
  const bool throughDC =
      g.Props[size_t(k)].Transparency == 100 &&
      (!mask || (State == 0 && (s->ma[size_t(g.BorderIndex)].DrawMode & 2) != 0));
  if (throughDC) {
    TCacheInfo ci;
    MakeCacheInfo(Parent, 0, 0, ci);
    PaintSectionToDC(Section, ci, s, T->Canvas()->Handle(), P, R, k);
  } else {
    PaintSectionToBitmap32(Section, k, s, T, P, R);
  }
}

// What one item is drawn with: its section, state, colours and glow.
struct ItemPaint {
  // Filled once by DrawTitleItem after it has settled section, state and colours for the item's
  // style. PaintItemContent takes them as they are; the pointers are borrowed for that one call.
  TsSkinProvider* sp;
  const TacSkinRecords* s;
  TacTitleBarItem* item;
  TBitmap* T;
  int section;
  int state;
  TColor color;
  int glowSize;
  TColor glowColor;
  bool enabled;
};

// Whether the title picture's canvas still lives.
[[nodiscard]] bool PaintItemContent(ItemPaint& p, TRect R) {
  // Lays out picture, caption and arrow from left to right: all widths are measured first, since
  // the alignment needs their sum, then x moves on past each part as it is drawn.
  TacTitleBarItem* it = p.item;
  TsTitleBar* bar = it->Bar();
  TBitmap* T = p.T;
  const int spacing = it->Spacing();
  TSize c{0, 0};
  if (!it->Caption().empty()) MeasureTextWithFont(T->Canvas()->Font()->Handle(), it->Caption(), DT_SINGLELINE, c, 0, false);
  // The arrow takes twice its scaled size, 10 pixels at 100 %, and only buttons and menu items
  // with a drop-down menu get one. Zero means no arrow further down.
  const int a = (it->Style() == bsButton || it->Style() == bsMenu) && it->DropdownMenu() ? 2 * Scaled(p.sp, kArrowSize) : 0;

  // The picture of the state.
  int index = it->ImageIndex();
  if (p.enabled) {
    if (p.state == 1) index = it->HotImageIndex();
    else if (p.state == 2) index = it->PressedImageIndex();
  } else {
    index = it->DisabledImageIndex();
  }
  // A state without a picture of its own falls back to the normal one.
  if (index < 0) index = it->ImageIndex();
  TColor tint = clNone;
  TsSkinManager* sm = p.sp->Manager();
  // Only the normal state is tinted, so the picture regains its own colours when hot or pressed.
  // The tint is the colour of the item's section, of the title if that is not valid, or white if
  // neither is.
  if (p.state == 0 && sm && sm->Effects.DiscoloredGlyphs()) {
    const int ts = p.s->IsValidSkinIndex(p.section) ? p.section : p.sp->FTitleSkinIndex;
    tint = p.s->IsValidSkinIndex(ts) ? p.s->gd[size_t(ts)].Props[0].Color : TColor(0xFFFFFF);
  }
  TCustomImageList* images = bar ? bar->Images() : nullptr;
  const bool listImage = images && index >= 0 && index < images->Count();
  const bool hasCaption = !it->Caption().empty();
  // The width the picture takes, with the gap to the caption only if there is a caption. A glyph
  // holds NumGlyphs pictures side by side, so one cell counts: 48 pixels with 3 glyphs give 16.
  int g = 0;
  if (listImage)
    g = images->Width() + (hasCaption ? spacing : 0);
  else if (!it->Glyph()->Empty())
    g = it->Glyph()->Width() / std::max(1, it->NumGlyphs()) + (hasCaption ? spacing : 0);

  int x = R.Left;
  switch (it->Alignment()) {
    case taLeftJustify: x = R.Left + it->IntXMargin() + (bar ? bar->ItemsMargin : 3); break;
    case taRightJustify: x = R.Left + it->Width() - g - c.cx - a - 2 * spacing; break;
    // An item 100 wide with g = 20, a caption of 40, no arrow and spacing 4 starts at (100 - 64) /
    // 2 = 18. Aligned right, the same item starts at 100 - 20 - 40 - 8 = 32.
    case taCenter: x = R.Left + (it->Width() - (g + c.cx + a + spacing)) / 2; break;
  }
  if (listImage) {
    const int y = R.Top + (it->Height() - images->Height()) / 2;
    // Only the alpha list takes the tint. Other image lists draw their pictures in their own
    // colours.
    if (dynamic_cast<TsAlphaImageList*>(images)) {
      TSize cell{0, 0};
      DrawAlphaListImage(images, T, x, y, cell, false, 1, 0, tint == clNone ? kNoColor : tint, 0, index);
    } else {
      images->Draw(T->Canvas(), x, y, index, true);
    }
    x += (hasCaption ? spacing : 0) + images->Width();
  } else if (!it->Glyph()->Empty()) {
    TBitmap* gl = it->Glyph();
    const int gw = gl->Width() / std::max(1, it->NumGlyphs()), gh = gl->Height();
    const int y = R.Top + (it->Height() - gh) / 2;
    if (gl->PixelFormat() == pf32bit) {
      // The source rectangle includes its last column and row, hence the - 1. Just the first glyph
      // of the strip is drawn, whatever the state.
      BlendBitmapRect(T, gl, 0, TPoint(x, y), TRect(0, 0, gw - 1, gh - 1));
    } else {
      // Keyed by its top-left pixel.
      gl->SetTransparent(true);
      gl->SetTransparentColor(gl->Canvas()->Pixels(0, 0));
      if (!T->Canvas()->Draw(x, y, gl)) return false;  // the title picture's change events freed it
    }
    x += gw + (hasCaption ? spacing : 0);
  }

  // The flags hold no DT_VCENTER, so the top edge does the centring: a text 14 high in an item 20
  // high starts 3 pixels down.
  TRect tr(x, R.Top + (it->Height() - c.cy) / 2, R.Right, R.Bottom + c.cy);
  constexpr UINT kFlags = DT_SINGLELINE | DT_END_ELLIPSIS;
  if (hasCaption) {
    // The glow goes first so that the caption lies on top of it.
    if (p.glowSize != 0)
      DrawTextWithGlow(T, it->Caption(), tr, it->FontData()->GlowMask, p.glowColor, p.glowSize, 15, kFlags);
    if (it->FontData()->UseSysColor() && p.s->IsValidSkinIndex(p.section)) {
      DrawSkinTextToBitmap(T, it->Caption(), true, p.s, p.state, p.section, kFlags, tr);
    } else {
      DrawTextToBitmap32(T, it->Caption(), true, false, ColorToRGB(p.color), kFlags, tr);
    }
  }
  if (a != 0) {
    // Without a caption c.cx is 0 and the arrow follows the picture, one spacing on.
    const TRect ar(tr.Left + c.cx + spacing, R.Top, tr.Left + c.cx + spacing + a, R.Bottom);
    // The arrow matches the caption: the section's font colour for the state, or else the canvas
    // font's colour, which DrawTitleItem set before the call.
    const TColor col = it->FontData()->UseSysColor() && p.s->IsValidSkinIndex(p.section)
                           ? p.s->gd[size_t(p.section)].Props[size_t(ItemSectionState(p.s, p.section, p.state))].FontColor.Color
                           : T->Canvas()->Font()->Color();
    PaintArrow(T, TColor(0xFF000000u | uint32_t(ColorToRGB(col))), kNoColor, ar, 3, ArrowLineWidth, 0, 0,
               p.s->CommonSkinData.ArrowStyle);
  }
  return true;
}

}  // namespace

// ---- The provider's side ----

void TsSkinProvider::UpdateTitleBar() {
  // The bar is looked up once and then kept. The loop below can run again at any time: it keeps
  // each item's Data and renews its section index and drawing handler.
  if (!FTitleBar && Form) FTitleBar = FindTitleBar(Form);
  if (!FTitleBar) return;
  const TacSkinRecords* s = Skin();
  TacTitleItems* items = FTitleBar->Items();
  for (int i = 0; i < items->Count(); ++i) {
    TacTitleBarItem* it = items->Items(i);
    if (!it->Data) it->Data = std::make_unique<TacItemData>();
    int index = s && !it->SkinSection().empty() ? s->GetSkinIndex(it->SkinSection()) : -1;
    // An empty or unknown section name falls back to the skin's standard section for the style.
    // Other styles, and every item while there is no skin, get -1, which DrawTitleItem accepts as
    // "no section".
    if (s && !s->IsValidSkinIndex(index)) {
      switch (it->Style()) {
        case bsButton: index = s->ConstData.Sections[ssTBBtn]; break;
        case bsMenu: index = s->ConstData.Sections[ssTBMenuBtn]; break;
        case bsTab: index = s->ConstData.Sections[ssTBTab]; break;
        default: index = -1; break;
      }
    }
    it->Data->SkinIndex = index;
    // The fade that draws looks after itself (TacItemAnimation::MakeImg).
    it->OnInternalDraw = [this](TacTitleBarItem* Item, const TRect& R, TBitmap* Bmp) {
      return (void)DrawTitleItem(Item, R, Bmp);
    };
  }
}

// Draws one item at RIn of Bmp, which is either the provider's painted image or a fade's own
// picture. The style decides background, colours and the rectangle left for the content;
// PaintItemContent draws the content, and the program's OnDrawItem comes last. False means
// something it draws with may be gone, so the caller must stop; an item with nothing to draw
// returns true.
bool TsSkinProvider::DrawTitleItem(TacTitleBarItem* Item, const TRect& RIn, TBitmap* Bmp) {
  const TacSkinRecords* s = Skin();
  if (!Item || !Item->Data || !s || !Bmp || Item->Data->SkinIndex >= int(s->gd.size())) return true;
  int sec = Item->Data->SkinIndex;
  const bool enabled = Item->Enabled() && Form->Enabled();
  std::unique_ptr<TBitmap> copy;
  TBitmap* T = Bmp;
  // A disabled item is drawn in full on a copy, which is blended back at half strength at the end.
  // Bmp keeps its untouched background for that blend.
  if (!enabled) {
    copy = std::make_unique<TBitmap>();
    copy->Assign(Bmp);
    T = copy.get();
  }
  // Sizes not measured yet are worked out here, since the tab's layout below relies on
  // ContentSize.
  if (Item->ContentSize().cx == 0 && Item->ContentSize().cy == 0) Item->UpdateSize(!Item->AutoSize());
  TacFontData* fd = Item->FontData();
  if (fd->UsedFont->Height() == 0 || Item->Caption().empty()) Item->InitFont();
  T->Canvas()->Font()->Assign(fd->UsedFont.get());
  int state = s->IsValidSkinIndex(sec) ? std::min({Item->State(), s->gd[size_t(sec)].States - 1, 2}) : 0;
  state = std::max(0, state);
  auto sectionColor = [&](int Sec, int St) {
    return s->gd[size_t(Sec)].Props[size_t(ItemSectionState(s, Sec, St))].FontColor.Color;
  };
  TColor color = fd->Font()->Color();
  if (fd->UseSysColor() && s->IsValidSkinIndex(sec)) color = sectionColor(sec, state);
  int glowSize = 0;
  TColor glowColor = 0;
  // The item's own glow settings win unless it asks for the skin's. Without a valid section the
  // skin's glow stays 0, which draws none.
  if (!fd->UseSysGlowing()) {
    glowSize = fd->GlowSize();
    glowColor = fd->GlowColor();
  } else if (s->IsValidSkinIndex(sec)) {
    const TsGenState& g = s->gd[size_t(sec)].Props[size_t(ItemSectionState(s, sec, state))];
    glowSize = std::min(48, g.GlowSize);
    glowColor = g.GlowColor;
  }
  TBitmap* image = FCommonData->FCacheBmp.get();
  TRect R = RIn;
  // A picture of its own starts out fully transparent, so a layered window shows only what is
  // drawn here. The provider's image already holds the title and must not be cleared.
  if (Bmp != image) FillRect32(T, R, 0, 0);
  const int barH = FTitleBar ? FTitleBar->BarRect().Height() : R.Height();

  switch (Item->Style()) {
    case bsButton:
    case bsInfo:
      PaintItemBg(s, sec, T, Bmp, R.TopLeft(), R, Item->State());
      if (Item->SkinSection().empty() && Item->State() == 0) {
        // Without a section of its own the item takes the title's look.
        const int ts = FTitleSkinIndex;
        state = FormActive ? 1 : 0;
        const bool titleValid = s->IsValidSkinIndex(ts);
        color = fd->UseSysColor() && titleValid ? sectionColor(ts, state) : fd->Font()->Color();
        glowSize = 0;
        if (fd->UseSysGlowing() && titleValid) {
          const TsGenState& g = s->gd[size_t(ts)].Props[size_t(ItemSectionState(s, ts, state))];
          glowSize = g.GlowSize;
          glowColor = g.GlowColor;
        }
        // The content is drawn with the title's section too, so the skin's caption and arrow
        // colours come from there.
        sec = ts;
      }
      break;
    case bsMenu:
      if (!s->IsValidSkinIndex(sec)) {
        // In a low bar the button shrinks from below: with a bar 20 high and an item 20 high, 20 <
        // 22, so the button becomes 18 high.
        if (barH < Item->Height() + 2) R.Bottom = R.Top + barH - 2;
        if (TBitmap* def = Item->DefaultMenuBtn()) {
          // The default picture holds three frames side by side for normal, hot and pressed. At 90
          // pixels wide, state 1 takes columns 30 to 60.
          const int fw = def->Width() / 3;
          const int f = std::min(Item->State(), 2);
          PaintDefaultMenuButton(T, def, R, TRect(8, 2, 8, 4), TRect(f * fw, 0, (f + 1) * fw, def->Height()));
        }
        if (fd->UseSysColor()) color = 0xFFFFFF;
        if (fd->UseSysGlowing()) {
          glowSize = 2;
          glowColor = 0x0E5A8D;
        }
      } else {
        // The parent is the provider's image at the item's place in the title, not R's corner. In
        // a fade's picture R starts at 0, 0, and the background must still come from where the
        // item lies.
        PaintItemBg(s, sec, T, image, Item->Rect.TopLeft(), R, Item->State());
      }
      break;
    case bsTab:
      // A tab's content knows only normal and hot, while its background below still gets the full
      // state.
      state = std::min(Item->State(), 1);
      // A tab shrinks from above and keeps its bottom edge, the opposite of the menu button.
      if (barH < Item->Height() + 2) R.Top = R.Bottom - barH + 2;
      if (s->IsValidSkinIndex(sec)) {
        // A tab that is not down starts 2 pixels lower, so the one that is down stands out above
        // it.
        if (!Item->Down()) R.Top += 2;
        PaintItemBg(s, sec, T, Bmp, R.TopLeft(), R, Item->State());
        if (fd->UseSysGlowing()) {
          const TsGenState& g = s->gd[size_t(sec)].Props[size_t(ItemSectionState(s, sec, std::min(state, 2)))];
          glowSize = std::min(48, g.GlowSize);
          glowColor = g.GlowColor;
        }
      }
      // Only after the background is painted does R narrow to the content. With R 100 wide and
      // content of 59, it starts (100 - 59 - 1) / 2 = 20 pixels in and is 59 wide.
      R.Left += (R.Width() - Item->ContentSize().cx - 1) / 2;
      R.Right = R.Left + Item->ContentSize().cx;
      break;
    default:
      state = FormActive ? 1 : 0;
      break;
  }
  // This has to come before PaintItemContent, which reads the colour back for the arrow.
  T->Canvas()->Font()->SetColor(color);
  ItemPaint p{this, s, Item, T, sec, state, color, glowSize, glowColor, enabled};
  if (!PaintItemContent(p, R)) return false;
  if (Item->OnDrawItem) {
    // The handler is the program's code and may free the provider or the bitmap, so both are
    // watched and nothing is read after either went. It gets the full RIn and Bmp itself, not the
    // narrowed R or the disabled item's copy.
    const TFreeWatch self(this), picture(Bmp->Lifetime());
    TacTitleItemDrawData d{RIn, Bmp};
    if (!Item->OnDrawItem(Item, d) || self.Gone() || picture.Gone()) return false;
  }
  // 127 of 255 lets about half of the background through, which gives the disabled look.
  if (!enabled && RIn.Width() > 0 && RIn.Height() > 0)
    BlendBitmapRect(Bmp, T, 127, RIn.TopLeft(), TRect(RIn.Left, RIn.Top, RIn.Right - 1, RIn.Bottom - 1));
  return true;
}

// ---- Layout, paint order and hit codes seen from the provider ----

void LayoutTitleBar(TsSkinProvider* sp, int FullRight, int ButtonsLeft) {
  TsTitleBar* bar = sp->TitleBar();
  if (!bar) return;
  bar->FFullRight = FullRight;
  int left = sp->FIconRect.Right;
  // A gap of 6 after the icon is added once, and only if a visible item is aligned left and would
  // otherwise touch it.
  if (sp->FIconRect.Width() > 0)
    for (int i = 0; i < bar->Items()->Count(); ++i)
      if (bar->Items()->Items(i)->Visible() && bar->Items()->Items(i)->Align() == tbaLeft) {
        left += 6;
        break;
      }
  // The bar ends 6 pixels before the title buttons: ButtonsLeft of 300 gives a right edge of 294.
  // The rectangle is set before CalcSizes, which gets no arguments and so has to find it in the
  // bar.
  bar->FBarRect = TRect(left, sp->TitleButtonsTop(), ButtonsLeft - 6, sp->FHeaderHeight);
  bar->FBarVCenter = sp->VCenter;
  bar->CalcSizes();
}

bool PaintTitleBarItems(TsSkinProvider* sp, int W) {
  TsTitleBar* bar = sp->TitleBar();
  TBitmap* img = sp->SkinData()->FCacheBmp.get();
  if (!bar || !img) return true;
  TacTitleItems* items = bar->Items();
  auto pressedTab = [](TacTitleBarItem* it) { return it->Style() == bsTab && it->Down(); };
  const TFreeWatch image(img->Lifetime());
  // The first pass draws everything but the tabs that are down, the second just those, so they
  // overlap their neighbours. Going backwards puts an earlier item over a later one.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = items->Count() - 1; i >= 0; --i) {
      TacTitleBarItem* it = items->Items(i);
      // Items that reach the left edge or the width W do not fit the title and are left out whole.
      if (!it->Visible() || it->Rect.Left <= 0 || it->Rect.Right >= W || pressedTab(it) != (pass == 1)) continue;
      // Painting stops at the first false, even if the image survived, because the items may no
      // longer be there. The caller only learns whether the image lives.
      if (!sp->DrawTitleItem(it, it->Rect, img)) return !image.Gone();
    }
  return true;
}

// N is the caller's running count of title elements and goes up by one for each item looked at.
// With N = 3 on entry, a hit on the second item returns 5. Spacing and info items return -1, which
// is a hit on nothing that reacts; 0 means no item lies at P, and N has then counted them all.
int TitleBarElementAt(TsSkinProvider* sp, const TPoint& P, int& N) {
  TsTitleBar* bar = sp->TitleBar();
  if (!bar) return 0;
  for (int i = 0; i < bar->Items()->Count(); ++i) {
    TacTitleBarItem* it = bar->Items()->Items(i);
    ++N;
    if (it->Visible() && it->Rect.Contains(P)) return it->Style() == bsSpacing || it->Style() == bsInfo ? -1 : N;
  }
  return 0;
}

// Index counts from 0 among the bar's items. Disabled items and a tab that is already down answer
// HTCLIENT, so the mouse gets no item code for them.
int TitleBarHitCode(TsSkinProvider* sp, int Index) {
  TsTitleBar* bar = sp->TitleBar();
  if (!bar || Index < 0 || Index >= bar->Items()->Count()) return HTCLIENT;
  TacTitleBarItem* it = bar->Items()->Items(Index);
  return it->Enabled() && !(it->Style() == bsTab && it->Down()) ? HTTITLEITEM + Index : HTCLIENT;
}

// The reverse of TitleBarHitCode: HTTITLEITEM + 2 gives item 2. Codes outside the present items
// give null, so a code kept while items were removed is caught unless another item has moved to
// its index.
TacTitleBarItem* TitleBarItemOf(TsSkinProvider* sp, int HitCode) {
  TsTitleBar* bar = sp->TitleBar();
  const int i = HitCode - HTTITLEITEM;
  if (!bar || i < 0 || i >= bar->Items()->Count()) return nullptr;
  return bar->Items()->Items(i);
}

void KillTitleBarAnimations(TsSkinProvider* sp) {
  TsTitleBar* bar = sp->TitleBar();
  if (!bar) return;
  // Timer is cleared before the delete, so the item never points to a half-destroyed fade, and the
  // fade's destructor finds nothing to clear.
  for (int i = 0; i < bar->Items()->Count(); ++i) delete std::exchange(bar->Items()->Items(i)->Timer, nullptr);
}

void LetGoOfTitleBar(TsSkinProvider* sp) {
  // The fades go first, since a fade whose item has lost its handler would fill its picture with a
  // plain colour.
  KillTitleBarAnimations(sp);
  if (TsTitleBar* bar = sp->TitleBar())
    for (int i = 0; i < bar->Items()->Count(); ++i) bar->Items()->Items(i)->OnInternalDraw = nullptr;
}

// ---- The default menu picture ----

void PaintDefaultMenuButton(TBitmap* Dst, TBitmap* Src, const TRect& DstRect, const TRect& Margins,
                            const TRect& SrcRect) {
  // Draws Src's frame in nine parts: the corners keep their size, the edges stretch in one
  // direction and the centre in both, so the border stays sharp at any width.
  if (!Dst || !Src || DstRect.Width() <= 0 || DstRect.Height() <= 0) return;
  constexpr uint32_t kKey = 0xFF00FF;
  const int ml = Margins.Left, mt = Margins.Top, mr = Margins.Right, mb = Margins.Bottom;
  // Corners pixel by pixel, key pixels left out.
  auto corner = [&](int sx, int sy, int dx, int dy, int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int px = sx + x, py = sy + y, qx = dx + x, qy = dy + y;
        // Pixels outside either bitmap are skipped, so a target smaller than its margins or partly
        // off the bitmap does no harm here.
        if (px < 0 || py < 0 || px >= Src->Width() || py >= Src->Height()) continue;
        if (qx < 0 || qy < 0 || qx >= Dst->Width() || qy >= Dst->Height()) continue;
        const uint32_t c = GetPixel32(Src, px, py);
        // The key is compared without the alpha byte. Only corners leave key pixels out; the
        // stretched parts copy whatever the source holds.
        if ((c & 0xFFFFFF) != kKey) SetPixel32(Dst, qx, qy, c);
      }
  };
  const TRect& s = SrcRect;
  const TRect& d = DstRect;
  corner(s.Left, s.Top, d.Left, d.Top, ml, mt);
  corner(s.Right - mr, s.Top, d.Right - mr, d.Top, mr, mt);
  corner(s.Left, s.Bottom - mb, d.Left, d.Bottom - mb, ml, mb);
  corner(s.Right - mr, s.Bottom - mb, d.Right - mr, d.Bottom - mb, mr, mb);
  HDC dc = Dst->Canvas()->Handle(), sc = Src->Canvas()->Handle();
  // This mode drops or repeats pixels instead of mixing them, so no blended colours appear along
  // the edges.
  SetStretchBltMode(dc, COLORONCOLOR);
  const int sw = s.Width() - ml - mr, sh = s.Height() - mt - mb;
  // With margins 8, 2, 8, 4 a target of 60 by 20 leaves 44 by 14 for the centre.
  const int dw = d.Width() - ml - mr, dh = d.Height() - mt - mb;
  auto stretch = [&](int dx, int dy, int w, int h, int sx, int sy, int swid, int shei) {
    // When the margins use up the whole size the middle is zero or negative. StretchBlt would
    // mirror the picture for a negative size, so such parts are skipped.
    if (w > 0 && h > 0 && swid > 0 && shei > 0) StretchBlt(dc, dx, dy, w, h, sc, sx, sy, swid, shei, SRCCOPY);
  };
  stretch(d.Left, d.Top + mt, ml, dh, s.Left, s.Top + mt, ml, sh);                   // left edge
  stretch(d.Right - mr, d.Top + mt, mr, dh, s.Right - mr, s.Top + mt, mr, sh);       // right edge
  stretch(d.Left + ml, d.Top, dw, mt, s.Left + ml, s.Top, sw, mt);                   // top edge
  stretch(d.Left + ml, d.Bottom - mb, dw, mb, s.Left + ml, s.Bottom - mb, sw, mb);   // bottom edge
  stretch(d.Left + ml, d.Top + mt, dw, dh, s.Left + ml, s.Top + mt, sw, sh);         // centre
}
