/*
 * Builds the Options dialog and the About box. COptionsDialog holds one General tab, a
 * COptionGeneral, which it fills from CofferviewOptions::load when it is constructed. OK reads the
 * widgets back into a new CofferviewOptions and saves it before closing; Cancel writes nothing.
 * The log file field and its Browse button are enabled only while Save log is checked:
 * updateEnabled runs on each toggle and after load.
 */
#include "cofferview/dialogs.h"

#include "cofferview/artwork.h"
#include "cofferview/cofferview_texts.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace sb::cofferview {

COptionGeneral::COptionGeneral(QWidget* parent)
    : QWidget(parent)
    , m_eraseDir(new QCheckBox(QString::fromLatin1(text::kEraseDirCheck), this))
    , m_trashReplaced(new QCheckBox(QString::fromLatin1(text::kTrashReplacedCheck), this))
    , m_ownSettings(new QCheckBox(QString::fromLatin1(text::kOwnSettingsCheck), this))
    , m_saveLog(new QCheckBox(QString::fromLatin1(text::kSaveLogCheck), this))
    , m_logFile(new QLineEdit(this))
    , m_browse(new QPushButton(QString::fromLatin1(text::kBrowseButton), this)) {
    setObjectName(QStringLiteral("optionGeneral"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_eraseDir);
    layout->addWidget(m_trashReplaced);
    layout->addWidget(m_ownSettings);
    layout->addSpacing(6);
    layout->addWidget(m_saveLog);
    auto* row = new QHBoxLayout;
    // The left margin of 20 indents the path row under the Save log check box.
    row->setContentsMargins(20, 0, 0, 0);
    row->addWidget(m_logFile, 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    layout->addStretch(1);
    m_logFile->setMinimumWidth(320);

    connect(m_saveLog, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        // The dialog opens at the path in the field, filtered to .log files; a cancelled or empty
        // choice leaves the field unchanged.
        QFileDialog dialog(this, QString(), m_logFile->text(), QString::fromLatin1(text::kLogFilter));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without a suffix gets ".log".
        dialog.setDefaultSuffix(QStringLiteral("log"));
        dialog.setOption(QFileDialog::ReadOnly, false);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            m_logFile->setText(dialog.selectedFiles().first());
    });
}

void COptionGeneral::load(const CofferviewOptions& options) {
    m_eraseDir->setChecked(options.eraseDir);
    m_trashReplaced->setChecked(options.trashReplaced);
    m_ownSettings->setChecked(options.ownSettings);
    m_saveLog->setChecked(options.saveLog);
    // An empty stored path shows as the default log file path, and fetching that path also creates
    // its folder.
    m_logFile->setText(options.logFile.isEmpty() ? defaultLogFilePath() : options.logFile);
    // Called here because setChecked emits toggled only when the state actually changes, so the
    // toggled handler may not have run.
    updateEnabled();
}

CofferviewOptions COptionGeneral::options() const {
    CofferviewOptions options;
    options.eraseDir = m_eraseDir->isChecked();
    options.trashReplaced = m_trashReplaced->isChecked();
    options.ownSettings = m_ownSettings->isChecked();
    options.saveLog = m_saveLog->isChecked();
    options.logFile = m_logFile->text();
    return options;
}

void COptionGeneral::updateEnabled() {
    m_logFile->setEnabled(m_saveLog->isChecked());
    m_browse->setEnabled(m_saveLog->isChecked());
}

COptionsDialog::COptionsDialog(QWidget* parent)
    : QDialog(parent)
    , m_general(new COptionGeneral) {
    setObjectName(QStringLiteral("optionsDialog"));
    setWindowTitle(QString::fromLatin1(text::kOptionsCaption));
    auto* tabs = new QTabWidget(this);
    tabs->addTab(m_general, QString::fromLatin1(text::kGeneralPage));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    m_general->load(CofferviewOptions::load());
}

void COptionsDialog::accept() {
    // Every option is written before the dialog closes.
    m_general->options().save();
    QDialog::accept();
}

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromLatin1(text::kAboutCaption));
    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon().pixmap(48, 48));
    // The title line reads the product name, " - ", then the version.
    auto* name = new QLabel(QString::fromLatin1(text::kAboutFormat)
                                .arg(QString::fromLatin1(text::kProductName), QString::fromLatin1(text::kVersion)),
                            this);
    name->setObjectName(QStringLiteral("aboutVersion"));
    auto* notice = new QLabel(QString::fromLatin1(text::kMakerNotice), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(name);
    texts->addWidget(notice);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

} // namespace sb::cofferview
