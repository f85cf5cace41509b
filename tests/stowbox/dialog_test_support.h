// Helpers for the tests of the main program's dialogs: a watcher that answers the modal windows a test's action
// opens, recording every message box (the temporary home is the window tests' own, see window_test_support.h).
#pragma once

#include "support/window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sb::test {

// The dialog tests' name for the window tests' temporary home.
using DialogSandbox = WindowHome;

struct SeenMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// While it lives, every message box that becomes the active modal window is recorded and answered with the
// next queued answer (Ok, or Yes for a question, when none is queued); any other modal dialog goes to
// onDialog, which must close it (or it is rejected).
class ModalWatcher {
public:
    ModalWatcher() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(5);
    }

    void answer(QMessageBox::StandardButton button) { m_answers.push_back(button); }
    std::function<void(QDialog*)> onDialog;

    const std::vector<SeenMessage>& seen() const { return m_seen; }
    QStringList texts() const {
        QStringList all;
        for (const auto& m : m_seen)
            all << m.text;
        return all;
    }
    void clear() { m_seen.clear(); }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_seen.push_back({box->windowTitle(), box->text(), box->icon()});
            QMessageBox::StandardButton button = QMessageBox::NoButton;
            if (!m_answers.empty()) {
                button = m_answers.front();
                m_answers.pop_front();
            }
            QAbstractButton* b = button != QMessageBox::NoButton ? box->button(button) : nullptr;
            if (!b)
                b = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok) : box->button(QMessageBox::Yes);
            b->click();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            for (const auto& handled : m_handled) {
                if (handled == dialog)
                    return;
            }
            m_handled.emplace_back(dialog);
            // Handled from a timer of its own, so message boxes the handler causes are answered by this one.
            QPointer<QDialog> guard(dialog);
            QTimer::singleShot(0, dialog, [this, guard] {
                if (onDialog && guard)
                    onDialog(guard);
                if (guard && guard->isVisible())
                    guard->reject();
            });
        }
    }

    QTimer m_timer;
    std::deque<QMessageBox::StandardButton> m_answers;
    std::vector<SeenMessage> m_seen;
    std::vector<QPointer<QDialog>> m_handled;
};

} // namespace sb::test
