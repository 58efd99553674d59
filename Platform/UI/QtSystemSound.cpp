/*
 * Plays sound files through QSoundEffect, loading each file once on first play and keeping the
 * effect in a map keyed by path for later plays.
 */
#include "Platform/UI/QtSystemSound.h"

#include <QSoundEffect>
#include <QUrl>

#include <map>
#include <memory>

namespace ui {

namespace {

// One loaded effect per file, kept for later plays. Main thread.
class QtSystemSoundBackend : public SystemSoundBackend {
public:
    void play(const std::filesystem::path& file) override
    {
        // operator[] inserts an empty pointer for a new path, which the branch below fills.
        auto& effect = m_effects[file];
        if (!effect) {
            effect = std::make_unique<QSoundEffect>();
            effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        }
        effect->play();
    }

private:
    std::map<std::filesystem::path, std::unique_ptr<QSoundEffect>> m_effects;
};

} // namespace

void installQtSystemSound()
{
    SystemSound::setBackend(std::make_shared<QtSystemSoundBackend>());
}

} // namespace ui
