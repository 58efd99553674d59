// One snapshot full screen, fitted to the width. It listens for "PreviewSnapshot" (the
// entry shown) from its creation, so the result list can push it and then post. A local
// snapshot shows the small picture it comes with (or none) at once, and its whole picture
// once the picture queue has read it; one read for an entry no longer shown, or for a
// display that went, is dropped. The
// save button keeps a copy in the snapshot folder; a delete removes the shown local
// file with its ".lfi" companion. It lays itself out again when the phone turns.
#pragma once

#include "Classes/video/SearchResultsManager.h"
#include "Platform/Core/Wanted.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kv::storage {

using kv::video::FileMetaData;

class PictureDisplayController : public ui::ViewController, public ui::ScrollViewDelegate {
public:
    PictureDisplayController();
    ~PictureDisplayController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotate() override { return true; }
    unsigned supportedInterfaceOrientations() override;
    void willAnimateRotationToInterfaceOrientation(ui::Orientation orientation, double duration);

    void displaySnapshot(const std::shared_ptr<FileMetaData>& entry);
    void savePhoto();
    void deleteAction();
    void goBack();

    static QString thumbnailPath(int64_t n);
    static QString originPath(int64_t n);

    ui::ScrollView* scrollView() const { return m_scrollView; }
    ui::ImageView* imageView() const { return m_imageView; }
    ui::Image image() const { return m_image; }
    QString imageName() const { return m_imageName; }
    omtx2_sdk::TPUResourceInfo* video() const { return m_video; }
    QRectF srcRect() const { return m_srcRect; }
    ui::Button* saveButton() const { return m_saveButton; }
    ui::Button* backButton() const { return m_backButton; }

private:
    // The size (points) a picture of `picture` size is shown at in a view of bounds `V`:
    // the view's width, and the height of the picture's proportions.
    static QSizeF fittedSize(const QSizeF& picture, const QRectF& V);
    // Shows `picture` fitted to the width (a null one empties the display).
    void showPicture(const ui::Image& picture);
    // The picture queue's side of a save: the copy's name when it has none yet, then the
    // file. False (logged) when nothing was saved.
    static bool writeCopy(const ui::Image& picture, const std::filesystem::path& folder, int64_t second,
                          std::string& copy, omtx2_sdk::TPUResourceInfo& camera);

    ui::ScrollView* m_scrollView = nullptr;
    ui::ImageView* m_imageView = nullptr;
    ui::Button* m_saveButton = nullptr;
    ui::Button* m_backButton = nullptr;
    ui::Image m_image;
    QString m_imageName;
    QString m_imagePath;
    // Where the shown picture's last copy is saved (none yet: no holder), and the second
    // that named it. The picture queue fills the holder when it chooses the name; only
    // that queue reads or writes the text.
    std::shared_ptr<std::string> m_lastCopy;
    int64_t m_lastCopySecond = 0;
    // Counts the entries shown: a whole picture read for an earlier one is dropped.
    uint64_t m_shownGeneration = 0;
    // The shown local snapshot's whole picture, as the picture queue read it (empty until
    // then, and for other entries): a copy saved meanwhile is of it. Only that queue reads
    // or writes the picture.
    std::shared_ptr<ui::Image> m_wholePicture;
    // The shown local snapshot's file (empty for other entries): a copy saved before the
    // queue read it whole reads it itself.
    QString m_wholePath;
    // The whole picture's read: renewed for each entry shown, cleared when the display
    // goes.
    platform::Wanted m_wholeWanted;
    omtx2_sdk::TPUResourceInfo* m_video = nullptr; // not owned
    QRectF m_srcRect;
};

} // namespace kv::storage
