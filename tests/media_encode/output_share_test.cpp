// One output name wanted by conversions that do not see each other's lists:
// two processes of the program, or a task after a program that crashed.
// A name that a live conversion holds is never replaced by another one; the
// later conversion writes the next free numbered name and says so.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "media/FFmpegOptFilters.h"
#include "media/FFmpegOutputTarget.h"
#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

constexpr const char* PeerVariable = "TARNWICK_CONVERTER_PEER";
constexpr const char* PeerTest = "EncodeTest.DISABLED_ConverterPeer";
constexpr int PeerIn = 100, PeerOut = 101;  // the peer's ends of its two pipes
constexpr const char* ShareOptions = "-c:v mpeg4 -threads 1";

// This test program started again as a second converter process: it sets
// one output (answering "ready <name taken>"), converts when told "g"
// (answering "done <finished>"), and ends.
class TConverterPeer {
 public:
  TConverterPeer(const String& Input, const String& Output) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) std::abort();
    TSelfExec exec(PeerTest, PeerVariable, Input + "\n" + Output);
    FPid = ::fork();
    if (FPid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (::dup2(down[0], PeerIn) < 0 || ::dup2(up[1], PeerOut) < 0 || quiet < 0 || ::dup2(quiet, 1) < 0)
        ::_exit(127);
      exec.Exec();
    }
    ::close(down[0]);
    ::close(up[1]);
    FOut = down[1];
    FIn = up[0];
  }
  ~TConverterPeer() {
    if (FOut >= 0) ::close(FOut);
    ::close(FIn);
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TConverterPeer(const TConverterPeer&) = delete;
  TConverterPeer& operator=(const TConverterPeer&) = delete;

  // The peer's next line without its end, "" when it ended first; the wait
  // only guards against a hang.
  String Line() {
    String line;
    char c;
    while (::poll(std::array<pollfd, 1>{{{FIn, POLLIN, 0}}}.data(), 1, 120000) > 0 && ::read(FIn, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void Go() {
    ASSERT_EQ(::write(FOut, "g", 1), 1);
  }
  // Ends the peer as a crash would.
  void Kill() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  // The peer's exit status once it ended by itself.
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  int FIn = -1, FOut = -1;
};

struct TClipShape {
  int Width, Height;
  double Seconds;
};

// A whole output decoding as the input it was made from.
void ExpectWholeOutputOf(const String& Name, const TClipShape& Input) {
  SCOPED_TRACE(Name);
  const TFileReport report = InspectFile(Name);
  ASSERT_TRUE(report.Opened);
  const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Width, Input.Width);
  EXPECT_EQ(video->Height, Input.Height);
  EXPECT_EQ(video->Frames, int64_t(Input.Seconds * 25 + 0.5));
  EXPECT_NEAR(video->EndTime - video->FirstTime, Input.Seconds, 0.05);
}

// A stem that makes a name of 255 bytes with "_(new)" and Extension (4
// bytes), and the stem of its first numbered name: two bytes shorter, which
// cuts into a character of three bytes, so that the whole character goes.
std::pair<String, String> LongestName(const String& Extension) {
  String euros;
  for (int i = 0; i < 81; ++i) euros += "\xE2\x82\xAC";
  const String given = "x" + euros + "y";
  EXPECT_EQ(given.size() + 6 + Extension.size(), 255u);
  return {given, "x" + euros.substr(0, 240)};
}

String PictureClip(const TClipShape& Picture) {
  return Format("testsrc=size=%dx%d:rate=25:duration=%s",
                {Picture.Width, Picture.Height, PointFormat("%g", Picture.Seconds)});
}

}  // namespace

// The second converter process of the tests below: not run on its own.
TEST_F(EncodeTest, DISABLED_ConverterPeer) {
  // The input and the output name the first process gave, one line each.
  const char* inputAndOutput = std::getenv(PeerVariable);
  if (!inputAndOutput) GTEST_SKIP() << "started by the tests of shared output names only";
  const String text = inputAndOutput;
  const size_t cut = text.find('\n');
  TLogCapture capture;
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  // A FIFO's reader in these tests reads when the test is ready for it.
  if (IsFifo(text.substr(cut + 1))) encoder.SetWriteTimeout(0);
  const auto reply = [](const String& Line) {
    const String line = Line + "\n";
    ASSERT_EQ(::write(PeerOut, line.data(), line.size()), ssize_t(line.size()));
  };
  ASSERT_EQ(encoder.AddTask(text.substr(0, cut), ""), 0) << encoder.LastErrMsg();
  TOutputOptions output;
  output.Options = ShareOptions;
  ASSERT_EQ(encoder.SetOutput(0, text.substr(cut + 1), &output), 0) << encoder.LastErrMsg();
  reply("ready " + output.FileName);
  for (const TLogCapture::TLine& line : capture.Take())
    if (line.Msg.find("another conversion") != String::npos) reply("log " + line.Msg);
  char go = 0;
  ASSERT_EQ(::read(PeerIn, &go, 1), 1);
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  reply(String("done ") + (log.Notices[0].Finished ? "finished" : log.Notices[0].ExceptionMsg));
  // The name written, when the task had to take another one as it started.
  reply("wrote " + encoder.GetOutputOptions(0, 0).FileName);
  for (const TLogCapture::TLine& line : capture.Take())
    if (line.Msg.find("another conversion") != String::npos ||
        line.Msg.find("another program") != String::npos)
      reply("log " + line.Msg);
}

// Two processes, one output name, each overwriting existing files. A task
// that waits holds no descriptor, so both take the name while they wait; the
// one that starts second finds it held (or already replaced) and writes the
// next free name, and says so. Both outputs stay, each whole and made from
// its own input. A name at the name limit has its numbered name shortened
// within it, never inside a character.
TEST_F(EncodeTest, TwoProcessesOnOneOutputNameKeepBothOutputs) {
  const TClipShape shortClip{96, 64, 1.2}, longClip{128, 96, 2.4};
  const String first = MakeFixture("clip.avi", PictureClip(shortClip).c_str());
  const String second = MakeFixture("clip.mkv", PictureClip(longClip).c_str());
  for (const bool longest : {false, true}) {
    SCOPED_TRACE(longest ? "a name of 255 bytes" : "a short name");
    std::filesystem::remove_all(FFolder / "out");
    std::filesystem::create_directories(FFolder / "out");
    const auto [given, taken] = longest ? LongestName(".mp4") : std::pair<String, String>{"clip", "clip"};
    const String target = Path("out/" + given + "_(new).mp4"),
                 numbered = Path("out/" + taken + "_(new_1).mp4");

    TConverterPeer one(first, target);
    ASSERT_EQ(one.Line(), "ready " + target);
    TConverterPeer two(second, target);
    ASSERT_EQ(two.Line(), "ready " + target);
    // Both convert at once.
    one.Go();
    two.Go();
    EXPECT_EQ(one.Line(), "done finished");
    const String oneWrote = one.Line();
    const String oneSaid = oneWrote == "wrote " + numbered ? one.Line() : String();
    EXPECT_EQ(two.Line(), "done finished");
    const String twoWrote = two.Line();
    const String twoSaid = twoWrote == "wrote " + numbered ? two.Line() : String();
    EXPECT_EQ(one.Wait(), 0);
    EXPECT_EQ(two.Wait(), 0);
    // One of them moved on, and said so.
    ASSERT_EQ(std::set<String>({oneWrote, twoWrote}),
              std::set<String>({"wrote " + target, "wrote " + numbered}));
    EXPECT_EQ(oneSaid.empty(), !twoSaid.empty());
    EXPECT_NE((oneSaid + twoSaid).find("; this one writes \"" + numbered + "\"."), String::npos)
        << oneSaid + twoSaid;
    const bool oneFirst = oneWrote == "wrote " + target;
    ExpectWholeOutputOf(target, oneFirst ? shortClip : longClip);
    ExpectWholeOutputOf(numbered, oneFirst ? longClip : shortClip);
  }
}

// A name at the limit that another conversion holds when a task of another
// process is added: that task writes the numbered name, within the limit,
// shortened in the user's text wherever the mark is, its extension whole.
TEST_F(EncodeTest, ANameAtTheLimitHeldWhenTheTaskIsAddedTakesANumberedNameWithinIt) {
  const TClipShape clip{96, 64, 0.8};
  const String input = MakeFixture("clip.mkv", PictureClip(clip).c_str());
  const auto [given, taken] = LongestName(".mp4");
  String words;
  for (int i = 0; i < 81; ++i) words += "\xE8\xAA\x9E";
  const std::pair<String, String> names[] = {
      {given + "_(new).mp4", taken + "_(new_1).mp4"},
      // The mark early: the text after it is shortened.
      {"a_(new)" + words + "b.mp4", "a_(new_1)" + words.substr(0, 240) + ".mp4"},
  };
  for (const auto& [name, numberedName] : names) {
    SCOPED_TRACE(numberedName);
    ASSERT_EQ(name.size(), 255u);
    const String target = Path(name), numbered = Path(numberedName);
    WriteAll(target, "the old file\n");
    // Another conversion's lock on it.
    TFdCloser holder{::open(target.c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_EQ(::flock(holder.Fd, LOCK_EX), 0);
    TConverterPeer peer(input, target);
    ASSERT_EQ(peer.Line(), "ready " + numbered);
    EXPECT_NE(peer.Line().find("; this one writes \"" + numbered + "\"."), String::npos);
    peer.Go();
    EXPECT_EQ(peer.Line(), "done finished");
    EXPECT_EQ(peer.Line(), "wrote " + numbered);
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(ReadAll(target), "the old file\n");
    ExpectWholeOutputOf(numbered, clip);
  }
}

// Four processes on one output name, beside a file of the user's at its
// first numbered name: each process writes a name of its own, every one that
// moved on says which, and the user's file stays as it was.
TEST_F(EncodeTest, FourProcessesOnOneNameBesideAUsersNumberedFileKeepEveryFile) {
  const TClipShape shapes[] = {{96, 64, 0.8}, {128, 96, 0.8}, {160, 120, 0.8}, {64, 48, 0.8}};
  std::filesystem::create_directories(FFolder / "out");
  const String target = Path("out/clip_(new).mp4"), users = Path("out/clip_(new_1).mp4");
  const String usersText = "a file of the user's own";
  WriteAll(users, usersText);
  std::vector<std::unique_ptr<TConverterPeer>> peers;
  for (size_t i = 0; i < std::size(shapes); ++i) {
    const String input = MakeFixture("clip" + IntToStr(int(i)) + ".mkv", PictureClip(shapes[i]).c_str());
    peers.push_back(std::make_unique<TConverterPeer>(input, target));
    ASSERT_EQ(peers.back()->Line(), "ready " + target);
  }
  // All convert at once.
  for (const auto& peer : peers) peer->Go();
  std::map<String, size_t> writers;  // name written -> its peer
  for (size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE("peer " + IntToStr(int(i)));
    EXPECT_EQ(peers[i]->Line(), "done finished");
    const String wrote = peers[i]->Line();
    ASSERT_EQ(wrote.rfind("wrote ", 0), 0u) << wrote;
    const String name = wrote.substr(6);
    EXPECT_TRUE(writers.emplace(name, i).second) << name << " written twice";
    String said;
    for (String line = peers[i]->Line(); !line.empty(); line = peers[i]->Line()) said += line + "\n";
    if (name == target)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find("; this one writes \"" + name + "\"."), String::npos) << said;
    EXPECT_EQ(peers[i]->Wait(), 0);
  }
  std::vector<String> expected = {"clip_(new).mp4", "clip_(new_1).mp4", "clip_(new_2).mp4", "clip_(new_3).mp4",
                                  "clip_(new_4).mp4"};
  EXPECT_EQ(FolderNames(FFolder / "out"), expected);
  EXPECT_EQ(ReadAll(users), usersText);
  expected.erase(expected.begin() + 1);
  for (const String& leaf : expected) {
    const auto writer = writers.find(Path("out/" + leaf));
    ASSERT_NE(writer, writers.end()) << leaf << " written by none";
    ExpectWholeOutputOf(writer->first, shapes[writer->second]);
  }
}

// A task that waits while another program takes its name and writes it: the
// task does not replace that program's output when it starts, it writes the
// next free name and says why.
TEST_F(EncodeTest, ANameWrittenByAnotherProgramWhileTheTaskWaitsIsKept) {
  const TClipShape mine{96, 64, 0.8}, theirs{128, 96, 1.6};
  const String input = MakeFixture("mine.mkv", PictureClip(mine).c_str());
  const String other = MakeFixture("theirs.mkv", PictureClip(theirs).c_str());
  const String target = Path("clip_(new).mp4"), numbered = Path("clip_(new_1).mp4");
  TLogCapture capture;
  TRAZeredov encoder(nullptr);
  ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, target, ShareOptions), 0) << encoder.LastErrMsg();
  {
    TConverterPeer peer(other, target);
    ASSERT_EQ(peer.Line(), "ready " + target);
    peer.Go();
    EXPECT_EQ(peer.Line(), "done finished");
    EXPECT_EQ(peer.Line(), "wrote " + target);
    EXPECT_EQ(peer.Wait(), 0);
  }
  TNoticeLog log;
  log.Attach(encoder);
  capture.Take();
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
  EXPECT_EQ(encoder.GetOutputOptions(0, 0).FileName, numbered);
  EXPECT_TRUE(capture.Contains(
      "The output file \"" + target +
      "\" was written by another program after this task was queued; this one writes \"" + numbered + "\"."));
  ExpectWholeOutputOf(target, theirs);
  ExpectWholeOutputOf(numbered, mine);
}

// Queued tasks hold no descriptor for their outputs (their names are taken
// on disk), however many wait; they all convert once started.
TEST_F(EncodeTest, WaitingTasksHoldNoDescriptorForTheirOutputs) {
  const auto openDescriptors = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  };
  constexpr int Tasks = 24;
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (int i = 0; i < Tasks; ++i)
    ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), i) << encoder.LastErrMsg();
  std::vector<String> expected;
  for (int i = 0; i < Tasks; ++i) expected.push_back("out" + IntToStr(100 + i) + ".mkv");
  // Half of them over old files.
  for (int i = 0; i < Tasks; i += 2) WriteAll(Path(expected[size_t(i)]), "old");
  const size_t before = openDescriptors();
  for (int i = 0; i < Tasks; ++i)
    ASSERT_EQ(encoder.SetOutput(i, Path(expected[size_t(i)]), ShareOptions), 0) << encoder.LastErrMsg();
  EXPECT_EQ(openDescriptors(), before);
  encoder.Start(4);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), size_t(Tasks) + 1);
  for (const TTerminateInfo& end : log.Notices)
    EXPECT_TRUE(end.TaskIndex < 0 || end.Finished) << end.ExceptionMsg;
  for (const String& name : expected) ExpectWholeOutputOf(Path(name), {96, 64, 0.4});
  EXPECT_EQ(FolderNames(FFolder), expected);
}

// Within one process the name of another task is refused outright (the
// program's own list never offers it). Once its holder is gone, whether it
// committed its output or its program crashed, a name is an old file again
// that the next conversion replaces under that same name.
TEST_F(EncodeTest, ANameIsRefusedInProcessAndFreeAgainOnceItsHolderIsGone) {
  const TClipShape clip{96, 64, 0.4};
  const String input = MakeFixture("clip.mkv", PictureClip(clip).c_str());
  const String converted = Path("clip_(new).mp4"), crashed = Path("other_(new).mp4");
  {
    TRAZeredov holder(nullptr), other(nullptr);
    ASSERT_EQ(holder.AddTask(input, ""), 0) << holder.LastErrMsg();
    ASSERT_EQ(holder.SetOutput(0, converted, ShareOptions), 0) << holder.LastErrMsg();
    ASSERT_EQ(other.AddTask(input, ""), 0) << other.LastErrMsg();
    EXPECT_LT(other.SetOutput(0, converted, ShareOptions), 0);
    EXPECT_EQ(other.LastErrMsg(), "The output file \"" + converted + "\" is already the output of task #0.");
    holder.Start(0);
  }
  for (const String& name : {converted, crashed}) {
    SCOPED_TRACE(name);
    // Another program takes the name (the committed output, or a new name it
    // reserves) and crashes before its first packet.
    {
      TConverterPeer peer(input, name);
      ASSERT_EQ(peer.Line(), "ready " + name);
      peer.Kill();
    }
    ASSERT_TRUE(std::filesystem::exists(name));
    TRAZeredov encoder(nullptr);
    TOutputOptions output;
    output.Options = ShareOptions;
    ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, name, &output), 0) << encoder.LastErrMsg();
    EXPECT_EQ(output.FileName, name);
    encoder.Start(0);
    ExpectWholeOutputOf(name, clip);
  }
  EXPECT_EQ(std::filesystem::exists(Path("clip_(new_1).mp4")) || std::filesystem::exists(Path("other_(new_1).mp4")),
            false);
}

// The numbered names a held output moves on to: the program's own "_(new)"
// marks count on, anywhere in the file name but never in its folder.
TEST(OutputNames, NumberedNamesCountTheLastMarkOfTheFileName) {
  const struct {
    const char* Name;
    int N;
    const char* Numbered;
  } cases[] = {
      {"/v/clip_(new).mp4", 1, "/v/clip_(new_1).mp4"},
      {"/v/clip_(new_1).mp4", 2, "/v/clip_(new_2).mp4"},
      {"/v/clip_(new)_pal_vcd.mpg", 3, "/v/clip_(new_3)_pal_vcd.mpg"},
      {"/v/clip_(new)_(new).avi", 1, "/v/clip_(new)_(new_1).avi"},
      {"/v/a_(new)/clip.mkv", 1, "/v/a_(new)/clip_(new_1).mkv"},
      {"/v/clip_(new_).mkv", 1, "/v/clip_(new_)_(new_1).mkv"},
      {"/v.d/clip", 12, "/v.d/clip_(new_12)"},
      {"/v/.hidden", 1, "/v/.hidden_(new_1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(TOutputTarget::NumberedName(c.Name, c.N), c.Numbered) << c.Name;
}

// A taken name moves on to the first numbered name where nothing is: a
// symbolic link takes its name whether it leads to a file, to a folder or
// nowhere, whether the name given was held or was a link leading nowhere
// when the task was added or when it started (put in place of the task's
// reservation or of the FIFO it was added for); the links stay as they were.
TEST_F(EncodeTest, NumberedNamesPassOverEveryLink) {
  enum class TTaken { HeldWhenAdded, HeldWhenStarted, LinkWhenAdded, LinkForTheReservation, LinkForAFifo };
  const struct {
    TTaken How;
    const char* Trace;
  } cases[] = {
      {TTaken::HeldWhenAdded, "held when the task was added"},
      {TTaken::HeldWhenStarted, "held when the task started"},
      {TTaken::LinkWhenAdded, "a link leading nowhere when the task was added"},
      {TTaken::LinkForTheReservation, "the reservation replaced by a link leading nowhere before the start"},
      {TTaken::LinkForAFifo, "the FIFO given replaced by a link leading nowhere before the start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Trace);
    const bool held = c.How == TTaken::HeldWhenAdded || c.How == TTaken::HeldWhenStarted;
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "elsewhere");
    const String target = Path("clip.mkv");
    WriteAll(Path("elsewhere/file.mkv"), "a file elsewhere\n");
    std::filesystem::create_symlink("nowhere/clip.mkv", Path("clip_(new_1).mkv"));
    std::filesystem::create_symlink(Path("elsewhere/file.mkv"), Path("clip_(new_2).mkv"));
    std::filesystem::create_directory_symlink(Path("elsewhere"), Path("clip_(new_3).mkv"));
    TFdCloser holder;
    if (held) {
      WriteAll(target, "the old file\n");
      // Another conversion's lock on the old file.
      holder.Fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder.Fd, 0);
    }
    if (c.How == TTaken::HeldWhenAdded) {
      ASSERT_EQ(::flock(holder.Fd, LOCK_EX), 0);
    }
    if (c.How == TTaken::LinkWhenAdded) std::filesystem::create_symlink("nowhere/clip.mkv", target);
    if (c.How == TTaken::LinkForAFifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    }
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, target);
    if (c.How == TTaken::HeldWhenStarted) {
      ASSERT_EQ(::flock(holder.Fd, LOCK_EX), 0);
    }
    if (c.How == TTaken::LinkForTheReservation || c.How == TTaken::LinkForAFifo) {
      ASSERT_TRUE(std::filesystem::remove(target));
      std::filesystem::create_symlink("nowhere/clip.mkv", target);
    }
    encoder.Start(0);
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
    EXPECT_TRUE(OpensWithStreams(Path("clip_(new_4).mkv")));
    if (held) {
      EXPECT_EQ(ReadAll(target), "the old file\n");
    } else {
      EXPECT_EQ(std::filesystem::read_symlink(target), "nowhere/clip.mkv");
    }
    EXPECT_EQ(ReadAll(Path("elsewhere/file.mkv")), "a file elsewhere\n");
    EXPECT_EQ(FolderNames(FFolder / "elsewhere"), std::vector<String>{"file.mkv"});
    EXPECT_EQ(std::filesystem::read_symlink(Path("clip_(new_1).mkv")), "nowhere/clip.mkv");
  }
}

// A FIFO is written in place, so two processes converting into it would
// interleave their outputs. The peer converts into the FIFO first and blocks
// on it once it is full; a task of this process given the same FIFO then
// fails at its start and writes nothing into it: what its reader finally
// takes is the peer's output alone, whole.
TEST_F(EncodeTest, AFifoWrittenByAnotherProcessFailsTheLaterTask) {
  const TClipShape clip{320, 240, 8};
  const String input = MakeFixture("clip.mkv", PictureClip(clip).c_str());
  const String fifo = Path("shared.mkv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader that does not read yet: both writers may open the FIFO, and the
  // peer stops once its room is full.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TFdCloser closeReader{reader};
  TConverterPeer peer(input, fifo);
  ASSERT_EQ(peer.Line(), "ready " + fifo);
  peer.Go();
  // The peer has written, so it holds the FIFO.
  pollfd ready{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, StuckMs), 1) << "the peer never wrote into the FIFO";

  TRAZeredov encoder(nullptr);
  // Only a task that wrongly shares the FIFO waits on it: not for long.
  encoder.SetWriteTimeout(1000);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, fifo);
  encoder.Start(1);
  ASSERT_TRUE(WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs));
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_FALSE(log.Notices[0].Finished);
  EXPECT_EQ(log.Notices[0].ExceptionMsg, "The FIFO \"" + fifo + "\" is locked for writing by another program or conversion.");

  // The reader takes the rest to the peer's end.
  const String taken = Path("taken.mkv");
  {
    std::ofstream out(taken, std::ios::binary);
    char buffer[65536];
    for (;;) {
      pollfd p{reader, POLLIN, 0};
      if (::poll(&p, 1, StuckMs) != 1) break;
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
      if (n > 0) out.write(buffer, n);
    }
  }
  EXPECT_EQ(peer.Line(), "done finished");
  ExpectWholeOutputOf(taken, clip);
}
