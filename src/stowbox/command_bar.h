// The command bar at the top of the main window, standing in for a ribbon: the application menu button (key
// tip F) with the quick-access buttons beside it, then the category "Home" (key tip H) with its panels of large
// buttons, and About (key tip A) at the right of the category tabs. Every button triggers the frame's QAction
// for its command, so enabling or disabling an action shows everywhere at once.
#pragma once

#include <QWidget>

#include <map>

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;

class CCommandBar : public QWidget {
    Q_OBJECT

public:
    // actions maps every command id of the command table to the frame's action.
    CCommandBar(const std::map<int, QAction*>& actions, QWidget* parent = nullptr);

    QToolButton* applicationButton() const { return m_applicationButton; }
    QMenu* applicationMenu() const { return m_applicationMenu; }
    QTabWidget* categories() const { return m_categories; }
    // The Home category's large button of a command, or nullptr.
    QToolButton* largeButton(int id) const;
    QToolButton* quickAccessButton(int id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHome(const std::map<int, QAction*>& actions);

    QToolButton* m_applicationButton;
    QMenu* m_applicationMenu;
    QTabWidget* m_categories;
    std::map<int, QToolButton*> m_largeButtons;
    std::map<int, QToolButton*> m_quickAccess;
    bool m_keyTipMode = false;
};
