// The whole pictures of the views that show one large: a phone's photo, as downloaded
// before any resize rule, is 12 megapixels, a tenth of a second to decode and more to
// scale, so it is read, decoded and made ready to draw on the process's picture queue,
// never on the main thread. A view opens at once on what memory holds and takes the
// whole picture when it comes.
#pragma once

#include "Platform/Core/Wanted.h"
#include "Platform/UI/Image.h"

#include <QSizeF>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class SerialQueue;
}
namespace ui {
class PhotoViewer;
}

namespace kv {

class SDImageCache;

// The process's one queue for whole pictures and picture files ("pictureFiles"): the
// live video's snapshots are written there, and the pictures a tap opens whole are read
// there, one at a time in the order handed. A write runs to its end, also at the
// application's end; a read is done only while its screen wants it (platform::Wanted),
// so a closed screen's reads, and at the end every read, cost their turn nothing.
platform::SerialQueue& pictureQueue();

// Whether `cache` stores the picture of `url` as downloaded: a look at its file, which is
// neither read nor decoded. Any thread.
bool hasOriginalPicture(const SDImageCache& cache, const std::string& url);

// Reads and decodes the picture of `url` as downloaded on the picture queue, at `scale`
// pixels a point; `made` turns it there into what is shown (fitted, prepared for drawing
// where it goes). Then `arrived` runs on the main queue with that, null when nothing is
// stored or the file is no picture. The file is named now, so the cache may go before
// the queue reads it. `made` and `arrived` hold only values they own (a guard of the view,
// a generation), never a view: `arrived` may run after the view that asked went.
// `wanted` is the view's: asked before the file is read, again before it is decoded and
// before `made`; once it says no, nothing more is done and `arrived` does not run (a
// closed view's reads hold up no one behind them, and the application's end drops them).
void readOriginalPictureLater(const SDImageCache& cache, const std::string& url, double scale,
                              platform::WantedToken wanted, std::function<ui::Image(const ui::Image& original)> made,
                              std::function<void(const ui::Image& picture)> arrived);

// `picture` scaled to where an image view of `box` points shows it by aspect fit, on a
// device of `pixelRatio` pixels per point, and ready to draw there: what the main thread
// is handed and keeps is a screen's worth of pixels, never the whole photo's 48 MB. Any
// thread; scales, so not the main thread's.
ui::Image fittedForDrawing(const ui::Image& picture, const QSizeF& box, double pixelRatio);

// Pages of a viewer whose pictures come whole later: the page and its photo's address.
using WholePhotoPages = std::vector<std::pair<int, std::string>>;

// `viewer` (as PhotoViewer::show made it; null: nothing) opened at once on the pictures
// at hand; the whole photo of each page, as downloaded into `cache`, is read, decoded and
// fitted to the screen on the picture queue, the page the viewer opens on first, and each
// page takes its photo when it comes. A viewer closed or replaced by then gets none, and
// its photos not yet read are not read (PhotoViewer::wanted).
// `scaleOf` gives the pixels a point of an address's picture (empty: 1). Main thread.
void showWholePhotosLater(ui::PhotoViewer* viewer, WholePhotoPages pages, const SDImageCache& cache,
                          const std::function<double(const std::string& url)>& scaleOf = {});

} // namespace kv
