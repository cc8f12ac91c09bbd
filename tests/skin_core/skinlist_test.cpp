/*
 * Checks how a skin list controller builds its entries from stored skins and a folder's archives,
 * how it notifies registered controls, and how a skin record survives encoding to a byte buffer.
 * The list tests write archives to a temporary folder, point an owner record at it and let
 * AddControl or UpdateData read them. The controller works from a pointer to that owner, so
 * changes to its filter, busy flag or folder show at the next UpdateData. Notices arrive through
 * the window procedure of ListControl, which records them for comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "SkinFixtures.h"
#include "skin/core/acSkinList.h"

using namespace skintest;

namespace {

// A control that counts the skin commands it is given.
struct ListControl : TControl {
  ListControl() : TControl(nullptr) {
    // The command sits in the high word of WParam. The lambda captures this, so a ListControl must
    // stay at its address once built.
    WindowProc = [this](TMessage& m) {
      if (m.Msg == WM_SKINCOMMAND) commands.push_back(int(m.WParam >> 16));
    };
  }
  std::vector<int> commands;
};

Bytes Preview() { return EncodePng(2, 2, std::vector<uint32_t>(4, 0xFF00FF00)); }

std::vector<std::string> Names(const TacSkinListController& c) {
  std::vector<std::string> n;
  for (const TacSkinListData& d : c.SkinList) n.push_back(d.skName);
  return n;
}

}  // namespace

TEST(SkinList, StoredSkinsThenArchivesWithTheirPreviews) {
  TempFolder dir;
  WriteFile(dir.Path() + "Blue.asz", MinimalSkin().Archive(true, Preview()));
  WriteFile(dir.Path() + "Plain.asz", MinimalSkin().Archive());
  WriteFile(dir.Path() + "Upper.ASZ", MinimalSkin().Archive());  // the extension is compared exactly
  WriteFile(dir.Path() + ".hidden.asz", MinimalSkin().Archive());
  WriteFile(dir.Path() + "Broken.asz", Bytes{'p', 'r', 'e', 'v', 'i', 'e', 'w', 'i', 'm', 'g', 3, 0, 0, 0, 1, 2, 3});
  std::filesystem::create_directory(dir.Path() + "Folder.asz");
  TsStoredSkins stored;
  stored.Items.push_back({"Inside", "Inside", std::make_shared<TMemoryStream>()});
  const Bytes inner = MinimalSkin().Archive(true, Preview());
  stored.Items[0].PackedData->WriteBuffer(inner.data(), int64_t(inner.size()));
  TacSkinListOwner owner;
  owner.FullSkinDirectory = dir.Path();
  owner.InternalSkins = &stored;
  TacSkinListController list(&owner);
  EXPECT_EQ(list.ImgList->Width(), 140);
  ListControl a, b;
  EXPECT_TRUE(list.AddControl(&a));  // the first control builds the list
  EXPECT_TRUE(list.AddControl(&b));
  EXPECT_TRUE(list.AddControl(&a));
  EXPECT_EQ(list.Controls.size(), 2u);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Inside", "Blue", "Broken", "Plain"}));
  EXPECT_EQ(list.SkinList[0].skSkinMode, smInternal);
  EXPECT_EQ(list.SkinList[1].skSkinMode, smExtPacked);
  EXPECT_EQ(list.SkinList[0].skImageIndex, 0);
  EXPECT_EQ(list.SkinList[1].skImageIndex, 1);
  EXPECT_EQ(list.SkinList[2].skImageIndex, -1);  // a picture that is no PNG
  EXPECT_EQ(list.SkinList[3].skImageIndex, -1);  // no picture
  EXPECT_EQ(list.ImgList->Count(), 2);
  // One notice, from the build that registering a set off; adding b and adding a again sent
  // nothing more.
  EXPECT_EQ(a.commands, std::vector<int>{SKC_SKINLISTCHANGED});

  // The filter leaves out either kind; the controls hear of every rebuild.
  owner.SkinsFilter = TacSkinsFilter{sfiInternal};
  EXPECT_TRUE(list.UpdateData());
  EXPECT_EQ(Names(list), std::vector<std::string>{"Inside"});
  EXPECT_EQ(a.commands.size(), 2u);
  EXPECT_EQ(b.commands.size(), 1u);
  list.DelControl(&a);
  EXPECT_EQ(list.CtrlIndex(&a), -1);
  // b keeps index 1 after a is gone, so removal does not shift later controls down.
  EXPECT_EQ(list.CtrlIndex(&b), 1);
  EXPECT_TRUE(list.SendSkinChanged());
  EXPECT_EQ(b.commands.back(), SKC_LISTSKINCHANGED);
  EXPECT_EQ(a.commands.size(), 2u);

  // A manager busy loading leaves the list alone.
  owner.Busy = true;
  owner.SkinsFilter = TacSkinsFilter{sfiInternal, sfiExternal};
  // The call still returns true while busy, but the one-entry list stays although the wider filter
  // would now admit the archives too.
  EXPECT_TRUE(list.UpdateData());
  EXPECT_EQ(list.SkinList.size(), 1u);
}

// A control that registers more skin-selection controls as it hears of a change (enough of them that the
// list of controls grows) leaves the notice whole: every control is told once, the new ones too.
TEST(SkinList, AControlRegisteringOthersAsItIsToldLeavesTheNoticeWhole) {
  struct Case {
    const char* what;
    int command;
    bool (TacSkinListController::*send)();
  } cases[] = {
      {"the list changed", SKC_SKINLISTCHANGED, &TacSkinListController::SendListChanged},
      {"the skin changed", SKC_LISTSKINCHANGED, &TacSkinListController::SendSkinChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    TacSkinListOwner owner;
    owner.FullSkinDirectory = dir.Path();
    TacSkinListController list(&owner);
    ListControl first, second;
    ASSERT_TRUE(list.AddControl(&first));
    ASSERT_TRUE(list.AddControl(&second));
    // Drops the notice first got when its registration built the list; second got none, so it
    // needs no clearing.
    first.commands.clear();
    std::vector<std::unique_ptr<ListControl>> more;
    // The original handler is copied before it is replaced, because the replacement calls it to go
    // on recording commands.
    TWndMethod own = first.WindowProc;
    first.WindowProc = [&, own](TMessage& m) {
      own(m);
      if (!more.empty()) return;
      // One more than the free room forces the vector to reallocate in the middle of the send:
      // capacity 4 with 2 controls gives 3 additions, a full vector gives 1.
      for (size_t n = list.Controls.capacity() - list.Controls.size() + 1; n > 0; --n) {
        // Heap objects keep their addresses as more grows, which the pointers registered with the
        // list rely on.
        more.push_back(std::make_unique<ListControl>());
        ASSERT_TRUE(list.AddControl(more.back().get()));
      }
    };
    EXPECT_TRUE((list.*c.send)());
    EXPECT_EQ(first.commands, std::vector<int>{c.command});
    EXPECT_EQ(second.commands, std::vector<int>{c.command});
    ASSERT_FALSE(more.empty());
    for (const auto& m : more) EXPECT_EQ(m->commands, std::vector<int>{c.command});
  }
}

TEST(SkinList, AnotherManagerOnTheSameFolderCopiesTheDefaultList) {
  TempFolder dir;
  WriteFile(dir.Path() + "Blue.asz", MinimalSkin().Archive(true, Preview()));
  TacSkinListOwner first;
  first.FullSkinDirectory = dir.Path();
  TacSkinListController defaultList(&first);
  ASSERT_TRUE(defaultList.UpdateData());
  std::filesystem::remove(dir.Path() + "Blue.asz");  // the copy must not read the folder
  TacSkinListOwner second = first;
  second.DefaultList = &defaultList;
  TacSkinListController other(&second);
  ASSERT_TRUE(other.UpdateData());
  EXPECT_EQ(Names(other), std::vector<std::string>{"Blue"});
  ASSERT_EQ(other.ImgList->Count(), 1);
  EXPECT_EQ(other.ImgList->Items()->Items(0)->OrigWidth, 2);
  // Another folder is read for itself.
  second.FullSkinDirectory = dir.Path() + "elsewhere";
  ASSERT_TRUE(other.UpdateData());
  EXPECT_TRUE(other.SkinList.empty());
}

TEST(SkinList, EditorPreviewBufferFields) {
  TacSkinData d;
  d.Magic = TacSkinData::kMagic;
  d.SkinName = "Fr\u00e9d";   // a Latin-1 letter
  d.SkinDir = std::string(600, 'd');  // longer than its field: cut, NUL kept
  d.Data = "[GLOBALINFO]\r\nVERSION=10";
  const std::vector<uint8_t> bytes = d.Encode();
  ASSERT_EQ(bytes.size(), 30645u);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xA4);
  // The name starts at offset 4, so F, r and the accented letter lie at 4, 5 and 6, the letter
  // taking a single byte.
  EXPECT_EQ(bytes[4 + 2], 0xE9);
  TacSkinData back;
  ASSERT_TRUE(back.DecodeFrom(bytes.data(), bytes.size()));
  EXPECT_EQ(back.Magic, 0xA400);
  EXPECT_EQ(back.SkinName, d.SkinName);
  // Of the 600 characters 511 remain, which with the closing NUL make 512 bytes.
  EXPECT_EQ(back.SkinDir, std::string(511, 'd'));
  EXPECT_EQ(back.Data, d.Data);
  TacSkinData shortOne;
  // A buffer one byte short of the full 30645 is refused, and Magic stays 0 instead of taking the
  // encoded value.
  EXPECT_FALSE(shortOne.DecodeFrom(bytes.data(), bytes.size() - 1));
  EXPECT_EQ(shortOne.Magic, 0);
}
