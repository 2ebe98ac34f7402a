#include "mainwindow/PageDisposer.h"

#include "backup/ReaderSupport.h"

#include <QElapsedTimer>
#include <QTableWidget>
#include <QThread>
#include <QTreeWidget>

namespace amd {

namespace {

// A slice of the window's time: short enough for its timers and input to
// come in between, long enough for the slices of a big phone to be few.
constexpr qint64 kSliceMs = 4;
constexpr int kCheckEvery = 64;
// The heap is given back this long after the last slice, when the window
// has turned its other events; again this much later while work beside
// the window still takes memory.
constexpr int kReturnAfterMs = 50;
constexpr int kReturnRetryMs = 250;

}  // namespace

CPageDisposer::CPageDisposer(QObject* parent) : QObject(parent)
{
    m_turn.setSingleShot(true);
    m_turn.setTimerType(Qt::PreciseTimer);
    // A timer, not a posted event: a stream of posted events would keep the
    // window's own timers from their turns.
    m_turn.setInterval(1);
    connect(&m_turn, &QTimer::timeout, this, [this] { FreeSlice(); });
    m_return.setSingleShot(true);
    connect(&m_return, &QTimer::timeout, this, [this] { ReturnHeap(); });
}

CPageDisposer::~CPageDisposer()
{
    for (Batch& batch : m_batches)
        while (batch.done < batch.count)
            batch.free(batch.done++);
    m_batches.clear();
}

void CPageDisposer::TakeRows(QTableWidget* table)
{
    if (!table || table->rowCount() == 0)
        return;
    auto cells = std::make_shared<std::vector<QTableWidgetItem*>>();
    const int rows = table->rowCount();
    const int columns = table->columnCount();
    cells->reserve(size_t(rows) * size_t(columns));
    // The cells are taken as the removal of the rows is announced, after
    // whoever watches the table has seen the rows whole, and before the
    // table would free them itself. Each cell taken alone would be a change
    // for the view: the removal tells it once.
    QAbstractItemModel* model = table->model();
    const QMetaObject::Connection taking =
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, [&] {
            const bool wasBlocked = model->blockSignals(true);
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    if (QTableWidgetItem* item = table->takeItem(r, c))
                        cells->push_back(item);
            model->blockSignals(wasBlocked);
        });
    table->setRowCount(0);
    QObject::disconnect(taking);
    Add(int(cells->size()), [cells](int i) { delete (*cells)[size_t(i)]; });
}

void CPageDisposer::TakeItems(QTreeWidget* tree)
{
    if (!tree || tree->topLevelItemCount() == 0)
        return;
    // Every item on its own, with no parent and no children: each is then
    // freed alone, at no cost to the others.
    auto items = std::make_shared<std::vector<QTreeWidgetItem*>>();
    const QList<QTreeWidgetItem*> top = tree->invisibleRootItem()->takeChildren();
    items->assign(top.begin(), top.end());
    for (size_t i = 0; i < items->size(); ++i) {
        const QList<QTreeWidgetItem*> children = (*items)[i]->takeChildren();
        items->insert(items->end(), children.begin(), children.end());
    }
    Add(int(items->size()), [items](int i) { delete (*items)[size_t(i)]; });
}

void CPageDisposer::Add(int count, std::function<void(int)> free)
{
    if (count <= 0)
        return;
    m_batches.push_back(Batch{count, 0, std::move(free)});
    m_bFreed = true;
    m_return.stop();
    if (!m_turn.isActive())
        m_turn.start();
}

bool CPageDisposer::OnItsThread() const
{
    return QThread::currentThread() == thread();
}

bool CPageDisposer::IsIdle()
{
    return m_batches.empty() && !m_turn.isActive() && !m_bFreed;
}

void CPageDisposer::ReturnHeap()
{
    if (!m_batches.empty() || !m_bFreed)
        return;
    if (m_fnBusy && m_fnBusy()) {
        m_return.start(kReturnRetryMs);
        return;
    }
    m_bFreed = false;
    twbackup::ReturnFreedHeap();
}

void CPageDisposer::FreeSlice()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_batches.empty()) {
        Batch& batch = m_batches.front();
        while (batch.done < batch.count) {
            batch.free(batch.done++);
            if (batch.done % kCheckEvery == 0 && slice.elapsed() >= kSliceMs) {
                m_turn.start();
                return;
            }
        }
        m_batches.pop_front();
        if (slice.elapsed() >= kSliceMs)
            break;
    }
    if (!m_batches.empty()) {
        m_turn.start();
        return;
    }
    // The blocks lay spread among what the program keeps: the heap gives
    // their pages back only when asked, once for the whole run of frees.
    if (m_bFreed)
        m_return.start(kReturnAfterMs);
}

}  // namespace amd
