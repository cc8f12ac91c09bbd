/*
 * Drives the converter's main window: clicks, menu choices, drops and log lines go to
 * TConverterCore, which decides what happens and calls back to update the controls or ask the
 * user. Construct must build the core and register the handlers before the form's definition is
 * loaded; FormCreate then supplies folders, language and message hook. The core's row list is the
 * master copy, and the list view mirrors it index by index, so rows change here only in response
 * to the core's callbacks. Closing first detaches the engine and logger, and the destructor then
 * cuts the remaining callbacks that point at the window.
 */
#include "app/ConverterFrm.h"

#include <memory>

#include "app/ConverterText.h"
#include "app/Locale.h"
#include "app/OptionFrm.h"
#include "app/UnitAide.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"
#include "app/SelectDirectoryFix.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"

TfrmConverter* frmConverter = nullptr;

namespace {

// The task list's Tag: drops count only over the control that carries it.
constexpr intptr_t TaskListTag = 8514;

}  // namespace


TfrmConverter::TfrmConverter(TComponent* AOwner) : TFormlocal(AOwner, "TfrmConverter") {
  Construct(nullptr, nullptr);
}

// Either argument may be null, and the real encoder or decoder then fills that place. A passed
// object stays the caller's and must outlive the window, because the core's destructor still calls
// SetEvents on the engine.
TfrmConverter::TfrmConverter(TComponent* AOwner, IConverterEngine* Engine, IMediaInspector* Inspector)
    : TFormlocal(AOwner, "TfrmConverter") {
  Construct(Engine, Inspector);
}

void TfrmConverter::Construct(IConverterEngine* Engine, IMediaInspector* Inspector) {
  // The components are owned by the form, so they are freed with it; the adapters created below
  // only hold references to them.
  RAZeredov = new TRAZeredov(this);
  RAZeredov->SetName("RAZeredov");
  FFDecoder = new TFFDecoder(this);
  FFDecoder->SetName("FFDecoder");
  FFLogger = new TFFLogger(this);
  FFLogger->SetName("FFLogger");
  FindFile = new TFindFile(this);
  FindFile->SetName("FindFile");
  if (!Engine) {
    FOwnEngine = std::make_unique<TEncoderEngine>(*RAZeredov);
    Engine = FOwnEngine.get();
  }
  if (!Inspector) {
    FOwnInspector = std::make_unique<TDecoderInspector>(*FFDecoder);
    Inspector = FOwnInspector.get();
  }
  // The core's constructor already calls ButtonsChanged on this window, while FCore is still null
  // and no button exists. That callback must therefore not touch FCore or assume the controls.
  FCore = std::make_unique<TConverterCore>(*Engine, *Inspector, *this, *this);
  FEngine = Engine;
  FAlive = std::make_shared<TfrmConverter*>(this);
  // The failure report can arrive after the window is gone. The lambdas share a cell holding the
  // window's pointer instead of capturing this, and the cell is tested only once the report runs
  // on the main thread.
  OpenPath = [alive = FAlive](const String& Path) {
    return ShellOpen(Path, [alive, Path](const String& Reason) {
      QueueInMainThread([alive, Path, Reason] {
        if (*alive) (*alive)->OpenFailed(Path, Reason);
      });
    });
  };
  // The file-open dialog of Add.
  ChooseMediaFile = [this](const String& InitialDir, String& FileName) {
    // On the heap and owned by the form, as every dialog whose loop a signal's end may leave behind:
    // that end frees it with its owner and never comes back to this frame.
    const std::unique_ptr<TOpenDialog> owned(new TOpenDialog(this));
    TOpenDialog& open = *owned;
    open.Options = {ofHideReadOnly, ofFileMustExist, ofEnableSizing};
    open.Filter = MediaFileFilter;
    open.InitialDir = InitialDir;
    // On cancel FileName keeps what the caller passed, and the false result makes the core leave
    // without adding anything.
    if (!open.Execute()) return false;
    FileName = open.FileName;
    return true;
  };
  FFLogger->SetOnLog([this](TObject* s, TThreadID t, TLogLevel l, const String& m) { FFLoggerLog(s, t, l, m); });
  FindFile->OnFileMatch = [this](TObject* s, TFileDetails& f) { FindFileFileMatch(s, f); };
  FindFile->OnSearchBegin = [this](TObject* s) { FindFileSearchBegin(s); };
  FindFile->OnSearchFinish = [this](TObject* s) { FindFileSearchFinish(s); };
  // The task list's menu.
  auto* popup = new TPopupMenu(this);
  popup->SetName("PopupMenu1");
  popup->OnPopup = [this](TObject* s) { PopupMenu1Popup(s); };
  // An empty Name leaves the item unnamed, which suits the separator (caption "-"): DoLocalize
  // looks up the other items by name to translate them, so those names must match the ones used
  // there.
  const auto item = [&](const char* Name, const char* Caption, TNotifyEvent OnClick) {
    auto* i = new TMenuItem(this);
    if (*Name) i->SetName(Name);
    i->SetCaption(Caption);
    i->OnClick = std::move(OnClick);
    popup->Items()->Add(i);
  };
  item("mnuAdd", "Add", [this](TObject* s) { btnAdd_Click(s); });
  item("mnuRemove", "Remove", [this](TObject* s) { btnRemove_Click(s); });
  item("mnuClear", "Clear", [this](TObject* s) { btnClear_Click(s); });
  item("", "-", nullptr);
  item("mnuPlay", "Play", [this](TObject* s) { mnuPlayClick(s); });
  item("mnuOpenFolder", "Open Folder", [this](TObject* s) { mnuOpenFolderClick(s); });
  RegisterHandlers();
}

// Clearing the shared cell first makes an already queued OpenFailed drop itself. The core is reset
// while the engine and the form's components still exist, since its destructor detaches its events
// from that engine.
TfrmConverter::~TfrmConverter() {
  *FAlive = nullptr;
  // FormCreate stored a lambda capturing this in the application, which outlives the window; left
  // there, the next message would call into a destroyed object.
  if (Application && Application->OnMessage) Application->OnMessage = nullptr;
  // The engine's events point here: no handler may run once the window goes.
  FCore.reset();
  if (FFLogger) FFLogger->SetOnLog(nullptr);
}

void TfrmConverter::RegisterHandlers() {
  THandlerRegistry& h = Handlers();
  // Binds a method to a string name. The compiler does not check the string against whatever looks
  // it up, so renaming a method must not change the string by accident.
  const auto notify = [&](const char* Name, void (TfrmConverter::*Method)(TObject*)) {
    h.Register(Name, TNotifyEvent([this, Method](TObject* s) { (this->*Method)(s); }));
  };
  notify("FormCreate", &TfrmConverter::FormCreate);
  notify("FormShow", &TfrmConverter::FormShow);
  notify("btnAdd_Click", &TfrmConverter::btnAdd_Click);
  notify("btnRemove_Click", &TfrmConverter::btnRemove_Click);
  notify("btnClear_Click", &TfrmConverter::btnClear_Click);
  notify("btnStart_Click", &TfrmConverter::btnStart_Click);
  notify("btnStop_Click", &TfrmConverter::btnStop_Click);
  notify("btnPause_Click", &TfrmConverter::btnPause_Click);
  notify("btnResume_Click", &TfrmConverter::btnResume_Click);
  notify("btnExit_Click", &TfrmConverter::btnExit_Click);
  notify("btnWebSite_Click", &TfrmConverter::btnWebSite_Click);
  notify("chkPreviewClick", &TfrmConverter::chkPreviewClick);
  notify("Image2Click", &TfrmConverter::Image2Click);
  // These two events carry a reference the handler writes its answer to, so they do not fit the
  // notify helper's signature.
  h.Register("FormCloseQuery", TCloseQueryEvent([this](TObject* s, bool& c) { FormCloseQuery(s, c); }));
  h.Register("lvFilesCustomDraw",
             TLVCustomDrawEvent([this](TCustomListView* s, const TRect& r, bool& d) { lvFilesCustomDraw(s, r, d); }));
}

// ---------------------------------------------------------------------------
// Life cycle

void TfrmConverter::FormCreate(TObject*) {
  DragAcceptFiles(Handle(), TRUE);
  FirstShow = true;
  FCore->DossierVideos.clear();
  // The core announced its first button states before the controls existed, and ButtonsChanged
  // ignored them; repeating them here brings the buttons in line.
  ButtonsChanged(FCore->Buttons());
  const String exeDir = ExtractFilePath(ExecutablePath());
  const TUserFolders folders = InitDossiers(exeDir);
  AppdataDir = folders.AppData;
  MesImg = folders.Pictures;
  MesVideos = folders.Videos;
  // The open dialog starts in this folder until a first file has been chosen or dropped; from then
  // on the core uses that file's folder.
  FCore->MesVideos = MesVideos;
  // Nothing is ever written there: a folder that cannot be made is no reason to stop.
  CreateAppDataFolder(AppdataDir);
  // The core reads this when a file is first added, not now, so missing libraries show up as a log
  // line at that point and not at startup.
  FCore->LibAVDir = LibAVFolder(exeDir);
  // The captions below are read from Tlocalestrings, so the language has to be selected before
  // them.
  SelectLocale(0);
  SetCaption(Tlocalestrings.Title);
  Named<TListView>("lvFiles").SetPopupMenu(&Named<TPopupMenu>("PopupMenu1"));
  Named<TSpeedButton>("btnWebSite").SetCaption(Tlocalestrings._LienMonSite);
  DragAcceptFiles(Handle(), TRUE);
  Application->OnMessage = [this](MSG& m, bool& handled) { AppMessage(m, handled); };
}

void TfrmConverter::FormShow(TObject*) {
  // The defaults below are set once; showing the window again must not reset the language the user
  // picked.
  if (!FirstShow) return;
  FirstShow = false;
  TComboBox& languages = Named<TComboBox>("ComboBox1");
  if (languages.Items()->Count() > 0) languages.SetItemIndex(0);
  TSpeedButton& site = Named<TSpeedButton>("btnWebSite");
  site.SetEnabled(true);
  site.Show();
}

void TfrmConverter::DoLocalize() {
  TFormlocal::DoLocalize();
  const TLocaleStringRecord& t = Tlocalestrings;
  Named<TMenuItem>("mnuAdd").SetCaption(t.mnuAdd_Caption);
  Named<TMenuItem>("mnuRemove").SetCaption(t.mnuRemove_Caption);
  Named<TMenuItem>("mnuClear").SetCaption(t.mnuClear_Caption);
  Named<TMenuItem>("mnuPlay").SetCaption(t.mnuPlay_Caption);
  Named<TMenuItem>("mnuOpenFolder").SetCaption(t.mnuOpenFolder_Caption);
  Named<TControl>("grpOption").SetCaption(t.GrpOption_Caption);
  Named<TControl>("LabelTasksCount").SetCaption(t.LabelTasksCount_Caption);
  Named<TControl>("chkPreview").SetCaption(t.chkPreview_Caption);
  Named<TControl>("btnAdd").SetCaption(t.btnAdd_Caption);
  Named<TControl>("btnRemove").SetCaption(t.btnRemove_Caption);
  Named<TControl>("btnClear").SetCaption(t.btnClear_Caption);
  Named<TControl>("btnStart").SetCaption(t.btnStart_Caption);
  Named<TControl>("btnStop").SetCaption(t.btnStop_Caption);
  Named<TControl>("btnPause").SetCaption(t.btnPause_Caption);
  Named<TControl>("btnResume").SetCaption(t.btnResume_Caption);
  Named<TControl>("btnExit").SetCaption(t.btnExit_Caption);
  Named<TControl>("grpLogLevel").SetCaption(t.grpLogLevel_Caption);
  TListView& list = Named<TListView>("lvFiles");
  // Column 0 shows the row's caption and column i + 1 shows SubItems[i]: rcProgress is 3, so its
  // heading is entry 4. A new column has to be added to TRowColumn, TTaskRow and this table at the
  // same position.
  const String* columns[] = {&t.Column_0_Input,    &t.Column_1_TotalTime, &t.Column_2_FileSize,
                             &t.Column_3_Output,   &t.Column_4_Progress,  &t.Column_5_FPS,
                             &t.Column_6_CurrentTime, &t.Column_7_FileSize};
  for (int i = 0; i < 8 && i < list.Columns()->Count(); ++i) list.Columns()->Items(i)->SetCaption(*columns[i]);
  TComboBox& languages = Named<TComboBox>("ComboBox1");
  // The first call fills the list, with the automatic choice at index 0 and the locales after it.
  // Later calls only replace the text of item 0, so the user's selection survives a language
  // change.
  if (languages.Items()->Count() > 0) {
    SetComboItemKeepIndex(&languages, 0, t.AutoLocale);
  } else {
    languages.Items()->Add(t.AutoLocale);
    for (const TLocale& locale : Locales()) languages.Items()->Add(locale.Name);
  }
}

void TfrmConverter::FormCloseQuery(TObject*, bool& CanClose) {
  CanClose = true;
  // Events are detached before the engine stops, so tasks ended by the closing neither update rows
  // nor raise warning boxes. The call waits for the queue to stop.
  FCore->Shutdown();
  FFLogger->SetOnLog(nullptr);
  // A folder search runs inside this thread and handles messages between matches, so the window
  // can be asked to close while Execute is still on the stack.
  if (FindFile->Busy()) FindFile->Abort();
}

// ---------------------------------------------------------------------------
// Commands

void TfrmConverter::AddFileInteractive(const String& FileName) {
  FCore->AddFileInteractive(FileName);
}

int TfrmConverter::SelectedRow() {
  TListItem* item = Named<TListView>("lvFiles").Selected();
  // With no selection, -1 makes the core's TargetRow fall back to the last row: with three rows,
  // Play and Open Folder then act on row 2, while Remove does nothing.
  return item ? item->Index() : -1;
}

void TfrmConverter::btnAdd_Click(TObject*) {
  AddFileInteractive("");
}

void TfrmConverter::btnRemove_Click(TObject*) {
  const int row = SelectedRow();
  if (row >= 0) FCore->RemoveRow(row);
}

void TfrmConverter::btnClear_Click(TObject*) {
  FCore->Clear();
}

void TfrmConverter::btnStart_Click(TObject*) {
  FFLogger->SetLogLevel(llInfo);
  // The core turns the text into 1 to 10 threads: "abc" and "0" give 1, "50" gives 10.
  FCore->Start(Named<TComboBox>("edtTasksCount").Text());
}

void TfrmConverter::btnStop_Click(TObject*) {
  FCore->StopQueue();
}

void TfrmConverter::btnPause_Click(TObject*) {
  FCore->Pause();
}

void TfrmConverter::btnResume_Click(TObject*) {
  FCore->Resume();
}

void TfrmConverter::btnExit_Click(TObject*) {
  Close();
}

void TfrmConverter::btnWebSite_Click(TObject*) {
  if (OpenPath) OpenPath(LowerCase(Tlocalestrings._LienMonSite));
}

void TfrmConverter::chkPreviewClick(TObject*) {
  FEngine->SetPreview(true);
}

void TfrmConverter::Image2Click(TObject*) {
  if (FormAide) FormAide->Show();
}

void TfrmConverter::PopupMenu1Popup(TObject*) {
  // ButtonsChanged updates only the buttons, so the menu copies their states each time it opens.
  Named<TMenuItem>("mnuAdd").SetEnabled(Named<TControl>("btnAdd").Enabled());
  Named<TMenuItem>("mnuRemove").SetEnabled(Named<TControl>("btnRemove").Enabled());
  Named<TMenuItem>("mnuClear").SetEnabled(Named<TControl>("btnClear").Enabled());
  Named<TMenuItem>("mnuOpenFolder").SetEnabled(FCore->RowCount() > 0);
  // Tests only the mark of a written output. Whether the file still exists is checked on the
  // click, where PlayableFile returns an empty name if it has gone.
  Named<TMenuItem>("mnuPlay").SetEnabled(FCore->Playable(FCore->TargetRow(SelectedRow())));
}

void TfrmConverter::mnuPlayClick(TObject*) {
  const String file = FCore->PlayableFile(SelectedRow());
  if (!file.empty() && OpenPath) OpenPath(file);
}

void TfrmConverter::mnuOpenFolderClick(TObject*) {
  const String folder = FCore->OutputFolder(SelectedRow());
  if (!folder.empty() && OpenPath) OpenPath(folder);
}

void TfrmConverter::OpenFailed(const String& Path, const String& Reason) {
  // Logged before the box opens, so the reason is already in the log while the modal warning waits
  // for the user.
  FCore->LogError(Tlocalestrings.Cannot_open + " " + Path, Reason);
  ShowWarning(Tlocalestrings.Cannot_open + " \"" + Path + "\":\n" + Reason);
}

void TfrmConverter::lvFilesCustomDraw(TCustomListView*, const TRect& ARect, bool& DefaultDraw) {
  DefaultDraw = true;
  // The picture is a background for the empty list only; once there is a row the normal drawing is
  // left alone.
  if (FCore->RowCount() > 0) return;
  TListView& list = Named<TListView>("lvFiles");
  TGraphic* picture = Named<TImage>("Image1").Picture()->Graphic();
  if (!picture || picture->Width() <= 0) return;
  const int w = list.ClientWidth(), h = list.ClientHeight();
  if (w <= 0 || h <= 0) return;
  // The composed background is kept between paints and rebuilt when the client size changes.
  if (FEmptyListBitmap.Width() != w || FEmptyListBitmap.Height() != h) {
    FEmptyListBitmap.SetSize(w, h);
    TCanvas* c = FEmptyListBitmap.Canvas();
    c->Brush()->SetColor(list.Color());
    // With the default rounding mode, halves go to the even number: 801 gives 400 and 203 gives
    // 102, so a 203 wide picture in an 801 wide list starts at 298. A picture larger than the list
    // gets a negative start and is cropped on both sides.
    const auto half = [](int v) { return int(std::nearbyint(v / 2.0)); };
    if (!c->FillRect(TRect(0, 0, w, h)) ||
        !c->Draw(half(w) - half(picture->Width()), half(h) - half(picture->Height()), picture))
      return;
  }
  // Source and target rectangles are the same because the bitmap has the size of the client area;
  // only the part being repainted is copied.
  return (void)list.Canvas()->CopyRect(ARect, FEmptyListBitmap.Canvas(), ARect);
}

// ---------------------------------------------------------------------------
// Drops

void TfrmConverter::AppMessage(MSG& Msg, bool& Handled) {
  if (Msg.message != WM_DROPFILES) return;
  HDROP drop = reinterpret_cast<HDROP>(Msg.wParam);
  // Every drop ends here, also when adding a file raises.
  struct TFinish {
    HDROP Drop;
    ~TFinish() { DragFinish(Drop); }
  } finish{drop};
  // Set before the position is tested: DragFinish releases the drop on every path out of here, so
  // the message must not be passed on with a dead handle even when the drop missed the list.
  Handled = true;
  POINT point{};
  // The point is relative to the window that received the message, and WindowFromPoint needs
  // screen coordinates, hence the conversion between them.
  DragQueryPoint(drop, &point);
  ::ClientToScreen(Msg.hwnd, &point);
  // The window found may be an inner one without a control of its own; the loop climbs through the
  // parents to the nearest that has one, and only the tagged task list accepts the drop.
  HWND under = WindowFromPoint(point);
  TWinControl* control = nullptr;
  while (under && !(control = TWinControl::FindControl(under))) under = GetParent(under);
  if (!control || control->Tag != TaskListTag) return;
  std::vector<String> names;
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // Sized to the name: long paths are not cut short.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    String name(length, '\0');
    // The length queried leaves out the terminating null, while the buffer size passed here must
    // count it, hence the + 1.
    DragQueryFileW(drop, i, name.data(), length + 1);
    names.push_back(std::move(name));
  }
  // A failing add (an encoder that refuses, a dialog that raises) shows its
  // error box like any handler's; the drop is finished either way.
  try {
    FCore->HandleDrop(names, [this](const String& Folder) {
      // This also turns threading off, so Execute returns only after the last match has gone
      // through its dialog, and HandleDrop's later names wait their turn.
      TConverterCore::SetFolderSearch(*FindFile, Folder);
      FindFile->Execute();
    });
  } catch (...) {
    Application->HandleException(this);
  }
}

void TfrmConverter::FindFileFileMatch(TObject*, TFileDetails& FileInfo) {
  // The two parts are joined as they are, so Location has to end with a delimiter.
  AddFileInteractive(FileInfo.Location + FileInfo.Name);
  // Keeps the window alive during a search in this thread. Commands can therefore arrive between
  // two matches; the core keeps Start disabled and skips dropped folders until the search
  // finishes.
  if (!FindFile->Threaded) Application->ProcessMessages();
}

void TfrmConverter::FindFileSearchBegin(TObject*) {
  FCore->SetSearching(true);
}

void TfrmConverter::FindFileSearchFinish(TObject*) {
  // Enables Start again if rows exist. It also lets the core hand back the memory used by adding,
  // unless a drop is still running, which does so at its own end.
  FCore->SetSearching(false);
}

void TfrmConverter::FFLoggerLog(TObject*, TThreadID AThreadID, TLogLevel ALogLevel, const String& ALogMsg) {
  // The core formats this as "#thread.level: message", so level 2 on thread 7 begins with "#7.2:
  // ", and the line returns to the memo through LogAppended.
  FCore->LogLine(AThreadID, int(ALogLevel), ALogMsg);
}

// ---------------------------------------------------------------------------
// What the core shows and asks

void TfrmConverter::ButtonsChanged(const TConverterButtons& B) {
  if (!FindComponent("btnAdd")) return;  // before the definition is loaded
  Named<TControl>("btnAdd").SetEnabled(B.Add);
  Named<TControl>("btnRemove").SetEnabled(B.Remove);
  Named<TControl>("btnClear").SetEnabled(B.Clear);
  Named<TControl>("btnStart").SetEnabled(B.Start);
  Named<TControl>("btnStop").SetEnabled(B.Stop);
  Named<TControl>("btnPause").SetEnabled(B.Pause);
  Named<TControl>("btnResume").SetEnabled(B.Resume);
  Named<TControl>("edtTasksCount").SetEnabled(B.TaskCount);
}

void TfrmConverter::RowAdded(const TTaskRow& Row) {
  TListItem* item = Named<TListView>("lvFiles").Items()->Add();
  if (!item) return;
  item->SetCaption(Row.Caption);
  // Empty texts are added too: RowChanged only replaces sub-items that exist, so a row must have
  // its full set from the start.
  for (const String& s : Row.SubItems) item->SubItems()->Add(s);
}

void TfrmConverter::RowDeleted(int Index) {
  // The core has already erased its own row, so Index must be used as given, without checking it
  // against RowCount.
  Named<TListView>("lvFiles").Items()->Delete(Index);
}

void TfrmConverter::RowsCleared() {
  Named<TListView>("lvFiles").Items()->Clear();
}

void TfrmConverter::RowChanged(int Index, const TTaskRow& Row) {
  TListItem* item = Named<TListView>("lvFiles").Items()->Item(Index);
  TStrings* sub = item->SubItems();
  // Only what changed, so that a busy list repaints little.
  for (int i = 0; i < 7 && i < sub->Count(); ++i)
    if ((*sub)[i] != Row.SubItems[i]) sub->SetStrings(i, Row.SubItems[i]);
}

void TfrmConverter::LogAppended(int FirstNew) {
  TStrings* lines = Named<TMemo>("mmoLog").Lines();
  const TLogStore& log = FCore->LogStore();
  for (int i = FirstNew; i < log.Count(); ++i) lines->Add(log.Line(i));
}

void TfrmConverter::LogCleared() {
  Named<TMemo>("mmoLog").Lines()->Clear();
}

void TfrmConverter::QueueFinished() {
  if (FormAide && FormAide->Visible()) FormAide->Close();
}

bool TfrmConverter::ChooseFile(const String& InitialDir, String& FileName) {
  // An empty ChooseMediaFile counts as a cancelled dialog.
  return ChooseMediaFile && ChooseMediaFile(InitialDir, FileName);
}

bool TfrmConverter::RunOptions(TInputOptions& In, TOutputOptions& Out) {
  // A handler set here replaces the dialog entirely and must fill both records itself before
  // returning true.
  if (OnRunOptions) return OnRunOptions(In, Out);
  // The dialog is built on first use and kept for later files; being owned by the form, it is
  // freed with it.
  if (!FOptionDialog) {
    FOptionDialog = new TfrmOption(this);
    FOptionDialog->AfterConstruction();
    FOptionDialog->FMesImg = MesImg;
    FOptionDialog->OnLog = [this](const String& Line) { FCore->Log(Line); };
    // Tells the dialog whether a listed task already writes to that name. The list follows names
    // that tasks change while running, so the answer reflects the current outputs.
    FOptionDialog->NameHeld = [this](const String& Name) {
      const TStringList& outputs = FCore->OutFileList();
      return outputs.IndexOf(Name) >= 0;
    };
    // The lambdas below belong to the dialog they point to, so the captured pointer lives as long
    // as they do.
    TfrmOption* dialog = FOptionDialog;
    dialog->ChooseFolder = [dialog](const String& Caption, String& Folder) {
      return SelectFolder(Caption, "", Folder, dialog, {sdNewUI});
    };
    dialog->ChooseWatermark = [dialog](const String& InitialDir, String& FileName) {
      const std::unique_ptr<TOpenDialog> owned(new TOpenDialog(dialog));  // as Add's dialog
      TOpenDialog& open = *owned;
      open.Title = Tlocalestrings.Open_Watermark_Image;
      open.Filter = WatermarkFileFilter;
      // Filter entries are counted from 1, so this preselects the second one.
      open.FilterIndex = 2;
      open.Options = {ofFileMustExist};
      open.InitialDir = InitialDir;
      if (!open.Execute()) return false;
      FileName = open.FileName;
      return true;
    };
  }
  FOptionDialog->ClearFrameView(true);
  // With the window's own inspector this is the decoder in which the core has just opened the
  // file. The core closes it after RunOptions returns, so the dialog may read from it only until
  // then.
  FOptionDialog->SetDecoder(FFDecoder);
  // On cancel both records stay as the core reset them, and no task is added.
  if (FOptionDialog->ShowModal() != mrOk) return false;
  FOptionDialog->BuildOutputOptions(Out);
  FOptionDialog->BuildInputOptions(In);
  return true;
}

void TfrmConverter::ShowWarning(const String& Text) {
  // Blocks until the user answers. The core calls it last when a task fails, after the row and log
  // are up to date.
  MessageBoxW(Handle(), Text.c_str(), Application->Title().c_str(), MB_OK | MB_ICONWARNING);
}
