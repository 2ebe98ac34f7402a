// The window's first show: the hidden pages are polished, and their tables
// styled, only after the first paint. A page shown before then looks as it
// does later, and so does every page once the window has painted.

#include "MainWindowFixture.h"

#include <QHeaderView>
#include <QTableView>

class TestFirstPaint : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(f.Init());
        // No device comes: each test makes its own windows.
        f.window.reset();
    }
    void cleanupTestCase() { f.Cleanup(); }
    void pageShownBeforeFirstPaintLooksTheSame_data();
    void pageShownBeforeFirstPaintLooksTheSame();

private:
    CMainWindowFixture f;
};

void TestFirstPaint::pageShownBeforeFirstPaintLooksTheSame_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("page");
    QTest::newRow("Disk Manager") << QByteArray("ResponeTopBotton_DiskManager") << "frame_DiskManager";
    QTest::newRow("System Cleaner") << QByteArray("ResponeTopBotton_SystemCleaner") << "frame_SystemClean";
    QTest::newRow("Find Large Files") << QByteArray("ResponeTopBotton_FindLargreFiles") << "frame_FindLargeFiles";
    QTest::newRow("Privacy Clean") << QByteArray("ResponeTopBotton_PrivacyClean") << "frame_PrivacyClean";
    QTest::newRow("One-Click Copy") << QByteArray("ResponeTopBotton_OneClickCopy") << "frame_OneClickCopy";
}

void TestFirstPaint::pageShownBeforeFirstPaintLooksTheSame()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, page);
    auto look = [&](amd::CMainForm& window) {
        auto* frame = window.findChild<QWidget*>(page);
        return frame ? frame->grab().toImage() : QImage();
    };

    amd::CMainForm settled;
    settled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settled));
    // The work left for after the first paint is done: the tables are styled.
    QHeaderView* header =
        settled.findChild<QTableView*>(QStringLiteral("frame_SystemClean_UserDataTableWidget"))->horizontalHeader();
    QVERIFY(QTest::qWaitFor([&] { return !header->styleSheet().isEmpty(); }, 10000));
    QVERIFY(QMetaObject::invokeMethod(&settled, slot.constData(), Qt::DirectConnection));
    const QImage settledLook = look(settled);

    amd::CMainForm early;
    early.show();
    QVERIFY(QMetaObject::invokeMethod(&early, slot.constData(), Qt::DirectConnection));
    const QImage earlyLook = look(early);

    QVERIFY(!settledLook.isNull());
    QVERIFY(earlyLook == settledLook);
}

QTEST_MAIN(TestFirstPaint)
#include "tst_first_paint.moc"
