// One property list of a hostile or a real shape, read by one of the
// program's readers in this process:
//   bench_readers <reader> <shape> [bytes]
//   bench_readers --all [bytes]     (every pair, each in a process of its own)
// Run it under /usr/bin/time -v for the reader's time and peak memory; the
// list is built at about the given size (the reader's byte bound when none
// is given) before the reader starts, and its own bytes are part of the peak.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <tinyxml.h>

#include "app/BackupTool.h"
#include "backup/BackupReader.h"
#include "backup/ManifestRecord.h"
#include "platform/backuptool/BackupTool.h"
#include "platform/imobiledevice/UsbDevice.h"
#include "tests/support/HostilePlists.h"
#include "workers/PlistDocument.h"

namespace {

// Each shape at about bytes (a little less): its count from the bytes of
// one unit, past the head of the list.
using Shape = std::function<QByteArray(qint64 bytes)>;
int Count(qint64 bytes, int unit)
{
    return int(qMax<qint64>(1, (bytes - 512) / unit));
}
// An array of strings of valueBytes (less their tags), each of unit over
// and over, about bytes in all.
QByteArray TextValues(qint64 bytes, int valueBytes, const QByteArray& unit)
{
    const int count = int(qMax<qint64>(1, bytes / valueBytes));
    const int each = int(qMin<qint64>((bytes - 512) / count, valueBytes) - 17);
    const QByteArray value = "<string>" + unit.repeated(qMax(1, each / unit.size())) + "</string>";
    return twtest::XmlRepeatedPlist(value, count);
}
const QList<QPair<QByteArray, Shape>>& Shapes()
{
    static const QList<QPair<QByteArray, Shape>> shapes = {
        {"attributes", [](qint64 n) { return twtest::XmlAttributesPlist(Count(n, 12), false); }},
        {"plist-attributes", [](qint64 n) { return twtest::XmlAttributesPlist(Count(n, 12), true); }},
        {"elements", [](qint64 n) { return twtest::XmlRepeatedPlist("<true/>", Count(n, 7)); }},
        {"comments", [](qint64 n) { return twtest::XmlRepeatedPlist("<!---->", Count(n, 7)); }},
        {"instructions", [](qint64 n) { return twtest::XmlRepeatedPlist("<?a?>", Count(n, 5)); }},
        {"integers", [](qint64 n) { return twtest::WideBinaryPlist(qMin(Count(n, 13), 65000), false); }},
        {"references", [](qint64 n) { return twtest::WideBinaryPlist(qMin(Count(n, 4), 65000), true); }},
        {"xml-integers", [](qint64 n) { return twtest::XmlRepeatedPlist("<integer>1</integer>", Count(n, 20)); }},
        {"books", [](qint64 n) { return twtest::BooksList(Count(n, 950)); }},
        // Character references against plain text of the same size, in
        // values as long as a reply's may be and in short ones: libplist
        // moves the rest of a value for each reference it reads.
        {"references", [](qint64 n) { return TextValues(n, 1 << 20, "&lt;"); }},
        {"plain-text", [](qint64 n) { return TextValues(n, 1 << 20, "a"); }},
        {"short-references", [](qint64 n) { return TextValues(n, 256, "&lt;"); }},
        {"short-plain-text", [](qint64 n) { return TextValues(n, 256, "a"); }},
    };
    return shapes;
}

struct Reader {
    const char* name;
    qint64 bytes;  // its byte bound
    std::function<void(const QByteArray& list, const QString& folder)> read;
};

const QList<Reader>& Readers()
{
    static const QList<Reader> readers = {
        {"gate", qint64(twplist::kReply.bytes),
         [](const QByteArray& list, const QString&) {
             twplist::Check(list.constData(), size_t(list.size()));
         }},
        // A phone's reply, as libimobiledevice parses it and the real-device
        // library converts it.
        {"reply", qint64(twplist::kReply.bytes),
         [](const QByteArray& list, const QString&) {
             plist_t node = nullptr;
             plist_from_memory(list.constData(), uint32_t(list.size()), &node);
             if (!node) return;
             CFTypeRef value = twusb::ToCF(node);
             plist_free(node);
             if (value) CFRelease(value);
         }},
        {"tool-restore-list", qint64(twplist::kRestoreList.bytes),
         [](const QByteArray& list, const QString& folder) {
             QFile f(folder + '/' + QLatin1String(tw::kRestoreListName));
             if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size()) return;
             f.close();
             twbackup::RestoreList read;
             int code = 0;
             twbackup::ReadRestoreList(folder, &read, &code);
         }},
        {"tool-backup-file", qint64(twplist::kBackupFile.bytes),
         [](const QByteArray& list, const QString&) {
             bool ok = false;
             twbackup::ParsePlist(list, &ok, twplist::kBackupFile);
         }},
        {"window-info", qint64(twplist::kBackupFile.bytes),
         [](const QByteArray& list, const QString& folder) {
             QFile f(folder + "/Info.plist");
             if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size()) return;
             f.close();
             CBackupReader reader;
             QString name, date, serial, version, type;
             reader.ReadInfoPlist(folder, name, date, serial, version, type);
         }},
        {"contacts-record", qint64(twplist::kManifestRecord.bytes),
         [](const QByteArray& list, const QString&) {
             bool ok = false;
             twplist::Refusal refusal = twplist::Refusal::None;
             twbackup::UpdatedFileBlob(list, 4096, QByteArray(20, '\x01'), &ok, &refusal);
         }},
        {"books", amd::plist::kMaxBytes,
         [](const QByteArray& list, const QString& folder) {
             QFile f(folder + "/Books_Purchases.plist");
             if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size()) return;
             f.close();
             TiXmlDocument doc;
             QString error;
             amd::plist::Load(f.fileName(), &doc, &error);
         }},
    };
    return readers;
}

}  // namespace

int main(int argc, char** argv)
{
    // The window's reader needs an application, never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Without a runtime folder Qt makes one in the temporary folder and
    // leaves it: the bench keeps its own (its runs of each reader share
    // it) and removes it at the end.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == "--all") {
        // Every reader with every shape, each in a process of its own.
        bool ok = true;
        for (const Reader& r : Readers())
            for (const auto& s : Shapes()) {
                QStringList run{QString::fromLatin1(r.name), QString::fromLatin1(s.first)};
                if (args.size() > 2) run << args[2];
                QElapsedTimer clock;
                clock.start();
                const int rc = QProcess::execute(app.applicationFilePath(), run);
                std::printf("%-20s %-20s %6lld ms%s\n", r.name, s.first.constData(), clock.elapsed(),
                            rc == 0 ? "" : " FAILED");
                ok = ok && rc == 0;
            }
        return ok ? 0 : 1;
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_readers <reader> <shape> [bytes] | --all [bytes]\n");
        return 2;
    }
    const Reader* reader = nullptr;
    for (const Reader& r : Readers())
        if (args[1] == QLatin1String(r.name)) reader = &r;
    const Shape* shape = nullptr;
    for (const auto& s : Shapes())
        if (args[2] == QLatin1String(s.first)) shape = &s.second;
    if (!reader || !shape) {
        std::fprintf(stderr, "no such reader or shape\n");
        return 2;
    }
    const qint64 bytes = args.size() > 3 ? args[3].toLongLong() : reader->bytes;
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    const QByteArray list = (*shape)(bytes);
    QElapsedTimer clock;
    clock.start();
    reader->read(list, folder.path());
    std::printf("%s %s: %d bytes read in %lld ms\n", reader->name, args[2].toLatin1().constData(), list.size(),
                clock.elapsed());
    std::fflush(stdout);
    return 0;
}
