// Tarnwick: a batch converter for video and audio files.

#include "app/ConverterFrm.h"
#include "platform/os/System.h"

int main(int argc, char** argv) {
  // Every conversion at work reads and writes its own files.
  RaiseOpenFileLimit();
  return RunTarnwick(std::vector<String>(argv, argv + argc));
}
