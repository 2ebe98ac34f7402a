// Shared by the tests of the privacy clean-up: a scan of a backup into the
// page's tables, where rows are ticked, and a clean-up run to its end.
#pragma once

#include "tests/support/Waits.h"
#include "app/BackupTool.h"
#include "backup/BackupReader.h"
#include "backup/PrivacyCleanUpThread.h"
#include "tests/backuptool/BackupFixtures.h"

#include <QTableWidget>
#include <QtTest>

namespace twtest {

// Counts a thread's end signals on the GUI thread, as the main window gets them.
struct Ends : QObject {
    int finished = 0;
    int failed = 0;
};

// Backs the device up with the tool (sub-folder layout) and returns the folder.
inline QString MakeBackup(Env& env, twdev::DeviceImage& img)
{
    const QString root = env.DriveRoot() + "/b/";
    if (RunTool({"-b", "-q", root, "--target", img.UniqueDeviceId()}).exitCode != 0) return QString();
    return root + img.UniqueDeviceId();
}

// A scan: the backup read into the page's tables, where rows are ticked by
// what they show.
struct Scan {
    CBackupReader reader;
    QTableWidget contacts{0, 3}, messages{0, 4}, attachments{0, 2}, safari{0, 2}, calls{0, 6};
    Scan(const QString& folder, const QString& version)
    {
        reader.CheckIosVersion(version);
        reader.ReadManifest(folder, &safari, &attachments);
        reader.ReadContacts(folder, &contacts, nullptr);
        reader.ReadMessages(folder, &messages, version, nullptr);
        reader.ReadCallHistory(folder, &calls, nullptr);
    }
    // Ticks the rows whose column shows text; false when there is none.
    static bool Tick(QTableWidget& table, int column, const QString& text)
    {
        bool found = false;
        for (int r = 0; r < table.rowCount(); ++r)
            if (table.item(r, column) && table.item(r, column)->text().trimmed() == text) {
                table.item(r, 0)->setCheckState(Qt::Checked);
                found = true;
            }
        return found;
    }
    bool TickCall(qint64 rowId)
    {
        const QVector<PRCallHistoryNode*> list = reader.GetCallHistoryList();
        for (int r = 0; r < list.size(); ++r)
            if (list[r]->GetRowId() == rowId) {
                calls.item(r, 0)->setCheckState(Qt::Checked);
                return true;
            }
        return false;
    }
    PrivacyCleanUpSelection Selection()
    {
        CPrivacyCleanUpThread thread;
        thread.SetBackupReader(&reader);
        thread.SetTables(&contacts, &messages, &attachments, &safari, &calls);
        return thread.GetSelection();
    }
};

// How a clean-up ended.
struct CleanUpRun {
    int finished = 0;
    int failed = 0;
    CPrivacyCleanUpThread::Result result = CPrivacyCleanUpThread::Result::NotRun;
    QStringList left;
    QString error;
};

// Runs a clean-up of selection on the device id, whose scan read the
// backup scanned, with the backup tool at tool, and waits up to waitMs for
// its end.
inline CleanUpRun RunCleanUp(const QString& scanned, const QString& id, const PrivacyCleanUpSelection& selection,
                             const QString& tool = ToolPath(), int waitMs = 120000)
{
    Ends ends;
    auto* thread = new CPrivacyCleanUpThread(&ends);
    QObject::connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, &ends, [&ends] { ++ends.finished; });
    QObject::connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, &ends, [&ends] { ++ends.failed; });
    thread->SetBackupFolder(scanned);
    thread->SetRestoreToolPath(tool);
    thread->SetDeviceId(id);
    thread->SetSelection(selection);
    thread->start(QThread::InheritPriority);
    CleanUpRun run;
    (void)QTest::qWaitFor([&] { return ends.finished + ends.failed > 0; }, waitMs);
    thread->wait(twtest::kEventMs);
    QCoreApplication::sendPostedEvents();  // whatever the ended thread still sent
    run.finished = ends.finished;
    run.failed = ends.failed;
    run.result = thread->GetResult();
    run.left = thread->GetRecordsLeft();
    run.error = thread->GetErrorText();
    return run;
}

// A clean-up started on its own thread, its end counted as the window
// counts it.
struct StartedCleanUp {
    Ends ends;
    CPrivacyCleanUpThread* thread = new CPrivacyCleanUpThread(&ends);
    StartedCleanUp(const QString& scanned, const QString& id, const PrivacyCleanUpSelection& selection)
    {
        QObject::connect(thread, &CPrivacyCleanUpThread::signalPrivacyCleanUpFinish, &ends, [this] { ++ends.finished; });
        QObject::connect(thread, &CPrivacyCleanUpThread::signaleTurnOffFindMyPhone, &ends, [this] { ++ends.failed; });
        thread->SetBackupFolder(scanned);
        thread->SetRestoreToolPath(ToolPath());
        thread->SetDeviceId(id);
        thread->SetSelection(selection);
        thread->start();
    }
    bool Ended() { return QTest::qWaitFor([&] { return ends.finished + ends.failed > 0; }, twtest::kEventMs) && thread->wait(twtest::kEventMs); }
};

// A backup tool of the test's own in dir, under the tool's name: it runs
// the real one and, after a backup that worked, the shell commands
// afterBackup, which find the backup at "$root$id" (the root the program
// names ends with "/"). False when it cannot be written.
inline bool WriteWrappingTool(const QString& dir, const QString& afterBackup)
{
    QDir().mkpath(dir);
    QFile f(dir + "/" + QLatin1String(tw::kBackupToolName));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QString("#!/bin/sh\n"
                    "'%1' \"$@\" || exit $?\n"
                    "prev=; root=; id=; backup=\n"
                    "for a in \"$@\"; do\n"
                    "  case \"$prev\" in -q|--root) root=$a ;; --target) id=$a ;; esac\n"
                    "  case \"$a\" in -b|--backup) backup=1 ;; esac\n"
                    "  prev=$a\n"
                    "done\n"
                    "[ -n \"$backup\" ] || exit 0\n")
                .arg(ToolPath())
                .toUtf8()
            + afterBackup.toUtf8() + '\n');
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Makes the registry file name the backup tool in dir in place of the
// build's; false when the registry names another.
inline bool UseToolIn(const QString& registry, const QString& dir)
{
    QFile ini(registry);
    if (!ini.open(QIODevice::ReadOnly)) return false;
    QByteArray text = ini.readAll();
    ini.close();
    const QByteArray before = "InstallDir=" + QString::fromStdString(twreg::ExecutableDir()).toUtf8() + '\n';
    if (!text.contains(before) || !ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    ini.write(text.replace(before, "InstallDir=" + dir.toUtf8() + "/\n"));
    ini.close();
    twreg::Reload();
    return true;
}

}  // namespace twtest
