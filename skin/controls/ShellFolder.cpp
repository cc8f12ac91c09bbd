/*
 * Presents files and folders as a tree of objects that keep little more than their own name and
 * ask the file system afresh for the rest. PathName joins the names along the parent chain, and
 * the type tests, capability and property sets, listing and renaming start from the path it
 * builds. The desktop object is the parent given to objects made without one, so
 * CreateDesktopFolder has to run before them. Items from Children hold a plain pointer to the
 * folder they were listed from, which must outlive them. ImageIndex depends on the picture list
 * that CreateSystemImageList fills.
 */
#include "skin/controls/ShellFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/os/System.h"
#include "platform/win/CommCtrl.h"
#include "platform/win/ListViews.h"
#include "skin/controls/acGlyphPictures.h"
#include "skin/core/acAlphaImageList.h"

bool DirExists(const String& Dir) {
  struct stat st {};
  // stat follows links, so a link whose target is gone fails with ENOENT and is answered with no.
  if (::stat(Dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Only answers that say the path names nothing are "no"; anything else
  // (a folder we may not look into) is taken as existing.
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return false;
    default:
      return true;
  }
}

// ---- The shell-folder object ----

namespace {

namespace fs = std::filesystem;

bool HasZipExtension(const String& Name) {
  // The extension starts at the last dot: "a.tar.ZIP" matches after lower-casing, while a name
  // that is just ".zip" has no extension and does not match.
  return !Name.empty() && LowerCase(fs::path(Name).extension().string()) == ".zip";
}

}  // namespace

// The level counts the ancestors that have a parent themselves: an item directly under the desktop
// gets 0, one folder deeper gets 1. A null parent is replaced after the counting, so an object
// made by absolute path stays at 0.
TacShellFolder::TacShellFolder(TacShellFolder* AParent, const String& Name) : FParent(AParent), FName(Name) {
  // The ancestors of the parent.
  for (TacShellFolder* p = AParent; p && p->FParent; p = p->FParent) ++FLevel;
  if (!FParent) FParent = DesktopShellFolder.get();  // none while the desktop itself is made
}

bool TacShellFolder::Rooted() const { return !FParent || FParent == DesktopShellFolder.get(); }

String TacShellFolder::PathName() const {
  // The recursion ends at a rooted item, whose name is already the whole path: "b" under a rooted
  // "/home/a" gives "/home/a/b".
  return Rooted() ? FName : (fs::path(FParent->PathName()) / FName).string();
}

String TacShellFolder::DisplayName(TacShowExtension ShowExt) const {
  const fs::path p(Rooted() ? fs::path(FName).filename().string() : FName);
  // The last part of "/" is empty, so the root shows its full name instead.
  String name = p.string().empty() ? FName : p.string();
  // Folders keep everything after a dot, so under seHide a folder "v1.2" stays "v1.2" while a file
  // "notes.txt" becomes "notes".
  if (ShowExt == seHide && !IsFolder() && p.has_extension()) name = p.stem().string();
  return name;
}

bool TacShellFolder::IsFolder(const String& Name, bool OpenZipFiles) const {
  if (!OpenZipFiles && HasZipExtension(Name)) return false;
  return DirExists(PathName());
}

bool TacShellFolder::IsFile(const String& Name, bool OpenZipFiles) const {
  if (!OpenZipFiles && HasZipExtension(Name)) return true;
  std::error_code ec;
  // The link itself is examined here, so a link to a file is not a file by this test, whereas
  // IsFolder follows links.
  return fs::is_regular_file(fs::symlink_status(PathName(), ec));
}

bool TacShellFolder::IsFileFolder() const {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(PathName(), ec));
}

bool TacShellFolder::IsReadOnly() const {
  std::error_code ec;
  // Without the existence test a missing item would look read-only, because access fails for it
  // too.
  return fs::exists(PathName(), ec) && ::access(PathName().c_str(), W_OK) != 0;
}

bool TacShellFolder::SubFolders() const {
  std::error_code ec;
  // A folder that cannot be opened leaves ec set, so the loop body does not run and the answer is
  // no instead of an exception.
  for (fs::directory_iterator it(PathName(), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) return true;
  return false;
}

TacShellFolderCapabilities TacShellFolder::Capabilities() const {
  std::error_code ec;
  // A link with a missing target still counts as existing here, so it can be moved, renamed or
  // deleted.
  if (!fs::exists(fs::symlink_status(PathName(), ec))) return 0;
  TacShellFolderCapabilities c = (1u << fcCanCopy) | (1u << fcCanLink);
  // Moving, renaming and deleting change the folder the item lies in.
  const String folder = Rooted() ? fs::path(PathName()).parent_path().string() : FParent->PathName();
  if (::access(folder.c_str(), W_OK) == 0) c |= (1u << fcCanMove) | (1u << fcCanRename) | (1u << fcCanDelete);
  // A drop writes into the folder itself, so its own write permission decides, not that of the
  // folder around it.
  if (IsFolder() && !IsReadOnly()) c |= 1u << fcDropTarget;
  return c;
}

TacShellFolderProperties TacShellFolder::Properties() const {
  std::error_code ec;
  const fs::file_status s = fs::symlink_status(PathName(), ec);
  if (!fs::exists(s)) return 0;
  TacShellFolderProperties p = (1u << fpFileSystem) | (1u << fpFileSystemAncestor);
  if (fs::is_symlink(s)) p |= 1u << fpIsLink;
  if (IsReadOnly()) p |= 1u << fpReadOnly;
  return p;
}

bool TacShellFolder::Rename(const String& NewName) {
  // A missing item or a folder without write permission answers false; a bad name or a failed
  // rename raises instead.
  if (!(Capabilities() & (1u << fcCanRename))) return false;
  const fs::path from(PathName());
  const fs::path to = from.parent_path() / NewName;
  std::error_code ec;
  // The system's rename replaces an existing file without asking, so a taken name is refused
  // first, even when it is a dangling link. A slash would move the item into another folder.
  if (NewName.empty() || NewName.find('/') != String::npos || fs::exists(fs::symlink_status(to, ec)))
    throw Exception("Rename to " + NewName + " failed");
  fs::rename(from, to, ec);
  if (ec) throw Exception("Rename to " + NewName + " failed");
  // A rooted item's name is its whole path. Child objects build their paths through this one and
  // so follow the new name.
  FName = Rooted() ? to.string() : NewName;
  return true;
}

std::vector<std::unique_ptr<TacShellFolder>> TacShellFolder::Children() {
  std::vector<std::pair<bool, String>> items;  // (is not a folder, name)
  std::error_code ec;
  for (fs::directory_iterator it(PathName(), ec), end; !ec && it != end; it.increment(ec))
    items.emplace_back(!it->is_directory(ec), it->path().filename().string());
  // False sorts before true, which puts folders first; names then compare by character code, so
  // "Z" comes before "a".
  std::sort(items.begin(), items.end());
  std::vector<std::unique_ptr<TacShellFolder>> out;
  for (const auto& [isFile, name] : items) out.push_back(std::make_unique<TacShellFolder>(this, name));
  return out;
}

String TacShellFolder::GetDetails(int Index) const {
  if (FDetails.empty()) throw Exception(DisplayName(seSystem) + ": Missing call to LoadColumnDetails");
  if (Index < 1 || Index > int(FDetails.size())) throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
  return FDetails[size_t(Index - 1)];
}

void TacShellFolder::SetDetails(int Index, const String& Value) {
  const int count = int(FDetails.size());
  if (Index >= 1 && Index <= count)
    FDetails[size_t(Index - 1)] = Value;
  else if (Index == count + 1)
    FDetails.push_back(Value);
  else
    throw Exception("List index out of bounds (" + std::to_string(Index) + ")");
}

int TacShellFolder::ExecuteDefault() const { return ShellOpen(PathName()) ? 1 : 0; }

int TacShellFolder::ImageIndex(bool) const {
  // One size of pictures here: the large icon is the small one.
  if (!SystemSmallImages) return 0;
  return IsFolder() ? kFolderImage : kFileImage;
}

// ---- The shell unit's start-up ----

void CreateDesktopFolder() {
  if (!DesktopShellFolder) DesktopShellFolder = std::make_unique<TacShellFolder>(nullptr, "/");
}

void CreateSystemImageList() {
  if (SystemSmallImages) return;
  SystemSmallImages = std::make_unique<TsAlphaImageList>(nullptr);
  SystemSmallImages->SetWidth(16);
  SystemSmallImages->SetHeight(16);
  // The order must match kFileImage = 0 and kFolderImage = 1, because ImageIndex hands out these
  // positions.
  for (const std::vector<uint8_t>& png : {ShellItemPicture(false), ShellItemPicture(true)}) {
    TsImgListItem* item = SystemSmallImages->Items()->Add();
    item->ImgData->WriteBuffer(png.data(), int64_t(png.size()));
    item->FImageFormat = ifPNG;
    item->FPixelFormat = pf32bit;
  }
  // Made when a shell list first shows them; drawn without a background.
  SystemSmallImages->SetBkColor(clNone);
  SystemSmallImages->GenerateWhenAsked();
  SystemSmallImages->AcEndUpdate(false);
}

// Items still alive after this would keep a parent pointer to a deleted desktop object, so it
// belongs after their last use.
void FreeShellUnit() {
  DesktopShellFolder.reset();
  SystemSmallImages.reset();
}
