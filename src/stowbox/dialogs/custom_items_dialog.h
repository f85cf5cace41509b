// "Custom registry items and folders": the user's own registry keys, folders and files added to every backup,
// and "Select a registry path", the registry tree it picks keys from, filled as the user opens it.
#pragma once

#include "archive/reg_entry.h"

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

namespace sb::gui {

namespace custom_text {
inline const char* const kTitle = "Custom registry items and folders";
inline const char* const kExplanation =
    "You can add your special register items and folders by clicking Add button below and they will be backed up "
    "to output archive file. Or you can use Remove button to remove items from the list.";
inline const char* const kRegAlreadyAdded = "Sorry, the registry item has already been added!";
inline const char* const kSelectRegToRemove = "Select a registry path before you click Remove button!";
inline const char* const kPathAlreadyAdded = "Sorry, the path has already been added!";
inline const char* const kFileAlreadyAdded = "Sorry, the file has already been added!";
inline const char* const kSelectFolderToRemove = "Selecte a folder item before you click Remove button!";
inline const char* const kFolderBrowserTitle = "Select a folder to backup";
inline const char* const kCannotSave = "Cannot save the custom items: %1";
inline const char* const kPathMissing = "This path does not exist (yet): nothing is backed up from it until it does.";

inline const char* const kSelectorTitle = "Select a registry path";
inline const char* const kLoading = "Loading ...";
inline const char* const kNoSelection = "Please select an registry item before you click Ok button!";
inline const char* const kRootSelected =
    "You have selected an invalid registry item, please select a child item instead!";
} // namespace custom_text

class CRegistrySelector : public QDialog {
    Q_OBJECT
public:
    explicit CRegistrySelector(QWidget* parent = nullptr);
    void accept() override;

    // The chosen key, valid after OK.
    const RegKeyRef& result() const { return m_result; }
    QTreeWidget* tree() const { return m_tree; }

    // The key an item of the tree stands for: its root item's key and the texts below it joined with "\".
    static RegKeyRef keyOf(const QTreeWidgetItem* item);

private:
    void fill(QTreeWidgetItem* item);

    QTreeWidget* m_tree;
    RegKeyRef m_result;
};

class CCustomItemsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CCustomItemsDialog(QWidget* parent = nullptr);
    void accept() override;

    // The registry row and path row additions, with their duplicate checks; false when refused.
    bool addRegistryItem(const RegKeyRef& key);
    bool addPath(const QString& path, const char* duplicateMessage);

    QTreeWidget* registryList() const { return m_regs; }
    QTreeWidget* pathList() const { return m_paths; }
    QPushButton* addRegistryButton() const { return m_addReg; }
    QPushButton* removeRegistryButton() const { return m_removeReg; }
    QPushButton* addFolderButton() const { return m_addFolder; }
    QPushButton* addFileButton() const { return m_addFile; }
    QPushButton* removePathButton() const { return m_removePath; }

private:
    void appendRegistryRow(const RegKeyRef& key);
    void appendPathRow(const QString& path);
    void chooseRegistryItem();
    void chooseFolder();
    void chooseFile();

    QTreeWidget* m_regs;
    QTreeWidget* m_paths;
    QPushButton* m_addReg;
    QPushButton* m_removeReg;
    QPushButton* m_addFolder;
    QPushButton* m_addFile;
    QPushButton* m_removePath;
};

} // namespace sb::gui
