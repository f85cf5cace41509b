// The association-failed dialog (see association_failed_dialog.h).
#include "stowbox/settings/association_failed_dialog.h"

#include "desktop/themed_icon.h"
#include "platform/file_association.h"
#include "stowbox/app_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>

// Builds the dialog in three blocks: the fixed message, a "How to resolve?" group naming the
// folders the association is written to plus the given problem, and the check box that the caller
// reads after exec().
CAssociateFailedDialog::CAssociateFailedDialog(const QString& problem, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("CAssociateFailedDialog"));
    setWindowTitle(QString::fromLatin1(kTitle));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* message = new QLabel(
        QStringLiteral("Larkspur Stowbox cannot associate file type (*.bk) to Coffer Viewer, that means you will not "
                       "able to open Restore Wizard by double-clicking archive file in your file manager."),
        this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    // Plain text keeps a problem string or path that contains markup characters from being
    // rendered as rich text.
    message->setTextFormat(Qt::PlainText);

    // The three places the association is written to, named as the user finds them.
    const sb::FileAssociation association = sb::makeFileAssociation();
    // The first two places are the parent folders of the MIME package file and the desktop entry,
    // while the third is the mimeapps list file itself, not its folder.
    QString how =
        QStringLiteral("Stowbox writes the association into folders of your own: \"%1\", \"%2\" and "
                       "\"%3\". ")
            .arg(QString::fromStdString(std::filesystem::path(sb::mimePackagePath()).parent_path()),
                 QString::fromStdString(std::filesystem::path(sb::desktopEntryPath(association)).parent_path()),
                 QString::fromStdString(sb::mimeAppsListPath()));
    // An empty problem adds nothing, so the text runs straight from the folder sentence to the
    // advice without a stray ". ".
    if (!problem.isEmpty())
        how += problem + QStringLiteral(". ");
    how += QStringLiteral("Make them writable for your user (for example with \"chmod u+w\"), then choose "
                          "\"Associate Now\" in Settings, File type. You only need to do this once.");
    auto* illustration = new QLabel(this);
    illustration->setPixmap(sb::desktop::themedIcon(QStringLiteral("application-x-stowbox-archive")).pixmap(48, 48));
    auto* resolve = new QLabel(how, this);
    resolve->setObjectName(QStringLiteral("resolve"));
    resolve->setWordWrap(true);
    resolve->setTextFormat(Qt::PlainText);
    auto* group = new QGroupBox(QStringLiteral("How to resolve?"), this);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(illustration, 0, Qt::AlignTop);
    groupLayout->addWidget(resolve, 1);

    // The box is not pre-checked here; setDoNotPromptAgain can set it before exec(), and
    // show_association_failed leaves it at the QCheckBox default, unchecked.
    m_doNotPrompt = new QCheckBox(QStringLiteral("Do not prompt me again"), this);
    m_doNotPrompt->setObjectName(QStringLiteral("doNotPrompt"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(message, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(group);
    layout->addWidget(m_doNotPrompt);
    layout->addWidget(buttons);
    // Wrapped labels need a fixed width before the layout can tell their height.
    setMinimumWidth(560);
    // With SetMinimumSize the dialog cannot be shrunk below what the wrapped labels need at the
    // fixed minimum width.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

bool CAssociateFailedDialog::doNotPromptAgain() const {
    return m_doNotPrompt->isChecked();
}
void CAssociateFailedDialog::setDoNotPromptAgain(bool checked) {
    m_doNotPrompt->setChecked(checked);
}

// Shows nothing when "DoNotShowAssFailed" is already on, so once silenced the dialog stays silent
// until that setting is cleared elsewhere.
void show_association_failed(QWidget* parent, const QString& problem) {
    using sb::app::Setting;
    if (sb::app::isOn(Setting::DoNotShowAssFailed))
        return;
    CAssociateFailedDialog dialog(problem, parent);
    dialog.exec();
    // Written however the dialog was closed, by OK or by closing the window, so the check box's
    // state at that moment always decides whether it appears next time.
    sb::app::writeSetting(Setting::DoNotShowAssFailed, dialog.doNotPromptAgain() ? 1 : 0);
}
