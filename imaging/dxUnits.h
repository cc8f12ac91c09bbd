#pragma once
// The image library's start-up and shut-down as the program runs them: its
// units in their order (the core's version flags, the cryptography table,
// the threading objects, the picture API, the geometry classes' registration,
// the picture classes through the units loader), and back in reverse.

void dxImageLibraryInitialize();
void dxImageLibraryFinalize();
