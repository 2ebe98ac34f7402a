// Two threads of ours touch one Qt value without a lock: the bytes move
// inside Qt (its copies and reallocations), but the value and the race are
// ours. Run under ThreadSanitizer each case must be reported, with our own
// functions on both sides: the filter for Qt's own reports may not take an
// access for Qt's because the copy that made it ran inside Qt.
//
//   string-append   (the default) two threads append to one QString
//   bytes-copy      one thread appends to a QByteArray, another copies it
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

QString g_text;      // unguarded on purpose
QByteArray g_bytes;  // unguarded on purpose

void __attribute__((noinline)) AppendToSharedText()
{
    const QString piece = QStringLiteral("sixteen letters.");
    for (int i = 0; i < 200; ++i)
        g_text.append(piece);
}

void __attribute__((noinline)) AppendToSharedBytes()
{
    const QByteArray piece(64, 'b');
    for (int i = 0; i < 200; ++i)
        g_bytes.append(piece);
}

int __attribute__((noinline)) CopySharedBytes()
{
    int total = 0;
    for (int i = 0; i < 200; ++i) {
        const QByteArray copy(g_bytes.constData(), g_bytes.size());
        total += copy.size();
    }
    return total;
}

// The threads' own functions. The sanitizer's stack of an access made
// inside Qt shows no frame of Qt's callers but the line that called the
// function calling Qt: these are the lines a report must name.
void __attribute__((noinline)) TextThread()
{
    AppendToSharedText();
}

void __attribute__((noinline)) BytesThread()
{
    AppendToSharedBytes();
}

void __attribute__((noinline)) CopyThread()
{
    std::printf("copied %d\n", CopySharedBytes());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "string-append";
    if (std::strcmp(mode, "string-append") == 0) {
        std::thread a(TextThread);
        std::thread b(TextThread);
        a.join();
        b.join();
    } else if (std::strcmp(mode, "bytes-copy") == 0) {
        g_bytes = QByteArray(64, 'a');
        std::thread a(BytesThread);
        std::thread b(CopyThread);
        a.join();
        b.join();
    } else {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    return 0;
}
