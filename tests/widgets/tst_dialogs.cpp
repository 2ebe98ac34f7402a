// The wait dialog, the settings dialog and the scan progress dialog.
#include "tests/support/Waits.h"
#include "TestSupport.h"

#include "widgets/CommonButton.h"
#include "widgets/OptionForm.h"
#include "widgets/UFProgress.h"
#include "widgets/WaitOper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>

using namespace tw_test;

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void waitDialogIgnoresEscape();
    void waitDialogTextAndProgress();
    void waitDialogTitleStays();

    void optionsDefaults();
    void optionsSavedValues_data();
    void optionsSavedValues();
    void optionsEscapeLeavesFileUntouched();
    void optionsEmptyPathMeansDocuments();
    void optionsArrowKeysStepByTen();
    void optionsSliderLabel();

    void progressDialogReportsAndStaysOpen();
    void progressDialogKindTwoHasNoSector();
    void progressDialogElapsedTime();
    void progressDialogKeys();

    void keyReleasesStopAtOurWidgets();

private:
    // Every test writes and reads the config inside its own temporary directory, never in a shared
    // location.
    QString ConfigPath() const { return m_dir->filePath(QStringLiteral("config.ini")); }
    // The file is truncated, so the body replaces whatever a previous step wrote.
    void WriteConfig(const QString& body)
    {
        QFile f(ConfigPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body.toUtf8());
    }
    // Closes the dialog with its close button, which saves.
    static void ClickClose(COptionForm& form)
    {
        // The form must hold exactly one CommonButton, at the top right of the 590-wide form,
        // starting 2 pixels above its top edge. A click on it closes the form and saves.
        const auto buttons = form.findChildren<CommonButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->geometry(), QRect(551, -2, 38, 23));
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
    }

    // init resets this for each test function. The previous directory is deleted with its
    // QTemporaryDir, so no config carries over between tests.
    std::unique_ptr<QTemporaryDir> m_dir;
    // This is the platform Documents path, the expected default export path.
    QString m_strDocuments;
};

// Qt Test calls init before each test function. Pointing TARNWICK_CONFIG_DIR at the fresh
// directory is what makes COptionForm::ConfigFilePath resolve there, as optionsDefaults checks.
void TestDialogs::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    qputenv("TARNWICK_CONFIG_DIR", m_dir->path().toUtf8());
    m_strDocuments = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void TestDialogs::waitDialogIgnoresEscape()
{
    QWidget window;
    window.show();
    CWaitOper wait(&window);
    wait.setWindowModality(Qt::ApplicationModal);
    wait.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wait));
    // Escape must neither hide the modal wait dialog nor set a result. Only an explicit close()
    // hides it.
    QTest::keyClick(&wait, Qt::Key_Escape);
    QVERIFY(wait.isVisible());
    QCOMPARE(wait.result(), 0);
    wait.close();
    QVERIFY(!wait.isVisible());
    QCOMPARE(wait.size(), QSize(480, 305));
    QVERIFY(wait.windowFlags() & Qt::FramelessWindowHint);
}

void TestDialogs::waitDialogTextAndProgress()
{
    CWaitOper wait(nullptr);
    // The labels have no names, so each is found by its fixed geometry.
    const auto labels = wait.findChildren<QLabel*>();
    QLabel* text = nullptr;
    for (QLabel* l : labels)
        if (l->geometry() == QRect(40, 270, 400, 15))
            text = l;
    QVERIFY(text);
    QProgressBar* bar = wait.findChild<QProgressBar*>();
    QVERIFY(bar);

    wait.SetText(QStringLiteral("photo.jpg"));
    // SetProgress clears the text that SetText set just before. Text shows only when it is set
    // after the latest progress value.
    wait.SetProgress(10);
    QCOMPARE(text->text(), QString());
    QCOMPARE(bar->value(), 10);

    wait.SetProgress(20);
    wait.SetText(QStringLiteral("<b>x</b>.jpg"));
    QCOMPARE(text->text(), QStringLiteral("<b>x</b>.jpg"));
    QCOMPARE(text->textFormat(), Qt::PlainText); // a device name is never markup

    wait.SetProgress(150); // ignored by the bar, text still cleared
    QCOMPARE(bar->value(), 20);
    QCOMPARE(text->text(), QString());

    // Quick changes hold the bar's painting back, never for good: it paints
    // again once the interval is over, and at once when the dialog hides.
    wait.show();
    // Three changes in a row apply each value to the bar (it ends at 32) but switch off its
    // updates. QTRY then waits, at most kEventMs, for the hold to lift on its own.
    for (int i = 0; i < 3; ++i)
        wait.SetProgress(30 + i);
    QCOMPARE(bar->value(), 32);
    QVERIFY(!bar->updatesEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(bar->updatesEnabled(), twtest::kEventMs);
    wait.SetProgress(40);
    wait.SetProgress(41);
    QVERIFY(!bar->updatesEnabled());
    // Hiding ends the hold at once for both the bar and the text, so neither is left frozen for
    // the next time the dialog shows.
    wait.hide();
    QVERIFY(bar->updatesEnabled() && text->updatesEnabled());

    // A busy loop that sets a value and lets events through between files
    // sees the bar painted a few times a second, with the value of the moment.
    // Whatever the showing itself paints (exposure, activation) is over
    // before the count starts.
    wait.show();
    QVERIFY(QTest::qWaitForWindowActive(&wait));
    // Posted events are flushed first and then processed. This way, the paints caused by showing
    // and activating the dialog are over before the filter starts counting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The filter records the bar's value at each Paint event and returns false, so the paint still
    // happens.
    struct PaintCount : QObject {
        QList<int> values;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                values << static_cast<QProgressBar*>(o)->value();
            return false;
        }
    } paints;
    bar->installEventFilter(&paints);
    // Until three paints showing at least two values, however slow the
    // machine (the time is a cap only). Painted at every turn of the loop,
    // the bar would show nearly every change; held back between paints, it
    // shows a few of the many, whatever the machine's speed.
    QElapsedTimer busy;
    busy.start();
    int changes = 0;
    auto distinct = [&] { return std::set<int>(paints.values.begin(), paints.values.end()).size(); };
    // The loop stops once there are three paints showing two distinct values, or after 60 seconds.
    // The modulo keeps each value inside the bar's range, so it is never ignored.
    while ((paints.values.size() < 3 || distinct() < 2) && busy.elapsed() < 60000) {
        wait.SetProgress(++changes % 100);
        QCoreApplication::processEvents();
    }
    bar->removeEventFilter(&paints);
    QVERIFY2(paints.values.size() >= 3, qPrintable(QString::number(paints.values.size())));
    // At least four changes per paint proves the painting is held back. For example, 3 paints need
    // 12 or more changes.
    QVERIFY2(changes >= 4 * paints.values.size(),
             qPrintable(QString("%1 paints for %2 changes").arg(paints.values.size()).arg(changes)));
    QVERIFY(distinct() >= 2);
}

// The title label stays hidden until SetTitle. After that it survives a close, a progress reset to
// 0 and a new show, still holding "5/5".
void TestDialogs::waitDialogTitleStays()
{
    QWidget window;
    CWaitOper wait(&window);
    window.show();
    QLabel* title = nullptr;
    for (QLabel* l : wait.findChildren<QLabel*>())
        if (l->geometry() == QRect(40, 220, 400, 15))
            title = l;
    QVERIFY(title);
    wait.show();
    QVERIFY(!title->isVisible());
    wait.SetTitle(QStringLiteral("5/5"));
    QVERIFY(title->isVisible());
    wait.close();
    wait.SetProgress(0);
    wait.show();
    QVERIFY(title->isVisible());
    QCOMPARE(title->text(), QStringLiteral("5/5"));
}

void TestDialogs::optionsDefaults()
{
    QVERIFY(!QFile::exists(ConfigPath()));
    // The config path depends only on the environment variable set in init, so the two paths must
    // agree.
    QCOMPARE(COptionForm::ConfigFilePath(), ConfigPath());
    {
        COptionForm form(nullptr);
        QCOMPARE(form.size(), QSize(590, 392));
        QCOMPARE(form.Form().lineEdit->text(), m_strDocuments);
        QCOMPARE(form.Form().horizontalSlider->value(), 2);
        // The default label has no space before "2MB", unlike the labels written after the slider
        // moves (" 12MB"). So at 2 the form keeps its initial text.
        QCOMPARE(form.Form().label_3->text(), QStringLiteral("Minimum Large File Size:2MB"));
        form.show();
        ClickClose(form);
        QVERIFY(!form.isVisible());
    }
    QSettings settings(ConfigPath(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("/config/ExportPath")).toString(), m_strDocuments);
    // Closing with the button writes both keys even when nothing changed. Slider is stored as the
    // text "2".
    QCOMPARE(settings.value(QStringLiteral("/config/Slider")).toString(), QStringLiteral("2"));
}

void TestDialogs::optionsSavedValues_data()
{
    QTest::addColumn<QString>("saved");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("label");
    QTest::newRow("2 keeps the form's text") << "2" << 2 << "Minimum Large File Size:2MB";
    QTest::newRow("12") << "12" << 12 << "Minimum Large File Size: 12MB";
    // The stored value 80 is clamped to the slider's maximum of 50. Text that is not a number
    // falls back to the default of 2.
    QTest::newRow("80 shows as 50") << "80" << 50 << "Minimum Large File Size: 50MB";
    QTest::newRow("not a number") << "abc" << 2 << "Minimum Large File Size:2MB";
}

void TestDialogs::optionsSavedValues()
{
    QFETCH(QString, saved);
    QFETCH(int, shown);
    QFETCH(QString, label);
    WriteConfig(QStringLiteral("[config]\nExportPath=/data/exports\nSlider=%1\n").arg(saved));
    {
        COptionForm form(nullptr);
        QCOMPARE(form.Form().lineEdit->text(), QStringLiteral("/data/exports"));
        QCOMPARE(form.Form().horizontalSlider->value(), shown);
        QCOMPARE(form.Form().label_3->text(), label);
        form.show();
        ClickClose(form);
    }
    QSettings settings(ConfigPath(), QSettings::IniFormat);
    // The value saved back is the value shown, so 80 in the file becomes 50 once the form closes.
    QCOMPARE(settings.value(QStringLiteral("/config/Slider")).toInt(), shown);
    QCOMPARE(settings.value(QStringLiteral("/config/ExportPath")).toString(), QStringLiteral("/data/exports"));
}

void TestDialogs::optionsEscapeLeavesFileUntouched()
{
    const QByteArray body = "[config]\nExportPath=/old\nSlider=7\n";
    WriteConfig(QString::fromUtf8(body));
    {
        COptionForm form(nullptr);
        form.Form().lineEdit->setText(QStringLiteral("/new"));
        form.Form().horizontalSlider->setValue(40);
        // The key is posted with a zero timer so that it arrives after exec has started its modal
        // loop. Sent earlier, it would reach a dialog that is not yet running.
        QTimer::singleShot(0, &form, [&form]() { QTest::keyClick(&form, Qt::Key_Escape); });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
    }
    QFile f(ConfigPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file must keep its bytes exactly, even though both fields were edited before Escape.
    QCOMPARE(f.readAll(), body);

    // With no file, Escape creates none.
    QVERIFY(QFile::remove(ConfigPath()));
    {
        COptionForm form(nullptr);
        QTimer::singleShot(0, &form, [&form]() { QTest::keyClick(&form, Qt::Key_Escape); });
        form.exec();
    }
    QVERIFY(!QFile::exists(ConfigPath()));
}

void TestDialogs::optionsEmptyPathMeansDocuments()
{
    {
        COptionForm form(nullptr);
        form.Form().lineEdit->clear();
        form.show();
        ClickClose(form);
    }
    QSettings settings(ConfigPath(), QSettings::IniFormat);
    // An empty path is saved as empty, not replaced. The next form reads that empty value and
    // shows the Documents path.
    QCOMPARE(settings.value(QStringLiteral("/config/ExportPath")).toString(), QString());
    COptionForm again(nullptr);
    QCOMPARE(again.Form().lineEdit->text(), m_strDocuments);
}

void TestDialogs::optionsArrowKeysStepByTen()
{
    COptionForm form(nullptr);
    form.show();
    QSlider* slider = form.Form().horizontalSlider;
    QTest::keyClick(slider, Qt::Key_Right);
    // One Right key moves the slider from 2 to 12. Six more would reach 72 but stop at the maximum
    // of 50, and the label follows.
    QCOMPARE(slider->value(), 12);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(slider->value(), 50);
    QCOMPARE(form.Form().label_3->text(), QStringLiteral("Minimum Large File Size: 50MB"));
}

void TestDialogs::optionsSliderLabel()
{
    COptionForm form(nullptr);
    const Ui_OptionFormClass& ui = form.Form();
    QCOMPARE(ui.label_2->text(), QStringLiteral("Export file Path:"));
    QCOMPARE(ui.label_11->text(), QStringLiteral("Tarnwick"));
    QCOMPARE(ui.horizontalSlider->minimum(), 2);
    QCOMPARE(ui.horizontalSlider->maximum(), 50);
    QCOMPARE(ui.frame_FindLargeFiles_BtnScan->geometry(), QRect(79, 26, 119, 117));
    QVERIFY(ui.frame_FindLargeFiles_BtnScan->styleSheet().contains(QStringLiteral("generalOver.png")));
    // Any value other than the initial one gets the label format with a space before the number.
    ui.horizontalSlider->setValue(2 + 1);
    QCOMPARE(ui.label_3->text(), QStringLiteral("Minimum Large File Size: 3MB"));
}

void TestDialogs::progressDialogReportsAndStaysOpen()
{
    UFProgressDialog dialog(nullptr, PromFormType_Scan);
    dialog.show();
    QSignalSpy spy(&dialog, &UFProgressDialog::UFHintPromt);
    // Stop and Close each emit UFHintPromt once with the dialog's form type. Neither of them
    // closes the dialog.
    QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).value<PromFormType>(), PromFormType_Scan);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.CloseButton()->geometry().x(), 620);
    QVERIFY(!dialog.SectorLabel()->isHidden());
    QVERIFY(dialog.FilesLabel()->isHidden());

    dialog.SetSector(QStringLiteral("3/9"));
    QCOMPARE(dialog.SectorLabel()->text(), QStringLiteral("Sector:3/9"));
    dialog.SetProgress(40);
    QCOMPARE(dialog.ProgressBar()->Value(), 40);
    // SetProgress moves the bar to 40 while the percent label keeps showing "0%".
    QCOMPARE(dialog.PercentLabel()->text(), QStringLiteral("0%"));
}

void TestDialogs::progressDialogKindTwoHasNoSector()
{
    UFProgressDialog dialog(nullptr, PromFormType_FileScan);
    // A FileScan dialog hides its sector label from construction, before any show.
    QVERIFY(dialog.SectorLabel()->isHidden());
    QSignalSpy spy(&dialog, &UFProgressDialog::UFHintPromt);
    dialog.show();
    QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    QCOMPARE(spy.at(0).at(0).value<PromFormType>(), PromFormType_FileScan);
}

void TestDialogs::progressDialogElapsedTime()
{
    UFProgressDialog dialog(nullptr, PromFormType_Scan);
    QCOMPARE(dialog.TimeLabel()->text(), QStringLiteral("Remaining Time: 00:00:00"));
    // Before the first tick the label shows "Remaining Time". The first UFSlotTimeCals call shows
    // zero elapsed time, and each later call adds one second.
    dialog.UFSlotTimeCals();
    QCOMPARE(dialog.TimeLabel()->text(), QStringLiteral("Escap Time: 00:00:00"));
    dialog.UFSlotTimeCals();
    QCOMPARE(dialog.TimeLabel()->text(), QStringLiteral("Escap Time: 00:00:01"));
    // This makes 3600 calls in all, 3599 seconds after the first one, which is 00:59:59.
    for (int i = 2; i < 3600; ++i)
        dialog.UFSlotTimeCals();
    QCOMPARE(dialog.TimeLabel()->text(), QStringLiteral("Escap Time: 00:59:59"));
}

void TestDialogs::progressDialogKeys()
{
    UFProgressDialog dialog(nullptr, PromFormType_Scan);
    QSignalSpy spy(&dialog, &UFProgressDialog::UFHintPromt);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Escape, Return and Space neither close the dialog nor emit UFHintPromt.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Space);
    QVERIFY(dialog.isVisible());
    QCOMPARE(spy.count(), 0);
}

void TestDialogs::keyReleasesStopAtOurWidgets()
{
    RecordingParent parent;
    QList<QWidget*> ours;
    ours << new CWaitOper(nullptr) << new COptionForm(nullptr) << new UFProgressDialog(nullptr, PromFormType_Scan)
         << new UFProgress(100, 10, nullptr);
    for (QWidget* w : ours) {
        // Qt::Widget makes each dialog a plain child instead of a window, so a release it does not
        // accept would pass up to the recording parent.
        w->setParent(&parent, Qt::Widget); // a child, so an ignored release would travel up
        SendKeyRelease(w);
    }
    QCOMPARE(parent.nKeyReleases, 0);

    // The skinned push button keeps the toolkit's handling: its release goes on.
    CommonButton* button = new CommonButton(4, &parent, QString(), 38, 23);
    SendKeyRelease(button);
    QCOMPARE(parent.nKeyReleases, 1);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
