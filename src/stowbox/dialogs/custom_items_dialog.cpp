// The custom items dialog and the registry selector.
#include "stowbox/dialogs/custom_items_dialog.h"

#include "backup/custom_items.h"
#include "common/env_path.h"
#include "platform/registry.h"
#include "stowbox/dialogs/dialog_support.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace sb::gui {

namespace {

// The three roots a new custom entry may come from.
constexpr HKEY kOfferedRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

// Item views draw no grid of their own; thin cell borders give the lists theirs.
const char* const kGridStyle = "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px "
                               "solid palette(midlight); }";

// Both lists use 16-pixel icons, which rootColumnWidth allows for.
QTreeWidget* gridList(QWidget* parent, const QStringList& headers, const QList<int>& widths) {
    QTreeWidget* list = makeCheckList(parent, headers, widths);
    list->setStyleSheet(QString::fromUtf8(kGridStyle));
    list->setIconSize(QSize(16, 16));
    return list;
}

// The root-key column fits the longest root name whole, with its image and the cell's margins.
int rootColumnWidth(const QWidget* list) {
    // All five roots are measured, not only the three offered in the selector, so that any root
    // name a loaded custom item carries still fits.
    int widest = 0;
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG})
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(qs(rootKeyName(root))));
    // 16 is the icon width set in gridList, and 32 is left for the cell's margins.
    return widest + 16 + 32;
}

// Paths compare as the same file or folder would: "/a/b/" and "/a/./b" are "/a/b".
QString comparablePath(const QString& path) {
    // Environment variables are expanded before cleaning. The result is used only to compare and
    // to test existence, and the row keeps the text as entered.
    return QDir::cleanPath(qs(expandEnvironmentStrings(ss(path))));
}

void addPlaceholder(QTreeWidgetItem* item) {
    // The placeholder gives an item its expand arrow before any subkeys are read. fill recognises
    // it by its text and its null icon.
    new QTreeWidgetItem(item, {QString::fromUtf8(custom_text::kLoading)});
}

} // namespace

// CRegistrySelector

CRegistrySelector::CRegistrySelector(QWidget* parent)
    : QDialog(parent)
    , m_tree(new QTreeWidget(this)) {
    setWindowTitle(QString::fromUtf8(custom_text::kSelectorTitle));
    m_tree->setHeaderHidden(true);
    m_tree->setIconSize(QSize(16, 16));
    // Only these three roots appear. accept refuses a root itself, so a result always names a key
    // below one.
    for (HKEY root : kOfferedRoots) {
        auto* item = new QTreeWidgetItem(m_tree, {qs(rootKeyName(root))});
        item->setIcon(0, registryImage());
        addPlaceholder(item);
    }
    // Subkeys are read only when the user expands an item.
    connect(m_tree, &QTreeWidget::itemExpanded, this, &CRegistrySelector::fill);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addWidget(okCancelButtons(this));
    resize(420, 480);
}

RegKeyRef CRegistrySelector::keyOf(const QTreeWidgetItem* item) {
    QStringList names;
    // Walks up to the root item, collecting the texts below it. An item C under B under root R
    // gives R's root key with path "B\C", and a root item gives an empty path.
    while (item->parent()) {
        names.prepend(item->text(0));
        item = item->parent();
    }
    return RegKeyRef{rootKeyFromName(ss(item->text(0))), ss(names.join(QLatin1Char('\\')))};
}

void CRegistrySelector::fill(QTreeWidgetItem* item) {
    // This runs only while the first child is the placeholder. Real subkeys carry the folder
    // image, so a subkey that happens to be named "Loading ..." is not mistaken for it, and later
    // expansions return here at once.
    if (item->childCount() == 0 || item->child(0)->text(0) != QString::fromUtf8(custom_text::kLoading) ||
        !item->child(0)->icon(0).isNull())
        return;
    // The placeholder is removed before the key is opened. A key that cannot be opened is left
    // with no children, so the guard above stops any later retry.
    qDeleteAll(item->takeChildren());
    const RegKeyRef key = keyOf(item);
    RegKey opened;
    if (regOpenKey(key.root, key.path, opened.put()) != ERROR_SUCCESS)
        return; // a key that cannot be read stays empty
    std::string name;
    // Indexes run from 0 until regEnumKey stops succeeding, whether at the end of the subkeys or
    // on an error. Each subkey item gets its own placeholder, so it can be opened in turn.
    for (std::uint32_t index = 0; regEnumKey(opened.get(), index, &name) == ERROR_SUCCESS; ++index) {
        auto* child = new QTreeWidgetItem(item, {qs(name)});
        child->setIcon(0, folderImage());
        addPlaceholder(child);
    }
}

void CRegistrySelector::accept() {
    const QTreeWidgetItem* item = m_tree->currentItem();
    // The current item can be set while nothing is selected, so both conditions are checked.
    if (!item || !item->isSelected()) {
        showError(this, QString::fromUtf8(custom_text::kNoSelection));
        return;
    }
    if (!item->parent()) {
        showError(this, QString::fromUtf8(custom_text::kRootSelected));
        return;
    }
    // m_result is set only here, so result() holds a chosen key only after exec returns Accepted.
    m_result = keyOf(item);
    QDialog::accept();
}

// CCustomItemsDialog

CCustomItemsDialog::CCustomItemsDialog(QWidget* parent)
    : QDialog(parent)
    , m_regs(gridList(this, {QStringLiteral("Root key"), QStringLiteral("Path")}, {rootColumnWidth(this), 310}))
    , m_paths(gridList(this, {QStringLiteral("Path")}, {470}))
    , m_addReg(new QPushButton(QStringLiteral("&Add"), this))
    , m_removeReg(new QPushButton(QStringLiteral("&Remove"), this))
    , m_addFolder(new QPushButton(QStringLiteral("Add &folder"), this))
    , m_addFile(new QPushButton(QStringLiteral("A&dd file"), this))
    , m_removePath(new QPushButton(QStringLiteral("&Remove"), this)) {
    setWindowTitle(QString::fromUtf8(custom_text::kTitle));

    CustomItems items;
    try {
        items.load();
    } catch (const std::exception&) {
        // What was read before the failure is shown; the rest of the registry stays as it is.
    }
    // Rows are appended without the duplicate checks of addRegistryItem and addPath.
    for (const RegKeyRef& key : items.regs)
        appendRegistryRow(key);
    for (const std::string& path : items.paths)
        appendPathRow(qs(path));

    connect(m_addReg, &QPushButton::clicked, this, &CCustomItemsDialog::chooseRegistryItem);
    connect(m_removeReg, &QPushButton::clicked, this, [this] {
        // Deleting the item takes its row out of the list. Nothing reaches the registry until
        // accept saves.
        QTreeWidgetItem* row = m_regs->currentItem();
        if (!row || !row->isSelected())
            return showError(this, QString::fromUtf8(custom_text::kSelectRegToRemove));
        delete row;
    });
    connect(m_addFolder, &QPushButton::clicked, this, &CCustomItemsDialog::chooseFolder);
    connect(m_addFile, &QPushButton::clicked, this, &CCustomItemsDialog::chooseFile);
    connect(m_removePath, &QPushButton::clicked, this, [this] {
        QTreeWidgetItem* row = m_paths->currentItem();
        if (!row || !row->isSelected())
            return showError(this, QString::fromUtf8(custom_text::kSelectFolderToRemove));
        delete row;
    });

    auto* explanation = new QLabel(QString::fromUtf8(custom_text::kExplanation), this);
    explanation->setWordWrap(true);
    auto* regGroup = new QGroupBox(QStringLiteral("Registry items"), this);
    auto* regLayout = new QVBoxLayout(regGroup);
    regLayout->addWidget(m_regs);
    auto* regButtons = new QHBoxLayout;
    regButtons->addStretch();
    regButtons->addWidget(m_addReg);
    regButtons->addWidget(m_removeReg);
    regLayout->addLayout(regButtons);
    auto* pathGroup = new QGroupBox(QStringLiteral("Folders"), this);
    auto* pathLayout = new QVBoxLayout(pathGroup);
    pathLayout->addWidget(m_paths);
    auto* pathButtons = new QHBoxLayout;
    pathButtons->addStretch();
    pathButtons->addWidget(m_addFolder);
    pathButtons->addWidget(m_addFile);
    pathButtons->addWidget(m_removePath);
    pathLayout->addLayout(pathButtons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(regGroup, 1);
    layout->addWidget(pathGroup, 1);
    layout->addWidget(okCancelButtons(this));
    resize(560, 560);
}

void CCustomItemsDialog::appendRegistryRow(const RegKeyRef& key) {
    auto* row = new QTreeWidgetItem(m_regs, {qs(rootKeyName(key.root)), qs(key.path)});
    row->setIcon(0, registryImage());
}

void CCustomItemsDialog::appendPathRow(const QString& path) {
    auto* row = new QTreeWidgetItem(m_paths, {path});
    row->setIcon(0, folderImage());
    // Kept, since it may be made later, but marked: a backup finds nothing there.
    if (!QFileInfo::exists(comparablePath(path))) {
        row->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        row->setToolTip(0, QString::fromUtf8(custom_text::kPathMissing));
        row->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
    }
}

bool CCustomItemsDialog::addRegistryItem(const RegKeyRef& key) {
    for (int i = 0; i < m_regs->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_regs->topLevelItem(i);
        // The root handle and the exact path text are compared, with case counted, against each
        // existing row.
        if (rootKeyFromName(ss(row->text(0))) == key.root && ss(row->text(1)) == key.path) {
            showError(this, QString::fromUtf8(custom_text::kRegAlreadyAdded));
            return false;
        }
    }
    appendRegistryRow(key);
    return true;
}

bool CCustomItemsDialog::addPath(const QString& path, const char* duplicateMessage) {
    for (int i = 0; i < m_paths->topLevelItemCount(); ++i) {
        // Folders and files share one list and one check. Only the message differs, as passed in
        // by chooseFolder or chooseFile.
        if (comparablePath(m_paths->topLevelItem(i)->text(0)) == comparablePath(path)) {
            showError(this, QString::fromUtf8(duplicateMessage));
            return false;
        }
    }
    appendPathRow(path);
    return true;
}

void CCustomItemsDialog::chooseRegistryItem() {
    CRegistrySelector selector(this);
    // A duplicate key is refused with a message, and the selector is not reopened.
    if (selector.exec() == QDialog::Accepted)
        addRegistryItem(selector.result());
}

void CCustomItemsDialog::chooseFolder() {
    QFileDialog dialog(this, QString::fromUtf8(custom_text::kFolderBrowserTitle));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setDirectory(dialogFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString folder = dialog.selectedFiles().constFirst();
    if (!folder.isEmpty())
        addPath(QDir::toNativeSeparators(folder), custom_text::kPathAlreadyAdded);
}

void CCustomItemsDialog::chooseFile() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Any files (*)"));
    dialog.setDirectory(dialogFolder());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        addPath(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()), custom_text::kFileAlreadyAdded);
}

void CCustomItemsDialog::accept() {
    CustomItems items;
    // The lists are saved in their displayed order. Each root name goes back to its key through
    // rootKeyFromName.
    for (int i = 0; i < m_regs->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_regs->topLevelItem(i);
        items.regs.push_back(RegKeyRef{rootKeyFromName(ss(row->text(0))), ss(row->text(1))});
    }
    for (int i = 0; i < m_paths->topLevelItemCount(); ++i)
        items.paths.push_back(ss(m_paths->topLevelItem(i)->text(0)));
    // Closing as if saved would lose the user's list without a word.
    if (!items.save()) {
        // registryProblem supplies the reason shown after the message.
        showError(this, QString::fromUtf8(custom_text::kCannotSave).arg(qs(registryProblem())));
        return;
    }
    // The dialog closes as Accepted only after the save succeeds.
    QDialog::accept();
}

} // namespace sb::gui
