#include "app/StartUp.h"

#include "app/CheckIndicatorStyle.h"
#include "app/Fonts.h"
#include "app/KeyReleaseFilter.h"

#include <QApplication>
#include <QTextCodec>

namespace tw {

namespace {

QtMessageHandler g_nextHandler = nullptr;

// The window's style sheets name three pictures that the skin leaves out on
// purpose: those widgets show nothing in that state. Qt reports each such
// name every time it works out the widget's look (27 lines per start);
// those lines say nothing, every other message goes on as before.
bool IsAbsentSkinNotice(const QString& text)
{
    static const QLatin1String kAbsent[] = {QLatin1String(":/Skin/MainBottom.png"), QLatin1String(":/Skin/WhiteBG.PNG"),
                                            QLatin1String(":/Skin/removeAllDis.png")};
    if (!text.startsWith(QLatin1String("Could not create pixmap from ")))
        return false;
    for (const QLatin1String& name : kAbsent)
        if (text.endsWith(name))
            return true;
    return false;
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && IsAbsentSkinNotice(text))
        return;
    // Qt hands back its default handler when none was installed.
    if (g_nextHandler)
        g_nextHandler(type, context, text);
}

// Keeps the filter in front of whatever handler is installed now; set up
// twice, it still passes each message on once.
void InstallMessageFilter()
{
    const QtMessageHandler previous = qInstallMessageHandler(FilterMessages);
    if (previous != FilterMessages)
        g_nextHandler = previous;
}

}  // namespace

void SetUpApplication(QApplication* app)
{
    if (QTextCodec* codec = QTextCodec::codecForName("System")) QTextCodec::setCodecForLocale(codec);
    InstallMessageFilter();
    SetUpFonts(app);
    InstallKeyReleaseFilter(app);
    InstallCheckIndicatorStyle();
}

}  // namespace tw
