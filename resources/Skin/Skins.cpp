#include "resources/Skin/Skins.h"

#include <QtGlobal>

void TwInitSkins()
{
    // Q_INIT_RESOURCE must be used outside any namespace.
    Q_INIT_RESOURCE(tw_skins);
}
