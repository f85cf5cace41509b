// Every text the archive browser shows, in one place, so the windows and their tests name the same words.
#pragma once

#include "common/version.h"

namespace sb::cofferview::text {

inline constexpr const char* kProductName = "Stowbox - Coffer Viewer";
inline constexpr const char* kVersion = sb::kVersion;
// "%s - Version %s" with the product name and the version.
inline constexpr const char* kTitleFormat = "%1 - Version %2";
// "%s - %s" in the About box.
inline constexpr const char* kAboutFormat = "%1 - %2";
inline constexpr const char* kMakerNotice = "Copyright (C) The Stowbox developers. Free software, without warranty.";

// Registry key of the options, below HKEY_CURRENT_USER.
inline constexpr const char* kAppKey = "Software\\Cofferview\\Cofferview";
inline constexpr const char* kOptionsSection = "Options";
inline constexpr const char* kWorkspaceSection = "Workspace";
inline constexpr const char* kEraseDir = "EraseDir";
inline constexpr const char* kSaveLog = "SaveLog";
inline constexpr const char* kLogFile = "LogFile";
inline constexpr const char* kTrashReplaced = "TrashReplaced";
inline constexpr const char* kOwnSettings = "RestoreOwnSettings";
inline constexpr const char* kDefaultLogName = "restore.log";

// Log lines of the main window.
inline constexpr const char* kProgramStart = "Program start.";
inline constexpr const char* kRestoreFinished = "Restore process finished";

// Panes.
inline constexpr const char* kOutputCaption = "Output";
inline constexpr const char* kLogTab = "Log";
inline constexpr const char* kInfoCaption = "Info-pane";
inline constexpr const char* kFilterLabel = "Select a profile to filter";
inline constexpr const char* kSelectAllButton = "&Select all";
inline constexpr const char* kSelectNoneButton = "S&elect none";

// The main list.
inline constexpr const char* kColumnName = "Name";
inline constexpr const char* kColumnSize = "Original size (bytes)";
inline constexpr const char* kColumnProfile = "Profile";
inline constexpr const char* kColumnType = "Type";
// What a restore would do to the row's file or key now: "Create", "Replace" or "Keep".
inline constexpr const char* kColumnState = "On restore";

// File dialogs.
inline constexpr const char* kArchiveFilter = "Backup archives (*.bk)";
inline constexpr const char* kLogFilter = "Log files (*.log)";

// Options dialog.
inline constexpr const char* kOptionsCaption = "Options";
inline constexpr const char* kGeneralPage = "General";
inline constexpr const char* kEraseDirCheck = "Erase directories before restore";
inline constexpr const char* kTrashReplacedCheck = "Move replaced files to the trash";
inline constexpr const char* kOwnSettingsCheck = "Restore Stowbox's profile choices and custom items from archives";
inline constexpr const char* kSaveLogCheck = "Save log to the following file";
inline constexpr const char* kBrowseButton = "&Browse";

inline constexpr const char* kAboutCaption = "About";

// Message box captions.
inline constexpr const char* kError = "Error";
inline constexpr const char* kConfirm = "Confirm";
inline constexpr const char* kQuestion = "Question";

// Restore wizard.
inline constexpr const char* kWizardCaption = "Restore your archive";
inline constexpr const char* kConfirmPageTitle = "Restore - Confirm";
inline constexpr const char* kProcessingPageTitle = "Restore - processing";
inline constexpr const char* kStep1 = "Step 1: Confirm";
inline constexpr const char* kStep1Hint = "Select one or more items to restore from the following list";
inline constexpr const char* kStep1Footer = "Click next button will start the restore progress ...";
inline constexpr const char* kSelectAllPage = "&Select All";
inline constexpr const char* kSelectNonePage = "S&elect None";
inline constexpr const char* kStep2 = "Step 2: Restoring";
inline constexpr const char* kRestoringArchive = "Restoring archive ...";
inline constexpr const char* kSaveLogButton = "&Save log";
inline constexpr const char* kSelectOneAtLeast = "Please select one item at least!";
inline constexpr const char* kStopRestoreQuestion = "Are you sure to stop the restore process?";
// "Archive "%s" doesn't exist, please check and try again!"
inline constexpr const char* kArchiveMissing = "Archive \"%1\" doesn't exist, please check and try again!";
inline constexpr const char* kArchiveUnreadable = "Archive \"%1\" cannot be read: %2";

// Restore Selected.
inline constexpr const char* kConfirmRestoreCaption = "Confirm restore procedure";
inline constexpr const char* kProfileLine = "Profile: %1";
inline constexpr const char* kRestoreItemsGroup = "Restore items";
inline constexpr const char* kRestoreButton = "&Restore";
inline constexpr const char* kCancelButton = "Cancel";
inline constexpr const char* kDoneButton = "&Done";
inline constexpr const char* kProgressCaption = "Restore selected items ...";
inline constexpr const char* kPercentCompleted = "%1% completed";
inline constexpr const char* kSelectItemToRestore = "Please select item to restore!";
inline constexpr const char* kExitRestoreQuestion = "Are you sure to exit restore procedure?";
inline constexpr const char* kWaitUntilRestoreEnds = "Please wait until restore procedure ends!";

// The question before a restore writes outside the home folder or past the free space.
inline constexpr const char* kOutsideHomeIntro = "This restore writes outside your home folder:";
inline constexpr const char* kMoreOutsideHome = "... and %1 more";
inline constexpr const char* kSpaceLine = "It writes %1 to the file system of %2, which has %3 free.";
inline constexpr const char* kNoRoomLine = "Not enough free space: it writes %1 to the file system of %2, which has "
                                           "only %3 free.";
inline constexpr const char* kRestoreAnyway = "Restore anyway?";

} // namespace sb::cofferview::text
