// A race between two threads of ours, both started by QThread. Run under
// ThreadSanitizer it must be reported: the filter for Qt's own reports may
// not hide it.
#include <QThread>

namespace {

int g_counter = 0;  // unguarded on purpose

class Bump : public QThread {
    void run() override
    {
        for (int i = 0; i < 1000; ++i)
            ++g_counter;
    }
};

}  // namespace

int main()
{
    Bump a, b;
    a.start();
    b.start();
    a.wait();
    b.wait();
    return g_counter > 0 ? 0 : 1;
}
