#pragma once
// The skin units' name for the run-time library's free watch.

#include "platform/rtl/FreeWatch.h"

using TacFreeWatch = TFreeWatch;
