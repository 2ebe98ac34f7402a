#include "app/StartUp.h"

#include "app/CheckIndicatorStyle.h"
#include "app/Fonts.h"
#include "app/KeyReleaseFilter.h"

#include <QApplication>
#include <QTextCodec>

namespace tw {

void SetUpApplication(QApplication* app)
{
    if (QTextCodec* codec = QTextCodec::codecForName("System")) QTextCodec::setCodecForLocale(codec);
    SetUpFonts(app);
    InstallKeyReleaseFilter(app);
    InstallCheckIndicatorStyle();
}

}  // namespace tw
