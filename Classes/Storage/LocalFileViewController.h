// The phone's own recordings and snapshots ("文件存储"): a segmented title switches
// between the snapshots of every camera ("图片") and the MP4 recordings ("录像"); each
// row shows the file's time on a time line with its picture. A row opens the recording
// in the movie player or the picture in the photo viewer; a swipe deletes the file. The
// list is read afresh whenever the screen appears and whenever the segment changes.
#pragma once

#include "Classes/video/SearchResultsManager.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <memory>
#include <vector>

namespace kv::storage {

using kv::video::FileMetaData;

class LocalFileViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    static constexpr double kRowHeight = 180;
    static constexpr int kSegmentPictures = 0;
    static constexpr int kSegmentRecordings = 1;

    LocalFileViewController();
    ~LocalFileViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void reloadLocalMedia();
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
    std::vector<std::shared_ptr<FileMetaData>> m_files;
    ui::SegmentedControl* m_segmentControl = nullptr;
    ui::TableView* m_table = nullptr;
    QString m_devicePUID;
};

} // namespace kv::storage
