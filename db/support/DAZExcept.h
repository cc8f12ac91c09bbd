#pragma once
// The database engine's one exception class.
//
// A code names the place that raised the error, not its kind; callers that
// need to react to one failure test NativeError.

#include <initializer_list>

#include "platform/rtl/SysUtils.h"

class EABSException : public Exception {
 public:
  // Message: ErrorMsg + " - Native error: " + the code zero-padded to five digits.
  EABSException(int NativeErrorCode, const String& ErrorMsg);
  // Message: ErrorMsg formatted with Args (or ErrorMsg + " Arguments are invalid!"
  // when they do not fit) + " - Native error: " + the code right-aligned in five places.
  EABSException(int NativeErrorCode, const String& ErrorMsg, std::initializer_list<TVarRec> Args);

  int NativeError;
};

// E's message without its closing " - Native error: N": the words to quote
// inside another error's message, which ends with a code of its own.
String MessageWithoutCode(const EABSException& E);
// The same followed by " (error N)": a cause quoted with its code, so that
// the quoting message still names one native error only.
String CauseWithCode(const EABSException& E);

// Raises "Nil pointer occured" with the code of the place that found the pointer missing.
[[noreturn]] void NilPointer(int NativeErrorCode);
