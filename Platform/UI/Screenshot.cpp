#include "Platform/UI/Screenshot.h"

#include "Platform/Core/Log.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QWidget>

namespace ui {

QImage renderView(QWidget* widget, double scale)
{
    if (!widget)
        return {};
    QSize size = widget->size();
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    widget->ensurePolished();
    widget->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return img;
}

QString saveScreenshot(QWidget* widget, const QString& name)
{
    static const QRegularExpression kSafe(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!kSafe.match(name).hasMatch() || name.startsWith('.')) {
        platform::logError("ui", "screenshot name refused: " + name.toStdString());
        return {};
    }
    QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR", QStringLiteral("screenshots"));
    if (!QDir().mkpath(dir))
        return {};
    QString path = QDir(dir).filePath(name + ".png");
    QImage img = renderView(widget);
    if (img.isNull())
        return {};
    // Written aside and renamed over the old picture whole: a reader (or a second run of
    // the tests writing the same picture) never meets a half-written file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !img.save(&file, "PNG") || !file.commit())
        return {};
    return path;
}

} // namespace ui
