// A small GIF89a writer: Qt reads GIF but cannot write it. One global palette (a fixed
// colour cube), pixels below half alpha transparent, each frame cleared before the next,
// looping forever.
#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

namespace resgen {

// The file's bytes; empty when there are no frames or they differ in size.
QByteArray encodeAnimatedGif(const std::vector<QImage>& frames, int delayCentiseconds);

} // namespace resgen
