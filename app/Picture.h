// Pictures that come from a phone or a backup (contact pictures, photos,
// thumbnails, attachments, app artwork) are outside input: a small file can
// declare a picture of gigabytes. Every such picture is decoded here. The
// size its header declares is read first; a picture without a readable
// size, or larger than any phone writes, is refused before a pixel is
// decoded; and a picture is decoded straight to the size it is shown at, so
// no more pixels are held than are shown.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

class QImageReader;

namespace tw {

// Beyond these a picture is refused: more than a phone's camera takes.
constexpr int kMaxPictureSide = 16384;
constexpr qint64 kMaxPicturePixels = 64ll * 1024 * 1024;

// True for a header size that may be decoded.
bool IsAllowedPictureSize(const QSize& size);

// Decodes what reader holds, or gives a null image (refused or undecodable).
// scale turns the size the header declares into the size to decode to (the
// picture is never decoded larger than it is); without it the picture is
// decoded at its own size.
QImage DecodePicture(QImageReader* reader, const std::function<QSize(const QSize&)>& scale = {});

// The picture of a file or of bytes, decoded to fit within box (its aspect
// kept; a smaller picture keeps its size). An empty box: its own size.
QImage DecodePicture(const QString& path, const QSize& box);
QImage DecodePictureData(const QByteArray& data, const QSize& box);

// The vCard type of picture bytes ("JPEG", "PNG", "GIF", "BMP", "TIFF"), or
// "" when the bytes are none of these.
QString PictureType(const QByteArray& data);

// An icon of a picture file decoded to fit within box, made on any thread
// (the pixmap is made when it is first painted); a null icon when the
// picture is refused.
QIcon PictureIcon(const QString& path, const QSize& box);

}  // namespace tw
