// Pictures from the web into image views, through the image downloader. Main thread.
#pragma once

#include "Classes/views/WebImageManager.h"
#include "Platform/UI/ImageView.h"

#include <string>

namespace kv {

// Shows `placeholder` (none clears the view) and then the picture of `url` when it
// arrives. A new call for the same view cancels its earlier load, so a reused row never
// shows the previous row's picture; a failed load leaves the placeholder. `manager`
// null: the shared downloader.
void setImageWithURL(ui::ImageView& view, const std::string& url, const ui::Image& placeholder = {},
                     unsigned options = 0, WebImageManager::Completion completion = {},
                     WebImageManager* manager = nullptr);
// Stops the view's load, if any; its completion will not run.
void cancelCurrentImageLoad(ui::ImageView& view);

// The picture of `url` through the image downloader, without a placeholder.
void setThumbNailImageForRemoteUrl(ui::ImageView& view, const std::string& url);

} // namespace kv
