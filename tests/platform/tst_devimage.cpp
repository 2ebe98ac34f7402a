// The device image helper and the sample device: the image layout, and the
// sample's databases answering the queries the program's readers run.
#include "tests/support/Waits.h"
#include "platform/devimage/DeviceImage.h"
#include "platform/registry/Registry.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// Rows a query returns, -1 when it does not prepare.
int Rows(const QString& db, const char* sql)
{
    // Opened read-only so a check can never change the sample's data. When sqlite3_open_v2 fails
    // it can still hand back a handle, so the handle is closed before returning -1.
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return -1;
    }
    sqlite3_stmt* st = nullptr;
    // n starts at -1 so that a statement that fails to prepare, such as one naming a missing table
    // or column, reports -1. A query that prepares but matches nothing reports 0.
    int n = -1;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
        n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++n;
    }
    // sqlite3_finalize accepts a null statement, so this runs whether or not prepare succeeded.
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

}  // namespace

// initTestCase runs the sample tool once and keeps the image path it prints. sampleLayout and
// sampleDatabases read that image, while the other tests create their own images in the same
// temporary devices folder.
class TestDeviceImage : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // The image path printed by the tool, with its trailing newline removed. Every sample test
    // resolves its paths from it.
    QString m_sample;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // The tool name is appended with no separator, so this path only resolves if ExecutableDir
        // ends with one.
        const QString tool = QString::fromStdString(twreg::ExecutableDir()) + "tw-make-sample-device";
        QProcess proc;
        proc.start(tool, {"--fresh", "--attach", m_tmp.filePath("devices")});
        // waitForFinished returns false on timeout, so a tool that hangs fails the test instead of
        // stalling the run.
        QVERIFY(proc.waitForFinished(twtest::kEventMs));
        QCOMPARE(proc.exitCode(), 0);
        // trimmed() drops the newline the tool prints after the path; without it, isDir below
        // would look for a name ending in a newline.
        m_sample = QString::fromUtf8(proc.readAllStandardOutput()).trimmed();
        QVERIFY(QFileInfo(m_sample).isDir());
    }

    void imageHelpers()
    {
        // A newly created image is valid but starts detached, with a default DeviceName.
        twdev::DeviceImage img = twdev::DeviceImage::Create(m_tmp.filePath("devices"), "helper");
        QVERIFY(img.IsValid());
        QVERIFY(!img.IsAttached());
        QCOMPARE(img.Value("DeviceName").toString(), QString("Test iPhone"));
        QCOMPARE(img.UniqueDeviceId().size(), 40);
        // Normalising "/a/../../x" goes from "/a" back to "/" and then one level above the root,
        // so HostPath refuses it with an empty string instead of a host path outside FsRoot.
        QVERIFY(img.HostPath("/a/../../x").isEmpty());
        // Here "." is dropped and "b/.." cancels, leaving "/a/c" under FsRoot.
        QCOMPARE(img.HostPath("/a/./b/../c"), img.FsRoot() + "/a/c");
        // Adding a file, resolving a container path and resolving a domain path each refuse a path
        // that climbs out in the same way.
        QVERIFY(!img.AddFile("/../x"));
        QVERIFY(img.ContainerPath("../evil").isEmpty());
        QVERIFY(img.DomainFilePath("HomeDomain", "../../x").isEmpty());
        // 3LL << 30 is 3221225472 bytes. The host file must report exactly that size.
        QVERIFY(img.AddSparseFile("/big.bin", 3LL << 30));
        QCOMPARE(QFileInfo(img.HostPath("/big.bin")).size(), 3LL << 30);
        // The delay is keyed by device path and the lock is a flag. Both are read back through
        // Settings() as "Delays" and "Locked".
        img.SetDelay("/big.bin", 50);
        img.SetLocked(true);
        QVariantMap s = img.Settings();
        QCOMPARE(s["Locked"].toBool(), true);
        QCOMPARE(s["Delays"].toMap()["/big.bin"].toInt(), 50);
        // Attach and Detach toggle IsAttached. Remove then deletes the image folder, so Path() no
        // longer exists.
        QVERIFY(img.Attach());
        QVERIFY(img.IsAttached());
        QVERIFY(img.Detach());
        QVERIFY(!img.IsAttached());
        QVERIFY(img.Remove());
        QVERIFY(!QFileInfo::exists(img.Path()));
    }

    void plistRoundTrip()
    {
        QVariantMap m;
        // The markup characters <, > and & and a non-ASCII letter check that XML escaping and
        // UTF-8 survive the round trip.
        m["s"] = "a<b>&c ü";
        // -9000000000 lies outside the 32-bit range, so the integer must keep all 64 bits.
        m["i"] = qint64(-9000000000LL);
        m["r"] = 2.5;
        m["t"] = true;
        // The length is given explicitly because the data holds a zero byte, where a C-string
        // constructor would stop.
        m["d"] = QByteArray("\x00\x01\xff", 3);
        m["l"] = QVariantList{1, "x", QVariantMap{}};
        // A UTC time with minutes, compared exactly after it is written and read back.
        m["when"] = QDateTime(QDate(2019, 6, 1), QTime(9, 30), Qt::UTC);
        bool ok = false;
        QVariant back = twdev::FromPlist(twdev::ToPlist(m), &ok);
        QVERIFY(ok);
        QVariantMap b = back.toMap();
        QCOMPARE(b["s"].toString(), m["s"].toString());
        QCOMPARE(b["i"].toLongLong(), m["i"].toLongLong());
        QCOMPARE(b["r"].toDouble(), 2.5);
        QCOMPARE(b["t"].toBool(), true);
        QCOMPARE(b["d"].toByteArray(), m["d"].toByteArray());
        QCOMPARE(b["l"].toList().size(), 3);
        QCOMPARE(b["when"].toDateTime(), m["when"].toDateTime());
        // A dictionary key with no value after it makes the whole read fail, with ok set to false.
        twdev::FromPlist("<plist><dict><key>x</key></dict></plist>", &ok);
        QVERIFY(!ok);
    }

    // A list that cannot be read says why, whatever stops it.
    void plistThatCannotBeReadSaysWhy_data()
    {
        // Each row pairs a malformed document with a phrase that the reason must contain. Only
        // that phrase must match, not the whole message.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("why");
        QTest::newRow("an integer wider than 64 bits")
            << QByteArray("<plist><dict><key>n</key><integer>340282366920938463463374607431768211455</integer></dict></plist>")
            << "the integer \"340282366920938463463374607431768211455\" is not one of 64 bits";
        QTest::newRow("a real that is no number") << QByteArray("<plist><real>minus infinity</real></plist>")
                                                  << "the real \"minus infinity\"";
        QTest::newRow("a date that is none") << QByteArray("<plist><date>yesterday</date></plist>") << "the date \"yesterday\"";
        QTest::newRow("a key without a value") << QByteArray("<plist><dict><key>x</key></dict></plist>") << "has no value";
        QTest::newRow("an element of no list") << QByteArray("<plist><float>1</float></plist>") << "<float>";
        QTest::newRow("no list") << QByteArray("<html/>") << "not a property list";
        QTest::newRow("no XML") << QByteArray("<plist><string>a</plist>") << "not well-formed XML";
    }

    void plistThatCannotBeReadSaysWhy()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, why);
        // ok starts true so the test shows that FromPlist sets it to false, not merely that it was
        // left alone.
        bool ok = true;
        QString reason;
        QVERIFY(!twdev::FromPlist(xml, &ok, &reason).isValid());
        QVERIFY(!ok);
        // QVERIFY2 prints the reason actually given when it lacks the expected phrase.
        QVERIFY2(reason.contains(why), qPrintable(reason));
    }

    // An image's settings that cannot be read (past a reply's bounds, or a
    // value with no counterpart here) are not taken for none: a setter
    // leaves the file as it is rather than write a file of its one key.
    void settingsThatCannotBeReadAreNotWrittenOver_data()
    {
        // Raw bytes written over the image's device.plist, bypassing every setter.
        QTest::addColumn<QByteArray>("settings");
        // 2 << 20 is 2097152 'n' characters inside the DeviceName string.
        QTest::newRow("past a reply's bounds")
            << "<plist><dict><key>Lockdown</key><dict><key>DeviceName</key><string>"
                   + QByteArray(2 << 20, 'n') + "</string></dict></dict></plist>";
        // A readable Lockdown dictionary next to one integer too wide to read. The one bad value
        // is enough to make the whole file unreadable.
        QTest::newRow("an integer wider than 64 bits")
            << QByteArray("<plist><dict><key>Wide</key><integer>340282366920938463463374607431768211455</integer>"
                          "<key>Lockdown</key><dict><key>DeviceName</key><string>n</string></dict></dict></plist>");
    }

    void settingsThatCannotBeReadAreNotWrittenOver()
    {
        QFETCH(QByteArray, settings);
        twdev::DeviceImage img = twdev::DeviceImage::Create(m_tmp.filePath("devices"), "unreadable");
        const QString file = img.Path() + "/device.plist";
        {
            // The inner scope closes the file so its bytes are on disk before the setters read it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(settings) == settings.size());
        }
        // Three different setters run, and each must leave the file byte for byte as written.
        img.SetLocked(true);
        img.SetValue("DeviceName", "other");
        img.SetDelay("/a", 5);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), settings);
        // Settings() reports an unreadable file as empty, yet the setters above did not treat it
        // as empty and rewrite it.
        QVERIFY(img.Settings().isEmpty());
        QVERIFY(img.Remove());
    }

    void sampleLayout()
    {
        // Built from an existing path, so it opens the sample rather than creating a new image.
        twdev::DeviceImage img(m_sample);
        QVERIFY(img.IsValid());
        QVERIFY(img.IsAttached());
        // QVERIFY2 names the first path that is missing on the host.
        for (const char* path : {"/DCIM/100APPLE/IMG_0001.JPG", "/PhotoData/Sync/100SYNCD/IMG_0201.JPG", "/Downloads",
                                 "/general_storage", "/iTunes_Control/Sync/Media", "/PhotoData/Mutations/DCIM",
                                 "/Books/Purchases/Purchases.plist", "/iTunes_Control/iTunes/MediaLibrary.sqlitedb"})
            QVERIFY2(QFileInfo::exists(img.HostPath(path)), path);
        // Loading the file shows it decodes as an image, not just that a file with that name
        // exists.
        QImage photo(img.HostPath("/DCIM/100APPLE/IMG_0001.JPG"));
        QVERIFY(!photo.isNull());
        // 150 × 1024 × 1024 = 157286400 bytes.
        QCOMPARE(QFileInfo(img.HostPath("/DCIM/100APPLE/IMG_0007.MOV")).size(), 150LL * 1024 * 1024);
        QVERIFY(img.HasApp("com.example.wordpuzzle"));
        QVERIFY(img.HasApp("com.apple.calculator"));
        QVERIFY(QFileInfo(img.ContainerPath("com.example.wordpuzzle", "/Documents/save-1.dat")).isFile());
        // Every book of the purchase list has a metadata list with its size.
        QFile purchases(img.HostPath("/Books/Purchases/Purchases.plist"));
        QVERIFY(purchases.open(QIODevice::ReadOnly));
        // Each entry in Books names, under "Path", its folder beneath /Books/Purchases, where its
        // metadata list lives.
        const QVariantList books = twdev::FromPlist(purchases.readAll()).toMap()["Books"].toList();
        QCOMPARE(books.size(), 3);
        for (const QVariant& b : books) {
            QFile meta(img.HostPath("/Books/Purchases/" + b.toMap()["Path"].toString() + "/iTunesMetadata.plist"));
            QVERIFY(meta.open(QIODevice::ReadOnly));
            QVERIFY(twdev::FromPlist(meta.readAll()).toMap()["book-info"].toMap()["file-size"].toLongLong() > 0);
        }
        // Without --fresh the image is kept as it is.
        QFile marker(img.HostPath("/keep.me"));
        // The marker is created empty and closed. Its survival shows that a rerun without --fresh
        // keeps existing content.
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QProcess proc;
        // absolutePath() of the sample is the folder that holds it, the same devices folder that
        // initTestCase passed.
        proc.start(QString::fromStdString(twreg::ExecutableDir()) + "tw-make-sample-device", {QFileInfo(m_sample).absolutePath()});
        QVERIFY(proc.waitForFinished(twtest::kEventMs));
        QCOMPARE(proc.exitCode(), 0);
        QVERIFY(QFileInfo::exists(img.HostPath("/keep.me")));
        // An unknown option must exit with code 2, not 0 or a crash.
        proc.start(QString::fromStdString(twreg::ExecutableDir()) + "tw-make-sample-device", {"--bogus"});
        QVERIFY(proc.waitForFinished(twtest::kEventMs));
        QCOMPARE(proc.exitCode(), 2);
    }

    // Each row gives a file relative to the sample image folder (media under fs, the others under
    // domains/HomeDomain), a query, and the exact row count expected.
    void sampleDatabases_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("rows");
        const QString media = "fs/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
        // The left join keeps an item that has no artist row. An extra artist row for an item
        // would add a row and break the count of 5.
        QTest::newRow("media items") << media
                                     << "select item_extra.title,item_extra.file_size,item_extra.media_kind,item_extra.total_time_ms,"
                                        "item_extra.item_pid,item_artist.item_artist,item_extra.location from item_extra left join "
                                        "item_artist on item_extra.item_pid=item_artist.representative_item_pid"
                                     << 5;
        // Exactly one base location must resolve for item 1004.
        QTest::newRow("media location") << media
                                        << "select base_location.path from base_location left join item on "
                                           "item.base_location_id=base_location.base_location_id where item.item_pid=1004"
                                        << 1;
        QTest::newRow("contacts") << "domains/HomeDomain/Library/AddressBook/AddressBook.sqlitedb"
                                  << "select DISTINCT Rowid, first, Department,DisplayName,firstPhonetic,jobTitle,organization,middle,"
                                     "middlePhonetic,CreationDate,Last,Note,Nickname,prefix, suffix, Birthday from abperson "
                                  << 5;
        QTest::newRow("contact values") << "domains/HomeDomain/Library/AddressBook/AddressBook.sqlitedb"
                                        << "select property,label,value, UID from abmultivalue where record_id = 1" << 4;
        QTest::newRow("contact images") << "domains/HomeDomain/Library/AddressBook/AddressBookImages.sqlitedb"
                                        << "select record_id, data from ABFullSizeImage" << 2;
        QTest::newRow("messages") << "domains/HomeDomain/Library/SMS/sms.db"
                                  << "select message.ROWID,message.text,message.date,message.handle_id,handle.id,is_from_me from "
                                     "message left join handle on message.handle_id=handle.ROWID"
                                  << 15;
        QTest::newRow("group chats") << "domains/HomeDomain/Library/SMS/sms.db"
                                     << "select ROWID from chat where style = 43 and display_name is not null" << 2;
        QTest::newRow("calls") << "domains/HomeDomain/Library/CallHistoryDB/CallHistory.storedata"
                               << "select ZADDRESS,ZDATE,ZDURATION,ZORIGINATED,ZCALLTYPE,ZLOCATION from ZCALLRECORD" << 5;
        QTest::newRow("notes") << "domains/HomeDomain/Library/Notes/notes.sqlite"
                               << "select ZTITLE,ZSUMMARY,ZMODIFICATIONDATE,ZCREATIONDATE,ZCONTENT from znote LEFT JOIN ZNOTEBODY "
                                  "ON ZNOTE.Z_PK = ZNOTEBODY.Z_PK"
                               << 3;
        QTest::newRow("bookmarks") << "domains/HomeDomain/Library/Safari/Bookmarks.db" << "select TITLE,URL,id, parent,type from bookmarks"
                                   << 7;
        QTest::newRow("calendar") << "domains/HomeDomain/Library/Calendar/Calendar.sqlitedb"
                                  << "select summary,location.title as location,description,start_date,end_date,start_tz,all_day,"
                                     "calendar_id,supported_entity_types from calendaritem left join location on "
                                     "calendaritem.[location_id]=location.rowid left join Calendar on "
                                     "calendaritem.[calendar_id]=calendar.rowid where supported_entity_types !=8"
                                  << 4;
    }
    void sampleDatabases()
    {
        QFETCH(QString, file);
        QFETCH(QString, sql);
        QFETCH(int, rows);
        // A missing table or column yields -1, so a schema mismatch shows up as -1 against the
        // expected count.
        QCOMPARE(Rows(m_sample + "/" + file, sql.toUtf8().constData()), rows);
    }
};

QTEST_GUILESS_MAIN(TestDeviceImage)
#include "tst_devimage.moc"
