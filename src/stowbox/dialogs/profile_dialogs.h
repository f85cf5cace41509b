// The two profile choosers: "Enable/disable backup profiles" (edits the enabled profile list) and "Add items"
// (picks profiles for the scheduler's item list).
#pragma once

#include "profiles/catalogue.h"

#include <QCheckBox>
#include <QDialog>
#include <QTreeWidget>

#include <vector>

namespace sb::gui {

namespace profile_text {
inline const char* const kCustomBackupTitle = "Enable/disable backup profiles";
inline const char* const kCustomBackupExplanation =
    "All the profiles are listed below, you can check/uncheck those profile to enable/disable them, the disabled "
    "items will not show on main window.";
inline const char* const kNothingChecked = "Please select at least 1 item before you trying to click OK button!";
inline const char* const kCannotSaveProfiles = "Cannot save the list of enabled profiles: %1";
inline const char* const kAddItemsTitle = "Add items";
inline const char* const kAddItemsPrompt = "Please select one or more items from the following list";
inline const char* const kAlsoCustom = "Also add custom items";
} // namespace profile_text

// Lists every profile of the catalogue, enabled or not, checked when the stored list enables it. OK saves the
// names of the checked rows as the new enabled list; the caller then reloads the catalogue.
class CCustomBackupDialog : public QDialog {
    Q_OBJECT
public:
    explicit CCustomBackupDialog(const ProfileCatalogue& catalogue, QWidget* parent = nullptr);
    void accept() override;

    QTreeWidget* list() const { return m_list; }

private:
    const ProfileCatalogue& m_catalogue; // its names are recorded as the ones the user chose among
    QTreeWidget* m_list;
};

// Lists every profile of the catalogue, all checked; OK returns the ids of the checked rows and whether custom
// items are wanted too. Nothing is stored.
class CAddItemsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAddItemsDialog(const ProfileCatalogue& catalogue, QWidget* parent = nullptr);
    void accept() override;

    const std::vector<int>& chosenIds() const { return m_ids; }
    bool alsoCustomItems() const { return m_alsoCustom; }
    QTreeWidget* list() const { return m_list; }
    QCheckBox* customItems() const { return m_customItems; }

private:
    QTreeWidget* m_list;
    QCheckBox* m_customItems;
    std::vector<int> m_ids;
    bool m_alsoCustom = false;
};

} // namespace sb::gui
