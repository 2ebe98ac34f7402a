#include "app/Fonts.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace tw {

void RegisterTahoma()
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
    font.setPointSize(8);
    QApplication::setFont(font);
}

}  // namespace tw
