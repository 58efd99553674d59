// One moment in a list: the sender's avatar, name and time, the title, the photos (one
// large picture or a grid), the like and comment buttons, the likers' names and up to
// eight comment lines. Row heights come from the class methods, which measure with the
// very function the layout pass uses, so a height computed in advance is the height of
// the laid-out content. Main thread.
#pragma once

#include "Classes/model/TopicInfo.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/social/ScreenSize.h"
#include "Classes/views/CoreLabel.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TableView.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::social {

class NiceTopicCell;
struct LocalPictures;

// What the moment screens hear from their cells. The topic is always the cell's own.
class NiceTopicCellDelegate {
public:
    virtual ~NiceTopicCellDelegate() = default;
    // The comment button; the cell never names a comment.
    virtual void commentButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic,
                                      const std::optional<model::Comment>& comment) = 0;
    // A first like of this user, after its animation.
    virtual void supportButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) = 0;
    // "查看更多信息".
    virtual void loadMoreButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) = 0;
    virtual void deleteButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) = 0;
    virtual bool shouldReceiveTouch() { return true; }
    // Whether the delegate takes loadImageComplete (the single photo of a published
    // moment has arrived); one that does not never hears of it.
    virtual bool answersLoadImageComplete() const { return false; }
    virtual void loadImageComplete(ui::TableViewCell& /*cell*/) {}
    // The screen behind the delegate; a grid tap opens the viewer only for a screen.
    virtual bool isScreen() const { return false; }
};

// One photo of the grid.
class AlbumPhotoCollectionViewCell : public ui::CollectionViewCell {
public:
    explicit AlbumPhotoCollectionViewCell(const QString& reuseIdentifier);
    // Made on first use, the cell's bounds as frame, filling it (cropped).
    ui::ImageView* photoImageView();
    int indexPath() const { return m_indexPath; }
    void setIndexPath(int item) { m_indexPath = item; }

protected:
    void layoutSubviews() override;

private:
    ui::ImageView* m_photoImageView = nullptr;
    int m_indexPath = -1;
};

class NiceTopicCell : public ui::TableViewCell,
                      public ui::CollectionViewDataSource,
                      public ui::CollectionViewDelegate {
public:
    static constexpr const char* kReuseIdentifier = "NiceTopicCell";

    // Measures an attributed text (plain parts in `font`) wrapped at word boundaries
    // within `width`, unlimited height. Tests put their own metrics here; empty goes
    // back to the text layout of the platform.
    using Measurer = std::function<double(const ui::AttributedString& text, const QFont& font, double width)>;
    static void setMeasurer(Measurer measurer);

    // The per-screen sizes: grid item side, grid spacing, single photo side without image.
    struct ScreenClass {
        float itemSide;
        float spacing;
        double placeholderSide;
    };
    static ScreenClass screenClass();

    explicit NiceTopicCell(const QString& reuseIdentifier = QString::fromLatin1(kReuseIdentifier),
                           ScreenServices env = {});
    ~NiceTopicCell() override;

    void setTopicContent(const model::TopicInfo& topic);
    const std::optional<model::TopicInfo>& sTopic() const { return m_topic; }
    bool expandAll() const { return m_expandAll; }
    void setExpandAll(bool on) { m_expandAll = on; }
    NiceTopicCellDelegate* delegate() const { return m_delegate; }
    void setDelegate(NiceTopicCellDelegate* delegate) { m_delegate = delegate; }

    // Lays out every view for `topic` and returns the content height.
    double relayoutForContent(const model::TopicInfo& topic);
    // The size the screen last knew the single photo at: laid out with it while the image
    // cache's memory does not hold the photo (until reuse).
    void setKnownPhotoSize(const QSizeF& size) { m_knownPhoto = size; }
    void setSupport(bool support);
    // The like the tap showed did not go (the session did not take it in): the cell shows
    // the moment as it was.
    void likeNotTaken();

    // Controls.
    void supportAction();
    void commentAction();
    void seeMoreInfo();
    void deleteTopic();
    void hanleTapAction();

    // Comment label pool.
    CoreLabel* reuseLabel();
    void recoveryLabels();

    // Heights from a topic alone (no cell needed). `knownPhoto`: the size the single photo
    // of a published moment was last seen at, used while the image cache's memory does not
    // hold it (empty: the placeholder square then).
    static double calculateHeightForContent(const model::TopicInfo& topic, bool expand, const ScreenServices& env = {},
                                            const QSizeF& knownPhoto = {});
    static double calculateTopicConentHeight(const model::TopicInfo& topic, const ScreenServices& env = {},
                                             const QSizeF& knownPhoto = {});
    // The feed's row of `topic`: its content, 15 points of grey under the card, rounded up
    // to whole points so that every row starts on a whole point and each card's grey gap
    // is the same 15 points on the screen.
    static double feedRowHeight(const model::TopicInfo& topic, const ScreenServices& env,
                                const QSizeF& knownPhoto = {});
    static double calculateSupport(const std::vector<std::string>& names, bool expand);
    static double calculateAllComment(const std::vector<model::Comment>& comments);
    static int boardWidth();

    // The likers' text: the first ten names (all with expand) joined by ", ", then
    // "等%d人" with the number of likers when some were left out.
    static QString supportText(const std::vector<std::string>& names, bool expand);
    // A comment line: sender, "回复" and receiver when it answers someone, " : ", then
    // the content with each face tag as one space. `nameRanges` gets the coloured
    // ranges, `faces` the places of the faces in the line with their picture names.
    static QString commentLine(const model::Comment& comment, std::vector<ui::TextRange>* nameRanges = nullptr,
                               std::vector<std::pair<int, QString>>* faces = nullptr);
    // The photos of a topic: the addresses of a published one, or its local pictures
    // (counted as held, never decoded).
    static int photoCount(const model::TopicInfo& topic);
    // The size the single photo of a one-photo moment is measured and laid out with now
    // (the cache's picture, or a pending moment's own); empty for the placeholder square
    // and for any other photo count.
    static QSizeF measuredPhotoSize(const model::TopicInfo& topic, const ScreenServices& env);

    // Grid.
    int numberOfItems(ui::CollectionView&) override;
    ui::CollectionViewCell* cellForItem(ui::CollectionView&, int item) override;
    void didSelectItem(ui::CollectionView&, int item) override;

    void prepareForReuse() override;

    ui::ImageView* senderAvatar() const { return m_senderAvatar; }
    ui::Label* nameLabel() const { return m_nameLabel; }
    ui::Label* sendTimeLabel() const { return m_sendTimeLabel; }
    ui::Label* titleLabel() const { return m_titleLabel; }
    ui::Button* supportButton() const { return m_supportButton; }
    ui::Button* comentButton2() const { return m_comentButton; }
    ui::Label* supportLabel() const { return m_supportLabel; }
    ui::ImageView* supportImageView() const { return m_supportImageView; }
    ui::ImageView* zanImageView() const { return m_zanImageView; }
    ui::ImageView* commentImageView() const { return m_commentImageView; }
    ui::CollectionView* sharePhotoCollectionView() const { return m_grid; }
    ui::ImageView* singleImageView() const { return m_singleImageView; }
    ui::Button* trashButton() const { return m_trashButton; }
    ui::Button* seeMoreButton() const { return m_seeMoreButton; }
    ui::View* commentBkView() const { return m_commentBkView; }
    // The white card behind the content.
    ui::View* cardView() const { return m_card; }
    const std::vector<CoreLabel*>& usedLabels() const { return m_usedLabels; }
    const std::vector<CoreLabel*>& unUsedLabels() const { return m_unUsedLabels; }
    const QColor& highlightTextColor() const { return m_highlightTextColor; }
    // Where every element under the header starts.
    static constexpr double kContentLeft = 10;

protected:
    void layoutSubviews() override;
    virtual void setupCollectionView();

private:
    void setup();
    void showSinglePhoto(const model::TopicInfo& topic);
    // The size of the single photo as the image cache holds it in memory (or of a pending
    // moment's own picture); empty when none.
    static QSizeF photoForHeight(const model::TopicInfo& topic, const ScreenServices& env);
    // photoForHeight, else for a published moment the size last known.
    static QSizeF photoOrKnown(const model::TopicInfo& topic, const ScreenServices& env, const QSizeF& knownPhoto);
    // A pending moment's pictures made ready to draw where this cell shows them: taken
    // from the ones the moment holds when its content is set, made on the picture queue
    // once for the moment and the place, and shown when they come.
    void takeLocalPictures(const model::TopicInfo& topic);
    void showLocalPictures(const std::shared_ptr<LocalPictures>& pictures);
    // The pending moment's picture `i` as this cell draws it; null until made.
    ui::Image localPicture(size_t i) const;
    // The pending moment's picture `i` whole, for the photo viewer.
    ui::Image wholeLocalPicture(size_t i) const;

    ScreenServices m_env;
    std::optional<model::TopicInfo> m_topic;
    std::shared_ptr<LocalPictures> m_localPictures;
    bool m_expandAll = false;
    NiceTopicCellDelegate* m_delegate = nullptr;
    QColor m_highlightTextColor;
    ui::View* m_card = nullptr;
    ui::ImageView* m_senderAvatar = nullptr;
    ui::Label* m_nameLabel = nullptr;
    ui::Label* m_sendTimeLabel = nullptr;
    ui::Label* m_titleLabel = nullptr;
    ui::Button* m_supportButton = nullptr;
    ui::Button* m_comentButton = nullptr;
    ui::Label* m_supportLabel = nullptr;
    ui::ImageView* m_supportImageView = nullptr;
    ui::ImageView* m_zanImageView = nullptr;
    ui::ImageView* m_commentImageView = nullptr;
    ui::CollectionView* m_grid = nullptr;
    ui::ImageView* m_singleImageView = nullptr;
    ui::Button* m_trashButton = nullptr;
    ui::Button* m_seeMoreButton = nullptr;
    ui::View* m_commentBkView = nullptr;
    std::vector<CoreLabel*> m_unUsedLabels;
    std::vector<CoreLabel*> m_usedLabels;
    int m_likeAnimation = 0;
    // This cell's moment was liked here (before the store says so).
    bool m_likedHere = false;
    QSizeF m_knownPhoto;
};

// The same cell for a moment without photos or with several (its own layout file).
class MoreLayoutNiceTopicCell : public NiceTopicCell {
public:
    static constexpr const char* kReuseIdentifier = "MoreLayoutNiceTopicCell";
    explicit MoreLayoutNiceTopicCell(ScreenServices env = {});

protected:
    void setupCollectionView() override;
};

// The cell kind of a topic: "NiceTopicCell" for exactly one photo, else
// "MoreLayoutNiceTopicCell".
QString topicCellIdentifier(const model::TopicInfo& topic);
// A cell of that kind from the table's pool, or a new one.
NiceTopicCell* dequeueTopicCell(ui::TableView& table, const model::TopicInfo& topic, const ScreenServices& env);

} // namespace kv::social
