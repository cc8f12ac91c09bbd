// The program's embedded resources, and cursors read from cursor files.

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/win/ControlsInternal.h"
#include "platform/win/Resources.h"

struct HRSRC__ {
  std::string name;
  uintptr_t type = 0;  // a number, or a string's address
  std::string typeName;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

namespace {

char gProgramModule;

std::vector<HRSRC__*>& Table() {
  static auto* t = new std::vector<HRSRC__*>();
  return *t;
}

bool IsNumber(const char* p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }

bool SameType(const HRSRC__* r, const char* type) {
  if (IsNumber(type)) return r->typeName.empty() && r->type == reinterpret_cast<uintptr_t>(type);
  return !r->typeName.empty() && strcasecmp(r->typeName.c_str(), type) == 0;
}

uint16_t LeWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t LeDWord(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

}  // namespace

HINSTANCE GetModuleHandleW(const char* name) { return name ? nullptr : &gProgramModule; }

void RegisterResource(const char* name, const char* type, const uint8_t* data, size_t size) {
  if (!name || IsNumber(name) || !type) return;
  auto* r = new HRSRC__;
  r->name = name;
  if (IsNumber(type))
    r->type = reinterpret_cast<uintptr_t>(type);
  else
    r->typeName = type;
  r->data = data;
  r->size = size;
  Table().push_back(r);
}

HRSRC FindResourceW(HINSTANCE module, const char* name, const char* type) {
  if (module != &gProgramModule || !name || IsNumber(name) || !type) return nullptr;
  auto& t = Table();
  for (auto it = t.rbegin(); it != t.rend(); ++it)
    if (strcasecmp((*it)->name.c_str(), name) == 0 && SameType(*it, type)) return *it;
  return nullptr;
}

DWORD SizeofResource(HINSTANCE module, HRSRC resource) {
  return module == &gProgramModule && resource ? DWORD(resource->size) : 0;
}

const void* LoadResourceBytes(HINSTANCE module, HRSRC resource) {
  return module == &gProgramModule && resource ? resource->data : nullptr;
}

HCURSOR CreateCursorFromFileBytes(const uint8_t* data, size_t size) {
  // The directory: reserved 0, type 2 (cursor), count; then 16-byte entries.
  if (!data || size < 6 + 16 || LeWord(data) != 0 || LeWord(data + 2) != 2 || LeWord(data + 4) < 1) return nullptr;
  const uint8_t* e = data + 6;
  const int hotX = LeWord(e + 4), hotY = LeWord(e + 6);
  const size_t bytes = LeDWord(e + 8), offset = LeDWord(e + 12);
  if (offset > size || bytes > size - offset || bytes < 40) return nullptr;
  const uint8_t* bi = data + offset;
  const int32_t width = int32_t(LeDWord(bi + 4)), height2 = int32_t(LeDWord(bi + 8));
  if (LeDWord(bi) < 40 || width <= 0 || width > 256 || height2 <= 0 || height2 % 2 || height2 > 512 ||
      LeWord(bi + 14) != 32 || LeDWord(bi + 16) != 0)
    return nullptr;
  const int height = height2 / 2;
  const size_t colourBytes = size_t(width) * size_t(height) * 4;
  const size_t maskStride = size_t((width + 31) / 32) * 4;
  const size_t header = LeDWord(bi);
  if (header > bytes || colourBytes + maskStride * size_t(height) > bytes - header) return nullptr;
  const uint8_t* colour = bi + header;
  const uint8_t* andMask = colour + colourBytes;
  // Rows are stored bottom first; the AND mask hides where its bit is set. The
  // mask bitmap takes the mask's rows as they are (a set bit is white), in
  // rows padded to 2 bytes and without the bits past the width.
  const size_t maskBytes = size_t(width + 7) / 8, deviceStride = size_t((width + 15) / 16) * 2;
  std::vector<uint8_t> maskBits(deviceStride * size_t(height), 0);
  win::Pixels32 c = win::NewPixels32(width, height);
  bool anyAlpha = false;
  for (int y = 0; y < height && c.bitmap; ++y) {
    const uint8_t* src = colour + size_t(height - 1 - y) * size_t(width) * 4;
    std::memcpy(c.Row(y), src, size_t(width) * 4);
    for (int x = 0; x < width; ++x) anyAlpha |= src[x * 4 + 3] != 0;
    uint8_t* m = maskBits.data() + size_t(y) * deviceStride;
    std::memcpy(m, andMask + size_t(height - 1 - y) * maskStride, maskBytes);
    if (width % 8) m[maskBytes - 1] &= uint8_t(0xFF00 >> (width % 8));
  }
  HBITMAP mask = CreateBitmap(width, height, 1, 1, maskBits.data());
  if (!c.bitmap || !mask) {
    if (c.bitmap) DeleteObject(c.bitmap);
    if (mask) DeleteObject(mask);
    return nullptr;
  }
  // Without alpha the mask decides: straight alpha from it, so the icon keeps the colours.
  if (!anyAlpha)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        c.Row(y)[x * 4 + 3] = maskBits[size_t(y) * deviceStride + size_t(x / 8)] & (0x80 >> (x % 8)) ? 0 : 255;
  ICONINFO info;
  info.fIcon = FALSE;
  info.xHotspot = DWORD(std::min(hotX, width - 1));
  info.yHotspot = DWORD(std::min(hotY, height - 1));
  info.hbmColor = c.bitmap;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(c.bitmap);
  DeleteObject(mask);
  // The cursor keeps the icon just made: no copy of it to make and destroy.
  return icon ? win::CursorOwningIcon(icon, info.xHotspot, info.yHotspot) : nullptr;
}
