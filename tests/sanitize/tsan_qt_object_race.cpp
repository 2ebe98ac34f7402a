// Two threads of ours share one Qt object that our code made, without a
// lock: every byte moves inside Qt, through calls of its classes that are
// not values (a buffer device, a painter), but the object and the race are
// ours, as when a reader makes a contact's picture on its own thread and
// the window takes it unordered. Run under ThreadSanitizer each case must be
// reported, with our own functions on both sides: the filter for Qt's own
// reports may not take an access for Qt's because it was made inside a
// class of Qt's.
//
//   buffer   (the default) one thread writes into a QBuffer, another reads
//            the same bytes through a QBuffer of its own
//   image    one thread paints a picture into a QImage (QPainter::drawImage),
//            another copies it (QImage::copy)
//
// Each object gets all its room before the threads start and each round
// starts again from its first byte: Qt never moves or frees the memory, so
// the race can only ever write and read the same bytes and cannot crash
// before it is reported. The threads meet before their rounds so that they
// overlap; the report does not depend on it.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include "MeetTheOtherThread.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kRounds = 100;
constexpr int kBytes = 4096;

QByteArray g_bytes;  // unguarded on purpose
QImage g_image;      // unguarded on purpose

void __attribute__((noinline)) WriteIntoBuffer()
{
    QBuffer buffer(&g_bytes);
    buffer.open(QIODevice::ReadWrite);
    const QByteArray piece(kBytes, 'w');
    for (int i = 0; i < kRounds; ++i) {
        buffer.seek(0);
        buffer.write(piece);
    }
}

int __attribute__((noinline)) ReadFromBuffer()
{
    QBuffer buffer(&g_bytes);
    buffer.open(QIODevice::ReadOnly);
    char out[kBytes];
    int total = 0;
    for (int i = 0; i < kRounds; ++i) {
        buffer.seek(0);
        total += int(buffer.read(out, kBytes));
    }
    return total;
}

void __attribute__((noinline)) PaintIntoImage()
{
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QPainter painter(&g_image);
    for (int i = 0; i < kRounds; ++i)
        painter.drawImage(0, 0, picture);
}

int __attribute__((noinline)) CopyImage()
{
    int total = 0;
    for (int i = 0; i < kRounds; ++i)
        total += g_image.copy(0, 0, 64, 64).width();
    return total;
}

// The threads' own functions: the lines a report must name.
void __attribute__((noinline)) WriterThread(bool image)
{
    MeetTheOtherThread();
    if (image)
        PaintIntoImage();
    else
        WriteIntoBuffer();
}

void __attribute__((noinline)) ReaderThread(bool image)
{
    MeetTheOtherThread();
    std::printf("read %d\n", image ? CopyImage() : ReadFromBuffer());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "buffer";
    const bool image = std::strcmp(mode, "image") == 0;
    if (!image && std::strcmp(mode, "buffer") != 0) {
        std::fprintf(stderr, "unknown case '%s'\n", mode);
        return 2;
    }
    // No application: a painter on a picture needs none, and the platform
    // an application starts would leave its folder behind.
    if (image) {
        g_image = QImage(64, 64, QImage::Format_RGB32);
        g_image.fill(Qt::white);
    } else {
        g_bytes.reserve(kBytes);
        g_bytes.fill('a', kBytes);
    }
    std::thread writer(WriterThread, image);
    std::thread reader(ReaderThread, image);
    writer.join();
    reader.join();
    return 0;
}
