#pragma once
// The program's own skin, drawn and packed at build time (MakeOwnSkin): the
// skin archive and the active and inactive form shadow templates (PNG, and
// the pixels the program reads them as).

#include <cstddef>
#include <cstdint>

struct OwnSkinBytes {
  const unsigned char* Data;
  unsigned long Size;
};

// 32-bit pixels 0xAARRGGBB, rows top first.
struct OwnSkinPixels {
  int Width, Height;
  const uint32_t* Pixels;
};

// The packed archive of the skin named "Tarnwick".
OwnSkinBytes OwnSkinArchive();
OwnSkinBytes OwnShadowTemplate(bool Active);
// A shadow template as the PNG reader reads it, white pixels cleared: what
// the skin units load at start.
OwnSkinPixels OwnShadowPixels(bool Active);

// The name the program knows its own skin by.
inline constexpr char kOwnSkinName[] = "Tarnwick";
