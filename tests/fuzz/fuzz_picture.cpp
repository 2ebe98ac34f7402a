// Pictures from a phone or a backup, decoded by the program's one picture
// helper: as a contact picture or thumbnail is (fitted to a small box) and
// at their own size (an empty box). Every input must end within the bounds
// the test runs it under (memory and time per input).
#include <QCoreApplication>
#include <QImage>

#include "app/Picture.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    // The image plugins are found through the application's library paths.
    static QCoreApplication app(argc, argv);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QImage shown = tw::DecodePictureData(bytes, QSize(256, 256));
    if (!shown.isNull() && (shown.width() > 256 || shown.height() > 256)) __builtin_trap();
    tw::DecodePictureData(bytes, QSize());
    return 0;
}
