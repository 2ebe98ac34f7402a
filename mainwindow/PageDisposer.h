#pragma once
// What a page gives up (a big phone's table cells, tree items and records:
// hundreds of thousands of small blocks) is taken off the page at once and
// freed a few milliseconds at a time between the window's events, on the
// window's own thread: the blocks were made there or beside it, and freeing
// them on another thread would contend with the window for the heap's lock,
// which on a busy machine keeps the window waiting longer than freeing them
// does. Once everything handed over is freed, the window's thread gives the
// heap's free pages back itself, between two of its events, when no work
// beside the window is taking memory: no other thread ever walks the heap
// holding the lock the window needs.

#include "backup/Disposal.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QTableWidget;
class QTableWidgetItem;
class QTreeWidget;

namespace amd {

class CPageDisposer : public QObject, public tw::IDisposal {
public:
    explicit CPageDisposer(QObject* parent = nullptr);
    // Frees at once whatever is still waiting.
    ~CPageDisposer() override;
    CPageDisposer(const CPageDisposer&) = delete;
    CPageDisposer& operator=(const CPageDisposer&) = delete;

    // Empties table: its cells are taken off it (its view told once) and
    // freed later. The table keeps its columns, widths and sorting.
    void TakeRows(QTableWidget* table);
    void TakeRows(std::initializer_list<QTableWidget*> tables)
    {
        for (QTableWidget* table : tables)
            TakeRows(table);
    }
    // The same for every item of a tree.
    void TakeItems(QTreeWidget* tree);
    // The records of list, which is left empty.
    template <typename T>
    void TakeRecords(QList<T*>* list)
    {
        if (!list || list->isEmpty())
            return;
        auto records = std::make_shared<QList<T*>>();
        records->swap(*list);
        Add(records->size(), [records](int i) { delete records->at(i); });
    }
    // count items, each freed by free(i), in order.
    void Add(int count, std::function<void(int)> free) override;
    // Something to let go of at once when its turn comes (a map of lists).
    void AddOne(std::function<void()> free) { Add(1, [free](int) { free(); }); }
    bool OnItsThread() const override;

    // While busy() holds, work beside the window is taking memory of the
    // heap (a scan, a read): the heap is given back once it has ended.
    void SetBusy(std::function<bool()> busy) { m_fnBusy = std::move(busy); }

    // Everything handed over has been freed, and the heap's pages given back.
    bool IsIdle();

private:
    struct Batch {
        int count = 0;
        int done = 0;
        std::function<void(int)> free;
    };
    void FreeSlice();
    void ReturnHeap();

    std::deque<Batch> m_batches;
    QTimer m_turn;
    // Gives the heap's free pages back a moment after a run of frees has
    // ended, on this thread.
    QTimer m_return;
    bool m_bFreed = false;  // freed something since the heap was last given back
    std::function<bool()> m_fnBusy;
};

}  // namespace amd
