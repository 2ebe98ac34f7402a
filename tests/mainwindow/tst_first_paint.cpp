// The window's first show, as the program starts it: the window is drawn
// before its pages are made, and the hidden pages are polished, and their
// tables styled, only after that. Nothing of this may show: the first paint,
// a page shown before the pages were due and every page once they are made
// look as they do in a window made whole. A window closed or dropped before
// its pages were made goes without them.

#include "tests/support/Waits.h"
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
    void firstPaintLooksTheSame();
    void pagesLookTheSame_data();
    void pagesLookTheSame();
    void windowGoesBeforeItsPages();

private:
    CMainWindowFixture f;
};

namespace {

using Pages = amd::CMainForm::Pages;

// The window drawn as it stands; none while it is not exposed.
QImage Look(amd::CMainForm& window)
{
    QWindow* handle = window.windowHandle();
    return handle && handle->isExposed() ? window.grab().toImage() : QImage();
}

bool TablesStyled(amd::CMainForm& window)
{
    auto* table = window.findChild<QTableView*>(QStringLiteral("frame_SystemClean_UserDataTableWidget"));
    return table && !table->horizontalHeader()->styleSheet().isEmpty();
}

}  // namespace

void TestFirstPaint::firstPaintLooksTheSame()
{
    amd::CMainForm whole(nullptr, Pages::WithWindow);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    const QImage wholeLook = Look(whole);

    amd::CMainForm started(nullptr, Pages::AfterFirstPaint);
    QVERIFY(!started.PagesMade());
    QVERIFY(started.findChild<QWidget*>(QStringLiteral("frame_DiskManager_Scan")) == nullptr);
    started.show();
    QVERIFY(QTest::qWaitForWindowExposed(&started));
    const QImage startedLook = Look(started);
    QVERIFY(QTest::qWaitFor([&] { return started.PagesMade() && TablesStyled(started); }, twtest::kEventMs));
    const QImage settledLook = Look(started);

    QVERIFY(!wholeLook.isNull());
    QVERIFY(startedLook == wholeLook);
    QVERIFY(settledLook == wholeLook);
}

void TestFirstPaint::pagesLookTheSame_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("early");
    const struct {
        const char* slot;
        const char* page;
    } pages[] = {
        {"ResponeTopBotton_DiskManager", "frame_DiskManager"},
        {"ResponeTopBotton_SystemCleaner", "frame_SystemClean"},
        {"ResponeTopBotton_FindLargreFiles", "frame_FindLargeFiles"},
        {"ResponeTopBotton_PrivacyClean", "frame_PrivacyClean"},
        {"ResponeTopBotton_OneClickCopy", "frame_OneClickCopy"},
    };
    for (const auto& p : pages) {
        QTest::newRow(qPrintable(QString::fromLatin1(p.page) + " settled")) << QByteArray(p.slot) << p.page << false;
        QTest::newRow(qPrintable(QString::fromLatin1(p.page) + " before the first paint"))
            << QByteArray(p.slot) << p.page << true;
    }
}

// A page against the same page of a window made whole: shown once the
// pages are made and styled, or shown before the window was first drawn.
void TestFirstPaint::pagesLookTheSame()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, page);
    QFETCH(bool, early);
    auto look = [&](amd::CMainForm& window) {
        auto* frame = window.findChild<QWidget*>(page);
        return frame ? frame->grab().toImage() : QImage();
    };

    amd::CMainForm whole(nullptr, Pages::WithWindow);
    whole.show();
    QVERIFY(QTest::qWaitForWindowExposed(&whole));
    QVERIFY(QTest::qWaitFor([&] { return TablesStyled(whole); }, twtest::kEventMs));
    QVERIFY(QMetaObject::invokeMethod(&whole, slot.constData(), Qt::DirectConnection));
    const QImage wholeLook = look(whole);

    amd::CMainForm started(nullptr, Pages::AfterFirstPaint);
    started.show();
    if (!early) {
        QVERIFY(QTest::qWaitForWindowExposed(&started));
        QVERIFY(QTest::qWaitFor([&] { return started.PagesMade() && TablesStyled(started); }, twtest::kEventMs));
    }
    QVERIFY(QMetaObject::invokeMethod(&started, slot.constData(), Qt::DirectConnection));
    QVERIFY(started.PagesMade());
    const QImage startedLook = look(started);

    QVERIFY(!wholeLook.isNull());
    QVERIFY(startedLook == wholeLook);
}

void TestFirstPaint::windowGoesBeforeItsPages()
{
    {
        amd::CMainForm neverShown(nullptr, Pages::AfterFirstPaint);
    }
    auto started = std::make_unique<amd::CMainForm>(nullptr, Pages::AfterFirstPaint);
    QPointer<amd::CMainForm> alive(started.get());
    started->show();
    // Closed at once: the close asks nothing (nothing runs) and the window
    // goes without ever making its pages.
    QVERIFY(started->close());
    started.reset();
    QVERIFY(alive.isNull());
    QCoreApplication::processEvents();
    QVERIFY(f.prompt.confirms.isEmpty());
    QVERIFY(f.prompt.warnings.isEmpty());
}

QTEST_MAIN(TestFirstPaint)
#include "tst_first_paint.moc"
