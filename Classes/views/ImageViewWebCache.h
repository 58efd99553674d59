// Pictures from the web into image views, through the image downloader. Main thread.
#pragma once

#include "Classes/views/WebImageManager.h"
#include "Platform/UI/ImageView.h"

#include <optional>
#include <string>

namespace kv {

// Shows `placeholder` (none clears the view) and then the picture of `url` when it
// arrives. A new call for the same view cancels its earlier load, so a reused row never
// shows the previous row's picture; a failed load leaves the placeholder. `manager`
// null: the shared downloader. With `at` (where the view draws it, see drawnIn) the
// picture comes scaled for that place off the main thread.
void setImageWithURL(ui::ImageView& view, const std::string& url, const ui::Image& placeholder = {},
                     unsigned options = 0, WebImageManager::Completion completion = {},
                     WebImageManager* manager = nullptr, const std::optional<DrawnSize>& at = std::nullopt);

// Where `view` draws a picture: in `box` points (none: at the picture's own size) by the
// view's content mode, at the device pixel ratio of its screen.
DrawnSize drawnIn(const ui::ImageView& view, const std::optional<QSizeF>& box);
// Stops the view's load, if any; its completion will not run.
void cancelCurrentImageLoad(ui::ImageView& view);

// The picture of `url` through the image downloader, without a placeholder.
void setThumbNailImageForRemoteUrl(ui::ImageView& view, const std::string& url);

} // namespace kv
