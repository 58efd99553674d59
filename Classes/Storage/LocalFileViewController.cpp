#include "Classes/Storage/LocalFileViewController.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Storage/LocalMedia.h"
#include "Classes/session/Notifications.h"
#include "Classes/views/LLineView.h"
#include "Classes/views/StringAdditions.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/Strings.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

namespace kv::storage {

namespace fs = std::filesystem;

namespace {

constexpr int kLabelTag = 1000;
constexpr int kImageTag = 1001;

// The names of a folder in name order; none when it cannot be listed.
std::optional<std::vector<fs::path>> listed(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The suffix test is exact and case-sensitive: "clipmp4" passes, "clip.MP4" does not.
bool endsWith(const std::string& name, const std::string& suffix)
{
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A row's picture, made off the main thread: the file's picture (a recording's first),
// scaled down to fit `box` pixels (the row's picture at the screen's `scale`) when it is
// larger, else as it is; null when none can be read.
ui::Image rowPicture(const QString& path, bool recording, const QSize& box, double scale)
{
    if (recording) {
        const ui::Image first = firstPictureOf(path);
        if (first.isNull() || (first.pixels().width() <= box.width() && first.pixels().height() <= box.height()))
            return first;
        return ui::Image(first.pixels().scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation), scale);
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    const bool larger = size.isValid() && (size.width() > box.width() || size.height() > box.height());
    if (larger)
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    const QImage pixels = reader.read();
    if (pixels.isNull())
        return {};
    return larger ? ui::Image(pixels, scale) : ui::Image(pixels);
}

std::shared_ptr<FileMetaData> entryFor(const QString& name, const QString& path, const ui::Image& thumb)
{
    auto m = std::make_shared<FileMetaData>();
    m->name = name;
    m->path = path;
    m->thumbImage = thumb;
    return m;
}

} // namespace

LocalFileViewController::LocalFileViewController()
{
    setTitle(QStringLiteral("文件存储"));
    tabBarItem().imageName = QStringLiteral("tabbar-clip");
    tabBarItem().selectedImageName = QStringLiteral("tabbar-clip-1");
}

LocalFileViewController::~LocalFileViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
    if (m_pictureQueue)
        platform::SerialQueue::destroyLater(std::move(m_pictureQueue));
}

void LocalFileViewController::viewDidLoad()
{
    kv::setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);

    m_table = new ui::TableView(root->bounds());
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setRowHeight(kRowHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);

    m_files.clear();
    m_segmentControl = new ui::SegmentedControl({QStringLiteral("图片"), QStringLiteral("录像")});
    m_segmentControl->setMomentary(false);
    m_segmentControl->setSelectedSegmentIndex(kSegmentPictures);
    m_segmentControl->setFrame(QRectF(0, 0, 120, 30));
    m_segmentControl->addTarget(ui::ControlEvent::ValueChanged, [this] { reloadLocalMedia(); });
    root->addSubview(m_segmentControl);
    navigationItem().titleView = m_segmentControl;

    // A snapshot published while the pictures are listed shows at once (a snapshot taken
    // just before the list opened may still be being written then).
    platform::NotificationCenter::defaultCenter().addObserver(
        kv::kLocalSnapshotsChanged, this, [this](const platform::Notification&) {
            if (m_segmentControl && m_segmentControl->selectedSegmentIndex() != kSegmentRecordings)
                reloadLocalMedia();
        });
}

void LocalFileViewController::viewWillAppear(bool)
{
    // Fresh on every appearance: a recording made meanwhile shows at once.
    reloadLocalMedia();
}

void LocalFileViewController::reloadLocalMedia()
{
    m_files.clear();
    locadLocalMediaFiles();
    if (m_table)
        m_table->reloadData();
}

ui::Image LocalFileViewController::getImage(const QString& path)
{
    return firstPictureOf(path);
}

void LocalFileViewController::locadLocalMediaFiles()
{
    m_files.clear();
    ++m_listGeneration;
    m_currentListing->store(m_listGeneration);
    const int segment = m_segmentControl ? m_segmentControl->selectedSegmentIndex() : kSegmentPictures;
    if (segment != kSegmentRecordings) {
        const auto top = kv::creatSnapshotDir();
        const auto cameras = top ? listed(*top) : std::nullopt;
        for (const fs::path& camera : cameras.value_or(std::vector<fs::path>{})) {
            std::error_code ec;
            if (!fs::is_directory(camera, ec))
                continue; // a picture directly in the folder is not a camera's
            for (const fs::path& file : listed(camera).value_or(std::vector<fs::path>{})) {
                const std::string name = file.filename().string();
                if (!endsWith(name, "png"))
                    continue;
                const QString path =
                    QStringLiteral("%1/%2").arg(QString::fromStdString(camera.string()), QString::fromStdString(name));
                m_files.push_back(entryFor(QString::fromStdString(name), path, ui::Image()));
            }
        }
        makeRowPictures(false);
        return;
    }
    const auto folder = kv::createLocalRecordDir();
    for (const fs::path& file : (folder ? listed(*folder) : std::nullopt).value_or(std::vector<fs::path>{})) {
        const std::string name = file.filename().string();
        std::error_code ec;
        if (!endsWith(name, "mp4") || fs::is_directory(file, ec))
            continue;
        const QString path = QString::fromStdString(file.string());
        m_files.push_back(entryFor(QString::fromStdString(name), path, ui::Image::named("video_loading.png")));
    }
    makeRowPictures(true);
}

void LocalFileViewController::makeRowPictures(bool recordings)
{
    if (m_files.empty())
        return;
    if (!m_pictureQueue)
        m_pictureQueue = std::make_unique<platform::SerialQueue>("localFilePictures");
    const double scale = ui::Application::exists() ? ui::Application::shared().device().scale : 2.0;
    const QSize box(static_cast<int>(std::ceil(kThumbnailWidth * scale)),
                    static_cast<int>(std::ceil(kThumbnailHeight * scale)));
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    const uint64_t generation = m_listGeneration;
    for (std::size_t row = 0; row < m_files.size(); ++row) {
        std::weak_ptr<FileMetaData> entry = m_files[row];
        m_pictureQueue->async([weak, listing = m_currentListing, generation, row, entry, path = m_files[row]->path,
                               recordings, box, scale] {
            // A listing dropped since (the screen went, the segment changed, the screen
            // appeared again) reads nothing: its rows are gone.
            if (weak.expired() || listing->load() != generation)
                return;
            ui::Image picture = rowPicture(path, recordings, box, scale);
            platform::MainQueue::post([weak, generation, row, entry, picture = std::move(picture), recordings] {
                if (auto screen = std::static_pointer_cast<LocalFileViewController>(weak.lock()))
                    screen->rowPictureMade(generation, row, entry.lock(), picture, recordings);
            });
        });
    }
}

void LocalFileViewController::rowPictureMade(uint64_t generation, std::size_t row,
                                             const std::shared_ptr<FileMetaData>& entry, const ui::Image& picture,
                                             bool recording)
{
    if (generation != m_listGeneration || !entry)
        return;
    // The entry's row now: rows above it may have been deleted meanwhile.
    if (row >= m_files.size() || m_files[row] != entry) {
        const auto at = std::find(m_files.begin(), m_files.end(), entry);
        if (at == m_files.end())
            return;
        row = static_cast<std::size_t>(at - m_files.begin());
    }
    // A recording without a first picture keeps "video_loading.png"; a picture that
    // cannot be read, an empty row.
    if (picture.isNull() && recording)
        return;
    entry->thumbImage = picture;
    if (ui::TableViewCell* cell = m_table ? m_table->cellForRow({0, static_cast<int>(row)}) : nullptr) {
        if (auto* image = dynamic_cast<ui::ImageView*>(cell->contentView()->viewWithTag(kImageTag)))
            image->setImage(picture);
    }
}

ui::TableViewCell* LocalFileViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    auto* cell = table.dequeueReusableCell(QStringLiteral("LocalFileCell"));
    if (!cell) {
        cell = new ui::TableViewCell(ui::TableViewCell::Style::Default, QStringLiteral("LocalFileCell"));
        cell->setFrame(QRectF(0, 0, table.bounds().width(), kRowHeight));
        auto* line = new kv::LLineView(QRectF(70, 0, 60, kRowHeight));
        line->setBackgroundColor(Qt::transparent);
        line->setAutoresizingMask(ui::FlexibleHeight);
        cell->contentView()->addSubview(line);
        cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
        auto* label = new ui::Label(QRectF(5, 22, 100, 18));
        label->setBackgroundColor(Qt::transparent);
        label->setTag(kLabelTag);
        QFont bold = label->font();
        bold.setPixelSize(16);
        bold.setBold(true);
        label->setFont(bold);
        label->setTextColor(ui::grayColor());
        cell->contentView()->addSubview(label);
        auto* image = new ui::ImageView(QRectF(130, 25, 150, 112));
        image->setContentMode(ui::ContentMode::ScaleAspectFit);
        image->setTag(kImageTag);
        cell->contentView()->addSubview(image);
    }
    auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kLabelTag));
    auto* image = dynamic_cast<ui::ImageView*>(cell->contentView()->viewWithTag(kImageTag));
    if (label)
        label->setText({});
    if (image)
        image->setImage({});
    if (ip.row >= 0 && ip.row < static_cast<int>(m_files.size())) {
        const FileMetaData& m = *m_files[static_cast<std::size_t>(ip.row)];
        if (label)
            label->setText(rowTimeText(m.name));
        if (image)
            image->setImage(m.thumbImage);
    }
    return cell;
}

void LocalFileViewController::commitEditingStyle(ui::TableView& table, ui::EditingStyle style, const ui::IndexPath& ip)
{
    if (style != ui::EditingStyle::Delete || ip.row < 0 || ip.row >= static_cast<int>(m_files.size()))
        return;
    const fs::path file(m_files[static_cast<std::size_t>(ip.row)]->path.toStdString());
    // Only the file itself: this list leaves any ".lfi" companion in place.
    // A file already gone (a recording the recorder removed while the list was open) is
    // what the swipe asked for: its row goes too.
    std::error_code ec;
    fs::remove(file, ec);
    std::error_code there;
    const bool gone = fs::symlink_status(file, there).type() == fs::file_type::not_found;
    if (!gone) {
        // The file is still there: the row stays, and the user hears why.
        platform::logWarning("storage", "cannot delete " + file.string() + ": " + (ec ? ec : there).message());
        kv::Toast::showText(ui::localizedString(QStringLiteral("delete_failure")));
        return;
    }
    m_files.erase(m_files.begin() + ip.row);
    table.deleteRows({ip});
}

void LocalFileViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    if (ip.row < 0 || ip.row >= static_cast<int>(m_files.size()))
        return;
    const std::shared_ptr<FileMetaData> m = m_files[static_cast<std::size_t>(ip.row)];
    const int segment = m_segmentControl ? m_segmentControl->selectedSegmentIndex() : kSegmentPictures;
    if (segment != kSegmentPictures) {
        if (m->path.isEmpty())
            return;
        auto player = std::make_shared<ui::MoviePlayerViewController>(m->path);
        player->setControlStyle(ui::MoviePlayerViewController::ControlStyle::Fullscreen);
        player->view()->setBackgroundColor(Qt::transparent);
        if (auto* nav = navigationController())
            player->view()->setFrame(nav->view()->bounds());
        player->prepareToPlay();
        if (auto* nav = navigationController())
            nav->presentViewController(player, true);
        return;
    }
    ui::TableViewCell* cell = table.cellForRow(ip);
    ui::View* source = cell ? cell->contentView()->viewWithTag(kImageTag) : nullptr;
    // The viewer opens at once on the row's small picture and takes the whole one when the
    // picture queue has read it; one that comes for a viewer closed or replaced meanwhile
    // is dropped, and one not yet read by then is not read.
    m_viewer = ui::PhotoViewer::show({m->thumbImage}, {source}, 0);
    if (!m_viewer)
        return;
    const uint64_t opened = ++m_viewerGeneration;
    const QRectF screen = ui::Application::shared().window().bounds();
    // The pixels a point of the window the viewer is drawn in.
    const double screenPixelRatio = m_viewer->devicePixelRatioF();
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    readWholePictureLater(
        m->path, m_viewer->wanted(),
        [screen](const QSizeF& picture) {
            return ui::ImageView::imageRect(picture, screen, ui::ContentMode::ScaleAspectFit).size();
        },
        screenPixelRatio,
        [weak, opened](const ui::Image& whole) {
            auto self = std::static_pointer_cast<LocalFileViewController>(weak.lock());
            if (!self || whole.isNull() || opened != self->m_viewerGeneration || !self->m_viewer ||
                self->m_viewer->isClosing())
                return;
            self->m_viewer->setImage(0, whole);
        });
}

} // namespace kv::storage
