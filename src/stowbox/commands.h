// The main window's command table: id, object name (tests find the QAction by it), texts with their mnemonics,
// and the freedesktop icon name. The application menu shows menuText, the Home category's buttons show text.
#pragma once

enum CommandId : int {
    ID_FILE_BACKUP = 32771,
    ID_FILE_BACKUPCUSTOM = 32772, // Profiles
    ID_FILE_RESTORE = 32773,
    ID_FILE_RESCAN = 32774,
    ID_FILE_SCHEDULER = 32775,
    ID_FILE_SETTINGS = 32776,
    ID_FILE_CHECKUPDATE = 32777,
    ID_FILE_VISITWEBSITE = 32778,
    ID_FILE_HELPTOPICS = 32779,
    ID_FILE_CUSTOM = 32807,
    ID_FILE_CV = 32810,
    ID_FILE_SCRIPTDEBUGGER = 32813,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
};

struct CommandInfo {
    CommandId id;
    const char* name;
    const char* text;     // on the Home category's buttons
    const char* menuText; // in the application menu
    const char* icon;
};

inline constexpr CommandInfo kCommands[] = {
    {ID_FILE_BACKUP, "ID_FILE_BACKUP", "&Backup", "&Backup", "document-save"},
    {ID_FILE_BACKUPCUSTOM, "ID_FILE_BACKUPCUSTOM", "&Profiles", "&Profiles", "view-list-details"},
    {ID_FILE_RESTORE, "ID_FILE_RESTORE", "&Restore", "&Restore", "document-open"},
    {ID_FILE_RESCAN, "ID_FILE_RESCAN", "Re&scan", "R&escan", "view-refresh"},
    {ID_FILE_SCHEDULER, "ID_FILE_SCHEDULER", "&Scheduler", "&Scheduler", "x-office-calendar"},
    {ID_FILE_SETTINGS, "ID_FILE_SETTINGS", "Se&ttings", "Se&ttings", "preferences-system"},
    {ID_FILE_CHECKUPDATE, "ID_FILE_CHECKUPDATE", "&Check Update", "&Check Update", "system-software-update"},
    {ID_FILE_VISITWEBSITE, "ID_FILE_VISITWEBSITE", "&Visit Website", "&Visit Website", "internet-web-browser"},
    {ID_FILE_HELPTOPICS, "ID_FILE_HELPTOPICS", "&Help Topics", "&Help Topics", "help-contents"},
    {ID_FILE_CUSTOM, "ID_FILE_CUSTOM", "C&ustom Items", "C&ustom Items", "list-add"},
    {ID_FILE_CV, "ID_FILE_CV", "&Coffer Viewer", "&Coffer Viewer", "system-file-manager"},
    {ID_FILE_SCRIPTDEBUGGER, "ID_FILE_SCRIPTDEBUGGER", "&Script Debugger", "&Script Debugger",
     "applications-development"},
    {ID_APP_ABOUT, "ID_APP_ABOUT", "About", "About", "help-about"},
    {ID_APP_EXIT, "ID_APP_EXIT", "E&xit", "E&xit", "application-exit"},
};

// The application menu: commands in order, 0 for a separator; Exit sits apart at the bottom.
inline constexpr int kApplicationMenu[] = {ID_FILE_BACKUP,       ID_FILE_RESTORE,        ID_FILE_RESCAN,    0,
                                           ID_FILE_CV,           ID_FILE_SCRIPTDEBUGGER, ID_FILE_SCHEDULER, 0,
                                           ID_FILE_BACKUPCUSTOM, ID_FILE_CUSTOM,         ID_FILE_SETTINGS,  0,
                                           ID_FILE_CHECKUPDATE,  ID_FILE_VISITWEBSITE,   ID_FILE_HELPTOPICS};

inline constexpr int kQuickAccess[] = {ID_FILE_BACKUP, ID_FILE_BACKUPCUSTOM, ID_FILE_RESTORE};

struct PanelInfo {
    const char* title;
    int commands[3];
};

// The Home category: four panels of large buttons.
inline constexpr PanelInfo kHomePanels[] = {
    {"Backup & Restore", {ID_FILE_BACKUP, ID_FILE_RESTORE, ID_FILE_RESCAN}},
    {"Settings", {ID_FILE_BACKUPCUSTOM, ID_FILE_CUSTOM, ID_FILE_SETTINGS}},
    {"Tools", {ID_FILE_CV, ID_FILE_SCRIPTDEBUGGER, ID_FILE_SCHEDULER}},
    {"Help", {ID_FILE_CHECKUPDATE, ID_FILE_VISITWEBSITE, ID_FILE_HELPTOPICS}},
};

inline constexpr const char* kApplicationButtonKeyTip = "Alt+F";
inline constexpr const char* kHomeKeyTip = "Alt+H";
inline constexpr const char* kAboutKeyTip = "Alt+A";

const CommandInfo* findCommand(int id);
