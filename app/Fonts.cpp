#include "app/Fonts.h"

#include <QFile>
#include <QFontDatabase>

namespace tw {

void RegisterTahoma()
{
    for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        const QString path = QString::fromLatin1(file);
        if (QFile::exists(path)) QFontDatabase::addApplicationFont(path);
    }
}

}  // namespace tw
