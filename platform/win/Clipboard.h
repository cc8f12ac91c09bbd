#pragma once
// The window layer's global memory blocks and clipboard.

#include <cstddef>

#include "platform/win/Windows.h"

using HGLOBAL = HANDLE;
constexpr UINT GMEM_FIXED = 0x0000, GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040, GMEM_DDESHARE = 0x2000,
               GMEM_SHARE = 0x2000;
// A block of bytes handed between a program and the clipboard; nullptr when it cannot be had.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
size_t GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);  // nullptr when freed

// Standard formats; registered ones are numbered from 0xC000. Text is UTF-8
// (CF_TEXT and CF_UNICODETEXT alike), CF_BITMAP an HBITMAP, every other
// format a global block. The system clipboard carries the text, bitmaps (as
// BMP files) and registered formats, the picture formats "PNG", "GIF",
// "JPEG" and "TIFF" under their MIME types.
constexpr UINT CF_TEXT = 1, CF_BITMAP = 2, CF_UNICODETEXT = 13;
// The same number for the same name (compared without case); 0 for an empty name.
UINT RegisterClipboardFormatW(const char* name);
// Copies a registered format's name (UTF-8); its length, 0 for unknown formats.
int GetClipboardFormatNameW(UINT format, char* name, int size);
// One opener at a time: FALSE while the clipboard is open.
BOOL OpenClipboard(HWND owner);
// Offers what was set since EmptyClipboard to the system clipboard.
BOOL CloseClipboard();
// Takes the clipboard for the opener, with nothing on it.
BOOL EmptyClipboard();
// The clipboard owns data from here on; nullptr when it is not open or data is nullptr.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's data in format (owned by the clipboard, valid until it closes); nullptr when none.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
