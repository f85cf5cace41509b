// Shared pieces of the main program's dialogs.
#include "stowbox/dialogs/dialog_support.h"

#include "desktop/themed_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace sb::gui {

// The box is a local object, so it is destroyed on return. exec() runs its own event loop until a
// button closes it and returns that standard button's value, which is why the cast back to
// StandardButton is valid.
QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The buttons argument is left at its default, so the only button is OK and the result is not
// needed.
void showError(QWidget* parent, const QString& text) {
    showMessage(parent, QMessageBox::Critical, QStringLiteral("Error"), text);
}

// Any result other than Yes, including No, gives false.
bool askYesNo(QWidget* parent, const QString& caption, const QString& text) {
    return showMessage(parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

// Example: with current "/home/u/missing.txt", where the file is absent but /home/u exists, the
// result is "/home/u". An empty current skips both checks and gives the home folder.
QString dialogFolder(const QString& current) {
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.isDir())
            return info.absoluteFilePath();
        // absolutePath() is the parent folder of current. It is checked so that a path inside a
        // folder that does not exist falls through to the home folder.
        if (info.absoluteDir().exists())
            return info.absolutePath();
    }
    return QDir::homePath();
}

QIcon folderImage() {
    // The static is built once, on the first call. Every later call returns the same icon, with
    // the style's standard folder image handed over as the second choice.
    static const QIcon icon = desktop::themedIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
    return icon;
}

QIcon registryImage() {
    // No icon theme names a registry key, so the image is drawn: three stacked blocks, as registry editors show.
    static const QIcon icon = [] {
        // The pixmap starts transparent, so only the three blocks show on a list row.
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colours[] = {QColor(0x3b, 0x82, 0xd6), QColor(0x2e, 0xa0, 0x5a), QColor(0xd9, 0x6b, 0x2b)};
        // Two blocks sit side by side on the bottom and one is centred above them. The half-pixel
        // origins put the 1-pixel outline on pixel centres, so antialiasing keeps it sharp.
        const QRectF blocks[] = {QRectF(1.5, 8.5, 6, 6), QRectF(8.5, 8.5, 6, 6), QRectF(5, 1.5, 6, 6)};
        for (int i = 0; i < 3; ++i) {
            // Each outline is its block's fill colour with the brightness divided by 1.5.
            p.setPen(QPen(colours[i].darker(150), 1));
            p.setBrush(colours[i]);
            p.drawRoundedRect(blocks[i], 1.2, 1.2);
        }
        return QIcon(pixmap);
    }();
    return icon;
}

// The list is owned by parent. Columns are sized from headers, and widths are applied by position.
// Columns without a width keep the default, and the last column stretches anyway.
QTreeWidget* makeCheckList(QWidget* parent, const QStringList& headers, const QList<int>& widths) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(headers.size());
    list->setHeaderLabels(headers);
    // There are no branch decorations, so top-level rows are not indented.
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setUniformRowHeights(true);
    list->header()->setStretchLastSection(true);
    for (int i = 0; i < widths.size(); ++i)
        list->setColumnWidth(i, widths[i]);
    return list;
}

void setWidgetsEnabled(const std::vector<QWidget*>& widgets, bool enabled) {
    for (QWidget* w : widgets)
        w->setEnabled(enabled);
}

// Only top-level rows and their column 0 check boxes are looked at. A partially checked row is not
// counted.
QList<QTreeWidgetItem*> checkedRows(const QTreeWidget* list) {
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
            rows << list->topLevelItem(i);
    }
    return rows;
}

// The box belongs to the dialog. accept and reject are virtual, so a dialog that overrides accept
// (to validate, for instance) gets its override called for OK.
QDialogButtonBox* okCancelButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Only column 0, the column checkedRows reads, is changed.
void setAllChecked(QTreeWidget* list, bool checked) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace sb::gui
