#pragma once
// The program's resources: files embedded into the program at build time
// (tarnwick_resources in CMake) and found at run time by name and type, as a
// program finds the resources of its own module.

#include <cstddef>
#include <cstdint>

#include "platform/win/Windows.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

// Resource types (MAKEINTRESOURCE numbers).
inline const char* const RT_RCDATA = reinterpret_cast<const char*>(uintptr_t(10));
// A cursor resource holds a whole cursor file (.cur): its directory, then each
// picture as a 32-bit bitmap with its AND mask.
inline const char* const RT_GROUP_CURSOR = reinterpret_cast<const char*>(uintptr_t(12));

// The program's own module (name nullptr); nullptr for any other name.
HINSTANCE GetModuleHandleW(const char* name);
// Adds a resource to the program's module (the embedding does it at start-up);
// the bytes stay the caller's and must outlive the program. Names compare
// without regard to case; a later resource of the same name and type wins.
void RegisterResource(const char* name, const char* type, const uint8_t* data, size_t size);
// nullptr when the module is not the program's or it has no such resource.
HRSRC FindResourceW(HINSTANCE module, const char* name, const char* type);
DWORD SizeofResource(HINSTANCE module, HRSRC resource);
// The resource's bytes (read-only, as long as the program runs).
const void* LoadResourceBytes(HINSTANCE module, HRSRC resource);

// A cursor from the bytes of a cursor file: its first picture with its hot
// spot. nullptr for anything but a cursor file with a 32-bit picture.
HCURSOR CreateCursorFromFileBytes(const uint8_t* data, size_t size);
// LoadCursorW (platform/win/Controls.h) with the program's module loads its
// RT_GROUP_CURSOR resource of that name; each call makes a new cursor, which
// DestroyCursor frees.
