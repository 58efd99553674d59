// Resize rules for downloaded pictures: a screen registers a size and a mode for an
// address, and the image downloader applies the rule to that picture before caching it.
#pragma once

#include "Classes/views/WebImageManager.h"

#include <QSizeF>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kv {

class WebImageTransformManager : public WebImageManagerDelegate {
public:
    // Modes: the image rule applied with the rule's size.
    enum Mode : int32_t { ScaleToFit = 0, BestFit = 1, ScaleAndCrop = 2, Avatar = 3 };

    // The shared instance; making it makes it the shared downloader's delegate, so rules
    // take effect from the first call on.
    static WebImageTransformManager& shareManager();
    // An instance serving `manager` (tests); null serves nobody.
    explicit WebImageTransformManager(WebImageManager* manager);

    // Stores the rule for the address (a second rule replaces the first); no address
    // stores nothing. Main thread.
    void setImageUrl(const std::optional<std::string>& url, const QSizeF& transSize, int32_t mode);

    // The downloader's hook: the picture unchanged without a rule or when it is smaller
    // than the rule in both dimensions (its pixels taken at scale 2), else the rule's
    // picture; no picture for an unknown mode.
    ui::Image transformDownloadedImage(WebImageManager* manager, const ui::Image& image,
                                       const std::string& url) override;
    // The rules' pictures are made at 2 pixels per point.
    double imageScaleForURL(const std::string& url) const override;

private:
    struct Rule {
        QSizeF size;
        int32_t mode;
    };
    std::optional<Rule> ruleFor(const std::string& url) const;

    // The rules are written on the main thread and read on the download queue.
    mutable std::mutex m_mutex; // guards mutableDic
    std::map<std::string, Rule> mutableDic;
};

} // namespace kv
