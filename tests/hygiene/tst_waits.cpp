// The test's own waits (support/Waits.h) leave nothing in the event loop
// once they return: a bound still pending on the application or its event
// dispatcher would fire minutes later into the stack of whatever function
// runs then.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTest>

#include <functional>

#include "tests/support/Waits.h"

using Wait = std::function<bool()>;
Q_DECLARE_METATYPE(Wait)

class TestWaits : public QObject {
    Q_OBJECT
private slots:
    void nothingStaysBehind_data();
    void nothingStaysBehind();
};

namespace {

// What the loop holds for later: the objects its single-shot timers are
// made as (children of the event dispatcher) and the application's own.
QList<QPointer<QObject>> Pending()
{
    QList<QPointer<QObject>> objects;
    for (QObject* owner : {static_cast<QObject*>(QAbstractEventDispatcher::instance()), static_cast<QObject*>(qApp)})
        for (QObject* child : owner->children())
            objects << child;
    return objects;
}

}  // namespace

void TestWaits::nothingStaysBehind_data()
{
    QTest::addColumn<Wait>("wait");
    QTest::newRow("the loop run until a quit") << Wait([] {
        QObject scope;
        QMetaObject::invokeMethod(&scope, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return twtest::ExecUntilQuit();
    });
    QTest::newRow("the posted events flushed") << Wait([] { return twtest::Flush(); });
}

void TestWaits::nothingStaysBehind()
{
    QFETCH(Wait, wait);
    const QList<QPointer<QObject>> before = Pending();
    QVERIFY(wait());
    QList<QPointer<QObject>> after = Pending();
    for (const QPointer<QObject>& object : before)
        after.removeAll(object);
    QVERIFY2(after.isEmpty(), qPrintable(QString("%1 left behind, the first a %2")
                                             .arg(after.size())
                                             .arg(after.isEmpty() ? "" : after.first()->metaObject()->className())));
}

QTEST_GUILESS_MAIN(TestWaits)
#include "tst_waits.moc"
