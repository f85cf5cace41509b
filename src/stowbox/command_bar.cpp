// The command bar (see command_bar.h).
#include "stowbox/command_bar.h"

#include "desktop/themed_icon.h"
#include "stowbox/commands.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

// This is a linear search of kCommands that returns nullptr for an id not in the table. The
// constructor and buildHome dereference the result, so every id in kQuickAccess and kHomePanels
// must appear in kCommands.
const CommandInfo* findCommand(int id) {
    for (const CommandInfo& command : kCommands)
        if (command.id == id)
            return &command;
    return nullptr;
}

namespace {

constexpr int kLargeIcon = 32;
constexpr int kSmallIcon = 16;

// A button that mirrors an action (enabled state, visibility, icon, tool tip) but shows its own text, because the
// Home category and the application menu word some commands differently.
QToolButton* mirrorButton(QAction* action, const QString& text, QWidget* parent) {
    // Text, icon and tool tip are copied only once. After that, only the enabled state and
    // visibility follow the action's changed signal, and that connection is dropped when the
    // button is destroyed.
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(action->icon());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setHidden(!action->isVisible());
    button->setAutoRaise(true);
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button, [button, action] {
        button->setEnabled(action->isEnabled());
        button->setHidden(!action->isVisible());
    });
    return button;
}

// Returns the lowercased character after the first '&'. For example, "Re&scan\n" gives 's' and
// "About" gives a null QChar, which never equals a letter typed in eventFilter.
QChar mnemonicLetter(const QString& text) {
    const qsizetype at = text.indexOf('&');
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

QFrame* verticalLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

CCommandBar::CCommandBar(const std::map<int, QAction*>& actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("commandBar"));

    m_applicationMenu = new QMenu(this);
    m_applicationMenu->setObjectName(QStringLiteral("applicationMenu"));
    // actions.at throws std::out_of_range for an id that is missing from the map, so every id in
    // kApplicationMenu and ID_APP_EXIT must be mapped.
    for (int id : kApplicationMenu) {
        if (id == 0)
            m_applicationMenu->addSeparator();
        else
            m_applicationMenu->addAction(actions.at(id));
    }
    // Exit stands apart at the bottom of the menu.
    m_applicationMenu->addSeparator();
    m_applicationMenu->addAction(actions.at(ID_APP_EXIT));

    m_applicationButton = new QToolButton(this);
    m_applicationButton->setObjectName(QStringLiteral("applicationButton"));
    m_applicationButton->setText(QStringLiteral("Stowbox"));
    m_applicationButton->setIcon(sb::desktop::themedIcon(QStringLiteral("stowbox")));
    m_applicationButton->setIconSize(QSize(20, 20));
    m_applicationButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_applicationButton->setPopupMode(QToolButton::InstantPopup);
    m_applicationButton->setMenu(m_applicationMenu);
    m_applicationButton->setToolTip(QStringLiteral("Stowbox (%1)").arg(kApplicationButtonKeyTip));
    // The shortcut belongs to this widget and opens the same menu that clicking the button pops
    // up.
    auto* openMenu = new QShortcut(QKeySequence(QString::fromLatin1(kApplicationButtonKeyTip)), this);
    connect(openMenu, &QShortcut::activated, m_applicationButton, &QToolButton::showMenu);

    auto* topRow = new QHBoxLayout;
    topRow->setContentsMargins(4, 2, 4, 0);
    topRow->setSpacing(2);
    topRow->addWidget(m_applicationButton);
    topRow->addWidget(verticalLine(this));
    // Quick-access buttons use setDefaultAction, so they show the action's own text and icon and
    // follow all its changes. Their object names look like "quick_ID_FILE_BACKUP".
    for (int id : kQuickAccess) {
        QAction* action = actions.at(id);
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setIconSize(QSize(kSmallIcon, kSmallIcon));
        button->setAutoRaise(true);
        button->setObjectName(QStringLiteral("quick_%1").arg(findCommand(id)->name));
        topRow->addWidget(button);
        m_quickAccess.emplace(id, button);
    }
    topRow->addStretch(1);

    m_categories = new QTabWidget(this);
    m_categories->setObjectName(QStringLiteral("categories"));
    m_categories->setDocumentMode(true);
    // Home must stay tab index 0, because the Alt+H handler and eventFilter both refer to index 0.
    m_categories->addTab(buildHome(actions), QStringLiteral("Home"));
    // Key tips work as on a ribbon: Alt+H opens Home, then a button's underlined letter runs it.
    auto* showHome = new QShortcut(QKeySequence(QString::fromLatin1(kHomeKeyTip)), this);
    // Focusing Home sends the next key press to eventFilter, which is installed on that page. The
    // page takes focus because buildHome gives it StrongFocus.
    connect(showHome, &QShortcut::activated, this, [this] {
        m_categories->setCurrentIndex(0);
        m_keyTipMode = true;
        m_categories->currentWidget()->setFocus(Qt::ShortcutFocusReason);
    });

    QAction* about = actions.at(ID_APP_ABOUT);
    auto* aboutButton = new QToolButton(this);
    aboutButton->setObjectName(QStringLiteral("aboutButton"));
    aboutButton->setDefaultAction(about);
    aboutButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    aboutButton->setIconSize(QSize(kSmallIcon, kSmallIcon));
    aboutButton->setAutoRaise(true);
    aboutButton->setShortcut(QKeySequence(QString::fromLatin1(kAboutKeyTip)));
    aboutButton->setToolTip(QStringLiteral("About (%1)").arg(kAboutKeyTip));
    m_categories->setCornerWidget(aboutButton, Qt::TopRightCorner);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(topRow);
    layout->addWidget(m_categories);
}

QWidget* CCommandBar::buildHome(const std::map<int, QAction*>& actions) {
    auto* home = new QWidget;
    home->setObjectName(QStringLiteral("category_Home"));
    auto* row = new QHBoxLayout(home);
    row->setContentsMargins(4, 4, 4, 2);
    row->setSpacing(4);
    // The first flag places separators only between panels and never before the first one.
    bool first = true;
    for (const PanelInfo& panel : kHomePanels) {
        if (!first)
            row->addWidget(verticalLine(home));
        first = false;
        auto* box = new QWidget(home);
        box->setObjectName(QStringLiteral("panel_%1").arg(QString::fromLatin1(panel.title)));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(2);
        for (int id : panel.commands) {
            const CommandInfo* command = findCommand(id);
            // Two-word captions go on two lines under the icon, as on a ribbon, so twelve buttons fit 800 pixels.
            QString caption = QString::fromLatin1(command->text);
            // Only the first space becomes a line break, so "&Check Update" becomes
            // "&Check\nUpdate". A one-word caption such as "&Backup" gets a trailing "\n", so
            // every caption takes two lines and the buttons line up.
            const qsizetype space = caption.indexOf(' ');
            if (space >= 0)
                caption[space] = '\n';
            else
                caption += '\n';
            QToolButton* button = mirrorButton(actions.at(id), caption, box);
            button->setObjectName(QStringLiteral("large_%1").arg(command->name));
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setIconSize(QSize(kLargeIcon, kLargeIcon));
            button->setMinimumWidth(64);
            // The letter is a key tip inside Home, not a window-wide shortcut (letters repeat across panels).
            button->setShortcut(QKeySequence());
            buttons->addWidget(button);
            m_largeButtons.emplace(id, button);
        }
        auto* title = new QLabel(QString::fromLatin1(panel.title), box);
        title->setTextFormat(Qt::PlainText);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("color: gray;"));
        column->addLayout(buttons);
        column->addWidget(title);
        row->addWidget(box);
    }
    row->addStretch(1);
    home->setFocusPolicy(Qt::StrongFocus);
    // The filter watches this page for focus loss and key presses; the key-tip mode flag links it
    // to the Alt+H handler.
    home->installEventFilter(this);
    return home;
}

bool CCommandBar::eventFilter(QObject* watched, QEvent* event) {
    // When focus leaves Home, the mode ends. This includes focus moving to one of its buttons.
    if (event->type() == QEvent::FocusOut && watched == m_categories->widget(0)) {
        m_keyTipMode = false;
    } else if (event->type() == QEvent::KeyPress && m_keyTipMode) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The mode ends on the first key press whatever it is. A non-letter, or a letter no
        // enabled button carries, passes on to the default handling below.
        m_keyTipMode = false;
        const QString letter = key->text().toLower();
        if (letter.size() == 1 && letter[0].isLetter()) {
            std::vector<QToolButton*> matches;
            // m_largeButtons is ordered by id, so "first" means the lowest command id. For
            // example, 's' matches Re&scan (32774), &Scheduler (32775) and &Script Debugger
            // (32813), and focus goes to Rescan.
            for (const auto& [id, button] : m_largeButtons)
                if (mnemonicLetter(button->text()) == letter[0] && button->isEnabled())
                    matches.push_back(button);
            if (matches.size() == 1) {
                // click() emits clicked, which mirrorButton connected to the action's trigger.
                matches.front()->click();
                return true;
            }
            if (!matches.empty()) {
                // Several buttons share the letter: focus the first, as ambiguous mnemonics do.
                matches.front()->setFocus(Qt::ShortcutFocusReason);
                return true;
            }
        }
    }
    // Events not consumed above reach their target as usual.
    return QWidget::eventFilter(watched, event);
}

// Both lookups return nullptr for a command that has no button of that kind.
QToolButton* CCommandBar::largeButton(int id) const {
    const auto found = m_largeButtons.find(id);
    return found == m_largeButtons.end() ? nullptr : found->second;
}

QToolButton* CCommandBar::quickAccessButton(int id) const {
    const auto found = m_quickAccess.find(id);
    return found == m_quickAccess.end() ? nullptr : found->second;
}
