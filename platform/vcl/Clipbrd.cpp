/*
 * Puts text, raw handles and pictures on the Windows clipboard and reads them back through one
 * process-wide object. The reading and writing methods open the clipboard for their own scope, and
 * openings nest by a count: just the outermost one opens and closes the system clipboard. FEmptied
 * is shared by the writers. It is reset when the system clipboard is opened, so the first handle
 * put there clears the old content and later ones add their formats beside it.
 */
#include "platform/vcl/Clipbrd.h"

#include <cstring>
#include <memory>

#include "platform/vcl/Graphics.h"

namespace {
// Holds the clipboard open for a scope and closes it however the scope ends.
class TClipboardOpened {
 public:
  // When Open throws, this object was never built and its destructor does not run, so the count
  // stays as it was.
  explicit TClipboardOpened(TClipboard& Clipboard) : FClipboard(Clipboard) { FClipboard.Open(); }
  ~TClipboardOpened() { FClipboard.Close(); }
  TClipboardOpened(const TClipboardOpened&) = delete;
  TClipboardOpened& operator=(const TClipboardOpened&) = delete;

 private:
  TClipboard& FClipboard;
};
}  // namespace

void TClipboard::Open() {
  if (FOpenRefCount == 0) {
    if (!OpenClipboard(nullptr)) throw EClipboardException("Cannot open clipboard");
    FEmptied = false;
  }
  ++FOpenRefCount;
}

void TClipboard::Close() {
  if (FOpenRefCount == 0) return;
  if (--FOpenRefCount == 0) CloseClipboard();
}

void TClipboard::Clear() {
  TClipboardOpened opened(*this);
  EmptyClipboard();
  FEmptied = true;
}

bool TClipboard::HasFormat(UINT Format) { return IsClipboardFormatAvailable(Format) != FALSE; }

HANDLE TClipboard::GetAsHandle(UINT Format) {
  TClipboardOpened opened(*this);
  return GetClipboardData(Format);
}

void TClipboard::SetAsHandle(UINT Format, HANDLE Value) {
  TClipboardOpened opened(*this);
  if (!FEmptied) {
    EmptyClipboard();
    FEmptied = true;
  }
  SetClipboardData(Format, Value);
}

String TClipboard::AsText() {
  TClipboardOpened opened(*this);
  String text;
  if (HANDLE data = GetClipboardData(CF_TEXT)) {
    const char* p = static_cast<const char*>(GlobalLock(data));
    // The block may be larger than the text or lack a terminator, so the length stops at whichever
    // end comes first.
    text.assign(p, strnlen(p, GlobalSize(data)));
    GlobalUnlock(data);
  }
  return text;
}

void TClipboard::SetAsText(const String& Value) {
  // One byte more than the text, for its terminator: "abc" takes 4.
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, Value.size() + 1);
  std::memcpy(GlobalLock(data), Value.c_str(), Value.size() + 1);
  GlobalUnlock(data);
  SetAsHandle(CF_TEXT, data);
}

void TClipboard::Assign(TPersistent* Source) {
  TGraphic* graphic = dynamic_cast<TGraphic*>(Source);
  if (auto* picture = dynamic_cast<TPicture*>(Source)) graphic = picture->Graphic();
  if (!graphic) {
    TPersistent::Assign(Source);
    return;
  }
  // Opened around the whole of it, so that everything the graphic puts on
  // the clipboard itself goes out with its own format.
  TClipboardOpened opened(*this);
  EmptyClipboard();
  // Set before the graphic saves itself, so that a SetAsHandle call made from there adds its
  // format instead of emptying the clipboard again.
  FEmptied = true;
  UINT format = 0;
  HANDLE data = nullptr, palette = nullptr;
  graphic->SaveToClipboardFormat(format, data, palette);
  SetClipboardData(format, data);
}

void TClipboard::AssignTo(TPersistent* Dest) {
  auto* picture = dynamic_cast<TPicture*>(Dest);
  if (!picture) {
    TPersistent::AssignTo(Dest);
    return;
  }
  TClipboardOpened opened(*this);
  // Registered picture formats before the plain bitmap.
  for (UINT format = 0xC000; format < 0x10000; ++format) {
    char name[2];
    if (!GetClipboardFormatNameW(format, name, sizeof name)) break;
    if (!TPicture::SupportsClipboardFormat(format)) continue;
    if (HANDLE data = GetClipboardData(format)) {
      picture->LoadFromClipboardFormat(format, data, nullptr);
      return;
    }
  }
  HANDLE data = GetClipboardData(CF_BITMAP);
  if (!data) throw EClipboardException("The clipboard holds no picture");
  picture->LoadFromClipboardFormat(CF_BITMAP, data, nullptr);
}

TClipboard* Clipboard() {
  static TClipboard clipboard;
  return &clipboard;
}
