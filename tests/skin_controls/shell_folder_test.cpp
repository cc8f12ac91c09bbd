// Which paths name an existing folder, and the shell folder object over the file system.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/System.h"
#include "skin/controls/ShellFolder.h"
#include "tests/support/HangGuard.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellFolderTest, DirExistsFollowsLinksAndRefusesEverythingElse) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("tarnwick_direxists_" + std::to_string(::getpid()));
  fs::create_directories(root / "folder");
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink(root / "folder", root / "link");
  // A symbolic link may be created without its target, which gives a link that exists but leads
  // nowhere.
  fs::create_directory_symlink(root / "gone", root / "dangling");
  // Links are judged by what they lead to. A path that goes through a file, an empty one and one
  // far longer than a file name may be must all give a plain false and no exception.
  const struct {
    String Path;
    bool Exists;
  } cases[] = {
      {(root / "folder").string(), true},
      {(root / "folder/").string(), true},
      {(root / "link").string(), true},
      {(root / "file").string(), false},
      {(root / "dangling").string(), false},
      {(root / "missing").string(), false},
      {(root / "file/below").string(), false},
      {"", false},
      {String(5000, 'a'), false},
  };
  // Only the first 80 characters go into a failure message, because of the 5000 character path.
  for (const auto& c : cases) EXPECT_EQ(DirExists(c.Path), c.Exists) << c.Path.substr(0, 80);
  fs::remove_all(root);
}

class ShellFolderObjectTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("tarnwick_shellfolder_" + std::to_string(::getpid()));
  // The tree has a nested folder, a linked folder and an archive with a capital extension, so that
  // order, levels, links and letter case can all be tested on it.
  void SetUp() override {
    fs::create_directories(root / "beta");
    fs::create_directories(root / "Alpha" / "inner");
    std::ofstream(root / "a.txt") << "x";
    std::ofstream(root / "pack.ZIP") << "x";
    fs::create_directory_symlink(root / "beta", root / "link");
  }
  void TearDown() override {
    std::error_code ec;
    // Gives back the write permission one test removes. The error code keeps this from throwing
    // when the file is gone, as after the rename test.
    fs::permissions(root / "a.txt", fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(root);
  }
};

TEST_F(ShellFolderObjectTest, ListsFoldersFirstWithTheirAttributes) {
  TacShellFolder top(nullptr, root.string());
  auto items = top.Children();
  std::vector<String> names;
  for (const auto& i : items) names.push_back(i->DisplayName());
  // The link is listed among the folders because it leads to one.
  EXPECT_EQ(names, (std::vector<String>{"Alpha", "beta", "link", "a.txt", "pack.ZIP"}));
  EXPECT_EQ(top.Level(), 0);
  auto inner = items[0]->Children();
  ASSERT_EQ(inner.size(), 1u);
  // This folder is two steps below top, whose own level is 0, yet its level is 1: the level is not
  // simply the number of steps from top.
  EXPECT_EQ(inner[0]->Level(), 1);
  EXPECT_EQ(inner[0]->PathName(), (root / "Alpha" / "inner").string());

  // These references point into items and rely on the order checked above, so items must outlive
  // them.
  TacShellFolder& alpha = *items[0];
  TacShellFolder& link = *items[2];
  TacShellFolder& text = *items[3];
  EXPECT_TRUE(alpha.IsFolder() && alpha.IsFileFolder() && alpha.SubFolders());
  EXPECT_TRUE(link.IsFolder());
  EXPECT_FALSE(link.IsFileFolder());
  // Properties is a set of bits in which each flag's value is its bit number, hence the shift.
  EXPECT_TRUE(link.Properties() & (1u << fpIsLink));
  EXPECT_TRUE(text.IsFile() && !text.IsFolder());
  // Hiding the extension shortens a file's name and leaves a folder's alone.
  EXPECT_EQ(text.DisplayName(seHide), "a");
  EXPECT_EQ(alpha.DisplayName(seHide), "Alpha");
  // A zip archive is a file unless archives are opened, whatever the letter case.
  EXPECT_FALSE(alpha.IsFolder("pack.ZIP", false));
  EXPECT_TRUE(alpha.IsFile("pack.zip", false));
  EXPECT_TRUE(alpha.IsFolder("pack.zip", true));
  fs::permissions(root / "a.txt", fs::perms::owner_write, fs::perm_options::remove);
  // Root may write regardless of the permission bits, so the read-only checks mean something only
  // for other users.
  if (::geteuid() != 0) {
    EXPECT_TRUE(text.IsReadOnly());
    EXPECT_TRUE(text.Properties() & (1u << fpReadOnly));
  }
}

TEST_F(ShellFolderObjectTest, RenamesAndRefusesNamesInUse) {
  TacShellFolder top(nullptr, root.string());
  // Built straight from its parent and a relative name, without listing the folder first.
  TacShellFolder text(&top, "a.txt");
  EXPECT_TRUE(text.Rename("b.txt"));
  EXPECT_EQ(text.PathName(), (root / "b.txt").string());
  EXPECT_TRUE(fs::exists(root / "b.txt"));
  // The name is taken by a folder. The refusal must come as an exception and leave the file under
  // its present name.
  EXPECT_THROW(text.Rename("beta"), Exception);
  EXPECT_TRUE(fs::exists(root / "b.txt"));
}

// Columns count from 1. Writing to a stored column replaces it and writing just after the last
// appends, so with three stored 4 would still be accepted and 5 is refused. Reading has no such
// margin: 4 already throws.
TEST(ShellFolderDetails, ReplaceWithinTheListAndAppendJustAfterIt) {
  TacShellFolder item(nullptr, "/");
  EXPECT_THROW(item.GetDetails(1), Exception);  // no column texts stored yet
  item.SetDetails(1, "name");
  item.SetDetails(2, "size");
  item.SetDetails(2, "bytes");  // the last one is replaced, not inserted before
  item.SetDetails(3, "date");
  EXPECT_EQ(item.GetDetails(1), "name");
  EXPECT_EQ(item.GetDetails(2), "bytes");
  EXPECT_EQ(item.GetDetails(3), "date");
  EXPECT_THROW(item.GetDetails(4), Exception);
  EXPECT_THROW(item.SetDetails(5, "x"), Exception);
}

}  // namespace

namespace {

TEST_F(ShellFolderObjectTest, ExecuteDefaultOpensTheItemWithTheDesktopsOpener) {
  // An opener that notes what it was asked to open.
  const fs::path opener = root / "opener", noted = root / "noted";
  // The script writes to a .part file and then renames it, so the waiting loop cannot find a
  // half-written note. The path is written without a line end, to be compared exactly.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << noted.string() << ".part' && mv '"
                        << noted.string() << ".part' '" << noted.string() << "'\n";
  // Without the execute permission the script could not be started.
  fs::permissions(opener, fs::perms::owner_all);
  SetShellOpener(opener.string());
  TacShellFolder top(nullptr, root.string());
  TacShellFolder text(&top, "a.txt");
  EXPECT_EQ(text.ExecuteDefault(), 1);
  // The opener runs as a process of its own, so its note may come later. The loop looks every 10
  // ms and gives up after about kHangGuardMs.
  for (int i = 0; i < kHangGuardMs / 10 && !fs::exists(noted); ++i) usleep(10000);
  std::ifstream in(noted);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, (root / "a.txt").string());
  // An item that is gone opens nothing.
  TacShellFolder gone(&top, "missing.txt");
  EXPECT_EQ(gone.ExecuteDefault(), 0);
  SetShellOpener("");
}

}  // namespace
