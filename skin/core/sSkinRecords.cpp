/*
 * Holds the data of one loaded skin and answers the searches painters make in it. Sections sit in
 * gd and images in ma, and they refer to each other by position, so an index is only meaningful
 * within the same records. Inherited searches share one chain walker and differ in how they match
 * an image and how they step to the parent. The builders append to both arrays, and TakeSkin
 * exchanges the contents of two records while the objects stay in place. The rest is integer
 * scaling of metrics by step or percent.
 */
#include "skin/core/sSkinRecords.h"

#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cstdint>
#include <limits>

// The order must follow TacSection, since a name's position is its enumerator: "CHECKBOX" at 1 is
// ssCheckBox.
const char* const acSectionNames[kSectionCount] = {
    "MENUITEM",   "CHECKBOX",   "SPEEDBUTTON", "SPEEDBUTTON_SMALL", "TOOLBUTTON", "TRANSPARENT", "GROUPBOX",
    "DIVIDER",    "WEBBUTTON",  "BUTTON",      "COMBONOEDIT",       "BUTTON_HUGE", "TOOLBAR",    "EDIT",
    "GAUGE",      "SELECTION",  "STATUSBAR",   "PANEL",             "PANEL_LOW",  "TRACKBAR",    "PROGRESSV",
    "DRAGBAR",    "GRIPH",      "GRIPV",       "PROGRESSH",         "TABSHEET",   "UPDOWNBTN",   "COMBOBOX",
    "CAPTION",    "MAINMENU",   "SPLITTER",    "COMBOBTN",          "FORMTITLE",  "HINT",        "DIVIDERV",
    "PAGECONTROL", "TABTOP",    "BARPANEL",    "BARTITLE",          "MENUCAPTION", "DIALOGTITLE", "MENUBTN",
    "MENULINE",   "FORMHEADER", "TB_BTN",      "TB_MENUBTN",        "TB_TAB",     "COLHEADER",   "COLHEADERA",
    "COLHEADERL", "COLHEADERR", "SLIDER_OFF",  "SLIDER_ON"};

TacSkinRecords::TacSkinRecords() = default;

// The bitmaps free themselves through their smart pointers, but brushes are plain GDI handles and
// have to be deleted here.
TacSkinRecords::~TacSkinRecords() {
  for (HBRUSH& b : Brushes)
    if (b) DeleteObject(b);
}

// Brushes are exchanged together with the palette they were made from, so they still match it and
// each handle keeps a single owner. ScaleStep is left out on purpose of the exchange.
void TacSkinRecords::TakeSkin(TacSkinRecords& From) {
  std::swap(ma, From.ma);
  std::swap(gd, From.gd);
  std::swap(oe, From.oe);
  std::swap(ExtArray, From.ExtArray);
  std::swap(MasterBitmap, From.MasterBitmap);
  std::swap(ShdaTemplate, From.ShdaTemplate);
  std::swap(ShdiTemplate, From.ShdiTemplate);
  std::swap(Palette, From.Palette);
  std::swap(Brushes, From.Brushes);
  std::swap(ConstData, From.ConstData);
  std::swap(FormShadowSize, From.FormShadowSize);
  std::swap(SkinIsPacked, From.SkinIsPacked);
  const bool active = CommonSkinData.Active;
  const TColor inactiveBorder = CommonSkinData.SysInactiveBorderColor;
  std::swap(CommonSkinData, From.CommonSkinData);
  CommonSkinData.Active = active;
  CommonSkinData.SysInactiveBorderColor = inactiveBorder;
  // The exchanged images still point at their former holder. Without this step the ones taken here
  // would refer to From after it is freed. A null Manager stays null, because it marks an image as
  // not paintable.
  for (TsMaskData& m : ma)
    if (m.Manager) m.Manager = this;
  for (TsMaskData& m : From.ma)
    if (m.Manager) m.Manager = &From;
}

// Where two sections share a name, the first one wins.
int TacSkinRecords::GetSkinIndex(const String& SkinSection) const {
  if (SkinSection.empty()) return -1;
  for (size_t i = 0; i < gd.size(); ++i)
    if (gd[i].ClassName == SkinSection) return int(i);
  return -1;
}

int TacSkinRecords::ParentIndex(int SkinIndex) const {
  if (!IsValidSkinIndex(SkinIndex) || gd[size_t(SkinIndex)].ParentClass.empty()) return -1;
  return GetSkinIndex(gd[size_t(SkinIndex)].ParentClass);
}

// The inherited searches walk the PARENTCLASS chain at most once around: a
// section met again (a ring of parents, or one naming itself) ends the chain
// as if its parent were empty.
namespace {

// match runs before the index is checked, so it must cope with an index beyond gd, while next is
// only called with a valid one. With sections 0 and 1 as each other's parents, match sees 0, 1 and
// 0 again, and then the walk ends.
template <class Match, class Next>
int SearchChain(const TacSkinRecords& S, int SkinIndex, Match&& match, Next&& next) {
  std::vector<bool> seen(S.gd.size(), false);
  while (SkinIndex >= 0) {
    const int found = match(SkinIndex);
    if (found >= 0) return found;
    if (!S.IsValidSkinIndex(SkinIndex) || seen[size_t(SkinIndex)]) return -1;
    seen[size_t(SkinIndex)] = true;
    SkinIndex = next(SkinIndex);
  }
  return -1;
}

}  // namespace

// SkinIndex must be valid, which SearchChain ensures. Section changes only when the walk moves on
// to a differently named parent.
int TacSkinRecords::NamedParent(int SkinIndex, String& Section) const {
  const String& parent = gd[size_t(SkinIndex)].ParentClass;
  if (parent.empty() || parent == Section) return -1;
  Section = parent;
  return GetSkinIndex(parent);
}

// SkinSection is not compared with the images; it only ends the walk when a parent bears the name
// carried so far.
int TacSkinRecords::GetMaskIndex(int SkinIndex, const String& SkinSection, const String& Mask) const {
  String section = SkinSection;
  return SearchChain(
      *this, SkinIndex,
      [&](int i) {
        for (size_t k = 0; k < ma.size(); ++k)
          if (ma[k].SkinIndex == i && ma[k].PropertyName == Mask) return int(k);
        return -1;
      },
      [&](int i) { return NamedParent(i, section); });
}

int TacSkinRecords::GetMaskIndex(int SkinIndex, const String& Mask) const {
  return SearchChain(
      *this, SkinIndex,
      [&](int i) {
        for (size_t k = 0; k < ma.size(); ++k)
          if (ma[k].SkinIndex == i && ma[k].PropertyName == Mask) return int(k);
        return -1;
      },
      [&](int i) { return ParentIndex(i); });
}

int TacSkinRecords::GetMaskIndex(const String& SkinSection, const String& Mask) const {
  if (SkinSection.empty() || Mask.empty()) return -1;
  for (size_t k = 0; k < ma.size(); ++k)
    if (ma[k].ClassName == SkinSection && ma[k].PropertyName == Mask) return int(k);
  return -1;
}

// Images are matched by the carried section name, and SkinIndex only drives the walk. A parent
// name without a section in gd ends the search, even if images carry that name.
int TacSkinRecords::GetTextureIndex(int SkinIndex, const String& SkinSection, const String& PropName) const {
  if (ma.empty() || SkinSection.empty()) return -1;
  String section = SkinSection;
  return SearchChain(
      *this, SkinIndex,
      [&](int) {
        for (size_t k = 0; k < ma.size(); ++k)
          if (ma[k].ImgType == itisaTexture && ma[k].PropertyName == PropName && ma[k].ClassName == section)
            return int(k);
        return -1;
      },
      [&](int i) { return NamedParent(i, section); });
}

int TacSkinRecords::GetTextureIndex(int SkinIndex, const String& PropName) const {
  if (ma.empty()) return -1;
  return SearchChain(
      *this, SkinIndex,
      [&](int i) {
        for (size_t k = 0; k < ma.size(); ++k)
          if (ma[k].SkinIndex == i && ma[k].ImgType == itisaTexture && ma[k].PropertyName == PropName) return int(k);
        return -1;
      },
      [&](int i) { return ParentIndex(i); });
}

// The caller borrows the pointer. Null means a bad index, or an image without its own bitmap while
// no master bitmap is loaded.
TBitmap* TacSkinRecords::MaskBitmap(int MaskIndex) const {
  if (!IsValidImgIndex(MaskIndex)) return nullptr;
  const TsMaskData& m = ma[size_t(MaskIndex)];
  return m.Bmp ? m.Bmp.get() : MasterBitmap.get();
}

int TacSkinRecords::AddNewSection(const String& AName, int AParentSection, int AStates, int ATransparency,
                                  TColor AColor, TColor AFontColor) {
  TsGeneralData s;
  // With a valid parent the state, transparency and colour arguments are ignored; an index out of
  // range gives a blank section.
  if (AParentSection >= 0 && IsValidSkinIndex(AParentSection)) {
    s = gd[size_t(AParentSection)];  // the gradient vectors are copied, not shared
  } else {
    // Other values are zero, but image indexes are -1: a blank section has no images.
    s.States = AStates;
    for (TsGenState& st : s.Props)
      st = TsGenState{0, 0, -1, ATransparency, 0, AColor, 0, TsFontColor{AFontColor, -1, -1, -1, -1}, {}};
  }
  s.ClassName = AName;
  // The copy already holds the parent's values, and without a parent name inherited searches stop
  // at the new section. Images in ma keep the parent's index, so they are not found through this
  // one.
  s.ParentClass.clear();
  // Growing gd may move its sections, so references to them do not outlive this call.
  gd.push_back(std::move(s));
  return int(gd.size()) - 1;
}

int TacSkinRecords::MakeNewItem(int SkinIndex, const String& PropertyName, const String& AClassName,
                                TacImgType ImgType, const TRect& R, int Count, int DrawMode, int16_t MaskType) {
  TsMaskData m;
  m.SkinIndex = SkinIndex;
  m.PropertyName = PropertyName;
  m.ClassName = AClassName;
  m.ImgType = ImgType;
  m.R = R;
  // Count and DrawMode must fit in 16 bits.
  m.ImageCount = int16_t(Count);
  m.DrawMode = int16_t(DrawMode);
  m.MaskType = MaskType;
  m.Manager = this;
  ma.push_back(std::move(m));
  return int(ma.size()) - 1;
}

int TacSkinRecords::ScaleInt(int Value) const { return ScaleByStep(Value, ScaleStep); }

// Must run after Palette changes. Brush handles fetched earlier are dead afterwards.
void TacSkinRecords::UpdateBrushes() {
  for (size_t i = 0; i < Brushes.size(); ++i) {
    if (Brushes[i]) DeleteObject(Brushes[i]);
    Brushes[i] = CreateSolidBrush(COLORREF(Palette[i]));
  }
}

// Both ends are inclusive and held to the array, so -3 to 100 checks 0 to 52. Absent sections hold
// -1, which a SkinIndex of -1 would match.
bool IsStdSection(const std::array<int, kSectionCount>& Sections, int SkinIndex, int From, int To) {
  for (int s = std::max(From, 0); s <= To && s < kSectionCount; ++s)
    if (Sections[size_t(s)] == SkinIndex) return true;
  return false;
}

int ScalePercent(int Step) {
  static constexpr int kPercent[4] = {100, 125, 150, 200};
  return Step >= 0 && Step < 4 ? kPercent[Step] : 100;
}

namespace {
int Saturated(int64_t Value) {
  return int(std::clamp<int64_t>(Value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace

// The product is formed in 64 bits so it cannot overflow before the division, which drops the
// fraction: 7 at 125 percent is 875 / 100 = 8.
int ScaleByPercent(int Value, int Percent) { return Saturated(int64_t(Value) * Percent / 100); }

// The added part is truncated before the sum: 7 becomes 7 + 1 = 8 at step 1 and 7 + 3 = 10 at step
// 2. At step 3, 2000000000 is held to 2147483647.
int ScaleByStep(int Value, int Step) {
  const int64_t v = Value;
  switch (Step) {
    case 1: return Saturated(v + v / 4);
    case 2: return Saturated(v + v / 2);
    case 3: return Saturated(2 * v);
    default: return Value;
  }
}

String ScaleSuffix(int Step) { return Step >= 1 && Step <= 3 ? "*" + std::to_string(ScalePercent(Step)) : String(); }
