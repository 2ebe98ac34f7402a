// Pictures that come from a phone or a backup (contact pictures, photos,
// thumbnails, attachments, app artwork) are outside input: a small file can
// declare a picture of gigabytes, a canvas far larger than its first frame,
// or a text chunk that inflates to gigabytes while the header is read.
// Every such picture is decoded here, from its bytes: its format is taken
// from its signature (only the formats phones send), and what a decoder
// would allocate or expand for it (canvas, frames, sub-images, compressed
// chunks, coefficient buffers, deep pixels) is read from the bytes and
// checked before the decoder sees them. A picture is decoded straight to
// the size it is shown at where its format allows, else whole only when
// that is small, and kept at the size shown.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace tw {

// Beyond these a picture is refused: more than a phone's camera takes.
constexpr int kMaxPictureSide = 16384;
constexpr qint64 kMaxPicturePixels = 64ll * 1024 * 1024;
// A picture file larger than this is refused unread.
constexpr qint64 kMaxPictureBytes = 32ll * 1024 * 1024;
// The most a decoder may allocate for one picture: its whole bitmap when
// the format cannot be decoded scaled, and buffers it needs whatever the
// size decoded to (a progressive JPEG's coefficients). A phone camera's
// 12-megapixel picture fits, however it is coded (a progressive JPEG of
// full colour needs about 74 MB of coefficients, a grey PNG about 61 MB
// to be scaled), and so does any picture its decoder decodes at the size
// shown (a 48-megapixel one among them).
constexpr qint64 kMaxPictureDecodeBytes = 80ll * 1024 * 1024;

// True for a header size that may be decoded.
bool IsAllowedPictureSize(const QSize& size);

// The bytes of a picture file, or empty (with why in error) when it is no
// regular file, cannot be read or is larger than a picture may be.
QByteArray ReadPictureFile(const QString& path, QString* error = nullptr);

// Decodes picture bytes, or gives a null image (with why in error) when
// they are refused or undecodable. scale turns the picture's size into the
// size to decode to (never larger than the picture); without it the
// picture is decoded at its own size.
QImage DecodePictureBytes(const QByteArray& data, const std::function<QSize(const QSize&)>& scale = {},
                          QString* error = nullptr);

// The picture of a file or of bytes, decoded to fit within box (its aspect
// kept; a smaller picture keeps its size). An empty box: its own size.
QImage DecodePicture(const QString& path, const QSize& box);
QImage DecodePictureData(const QByteArray& data, const QSize& box);

// The vCard type of picture bytes ("JPEG", "PNG", "GIF", "BMP", "TIFF",
// "WEBP", "HEIC"), or "" when the bytes are none of these. HEIC pictures
// are recognised but never decoded here.
QString PictureType(const QByteArray& data);

// What a preview shows in place of the picture of a file that gave none:
// that no preview is available for it, naming HEIC where it is one; ""
// when the file is no picture at all.
QString NoPreviewText(const QString& path);

// An icon of a picture file decoded to fit within box, made on any thread
// (the pixmap is made when it is first painted); a null icon when the
// picture is refused.
QIcon PictureIcon(const QString& path, const QSize& box);

}  // namespace tw
