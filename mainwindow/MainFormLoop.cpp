// The export and remove loop that every page of the window shares.

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormIncludes.h"
#include "mainwindow/EventPump.h"
#include "device/LocalFile.h"
#include "workers/DeviceWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace amd {

namespace {

// The rows whose index-column item is selected, taken once: asking each
// item costs a walk over every selection range, and a user who picked many
// rows one by one leaves as many ranges.
class SelectedRows {
public:
    SelectedRows(QTableWidget* table, int indexColumn)
        : m_table(table)
        , m_column(indexColumn)
        , m_rows(size_t(qMax(0, table->rowCount())), false)
    {
        const QItemSelectionModel* model = table->selectionModel();
        if (!model)
            return;
        for (const QItemSelectionRange& range : model->selection()) {
            if (range.parent().isValid() || indexColumn < range.left() || indexColumn > range.right())
                continue;
            for (int row = qMax(0, range.top()); row <= range.bottom() && row < int(m_rows.size()); ++row)
                m_rows[size_t(row)] = true;
        }
    }
    bool Contains(int row) const
    {
        if (row < 0 || row >= int(m_rows.size()) || !m_rows[size_t(row)])
            return false;
        const QTableWidgetItem* item = m_table->item(row, m_column);
        return item && (item->flags() & Qt::ItemIsSelectable);
    }

private:
    QTableWidget* m_table;
    int m_column;
    std::vector<bool> m_rows;
};

// Joins a selection of many single rows into runs of rows: the same cells
// stay selected, but a header, which asks for each column whether all its
// rows are selected (each row against every range) whenever it paints, no
// longer takes seconds once the user has picked thousands of rows one by one.
void CompactSelection(QTableWidget* table)
{
    QItemSelectionModel* model = table->selectionModel();
    if (!model)
        return;
    const QItemSelection selection = model->selection();
    if (selection.size() < 64)
        return;
    // Rows by column span (and parent, which a table's items never have).
    std::map<std::pair<int, int>, std::vector<bool>> spans;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent().isValid())
            return;
        std::vector<bool>& rows = spans[{range.left(), range.right()}];
        if (int(rows.size()) <= range.bottom())
            rows.resize(size_t(range.bottom()) + 1, false);
        for (int row = qMax(0, range.top()); row <= range.bottom(); ++row)
            rows[size_t(row)] = true;
    }
    QItemSelection compact;
    for (const auto& span : spans) {
        const std::vector<bool>& rows = span.second;
        for (size_t row = 0; row < rows.size(); ++row) {
            if (!rows[row])
                continue;
            size_t last = row;
            while (last + 1 < rows.size() && rows[last + 1])
                ++last;
            compact.append(QItemSelectionRange(table->model()->index(int(row), span.first.first),
                                               table->model()->index(int(last), span.first.second)));
            row = last;
        }
    }
    if (compact.size() >= selection.size())
        return;
    // The same cells before and after: nobody needs to hear of it. Cleared
    // first, since comparing the two selections costs what is saved here.
    const QSignalBlocker quiet(model);
    model->clearSelection();
    model->select(compact, QItemSelectionModel::Select);
}

// How long the loop waits for a worker that reported done to return from
// its run; the flag is set as the run's last step, so this is only a guard.
constexpr int kWorkerExitWaitMs = 5000;

// The most jobs one run of a worker carries out.
constexpr int kMaxBatch = 256;

} // namespace

bool CMainForm::ConfirmRemove(const QStringList& names, bool bBooks)
{
    if (names.isEmpty())
        return Prompt()->Confirm(this, tr("Tarnwick"), tr("Are you sure you want to remove this file?"));
    // What goes is named: the first few, and how many more.
    constexpr int kNamed = 10;
    QString question = names.size() == 1
                           ? (bBooks ? tr("Are you sure you want to remove this book?")
                                     : tr("Are you sure you want to remove this file?"))
                           : (bBooks ? tr("Are you sure you want to remove these %n books?", nullptr, names.size())
                                     : tr("Are you sure you want to remove these %n files?", nullptr, names.size()));
    for (int i = 0; i < names.size() && i < kNamed; ++i)
        question += QLatin1Char('\n') + names.at(i);
    if (names.size() > kNamed)
        question += QLatin1Char('\n') + tr("and %n more", nullptr, names.size() - kNamed);
    return Prompt()->Confirm(this, tr("Tarnwick"), question);
}

QStringList CMainForm::SelectedNames(QTableWidget* table, int nIndexColumn)
{
    QStringList names;
    const SelectedRows selected(table, nIndexColumn);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->isRowHidden(row) || !selected.Contains(row))
            continue;
        const QTableWidgetItem* item = table->item(row, 0);
        names << (item ? item->text() : QString());
    }
    return names;
}

bool CMainForm::ConfirmRemoval(int nFiles, const QStringList& apps, bool bCountFiles)
{
    if (apps.isEmpty() && !bCountFiles)
        return ConfirmRemove();
    QStringList clauses;
    if (nFiles > 0)
        clauses << (nFiles == 1 ? tr("delete 1 file") : tr("delete %1 files").arg(nFiles));
    if (!apps.isEmpty())
        clauses << (apps.size() == 1 ? tr("uninstall %1 and its data").arg(apps.first())
                                     : tr("uninstall %1 and their data").arg(apps.join(QStringLiteral(", "))));
    QString question = clauses.join(tr(" and ")) + QLatin1Char('?');
    question[0] = question[0].toUpper();
    return Prompt()->Confirm(this, tr("Tarnwick"), question);
}

QList<int> CMainForm::SelectedRecords(QTableWidget* table, int nIndexColumn)
{
    QList<int> records;
    const SelectedRows selected(table, nIndexColumn);
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->isRowHidden(row) || !selected.Contains(row))
            continue;
        bool ok = false;
        const int record = table->item(row, nIndexColumn)->text().toInt(&ok);
        if (ok)
            records << record;
    }
    return records;
}

bool CMainForm::CheckSelection(QTableWidget* table, bool bRemove)
{
    if (!table->selectedItems().isEmpty())
        return true;
    Prompt()->Warn(this, tr("Tarnwick"),
                   bRemove ? tr("Please select desired file to remove.")
                           : tr("Please select desired file(s) to export."));
    return false;
}

void CMainForm::SetProgressBySize(QProgressBar* bar, qint64 nSize)
{
    static const struct {
        qint64 from;
        int value;
    } bands[] = {
        {1073741824LL, 90}, {734003200LL, 70}, {524288000LL, 60}, {367001600LL, 50},
        {209715200LL, 40},  {104857600LL, 30}, {52428800LL, 20},  {5242880LL, 5},
    };
    for (const auto& band : bands) {
        if (nSize >= band.from) {
            bar->setValue(band.value);
            return;
        }
    }
}

QString CMainForm::ChooseExportFolder(const QString& strRelative)
{
    const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The phone may leave while the dialog is open: its page is empty then,
    // and a folder made for its files would stay empty.
    const quint64 generation = m_nPageGeneration;
    const QString chosen = Prompt()->ChooseFolder(this, tr("Open Directory"), start);
    if (chosen.isEmpty() || generation != m_nPageGeneration || m_bClosing)
        return QString();
    // Our folders below the chosen one are made as real folders: a link
    // planted at one of them would lead the export elsewhere. A folder that
    // cannot take a file is named now, before any file is tried, so that
    // nothing is blamed on the phone.
    QString problem;
    if (MakeExportFolder(chosen, strRelative, &problem).isEmpty()) {
        Prompt()->Warn(this, tr("Export"), problem);
        return QString();
    }
    QString target = chosen;
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return target + strRelative;
}

QString CMainForm::ExportFilePath(const QString& folder, const QString& name)
{
    return CheckedJoin(folder, SafePathComponent(name));
}

QString CMainForm::MediaExportName(const QString& title, const QString& devicePath)
{
    const QString leaf = devicePath.mid(devicePath.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? title + leaf.mid(dot) : title;
}

void CMainForm::OpenWaitDialog()
{
    // Each job starts with its own texts, not the last job's.
    m_pWaitOper->SetTitle(QString());
    m_pWaitOper->SetProgress(0);
    m_pWaitOper->show();
}

void CMainForm::CloseWaitDialog()
{
    m_pWaitOper->close();
    m_pWaitOper->SetTitle(QString());
}

bool CMainForm::HasVisibleRows(QTableWidget* table)
{
    for (int row = 0; table && row < table->rowCount(); ++row)
        if (!table->isRowHidden(row))
            return true;
    return false;
}

void CMainForm::ShowTile(QLabel* label, QPushButton* arrow, QProgressBar* bar, qint64 total,
                         std::initializer_list<QTableWidget*> tables)
{
    label->setText(WalkTotalText(label, total));
    if (bar && total <= 0)
        bar->setValue(0);
    bool rows = false;
    for (QTableWidget* table : tables)
        rows = rows || HasVisibleRows(table);
    arrow->setEnabled(rows);
}

namespace {
// Set on a kind's label while its last walk missed a part.
constexpr char kNotAllRead[] = "twNotAllRead";
} // namespace

QString CMainForm::WalkTotalText(QLabel* label, qint64 total)
{
    const bool missed = label && label->property(kNotAllRead).toBool();
    if (total <= 0 && !missed)
        return QString();
    const QString text = CAppHelper::Instance()->SizeText(quint64(qMax<qint64>(total, 0)));
    return missed ? walk::Unread::PartialTotalText(text) : text;
}

namespace {
// Set on a kind's table: what the walk that filled it could not read.
constexpr char kListLacks[] = "twListLacks";
} // namespace

void CMainForm::SetListLacks(QTableWidget* table, const QString& unreadText)
{
    table->setProperty(kListLacks, unreadText.isEmpty() ? QVariant() : QVariant(unreadText));
}

QString CMainForm::ListLacks(const QTableWidget* table)
{
    return table ? table->property(kListLacks).toString() : QString();
}

void CMainForm::ClearWalkTotal(QLabel* label)
{
    label->setProperty(kNotAllRead, QVariant());
    label->setText(QString());
}

void CMainForm::EndWalkTotal(QLabel* label, QProgressBar* bar, qint64 total, bool complete)
{
    label->setProperty(kNotAllRead, !complete);
    if (!complete || total > 0)
        label->setText(WalkTotalText(label, total));
    if (bar && !complete)
        bar->setValue(0);
}

void CMainForm::ReportUnread(const QString& what, const QString& unreadText)
{
    if (unreadText.isEmpty() || m_bClosing || m_bCloseAgreed)
        return;
    // A read cut short by the unplug can end before the window hears of
    // it: the leave, handled next, blanks the page, and the view of no
    // phone says the rest, whichever of the two came first.
    if (PhoneShown() && m_spDeviceEntry && DeviceManager::Instance()->HasLeft(m_spDeviceEntry))
        return;
    if (!PhoneShown() && m_spDeviceEntry) {
        const bool told = !m_unplugTold.owner_before(m_spDeviceEntry) && !m_spDeviceEntry.owner_before(m_unplugTold);
        if (told)
            return;
        m_unplugTold = m_spDeviceEntry;
    }
    const QString text = tr("%1 could not be read in full. %2").arg(what, unreadText);
    std::fprintf(stderr, "Tarnwick: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    Prompt()->Warn(this, tr("Tarnwick"), text);
}

QString CMainForm::LeftPhoneName() const
{
    // A job cut short by the unplug can end before the window hears of it:
    // the device list knows first.
    const bool left = !PhoneShown() || (m_spDeviceEntry && DeviceManager::Instance()->HasLeft(m_spDeviceEntry));
    return left ? m_strDeviceName : QString();
}

void CMainForm::ReportLoopFailures(int nFailed, bool bRemove, bool bApps, const QStringList& notShared, bool bBooks)
{
    const int unanswered = bRemove ? m_nRemovalsUnanswered : 0;
    if (bRemove)
        m_nRemovalsUnanswered = 0;
    // After an agreed close nobody is there to read it.
    if ((nFailed <= 0 && unanswered <= 0) || m_bClosing || m_bCloseAgreed)
        return;
    QString text;
    if (nFailed > 0)
        text = LoopFailureText(nFailed, bRemove, bApps, bBooks);
    if (!notShared.isEmpty())
        text += QStringLiteral("\n") + tr("The iPhone does not share the files of %1 with a computer.")
                                          .arg(notShared.join(QStringLiteral(", ")));
    if (unanswered > 0) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += bApps ? tr("The phone did not answer whether %n app(s) were removed; a new scan shows what is still "
                           "on it.", nullptr, unanswered)
                      : tr("The phone did not answer whether %n file(s) were removed; a new scan shows what is "
                           "still on it.", nullptr, unanswered);
    }
    Prompt()->Warn(this, tr("Tarnwick"), text);
}

QString CMainForm::LoopFailureText(int nFailed, bool bRemove, bool bApps, bool bBooks) const
{
    // Counted in what the rows are: apps, books (each a folder of files),
    // or files.
    if (!m_strLoopPhoneGone.isEmpty()) {
        // Another phone may be shown now: the message names the one that went.
        const QString left = bApps ? (bRemove ? tr("%n app(s) were not removed from it.", nullptr, nFailed)
                                              : tr("%n app(s) were not exported.", nullptr, nFailed))
                           : bBooks ? (bRemove ? tr("%n book(s) were not removed from it.", nullptr, nFailed)
                                               : tr("%n book(s) were not exported.", nullptr, nFailed))
                                    : (bRemove ? tr("%n file(s) were not removed from it.", nullptr, nFailed)
                                               : tr("%n file(s) were not exported.", nullptr, nFailed));
        return tr("%1 was unplugged; %2").arg(m_strLoopPhoneGone, left);
    }
    if (m_bDeviceNotAnswering) {
        // What the user can do about it differs from a failed file: say so.
        const QString left = bApps ? (bRemove ? tr("%n app(s) were not removed.", nullptr, nFailed)
                                              : tr("%n app(s) were not exported.", nullptr, nFailed))
                           : bBooks ? (bRemove ? tr("%n book(s) were not removed.", nullptr, nFailed)
                                               : tr("%n book(s) were not exported.", nullptr, nFailed))
                                    : (bRemove ? tr("%n file(s) were not removed.", nullptr, nFailed)
                                               : tr("%n file(s) were not exported.", nullptr, nFailed));
        return tr("The device stopped answering; %1").arg(left);
    }
    if (bApps)
        return bRemove ? tr("%n app(s) could not be removed from the device.", nullptr, nFailed)
                       : tr("%n app(s) could not be exported.", nullptr, nFailed);
    if (bBooks)
        return bRemove ? tr("%n book(s) could not be removed from the device.", nullptr, nFailed)
                       : tr("%n book(s) could not be exported.", nullptr, nFailed);
    return bRemove ? tr("%n file(s) could not be removed from the device.", nullptr, nFailed)
                   : tr("%n file(s) could not be exported.", nullptr, nFailed);
}

QStringList CMainForm::FailedItemLines(const FileLoopResult& result, bool bRemove)
{
    // Each under the words of its cause: what the phone said is gone, what
    // it refused, what could not be read from it, and what the PC could not
    // take (with why), which the phone still has.
    QStringList lines;
    if (bRemove && !result.failedItems.isEmpty())
        lines << tr("Not removed:") + QLatin1Char('\n') + result.failedItems.join(QLatin1Char('\n'));
    if (!bRemove) {
        const struct {
            PhoneFailure cause;
            QString heading;
        } causes[] = {
            {PhoneFailure::kGone, tr("Missing:")},
            {PhoneFailure::kRefused, tr("Refused by the phone:")},
            {PhoneFailure::kUnread, tr("Could not be read from the phone:")},
        };
        for (const auto& c : causes) {
            QStringList items;
            for (int i = 0; i < result.failedItems.size(); ++i) {
                const PhoneFailure cause = i < result.failedCauses.size() ? PhoneFailure(result.failedCauses.at(i))
                                                                          : PhoneFailure::kUnread;
                if (cause == c.cause)
                    items << result.failedItems.at(i);
            }
            if (!items.isEmpty())
                lines << c.heading + QLatin1Char('\n') + items.join(QLatin1Char('\n'));
        }
    }
    if (!result.pcFailedItems.isEmpty())
        lines << tr("Not written to the PC:") + QLatin1Char('\n') + result.pcFailedItems.join(QLatin1Char('\n'));
    return lines;
}

void CMainForm::ReportLoopResult(const FileLoopResult& result, bool bRemove, bool bApps, bool bBooks)
{
    // A list that lacked part of what it lists (its scan could not read
    // it) is said even when every row it held was exported.
    const QString lacks =
        result.strListLacks.isEmpty() || (result.nProcessed <= 0 && result.nFailed <= 0)
            ? QString()
            : tr("The list lacked what its scan could not read, so that was not exported. %1").arg(result.strListLacks);
    // Files written whole, but with the day of the copy for the phone's time.
    const QString times = result.nTimesNotKept > 0 && !bRemove ? TimesNotKeptText(result.nTimesNotKept) : QString();
    if (m_bClosing || m_bCloseAgreed || (result.nFailed <= 0 && result.strDiskFull.isEmpty())) {
        QStringList said;
        for (const QString& line : {lacks, times})
            if (!line.isEmpty())
                said << line;
        if (!said.isEmpty() && !m_bClosing && !m_bCloseAgreed)
            Prompt()->Warn(this, tr("Tarnwick"), said.join(QLatin1Char('\n')));
        return;
    }
    // A device that stopped answering has words of its own.
    if (m_bDeviceNotAnswering && result.strDiskFull.isEmpty()) {
        ReportLoopFailures(result.nFailed, bRemove, bApps, result.notShared, bBooks);
        return;
    }
    QStringList lines;
    if (!result.strDiskFull.isEmpty())
        lines << result.strDiskFull;
    if (result.nFailed > 0)
        lines << LoopFailureText(result.nFailed, bRemove, bApps, bBooks);
    // The PC side at fault: the folder and why, before the phone's paths.
    if (!result.strPcProblem.isEmpty())
        lines << result.strPcProblem;
    if (!result.notShared.isEmpty())
        lines << tr("The iPhone does not share the files of %1 with a computer.")
                     .arg(result.notShared.join(QStringLiteral(", ")));
    // After a stop the names would be only the first few of what was not
    // done: the count says it.
    if (!result.bStopped)
        lines << FailedItemLines(result, bRemove);
    if (!lacks.isEmpty())
        lines << lacks;
    if (!times.isEmpty())
        lines << times;
    Prompt()->Warn(this, tr("Tarnwick"), lines.join(QLatin1Char('\n')));
}

CMainForm::FileLoopResult CMainForm::RunFileLoop(const FileLoop& loop)
{
    FileLoopResult result;
    QTableWidget* table = loop.pTable;
    CFileOperThreadBase* worker = loop.pWorker;
    // Closing asks first while an export or a removal runs.
    struct ExportCount {
        int* count;
        ExportCount(int* c) : count(c) { if (count) ++*count; }
        ~ExportCount() { if (count) --*count; }
    } running(loop.bRemove ? &m_nRemoveLoops : &m_nExportLoops);
    // An attach inside the loop replaces the page's rows and records; the
    // loop must not go on over them, even though the attach clears m_bStop.
    const quint64 generation = m_nPageGeneration;
    auto mustStop = [&] { return m_bStop || m_bClosing || generation != m_nPageGeneration; };
    // The phone the loop works on: should it leave meanwhile, the message
    // names it.
    struct PhoneWatch {
        CMainForm* form;
        const std::shared_ptr<DeviceEntry> entry;
        const int index;
        const QString name;
        const std::shared_ptr<AfcService> service;
        const bool lostBefore;
        ~PhoneWatch()
        {
            // The window may not have heard of the detach yet: the registry
            // may have, and the phone's file service refused a new
            // connection during the loop.
            const bool gone = form->m_spDeviceEntry != entry || form->m_nDeviceIndex != index ||
                              DeviceManager::Instance()->HasLeft(entry) ||
                              (service && !lostBefore && service->IsDeviceLost());
            if (index >= 0 && gone && form->m_strLoopPhoneGone.isEmpty())
                form->m_strLoopPhoneGone = name;
        }
    } phoneWatch{this, m_spDeviceEntry, m_nDeviceIndex, m_strDeviceName, m_pAfcService,
                 m_pAfcService && m_pAfcService->IsDeviceLost()};

    CompactSelection(table);
    const SelectedRows selected(table, loop.nIndexColumn);
    auto isTarget = [&](int k) { return loop.bAllRows || selected.Contains(k); };
    // n is the count for the progress; targets are the visible rows the
    // action is for. A stop leaves those it has not reached undone, and each
    // of them counts as failed.
    int rows = table->rowCount();
    int n = 0;
    int targets = 0;
    int reached = 0;
    EventPump events;
    for (int k = 0; k < rows; ++k) {
        if (loop.bVisibleCount) {
            events.Pump();
            if (mustStop()) {
                result.bStopped = true;
                for (int r = k; generation == m_nPageGeneration && r < table->rowCount(); ++r)
                    targets += !table->isRowHidden(r) && isTarget(r) ? 1 : 0;
                result.nFailed = targets;
                return result;
            }
            if (k >= table->rowCount())
                break;
            if (table->isRowHidden(k))
                continue;
        }
        if (isTarget(k)) {
            ++n;
            targets += table->isRowHidden(k) ? 0 : 1;
        }
    }

    int done = 0;
    // The calls the phone gave up in the whole loop, whatever service each
    // run opens: past the loop's own bound it ends, as when the phone has
    // given up several calls running.
    const AnswerWatch loopAnswers(m_pAfcService.get());
    // Jobs go to the worker in batches: a run per small file would cost a
    // hand-over and a wake-up of this thread per file, more than the file.
    // A batch grows while its runs end quickly and shrinks when they take
    // long, so that a batch of large files still shows its progress and
    // its names, and the events are handled every kEveryMs meanwhile.
    auto* jobs = qobject_cast<CFileJobThreadBase*>(worker);
    struct Queued {
        int row;
        quint64 size;
        QString name;
    };
    std::vector<Queued> batch;
    int batchLimit = 1;
    if (jobs)
        jobs->ClearBatch();
    // Runs the queued jobs and handles their outcomes; false when the loop
    // must go no further (its rows are gone, the disk is full, the device
    // stopped answering).
    auto runBatch = [&]() -> bool {
        if (batch.empty())
            return true;
        QElapsedTimer took;
        took.start();
        worker->StartRun();
        // The next job may only be set once this run has returned.
        while (!worker->IsDone() && !worker->WaitRun(events.WaitMs()))
            events.Pump();
        worker->WaitRun(kWorkerExitWaitMs);
        const qint64 ms = took.elapsed();
        if (jobs)
            batchLimit = ms < EventPump::kEveryMs / 4 ? qMin(batchLimit * 2, kMaxBatch)
                         : ms > EventPump::kEveryMs   ? qMax(1, batchLimit / 2)
                                                      : batchLimit;
        std::vector<bool> succeeded(batch.size());
        QStringList unnamed;  // failed jobs by name, for a worker that names none
        // Left out for room: what it would take on the disk (the files not
        // written, never the row's size, which for an app is its bundle)
        // is told with the room there is.
        result.nNoRoomBytes += worker->NoRoomBytes();
        result.nTimesNotKept += worker->TimesNotKept();
        for (size_t i = 0; i < batch.size(); ++i) {
            const int rc = jobs ? (jobs->IsDone() ? jobs->JobResult(int(i)) : int(kOperNotRun)) : worker->Result();
            succeeded[i] = jobs ? rc == kOperOk : worker->Succeeded();
            ++result.nProcessed;
            if (succeeded[i])
                continue;
            if (rc == kOperNoRoom)
                ++result.nNoRoom;
            // A folder of files (a book) that could not be placed for room
            // leaves out every file of it: each is counted.
            if (!jobs && !loop.bApps && !loop.bBooks && rc == kOperNoRoom && worker->FailureCount() > 1)
                result.nFailed += worker->FailureCount() - 1;
            // A removal whose answer was cut off (an unplug mid-call) may well
            // have been carried out: its row stays, and it is not called failed.
            if (loop.bRemove && rc == kAFCNotConnected) {
                ++m_nRemovalsUnanswered;
                continue;
            }
            ++result.nFailed;
            // Phones open the containers of few apps; they refuse the others as
            // apps they do not know: named on a line of their own.
            if (loop.bApps && !loop.bRemove && rc == kAMDApplicationNotFoundError)
                result.notShared << batch[i].name;
            else
                unnamed << batch[i].name;
        }
        if (!unnamed.isEmpty()) {
            QStringList items = worker->FailedItems();
            const QList<PhoneFailure> causes = worker->FailedItemCauses();
            QStringList pcItems = worker->PcFailedItems();
            // An app's entries are paths inside its container: each is told
            // with the app it belongs to (one app per run).
            if (loop.bApps && batch.size() == 1)
                for (QStringList* list : {&items, &pcItems})
                    for (QString& item : *list)
                        item = batch.front().name + QStringLiteral(": ") + item;
            const bool named = !items.isEmpty() || !pcItems.isEmpty();
            const QStringList& listed = named ? items : unnamed;
            for (int i = 0; i < listed.size(); ++i) {
                if (result.failedItems.size() < CFileOperThreadBase::kFailedItemsKept && !listed.at(i).isEmpty()) {
                    result.failedItems << listed.at(i);
                    result.failedCauses << int(named && i < causes.size() ? causes.at(i) : PhoneFailure::kUnread);
                }
            }
            for (const QString& item : qAsConst(pcItems))
                if (result.pcFailedItems.size() < CFileOperThreadBase::kFailedItemsKept)
                    result.pcFailedItems << item;
        }
        if (jobs)
            jobs->ClearBatch();
        if (result.strPcProblem.isEmpty())
            result.strPcProblem = worker->PcProblem();
        if (generation != m_nPageGeneration || m_bClosing) {
            // The rows and the total these jobs belonged to are gone.
            result.bStopped = true;
            batch.clear();
            return false;
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            if (succeeded[i] && loop.bRemove) {
                if (loop.fnRemoved)
                    loop.fnRemoved(batch[i].size);
                table->setRowHidden(batch[i].row, true);
            }
        }
        batch.clear();
        if (worker->DeviceStoppedAnswering() || loopAnswers.StoppedAnswering()) {
            // Every file after these would wait as long: the action ends
            // here, and the rows not reached are left undone.
            m_bDeviceNotAnswering = true;
            result.bStopped = true;
            return false;
        }
        return true;
    };
    // What came in before the loop is handled before its first item.
    events.PumpNow();
    for (int k = 0; k < rows; ++k) {
        events.Pump();
        // A device that stopped answering earlier in this action (another
        // table of the same action) is not asked again.
        if (mustStop() || m_bDeviceNotAnswering) {
            result.bStopped = true;
            break;
        }
        if (k >= table->rowCount())
            break;
        if (table->isRowHidden(k))
            continue;
        if (!isTarget(k))
            continue;
        ++reached;
        QTableWidgetItem* indexItem = table->item(k, loop.nIndexColumn);
        bool ok = false;
        const int record = indexItem ? indexItem->text().toInt(&ok) : -1;
        if (!ok)
            continue;

        FileJob job;
        if (!loop.fnSetup(record, job))
            continue;
        if (job.bRefused) {
            ++result.nFailed;
            continue;
        }
        worker->SetExportNames(job.pExportNames);
        if (jobs)
            jobs->AddToBatch();
        batch.push_back({k, job.nSize, job.strName});
        m_pWaitOper->SetProgress(n > 0 ? done * 100 / n : 0);
        if (loop.bShowName)
            m_pWaitOper->SetText(job.strName);
        ++done;
        if (int(batch.size()) >= batchLimit && !runBatch())
            break;
    }
    // The jobs queued when the loop ended run unless a stop ended it.
    if (!result.bStopped)
        runBatch();
    else if (!batch.empty()) {
        // Queued but never run: each is an item the action did not carry out.
        result.nFailed += int(batch.size());
        batch.clear();
        if (jobs)
            jobs->ClearBatch();
    }
    // A stop (a detach, a reset, closing) leaves the rows after it undone:
    // each of them is an item the action did not carry out.
    if (result.bStopped)
        result.nFailed += qMax(0, targets - reached);
    // What fitted was written, in order; the rest is named with the room
    // there is.
    if (result.nNoRoom > 0)
        result.strDiskFull =
            NoRoomText(loop.strTarget.isEmpty() ? QDir::homePath() : loop.strTarget, result.nNoRoomBytes);
    // The run's names live no longer than the loop.
    if (worker->IsIdle())
        worker->SetExportNames(nullptr);
    return result;
}

} // namespace amd
