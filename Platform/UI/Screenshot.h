// Pictures of screens for tests: renders a view (or the whole window) into a PNG.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace ui {

// Renders `widget` at the device scale (2 pixels per point).
QImage renderView(QWidget* widget, double scale = 2.0);

// Writes <dir>/<name>.png where dir is $KV_SCREENSHOT_DIR, else "screenshots" under the
// working folder; the folder is made when missing. The picture replaces an older one
// whole (written aside, then renamed). Answers the file path, or an empty text when
// writing failed. Names may hold letters, digits, '-', '_' and '.' only.
QString saveScreenshot(QWidget* widget, const QString& name);

} // namespace ui
