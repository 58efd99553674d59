// The phone's own recordings and snapshots ("文件存储"): a segmented title switches
// between the snapshots of every camera ("图片") and the MP4 recordings ("录像"); each
// row shows the file's time on a time line with its picture. A row opens the recording
// in the movie player or the picture in the photo viewer; a swipe deletes the file. The
// list is read afresh whenever the screen appears and whenever the segment changes; the
// rows' pictures are made at the row's size on a queue of the screen's own and show as
// they come; the photo viewer opens on the row's picture and shows the whole one once the
// picture queue has read it.
#pragma once

#include "Classes/video/SearchResultsManager.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv::storage {

using kv::video::FileMetaData;

class LocalFileViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    static constexpr double kRowHeight = 180;
    // The row's picture (points); a file's picture larger than this at the screen's
    // scale is kept scaled down to it.
    static constexpr double kThumbnailWidth = 150;
    static constexpr double kThumbnailHeight = 112;
    static constexpr int kSegmentPictures = 0;
    static constexpr int kSegmentRecordings = 1;

    LocalFileViewController();
    ~LocalFileViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void reloadLocalMedia();
    // Lists the files; their row pictures follow from the screen's queue.
    void locadLocalMediaFiles();
    // The first picture of a video file, or a null image.
    static ui::Image getImage(const QString& path);

    const std::vector<std::shared_ptr<FileMetaData>>& fileMetaDataArray() const { return m_files; }
    ui::SegmentedControl* segmentControl() const { return m_segmentControl; }
    ui::TableView* localFileTableView() const { return m_table; }
    QString devicePUID() const { return m_devicePUID; }
    void setDevicePUID(const QString& puid) { m_devicePUID = puid; }

    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_files.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void commitEditingStyle(ui::TableView& table, ui::EditingStyle style, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    // Queues the row pictures of this listing (`m_listGeneration`).
    void makeRowPictures(bool recordings);
    // A row picture made for `entry` (then at `row`), on the main thread.
    void rowPictureMade(uint64_t generation, std::size_t row, const std::shared_ptr<FileMetaData>& entry,
                        const ui::Image& picture, bool recording);

    std::vector<std::shared_ptr<FileMetaData>> m_files;
    // Made on first use; handed to destroyLater with the screen, so leaving never waits
    // for a picture being read.
    std::unique_ptr<platform::SerialQueue> m_pictureQueue;
    // Counts the listings: a picture made for an earlier one is dropped.
    uint64_t m_listGeneration = 0;
    // The listing now, as the picture queue reads it: a job of an earlier one is skipped.
    std::shared_ptr<std::atomic<uint64_t>> m_currentListing = std::make_shared<std::atomic<uint64_t>>(0);
    // The photo viewer this screen opened last, and its count: a whole picture read for an
    // earlier one is dropped.
    QPointer<ui::PhotoViewer> m_viewer;
    uint64_t m_viewerGeneration = 0;
    ui::SegmentedControl* m_segmentControl = nullptr;
    ui::TableView* m_table = nullptr;
    QString m_devicePUID;
};

} // namespace kv::storage
