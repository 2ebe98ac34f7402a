// Phones as they come: one that stops answering while it is read, two
// attached at once, and names that are not plain one-line text.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"

#include "app/SafePath.h"
#include "device/DeviceManager.h"
#include "mainwindow/PhoneReader.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

bool WaitForCount(int count)
{
    return QTest::qWaitFor([&] { return amd::DeviceManager::Instance()->Count() == count; }, twtest::kEventMs);
}

const char kSilent[] = "does not answer";
const char kPlugRequest[] = "Please connect your device";

} // namespace

class TestPhones : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void stalledAnswerEndsReadWithinBound_data();
    void stalledAnswerEndsReadWithinBound();
    void refusedValuesShowAsUnknown();
    void twoPhonesEachLeaving_data();
    void twoPhonesEachLeaving();
    void namesShowAsOneLineOfText_data();
    void namesShowAsOneLineOfText();
    void longNameElidedToLabel();
    void closeDuringReadGivesItUp();
    void secondPhoneReadWhileFirstHeld();

private:
    void SaveScreenshot(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TW_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            f.window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    twdev::DeviceImage Phone(const QString& folder, const QString& name)
    {
        twdev::DeviceImage image = twdev::DeviceImage::Create(f.DevicesDir(), folder);
        image.SetValue(QStringLiteral("DeviceName"), name);
        return image;
    }
    QString ShownName() const { return f.W<QLabel>("Frame_DeviceStatus_lblDeviceName")->text(); }
    bool Shown(const QString& name) const
    {
        return ShownName() == name && !f.W<QFrame>("frame_DeviceStatus")->isHidden();
    }

    CMainWindowFixture f;
};

void TestPhones::initTestCase()
{
    // A short bound keeps the silent phones' cases short; every phone of
    // these tests answers well inside it unless it is told to hold.
    qputenv("TARNWICK_ANSWER_BOUND_MS", "5000");
    QVERIFY(f.Init());
}

void TestPhones::cleanupTestCase()
{
    f.Cleanup();
    qunsetenv("TARNWICK_ANSWER_BOUND_MS");
}

void TestPhones::init()
{
    f.prompt.Clear();
}

void TestPhones::stalledAnswerEndsReadWithinBound_data()
{
    // The lockdown request whose answer the phone holds: every step of the
    // read that fills the window.
    QTest::addColumn<QString>("request");
    for (const char* request : {"ValidatePair", "StartSession", "DeviceName", "com.apple.disk_usage", "ProductVersion",
                                "SerialNumber", "PhoneNumber", "UniqueDeviceID", "StartService"})
        QTest::newRow(request) << QString::fromLatin1(request);
}

// A phone that holds one answer (busy, a flaky cable): the window keeps
// answering all along, gives the whole read up within one bound while the
// answer is still held and says that the phone does not answer; once the
// phone answers again it is shown without a re-plug.
void TestPhones::stalledAnswerEndsReadWithinBound()
{
    if (!twtest::UsbDevices())
        QSKIP("the test device holds answers; the simulated library answers at once");
    QFETCH(QString, request);
    twdev::DeviceImage image = Phone(QStringLiteral("held-") + request, QStringLiteral("Held Phone"));
    image.SetSetting(QStringLiteral("HoldAnswers"), QStringList{request});
    // A failed case leaves no phone behind for the next one.
    auto unplug = qScopeGuard([&image] {
        image.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
        image.Detach();
    });
    const QString held = image.Path() + QStringLiteral("/held");
    QLabel* line = f.W<QLabel>("label_33");

    // Ticks of the window's own event loop while the phone holds its answer.
    int ticksWhileHeld = 0;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
        if (QFile::exists(held) && !line->text().contains(QLatin1String(kSilent)))
            ++ticksWhileHeld;
    });
    probe.start(10);

    image.Attach();
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(held); }, twtest::kEventMs), "the phone was never asked");
    // Said while the phone still holds the answer: the bound ended the read.
    QVERIFY2(QTest::qWaitFor([&] { return line->text().contains(QLatin1String(kSilent)); }, twtest::kEventMs),
             qPrintable(line->text()));
    QVERIFY(line->isVisible());
    // The program asks again by itself: no re-plug is asked for.
    QVERIFY2(line->text().contains(QLatin1String("keeps asking")) && !line->text().contains(QLatin1String("lug it in")),
             qPrintable(line->text()));
    QVERIFY(f.W<QFrame>("frame_DeviceStatus")->isHidden());
    QVERIFY2(ticksWhileHeld >= 5, qPrintable(QString::number(ticksWhileHeld)));
    probe.stop();
    SaveScreenshot(QStringLiteral("silent-") + request);

    image.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
    QVERIFY2(QTest::qWaitFor([&] { return Shown(QStringLiteral("Held Phone")); }, twtest::kEventMs), qPrintable(line->text()));
    QVERIFY(line->isHidden());
    QVERIFY(f.DetachAndWait(image));
}

// What a phone refuses or does not send shows as unknown, not blank.
void TestPhones::refusedValuesShowAsUnknown()
{
    twdev::DeviceImage image = Phone(QStringLiteral("refusing"), QStringLiteral("Sparse Phone"));
    image.RemoveValue(QStringLiteral("PhoneNumber"));
    image.RemoveValue(QStringLiteral("SerialNumber"));
    image.SetValue(QStringLiteral("ProductVersion"), 9);  // not text
    image.RemoveDomain(QStringLiteral("com.apple.disk_usage"));
    QVERIFY(f.AttachAndWait(image, QStringLiteral("Sparse Phone")));
    for (const char* label : {"Frame_DeviceStatus_PhoneNumber", "Frame_DeviceStatus_SerialNumber",
                              "Frame_DeviceStatus_SoftwareVersion", "Frame_DeviceStatus_Capacity"})
        QCOMPARE(f.W<QLabel>(label)->text(), QStringLiteral("Unknown"));
    QVERIFY(f.DetachAndWait(image));

    // A name that shows nothing names the phone by its id, as the tools do.
    image.SetValue(QStringLiteral("DeviceName"), QStringLiteral("\u202E\n\u200B\u2060"));
    QVERIFY(f.AttachAndWait(image, image.UniqueDeviceId()));
    QVERIFY(f.DetachAndWait(image));
}

void TestPhones::twoPhonesEachLeaving_data()
{
    QTest::addColumn<bool>("shownLeaves");
    QTest::newRow("the other phone leaves") << false;
    QTest::newRow("the shown phone leaves") << true;
}

// Two phones: one phone's events touch only that phone. The second one
// coming, becoming trusted or leaving changes nothing on the window, and a
// job on the shown phone goes on; when the shown one leaves, the other is
// shown.
void TestPhones::twoPhonesEachLeaving()
{
    QFETCH(bool, shownLeaves);
    const QString tag = shownLeaves ? QStringLiteral("a") : QStringLiteral("b");
    twdev::DeviceImage first = Phone(QStringLiteral("first-") + tag, QStringLiteral("First Phone"));
    twdev::DeviceImage second = Phone(QStringLiteral("second-") + tag, QStringLiteral("Second Phone"));
    const QByteArray data(200000, 'x');
    auto unplug = qScopeGuard([&] {
        first.Detach();
        second.Detach();
    });
    QVERIFY(first.AddFile(QStringLiteral("/Downloads/one.tmp"), data));
    QVERIFY(first.AddFile(QStringLiteral("/Downloads/two.tmp"), data));
    QVERIFY(f.AttachAndWait(first, QStringLiteral("First Phone")));

    // The second phone comes waiting for "Trust", and the user taps it.
    second.SetPairing(twdev::Pairing::Refusing);
    second.Attach();
    QVERIFY(WaitForCount(2));
    QVERIFY(twtest::Flush());
    second.SetPairing(twdev::Pairing::Pairable);
    QVERIFY(twtest::Flush());
    QVERIFY(Shown(QStringLiteral("First Phone")));
    QVERIFY(f.W<QLabel>("label_12")->isHidden());

    // A job on the shown phone: a System Cleaner export, during which (at
    // its first look at the window's events) a phone leaves.
    f.Invoke("ResponeTopBotton_SystemCleaner");
    f.W<QCheckBox>("frame_SystemClean_TempFilesDataCheckBox")->setChecked(true);
    for (const char* box : {"frame_SystemClean_DiagnosticUsageDataCheckBox", "frame_SystemClean_UserStorageCheckBox",
                            "frame_SystemClean_iTunesPhotoCachesDataCheckBox", "frame_SystemClean_iTunesSyncCheckBox"})
        f.W<QCheckBox>(box)->setChecked(false);
    f.W<QPushButton>("frame_SystemClean_BtnScan")->click();
    QVERIFY(QTest::qWaitFor([&] { return !f.W<QPushButton>("frame_SystemClean_BtnRemove")->isHidden(); }, twtest::kEventMs));
    QTableWidget* table = f.W<QTableWidget>("frame_SystemClean_DownTempTableWidget");
    QCOMPARE(table->rowCount(), 2);
    table->selectAll();
    table->setCurrentItem(table->item(0, 0), QItemSelectionModel::NoUpdate);
    const QString out = f.Path(QStringLiteral("export-") + tag);
    QVERIFY(QDir().mkpath(out));
    f.prompt.folder = out;
    twdev::DeviceImage& leaving = shownLeaves ? first : second;
    bool left = false;
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        leaving.Detach();
        left = WaitForCount(1) && twtest::Flush();
    });
    f.W<QPushButton>("frame_SystemClean_DownTempExportButton")->click();
    QVERIFY(left);
    QVERIFY(twtest::Flush());

    const QStringList files =
        QDir(out + QStringLiteral("/Tarnwick/SystemCleanup/Downloaded Temp Files")).entryList(QDir::Files);
    if (shownLeaves) {
        // The job on the phone that left stops; the other phone is shown.
        QVERIFY2(files.size() < 2, qPrintable(files.join(QLatin1Char(','))));
        QVERIFY2(QTest::qWaitFor([&] { return Shown(QStringLiteral("Second Phone")); }, twtest::kEventMs), qPrintable(ShownName()));
        QVERIFY(f.W<QLabel>("label_12")->isHidden());
        SaveScreenshot(QStringLiteral("second-phone-shown"));
        QVERIFY(f.DetachAndWait(second));
    } else {
        // The job on the shown phone went on to its end.
        QVERIFY2(files.size() == 2, qPrintable(f.prompt.warnings.join(QLatin1Char('|')) + QLatin1Char(';') + files.join(QLatin1Char(','))));
        QCOMPARE(f.prompt.warnings, QStringList());
        QCOMPARE(ShownName(), QStringLiteral("First Phone"));
        QVERIFY(f.W<QLabel>("label_12")->isHidden());
        QVERIFY(!f.W<QFrame>("frame_SystemClean")->isHidden());
        SaveScreenshot(QStringLiteral("first-phone-stays"));
        QVERIFY(f.DetachAndWait(first));
    }
    QVERIFY(WaitForCount(0));
    QVERIFY(twtest::Flush());
    QVERIFY(f.W<QFrame>("frame_DeviceStatus")->isHidden());
}

void TestPhones::namesShowAsOneLineOfText_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Egpj.exe") << QStringLiteral("gpj.exe");
    QTest::newRow("isolates and marks") << QStringLiteral("A\u2067B\u2069\u200F C\u061C")
                                        << QStringLiteral("AB C");
    QTest::newRow("line breaks") << QStringLiteral("Line one\nLine two\r\n\u2028three")
                                 << QStringLiteral("Line one Line two three");
    // (Controls that a property list in XML can carry.)
    QTest::newRow("controls") << QStringLiteral("\tBell\u007F\u009B31mRed\u0085 ") << QStringLiteral("Bell 31mRed");
    QTest::newRow("spaces of other kinds") << QStringLiteral("A\u00A0\u2003B\u3000\u202FC ")
                                           << QStringLiteral("A B C");
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
    QTest::newRow("letters of either direction") << QStringLiteral("\u05D0\u05D1 iPhone \u00E9")
                                                 << QStringLiteral("\u05D0\u05D1 iPhone \u00E9");
}

// A name from the phone shows as one line of plain text wherever the
// phone is named: the status page, the Privacy Clean backup line and the
// documents One-Click Copy writes (they all take the one name the window
// keeps).
void TestPhones::namesShowAsOneLineOfText()
{
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    QCOMPARE(amd::ShownDeviceName(sent), shown);

    twdev::DeviceImage image = Phone(QStringLiteral("named-") + QString::fromLatin1(QTest::currentDataTag()), sent);
    auto unplug = qScopeGuard([&image] { image.Detach(); });
    QVERIFY(f.AttachAndWait(image, shown));
    QLabel* label = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(f.LabelsReadingMarkup(), QStringList());
    QVERIFY(f.DetachAndWait(image));
}

// A name longer than its label ends in "…" within the label's width, at
// any width the label takes, and the whole name is in the tooltip.
void TestPhones::longNameElidedToLabel()
{
    QString name;
    while (name.size() < 300)
        name += QStringLiteral("WideÉphöne ");
    name = name.left(299) + QLatin1Char('X');
    twdev::DeviceImage image = Phone(QStringLiteral("long-name"), name);
    // (The name the window keeps may be shorter, but not short enough to fit.)
    name = amd::ShownDeviceName(name);
    QVERIFY(name.size() > 100);
    auto unplug = qScopeGuard([&image] { image.Detach(); });
    image.Attach();
    QLabel* label = f.W<QLabel>("Frame_DeviceStatus_lblDeviceName");
    QVERIFY(QTest::qWaitFor([&] { return label->toolTip() == name && !f.W<QFrame>("frame_DeviceStatus")->isHidden(); },
                            twtest::kEventMs));
    const QRect original = label->geometry();
    auto restore = qScopeGuard([&] { label->setGeometry(original); });
    for (const int width : {original.width(), original.width() / 3, original.width() * 2}) {
        label->resize(width, label->height());
        const QString shown = label->text();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(name.startsWith(shown.chopped(1).trimmed()), qPrintable(shown));
        QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 at %2").arg(shown).arg(width)));
        // Not cut more than a letter or two short of the edge.
        QVERIFY2(label->fontMetrics().horizontalAdvance(name.left(shown.size() + 2)) > label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 at %2").arg(shown).arg(width)));
    }
    SaveScreenshot(QStringLiteral("long-name"));
    QVERIFY(f.DetachAndWait(image));
}

// Closing the window while a phone holds its answer to the session start
// does not wait for the phone: nobody needs its answer any more. The
// window is gone while the phone still holds the start; the read's thread
// ends by itself once the phone answers (here: leaves), touching nothing
// of the window. Meanwhile the window says that the phone is being read.
// The simulated phone holds the start until the test lets it go, however
// long the close takes on a busy machine; over the wire the library gives
// a held answer up at its bound, so there only a phone let go by the test
// tells a close that waited.
void TestPhones::closeDuringReadGivesItUp()
{
    twdev::DeviceImage image = Phone(QStringLiteral("read-at-close"), QStringLiteral("Slow Phone"));
    const bool usb = twtest::UsbDevices();
    image.SetSetting(QStringLiteral("HoldAnswers"), QStringList{QStringLiteral("StartSession")});
    auto unplug = qScopeGuard([&image] {
        image.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
        image.Detach();
    });
    QLabel* line = f.W<QLabel>("label_33");
    image.Attach();
    QVERIFY2(QTest::qWaitFor([&] { return line->text().contains(QLatin1String("reading it")); }, twtest::kEventMs),
             qPrintable(line->text()));
    QVERIFY(!line->text().contains(QLatin1String(kPlugRequest)));
    const QString held = image.Path() + QStringLiteral("/held");
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(held); }, twtest::kEventMs), "the phone was never asked");
    QVERIFY(amd::CPhoneReader::LiveThreads() > 0);

    // A close that waits for the phone ends once the phone is let go, late
    // and told, instead of never.
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    bool letGo = false;
    std::thread phone([&] {
        std::unique_lock<std::mutex> l(lock);
        if (changed.wait_for(l, std::chrono::milliseconds(twtest::kEventMs), [&] { return closed; })) return;
        letGo = true;
        image.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
    });
    f.window.reset();
    const bool stillHeld = QFile::exists(held);
    {
        std::lock_guard<std::mutex> l(lock);
        closed = true;
    }
    changed.notify_all();
    phone.join();
    QVERIFY2(!letGo, "the close waited for the phone's answer");
    if (!usb)
        QVERIFY2(stillHeld, "the close waited for the phone's answer");

    unplug.dismiss();
    image.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
    image.Detach();
    QVERIFY(QTest::qWaitFor([] { return amd::CPhoneReader::LiveThreads() == 0; }, twtest::kEventMs));
    QVERIFY(WaitForCount(0));
    QVERIFY(f.ShowWindow());
}

// One phone that holds an answer keeps no other from being read: the
// second one is shown while the first still holds it, and the first is
// never shown meanwhile.
void TestPhones::secondPhoneReadWhileFirstHeld()
{
    if (!twtest::UsbDevices())
        QSKIP("the test device holds answers; the simulated library answers at once");
    twdev::DeviceImage first = Phone(QStringLiteral("held-first"), QStringLiteral("Held Phone"));
    twdev::DeviceImage second = Phone(QStringLiteral("free-second"), QStringLiteral("Second Phone"));
    first.SetSetting(QStringLiteral("HoldAnswers"), QStringList{QStringLiteral("DeviceName")});
    auto unplug = qScopeGuard([&] {
        first.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
        first.Detach();
        second.Detach();
    });
    first.Attach();
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(first.Path() + QStringLiteral("/held")); }, twtest::kEventMs),
             "the phone was never asked");
    QVERIFY(f.AttachAndWait(second, QStringLiteral("Second Phone")));
    QVERIFY(f.W<QLabel>("label_33")->isHidden());
    QVERIFY(f.DetachAndWait(second));
    first.SetSetting(QStringLiteral("HoldAnswers"), QStringList());
    QVERIFY2(QTest::qWaitFor([&] { return Shown(QStringLiteral("Held Phone")); }, twtest::kEventMs), qPrintable(ShownName()));
    QVERIFY(f.DetachAndWait(first));
}

QTEST_MAIN(TestPhones)
#include "tst_phones.moc"
