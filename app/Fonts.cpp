#include "app/Fonts.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QWidget>

namespace tw {

namespace {

// A widget given a font in points (by its form, or by code after it was
// shown) gets the same font in pixels. Setting the pixel font sends one more
// font change, which finds nothing left to do.
class PixelFontFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::Polish || event->type() == QEvent::FontChange) && watched->isWidgetType()) {
            QWidget* widget = static_cast<QWidget*>(watched);
            if (widget->font().pointSizeF() > 0)
                widget->setFont(PixelFont(widget->font()));
        }
        return false;
    }
};

}  // namespace

int PixelsForPoints(qreal points)
{
    return qMax(1, qRound(points * 96.0 / 72.0));
}

QFont PixelFont(QFont font)
{
    if (font.pointSizeF() > 0)
        font.setPixelSize(PixelsForPoints(font.pointSizeF()));
    return font;
}

void SetUpFonts(QApplication* app)
{
    // Only the regular face: the bold file that fonts-wine ships has the
    // bold widths but regular strokes, so bold text would look regular.
    // Without it, bold Tahoma is drawn emboldened from the regular face.
    const QString path = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);

    // Texts whose font the layout leaves open take the application's; the
    // platform's default (9 to 12 pt here) would cut them off.
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Tahoma"));
    font.setPixelSize(PixelsForPoints(8));
    QApplication::setFont(font);

    if (!app->findChild<PixelFontFilter*>()) app->installEventFilter(new PixelFontFilter(app));
}

}  // namespace tw
