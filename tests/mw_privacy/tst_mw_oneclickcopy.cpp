// One-Click Copy end to end on the sample device, with the backup tool: a
// second run into the same folder leaves the same files (only a device file
// that changed comes again, under "_1"); the documents are what other
// programs accept and say the right thing; a folder that cannot be written
// is named before anything is copied, and a disk too small for the run
// takes what fits; a
// detach part-way gives no done mark to the kinds that failed and one
// message; and the page can be run again after every run.

#include "tests/support/Waits.h"
#include "MainWindowFixture.h"
#include "DocumentChecks.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/StepHook.h"
#include "tests/support/WhenTrue.h"

#include "tests/backuptool/BackupFixtures.h"
#include "widgets/OptionForm.h"
#include "workers/ScanOneClickCopyThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include "device/AfcService.h"
#include "device/LocalFile.h"
#include "app/AppHelper.h"

#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QPushButton>
#include <QTimer>

#include <sqlite3.h>

using namespace twtest;

namespace {

const QString kDeviceName = QStringLiteral("Rowan's iPhone");

const char* const kKindLabels[] = {
    "frame_OneClickCopy_CameraRollGIF", "frame_OneClickCopy_PhotoLibraryGIF", "frame_OneClickCopy_MusicGIF",
    "frame_OneClickCopy_PhotoStreamGIF", "frame_OneClickCopy_VideosGIF",      "frame_OneClickCopy_ContactsGIF",
    "frame_OneClickCopy_MessagesGIF",   "frame_OneClickCopy_NotesGIF",         "frame_OneClickCopy_CalllogsGIF",
    "frame_OneClickCopy_BookMarkGIF",   "frame_OneClickCopy_RemindersGIF"};

// Relative path -> contents of every file below root.
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), ReadAll(path));
    }
    return out;
}

bool HasMark(QLabel* label)
{
    return !label->isHidden() && !label->pixmap(Qt::ReturnByValue).isNull();
}

// The first column of every row a query of a database gives.
QStringList Column(const QString& database, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    QStringList values;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return values;
}

// The files of each media kind on the phone as its image holds them: the
// photo folders' photos (not their recorded videos), and the songs and
// videos of the media library that the phone has.
QMap<QString, int> PhoneKinds(const twdev::DeviceImage& img)
{
    QMap<QString, int> kinds;
    auto photos = [&](const QString& root, const QString& marker, int depth) {
        int n = 0;
        QDirIterator it(img.HostPath(root), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(img.HostPath(root)).relativeFilePath(it.next());
            const QStringList parts = path.split('/');
            if (parts.size() == depth + 1 && parts.at(depth - 1).contains(marker) && !path.endsWith(".MOV", Qt::CaseInsensitive))
                ++n;
        }
        return n;
    };
    kinds["Camera Roll"] = photos("/DCIM", "APPLE", 1);
    kinds["Photo Library"] = photos("/PhotoData/Sync", "SYNCD", 1);
    kinds["Photo Stream"] = photos("/PhotoStreamsData", "APPLE", 2);
    const QString library = img.HostPath("/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
    auto onPhone = [&](const char* sql) {
        int n = 0;
        for (const QString& path : Column(library, sql))
            n += QFileInfo::exists(img.HostPath("/" + path)) ? 1 : 0;
        return n;
    };
    kinds["Music"] = onPhone("SELECT path || '/' || location FROM item JOIN item_extra USING (item_pid) "
                             "JOIN base_location USING (base_location_id) WHERE media_kind = 1");
    kinds["Videos"] = onPhone("SELECT path || '/' || location FROM item JOIN item_extra USING (item_pid) "
                              "JOIN base_location USING (base_location_id) WHERE media_kind = 2");
    return kinds;
}

} // namespace

class TestMwOneClickCopy : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { f.Cleanup(); }
    void init() { f.prompt.Clear(); }

    void runTwiceKeepsOneSetOfFiles();
    void documentsOtherProgramsAccept();
    void damagedSourcesGetNoMark_data();
    void damagedSourcesGetNoMark();
    void reattachClearsMarks();
    void unwritableFolderIsNamedBeforeTheRun_data();
    void unwritableFolderIsNamedBeforeTheRun();
    void smallDiskTakesWhatFits_data();
    void smallDiskTakesWhatFits();
    void smallDiskTakesTheDocumentsFirst();
    void detachPartWayFailsWhatWasNotCopied();
    void movedFolderIsNotMadeAgain();
    void stalledDeviceEndsMediaCopy();
    void closeDuringDocumentsAsksAndStops();
    void closeDuringCopyAsksAndLeavesNoPart();

private:
    // Presses the page's start button and waits for the run's end, when the
    // button can be pressed again.
    bool Run();
    QString ExportRoot() const;

    CMainWindowFixture f;
    twdev::DeviceImage m_img;
    QString m_strHome;
};

void TestMwOneClickCopy::initTestCase()
{
    QVERIFY(f.UseOwnHomeAndBackupDrive());
    QVERIFY(f.Init());
    m_strHome = f.Path("home");

    QProcess make;
    make.start(QCoreApplication::applicationDirPath() + "/tw-make-sample-device", {"--fresh", f.DevicesDir()});
    QVERIFY(make.waitForFinished(twtest::kEventMs));
    QCOMPARE(make.exitCode(), 0);
    m_img = twdev::DeviceImage(QString::fromUtf8(make.readAllStandardOutput()).trimmed());
    QVERIFY(m_img.IsValid());
    // A note whose text holds "&", stored as markup the way the phone does.
    QVERIFY(ExecSql(m_img.DomainFilePath("HomeDomain", "Library/Notes/notes.sqlite"),
                 "INSERT INTO ZNOTE (Z_PK, ZTITLE, ZSUMMARY, ZMODIFICATIONDATE) VALUES (9, 'Dinner', 'Fish', 580000000);"
                 "INSERT INTO ZNOTEBODY (Z_PK, ZOWNER, ZCONTENT) VALUES (9, 9, '<div>Fish &amp; Chips</div>');"));
    // A Live Photo: its photo, and the motion beside it under its name.
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0003.MOV", "the motion of IMG_0003"));
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    f.Invoke("ResponeTopBotton_OneClickCopy");
}

QString TestMwOneClickCopy::ExportRoot() const
{
    return COptionForm::ExportPath() + "/Tarnwick/OneClickCopy/";
}

bool TestMwOneClickCopy::Run()
{
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    if (!start->isEnabled())
        return false;
    start->click();
    if (start->isEnabled())
        return false;
    return QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs);
}

// Every kind ends with its mark; a second run adds nothing; a photo changed
// on the device in between comes again beside the first copy. The camera
// roll's recorded video is not copied, and the one message says so.
void TestMwOneClickCopy::runTwiceKeepsOneSetOfFiles()
{
    const QString root = ExportRoot();
    QDir(root).removeRecursively();
    const QStringList videoNote{"Camera Roll: 2 recorded video(s) (.MOV) were not copied, 1 of them the motion of "
                                "Live Photos; One-Click Copy copies the camera roll's photos only."};
    QVERIFY(Run());
    QCOMPARE(f.prompt.warnings, videoNote);
    for (const char* label : kKindLabels)
        QVERIFY2(HasMark(f.W<QLabel>(label)), label);
    const auto first = Tree(root);
    QVERIFY(first.contains("Camera Roll/IMG_0001.JPG"));
    // A song keeps its own file type.
    QVERIFY(first.contains("Music/ZXCV.m4a"));
    QVERIFY(first.keys().filter(".mp3").size() >= 2);
    for (const QString& name : first.keys())
        QVERIFY2(!QFileInfo(name).fileName().startsWith('.'), qPrintable(name));

    // The toggles and the button work again: a second run, one photo changed.
    QVERIFY(f.W<QPushButton>("frame_OneClickCopy_NotesState")->isEnabled());
    const QByteArray changed = ReadAll(m_img.HostPath("/DCIM/100APPLE/IMG_0001.JPG")) + "edited";
    QVERIFY(m_img.AddFile("/DCIM/100APPLE/IMG_0001.JPG", changed));
    f.prompt.Clear();
    QVERIFY(Run());
    QCOMPARE(f.prompt.warnings, videoNote);
    auto expected = first;
    expected.insert("Camera Roll/IMG_0001_1.JPG", changed);
    const auto second = Tree(root);
    QCOMPARE(second.keys(), expected.keys());
    QVERIFY(second == expected);
    for (const char* label : kKindLabels)
        QVERIFY2(HasMark(f.W<QLabel>(label)), label);
}

// The documents of the sample device, read as other programs read them.
void TestMwOneClickCopy::documentsOtherProgramsAccept()
{
    const QString root = ExportRoot();
    QVERIFY(QFileInfo(root + "Contacts").isDir());

    // Every vCard passes the strict reader, with FN, N and one TEL per number.
    QStringList cards;
    for (const QString& name : QDir(root + "Contacts").entryList({"*.vcf"}, QDir::Files))
        cards << root + "Contacts/" + name;
    QCOMPARE(cards.size(), 5);
    QString error;
    const QJsonArray read = twdocs::ReadVCards(cards, &error);
    QVERIFY2(read.size() == cards.size(), qPrintable(error));
    QMap<QString, QJsonObject> byFamily;
    for (const QJsonValue& card : read) {
        QVERIFY2(card["problems"].toArray().isEmpty(), qPrintable(QJsonDocument(card.toObject()).toJson()));
        QVERIFY(!card["fn"].toString().isEmpty());
        byFamily.insert(card["family"].toString(), card.toObject());
    }
    QCOMPARE(byFamily["Souza"]["given"].toString(), QString("Bruno"));
    QCOMPARE(byFamily["Souza"]["tel"].toArray(), (QJsonArray{"+44 7700 900002", "020 7946 0002"}));
    QCOMPARE(byFamily["Hargreaves"]["org"].toArray(), QJsonArray{"Acme Ltd"});
    QCOMPARE(byFamily["Hargreaves"]["title"].toString(), QString("Manager"));
    QCOMPARE(byFamily["Hargreaves"]["email"].toArray(), QJsonArray{"alice@example.com"});
    QCOMPARE(byFamily["Ivanov"]["tel"].toArray(), QJsonArray());

    // Every page is well-formed and says it is UTF-8.
    QDirIterator pages(root, {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (pages.hasNext()) {
        const QString path = pages.next();
        QCOMPARE(twdocs::PageProblem(QString::fromUtf8(ReadAll(path))), QString());
        ++count;
    }
    QVERIFY(count >= 7);

    // A note's "&" shows once.
    const QString notes = twdocs::PageText(QString::fromUtf8(ReadAll(root + "Notes/" + kDeviceName + "'s Notes.html")));
    QVERIFY2(notes.contains("Fish & Chips") && !notes.contains("&amp;"), qPrintable(notes));
    // What the owner sent is captioned with the device's name.
    QString chat;
    for (const QString& name : QDir(root + "Messages").entryList({"*.html"}, QDir::Files)) {
        const QString page = QString::fromUtf8(ReadAll(root + "Messages/" + name));
        if (page.contains("Yes! 12:30 at the"))
            chat = page;
    }
    const int sent = chat.indexOf("Yes! 12:30 at the");
    QVERIFY(sent > 0);
    const QString block = "<div align=\"center\">";
    const int caption = chat.lastIndexOf(block, sent) + block.size();
    QVERIFY2(chat.mid(caption, kDeviceName.size() + 2) == kDeviceName + "  ", qPrintable(chat.mid(caption, 60)));
    // The reminders page lists the device's reminder.
    const QString reminders =
        twdocs::PageText(QString::fromUtf8(ReadAll(root + "Reminders/" + kDeviceName + "'s Reminders.html")));
    QVERIFY2(reminders.contains("Pay the gas bill") && reminders.contains("Reminders"), qPrintable(reminders));
    // The call log names callers from saved numbers.
    const QString calls =
        twdocs::PageText(QString::fromUtf8(ReadAll(root + "Call logs/" + kDeviceName + "'s Call logs.html")));
    QVERIFY2(calls.contains("Hargreaves Alice"), qPrintable(calls));
}

// A document database or the media library that cannot be read, or is not
// there to be read, gives its kinds no mark; the one message names each
// with the reason, and every other kind is copied and marked.
void TestMwOneClickCopy::damagedSourcesGetNoMark_data()
{
    QTest::addColumn<QString>("file");     // a HomeDomain file, or a device path
    QTest::addColumn<QString>("damage");   // "noise", "gone" or "too large"
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("reason");   // part of the reason given; empty: any
    const struct {
        const char* name;
        const char* file;
        const char* kind;
        const char* label;
    } databases[] = {
        {"contacts", "Library/AddressBook/AddressBook.sqlitedb", "Contacts", "frame_OneClickCopy_ContactsGIF"},
        {"messages", "Library/SMS/sms.db", "Messages", "frame_OneClickCopy_MessagesGIF"},
        {"notes", "Library/Notes/notes.sqlite", "Notes", "frame_OneClickCopy_NotesGIF"},
        {"call history", "Library/CallHistoryDB/CallHistory.storedata", "Call logs", "frame_OneClickCopy_CalllogsGIF"},
        {"bookmarks", "Library/Safari/Bookmarks.db", "Safari Bookmarks", "frame_OneClickCopy_BookMarkGIF"},
        {"calendar", "Library/Calendar/Calendar.sqlitedb", "Reminders", "frame_OneClickCopy_RemindersGIF"},
    };
    for (const auto& d : databases)
        QTest::addRow("%s damaged", d.name) << d.file << "noise" << QStringList{d.kind} << QStringList{d.label}
                                            << QString();
    QTest::newRow("notes not in the backup") << "Library/Notes/notes.sqlite" << "gone" << QStringList{"Notes"}
                                             << QStringList{"frame_OneClickCopy_NotesGIF"} << "The backup holds no notes.";
    const QStringList media{"Music", "Videos"};
    const QStringList mediaLabels{"frame_OneClickCopy_MusicGIF", "frame_OneClickCopy_VideosGIF"};
    QTest::newRow("media library damaged") << "/iTunes_Control/iTunes/MediaLibrary.sqlitedb" << "noise" << media
                                           << mediaLabels << "The media library cannot be read";
    QTest::newRow("media library too large") << "/iTunes_Control/iTunes/MediaLibrary.sqlitedb" << "too large" << media
                                             << mediaLabels << "larger than 1 GB";
}

void TestMwOneClickCopy::damagedSourcesGetNoMark()
{
    QFETCH(QString, file);
    QFETCH(QString, damage);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, labels);
    QFETCH(QString, reason);
    const bool onDevice = file.startsWith('/');
    const QString path = onDevice ? m_img.HostPath(file) : m_img.DomainFilePath("HomeDomain", file);
    const QByteArray bytes = ReadAll(path);
    QVERIFY(!bytes.isEmpty());
    auto put = [&](const QByteArray& content) {
        if (onDevice)
            return m_img.AddFile(file, content);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    };
    if (damage == "noise") {
        QByteArray noise(64 << 10, '\0');
        for (char& c : noise)
            c = char(QRandomGenerator::global()->bounded(256));
        QVERIFY(put(noise));
    } else if (damage == "gone") {
        QVERIFY(QFile::remove(path));
    } else {
        QVERIFY(m_img.AddSparseFile(file, (1LL << 30) + 1));
    }
    const bool ran = Run();
    QVERIFY(put(bytes));
    QVERIFY(ran);

    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    for (const QString& kind : kinds) {
        const QString line = QString("\n%1: not copied. ").arg(kind);
        const int at = message.indexOf(line);
        QVERIFY2(at >= 0, qPrintable(kind + " in: " + message));
        // The reason follows, on the same line.
        const QString given = message.mid(at + line.size()).section('\n', 0, 0);
        QVERIFY2(!given.trimmed().isEmpty() && given.contains(reason), qPrintable(message));
    }
    for (const char* label : kKindLabels) {
        const bool failed = labels.contains(QLatin1String(label));
        QVERIFY2(HasMark(f.W<QLabel>(label)) != failed, label);
    }
}

// The marks tell what one run copied while the device was attached: once
// the device is attached again, the page claims nothing was copied.
void TestMwOneClickCopy::reattachClearsMarks()
{
    QVERIFY(HasMark(f.W<QLabel>("frame_OneClickCopy_CameraRollGIF")));
    QVERIFY(f.DetachAndWait(m_img));
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    for (const char* label : kKindLabels)
        QVERIFY2(!HasMark(f.W<QLabel>(label)), label);
    QVERIFY(f.W<QPushButton>("frame_OneClickCopy_BtnScan")->isEnabled());
}

// An export folder that can take no file (the documents folder is a file,
// or a folder of ours below it is): the run does not start, makes no
// backup, and says which folder and why.
void TestMwOneClickCopy::unwritableFolderIsNamedBeforeTheRun_data()
{
    QTest::addColumn<bool>("ours");
    QTest::addColumn<bool>("link");  // the folder of ours is the user's link to a folder elsewhere
    QTest::newRow("the documents folder is a file") << false << false;
    QTest::newRow("a folder of ours is a file") << true << false;
    QTest::newRow("a folder of ours is a link") << true << true;
}

void TestMwOneClickCopy::unwritableFolderIsNamedBeforeTheRun()
{
    QFETCH(bool, ours);
    QFETCH(bool, link);
    const QString documents = f.Path(ours ? "documents" : "documents-file");
    QFile dirs(m_strHome + "/.config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents) + "\"\n");
    dirs.close();
    const QString blamed = ours ? documents + "/Tarnwick/OneClickCopy" : documents;
    QVERIFY(QDir().mkpath(QFileInfo(blamed).path()));
    const QString moved = f.Path("moved");
    QVERIFY(QDir().mkpath(moved));
    QFile file(blamed);
    if (link) {
        QVERIFY(QFile::link(moved, blamed));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    QCOMPARE(COptionForm::ExportPath(), documents);
    const QStringList backups = QDir(f.Path("drive")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const bool ran = Run();
    QFile::remove(dirs.fileName());
    QFile::remove(blamed);
    QVERIFY(!ran);

    QCOMPARE(f.prompt.warnings,
             QStringList{"One-Click Copy cannot start. Cannot write to the folder " + blamed + ": " +
                         (link ? "it is a symbolic link, and links inside the export folder are not followed"
                               : "Not a directory")});
    QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(f.Path("drive")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), backups);
    QVERIFY(f.W<QPushButton>("frame_OneClickCopy_BtnScan")->isEnabled());
}

// A disk with room for part of the run: what fits is copied whole, in
// order (a photo that does not fit is left out, a later one that fits is
// still copied), nothing of the rest is left, a kind partly copied gets no
// mark, and the one message says how much the rest needs and how much is
// free, never that the disk is full.
void TestMwOneClickCopy::smallDiskTakesWhatFits_data()
{
    QTest::addColumn<bool>("partFits");
    QTest::newRow("nothing fits") << false;
    QTest::newRow("part of the camera roll fits") << true;
}

void TestMwOneClickCopy::smallDiskTakesWhatFits()
{
    QFETCH(bool, partFits);
    if (!m_img.IsAttached())
        QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    const QString root = ExportRoot();
    QDir(root).removeRecursively();
    // The camera roll's photos on the phone.
    QMap<QString, QByteArray> cameraRoll;
    QDirIterator photos(m_img.HostPath("/DCIM"), QDir::Files, QDirIterator::Subdirectories);
    qint64 cameraRollBytes = 0;
    while (photos.hasNext()) {
        const QString path = photos.next();
        if (!path.contains("APPLE/") || path.endsWith(".MOV"))
            continue;
        cameraRoll.insert(QFileInfo(path).fileName(), ReadAll(path));
        cameraRollBytes += QFileInfo(path).size();
    }
    QVERIFY(cameraRoll.size() > 2);
    bool ran = false;
    {
        const twtest::SmallDisk disk(QDir::cleanPath(root), partFits ? cameraRollBytes / 2 : 1);
        ran = Run();
    }
    QVERIFY(ran);

    // Each file there is whole; no part of one is left.
    const auto tree = Tree(root);
    int copied = 0;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        QVERIFY2(!QFileInfo(it.key()).fileName().startsWith('.'), qPrintable(it.key()));
        if (it.key().startsWith("Camera Roll/")) {
            QCOMPARE(it.value(), cameraRoll.value(QFileInfo(it.key()).fileName()));
            ++copied;
        }
    }
    QCOMPARE(copied > 0, partFits);
    const int left = cameraRoll.size() - copied;
    QVERIFY(left > 0);
    QVERIFY(!HasMark(f.W<QLabel>("frame_OneClickCopy_CameraRollGIF")));
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    const QString start = (partFits ? "One-Click Copy did not copy everything:" : "One-Click Copy copied nothing:") +
                          QStringLiteral("\nNot enough room in ") + QDir::cleanPath(root) + ": ";
    QVERIFY2(message.startsWith(start) && message.contains(" needed, "), qPrintable(message));
    const QString cameraRollLine = partFits ? QStringLiteral("\nCamera Roll: %1 file(s) could not be copied. ").arg(left)
                                            : QStringLiteral("\nCamera Roll: not copied. ");
    QVERIFY2(message.contains(cameraRollLine + QStringLiteral("Not enough room for %1 file(s).").arg(left)),
             qPrintable(message));
    QVERIFY2(!message.contains(" is full") && !message.contains("stopped before every file was copied"), qPrintable(message));
    // A kind whose files all fitted after the camera roll's left-out ones
    // is copied and marked.
    if (partFits && tree.keys().filter("Photo Stream/").size() == 2)
        QVERIFY(HasMark(f.W<QLabel>("frame_OneClickCopy_PhotoStreamGIF")));
    if (!partFits)
        for (const char* kind : {"Contacts", "Messages", "Notes", "Call logs", "Safari Bookmarks", "Reminders"})
            QVERIFY2(message.contains(QStringLiteral("\n%1: not copied. Not enough room.").arg(kind)), qPrintable(message));
}

// A detach while a large photo is on its way: the photo is not under its
// name and no temporary file is left; the one message names the phone and
// the kinds that were not copied; the documents, read from the backup, are
// written. The page, which no longer shows the phone, has no mark of it.
void TestMwOneClickCopy::detachPartWayFailsWhatWasNotCopied()
{
    const QString root = ExportRoot();
    QVERIFY(m_img.AddSparseFile("/DCIM/100APPLE/IMG_0999.JPG", 96LL << 20));
    m_img.SetReadDelay(30);
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    QVERIFY(!start->isEnabled());
    const QString cameraRoll = root + "Camera Roll";
    // The large photo is under way once a temporary file has grown past 1 MiB.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QFileInfo& part : QDir(cameraRoll).entryInfoList({".tarnwick-*"}, QDir::Files | QDir::Hidden))
                if (part.size() > (1 << 20))
                    return true;
            return false;
        },
        twtest::kEventMs));
    QVERIFY(f.DetachAndWait(m_img));
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, twtest::kEventMs));
    m_img.SetReadDelay(0);

    QVERIFY(!QFileInfo::exists(cameraRoll + "/IMG_0999.JPG"));
    QCOMPARE(QDir(cameraRoll).entryList({".tarnwick-*"}, QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    // Every kind counts all it did not copy: the photo under way, and every
    // file after it, of this kind and of the kinds it never reached.
    using Copier = amd::CScanOneClickCopyThread;
    const Copier* copier = f.window->m_pScanOneClickCopyThread;
    const QMap<QString, int> onPhone = PhoneKinds(m_img);
    const struct {
        const char* kind;
        Copier::Kind copierKind;
    } kinds[] = {{"Camera Roll", Copier::kCameraRollKind}, {"Photo Library", Copier::kPhotoLibraryKind},
                 {"Photo Stream", Copier::kPhotoStreamKind}, {"Music", Copier::kMusicKind},
                 {"Videos", Copier::kVideoKind}};
    for (const auto& k : kinds) {
        const int notCopied = onPhone.value(k.kind) - copier->CopiedCount(k.copierKind);
        QVERIFY2(notCopied > 0, k.kind);
        const QString line = QStringLiteral("\n%1: stopped before every file was copied; %2 file(s) were not copied.")
                                 .arg(QLatin1String(k.kind))
                                 .arg(notCopied);
        QVERIFY2(message.contains(line), qPrintable(line + " in:\n" + message));
    }
    QVERIFY2(!message.contains("Contacts"), qPrintable(message));
    QVERIFY2(message.startsWith(kDeviceName + " was unplugged during One-Click Copy.\n"), qPrintable(message));
    QVERIFY(!QDir(root + "Contacts").entryList({"*.vcf"}, QDir::Files).isEmpty());
    for (const char* label : kKindLabels)
        QVERIFY2(!HasMark(f.W<QLabel>(label)), label);
}

// The export folder moved away while the camera roll is copied: the run
// stops there and never makes the folder again at its old path; the moved
// folder keeps the documents (written first) and the photos copied before,
// whole, with no part of a file; the message says the folder went, and
// each kind counts every file it did not copy.
void TestMwOneClickCopy::movedFolderIsNotMadeAgain()
{
    if (!m_img.IsAttached())
        QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    const QString folder = QDir::cleanPath(ExportRoot());
    QDir(folder).removeRecursively();
    const QString moved = f.Path("moved-away");
    QDir(moved).removeRecursively();
    // Each photo takes a while: the folder goes while the next is on its way.
    QStringList photos;
    QDirIterator it(m_img.HostPath("/DCIM"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("APPLE/") && !path.endsWith(".MOV") && QFileInfo(path).size() < (1 << 20))
            photos << "/DCIM/" + QDir(m_img.HostPath("/DCIM")).relativeFilePath(path);
    }
    QVERIFY(photos.size() > 2);
    for (const QString& photo : photos)
        m_img.SetDelay(photo, 200);
    struct Undelay {
        twdev::DeviceImage& img;
        QStringList photos;
        ~Undelay()
        {
            for (const QString& photo : photos)
                img.SetDelay(photo, 0);
        }
    } undelay{m_img, photos};
    QObject watch;
    bool movedAway = false;
    twtest::WhenTrue(&watch, [&] { return !QDir(folder + "/Camera Roll").entryList(QDir::Files).isEmpty(); },
                     [&] { movedAway = QDir().rename(folder, moved); });
    QVERIFY(Run());
    QVERIFY(movedAway);

    QVERIFY2(!QFileInfo::exists(folder), "the moved folder was made again");
    QCOMPARE(QDir(moved + "/Contacts").entryList({"*.vcf"}, QDir::Files).size(), 5);
    QVERIFY(!QDir(moved + "/Camera Roll").entryList(QDir::Files).isEmpty());
    QDirIterator parts(moved, {".tarnwick-*"}, QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!parts.hasNext(), qPrintable(parts.hasNext() ? parts.next() : QString()));
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    QVERIFY2(message.contains(QStringLiteral("\nThe folder %1 could not be written: it no longer exists.\n").arg(folder)),
             qPrintable(message));
    using Copier = amd::CScanOneClickCopyThread;
    const Copier* copier = f.window->m_pScanOneClickCopyThread;
    const QMap<QString, int> onPhone = PhoneKinds(m_img);
    const int notCopied = onPhone.value("Camera Roll") - copier->CopiedCount(Copier::kCameraRollKind);
    QVERIFY(notCopied > 0);
    QVERIFY2(message.contains(
                 QStringLiteral("\nCamera Roll: stopped before every file was copied; %1 file(s) were not copied.")
                     .arg(notCopied)),
             qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\nMusic: stopped before every file was copied; %1 file(s) were not copied.")
                                  .arg(onPhone.value("Music"))),
             qPrintable(message));
    QVERIFY(!HasMark(f.W<QLabel>("frame_OneClickCopy_CameraRollGIF")));
    QVERIFY(HasMark(f.W<QLabel>("frame_OneClickCopy_ContactsGIF")));
    QDir(moved).removeRecursively();
}

// A disk with room for the documents and part of the media: the documents,
// kept nowhere else on the computer, are all written, and the media take
// the rest (with the media first, the photos would fill the disk and the
// documents be left out).
void TestMwOneClickCopy::smallDiskTakesTheDocumentsFirst()
{
    if (!m_img.IsAttached())
        QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    const QString root = ExportRoot();
    const char* const media[] = {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                                 "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                                 "frame_OneClickCopy_VideosState"};
    // What the documents take, from a run of the documents alone.
    QDir(root).removeRecursively();
    for (const char* toggle : media)
        f.W<QPushButton>(toggle)->click();
    const bool measured = Run();
    for (const char* toggle : media)
        f.W<QPushButton>(toggle)->click();
    QVERIFY(measured);
    QVERIFY2(f.prompt.warnings.isEmpty(), qPrintable(f.prompt.warnings.join('\n')));
    qint64 documents = 0;
    for (const QByteArray& bytes : Tree(root))
        documents += bytes.size();
    QVERIFY(documents > 0);
    QDir(root).removeRecursively();
    f.prompt.Clear();
    // Room for them and half the camera roll.
    qint64 cameraRoll = 0;
    QDirIterator photos(m_img.HostPath("/DCIM"), QDir::Files, QDirIterator::Subdirectories);
    while (photos.hasNext()) {
        const QString path = photos.next();
        if (path.contains("APPLE/") && !path.endsWith(".MOV") && QFileInfo(path).size() < (1 << 20))
            cameraRoll += QFileInfo(path).size();
    }
    bool ran = false;
    {
        const twtest::SmallDisk disk(QDir::cleanPath(root), documents + cameraRoll / 2);
        ran = Run();
    }
    QVERIFY(ran);
    for (const char* label : {"frame_OneClickCopy_ContactsGIF", "frame_OneClickCopy_MessagesGIF",
                              "frame_OneClickCopy_NotesGIF", "frame_OneClickCopy_CalllogsGIF",
                              "frame_OneClickCopy_BookMarkGIF", "frame_OneClickCopy_RemindersGIF"})
        QVERIFY2(HasMark(f.W<QLabel>(label)), label);
    QVERIFY(!QDir(root + "Camera Roll").entryList(QDir::Files).isEmpty());
    QVERIFY(!HasMark(f.W<QLabel>("frame_OneClickCopy_CameraRollGIF")));
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    QVERIFY2(message.contains(QStringLiteral("\nNot enough room in ") + QDir::cleanPath(root) + ": "), qPrintable(message));
    for (const char* kind : {"Contacts", "Messages", "Notes", "Call logs", "Safari Bookmarks", "Reminders"})
        QVERIFY2(!message.contains(QStringLiteral("\n%1: ").arg(kind)), qPrintable(message));
}

// Closing while the documents are read and written asks first and, agreed
// to, ends the step where it is: the close is handled while the messages
// are read beside the window, the contacts written before it stay whole,
// and no page of a later kind, nor a part of a file, is left.
void TestMwOneClickCopy::closeDuringDocumentsAsksAndStops()
{
    if (!m_img.IsAttached())
        QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    m_img.SetReadDelay(0);
    const QString root = ExportRoot();
    QDir(root).removeRecursively();
    // Only the documents: the media are chosen off for this run.
    for (const char* toggle : {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                               "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                               "frame_OneClickCopy_VideosState"})
        f.W<QPushButton>(toggle)->click();
    struct Toggles {
        CMainWindowFixture& f;
        ~Toggles()
        {
            for (const char* toggle : {"frame_OneClickCopy_CameraRollState", "frame_OneClickCopy_PhotoLibraryState",
                                       "frame_OneClickCopy_MusicState", "frame_OneClickCopy_PhotoStreamState",
                                       "frame_OneClickCopy_VideosState"})
                f.W<QPushButton>(toggle)->click();
        }
    } toggles{f};
    // Held at the messages' first row, while the window runs its own loop.
    twtest::StepGate gate("from message");
    bool closed = false;
    bool askedDuring = false;
    QObject watch;
    twtest::WhenTrue(&watch, [&] { return gate.Reached(); }, [&] {
        f.prompt.confirmAnswer = true;
        closed = f.window->close();
        askedDuring = !f.prompt.confirms.isEmpty();
        gate.Release();
    });
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    QVERIFY(QTest::qWaitFor([&] { return closed && start->isEnabled(); }, twtest::kEventMs));
    QVERIFY(!gate.HeldOnThisThread());
    QVERIFY(askedDuring);
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY2(f.prompt.confirms.first().contains("One-Click Copy"), qPrintable(f.prompt.confirms.first()));
    QVERIFY(!f.window->isVisible());
    QCOMPARE(QDir(root + "Contacts").entryList(QDir::Files | QDir::Hidden).size(), 5);
    for (const char* later : {"Messages", "Notes", "Call logs", "Safari Bookmarks", "Reminders"})
        QVERIFY2(!QFileInfo::exists(root + later) || QDir(root + later).isEmpty(), later);
    QVERIFY(!HasMark(f.W<QLabel>("frame_OneClickCopy_MessagesGIF")));
    // The window is the fixture's for the test after this one, which
    // attaches the device again.
    f.prompt.Clear();
    f.window->show();
    QVERIFY(f.DetachAndWait(m_img));
}

// Closing while a large photo is on its way asks first; staying lets the
// copy go on; closing stops it between two blocks, long before the photo
// could have arrived, and leaves neither the photo nor a temporary file.
// What is written after the close is watched block by block: a few blocks
// at most, however slowly the machine runs.
void TestMwOneClickCopy::closeDuringCopyAsksAndLeavesNoPart()
{
    QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    const QString cameraRoll = ExportRoot() + "Camera Roll";
    const qint64 size = QFileInfo(m_img.HostPath("/DCIM/100APPLE/IMG_0999.JPG")).size();
    QVERIFY(size >= (64LL << 20));
    const qint64 block = 256 << 10;
    m_img.SetReadDelay(30);  // per block
    QPushButton* start = f.W<QPushButton>("frame_OneClickCopy_BtnScan");
    start->click();
    auto largestPart = [&] {
        qint64 largest = 0;
        for (const QFileInfo& part : QDir(cameraRoll).entryInfoList({".tarnwick-*"}, QDir::Files | QDir::Hidden))
            largest = qMax(largest, part.size());
        return largest;
    };
    QVERIFY(QTest::qWaitFor([&] { return largestPart() > (1 << 20); }, twtest::kEventMs));

    f.prompt.confirmAnswer = false;
    QVERIFY(!f.window->close());
    QCOMPARE(f.prompt.confirms.size(), 1);
    QVERIFY2(f.prompt.confirms.first().contains("One-Click Copy"), qPrintable(f.prompt.confirms.first()));
    QVERIFY(f.window->isVisible());
    QVERIFY(f.window->m_pScanOneClickCopyThread->isRunning());

    f.prompt.confirmAnswer = true;
    const qint64 written = largestPart();
    QVERIFY2(written < size - 16 * block, "the photo was nearly copied before the close");
    QVERIFY(f.window->close());
    // The most that any part held after the close, looked at on every turn
    // of the loop while the copy ends.
    qint64 most = written;
    QVERIFY(QTest::qWaitFor(
        [&] {
            most = qMax(most, largestPart());
            return !f.window->m_pScanOneClickCopyThread->isRunning();
        },
        twtest::kEventMs));
    m_img.SetReadDelay(0);
    QVERIFY2(most - written <= 4 * block, qPrintable(QString("%1 bytes written after the close").arg(most - written)));
    QVERIFY(!QFileInfo::exists(cameraRoll + "/IMG_0999.JPG"));
    QCOMPARE(QDir(cameraRoll).entryList({".tarnwick-*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A device that stops answering ends the media copy once it has given up
// a few calls running (not one bound per file), each media kind not
// finished says why, and the documents, read from the backup, are still
// written.
void TestMwOneClickCopy::stalledDeviceEndsMediaCopy()
{
    if (!m_img.IsAttached())
        QVERIFY(f.AttachAndWait(m_img, kDeviceName));
    const unsigned givenUpBefore = f.window->m_pAfcService->GivenUpCalls();
    m_img.SetStallReads(true);
    const bool ran = Run();
    m_img.SetStallReads(false);
    QVERIFY(ran);
    // A few calls given up running end it: not one bound per file.
    const unsigned givenUp = f.window->m_pAfcService->GivenUpCalls() - givenUpBefore;
    QVERIFY2(givenUp >= 1u && givenUp <= 3u, qPrintable(QString::number(givenUp)));
    QCOMPARE(f.prompt.warnings.size(), 1);
    const QString message = f.prompt.warnings.first();
    QVERIFY2(message.contains("The device stopped answering."), qPrintable(message));
    for (const char* kind : {"Camera Roll", "Music", "Videos"}) {
        const QString line = QString("\n%1: stopped before every file was copied; ").arg(kind);
        QVERIFY2(message.contains(line), qPrintable(message));
    }
    QVERIFY2(!message.contains("Contacts"), qPrintable(message));
    QVERIFY2(HasMark(f.W<QLabel>("frame_OneClickCopy_ContactsGIF")), qPrintable(message));
    QVERIFY(f.DetachAndWait(m_img));
}

QTEST_MAIN(TestMwOneClickCopy)
#include "tst_mw_oneclickcopy.moc"
