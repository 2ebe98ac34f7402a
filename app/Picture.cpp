#include "app/Picture.h"

#include <QBuffer>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace tw {

namespace {

std::function<QSize(const QSize&)> FitWithin(const QSize& box)
{
    if (box.isEmpty()) return {};
    return [box](const QSize& size) { return size.width() <= box.width() && size.height() <= box.height()
                                                 ? size
                                                 : size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)); };
}

// An icon of one decoded picture. Pixmaps are made on the thread that
// paints (the GUI thread), never on the worker that decoded the picture.
class PictureIconEngine : public QIconEngine {
public:
    explicit PictureIconEngine(const QImage& image) : m_image(image) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return QPixmap::fromImage(
            m_image.scaled(m_image.size().boundedTo(size).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio,
                           Qt::SmoothTransformation));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return m_image.size().scaled(size.boundedTo(m_image.size()), Qt::KeepAspectRatio);
    }
    QIconEngine* clone() const override { return new PictureIconEngine(m_image); }

private:
    QImage m_image;
};

}  // namespace

bool IsAllowedPictureSize(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxPictureSide &&
           size.height() <= kMaxPictureSide && qint64(size.width()) * size.height() <= kMaxPicturePixels;
}

QImage DecodePicture(QImageReader* reader, const std::function<QSize(const QSize&)>& scale)
{
    // Only the header is read here.
    const QSize declared = reader->size();
    if (!IsAllowedPictureSize(declared)) return QImage();
    QSize target = scale ? scale(declared) : declared;
    if (!target.isValid() || target.isEmpty()) return QImage();
    target = target.boundedTo(declared);
    if (target != declared) reader->setScaledSize(target);
    QImage image = reader->read();
    // A decoder that ignored the header's size (or a header that lied about
    // a frame) must not hand on more than was allowed.
    if (!image.isNull() && !IsAllowedPictureSize(image.size())) return QImage();
    return image;
}

QImage DecodePicture(const QString& path, const QSize& box)
{
    if (path.isEmpty()) return QImage();
    QImageReader reader(path);
    return DecodePicture(&reader, FitWithin(box));
}

QImage DecodePictureData(const QByteArray& data, const QSize& box)
{
    if (data.isEmpty()) return QImage();
    QByteArray bytes(data);
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&buffer);
    return DecodePicture(&reader, FitWithin(box));
}

QString PictureType(const QByteArray& data)
{
    QByteArray bytes(data);
    QBuffer buffer(&bytes);
    if (data.isEmpty() || !buffer.open(QIODevice::ReadOnly)) return QString();
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format == "jpeg" || format == "jpg") return QStringLiteral("JPEG");
    if (format == "png") return QStringLiteral("PNG");
    if (format == "gif") return QStringLiteral("GIF");
    if (format == "bmp") return QStringLiteral("BMP");
    if (format == "tiff" || format == "tif") return QStringLiteral("TIFF");
    return QString();
}

QIcon PictureIcon(const QString& path, const QSize& box)
{
    const QImage image = DecodePicture(path, box);
    return image.isNull() ? QIcon() : QIcon(new PictureIconEngine(image));
}

}  // namespace tw
