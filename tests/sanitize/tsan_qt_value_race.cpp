// Two threads of ours touch one Qt value without a lock: the bytes move
// inside Qt (its copies), but the value and the race are ours. Run under
// ThreadSanitizer each case must be reported, with our own functions on
// both sides: the filter for Qt's own reports may not take an access for
// Qt's because the copy that made it ran inside Qt.
//
//   string-append   (the default) two threads append to one QString
//   bytes-copy      one thread appends to a QByteArray, another copies it
//
// Both accesses of each race are made inside Qt (its memcpy of the
// characters), called by our code on a value of ours: nothing of ours
// touches the value's memory itself, so only the rule that tells such a
// copy ours can bring the report. The value's room is reserved before the
// threads start and every round starts it anew from its first byte: Qt
// never moves or frees the buffer, so the race can only ever write and
// read the same bytes, and cannot crash before it is reported. The
// threads meet before their rounds so that they overlap; the report does
// not depend on it (the checker orders by synchronisation, not time).
#include <QByteArray>
#include <QString>

#include "MeetTheOtherThread.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kRounds = 200;
constexpr int kRoom = 1 << 16;  // far above what the rounds can ever reach

QString g_text;      // unguarded on purpose
QByteArray g_bytes;  // unguarded on purpose

void __attribute__((noinline)) AppendToSharedText()
{
    const QString piece = QStringLiteral("sixteen letters.");
    for (int i = 0; i < kRounds; ++i) {
        g_text.resize(0);  // keeps the reserved room
        g_text.append(piece);
    }
}

void __attribute__((noinline)) AppendToSharedBytes()
{
    const QByteArray piece(64, 'b');
    for (int i = 0; i < kRounds; ++i) {
        g_bytes.resize(0);  // keeps the reserved room
        g_bytes.append(piece);
    }
}

int __attribute__((noinline)) CopySharedBytes()
{
    int total = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A copy of its own bytes: Qt reads them all, whatever size it
        // sees at that moment (between nothing and a few pieces).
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
    MeetTheOtherThread();
    AppendToSharedText();
}

void __attribute__((noinline)) BytesThread()
{
    MeetTheOtherThread();
    AppendToSharedBytes();
}

void __attribute__((noinline)) CopyThread()
{
    MeetTheOtherThread();
    std::printf("copied %d\n", CopySharedBytes());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "string-append";
    if (std::strcmp(mode, "string-append") == 0) {
        g_text.reserve(kRoom);
        std::thread a(TextThread);
        std::thread b(TextThread);
        a.join();
        b.join();
    } else if (std::strcmp(mode, "bytes-copy") == 0) {
        g_bytes.reserve(kRoom);
        g_bytes.append(QByteArray(64, 'a'));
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
