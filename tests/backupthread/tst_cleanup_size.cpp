// The privacy clean-up's own restore list at the sizes a real phone gives
// it, through the backup tool: a conversation with 20,000 attachments
// deleted end to end, and the list the clean-up writes for 100,000 files
// read whole.

#include "tests/backupthread/CleanUpFixtures.h"

#include "app/BackupTool.h"

#include <QDir>
#include <QtTest>

using namespace twtest;

namespace {

QString AttachmentPath(int i)
{
    // Spread over folders as a phone spreads them.
    return QString::asprintf("Library/SMS/Attachments/%02x/%02d/IMG_%d.JPG", i % 256, i % 100, i);
}

}  // namespace

class TestCleanUpSize : public QObject {
    Q_OBJECT

private slots:
    void conversationWithManyAttachments();
    void restoreListForAHundredThousandFiles();
};

// Anna's conversation holds 20,000 photos: deleting it removes every one of
// them from the device, through the one restore list the clean-up writes
// (a removal for each, some 5 MB and 140,000 values).
void TestCleanUpSize::conversationWithManyAttachments()
{
    constexpr int kPhotos = 20000;
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    const QString sms = img.DomainFilePath("HomeDomain", "Library/SMS/sms.db");
    QVERIFY(ExecSql(sms, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kPhotos)
                             + ") INSERT INTO message (ROWID, guid, text, date, handle_id, is_from_me) "
                               "SELECT 1000 + i, 'p' || i, 'photo ' || i, 500001000 + i, 1, 0 FROM n;"
                               "INSERT INTO chat_message_join SELECT 1, ROWID FROM message WHERE ROWID > 1000;"
                               "INSERT INTO attachment (ROWID, guid, filename) SELECT ROWID, 'a' || ROWID, "
                               "'~/Library/SMS/Attachments/' || printf('%02x/%02d', (ROWID - 1000) % 256, (ROWID - 1000) % 100) "
                               "|| '/IMG_' || (ROWID - 1000) || '.JPG' FROM message WHERE ROWID > 1000;"
                               "INSERT INTO message_attachment_join SELECT ROWID, ROWID FROM message WHERE ROWID > 1000;"));
    // Written plainly: the image's own writes sync every file, which for
    // 20,000 of them takes a busy disk a minute.
    for (int i = 1; i <= kPhotos; ++i) {
        const QString path = img.DomainFilePath("MediaDomain", AttachmentPath(i));
        QFile photo(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()) && photo.open(QIODevice::WriteOnly));
        QVERIFY(photo.write("photo " + QByteArray::number(i)) > 0);
    }
    QVERIFY(img.Attach());
    const QString scanned = MakeBackup(env, img);
    QVERIFY(!scanned.isEmpty());
    Scan scan(scanned, "12.4.1");
    QVERIFY(Scan::Tick(scan.messages, 1, "+15550101"));

    // Far above any machine's time for a backup and a restore of 20,000
    // files, and short of the function's own limit.
    const CleanUpRun run = RunCleanUp(scanned, img.UniqueDeviceId(), scan.Selection(), ToolPath(), 540000);
    QVERIFY2(run.result == CPrivacyCleanUpThread::Result::Success, qPrintable(run.error));
    QCOMPARE(run.left, QStringList());
    QStringList kept;
    for (int i = 1; i <= kPhotos; ++i)
        if (QFileInfo::exists(img.DomainFilePath("MediaDomain", AttachmentPath(i)))) kept << AttachmentPath(i);
    QVERIFY2(kept.isEmpty(), qPrintable(QString("%1 photos are still on the device, %2 first").arg(kept.size()).arg(kept.value(0))));
    QCOMPARE(Column(sms, "select count(*) from attachment"), QStringList{"0"});
    // Anna's message in the group chat and Carl's messages stay.
    QCOMPARE(Column(sms, "select ROWID from message where handle_id = 1"), QStringList{"4"});
    QCOMPARE(Column(sms, "select ROWID from message where handle_id = 2 order by ROWID"), (QStringList{"3", "5"}));
}

// The list the clean-up writes for a phone with 100,000 attachments (some
// 30 MB, 700,000 values) is read whole: none of them is on the device any
// more, so the restore has nothing to do, and does it.
void TestCleanUpSize::restoreListForAHundredThousandFiles()
{
    constexpr int kFiles = 100000;
    Env env;
    twdev::DeviceImage img = twdev::DeviceImage::Create(env.devices, "phone");
    img.SetValue("ProductVersion", "12.4.1");
    QVERIFY(MakePrivacyData(img));
    QVERIFY(img.Attach());
    const QString folder = MakeBackup(env, img);
    QVERIFY(!folder.isEmpty());
    QVector<RestoreListEntry> remove;
    remove.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
        remove.append({"MediaDomain", AttachmentPath(i) + "/5F3C2D1E-AB12-4C3D-9E8F-0123456789AB.HEIC",
                       QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1)});
    const QByteArray list = PrivacyRestoreList({}, remove);
    QVERIFY(list.size() > 20 * 1000 * 1000);
    QFile out(folder + "/" + tw::kRestoreListName);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(list) == list.size());
    out.close();
    const QStringList before = ImageState(img.Path());

    const ToolRun r = RunTool({"--restore", "--target", img.UniqueDeviceId(), "--source", folder});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(ImageState(img.Path()), before);
}

QTEST_MAIN(TestCleanUpSize)
#include "tst_cleanup_size.moc"
