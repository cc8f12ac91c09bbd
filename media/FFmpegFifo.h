#pragma once
// FIFOs as a task's outputs (an input that is one is refused when the task
// is added: see OpenInputFileParsed). Opening a FIFO blocks until a program
// opens its other end, and writing one blocks while it is full; a task must
// stay stoppable through both. So the task opens the FIFO itself, without
// blocking, once a reader is there, and hands the libraries that descriptor
// through its "pipe:" name: it stays non-blocking, and the libraries' writes
// then wait in steps that ask the task's interrupt callback (a stop, the
// write time-out) between them.
// Design: docs/media-engine.md §10.

#include <functional>

#include "media/OwnedDescriptor.h"
#include "platform/rtl/SysUtils.h"

// Asked while a FIFO's other end is awaited: first with the text that says
// what is awaited, then with "" every few milliseconds; true ends the wait.
using TFifoWait = std::function<bool(const String& Waiting)>;

// Whether Path names a FIFO.
bool IsFifo(const String& Path);

// Opens the FIFO at Path for writing once a program reads from it. The
// descriptor (non-blocking, close-on-exec), or -1 with errno set: ECANCELED
// when Wait ended the wait.
int OpenFifoForWriting(const String& Path, const TFifoWait& Wait);

// The libraries' name of an open descriptor, and whether a name is one.
String PipeName(int Fd);
bool IsPipeName(const String& Name);
