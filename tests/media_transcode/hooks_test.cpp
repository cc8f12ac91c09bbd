// The hooks: pictures handed to the application before filtering and before
// encoding, and what the application draws into them.

#include "tests/media_transcode/TranscodeTestSupport.h"

// Each test sets its hooks on a TTask between SetOutput and RunHere, lets the run finish, then
// checks what the lambdas recorded by reference. Where the drawing matters, DrawNumber marks a
// picture inside the hook and ReadNumber reads the mark back from the brightness InspectFile
// decoded, so a picture changed at the wrong moment shows up as a wrong number.
TEST_F(TranscodeTest, EveryHookedPictureKeepsItsOwnNumber) {
  // B-frames keep several pictures inside the encoder while later ones are hooked.
  for (const bool inputSide : {false, true}) {
    SCOPED_TRACE(inputSide ? "input side" : "output side");
    TTask task;
    ASSERT_GE(task.AddInput("-f lavfi", VideoSource(2)), 0);
    ASSERT_GE(task.SetOutput("-c:v libx264 -preset ultrafast -bf 3 -crf 8", Path("hooked.mp4")), 0);
    int calls = 0;
    TFFVideoHookEvent hook = [&](TObject*, TBitmap* ABitmap, int AFrameNumber, int64_t, bool& AUpdate, bool&) {
      ++calls;
      DrawNumber(ABitmap, AFrameNumber);
      AUpdate = true;
    };
    (inputSide ? task.OnInputVideoHook : task.OnOutputVideoHook) = hook;
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage();
    EXPECT_EQ(calls, 50);
    const TFileReport r = InspectFile(Path("hooked.mp4"), true, NumberBlockSize);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->Lumas.size(), 50u);
    // Hook numbers start at 1, so index 0 must read 1 and index 49 must read 50. Drawing into a
    // picture the encoder still holds would leave a later number here.
    for (size_t i = 0; i < v->Lumas.size(); ++i) EXPECT_EQ(ReadNumber(v->Lumas[i], v->Width), int(i) + 1) << i;
  }
}

TEST_F(TranscodeTest, HooksThatStopOrFailLeavePicturesUnchanged) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1)), 0);
  ASSERT_GE(task.SetOutput("-c:v mpeg4 -q:v 2", Path("h.mkv")), 0);
  int outputCalls = 0, frameCalls = 0, inputCalls = 0;
  task.OnOutputVideoHook = [&](TObject*, TBitmap* ABitmap, int AFrameNumber, int64_t, bool&, bool& AStopHook) {
    ++outputCalls;
    // AUpdate is left as it came, yet the tenth picture is expected to read 255, so a drawing
    // counts unless the hook clears the flag.
    DrawNumber(ABitmap, 255);
    AStopHook = AFrameNumber == 10;  // the tenth picture is the last one seen (and still drawn)
  };
  task.OnInputVideoHook = [&](TObject*, TBitmap* ABitmap, int, int64_t, bool&, bool&) {
    ++inputCalls;
    DrawNumber(ABitmap, 255);
    // Thrown after drawing, so the half-done work has to be dropped, and the hook must still be
    // called for the next picture.
    throw Exception("drawing failed");  // logged; the picture goes on as decoded
  };
  task.OnOutputFrameHook = [&](TObject*, TAVPicture* APicture, AVPixelFormat, int, int AWidth, int, int64_t) {
    ++frameCalls;
    EXPECT_TRUE(APicture->data[0] && AWidth == 320);
  };
  task.RunHere();
  ASSERT_TRUE(task.Finished()) << task.FatalMessage();
  EXPECT_EQ(outputCalls, 10);
  EXPECT_EQ(inputCalls, 25);
  // One second is 25 pictures. Stopping the output video hook at 10 must not stop this one.
  EXPECT_EQ(frameCalls, 25);
  EXPECT_NE(Errors().find("Error occurs VideoHook event: drawing failed"), String::npos);
  const TFileReport r = InspectFile(Path("h.mkv"), true, NumberBlockSize);
  const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(v && v->Lumas.size() == 25u);
  EXPECT_EQ(ReadNumber(v->Lumas[9], v->Width), 255);
  // Index 10 is the eleventh picture, touched only by the failing input hook, so 255 here would
  // mean its drawing survived the exception.
  EXPECT_NE(ReadNumber(v->Lumas[10], v->Width), 255);
}

TEST_F(TranscodeTest, VideoHookBitsPixelOption) {
  TTask task;
  EXPECT_EQ(task.OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", "abc"), AVERROR(EINVAL));
  EXPECT_NE(Errors(), "");
  // The refused value must not spoil the task: the same one takes 24 and runs.
  ASSERT_EQ(task.OptVideoHookBitsPixel(nullptr, "VideoHookBitsPixel", "24"), 0);
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(0.2)), 0);
  ASSERT_GE(task.SetOutput("-c:v mpeg4", Path("b.mkv")), 0);
  std::vector<TPixelFormat> formats;
  auto record = [&](TObject*, TBitmap* ABitmap, int, int64_t, bool& AUpdate, bool&) {
    formats.push_back(ABitmap->PixelFormat());
    AUpdate = false;
  };
  task.OnInputVideoHook = record;
  task.OnOutputVideoHook = record;
  task.RunHere();
  // 0.2 s at 25 pictures a second gives 5, each recorded once by both hooks.
  ASSERT_EQ(formats.size(), 10u);
  for (TPixelFormat f : formats) EXPECT_EQ(f, pf24bit);
}
