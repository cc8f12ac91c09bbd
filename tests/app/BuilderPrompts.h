#pragma once
// The options dialog answered with OK and its default choices: the output's
// options built by the dialog's option-text builder from what the decoder
// read of the file (through the dialog's own readers of its facts), the
// output into one folder. For tests and benchmarks of the main window's core
// on the real encoder and decoder.

#include <utility>
#include <vector>

#include "app/ConverterCore.h"
#include "app/OptionFrm.h"
#include "app/OptionFrmText.h"
#include "media/FFDecode.h"

class TBuilderPrompts : public IConverterPrompts {
 public:
  TBuilderPrompts(TFFDecoder& Decoder, String Folder) : FDecoder(Decoder), FFolder(std::move(Folder)) {}
  String ExtraOutputOptions;  // appended to the built options
  String ForcedOutput;        // written in place of the built name, when set
  std::vector<String> Warnings;

  bool ChooseFile(const String&, String&) override { return false; }
  bool RunOptions(TInputOptions& In, TOutputOptions& Out) override {
    TSourceFacts facts;
    facts.FileName = FDecoder.FileName();
    // The dialog's own readers: the streams the conversion takes.
    ReadPictureFacts(FDecoder, facts);
    ReadSoundFacts(FDecoder, facts);
    TOptionChoices choices;
    choices.OutPath = FFolder;
    TBuildEnv env = DefaultBuildEnv();
    env.SameAsInput = "<same as input>";
    BuildOutputOptions(choices, facts, env, Out);
    BuildInputOptions(choices, facts, In);
    Out.Options += ExtraOutputOptions;
    if (!ForcedOutput.empty()) Out.FileName = ForcedOutput;
    return true;
  }
  void ShowWarning(const String& Text) override { Warnings.push_back(Text); }

 private:
  TFFDecoder& FDecoder;
  String FFolder;
};
