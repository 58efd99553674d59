#include "Platform/UI/WebEngineModule.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/WebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <memory>

namespace ui {

namespace {

using CreateEngine = WebEngine* (*)(QWidget* host, WebEngineClient* client);

// What a view gets when the engine cannot be had: every page fails at once.
class MissingEngine : public WebEngine {
public:
    explicit MissingEngine(WebEngineClient& client) : m_client(client) {}
    void load(const QUrl&) override { fail(); }
    void loadHtml(const QString&, const QUrl&) override { fail(); }
    void stop() override {}
    void applySettings(bool, bool, const QColor&, bool) override {}
    void setGeometry(const QRectF&) override {}

private:
    void fail() { m_client.engineDidFail({WebView::kEngineFailed, QStringLiteral("The browser engine is missing.")}); }
    WebEngineClient& m_client;
};

// Loaded once, on the main thread, when the first view asks; the module stays loaded to
// the end (its engine keeps processes and threads of its own).
CreateEngine loadModule(const QString& fileName)
{
    QString path = fileName;
    if (!path.contains(QLatin1Char('/')) && QCoreApplication::instance())
        path = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    static QLibrary library;
    library.setFileName(path);
    auto create = reinterpret_cast<CreateEngine>(library.resolve("kvCreateWebEngine"));
    if (!create) {
        platform::logError("ui", "no browser engine: " + library.errorString().toStdString());
        return nullptr;
    }
    platform::logInfo("ui", "browser engine loaded from " + path.toStdString());
    return create;
}

} // namespace

void installWebEngineModule(const QString& fileName)
{
    auto loaded = std::make_shared<bool>(false);
    auto create = std::make_shared<CreateEngine>(nullptr);
    WebView::setEngineFactory(
        [fileName, loaded, create](QWidget* host, WebEngineClient& client) -> std::unique_ptr<WebEngine> {
            if (!*loaded) {
                *loaded = true;
                *create = loadModule(fileName);
            }
            if (*create) {
                if (WebEngine* engine = (*create)(host, &client))
                    return std::unique_ptr<WebEngine>(engine);
            }
            return std::make_unique<MissingEngine>(client);
        });
}

} // namespace ui
