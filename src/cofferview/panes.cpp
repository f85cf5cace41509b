/*
 * Builds the main window's two dock panes and the form inside the Info-pane. COutputWnd holds a
 * bottom-tabbed tab widget whose one tab is the log list. CInfoPaneDialog lays out the profile
 * filter box, three total labels and the two select buttons, and passes user actions on as its own
 * signals for the window to act on. After each reset the profile box holds just the all-profiles
 * entry at index 0; addProfile appends one entry per call, with the profile id as item data.
 */
#include "cofferview/panes.h"

#include "cofferview/cofferview_texts.h"
#include "common/text.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace sb::cofferview {

// The log list is created inside the tab widget and then added as its first and only tab, and the
// tab widget becomes the dock's content.
COutputWnd::COutputWnd(QWidget* parent)
    : QDockWidget(QString::fromLatin1(text::kOutputCaption), parent)
    , m_tabs(new QTabWidget(this))
    , m_log(new desktop::LogList(120, {}, m_tabs)) {
    // QMainWindow's state saving identifies dock widgets by their object name.
    setObjectName(QStringLiteral("outputPane"));
    m_log->setObjectName(QStringLiteral("logList"));
    m_tabs->setDocumentMode(true);
    m_tabs->setTabPosition(QTabWidget::South);
    m_tabs->addTab(m_log, QString::fromLatin1(text::kLogTab));
    setWidget(m_tabs);
}

// Only font changes are handled here; every event still reaches the base class afterwards.
void COutputWnd::changeEvent(QEvent* event) {
    // The log keeps the desktop's regular font when the system settings change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)
        m_log->setFont(QApplication::font(m_log));
    QDockWidget::changeEvent(event);
}

// The three total labels start without text and are filled by setTotals at the end of
// construction.
CInfoPaneDialog::CInfoPaneDialog(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(QString::fromLatin1(text::kFilterLabel), this))
    , m_profiles(new QComboBox(this))
    , m_files(new QLabel(this))
    , m_bytes(new QLabel(this))
    , m_regs(new QLabel(this))
    , m_selectAll(new QPushButton(QString::fromLatin1(text::kSelectAllButton), this))
    , m_selectNone(new QPushButton(QString::fromLatin1(text::kSelectNoneButton), this)) {
    setObjectName(QStringLiteral("infoPaneDialog"));
    m_profiles->setObjectName(QStringLiteral("profileBox"));
    // The box is sized for 16 characters plus an icon rather than its longest entry, so a long
    // profile name does not widen the pane.
    m_profiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_profiles->setMinimumContentsLength(16);
    // The label's mnemonic moves focus to the profile box.
    m_label->setBuddy(m_profiles);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    layout->addWidget(m_label);
    layout->addWidget(m_profiles);
    layout->addSpacing(8);
    layout->addWidget(m_files);
    layout->addWidget(m_bytes);
    layout->addWidget(m_regs);
    layout->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_selectAll);
    buttons->addWidget(m_selectNone);
    layout->addLayout(buttons);
    // The stretch takes the spare height, keeping the controls packed at the top of the pane.
    layout->addStretch(1);

    // Before any archive is loaded, the labels show what UpdateTotals gives for an empty argument.
    setTotals(UpdateTotals({}));
    resetProfiles();

    // activated() comes only from the user, so refilling the box never reloads the archive.
    connect(m_profiles, &QComboBox::activated, this, [this] { emit profileChosen(); });
    // The button signals are forwarded as the dialog's own signals, so the window never connects
    // to the buttons themselves.
    connect(m_selectAll, &QPushButton::clicked, this, &CInfoPaneDialog::selectAllClicked);
    connect(m_selectNone, &QPushButton::clicked, this, &CInfoPaneDialog::selectNoneClicked);
}

// All seven child widgets are switched together; the dialog itself keeps its enabled state.
void CInfoPaneDialog::EnableInfoPane(bool enable) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_label, m_profiles, m_files, m_bytes, m_regs, m_selectAll, m_selectNone})
        w->setEnabled(enable);
}

void CInfoPaneDialog::setTotals(const SelectionTotals& totals) {
    m_files->setText(QString::fromStdString(totals.files));
    m_bytes->setText(QString::fromStdString(totals.bytes));
    m_regs->setText(QString::fromStdString(totals.regs));
}

void CInfoPaneDialog::resetProfiles() {
    m_profiles->clear();
    // kAllProfiles is stored as the entry's item data, like a profile id in addProfile.
    m_profiles->addItem(QString::fromLatin1(kAllProfilesEntry), kAllProfiles);
    m_profiles->setCurrentIndex(0);
}

void CInfoPaneDialog::addProfile(const ProfileEntry& entry) {
    // The name is passed through oneLine before it is shown; the id goes along as item data.
    m_profiles->addItem(QString::fromStdString(oneLine(entry.name)), entry.id);
}

CInfoPane::CInfoPane(QWidget* parent)
    : QDockWidget(QString::fromLatin1(text::kInfoCaption), parent)
    , m_dialog(new CInfoPaneDialog(this)) {
    setObjectName(QStringLiteral("infoPane"));
    setWidget(m_dialog);
}

} // namespace sb::cofferview
