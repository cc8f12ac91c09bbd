#pragma once

class TComponent;

// While a window definition's properties are read into a label, its size
// waits: each font property, the parent's font and the caption would measure
// the text again, with fonts it never shows. The label is sized once, with
// what it was given, when its reading is done (Size false: the reading failed).
void BeginLabelReading(TComponent* Component);
void EndLabelReading(TComponent* Component, bool Size);
