// A QString's buffer freed inside Qt as its last owner lets go of it. Qt's
// reference count, whose atomics inside Qt the sanitizer does not see,
// orders every other owner's use of the buffer before that free; it orders
// nothing for a thread that reads the characters of a string it holds no
// reference to. Run under ThreadSanitizer, each case either must be
// reported or must not.
//
//   reassigned (the default) a thread of ours reads the characters of a
//              string while the main thread assigns the string another
//              value, which frees the buffer inside Qt: reported
//   owners     the thread holds a copy of its own, which Qt reads for it,
//              and lets go of it before the main thread's assignment frees
//              the buffer as its last owner: ordered
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

QString g_text;  // unguarded on purpose

// Relaxed: orders nothing for the sanitizer.
std::atomic<bool> g_read{false};

int __attribute__((noinline)) ReadText()
{
    int sum = 0;
    const QChar* chars = g_text.constData();
    for (int i = 0; i < 1000; ++i)
        sum += chars[i].unicode();
    return sum;
}

int __attribute__((noinline)) ReadOwnCopy(QString copy)
{
    QString joined;
    joined.append(copy);  // Qt copies the characters
    copy = QString();     // this owner lets go
    return joined.size();
}

void __attribute__((noinline)) ReassignText()
{
    const QString other = QStringLiteral("another value");
    g_text = other;  // the old buffer's last owner: freed inside Qt
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "reassigned";
    const bool owners = std::strcmp(mode, "owners") == 0;
    if (!owners && std::strcmp(mode, "reassigned") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    g_text = QString(1000, QLatin1Char('x'));
    int seen = 0;
    std::thread reader([&seen, owners](QString copy) {
        seen = owners ? ReadOwnCopy(std::move(copy)) : ReadText();
        g_read.store(true, std::memory_order_relaxed);
    }, owners ? g_text : QString());
    while (!g_read.load(std::memory_order_relaxed))
        std::this_thread::yield();
    ReassignText();
    reader.join();
    std::printf("read %d\n", seen);
    return 0;
}
