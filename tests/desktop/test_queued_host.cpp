// How workers reach a window: real threads posting and sending to an object on the test's thread, a window that
// goes away with calls still queued, and a window that closes its host to join a worker waiting on it.
#include "desktop/queued_host.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using sb::desktop::QueuedHost;

namespace {

class Window : public QObject {
public:
    std::vector<int> calls;
    std::vector<std::thread::id> threads;
    std::string text;
};

} // namespace

class TestQueuedHost : public QObject {
    Q_OBJECT

private slots:
    void postRunsEveryCallOnTheWindowThreadInOrder() {
        Window window;
        QueuedHost<Window> host(&window);
        std::thread worker([&host] {
            for (int i = 0; i < 200; ++i)
                host.post([i](Window* w) {
                    w->calls.push_back(i);
                    w->threads.push_back(std::this_thread::get_id());
                });
        });
        worker.join();
        QTRY_COMPARE(window.calls.size(), std::size_t(200));
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(window.calls[std::size_t(i)], i);
            QVERIFY(window.threads[std::size_t(i)] == std::this_thread::get_id());
        }
    }

    void sendReturnsOnceTheCallHasRunWithWhatTheWorkerLent() {
        Window window;
        QueuedHost<Window> host(&window);
        std::atomic<bool> done{false};
        bool ran = false;
        std::thread worker([&] {
            std::string lent = "lent for the call";
            ran = host.send([&lent](Window* w) { w->text = lent; });
            lent = "changed after the call";
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();
        QVERIFY(ran);
        QCOMPARE(window.text, std::string("lent for the call"));
    }

    void callsForAWindowThatIsGoneAreDropped() {
        auto* window = new Window;
        QueuedHost<Window> host(window);
        bool ran = false;
        host.post([&ran](Window*) { ran = true; });
        delete window;
        QCoreApplication::processEvents();
        QVERIFY(!ran);
        // A send for a window that is gone neither runs nor waits.
        bool sent = true;
        std::thread worker([&] { sent = host.send([&ran](Window*) { ran = true; }); });
        worker.join();
        QVERIFY(!sent);
        QVERIFY(!ran);
    }

    // The window thread joins a worker that is sending to it: without close() neither could go on.
    void closeLetsAWaitingSendGoAndDropsWhatWasQueued() {
        Window window;
        QueuedHost<Window> host(&window);
        host.post([](Window* w) { w->calls.push_back(1); });
        std::atomic<bool> sending{false};
        bool sent = true;
        std::thread worker([&] {
            sending = true;
            sent = host.send([](Window* w) { w->calls.push_back(2); });
        });
        while (!sending.load())
            std::this_thread::yield();
        host.close();
        worker.join();
        QVERIFY(!sent);
        // While closed, new calls are dropped too.
        host.post([](Window* w) { w->calls.push_back(3); });
        QVERIFY(!host.send([](Window* w) { w->calls.push_back(4); }));

        host.reopen();
        host.post([](Window* w) { w->calls.push_back(5); });
        QTRY_COMPARE(window.calls, std::vector<int>{5});
    }
};

QTEST_MAIN(TestQueuedHost)
#include "test_queued_host.moc"
