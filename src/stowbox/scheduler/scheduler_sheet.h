// The "Scheduler" sheet: the Time page (timetable, output, options) and the Items page (what the service backs
// up), each talking to the scheduler service over its own connection, and the "Add a day of month" dialog.
// What the pages show always comes from the service; what they save goes straight to it.
#pragma once

#include "profiles/catalogue.h"
#include "scheduler_protocol/client_thread.h"
#include "scheduler_protocol/time_validation.h"
#include "stowbox/scheduler/scheduler_item_model.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeView>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace sb::gui {

namespace scheduler_text {
inline const char* const kSheetTitle = "Scheduler";
inline const char* const kTimeNoService =
    "Cannot establish connection to scheduler service, please make sure scheduler service is running!";
inline const char* const kItemsNoService = "Cannot establish connection to scheduler service!";
inline const char* const kNotSaved =
    "The scheduler service cannot be reached, so these settings have not been saved.\n\n"
    "Start the service (systemctl --user enable --now stowbox-scheduler.socket, or stowboxsch install), then "
    "press OK again; Cancel closes the sheet without saving.";
inline const char* const kDayExists = "Sorry, the day is exist, please select another day!";
inline const char* const kInvalidDay = "Invalid day, please enter day between 1 and 31";
inline const char* const kDayDialogTitle = "Add a day of month";
inline const char* const kResetQuestion =
    "This action will reset all data from scheduler service, do you really want to do it?";
inline const char* const kOutputFolderLabel = "Archive files will be store to this folder";
inline const char* const kArchivePathLabel = "Enter full archive path and name";
inline const char* const kFolderBrowserTitle = "Select output archive folder";
inline const char* const kEnableNote =
    "If you have not checked this option that means scheduler is not actived, make sure scheduler service is "
    "running and this option has been checked to get scheduler running.";
inline const char* const kClearQuestion = "Are you sure to delete all items?";
inline const char* const kNoItems = "Please add one item at least by using Add button!";
inline const char* const kItemsNotAdded = "These items cannot be sent to the scheduler service and were not added:";
inline const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thr", "Fri", "Sat", "Sun"};
inline const char* const kKeepLabels[] = {"Last", "Daily", "Weekly", "Monthly"};
inline const char* const kKeepNote = "Keep these archives of the output folder after each run (0 keeps all):";
inline const char* const kCopyToLabel = "Copy each archive to (rclone remote:path, empty for none):";
} // namespace scheduler_text

class CDayDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDayDialog(QWidget* parent = nullptr);
    void accept() override;

    int day() const { return m_day->value(); }
    QSpinBox* dayEdit() const { return m_day; }

private:
    QSpinBox* m_day;
};

class CSchedulerPage_Time : public QWidget {
    Q_OBJECT
public:
    explicit CSchedulerPage_Time(QWidget* parent = nullptr);
    // Closes the connection and waits for its thread.
    ~CSchedulerPage_Time() override;

    // Connects and asks for the settings; done once, when the page is first shown.
    void initialise();
    bool initialised() const { return m_connection != nullptr; }
    // The first validation message, or nothing.
    std::optional<QString> validate() const;
    // The output folder's problem on this machine (missing, or no folder), or nothing.
    std::optional<QString> outputProblem() const;
    // Sends the page's settings (validated first by the caller); false when the service did not take them (none
    // is sent after the first that fails).
    bool send();

    x::time_page_values values() const;
    // Adds a day to the monthly list; false (after telling the user) when it is listed already.
    bool addDay(int day);

    QCheckBox* enableBox() const { return m_enable; }
    QLineEdit* startTime() const { return m_start; }
    QRadioButton* radio(int type) const { return m_radios[static_cast<std::size_t>(type)]; }
    QSpinBox* hours() const { return m_hours; }
    QSpinBox* days() const { return m_days; }
    QCheckBox* weekday(int index) const { return m_weekdays[static_cast<std::size_t>(index)]; }
    QListWidget* monthDays() const { return m_monthDays; }
    QLineEdit* outputFolder() const { return m_output; }
    QCheckBox* incrementalBox() const { return m_incremental; }
    QLabel* outputLabel() const { return m_outputLabel; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* addDayButton() const { return m_addDay; }
    // 0 last, 1 daily, 2 weekly, 3 monthly.
    QSpinBox* keepEdit(int rule) const { return m_keep[static_cast<std::size_t>(rule)]; }
    QLineEdit* copyTo() const { return m_copyTo; }
    QCheckBox* pruneRemoteBox() const { return m_pruneRemote; }
    QCheckBox* notifySuccessBox() const { return m_notifySuccess; }
    // The last run as the service recorded it: when, result, archive size, where its copy went.
    QLabel* lastRunLabel() const { return m_lastRun; }
    // Reads the service's record of its runs again.
    void showLastRun();

signals:
    // The service's settings have been shown (after connecting or after a reset).
    void settingsShown();

private:
    void applySettings(const x::scheduler_settings& s);
    void followEnable();
    void applyRadioRule();
    void requestSettings();
    void resetAll();
    void chooseFolder();
    int checkedType() const;

    QCheckBox* m_enable;
    QLineEdit* m_start;
    QPushButton* m_fromNow;
    std::array<QRadioButton*, 4> m_radios{};
    QSpinBox* m_hours;
    QSpinBox* m_days;
    std::array<QCheckBox*, 7> m_weekdays{};
    QListWidget* m_monthDays;
    QPushButton* m_addDay;
    QPushButton* m_reset;
    QLabel* m_outputLabel;
    QLineEdit* m_output;
    std::string m_loadedOutput; // the output folder as the service sent it, byte for byte
    QPushButton* m_chooseFolder;
    QCheckBox* m_incremental;
    std::array<QSpinBox*, 4> m_keep{};
    QLineEdit* m_copyTo;
    QCheckBox* m_pruneRemote;
    QCheckBox* m_notifySuccess;
    QLabel* m_lastRun;
    std::array<std::vector<QWidget*>, 4> m_typeGroups;
    std::vector<QWidget*> m_followEnable;
    std::unique_ptr<x::client_thread> m_connection;
};

class CSchedulerPage_Items : public QWidget {
    Q_OBJECT
public:
    explicit CSchedulerPage_Items(const ProfileCatalogue& catalogue, QWidget* parent = nullptr);
    ~CSchedulerPage_Items() override;

    // Where the service's list stands: not asked for yet, arriving, wholly arrived, or out of reach.
    enum class ListState { NotAsked, Loading, Loaded, Unavailable };

    // Connects and asks for the item list. A failure to connect is told when the page is shown.
    void initialise();
    bool initialised() const { return m_connection != nullptr; }
    ListState listState() const { return m_state; }
    std::optional<QString> validate() const;
    // Sends the list; false when the service did not take it.
    bool send();

    // Adds the chosen profiles' paths and registry keys, then (when asked) the custom items, skipping rows whose
    // item text is listed already; items that cannot be sent are left out and named in one message.
    void addProfiles(const std::vector<int>& ids, bool customItems);

    QTreeView* list() const { return m_list; }
    const x::item_list& items() const { return m_model->items(); }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* clearButton() const { return m_clear; }

signals:
    // The service has sent its whole item list.
    void itemsShown();
    // The service could not be reached, so its list is not known.
    void itemsUnavailable();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chooseItems();
    void tellUnavailable();

    const ProfileCatalogue& m_catalogue;
    SchedulerItemModel* m_model;
    QTreeView* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_clear;
    ListState m_state = ListState::NotAsked;
    bool m_unavailableTold = false;
    std::unique_ptr<x::client_thread> m_connection;
};

class CSchedulerSheet : public QDialog {
    Q_OBJECT
public:
    explicit CSchedulerSheet(const ProfileCatalogue& catalogue, QWidget* parent = nullptr);
    void accept() override;
    // Also forgets an OK that waits for the item list: Cancel then sends nothing.
    void reject() override;

    CSchedulerPage_Time* timePage() const { return m_time; }
    CSchedulerPage_Items* itemsPage() const { return m_items; }
    QTabWidget* tabs() const { return m_tabs; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Called again once the item list is known when OK came before it.
    void acceptWhenListKnown();

    QTabWidget* m_tabs;
    CSchedulerPage_Time* m_time;
    CSchedulerPage_Items* m_items;
    QDialogButtonBox* m_buttons;
    bool m_itemsOpened = false; // the Items tab was chosen: its list is the user's to save
    bool m_acceptPending = false;
};

} // namespace sb::gui
