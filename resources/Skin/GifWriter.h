#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

namespace twskins {

// Encodes frames of one size as a looping GIF89a animation (one frame gives a
// still picture).  Qt 5 reads GIF but cannot write it, so the skin generator
// brings its own encoder.  Pixels with alpha below 128 become the transparent
// colour; every other pixel keeps its exact RGB value, so the frames may hold
// at most 255 distinct opaque colours.  Returns an empty array and sets
// *error when the frames cannot be encoded.
QByteArray EncodeGif(const QVector<QImage>& frames, int delayCentiseconds, QString* error);

} // namespace twskins
