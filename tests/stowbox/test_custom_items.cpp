// The custom items dialog and the registry selector over a real registry folder.
#include "stowbox/dialogs/custom_items_dialog.h"

#include "backup/custom_items.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "stowbox/dialog_test_support.h"
#include "support/window_test_support.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTest>

using namespace sb;
using namespace sb::gui;
using sb::test::ModalWatcher;
using sb::test::WindowHome;

class TestCustomItems : public QObject {
    Q_OBJECT

private:
    // Walks only the direct children of `parent`, not deeper levels, and returns the first whose
    // column-0 text matches. It returns nullptr when none matches, so every caller checks the
    // result with QVERIFY before using it.
    static QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& name) {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == name)
                return parent->child(i);
        }
        return nullptr;
    }
    // Lists the column-0 texts of the direct children in order. The selector tests use it to tell
    // an unopened node, which holds only the kLoading placeholder, from a filled one.
    static QStringList childTexts(const QTreeWidgetItem* parent) {
        QStringList texts;
        for (int i = 0; i < parent->childCount(); ++i)
            texts << parent->child(i)->text(0);
        return texts;
    }
    // Flattens each top-level row into one string with its cells joined by '|'. A two-column
    // registry row therefore compares as "HKEY_USERS|.Default\\Software\\Old", while the
    // one-column path list gives the bare path.
    static QStringList rows(const QTreeWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->topLevelItem(i)->text(c);
            texts << cells.join('|');
        }
        return texts;
    }
    // `key.put()` lets regCreateKey write the handle into `key`. QCOMPARE in this void helper
    // records a failure and returns from the helper, but the calling test keeps running.
    static void makeKey(const std::string& path) {
        RegKey key;
        QCOMPARE(regCreateKey(HKEY_CURRENT_USER, path, key.put()), ERROR_SUCCESS);
    }

private slots:
    // Saved entries are "root;subpath". The dialog splits them at ';' into the root and key
    // columns, and accept writes them back the same way.
    void roundTripKeepsEveryEntryAndRefusesDuplicates() {
        WindowHome box;
        QCOMPARE(saveNumberedList(HKEY_CURRENT_USER, kCustomRegsKey,
                                  {"HKEY_USERS;.Default\\Software\\Old", "HKEY_CURRENT_USER;Software\\Demo\\Keep"}),
                 ERROR_SUCCESS);
        QCOMPARE(saveNumberedList(HKEY_CURRENT_USER, kCustomPathsKey, {"C:\\Data", "/home/u/notes.txt"}),
                 ERROR_SUCCESS);
        // Only the keys the selector must walk to are created. The HKEY_USERS entry is listed
        // without its key existing.
        makeKey("Software\\Demo\\Keep");
        makeKey("Software\\Demo\\New");

        CCustomItemsDialog dialog;
        dialog.show();
        QCOMPARE(rows(dialog.registryList()),
                 (QStringList{"HKEY_USERS|.Default\\Software\\Old", "HKEY_CURRENT_USER|Software\\Demo\\Keep"}));
        QCOMPARE(rows(dialog.pathList()), (QStringList{"C:\\Data", "/home/u/notes.txt"}));
        QVERIFY(!dialog.registryList()->topLevelItem(0)->icon(0).isNull());

        // The watcher records the text of each message box shown while it lives. Its onDialog
        // callback is what drives the registry selector opened by the add button.
        ModalWatcher watcher;
        // The selector as a user works it: open HKEY_CURRENT_USER down to a key, then OK.
        QString pick = QStringLiteral("Keep");
        // `pick` is captured by reference, so setting it to "New" before the second click makes
        // the same callback choose another key.
        watcher.onDialog = [&pick](QDialog* d) {
            auto* selector = qobject_cast<CRegistrySelector*>(d);
            QVERIFY(selector);
            // Index 1 is HKEY_CURRENT_USER because the selector orders its roots
            // HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, as the last test checks.
            QTreeWidgetItem* hkcu = selector->tree()->topLevelItem(1);
            // Children appear only once a node is expanded. Each level must therefore be opened
            // before childNamed can find the next one.
            hkcu->setExpanded(true);
            QTreeWidgetItem* software = childNamed(hkcu, "Software");
            QVERIFY(software);
            software->setExpanded(true);
            QTreeWidgetItem* demo = childNamed(software, "Demo");
            QVERIFY(demo);
            demo->setExpanded(true);
            QTreeWidgetItem* target = childNamed(demo, pick);
            QVERIFY(target);
            selector->tree()->setCurrentItem(target);
            selector->accept();
        };
        // The first pick is Keep, which is already listed. The add is refused with one message and
        // the list stays at two rows.
        dialog.addRegistryButton()->click();
        QCOMPARE(watcher.texts(), QStringList{"Sorry, the registry item has already been added!"});
        pick = QStringLiteral("New");
        dialog.addRegistryButton()->click();
        // Still one message: the New pick was added silently and appended as the last row.
        QCOMPARE(watcher.texts().size(), 1);
        QCOMPARE(rows(dialog.registryList()).last(), QStringLiteral("HKEY_CURRENT_USER|Software\\Demo\\New"));

        // Paths compare exactly: the same text is refused, a different case is another path.
        watcher.clear();
        // addPath returns false and shows the message it is given when the text is already listed,
        // and true when it adds the row. "c:\\data" differs only in case and is added as a third
        // row.
        QVERIFY(!dialog.addPath(QStringLiteral("C:\\Data"), custom_text::kPathAlreadyAdded));
        QVERIFY(dialog.addPath(QStringLiteral("c:\\data"), custom_text::kPathAlreadyAdded));
        QVERIFY(!dialog.addPath(QStringLiteral("/home/u/notes.txt"), custom_text::kFileAlreadyAdded));
        QCOMPARE(watcher.texts(), (QStringList{custom_text::kPathAlreadyAdded, custom_text::kFileAlreadyAdded}));

        // Remove without a selection says so; with one it removes that row.
        watcher.clear();
        // The selection is cleared first so that each remove button hits its "select something"
        // branch and shows a message instead of removing.
        dialog.registryList()->clearSelection();
        dialog.removeRegistryButton()->click();
        dialog.pathList()->clearSelection();
        dialog.removePathButton()->click();
        QCOMPARE(watcher.texts(), (QStringList{custom_text::kSelectRegToRemove, custom_text::kSelectFolderToRemove}));
        // The rows are now "C:\\Data", "/home/u/notes.txt", "c:\\data". Row 1 is the file, so the
        // saved paths below keep only the two folder spellings.
        dialog.pathList()->setCurrentItem(dialog.pathList()->topLevelItem(1));
        dialog.removePathButton()->click();

        // Accept is what writes both lists back; the registry list keeps its order with New
        // appended.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(
            loadNumberedList(HKEY_CURRENT_USER, kCustomRegsKey),
            (std::vector<std::string>{"HKEY_USERS;.Default\\Software\\Old", "HKEY_CURRENT_USER;Software\\Demo\\Keep",
                                      "HKEY_CURRENT_USER;Software\\Demo\\New"}));
        QCOMPARE(loadNumberedList(HKEY_CURRENT_USER, kCustomPathsKey),
                 (std::vector<std::string>{"C:\\Data", "c:\\data"}));
        // Reading the saved list back turns the root text "HKEY_USERS" into the HKEY_USERS handle.
        CustomItems reread;
        reread.load();
        QCOMPARE(reread.regs.front().root, HKEY_USERS);
    }

    // A listed path that does not exist stays (it may be made later) but is marked; a path written another way
    // ("/a/b/" for "/a/b") is the same item and refused.
    void missingPathsAreMarkedAndDuplicatesRefusedHoweverWritten() {
        WindowHome box;
        // `here` exists, while `gone` below it is never created. That difference is what decides
        // which row carries the missing-path tool tip.
        const QString here = QString::fromStdString(box.home().string());
        const QString gone = here + QStringLiteral("/gone");
        QCOMPARE(saveNumberedList(HKEY_CURRENT_USER, kCustomPathsKey, {here.toStdString(), gone.toStdString()}),
                 ERROR_SUCCESS);
        CCustomItemsDialog dialog;
        dialog.show();
        QCOMPARE(dialog.pathList()->topLevelItem(0)->toolTip(0), QString());
        QCOMPARE(dialog.pathList()->topLevelItem(1)->toolTip(0), QString::fromUtf8(custom_text::kPathMissing));
        ModalWatcher watcher;
        // A trailing slash and a "/./x/.." detour both name `here` again and are refused. So is
        // `gone`, though it does not exist: three messages, and still two rows.
        QVERIFY(!dialog.addPath(here + QStringLiteral("/"), custom_text::kPathAlreadyAdded));
        QVERIFY(!dialog.addPath(here + QStringLiteral("/./x/.."), custom_text::kPathAlreadyAdded));
        QVERIFY(!dialog.addPath(gone, custom_text::kPathAlreadyAdded));
        QCOMPARE(watcher.texts().size(), 3);
        QCOMPARE(dialog.pathList()->topLevelItemCount(), 2);
    }

    // Root names are shown whole, however long.
    void rootKeyColumnShowsHkeyCurrentUserWhole() {
        WindowHome box;
        QCOMPARE(saveNumberedList(HKEY_CURRENT_USER, kCustomRegsKey,
                                  {"HKEY_CURRENT_USER;Software\\A", "HKEY_LOCAL_MACHINE;Software\\B"}),
                 ERROR_SUCCESS);
        CCustomItemsDialog dialog;
        dialog.show();
        // The window must be exposed before measuring, so that the header section and the row
        // hints reflect a laid-out view.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // What the rows need (their image, text and margins), through the view's public interface.
        const QAbstractItemView* view = dialog.registryList();
        const int needed = view->sizeHintForColumn(0);
        const int width = dialog.registryList()->header()->sectionSize(0);
        // The section must be at least as wide as the widest row needs, so "HKEY_CURRENT_USER" and
        // "HKEY_LOCAL_MACHINE" are not cut short.
        QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
    }

    // The folder and file choosers start in the home folder, not wherever the program was started.
    void fileDialogsOpenInTheHomeFolder() {
        WindowHome box;
        CCustomItemsDialog dialog;
        dialog.show();
        for (QPushButton* button : {dialog.addFolderButton(), dialog.addFileButton()}) {
            QString opened;
            // The callback notes the folder the chooser opened in and rejects it so the click
            // returns. `*seen` then tells whether a QFileDialog appeared at all.
            const auto seen = sb::test::whenModal<QFileDialog>([&opened](QFileDialog* chooser) {
                opened = chooser->directory().absolutePath();
                chooser->reject();
            });
            button->click();
            QVERIFY(*seen);
            QCOMPARE(opened, QString::fromStdString(box.home().string()));
        }
    }

    // addPath works on a dialog that was never shown. Rejecting discards the added "/b", and the
    // saved list stays exactly {"/a"}.
    void cancelChangesNothing() {
        WindowHome box;
        QCOMPARE(saveNumberedList(HKEY_CURRENT_USER, kCustomPathsKey, {"/a"}), ERROR_SUCCESS);
        CCustomItemsDialog dialog;
        QVERIFY(dialog.addPath(QStringLiteral("/b"), custom_text::kPathAlreadyAdded));
        dialog.reject();
        QCOMPARE(loadNumberedList(HKEY_CURRENT_USER, kCustomPathsKey), std::vector<std::string>{"/a"});
    }

    void selectorFillsLazilyAndRefusesRoots() {
        WindowHome box;
        makeKey("Software\\Alpha\\Inner");
        makeKey("Software\\Beta");
        CRegistrySelector selector;
        selector.show();
        QTreeWidget* tree = selector.tree();
        // Each of the three roots starts with a single kLoading child, so it can be expanded
        // before its subkeys have been read.
        QCOMPARE(tree->topLevelItemCount(), 3);
        QStringList roots;
        for (int i = 0; i < 3; ++i) {
            roots << tree->topLevelItem(i)->text(0);
            QCOMPARE(childTexts(tree->topLevelItem(i)), QStringList{custom_text::kLoading});
        }
        QCOMPARE(roots, (QStringList{"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}));

        QTreeWidgetItem* hkcu = tree->topLevelItem(1);
        hkcu->setExpanded(true);
        QTreeWidgetItem* software = childNamed(hkcu, "Software");
        QVERIFY(software);
        QCOMPARE(childTexts(software), QStringList{custom_text::kLoading});
        software->setExpanded(true);
        QCOMPARE(childTexts(software), (QStringList{"Alpha", "Beta"}));
        // A key without subkeys still shows its placeholder, which turns into nothing.
        QTreeWidgetItem* beta = childNamed(software, "Beta");
        QCOMPARE(childTexts(beta), QStringList{custom_text::kLoading});
        // Beta has no subkeys. Expanding it removes the placeholder and adds nothing, leaving zero
        // children.
        beta->setExpanded(true);
        QCOMPARE(beta->childCount(), 0);
        // Filling happens once: expanding again keeps what is there.
        software->setExpanded(false);
        software->setExpanded(true);
        QCOMPARE(childTexts(software), (QStringList{"Alpha", "Beta"}));

        ModalWatcher watcher;
        // With no current item, accept shows kNoSelection. With a root current, it shows
        // kRootSelected under the caption "Error". Neither closes the selector.
        tree->clearSelection();
        tree->setCurrentItem(nullptr);
        selector.accept();
        tree->setCurrentItem(tree->topLevelItem(2));
        selector.accept();
        QCOMPARE(watcher.texts(), (QStringList{custom_text::kNoSelection, custom_text::kRootSelected}));
        QVERIFY(selector.isVisible());
        QCOMPARE(watcher.seen()[1].caption, QStringLiteral("Error"));

        QTreeWidgetItem* alpha = childNamed(software, "Alpha");
        QCOMPARE(childTexts(alpha), QStringList{custom_text::kLoading}); // filled only once opened
        alpha->setExpanded(true);
        tree->setCurrentItem(childNamed(alpha, "Inner"));
        selector.accept();
        // The result pairs the root handle with the subkey path joined by backslashes.
        QCOMPARE(selector.result(), (RegKeyRef{HKEY_CURRENT_USER, "Software\\Alpha\\Inner"}));
    }
};

// QTEST_MAIN supplies main and runs each private slot in declaration order. The .moc include is
// needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestCustomItems)
#include "test_custom_items.moc"
