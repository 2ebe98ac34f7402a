// A message's attributed string (message.attributedBody), as the message
// reader takes a message's words from it when its text is empty.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "backup/AttributedBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (64u << 20)) return 0;
    const QByteArray blob = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QString text;
    const twbackup::BodyResult result = twbackup::AttributedBodyText(blob, &text);
    // What is kept is the text alone, never more characters than the blob has bytes.
    if (result == twbackup::BodyResult::Text && text.size() > blob.size()) __builtin_trap();
    return 0;
}
