// What the main program's dialogs share: message boxes with the system's captions, the two 16 x 16 images of
// folder and registry rows, conversions between Qt and library text, and check-box rows in item views.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace sb::gui {

// A modal message box owned by parent; returns the button pressed.
QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// "Error" with the error icon, the form every input error takes.
void showError(QWidget* parent, const QString& text);
// A question with Yes and No; true for Yes.
bool askYesNo(QWidget* parent, const QString& caption, const QString& text);

// Image 0 of the dialogs' lists: folders, files and registry subkeys.
QIcon folderImage();
// Image 1: registry entries and root keys.
QIcon registryImage();

inline QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string ss(const QString& text) {
    return text.toStdString();
}

// Where a file dialog opens: current (a path a field holds) when it is an existing folder, else its folder when
// that exists, else the home folder, never the folder the program happened to be started in.
QString dialogFolder(const QString& current = {});

// A flat list of rows with check boxes and full-row selection, columns of the given widths.
QTreeWidget* makeCheckList(QWidget* parent, const QStringList& headers, const QList<int>& widths);
void setWidgetsEnabled(const std::vector<QWidget*>& widgets, bool enabled);
// The rows whose check box is set, in list order.
QList<QTreeWidgetItem*> checkedRows(const QTreeWidget* list);
// OK and Cancel wired to the dialog's accept and reject.
QDialogButtonBox* okCancelButtons(QDialog* dialog);
// Sets every row's check box.
void setAllChecked(QTreeWidget* list, bool checked);

} // namespace sb::gui
