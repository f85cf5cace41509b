// The enable/disable and add items dialogs.
#include "stowbox/dialogs/profile_dialogs.h"

#include "platform/registry.h"
#include "stowbox/dialogs/dialog_support.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sb::gui {

namespace {

// "&Select All" and "Select &None" (or the given texts) under a check list.
QHBoxLayout* selectButtons(QDialog* dialog, QTreeWidget* list, const QString& all, const QString& none) {
    // Both buttons belong to the dialog, and the dialog is also the connection context. The
    // lambdas keep only the list pointer.
    auto* selectAll = new QPushButton(all, dialog);
    auto* selectNone = new QPushButton(none, dialog);
    QObject::connect(selectAll, &QPushButton::clicked, dialog, [list] { setAllChecked(list, true); });
    QObject::connect(selectNone, &QPushButton::clicked, dialog, [list] { setAllChecked(list, false); });
    // The layout has no parent. It is owned once the caller adds it to a layout of the dialog.
    auto* row = new QHBoxLayout;
    row->addWidget(selectAll);
    row->addWidget(selectNone);
    row->addStretch();
    return row;
}

} // namespace

// The catalogue is held by reference and must outlive the dialog, because accept passes it to
// save.
CCustomBackupDialog::CCustomBackupDialog(const ProfileCatalogue& catalogue, QWidget* parent)
    : QDialog(parent)
    , m_catalogue(catalogue)
    , m_list(makeCheckList(this, {QStringLiteral("Id"), QStringLiteral("Name"), QStringLiteral("Description")},
                           {60, 170, 320})) {
    setWindowTitle(QString::fromUtf8(profile_text::kCustomBackupTitle));
    // The stored list is loaded once per dialog. It decides both the initial check state and the
    // "new" mark.
    const EnabledProfileList enabled = EnabledProfileList::load();
    catalogue.for_each([&](int id, const Profile& profile) {
        auto* row = new QTreeWidgetItem(m_list, {QString::number(id), qs(profile.name), qs(profile.description)});
        row->setCheckState(0, catalogue.isEnabled(enabled, id) ? Qt::Checked : Qt::Unchecked);
        if (enabled.isNew(profile.name)) {
            // Appeared since the user last chose: shown, so a program configured meanwhile is not missed.
            row->setText(0, QString::number(id) + QStringLiteral(" (new)"));
            QFont font = row->font(1);
            font.setBold(true);
            row->setFont(1, font);
        }
        return true;
    });
    auto* explanation = new QLabel(QString::fromUtf8(profile_text::kCustomBackupExplanation), this);
    explanation->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_list, 1);
    // The two buttons get different mnemonic letters, S and E.
    auto* bottom = selectButtons(this, m_list, QStringLiteral("&Select All"), QStringLiteral("S&elect None"));
    bottom->addWidget(okCancelButtons(this));
    layout->addLayout(bottom);
    resize(620, 440);
}

// The names come from column 1 in list order. Both the check box and the id sit in column 0.
void CCustomBackupDialog::accept() {
    std::vector<std::string> names;
    for (const QTreeWidgetItem* row : checkedRows(m_list))
        names.push_back(ss(row->text(1)));
    // With nothing checked, the dialog stays open and nothing is saved.
    if (names.empty()) {
        showError(this, QString::fromUtf8(profile_text::kNothingChecked));
        return;
    }
    // Closing as if saved would lose the user's choice without a word.
    if (!EnabledProfileList::save(names, m_catalogue)) {
        // The text from registryProblem() fills %1. The dialog stays open, so the user can try
        // again or cancel.
        showError(this, QString::fromUtf8(profile_text::kCannotSaveProfiles).arg(qs(registryProblem())));
        return;
    }
    QDialog::accept();
}

// Here column 0 shows the profile name. Each row therefore keeps its id in Qt::UserRole for accept
// to read back.
CAddItemsDialog::CAddItemsDialog(const ProfileCatalogue& catalogue, QWidget* parent)
    : QDialog(parent)
    , m_list(makeCheckList(this, {QStringLiteral("Profile name"), QStringLiteral("Description")}, {120, 310}))
    , m_customItems(new QCheckBox(QString::fromUtf8(profile_text::kAlsoCustom), this)) {
    setWindowTitle(QString::fromUtf8(profile_text::kAddItemsTitle));
    catalogue.for_each([&](int id, const Profile& profile) {
        auto* row = new QTreeWidgetItem(m_list, {qs(profile.name), qs(profile.description)});
        row->setData(0, Qt::UserRole, id);
        // Every profile starts checked, and so does the custom items box below.
        row->setCheckState(0, Qt::Checked);
        return true;
    });
    m_customItems->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8(profile_text::kAddItemsPrompt), this));
    layout->addLayout(selectButtons(this, m_list, QStringLiteral("&Select All"), QStringLiteral("Select &None")));
    layout->addWidget(m_list, 1);
    layout->addWidget(m_customItems);
    layout->addWidget(okCancelButtons(this));
    resize(480, 400);
}

// The ids are rebuilt from scratch in list order. Unlike the profiles dialog, an empty choice is
// accepted, giving no ids.
void CAddItemsDialog::accept() {
    m_ids.clear();
    for (const QTreeWidgetItem* row : checkedRows(m_list))
        m_ids.push_back(row->data(0, Qt::UserRole).toInt());
    m_alsoCustom = m_customItems->isChecked();
    QDialog::accept();
}

} // namespace sb::gui
