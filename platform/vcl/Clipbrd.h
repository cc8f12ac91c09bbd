#pragma once
// The framework's clipboard: opening it (nestable), text, handles of any
// format, and pictures by the clipboard formats their classes register.

#include "platform/rtl/Classes.h"
#include "platform/win/Clipboard.h"

class TClipboard : public TPersistent {
 public:
  // Opens the clipboard, or counts one more opening; EClipboardException
  // "Cannot open clipboard" when another opener holds it.
  void Open();
  void Close();
  // Takes the clipboard, empty.
  void Clear();
  bool HasFormat(UINT Format);
  String AsText();
  void SetAsText(const String& Value);
  // The clipboard's data in Format (the clipboard's, while it is open), or nullptr.
  HANDLE GetAsHandle(UINT Format);
  // Puts Value on the clipboard in its place (the clipboard owns it).
  void SetAsHandle(UINT Format, HANDLE Value);
  // A graphic or picture: its clipboard form replaces the clipboard's content.
  void Assign(TPersistent* Source) override;

 protected:
  // A picture: the first format on the clipboard that a registered class reads.
  void AssignTo(TPersistent* Dest) override;

 private:
  int FOpenRefCount = 0;
  bool FEmptied = false;
};

class EClipboardException : public Exception {
 public:
  using Exception::Exception;
};

// The process's clipboard object.
TClipboard* Clipboard();
