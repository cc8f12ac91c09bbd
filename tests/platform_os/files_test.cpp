/*
 * Checks mask matching, folder searches, file attributes and times, open folders, and the path
 * helpers against real files. The file tests build a small tree under a new temporary folder,
 * query it and let the fixture delete it. Expected values come from the system calls that set them
 * up or, for an open folder, from FindFirst on the same entries, so the two ways of describing a
 * file must agree. Some cases depend on the privileges of the process and are checked only where
 * their setup worked.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <vector>

#include "platform/os/Files.h"

namespace {

// A temporary folder tree, removed afterwards.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X letters in place, so it needs a string of its own that it may write
    // to.
    String pattern = GetTempDir() + "tarnwick_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The closing slash stays part of root_, and the tests append names to it directly.
    root_ = String(pattern) + "/";
  }
  void TearDown() override { RemoveTree(root_); }

  // The unnamed stream is closed when the statement ends, so the file has its full size by the
  // time Write returns.
  void Write(const String& name, const String& text = "data") { std::ofstream(root_ + name) << text; }

  // Empties a folder from the bottom up and then removes it. The path must end in a slash, since
  // the mask and the entry names are appended as they are.
  static void RemoveTree(const String& dir) {
    TSearchRec rec;
    for (int rc = FindFirst(dir + "*", faAnyFile, rec); rc == 0; rc = FindNext(rec)) {
      // Going into "." or ".." would repeat the same folder or climb out of the tree.
      if (rec.Name == "." || rec.Name == "..") continue;
      const String path = dir + rec.Name;
      // A link to a folder carries faDirectory as well. Without the second test the recursion
      // would empty the link's target instead of removing the link.
      if ((rec.Attr & faDirectory) && !(rec.Attr & faSymLink))
        RemoveTree(path + "/");
      else
        unlink(path.c_str());
    }
    FindClose(rec);
    // rmdir only takes an empty folder, so it has to come after the loop.
    rmdir(dir.c_str());
  }

  // Collects the matching names in the order the search returns them, which the callers compare
  // too. firstResult receives the code of FindFirst alone, before the loop overwrites rc.
  std::vector<String> Find(const String& mask, int attr, int* firstResult = nullptr) {
    std::vector<String> names;
    TSearchRec rec;
    int rc = FindFirst(root_ + mask, attr, rec);
    if (firstResult) *firstResult = rc;
    for (; rc == 0; rc = FindNext(rec)) names.push_back(rec.Name);
    // A search that found something must end with ERROR_NO_MORE_FILES. If the first call failed,
    // the list is empty and the caller judges the code.
    EXPECT_TRUE(rc == ERROR_NO_MORE_FILES || names.empty()) << rc;
    FindClose(rec);
    return names;
  }

  String root_;
};

// A final ".*" also accepts a name without a dot, so "*.*" matches README and "foo.*" matches foo.
// A question mark stands for exactly one character, not one byte: the two Japanese letters take
// six bytes but need two marks. An empty mask does not match "x".
TEST(MatchesMaskTest, Table) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"clip.mp4", "*.MP4", true},      {"CLIP.Mp4", "clip.mp4", true},  {"README", "*.*", true},
      {"README", "*", true},            {"abc", "a?c", true},            {"aXc", "A?C", true},
      {"ac", "a?c", false},             {"abcd", "a?c", false},          {"a.b.c", "*.c", true},
      {"a.b.c", "*.b", false},          {"foo", "foo.*", true},          {"foo.txt", "foo.*", true},
      {"fo", "foo.*", false},           {"x", "", false},                {"", "*", true},
      {"Été.MKV", "été.mkv", true},     {"日本.mp4", "??.MP4", true},    {"日本.mp4", "?.mp4", false},
      {"movie.mp4.part", "*.mp4", false}, {"a*b", "a*b", true},
      // Full case folding; a letter outside the 16-bit range is one character.
      {"STRASSE.mkv", "stra\xC3\x9F" "e.*", true}, {"\xF0\x90\x90\x80.mp4", "\xF0\x90\x90\xA8.MP4", true},
      {"\xF0\x90\x90\x80.mp4", "?.mp4", true},  {"\xF0\x90\x90\x80.mp4", "??.mp4", false},
      // Many stars over a long name that almost matches: must stay quick.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

TEST_F(TempTree, FindFirstMasksAttributesAndOrder) {
  for (const char* name : {"clip.mp4", "README", "abc", "aXc", "abcd", "ac", ".hidden"}) Write(name);
  ASSERT_TRUE(CreateDir(root_ + "sub"));
  ASSERT_EQ(symlink((root_ + "sub").c_str(), (root_ + "linkdir").c_str()), 0);
  ASSERT_EQ(symlink((root_ + "README").c_str(), (root_ + "linkfile").c_str()), 0);

  using Names = std::vector<String>;
  // The attribute argument adds kinds to the plain files and does not restrict the search to them:
  // faDirectory still returns clip.mp4. Links need no flag of their own, but linkdir counts as a
  // folder and is left out when attr is 0. The order ignores case, which puts aXc after ac and
  // README before sub.
  struct Case {
    const char* mask;
    int attr;
    Names expected;
  } cases[] = {
      {"*.MP4", faAnyFile, {"clip.mp4"}},
      {"*.*", faAnyFile, {".", "..", ".hidden", "abc", "abcd", "ac", "aXc", "clip.mp4", "linkdir", "linkfile", "README", "sub"}},
      {"a?c", faAnyFile, {"abc", "aXc"}},
      // Without faHidden and faDirectory: neither dot files nor folders (nor "." and "..").
      {"*", 0, {"abc", "abcd", "ac", "aXc", "clip.mp4", "linkfile", "README"}},
      {"*", faDirectory, {".", "..", "abc", "abcd", "ac", "aXc", "clip.mp4", "linkdir", "linkfile", "README", "sub"}},
      {".h*", faHidden, {".hidden"}},
      {"README", 0, {"README"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.mask, c.attr), c.expected) << c.mask;

  int rc = 0;
  EXPECT_TRUE(Find(".h*", 0, &rc).empty());
  // The file exists but is filtered out, and that gives the same code as no match at all.
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Find("readme", faAnyFile, &rc).empty());  // a plain name is looked up exactly
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Find("missing/*", faAnyFile, &rc).empty());
  // A missing folder is told apart from a folder in which nothing matched.
  EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND);

  // All bits in set must be present and all bits in clear absent; other bits are not looked at.
  struct Attr {
    const char* name;
    int set;
    int clear;
  } attrs[] = {
      {"linkdir", faSymLink | faDirectory, faHidden},
      {"linkfile", faSymLink | faArchive, faDirectory},
      {"sub", faDirectory, faSymLink | faArchive | faHidden},
      {".hidden", faHidden | faArchive, faDirectory},
      {".", faDirectory, faHidden},
      {"..", faDirectory, faHidden},
  };
  for (const Attr& a : attrs) {
    TSearchRec rec;
    // Names with a leading dot are reached by walking a full listing. The others are looked up
    // directly, so the loop below has nothing to skip.
    ASSERT_EQ(FindFirst(root_ + (a.name[0] == '.' ? String("*") : String(a.name)), faAnyFile, rec), 0);
    while (rec.Name != a.name) ASSERT_EQ(FindNext(rec), 0) << a.name;
    EXPECT_EQ(rec.Attr & a.set, a.set) << a.name;
    EXPECT_EQ(rec.Attr & a.clear, 0) << a.name;
    FindClose(rec);
  }
}

TEST_F(TempTree, SizeTimesAndReadOnly) {
  Write("movie.mp4", String(1234, 'x'));
  const String path = root_ + "movie.mp4";
  // 2020-01-02 03:04:05 UTC
  const time_t when = 1577934245;
  // Access and modification time get the same value, so one expected number serves for both.
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);

  TSearchRec rec;
  ASSERT_EQ(FindFirst(path, faAnyFile, rec), 0);
  EXPECT_EQ(rec.Size, 1234);
  EXPECT_EQ(FileGetSize(path), 1234);
  // Dates are counted in days, and 25569 is the day number of 1970-01-01. The time above is 18263
  // whole days and 11045 seconds later, which gives about 43832.1278.
  const double utc = 25569.0 + when / 86400.0;
  EXPECT_NEAR(rec.LastWriteTime, utc, 1e-9);
  EXPECT_NEAR(rec.LastAccessTime, utc, 1e-9);
  struct tm local {};
  localtime_r(&when, &local);
  // Time is in local time while the Last...Time fields are in UTC, so the zone's offset in seconds
  // is added as a part of a day.
  EXPECT_NEAR(rec.Time, utc + local.tm_gmtoff / 86400.0, 1e-9);
  EXPECT_NEAR(FileAge(path), rec.Time, 1e-9);
  // utimensat cannot set the creation time, so it is only checked to be a plausible recent date;
  // day 40000 falls in 2009.
  EXPECT_GT(rec.CreationTime, 40000.0);
  EXPECT_TRUE(rec.Attr & faReadOnly);
  FindClose(rec);

  EXPECT_EQ(FileAge(root_ + "none"), -1);
  EXPECT_EQ(FileGetSize(root_ + "none"), -1);
  // A folder has no file size and gives the same -1 as a missing name.
  EXPECT_EQ(FileGetSize(root_), -1);
}

// An open folder describes each entry exactly as FindFirst does, listing and
// permission shortcuts included.
TEST_F(TempTree, OpenFolderDescribesEntriesAsFindFirst) {
  Write("file.mp4", "1234567");
  Write(".hidden");
  // A legal file name made of mask characters, which Describe must take literally.
  Write("a*b?");
  Write("readonly.txt");
  ASSERT_EQ(chmod((root_ + "readonly.txt").c_str(), 0444), 0);
  Write("others.txt");
  ASSERT_EQ(chmod((root_ + "others.txt").c_str(), 0644), 0);
  ASSERT_TRUE(CreateDir(root_ + "folder"));
  ASSERT_TRUE(CreateDir(root_ + ".hiddenfolder"));
  ASSERT_EQ(symlink((root_ + "folder").c_str(), (root_ + "linkdir").c_str()), 0);
  ASSERT_EQ(symlink((root_ + "file.mp4").c_str(), (root_ + "linkfile").c_str()), 0);
  ASSERT_EQ(symlink((root_ + "missing").c_str(), (root_ + "dangling").c_str()), 0);
  // Opening a pipe for reading can wait for a writer, so describing this entry by opening it could
  // hang the test.
  ASSERT_EQ(mkfifo((root_ + "pipe").c_str(), 0644), 0);
  // Owned by someone else: the owner's bits say nothing about this process.
  const bool chowned = chown((root_ + "others.txt").c_str(), 12345, 12345) == 0;
  // Immutable (where the file system and privileges allow): no one may write.
  Write("immutable.txt");
  // The descriptor stays open to the end of the test, because the immutable flag is cleared
  // through it.
  const int fd = open((root_ + "immutable.txt").c_str(), O_RDONLY);
  int flags = 0;
  // Reading and setting the flag can both fail, depending on the file system and privileges. Then
  // immutable is false and the checks that rely on it are skipped.
  const bool immutable = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);

  TOpenFolder folder(root_, false);
  ASSERT_TRUE(folder.Valid());
  std::vector<String> listed;
  for (const TFolderEntry& e : folder.ReadAll()) {
    listed.push_back(e.Name);
    // The type is that of the entry itself, so linkdir is not reported as a folder.
    EXPECT_EQ(e.Type == DT_DIR, e.Name == "folder" || e.Name == ".hiddenfolder") << e.Name;
  }
  std::sort(listed.begin(), listed.end());
  const std::vector<String> all = {".hidden",      ".hiddenfolder", "a*b?",     "dangling",   "file.mp4",
                                   "folder",       "immutable.txt", "linkdir",  "linkfile",   "others.txt",
                                   "pipe",         "readonly.txt"};
  // ReadAll leaves out "." and ".." but keeps hidden names.
  EXPECT_EQ(listed, all);

  // Following a dangling link reads it, which may touch its access time once.
  TSearchRec rec;
  ASSERT_TRUE(folder.Describe("dangling", rec));
  for (const String& name : all) {
    TSearchRec expected, actual;
    // The entry is found by walking the whole listing, since a name such as "a*b?" would act as a
    // mask if passed to FindFirst.
    int rc = FindFirst(root_ + "*", faAnyFile, expected);
    while (rc == 0 && expected.Name != name) rc = FindNext(expected);
    ASSERT_EQ(rc, 0) << name;
    FindClose(expected);
    ASSERT_TRUE(folder.Describe(name, actual)) << name;
    EXPECT_EQ(actual.Name, name);
    EXPECT_EQ(actual.Attr, expected.Attr) << name;
    EXPECT_EQ(actual.Size, expected.Size) << name;
    EXPECT_EQ(actual.Time, expected.Time) << name;
    EXPECT_EQ(actual.CreationTime, expected.CreationTime) << name;
    EXPECT_EQ(actual.LastAccessTime, expected.LastAccessTime) << name;
    EXPECT_EQ(actual.LastWriteTime, expected.LastWriteTime) << name;
    if ((actual.Attr & faDirectory) && !(actual.Attr & faSymLink)) {
      // FolderAttributes sees only the name, so it can tell a hidden folder but not its
      // permissions; the read-only bit is taken out before comparing.
      EXPECT_EQ(FolderAttributes(name), actual.Attr & ~faReadOnly) << name;
    }
  }
  EXPECT_TRUE(folder.Describe("file.mp4", rec) && rec.Size == 7 && !(rec.Attr & faReadOnly));
  EXPECT_TRUE(folder.Describe("readonly.txt", rec) && (rec.Attr & faReadOnly));
  if (chowned) {
    EXPECT_TRUE(folder.Describe("others.txt", rec));
    // A process allowed to give the file away may well be allowed to write it too, so access()
    // decides what to expect.
    EXPECT_EQ((rec.Attr & faReadOnly) != 0, access((root_ + "others.txt").c_str(), W_OK) != 0);
  }
  if (immutable) {
    EXPECT_TRUE(folder.Describe("immutable.txt", rec) && (rec.Attr & faReadOnly));
  }
  EXPECT_FALSE(folder.Describe("missing", rec));
  // Describe takes one entry name of this folder; a path or an empty name is refused.
  EXPECT_FALSE(folder.Describe("folder/x", rec));
  EXPECT_FALSE(folder.Describe("", rec));

  // Subfolders open relative to their parent, symlinks never; a symlinked
  // path opens only when asked to follow it.
  TOpenFolder sub(folder, "folder"), byPath(root_ + "folder", false);
  ASSERT_TRUE(sub.Valid() && byPath.Valid());
  // Equal device and inode numbers mean that both ways opened the same folder.
  EXPECT_EQ(sub.Device(), byPath.Device());
  EXPECT_EQ(sub.Inode(), byPath.Inode());
  EXPECT_FALSE(TOpenFolder(folder, "linkdir").Valid());
  EXPECT_FALSE(TOpenFolder(folder, "file.mp4").Valid());
  EXPECT_FALSE(TOpenFolder(root_ + "linkdir", false).Valid());
  EXPECT_EQ(TOpenFolder(root_ + "linkdir", true).Inode(), sub.Inode());

  if (immutable) {
    // An immutable file cannot be deleted, so the flag must go before TearDown removes the tree.
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  if (fd >= 0) close(fd);
}

TEST_F(TempTree, ExistenceFoldersAndRenaming) {
  Write("a.txt");
  Write("b.txt");
  ASSERT_TRUE(CreateDir(root_ + "real"));
  ASSERT_EQ(symlink((root_ + "real").c_str(), (root_ + "link").c_str()), 0);

  EXPECT_TRUE(FileExists(root_ + "a.txt"));
  EXPECT_FALSE(FileExists(root_ + "real"));
  EXPECT_FALSE(FileExists(root_ + "missing"));
  EXPECT_TRUE(DirectoryExists(root_ + "real"));
  EXPECT_TRUE(DirectoryExists(root_ + "link"));
  EXPECT_FALSE(DirectoryExists(root_ + "a.txt"));

  EXPECT_TRUE(ForceDirectories(root_ + "x/y/z/"));
  EXPECT_TRUE(DirectoryExists(root_ + "x/y/z"));
  // Folders that are already there count as success, but a file in the way on the next line does
  // not.
  EXPECT_TRUE(ForceDirectories(root_ + "x/y"));
  EXPECT_FALSE(ForceDirectories(root_ + "a.txt/sub"));
  EXPECT_FALSE(ForceDirectories(""));

  EXPECT_FALSE(RenameFile(root_ + "a.txt", root_ + "b.txt"));  // never replaces
  // The refused rename must leave its source in place.
  EXPECT_TRUE(FileExists(root_ + "a.txt"));
  EXPECT_TRUE(RenameFile(root_ + "a.txt", root_ + "c.txt"));
  EXPECT_FALSE(FileExists(root_ + "a.txt"));
  EXPECT_TRUE(DeleteFile(root_ + "c.txt"));
  EXPECT_FALSE(DeleteFile(root_ + "c.txt"));
  EXPECT_TRUE(RemoveDir(root_ + "x/y/z"));

  const String temp = CreateUniqueTempFile("tw", root_);
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(ExtractFilePath(temp), root_);
  EXPECT_EQ(ExtractFileName(temp).substr(0, 2), "tw");
  EXPECT_TRUE(FileExists(temp));
  // The first call created its file, so the second has to choose another name.
  EXPECT_NE(CreateUniqueTempFile("tw", root_), temp);
}

TEST(PathTest, Helpers) {
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
  // The root keeps its slash, as it would otherwise become an empty path.
  EXPECT_EQ(ExtractFileDir("/c.txt"), "/");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFileName("/a/b/"), "");
  EXPECT_EQ(ExtractFileExt("/a/b.d/c.tar.gz"), ".gz");
  // Only a dot in the last part of the path starts an extension; the one in "b.d" does not count.
  EXPECT_EQ(ExtractFileExt("/a/b.d/c"), "");
  EXPECT_EQ(ChangeFileExt("/a/b.d/c", ".mp4"), "/a/b.d/c.mp4");
  EXPECT_EQ(ChangeFileExt("/a/clip.avi", ".mp4"), "/a/clip.mp4");
  EXPECT_EQ(ChangeFileExt("/a/clip.avi", ""), "/a/clip");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
  EXPECT_EQ(ExpandFileName("/a//b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("/.."), "/");
  // The current folder may be "/" itself, so the slash is added only where it is missing.
  EXPECT_EQ(ExpandFileName("x/y"), IncludeTrailingPathDelimiter(GetCurrentDir()) + "x/y");
  EXPECT_EQ(GetTempDir().back(), PathDelim);
  EXPECT_EQ(ExecutablePath().substr(0, 1), "/");
  EXPECT_TRUE(FileExists(ExecutablePath()));
}

}  // namespace
