// Global memory blocks and the clipboard: what a program opens, empties, sets
// and reads is kept by the backend by MIME type, so that a display backend
// can offer it to other programs and read theirs.

#include "platform/win/Clipboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/gdi/BmpFile.h"
#include "platform/win/Backend.h"

namespace {

// Keeps memory blocks and runs clipboard sessions over a backend that stores bytes by MIME type. A
// global memory handle is a pointer to one of these blocks. A session starts with OpenClipboard;
// what is set after EmptyClipboard is gathered in the single TClipboardState and reaches the
// backend only in CloseClipboard, turned into bytes. GetClipboardData goes the other way, making a
// handle from the backend's bytes and keeping it for the session. Closing frees the handles of
// both kinds, so callers must copy what they want to keep.
struct TGlobalBlock {
  std::vector<uint8_t> Bytes;
  int Locks = 0;
};

TGlobalBlock* Block(HGLOBAL mem) { return static_cast<TGlobalBlock*>(mem); }

constexpr UINT kFirstRegistered = 0xC000;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which UTF-8 bytes become where
  // char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Registered names, in order of registration from 0xC000.
std::vector<std::string>& Registered() {
  // A format's number is 0xC000 plus its index here, so names are only ever appended; removing one
  // would renumber those after it.
  static std::vector<std::string> names;
  return names;
}

// The MIME type a format travels under; empty for formats that stay here.
std::string TypeOf(UINT format) {
  if (format == CF_TEXT || format == CF_UNICODETEXT) return kClipboardTextType;
  if (format == CF_BITMAP) return "image/bmp";
  if (format < kFirstRegistered || format - kFirstRegistered >= Registered().size()) return {};
  const std::string& name = Registered()[format - kFirstRegistered];
  static const std::map<std::string, std::string> pictures = {
      {"png", "image/png"}, {"gif", "image/gif"}, {"jpeg", "image/jpeg"}, {"tiff", "image/tiff"}};
  // "PNG" in whatever case travels as image/png, while a name outside the table, such as
  // "text/html", is used as the type just as it was registered.
  const auto it = pictures.find(Lower(name));
  return it != pictures.end() ? it->second : name;
}

HGLOBAL BlockOf(const std::string& bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (mem && !bytes.empty()) std::memcpy(Block(mem)->Bytes.data(), bytes.data(), bytes.size());
  return mem;
}

std::string BytesOf(HGLOBAL mem) {
  const TGlobalBlock* b = Block(mem);
  return b ? std::string(b->Bytes.begin(), b->Bytes.end()) : std::string();
}

void FreeData(UINT format, HANDLE data) {
  if (!data) return;
  // A bitmap handle is a GDI object and no TGlobalBlock, so the format decides how the handle is
  // freed.
  if (format == CF_BITMAP) DeleteObject(static_cast<HGDIOBJ>(data));
  else GlobalFree(data);
}

// One open session: what the opener set (after emptying) and what it read.
struct TClipboardState {
  bool Open = false;
  bool Emptied = false;
  // One entry per format, in the order first set; CloseClipboard prefers the earlier entry when
  // two formats share a type.
  std::vector<std::pair<UINT, HANDLE>> Set;
  std::map<UINT, HANDLE> Read;

  void Release() {
    for (auto& [format, data] : Set) FreeData(format, data);
    for (auto& [format, data] : Read) FreeData(format, data);
    Set.clear();
    Read.clear();
  }
};

TClipboardState& Clip() {
  static TClipboardState s;
  return s;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, size_t bytes) {
  // Owned by the pointer until resize has succeeded, so a failed allocation leaks nothing.
  auto b = std::make_unique<TGlobalBlock>();
  b->Bytes.resize(bytes);  // zero-filled whatever the flags say
  return b.release();
}

void* GlobalLock(HGLOBAL mem) {
  TGlobalBlock* b = Block(mem);
  if (!b) return nullptr;
  ++b->Locks;
  // The pointer stays good until the block is freed, because the bytes are never resized after
  // GlobalAlloc.
  return b->Bytes.data();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  TGlobalBlock* b = Block(mem);
  if (b && b->Locks > 0) --b->Locks;
  // TRUE means still locked: after two locks the first unlock gives TRUE and the second FALSE,
  // which is no error.
  return b && b->Locks > 0;
}

size_t GlobalSize(HGLOBAL mem) { return Block(mem) ? Block(mem)->Bytes.size() : 0; }

HGLOBAL GlobalFree(HGLOBAL mem) {
  delete Block(mem);
  return nullptr;
}

UINT RegisterClipboardFormatW(const char* name) {
  if (!name || !*name) return 0;
  std::vector<std::string>& names = Registered();
  for (size_t i = 0; i < names.size(); ++i)
    if (Lower(names[i]) == Lower(name)) return kFirstRegistered + UINT(i);
  names.push_back(name);
  return kFirstRegistered + UINT(names.size() - 1);
}

int GetClipboardFormatNameW(UINT format, char* name, int size) {
  if (format < kFirstRegistered || format - kFirstRegistered >= Registered().size() || !name || size <= 0) return 0;
  const std::string& n = Registered()[format - kFirstRegistered];
  // The size counts the final NUL: with room for 4, "HTML" is cut to "HTM" and 3 is returned.
  const size_t len = std::min(n.size(), size_t(size - 1));
  std::memcpy(name, n.data(), len);
  name[len] = '\0';
  return int(len);
}

BOOL OpenClipboard(HWND) {
  TClipboardState& c = Clip();
  if (c.Open) return FALSE;
  c.Open = true;
  // A session that only reads must not replace the clipboard's contents when it closes.
  c.Emptied = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  TClipboardState& c = Clip();
  if (!c.Open) return FALSE;
  // This also frees what GetClipboardData returned earlier in the session. The backend keeps its
  // old contents until CloseClipboard.
  c.Release();
  c.Emptied = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  TClipboardState& c = Clip();
  if (!c.Open || !data) return nullptr;
  for (auto& entry : c.Set) {
    if (entry.first != format) continue;
    // Setting the same handle twice must not free it, since it stays in the entry.
    if (entry.second != data) FreeData(format, entry.second);
    entry.second = data;
    return data;
  }
  c.Set.emplace_back(format, data);
  return data;
}

BOOL CloseClipboard() {
  TClipboardState& c = Clip();
  if (!c.Open) return FALSE;
  if (c.Emptied) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [format, data] : c.Set) {
      const std::string type = TypeOf(format);
      if (type.empty()) continue;
      std::string bytes;
      if (format == CF_BITMAP) {
        std::vector<uint8_t> file;
        if (!EncodeBmp(static_cast<HBITMAP>(data), file)) continue;
        bytes.assign(file.begin(), file.end());
      } else {
        bytes = BytesOf(data);
        // Text blocks end with a NUL that is no part of the text.
        if (type == kClipboardTextType) bytes.resize(std::strlen(bytes.c_str()));
      }
      // CF_TEXT and CF_UNICODETEXT share one type, so whichever was set first is offered and the
      // other dropped.
      if (std::none_of(items.begin(), items.end(), [&](const auto& i) { return i.first == type; }))
        items.emplace_back(type, std::move(bytes));
    }
    WindowBackend().SetClipboardData(items);
  }
  c.Release();
  c.Open = false;
  c.Emptied = false;
  return TRUE;
}

HANDLE GetClipboardData(UINT format) {
  TClipboardState& c = Clip();
  if (!c.Open) return nullptr;
  // Asking again gives the same handle, so one already handed out stays valid and nothing is made
  // twice.
  if (const auto it = c.Read.find(format); it != c.Read.end()) return it->second;
  const std::string type = TypeOf(format);
  if (type.empty()) return nullptr;
  const std::optional<std::string> bytes = WindowBackend().ClipboardData(type);
  if (!bytes) return nullptr;
  HANDLE data = nullptr;
  if (format == CF_BITMAP) data = DecodeBmp(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), nullptr);
  else data = BlockOf(type == kClipboardTextType ? *bytes + '\0' : *bytes);
  if (data) c.Read[format] = data;
  return data;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  const std::string type = TypeOf(format);
  return !type.empty() && WindowBackend().ClipboardData(type).has_value();
}

// ---- The headless backend's clipboard: kept in the process ----

std::string THeadlessBackend::ClipboardText() { return ClipboardData(kClipboardTextType).value_or(std::string()); }

// Replaces the whole contents, so a picture stored before is gone too.
void THeadlessBackend::SetClipboardText(const std::string& text) { SetClipboardData({{kClipboardTextType, text}}); }

std::optional<std::string> THeadlessBackend::ClipboardData(const std::string& type) {
  for (const auto& [t, bytes] : clipboard_)
    if (t == type) return bytes;
  return std::nullopt;
}

void THeadlessBackend::SetClipboardData(const std::vector<std::pair<std::string, std::string>>& items) {
  clipboard_ = items;
}
