// The enable/disable and add items dialogs over a catalogue filled by real scripts.
#include "stowbox/dialogs/profile_dialogs.h"

#include "stowbox/dialog_test_support.h"

#include <QPushButton>
#include <QTest>

using namespace sb;
using namespace sb::gui;
using sb::test::ModalWatcher;
using sb::test::WindowHome;

// Each slot builds its own home and catalogue, and profiles come from running a script rather than
// being built by hand.
class TestProfileDialogs : public QObject {
    Q_OBJECT

private:
    // Collects the given column's text from top-level rows whose column-0 box is checked, in row
    // order. The enable dialog keeps names in column 1 and the add items dialog in column 0.
    static QStringList checkedNames(const QTreeWidget* list, int column) {
        QStringList names;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->checkState(0) == Qt::Checked)
                names << list->topLevelItem(i)->text(column);
        }
        return names;
    }
    // Clicks the first descendant push button whose text matches exactly, mnemonic ampersand
    // included, so "S&elect None" and "Select &None" do not stand in for each other.
    static void clickButton(QWidget* parent, const QString& text) {
        for (QPushButton* b : parent->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b->click();
        }
        // QFAIL records the failure and returns from this helper only; the calling slot keeps
        // running.
        QFAIL(qPrintable("no button " + text));
    }

private slots:
    void enableDialogListsEveryProfileAndRefusesAnEmptyChoice() {
        WindowHome box;
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(
            profile_add("Git", "Version control", "")
            profile_add("Vim", "Editor", "")
            profile_add("Zsh", "Shell", "")
        )");
        // Saved before the dialog is built because its first checks come from the stored list, so
        // only the Vim row starts checked.
        QVERIFY(EnabledProfileList::save({"Vim"}));
        CCustomBackupDialog dialog(catalogue);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Enable/disable backup profiles"));
        QCOMPARE(dialog.list()->topLevelItemCount(), 3);
        // Column 0 numbers the rows from 1, so the third row reads "3".
        QCOMPARE(dialog.list()->topLevelItem(2)->text(0), QStringLiteral("3"));
        QCOMPARE(checkedNames(dialog.list(), 1), QStringList{"Vim"});

        // Created before the click so that it captures the message box raised by the refused
        // accept.
        ModalWatcher watcher;
        clickButton(&dialog, QStringLiteral("S&elect None"));
        // With no row checked, accept shows one critical message, leaves the result Rejected and
        // keeps the stored list as it was.
        dialog.accept();
        QCOMPARE(watcher.texts(), QStringList{profile_text::kNothingChecked});
        QCOMPARE(watcher.seen()[0].icon, QMessageBox::Critical);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(EnabledProfileList::load().names(), std::vector<std::string>{"Vim"});

        // After Select None, rows 0 and 2 (Git and Zsh) are the only checked rows, so the stored
        // list becomes exactly these two, in row order.
        dialog.list()->topLevelItem(0)->setCheckState(0, Qt::Checked);
        dialog.list()->topLevelItem(2)->setCheckState(0, Qt::Checked);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(EnabledProfileList::load().names(), (std::vector<std::string>{"Git", "Zsh"}));
    }

    // With no stored list every row starts checked, and reject leaves the store empty.
    void emptyStoredListChecksEveryRow() {
        WindowHome box;
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(profile_add("A", "", "") profile_add("B", "", ""))");
        CCustomBackupDialog dialog(catalogue);
        QCOMPARE(checkedNames(dialog.list(), 1), (QStringList{"A", "B"}));
        dialog.reject();
        QVERIFY(EnabledProfileList::load().empty());
    }

    // Chosen ids are 1-based row positions: A, B and C are 1, 2 and 3, so unchecking B at row 1
    // leaves {1, 3}.
    void addItemsDialogReturnsCheckedIdsInListOrder() {
        WindowHome box;
        ProfileCatalogue catalogue;
        box.runScript(catalogue, R"(profile_add("A", "a", "") profile_add("B", "b", "") profile_add("C", "c", ""))");
        QVERIFY(EnabledProfileList::save({"A"})); // disabled profiles are offered too
        CAddItemsDialog dialog(catalogue);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add items"));
        QCOMPARE(checkedNames(dialog.list(), 0), (QStringList{"A", "B", "C"}));
        // The custom items box starts checked, and alsoCustomItems reports its state once the
        // dialog is accepted.
        QVERIFY(dialog.customItems()->isChecked());
        dialog.list()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        dialog.customItems()->setChecked(false);
        dialog.accept();
        QCOMPARE(dialog.chosenIds(), (std::vector<int>{1, 3}));
        QVERIFY(!dialog.alsoCustomItems());

        // Nothing checked is allowed here: the Items page decides.
        CAddItemsDialog none(catalogue);
        clickButton(&none, QStringLiteral("Select &None"));
        none.accept();
        QCOMPARE(none.result(), int(QDialog::Accepted));
        QVERIFY(none.chosenIds().empty());
        QVERIFY(none.alsoCustomItems());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in a .cpp and not in a header.
QTEST_MAIN(TestProfileDialogs)
#include "test_profile_dialogs.moc"
