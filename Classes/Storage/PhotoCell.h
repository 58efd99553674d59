// The grid of the result list: a row of two tiles (PhotoCell), each tile (RenderView)
// showing the thumbnail of one found or local file, with its name below and a delete
// button that the delegate may allow.
#pragma once

#include "Classes/video/SearchResultsManager.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"

#include <QPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::storage {

using kv::video::FileMetaData;

class RenderView : public ui::View {
public:
    static constexpr int kInitialWidth = 352;
    static constexpr int kInitialHeight = 288;

    explicit RenderView(const QRectF& frame = {}, ui::View* parent = nullptr);
    ~RenderView() override;

    std::shared_ptr<FileMetaData> entity() const { return m_entity; }
    void setEntity(std::shared_ptr<FileMetaData> entity);
    int32_t index() const { return m_index; }
    void setIndex(int32_t i) { m_index = i; }
    ui::ImageView* imageView() const { return m_imageView; }
    ui::ActivityIndicatorView* activityIndicatorView() const { return m_activity; }

    // Any thread (the caller keeps the tile alive during the call): copies downloaded
    // picture bytes; the main thread decodes them, unless the tile is gone by then.
    void displaySnapshot(const uint8_t* bytes, uint32_t length);
    // Main thread: decodes the bytes last copied; undecodable bytes change nothing.
    void displayPhoto();
    // Main thread: shows a picture, kept at the tile's size as the entry's thumbnail.
    void diplayPhto(const ui::Image& picture);
    // Any thread, as displaySnapshot: copies an RGB24 frame of width × height (rows
    // width × 3 bytes apart); the main thread shows it.
    void displayVideoData(const uint8_t* bytes, uint32_t width, int32_t height);
    // Main thread: shows the frame last copied.
    bool setFrame();
    ui::Image currentImage() const;
    static ui::Image resizeImage(const ui::Image& picture, const QSizeF& size);

    int32_t displayWidth() const;
    int32_t displayHeight() const;
    uint32_t photoDataLen() const;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    void showPicture(const ui::Image& picture);

    std::shared_ptr<FileMetaData> m_entity;
    int32_t m_index = 0;
    ui::ImageView* m_imageView = nullptr;
    ui::ActivityIndicatorView* m_activity = nullptr;
    // The bytes handed in by download or decode threads, shared with their posts to the
    // main thread: a post reaches the tile only through `view`, which the tile's
    // destruction clears (both on the main thread), so a late post touches nothing.
    struct Intake {
        mutable std::mutex mutex; // guards the buffer and its sizes
        std::vector<uint8_t> data;
        int32_t displayWidth = kInitialWidth;
        int32_t displayHeight = kInitialHeight;
        uint32_t photoDataLen = 0;
        RenderView* view = nullptr; // main thread only
    };
    // Runs `fn` on the main thread with the tile, if it is still there.
    void postToTile(void (RenderView::*fn)());
    void runSetFrame() { setFrame(); }

    std::shared_ptr<Intake> m_intake;
};

class PhotoCell;

class PhotoCellDelegate {
public:
    virtual ~PhotoCellDelegate() = default;
    virtual void didSelectPhoto(RenderView& /*tile*/, PhotoCell& /*cell*/) {}
    // None: the delegate does not decide, and no delete button shows.
    virtual std::optional<bool> photoCellCanDeleteAtIndex(PhotoCell&, int32_t /*index*/) { return std::nullopt; }
    virtual void photoCellDeleteAtIndex(PhotoCell&, int32_t /*index*/) {}
};

class PhotoCell : public ui::TableViewCell {
public:
    static constexpr int kTiles = 2;
    static constexpr int kTileTag = 1000;

    // `width`: the row's width, from which the gap between the tiles follows.
    PhotoCell(const QString& reuseIdentifier, double width);

    void setDelegate(PhotoCellDelegate* d);
    PhotoCellDelegate* delegate() const { return m_delegate; }
    void setEntityArray(const std::vector<std::shared_ptr<FileMetaData>>& entries);
    int imageCount() const;
    const std::vector<RenderView*>& imageArray() const { return m_tiles; }
    ui::Label* nameLabel(int i) const { return m_labels.at(static_cast<std::size_t>(i)); }
    ui::Button* deleteButton(int i) const { return m_deletes.at(static_cast<std::size_t>(i)); }

    void handleTap(RenderView* tile);
    void deleteObject(ui::Button* button);

private:
    bool canDelete(int i);

    std::vector<RenderView*> m_tiles;
    std::vector<ui::Label*> m_labels;
    std::vector<ui::Button*> m_deletes;
    PhotoCellDelegate* m_delegate = nullptr;
};

} // namespace kv::storage
