// A picture bomb for the tests: a real, tiny JPEG whose header declares a
// far larger picture. Decoded as the header says, a few hundred bytes would
// take hundreds of megabytes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace twtest {

// A 16 x 16 JPEG with the width and height of its frame header (SOF0)
// replaced by declared; empty if the writer made no such header.
inline QByteArray ForgedJpeg(const QSize& declared)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!small.save(&buffer, "JPEG")) return QByteArray();
    // FF C0, length (2), precision (1), height (2), width (2).
    const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0 || sof + 9 > bytes.size()) return QByteArray();
    bytes[sof + 5] = char(declared.height() >> 8);
    bytes[sof + 6] = char(declared.height() & 0xFF);
    bytes[sof + 7] = char(declared.width() >> 8);
    bytes[sof + 8] = char(declared.width() & 0xFF);
    return bytes;
}

}  // namespace twtest
