#pragma once
// A skin made in code whose section "TPANEL" has a glow picture: 20 x 20,
// opaque yellow, borders 10 (left, right) and 8 (top, bottom), margin 2.

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sSkinRecords.h"

struct GlowSkin {
  TacSkinRecords s;
  int sec = -1;
  int glow = -1;
  GlowSkin() { Build(s, sec, glow); }
  // Makes Skin (bare records or a manager's) that skin.
  static void Build(TacSkinRecords& Skin, int& Sec, int& Glow) {
    Skin.CommonSkinData.Active = true;
    Sec = Skin.AddNewSection("TPANEL", -1, 3, 0, 0x808080, 0);
    Skin.gd[size_t(Sec)].GlowCount = 1;
    Skin.gd[size_t(Sec)].GlowMargin = 2;
    Skin.AddNewSection("BARE", -1, 3, 0, 0x808080, 0);
    Skin.MasterBitmap = NewBitmap32(20, 20);
    FillRect32(Skin.MasterBitmap.get(), TRect(0, 0, 20, 20), 0x00FFFF, 0xFF);
    Glow = Skin.MakeNewItem(Sec, "GLOW0", "TPANEL", itisaGlow, TRect(0, 0, 20, 20), 1, 0, 0);
    TsMaskData& m = Skin.ma[size_t(Glow)];
    m.WL = m.WR = 10;
    m.WT = m.WB = 8;
    m.Width = m.Height = 20;
  }
};
