#include "Classes/social/NiceTopicCell.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/Toast.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/TextFrame.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace kv::social {
namespace {

const QString kPhotoCellIdentifier = QStringLiteral("AlbumPhotoCollectionViewCell");
constexpr uint32_t kHighlight = 0x324D82;
constexpr uint32_t kNameColour = 0x3360B8;
constexpr uint32_t kLikeTint = 0x5474B5;
constexpr double kHeader = 58;    // the avatar's bottom (50) and 8
constexpr double kButtonRow = 35; // the like and comment buttons' height
constexpr double kAvatarSide = 40;
constexpr double kButtonWidth = 70;
// The like and comment icons' 15-point places end here, 10 points into their buttons.
constexpr double kIconRight = 10 + 15;
constexpr int kMaxLines = 8;
constexpr size_t kMaxNamedLikers = 10;
constexpr double kCardRoom = 5; // white under the content, before the row's grey
constexpr double kFeedGap = 15; // the feed's grey between two cards

NiceTopicCell::Measurer& topicMeasurer()
{
    static NiceTopicCell::Measurer m;
    return m;
}

double measure(const ui::AttributedString& text, const QFont& font, double width)
{
    if (topicMeasurer())
        return topicMeasurer()(text, font, width);
    ui::TextDefaults defaults;
    defaults.font = font;
    return ui::TextFrame::suggestFrameSize(text, QSizeF(width, 1e7), defaults).height();
}

// y + h formed in 64 bits and narrowed back to the 32-bit running value.
float plus(float y, double h)
{
    return static_cast<float>(static_cast<double>(y) + h);
}

QString qsNiceTopicCell(const model::Text& t)
{
    return QString::fromStdString(t.value_or(std::string()));
}

QFont titleFont()
{
    return ui::Label::systemFont(15);
}

QFont lineFont()
{
    return ui::Label::systemFont(14);
}

ui::AttributedString supportAttributed(const QString& text, const QColor& colour)
{
    ui::ParagraphStyle style;
    style.firstLineHeadIndent = 22;
    style.lineBreakMode = ui::LineBreakMode::WordWrap;
    ui::Attributes a;
    a[ui::attr::Font] = QVariant::fromValue(lineFont());
    a[ui::attr::ForegroundColor] = QVariant::fromValue(colour);
    a[ui::attr::Paragraph] = QVariant::fromValue(style);
    return ui::AttributedString(text, a);
}

// A face in a comment line: the label's own square (0.9 x its line height), 3 points low.
const QSizeF kFaceSize(0, 0);
const QPointF kFaceOffset(0, -3);

// A comment line as its label draws it: the label's paragraph style over the line and
// each face's picture in front of its space. Measured so, a line that the pictures wrap
// once more gets its last line's room; measured with each face as a space, the label was
// a line short and its last line was left out. The pictures are given their sizes, so
// the measure needs no picture itself.
ui::AttributedString drawnLine(const QString& line, const std::vector<std::pair<int, QString>>& faces)
{
    ui::AttributedString text(line);
    text.addAttribute(ui::attr::Paragraph, QVariant::fromValue(CoreLabel::styleForFont(lineFont())),
                      ui::TextRange{0, text.length()});
    std::vector<CoreLabelModel> pictures;
    pictures.reserve(faces.size());
    for (const auto& [place, name] : faces)
        pictures.push_back(
            CoreLabel::pictureFor(ui::Image(), kFaceSize, kFaceOffset, static_cast<uint64_t>(place), lineFont()));
    CoreLabelModel::insertPictures(text, std::move(pictures));
    return text;
}

double titleHeight(const QString& title)
{
    return measure(ui::AttributedString(title), titleFont(), NiceTopicCell::boardWidth());
}

// A pending moment's pictures are the composer's, two pixels a point.
constexpr double kLocalScale = 2.0;

ui::Image zanIcon()
{
    return ui::Image::named(QStringLiteral("lbs_list_icon_zan.png"));
}

ui::Image tintedZan()
{
    return imageTinColor(ui::Image::named(QStringLiteral("usersummary_header_zan_sel.png")), colorFromHex(kLikeTint));
}

bool sameDrawnSize(const DrawnSize& a, const DrawnSize& b)
{
    return a.box == b.box && a.mode == b.mode && a.pixelRatio == b.pixelRatio;
}

} // namespace

// --- A pending moment's pictures --------------------------------------------------------

// The pictures of a moment being published as its rows draw them. The moment holds them
// decoded, as the teacher picked them; each is scaled to where a row shows it (a grid
// item, or the single photo at its own size) and made ready to draw there on the picture
// queue "pictureFiles", never on the main thread: once for the moment and that place,
// shared by every cell that shows it (a reload, a reused cell, the detail's row). Only
// these screen-sized copies are kept here, for the few moments shown last, never the
// moment's own pictures: they go with the moment. Main thread.
struct LocalPictures {
    std::weak_ptr<const std::vector<model::Image>> of; // the moment's pictures, matched by owner
    DrawnSize at;
    std::vector<ui::Image> ready; // one per picture once made (null for one that is no picture)
    bool made = false;
    // The cells that show them once made (each holds a guard of its cell, never the cell).
    std::vector<std::function<void(const std::shared_ptr<LocalPictures>&)>> waiting;
    // Asked before each picture is made: no once these are dropped, or at the end.
    platform::Wanted wanted;

    bool isFor(const model::TopicInfo::Pictures& pictures, const DrawnSize& drawn) const
    {
        return !of.owner_before(pictures) && !pictures.owner_before(of) && sameDrawnSize(at, drawn);
    }
};

namespace {

// The pending moments shown last (a teacher publishes one or two at a time), so a reload
// or a row scrolled back shows them at once.
constexpr size_t kLocalPicturesKept = 4;

std::deque<std::shared_ptr<LocalPictures>>& localPicturesKept()
{
    static std::deque<std::shared_ptr<LocalPictures>> kept;
    return kept;
}

// `picture` scaled to the device pixels it covers drawn `at`, and ready to draw there.
// Any thread; scales, so not the main thread's.
ui::Image readyToDrawAt(const model::Image& picture, const DrawnSize& at)
{
    const ui::Image image = toUiImage(picture, kLocalScale);
    const QSize pixels = drawnPixels(image, at);
    if (pixels.isEmpty() || pixels == image.pixels().size())
        return image.preparedForDrawing(pixels, at.pixelRatio);
    const ui::Image scaled(image.pixels().scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                           at.pixelRatio);
    return scaled.preparedForDrawing(pixels, at.pixelRatio);
}

// The pictures of `of` for `at`: the ones kept, or new ones, made on the picture queue.
std::shared_ptr<LocalPictures> localPicturesFor(const model::TopicInfo::Pictures& of, const DrawnSize& at)
{
    auto& kept = localPicturesKept();
    std::erase_if(kept, [](const std::shared_ptr<LocalPictures>& p) { return p->of.expired(); });
    std::shared_ptr<LocalPictures> pictures;
    if (auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p->isFor(of, at); });
        it != kept.end()) {
        pictures = *it;
        kept.erase(it);
        kept.push_back(pictures);
        return pictures;
    }
    pictures = std::make_shared<LocalPictures>();
    pictures->of = of;
    pictures->at = at;
    kept.push_back(pictures);
    if (kept.size() > kLocalPicturesKept)
        kept.pop_front();
    pictureQueue().async([of, at, wanted = pictures->wanted.token(), weak = std::weak_ptr<LocalPictures>(pictures)] {
        std::vector<ui::Image> ready;
        ready.reserve(of->size());
        for (const model::Image& picture : *of) {
            if (!wanted.wanted())
                return;
            ready.push_back(readyToDrawAt(picture, at));
        }
        platform::MainQueue::post([weak, ready = std::move(ready)]() mutable {
            const std::shared_ptr<LocalPictures> pictures = weak.lock();
            if (!pictures)
                return;
            pictures->ready = std::move(ready);
            pictures->made = true;
            for (const auto& show : std::exchange(pictures->waiting, {}))
                show(pictures);
        });
    });
    return pictures;
}

} // namespace

// --- Grid item --------------------------------------------------------------------------

AlbumPhotoCollectionViewCell::AlbumPhotoCollectionViewCell(const QString& reuseIdentifier)
    : ui::CollectionViewCell(reuseIdentifier)
{
    photoImageView();
}

void AlbumPhotoCollectionViewCell::layoutSubviews()
{
    ui::CollectionViewCell::layoutSubviews();
    if (m_photoImageView)
        m_photoImageView->setFrame(contentView()->bounds());
}

ui::ImageView* AlbumPhotoCollectionViewCell::photoImageView()
{
    if (!m_photoImageView) {
        m_photoImageView = new ui::ImageView(bounds(), contentView());
        m_photoImageView->setContentMode(ui::ContentMode::ScaleAspectFill);
        m_photoImageView->setMasksToBounds(true);
        m_photoImageView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    }
    return m_photoImageView;
}

// --- Cell -------------------------------------------------------------------------------

void NiceTopicCell::setMeasurer(Measurer m)
{
    topicMeasurer() = std::move(m);
}

NiceTopicCell::ScreenClass NiceTopicCell::screenClass()
{
    const double side = screenClassSide();
    if (side == 736)
        return {130.0f, 2.0f, 298};
    if (side == 667)
        return {117.0f, 2.0f, 270};
    return {99.0f, 1.5f, 230};
}

int NiceTopicCell::boardWidth()
{
    return static_cast<int>(std::trunc(screenWidth() - 20));
}

int NiceTopicCell::photoCount(const model::TopicInfo& topic)
{
    return static_cast<int>(topic.available() ? topic.photoArray().size() : topic.localUploadImages()->size());
}

QString topicCellIdentifier(const model::TopicInfo& topic)
{
    return QString::fromLatin1(NiceTopicCell::photoCount(topic) == 1 ? NiceTopicCell::kReuseIdentifier
                                                                      : MoreLayoutNiceTopicCell::kReuseIdentifier);
}

NiceTopicCell* dequeueTopicCell(ui::TableView& table, const model::TopicInfo& topic, const ScreenServices& env)
{
    const QString id = topicCellIdentifier(topic);
    if (auto* cell = dynamic_cast<NiceTopicCell*>(table.dequeueReusableCell(id)))
        return cell;
    if (id == QLatin1String(NiceTopicCell::kReuseIdentifier))
        return new NiceTopicCell(id, env);
    return new MoreLayoutNiceTopicCell(env);
}

NiceTopicCell::NiceTopicCell(const QString& reuseIdentifier, ScreenServices env)
    : ui::TableViewCell(Style::Default, reuseIdentifier), m_env(std::move(env))
{
    setup();
}

NiceTopicCell::~NiceTopicCell()
{
    if (m_likeAnimation)
        ui::Animation::cancel(m_likeAnimation);
    m_unUsedLabels.clear();
    m_usedLabels.clear();
}

void NiceTopicCell::setup()
{
    m_highlightTextColor = colorFromHex(kHighlight);
    setSelectionStyle(SelectionStyle::None);
    setShowsSeparator(false);
    setBackgroundColor(Qt::transparent);
    ui::View* content = contentView();
    const double width = std::max(bounds().width(), screenWidth());

    // The white card behind everything, 15 points short of the bottom.
    m_card = new ui::View(QRectF(0, 0, width, 200 - 15), content);
    m_card->setBackgroundColor(Qt::white);

    m_senderAvatar = new ui::ImageView(QRectF(10, 10, kAvatarSide, kAvatarSide), content);
    m_senderAvatar->setMasksToBounds(true);
    m_senderAvatar->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_senderAvatar->setCornerRadius(5);
    m_senderAvatar->setImage(ui::Image::named(QStringLiteral("no_pic_contact.png")));

    m_nameLabel = new ui::Label(QRectF(60, 10, width - 130, 20), content);
    m_nameLabel->setFont(ui::Label::systemFont(15, true));
    m_nameLabel->setTextColor(m_highlightTextColor);
    m_nameLabel->setBackgroundColor(Qt::transparent);

    m_sendTimeLabel = new ui::Label(QRectF(60, 32, 200, 16), content);
    m_sendTimeLabel->setFont(ui::Label::systemFont(12));
    m_sendTimeLabel->setTextColor(ui::grayColor());
    m_sendTimeLabel->setBackgroundColor(Qt::transparent);

    m_titleLabel = new ui::Label(QRectF(kContentLeft, kHeader, boardWidth(), 20), content);
    m_titleLabel->setFont(titleFont());
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_titleLabel->setBackgroundColor(Qt::transparent);

    const double buttonsLeft = kContentLeft + boardWidth() - 2 * kButtonWidth - 10;
    m_supportButton = new ui::Button(QRectF(buttonsLeft, 0, kButtonWidth, kButtonRow), content);
    m_comentButton = new ui::Button(QRectF(buttonsLeft + kButtonWidth + 10, 0, kButtonWidth, kButtonRow), content);
    for (ui::Button* b : {m_supportButton, m_comentButton}) {
        b->setTitleColor(m_highlightTextColor, ui::StateNormal);
        b->setTitleColor(ui::grayColor(), ui::StateDisabled);
        b->setTitleFont(ui::Label::systemFont(12));
    }
    m_supportButton->setTitle(QStringLiteral("点赞"));
    m_comentButton->setTitle(QStringLiteral("评论"));
    m_supportButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { supportAction(); });
    m_comentButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { commentAction(); });

    const double iconTop = (m_supportButton->frame().height() - 15) / 2;
    // Each title starts 4 points after its icon's 15-point place (the buttons have no
    // picture of their own: the insets place the title), so the icon never reaches over
    // the title's first character.
    for (ui::Button* b : {m_supportButton, m_comentButton}) {
        b->setContentHorizontalAlignment(ui::Button::ContentHorizontalAlignment::Left);
        b->setImageEdgeInsets(ui::EdgeInsets{0, kIconRight + 4, 0, 0});
    }
    m_zanImageView = new ui::ImageView(QRectF(10, iconTop, 15, 15), m_supportButton);
    m_zanImageView->setImage(zanIcon());
    m_zanImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_zanImageView->setUserInteractionEnabled(false);
    m_commentImageView = new ui::ImageView(QRectF(10, iconTop, 15, 15), m_comentButton);
    m_commentImageView->setImage(ui::Image::named(QStringLiteral("toolbar_comment.png")));
    m_commentImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_commentImageView->setUserInteractionEnabled(false);

    m_supportLabel = new ui::Label(QRectF(kContentLeft, 0, boardWidth(), 20), content);
    m_supportLabel->setFont(ui::Label::systemFont(14, true));
    m_supportLabel->setBackgroundColor(Qt::transparent);
    m_supportLabel->setNumberOfLines(0);
    m_supportLabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
    m_supportLabel->setHiddenView(true);

    m_supportImageView = new ui::ImageView(QRectF(0, 0, 16, 16), content);
    m_supportImageView->setImage(tintedZan());
    m_supportImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_supportImageView->setHiddenView(true);

    m_commentBkView = new ui::View(m_supportLabel->frame(), nullptr);
    m_commentBkView->setBackgroundColor(Qt::transparent);
    const std::vector<ui::View*> below = content->subviews();
    const auto at = std::find(below.begin(), below.end(), m_supportLabel);
    content->insertSubviewAt(m_commentBkView, static_cast<int>(at - below.begin()));
    m_commentBkView->setHiddenView(true);

    setupCollectionView();

    m_singleImageView = new ui::ImageView(QRectF(), content);
    m_singleImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_singleImageView->setBackgroundColor(Qt::transparent);
    m_singleImageView->setUserInteractionEnabled(true);
    new ui::TapGestureRecognizer(m_singleImageView, [this](ui::GestureRecognizer&) { hanleTapAction(); });

    m_seeMoreButton = new ui::Button(QRectF(0, 0, 50, 15), nullptr);
    m_seeMoreButton->setTitle(QStringLiteral("查看更多信息"));
    m_seeMoreButton->setTitleFont(ui::Label::systemFont(14, true));
    m_seeMoreButton->setContentHorizontalAlignment(ui::Button::ContentHorizontalAlignment::Left);
    m_seeMoreButton->setTitleColor(m_highlightTextColor, ui::StateNormal);
    m_seeMoreButton->setTitleColor(colorFromHex(0x36B6FF), ui::StateHighlighted);
    m_seeMoreButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { seeMoreInfo(); });
    m_seeMoreButton->setHiddenView(true);

    // Placed for the cell as it is made (320 wide, as every new row) and kept at its
    // distance from the right edge as the table widens the row to the phone's width:
    // placed for the phone's width, it moved twice and left a wider phone's row.
    m_trashButton = new ui::Button(QRectF(content->bounds().width() - 60, 10, 60, 35), content);
    m_trashButton->setAutoresizingMask(ui::FlexibleLeftMargin);
    m_trashButton->setImage(ui::Image::named(QStringLiteral("trash_icon.png")));
    m_trashButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { deleteTopic(); });
    m_trashButton->setHiddenView(true);
}

void NiceTopicCell::setupCollectionView()
{
    const ScreenClass sc = screenClass();
    ui::FlowLayout layout;
    layout.itemSize = QSizeF(sc.itemSide, sc.itemSide);
    layout.minimumInteritemSpacing = sc.spacing;
    layout.minimumLineSpacing = sc.spacing;
    if (!m_grid) {
        m_grid = new ui::CollectionView(QRectF(), layout, contentView());
        m_grid->setBackgroundColor(Qt::transparent);
        m_grid->setScrollEnabled(false);
        // A status-bar tap scrolls the feed, not a row's grid.
        m_grid->setScrollsToTop(false);
        m_grid->setDataSource(this);
        m_grid->setCollectionDelegate(this);
    }
}

MoreLayoutNiceTopicCell::MoreLayoutNiceTopicCell(ScreenServices env)
    : NiceTopicCell(QString::fromLatin1(kReuseIdentifier), std::move(env))
{
}

void MoreLayoutNiceTopicCell::setupCollectionView()
{
    NiceTopicCell::setupCollectionView();
}

// --- Texts ------------------------------------------------------------------------------

QString NiceTopicCell::supportText(const std::vector<std::string>& names, bool expand)
{
    const size_t shown = expand ? names.size() : std::min(names.size(), kMaxNamedLikers);
    QString text;
    for (size_t i = 0; i < shown; ++i) {
        if (i)
            text += QStringLiteral(", ");
        text += QString::fromStdString(names[i]);
    }
    if (shown < names.size() && shown > 0)
        text += QStringLiteral("等%1人").arg(names.size());
    return text;
}

QString NiceTopicCell::commentLine(const model::Comment& comment, std::vector<ui::TextRange>* nameRanges,
                                   std::vector<std::pair<int, QString>>* faces)
{
    model::UserInfo sender = comment.sender();
    if (sender && !sender.name())
        sender.setName(std::string()); // shown as the empty name; the store is not saved here
    const QString senderName = qsNiceTopicCell(sender ? sender.name() : model::Text());
    QString line = senderName;
    if (nameRanges)
        nameRanges->push_back({0, static_cast<int>(senderName.size())});
    const QString receiver = qsNiceTopicCell(comment.recvName());
    if (!receiver.isEmpty()) {
        line += QStringLiteral("回复");
        if (nameRanges)
            nameRanges->push_back({static_cast<int>(line.size()), static_cast<int>(receiver.size())});
        line += receiver;
    }
    line += QStringLiteral(" : ");
    const int contentStart = static_cast<int>(line.size());
    // A peer's text: laid out up to the part every label lays out, so a comment of
    // megabytes costs the feed's row that part, not the whole text, at each measure.
    const model::Text content = comment.content();
    const FacesAsSpaces split = facesAsSpaces(laidOutPartOfUtf8(content.value_or(std::string())));
    line += split.text;
    if (faces)
        for (const auto& [place, name] : split.faces)
            faces->emplace_back(contentStart + place, name);
    return line;
}

// --- Heights ----------------------------------------------------------------------------

QSizeF NiceTopicCell::photoForHeight(const model::TopicInfo& topic, const ScreenServices& env)
{
    if (topic.available()) {
        const std::vector<std::string> urls = topic.photoArray();
        return urls.empty() ? QSizeF() : env.memoryImageSize(urls.front());
    }
    // Its size as drawn, read from the picture held: nothing is decoded or copied.
    const model::TopicInfo::Pictures& local = topic.localUploadImages();
    if (local->empty() || local->front().width == 0 || local->front().height == 0)
        return QSizeF();
    return QSizeF(local->front().width / kLocalScale, local->front().height / kLocalScale);
}

QSizeF NiceTopicCell::photoOrKnown(const model::TopicInfo& topic, const ScreenServices& env, const QSizeF& knownPhoto)
{
    const QSizeF photo = photoForHeight(topic, env);
    return photo.isEmpty() && topic.available() ? knownPhoto : photo;
}

QSizeF NiceTopicCell::measuredPhotoSize(const model::TopicInfo& topic, const ScreenServices& env)
{
    return photoCount(topic) == 1 ? photoForHeight(topic, env) : QSizeF();
}

double NiceTopicCell::calculateTopicConentHeight(const model::TopicInfo& topic, const ScreenServices& env,
                                                 const QSizeF& knownPhoto)
{
    float c = kHeader;
    const QString title = qsNiceTopicCell(topic.title());
    if (!title.isEmpty())
        c = static_cast<float>(kHeader + titleHeight(title)) + 10.0f;
    const int n = photoCount(topic);
    const ScreenClass sc = screenClass();
    if (n == 1) {
        const QSizeF photo = photoOrKnown(topic, env, knownPhoto);
        c = plus(c, photo.isEmpty() ? sc.placeholderSide : photo.height());
        c += 5.0f;
    } else if (n >= 2) {
        const int rows = n / 3 + (n % 3 ? 1 : 0);
        const float area = static_cast<float>(rows) * sc.itemSide + static_cast<float>(rows - 1) * sc.spacing;
        c += area;
        c += 5.0f;
    }
    return c + static_cast<float>(kButtonRow);
}

double NiceTopicCell::calculateSupport(const std::vector<std::string>& names, bool expand)
{
    const QString text = supportText(names, expand);
    if (text.isEmpty())
        return 0;
    const float h = static_cast<float>(measure(supportAttributed(text, colorFromHex(kNameColour)), lineFont(),
                                               boardWidth()));
    return h + 10.0f;
}

double NiceTopicCell::calculateAllComment(const std::vector<model::Comment>& comments)
{
    const size_t n = comments.size() > kMaxLines ? kMaxLines : comments.size();
    float y = comments.size() > kMaxLines ? 23.0f : 0.0f;
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::pair<int, QString>> faces;
        const QString line = commentLine(comments[i], nullptr, &faces);
        if (line.isEmpty())
            continue;
        y = plus(y, measure(drawnLine(line, faces), lineFont(), boardWidth())) + 8.0f;
    }
    return y;
}

double NiceTopicCell::calculateHeightForContent(const model::TopicInfo& topic, bool expand, const ScreenServices& env,
                                                const QSizeF& knownPhoto)
{
    float t = static_cast<float>(calculateTopicConentHeight(topic, env, knownPhoto));
    const std::vector<std::string> likers = topic.supportArray();
    const std::vector<model::Comment> sorted = topic.sortedComments();
    if (!likers.empty() || !sorted.empty())
        t += 5.0f;
    t = plus(t, calculateSupport(likers, expand));
    if (!expand)
        t = plus(t, calculateAllComment(sorted));
    return t + 2.0f;
}

double NiceTopicCell::feedRowHeight(const model::TopicInfo& topic, const ScreenServices& env, const QSizeF& knownPhoto)
{
    return std::ceil(calculateHeightForContent(topic, false, env, knownPhoto) + kCardRoom + kFeedGap);
}

// --- Layout -----------------------------------------------------------------------------

void NiceTopicCell::layoutSubviews()
{
    ui::TableViewCell::layoutSubviews();
    const QRectF b = contentView()->bounds();
    // The white card ends 5 points under the laid-out content, wherever the row ends: the
    // feed's row is the content and 20 (15 of grey between the cards), the detail's first
    // row the content and 5 (the card fills it). Rounded up to whole points as the feed
    // rounds its rows, so the grey under the card is 15 points on the screen too.
    double card = b.height() - kFeedGap;
    if (m_topic)
        card = std::min(b.height(), std::ceil(relayoutForContent(*m_topic) + kCardRoom));
    m_card->setFrame(QRectF(0, 0, b.width(), std::max(0.0, card)));
}

double NiceTopicCell::relayoutForContent(const model::TopicInfo& topic)
{
    m_topic = topic;
    takeLocalPictures(topic);
    const int board = boardWidth();
    const ScreenClass sc = screenClass();

    const QString created = qsNiceTopicCell(topic.creatTime());
    if (!created.isEmpty()) {
        const QDateTime at = QDateTime::fromString(created, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_sendTimeLabel->setText(at.isValid() ? at.toString(QStringLiteral("MM-dd HH:mm:ss")) : QString());
    }
    const QRectF avatar = m_senderAvatar->frame();
    float y = static_cast<float>(avatar.top() + avatar.height()) + 8.0f;
    const model::UserInfo sender = topic.sender();
    m_nameLabel->setText(qsNiceTopicCell(sender ? sender.name() : model::Text()));

    const QString title = qsNiceTopicCell(topic.title());
    if (!title.isEmpty()) {
        m_titleLabel->setText(title);
        const double h = titleHeight(title);
        m_titleLabel->setFrame(QRectF(kContentLeft, y, board, h));
        y = plus(y, h) + 10.0f;
    }

    m_supportButton->setEnabled(topic.available());
    m_comentButton->setEnabled(topic.available());

    m_singleImageView->setHiddenView(true);
    m_grid->setHiddenView(true);
    const int n = photoCount(topic);
    if (n >= 1) {
        m_singleImageView->setHiddenView(false);
        m_grid->setHiddenView(false);
        double area = 0;
        if (n == 1) {
            const QSizeF photo = photoOrKnown(topic, m_env, m_knownPhoto);
            const QSizeF size = photo.isEmpty() ? QSizeF(sc.placeholderSide, sc.placeholderSide) : photo;
            m_singleImageView->setFrame(QRectF(kContentLeft, y, size.width(), size.height()));
            showSinglePhoto(topic);
            area = m_singleImageView->frame().height();
        } else {
            const int columns = std::min(n, 3);
            const int rows = n / 3 + (n % 3 ? 1 : 0);
            const float width = static_cast<float>(columns - 1) * sc.spacing + static_cast<float>(columns) * sc.itemSide;
            const float height = static_cast<float>(rows) * sc.itemSide + static_cast<float>(rows - 1) * sc.spacing;
            m_grid->setFrame(QRectF(kContentLeft, y, width, height));
            area = height;
        }
        m_grid->reloadData();
        y = plus(y, area) + 5.0f;
    }

    for (ui::Button* b : {m_supportButton, m_comentButton}) {
        const QRectF f = b->frame();
        b->setFrame(QRectF(f.x(), y, f.width(), f.height()));
    }
    y = plus(y, m_comentButton->frame().height());

    const std::vector<std::string> likers = topic.supportArray();
    const std::vector<model::Comment> comments = topic.comments();
    if (!likers.empty() || !comments.empty())
        y += 5.0f;
    m_commentBkView->setFrame(QRectF(kContentLeft, y - 4, 240, 44));

    const QString likes = supportText(likers, m_expandAll);
    if (!likes.isEmpty()) {
        m_supportLabel->setHiddenView(false);
        m_supportImageView->setHiddenView(false);
        m_commentBkView->setHiddenView(false);
        const ui::AttributedString text = supportAttributed(likes, m_highlightTextColor);
        m_supportLabel->setAttributedText(text);
        const double h = measure(text, lineFont(), board);
        m_supportLabel->setFrame(QRectF(kContentLeft, y, board, h));
        const QSizeF icon = m_supportImageView->bounds().size();
        m_supportImageView->setFrame(QRectF(QPointF(kContentLeft, y - 5), icon));
        y = plus(y, h) + 10.0f;
    }

    setSupport(topic.selfSupport() || m_likedHere);

    if (!m_expandAll) {
        recoveryLabels();
        m_seeMoreButton->setHiddenView(true);
        size_t lines = comments.size();
        if (comments.size() >= kMaxLines + 1) {
            if (!m_seeMoreButton->superview())
                contentView()->addSubview(m_seeMoreButton);
            m_seeMoreButton->setHiddenView(false);
            m_seeMoreButton->setFrame(QRectF(m_supportLabel->frame().x(), y, 150, 15));
            contentView()->bringSubviewToFront(m_seeMoreButton);
            y = y + 15.0f + 8.0f;
            lines = kMaxLines;
        }
        const std::vector<model::Comment> sorted = topic.sortedComments();
        lines = std::min(lines, sorted.size());
        for (size_t i = 0; i < lines; ++i) {
            std::vector<ui::TextRange> names;
            std::vector<std::pair<int, QString>> faces;
            const QString line = commentLine(sorted[i], &names, &faces);
            m_commentBkView->setHiddenView(false);
            CoreLabel* label = reuseLabel();
            label->setFrame(QRectF(kContentLeft, y, board, label->frame().height()));
            label->setText(line);
            for (const ui::TextRange& r : names)
                if (r.length > 0)
                    label->setColor(colorFromHex(kNameColour), r);
            for (const auto& [place, name] : faces)
                label->addImage(ui::Image::named(name), kFaceSize, kFaceOffset, static_cast<uint64_t>(place));
            label->updateLabelStyle();
            contentView()->addSubview(label);
            const double h = line.isEmpty() ? 0 : measure(drawnLine(line, faces), lineFont(), board);
            label->setFrame(QRectF(kContentLeft, y, board, h));
            y = static_cast<float>(static_cast<double>(y) + (h + 8));
        }
    }

    const QRectF bk = m_commentBkView->frame();
    m_commentBkView->setFrame(QRectF(bk.x(), bk.y(), bk.width(), y - bk.y()));
    const float result = y + 2.0f;
    return result;
}

// --- Labels -----------------------------------------------------------------------------

CoreLabel* NiceTopicCell::reuseLabel()
{
    CoreLabel* label = nullptr;
    if (!m_unUsedLabels.empty()) {
        label = m_unUsedLabels.front();
        m_unUsedLabels.erase(m_unUsedLabels.begin());
    } else {
        label = new CoreLabel(QRectF(), contentView());
        label->setBackgroundColor(Qt::transparent);
        label->setFont(lineFont());
        label->setNumberOfLines(0);
        label->setLineBreakMode(ui::LineBreakMode::WordWrap);
        label->setCl_verticalAlignment(0);
    }
    m_usedLabels.push_back(label);
    label->setText(QString());
    label->setHiddenView(false);
    return label;
}

void NiceTopicCell::recoveryLabels()
{
    for (CoreLabel* label : m_usedLabels) {
        label->setText(QString());
        label->setHiddenView(true);
        if (std::find(m_unUsedLabels.begin(), m_unUsedLabels.end(), label) == m_unUsedLabels.end())
            m_unUsedLabels.push_back(label);
    }
    m_usedLabels.clear();
    for (CoreLabel* label : m_unUsedLabels)
        label->setHiddenView(true);
}

// --- Content and actions ----------------------------------------------------------------

void NiceTopicCell::setTopicContent(const model::TopicInfo& topic)
{
    // The like given here stays shown for the same moment read again from the store.
    if (!m_topic || !(*m_topic == topic || (topic.index() > 0 && m_topic->index() == topic.index())))
        m_likedHere = false;
    m_topic = topic;
    takeLocalPictures(topic);
    const model::UserInfo sender = topic.sender();
    const std::string avatar = sender ? sender.avatarUrl().value_or("") : std::string();
    const ui::Image placeholder = ui::Image::named(QStringLiteral("no_pic_contact.png"));
    if (!avatar.empty()) {
        WebImageTransformManager::shareManager().setImageUrl(avatar, QSizeF(50, 50), WebImageTransformManager::BestFit);
        setImageWithURL(*m_senderAvatar, avatar, placeholder, 0, {}, &m_env.imageManager(),
                        drawnIn(*m_senderAvatar, m_senderAvatar->bounds().size()));
    } else {
        cancelCurrentImageLoad(*m_senderAvatar);
        m_senderAvatar->setImage(placeholder);
    }
    setNeedsLayout();
}

void NiceTopicCell::setSupport(bool support)
{
    // Liked or not, the icon keeps the 15-point place before the title: the liked icon's
    // own size would reach over the title's first character.
    const double h = m_supportButton->frame().height();
    m_zanImageView->setFrame(QRectF(10, (h - 15) / 2, 15, 15));
    if (support) {
        m_zanImageView->setImage(tintedZan());
        m_supportButton->setTitle(QStringLiteral("已赞"));
    } else {
        m_zanImageView->setImage(zanIcon());
        m_supportButton->setTitle(QStringLiteral("点赞"));
    }
}

void NiceTopicCell::likeNotTaken()
{
    if (!m_topic || !m_likedHere)
        return;
    m_likedHere = false;
    if (m_topic->object() && m_topic->object()->isDetached())
        m_topic->setSelfSupport(false);
    setSupport(m_topic->selfSupport());
}

void NiceTopicCell::supportAction()
{
    if (!m_topic)
        return;
    if (m_topic->selfSupport() || m_likedHere) {
        Toast::showText(QStringLiteral("您已经赞过了"));
        return;
    }
    // A stored moment is read-only here: the screen stores the like; until then (and for
    // a moment not stored) the cell remembers it itself.
    m_likedHere = true;
    if (m_topic->object() && m_topic->object()->isDetached())
        m_topic->setSelfSupport(true);
    setSupport(true);
    const QRectF normal = m_zanImageView->frame();
    const QRectF grown(normal.center().x() - normal.width() * 0.75, normal.center().y() - normal.height() * 0.75,
                       normal.width() * 1.5, normal.height() * 1.5);
    auto scale = [this](const QRectF& from, const QRectF& to) {
        return [this, from, to](double p) {
            m_zanImageView->setFrame(QRectF(from.x() + (to.x() - from.x()) * p, from.y() + (to.y() - from.y()) * p,
                                            from.width() + (to.width() - from.width()) * p,
                                            from.height() + (to.height() - from.height()) * p));
        };
    };
    const model::TopicInfo topic = *m_topic;
    m_likeAnimation = ui::Animation::run(0.15, scale(normal, grown), [this, scale, normal, grown, topic](bool finished) {
        if (!finished) {
            m_likeAnimation = 0;
            return;
        }
        m_likeAnimation = ui::Animation::run(0.15, scale(grown, normal), [this, topic](bool finished) {
            m_likeAnimation = 0;
            if (finished && m_delegate)
                m_delegate->supportButtonClicked(*this, topic);
        });
    });
}

void NiceTopicCell::commentAction()
{
    if (m_delegate && m_topic)
        m_delegate->commentButtonClicked(*this, *m_topic, std::nullopt);
}

void NiceTopicCell::seeMoreInfo()
{
    if (m_delegate && m_topic)
        m_delegate->loadMoreButtonClicked(*this, *m_topic);
}

void NiceTopicCell::deleteTopic()
{
    if (m_delegate && m_topic)
        m_delegate->deleteButtonClicked(*this, *m_topic);
}

void NiceTopicCell::takeLocalPictures(const model::TopicInfo& topic)
{
    const model::TopicInfo::Pictures& local = topic.localUploadImages();
    if (topic.available() || local->empty()) {
        m_localPictures.reset();
        return;
    }
    const double side = screenClass().itemSide;
    const DrawnSize at = local->size() == 1 ? drawnIn(*m_singleImageView, std::nullopt)
                                            : DrawnSize{QSizeF(side, side), ui::ContentMode::ScaleAspectFill,
                                                        m_grid->devicePixelRatioF()};
    if (m_localPictures && m_localPictures->isFor(local, at))
        return;
    m_localPictures = localPicturesFor(local, at);
    if (!m_localPictures->made)
        m_localPictures->waiting.emplace_back(
            [cell = QPointer<NiceTopicCell>(this)](const std::shared_ptr<LocalPictures>& pictures) {
                if (cell)
                    cell->showLocalPictures(pictures);
            });
}

void NiceTopicCell::showLocalPictures(const std::shared_ptr<LocalPictures>& pictures)
{
    // Still this cell's moment.
    if (pictures != m_localPictures || !m_topic)
        return;
    if (pictures->ready.size() == 1)
        m_singleImageView->setImage(localPicture(0));
    else
        m_grid->reloadData();
}

ui::Image NiceTopicCell::wholeLocalPicture(size_t i) const
{
    // The moment's own picture, copied as it is for the viewer: nothing decoded or scaled.
    if (!m_topic)
        return ui::Image();
    const model::TopicInfo::Pictures& local = m_topic->localUploadImages();
    return i < local->size() ? toUiImage((*local)[i], kLocalScale) : ui::Image();
}

ui::Image NiceTopicCell::localPicture(size_t i) const
{
    if (!m_localPictures || !m_localPictures->made || i >= m_localPictures->ready.size())
        return ui::Image();
    return m_localPictures->ready[i];
}

void NiceTopicCell::showSinglePhoto(const model::TopicInfo& topic)
{
    if (!topic.available()) {
        cancelCurrentImageLoad(*m_singleImageView); // a reused cell's download must not land here
        m_singleImageView->setImage(localPicture(0));
        return;
    }
    const std::vector<std::string> urls = topic.photoArray();
    const std::string url = urls.front();
    // Shown at its own size (the view takes the picture's size).
    const DrawnSize at = drawnIn(*m_singleImageView, std::nullopt);
    const ui::Image stored = m_env.memoryImage(url, at);
    if (!stored.isNull()) {
        cancelCurrentImageLoad(*m_singleImageView);
        m_singleImageView->setImage(stored);
        const QRectF f = m_singleImageView->frame();
        m_singleImageView->setFrame(QRectF(f.topLeft(), stored.size()));
        return;
    }
    const double side = screenClass().placeholderSide;
    WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(side, side), WebImageTransformManager::ScaleToFit);
    QPointer<ui::ImageView> view(m_singleImageView);
    setImageWithURL(
        *m_singleImageView, url, ui::Image(), 0,
        [this, view](const ui::Image& image, const std::string&, SDImageCacheType, const std::string&) {
            // Completions arrive on the main thread, possibly after the cell was reused:
            // the cell's topic of now decides.
            if (!view || image.isNull() || !m_topic || m_topic->photoArray().size() != 1)
                return;
            if (!m_delegate || !m_delegate->answersLoadImageComplete())
                return;
            const QRectF f = view->frame();
            view->setFrame(QRectF(f.topLeft(), image.size()));
            m_delegate->loadImageComplete(*this);
        },
        &m_env.imageManager(), at);
}

namespace {

// The whole photos the viewer's pages take when they come, at the downloader's scale.
void showWholePhotosLater(ui::PhotoViewer* viewer, WholePhotoPages pages, const ScreenServices& env)
{
    WebImageManager& images = env.imageManager();
    kv::showWholePhotosLater(viewer, std::move(pages), images.imageCache(),
                             [&images](const std::string& url) { return images.scaleForURL(url); });
}

} // namespace

void NiceTopicCell::hanleTapAction()
{
    if (!m_topic)
        return;
    if (!m_topic->available()) {
        const ui::Image image = wholeLocalPicture(0);
        if (!image.isNull())
            ui::PhotoViewer::show({image}, {m_singleImageView}, 0);
        return;
    }
    // Only a photo downloaded whole opens; the viewer grows from the picture the row shows.
    const std::vector<std::string> urls = m_topic->photoArray();
    if (urls.empty() || !hasOriginalPicture(m_env.imageManager().imageCache(), urls.front()))
        return;
    showWholePhotosLater(ui::PhotoViewer::show({m_singleImageView->image()}, {m_singleImageView}, 0),
                         {{0, urls.front()}}, m_env);
}

int NiceTopicCell::numberOfItems(ui::CollectionView&)
{
    return m_topic ? photoCount(*m_topic) : 0;
}

ui::CollectionViewCell* NiceTopicCell::cellForItem(ui::CollectionView& grid, int item)
{
    auto* cell = dynamic_cast<AlbumPhotoCollectionViewCell*>(grid.dequeueReusableCell(kPhotoCellIdentifier));
    if (!cell)
        cell = new AlbumPhotoCollectionViewCell(kPhotoCellIdentifier);
    cell->setIndexPath(item);
    ui::ImageView* view = cell->photoImageView();
    cancelCurrentImageLoad(*view);
    view->setImage(ui::Image());
    if (!m_topic)
        return cell;
    if (m_topic->available()) {
        const std::vector<std::string> urls = m_topic->photoArray();
        if (item < 0 || static_cast<size_t>(item) >= urls.size())
            return cell;
        const std::string& url = urls[static_cast<size_t>(item)];
        if (urls.size() == 1) {
            const double side = screenClass().placeholderSide;
            WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(side, side),
                                                                 WebImageTransformManager::ScaleToFit);
        } else {
            WebImageTransformManager::shareManager().setImageUrl(url, QSizeF(78, 78), WebImageTransformManager::BestFit);
        }
        setImageWithURL(*view, url, ui::Image(), 16, {}, &m_env.imageManager(), drawnIn(*view, grid.layout().itemSize));
    } else {
        view->setImage(localPicture(static_cast<size_t>(std::max(item, 0))));
    }
    return cell;
}

void NiceTopicCell::didSelectItem(ui::CollectionView& grid, int item)
{
    if (!m_delegate || !m_delegate->isScreen() || !m_topic)
        return;
    const std::vector<std::string> urls = m_topic->available() ? m_topic->photoArray() : std::vector<std::string>{};
    std::vector<AlbumPhotoCollectionViewCell*> visible;
    for (int i = 0; i < grid.numberOfItems(); ++i)
        if (auto* cell = dynamic_cast<AlbumPhotoCollectionViewCell*>(grid.cellForItem(i)))
            visible.push_back(cell);
    std::sort(visible.begin(), visible.end(),
              [](const AlbumPhotoCollectionViewCell* a, const AlbumPhotoCollectionViewCell* b) {
                  return a->indexPath() < b->indexPath();
              });
    std::vector<ui::Image> images;
    std::vector<ui::View*> sources;
    WholePhotoPages wholePhotos;
    std::optional<int> selected;
    for (AlbumPhotoCollectionViewCell* cell : visible) {
        const int i = cell->indexPath();
        ui::Image image;
        if (m_topic->available()) {
            // A photo downloaded whole is shown on its grid picture until the whole one comes.
            if (i < 0 || static_cast<size_t>(i) >= urls.size() ||
                !hasOriginalPicture(m_env.imageManager().imageCache(), urls[static_cast<size_t>(i)]))
                continue;
            wholePhotos.emplace_back(static_cast<int>(images.size()), urls[static_cast<size_t>(i)]);
            image = cell->photoImageView()->image();
        } else {
            image = wholeLocalPicture(static_cast<size_t>(std::max(i, 0)));
            if (image.isNull())
                continue;
        }
        if (i == item)
            selected = static_cast<int>(images.size());
        images.push_back(image);
        sources.push_back(cell->photoImageView());
    }
    // The viewer opens on the tapped photo's own place in the lists; a tapped photo whose
    // full picture is not stored yet opens nothing.
    if (selected)
        showWholePhotosLater(ui::PhotoViewer::show(images, sources, *selected), std::move(wholePhotos), m_env);
}

void NiceTopicCell::prepareForReuse()
{
    m_titleLabel->setText(QString());
    m_supportImageView->setHiddenView(true);
    m_supportLabel->setHiddenView(true);
    m_trashButton->setHiddenView(true);
    m_commentBkView->setHiddenView(true);
    m_topic.reset();
    m_localPictures.reset();
    m_likedHere = false;
    m_knownPhoto = QSizeF();
}

} // namespace kv::social
