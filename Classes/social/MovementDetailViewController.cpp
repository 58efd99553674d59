#include "Classes/social/MovementDetailViewController.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/EmojiText.h"
#include "Classes/views/MCGifEmojiLabel.h"
#include "Classes/views/MoreLabelCell.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TextFrame.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv::social {
namespace {

const QString kCommentCell = QStringLiteral("MoreLabelCell");

QString qs(const model::Text& t)
{
    return QString::fromStdString(t.value_or(std::string()));
}

// A comment row's avatar, 40 points square at x 6; its labels start at x 60, and the
// message line's width is the row's less the avatar's column and 20 points.
constexpr double kCommentAvatarX = 6;
constexpr double kCommentAvatarSide = 40;
double commentMessageWidth(double rowWidth)
{
    return rowWidth - (kCommentAvatarX + kCommentAvatarSide + 10) - 20;
}

// The part of a comment that its row's message label lays out.
QString commentShownPart(const std::optional<model::Comment>& comment)
{
    return comment ? laidOutPartOfUtf8(comment->content().value_or(std::string())) : QString();
}

// The height of `part` in a row's message label `width` wide, laid out as that label lays
// it out (faces drawn, in the font setMsgContent gives it, wrapped at words).
double commentMessageHeight(const QString& part, double width)
{
    if (part.isEmpty())
        return 0;
    MCGifEmojiLabel label(QRectF(0, 0, width, 20));
    label.setLineBreakMode(ui::LineBreakMode::WordWrap);
    label.setTextWithEmoji(part, ui::Label::systemFont(16));
    const auto& shown = label.attributedText();
    if (!shown || shown->length() == 0)
        return 0;
    return std::ceil(ui::TextFrame::suggestFrameSize(*shown, QSizeF(width, 1e6), label.textDefaults()).height());
}

} // namespace

std::shared_ptr<ui::ViewController> makeMomentDetail(const ScreenServices& env, const model::TopicInfo& topic)
{
    auto detail = std::make_shared<MovementDetailViewController>(env);
    detail->setNiceTopic(topic);
    return detail;
}

MovementDetailViewController::MovementDetailViewController(ScreenServices env) : m_env(std::move(env)) {}

MovementDetailViewController::~MovementDetailViewController()
{
    m_env.notifications().removeObserver(this);
}

void MovementDetailViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    setupBackItem(*this);
    setTitle(QStringLiteral("详情"));
    ui::View* v = view();
    v->setBackgroundColor(colorFromHex(0xEDEDED));
    m_tableView = new ui::TableView(v->bounds(), ui::TableView::Style::Plain, v);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    m_bar.install(v, m_tableView, this, QStringLiteral("说点什么吧..."));
    m_tableView->reloadData();
}

void MovementDetailViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // The moment shown stays as it is when the active baby changes.
    m_env.notifications().addObserver(kChangeActiveBaby, this, [](const platform::Notification&) {});
    m_bar.startObserving();
}

void MovementDetailViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    m_bar.hideKeyboard();
    m_bar.stopObserving();
    m_env.notifications().removeObserver(this);
}

int MovementDetailViewController::numberOfRows(ui::TableView&, int)
{
    return m_topic ? static_cast<int>(m_topic->comments().size()) + 1 : 0;
}

std::optional<model::Comment> MovementDetailViewController::commentAtRow(int row) const
{
    if (!m_topic || row < 1)
        return std::nullopt;
    const std::vector<model::Comment> sorted = m_topic->sortedComments();
    if (static_cast<size_t>(row - 1) >= sorted.size())
        return std::nullopt;
    return sorted[static_cast<size_t>(row - 1)];
}

ui::TableViewCell* MovementDetailViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (ip.row == 0) {
        NiceTopicCell* cell = dequeueTopicCell(table, *m_topic, m_env);
        cell->setExpandAll(true);
        cell->setDelegate(this);
        cell->setTopicContent(*m_topic);
        cell->trashButton()->setHiddenView(!isOwnTopic(m_env, *m_topic));
        return cell;
    }
    auto* cell = dynamic_cast<MoreLabelCell*>(table.dequeueReusableCell(kCommentCell));
    if (!cell) {
        // Made as tall as the row it first shows, which no comment row is shorter than: made
        // shorter, its message line would move up over the time for good.
        cell = new MoreLabelCell(ui::TableViewCell::Style::Subtitle, kCommentCell,
                                 QSizeF(kCommentAvatarSide, kCommentAvatarSide),
                                 QSizeF(table.frame().width(), heightForRow(table, ip)));
        ui::ImageView* avatar = cell->avatarImageView();
        avatar->setFrame(QRectF(QPointF(kCommentAvatarX, 10), avatar->frame().size()));
        avatar->setAutoresizingMask(ui::FlexibleBottomMargin);
        for (ui::View* label :
             std::initializer_list<ui::View*>{cell->titleLabel(), cell->secLabel(), cell->thirdLabel()}) {
            const QRectF f = label->frame();
            label->setFrame(QRectF(60, f.y(), f.width(), f.height()));
        }
        cell->titleLabel()->setTextColor(colorFromHex(0x324D82));
        cell->titleLabel()->setFont(ui::Label::systemFont(14, true));
        cell->secLabel()->setFont(ui::Label::systemFont(12));
        cell->thirdLabel()->setTextColor(Qt::black); // the platform's dark text colour
        cell->thirdLabel()->setFont(ui::Label::systemFont(14));
        cell->thirdLabel()->setNumberOfLines(0);
        cell->thirdLabel()->setLineBreakMode(ui::LineBreakMode::WordWrap);
    }
    const std::optional<model::Comment> comment = commentAtRow(ip.row);
    if (!comment)
        return cell;
    const model::UserInfo sender = comment->sender();
    cell->titleLabel()->setText(qs(sender ? sender.name() : model::Text()));
    cell->secLabel()->setText(qs(comment->sendTime()));
    cell->setMsgContent(commentShownPart(comment));
    const ui::Image placeholder = ui::Image::named(QStringLiteral("no_pic_contact.png"));
    cell->avatarImageView()->setImage(placeholder);
    const std::string avatar = sender ? sender.avatarUrl().value_or("") : std::string();
    if (!avatar.empty()) {
        WebImageTransformManager::shareManager().setImageUrl(avatar, QSizeF(50, 50), WebImageTransformManager::BestFit);
        cell->setImageUrl(avatar, placeholder, &m_env.imageManager());
    }
    return cell;
}

double MovementDetailViewController::heightForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (ip.row == 0)
        return m_topic ? NiceTopicCell::calculateHeightForContent(*m_topic, true, m_env) + 5 : 0;
    // Measured for the part of the comment its label lays out: a peer's comment of
    // megabytes, measured whole, cost seconds and left the row blank below its "…". The
    // row's own measure (a bold 14-point text 260 wide) falls short of the 16-point label's
    // lines when there are many of them: then the row grows until the label shows all of
    // its part, the "…" of a long one included.
    const QString part = commentShownPart(commentAtRow(ip.row));
    const double row = MoreLabelCell::calculateHeight(part) + 10;
    const double shown = MoreLabelCell::kMessageTop +
                         commentMessageHeight(part, commentMessageWidth(table.frame().width())) +
                         MoreLabelCell::kMessageBottom;
    return std::max(row, shown);
}

// Replies go by the writer's index, not the name shown: two people may share a name.
bool MovementDetailViewController::isOwnComment(const model::Comment& comment) const
{
    const model::UserInfo sender = comment.sender();
    const std::string mine = m_env.session().info().userIndex;
    int64_t me = 0;
    std::from_chars(mine.data(), mine.data() + mine.size(), me);
    return sender && !mine.empty() && sender.index() == me;
}

std::optional<ui::IndexPath> MovementDetailViewController::willSelectRow(ui::TableView&, const ui::IndexPath& ip)
{
    if (ip.row == 0)
        return std::nullopt;
    const std::optional<model::Comment> comment = commentAtRow(ip.row);
    if (!comment || !comment->sender())
        return std::nullopt; // a comment without its writer names nobody to answer
    if (isOwnComment(*comment)) {
        Toast::showText(QStringLiteral("您不能对自己进行回复!"));
        return std::nullopt;
    }
    return ip;
}

void MovementDetailViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    m_readyToComment.reset();
    table.deselectRow(ip, false);
    table.scrollToRow(ip, ui::TableView::ScrollPosition::Bottom, true);
    const std::optional<model::Comment> chosen = commentAtRow(ip.row);
    if (!chosen || !chosen->sender() || !m_topic)
        return;
    const int32_t writer = chosen->sender().index();
    for (const model::Comment& c : m_topic->sortedComments()) {
        const model::UserInfo sender = c.sender();
        if (!sender || sender.index() != writer)
            continue;
        if (isOwnComment(c)) {
            m_bar.hideKeyboard();
        } else {
            m_readyToComment = c; // the writer's last comment in send-time order
            m_commentTopic = m_topic;
        }
    }
    if (m_readyToComment)
        m_bar.focus();
}

void MovementDetailViewController::commentButtonClicked(NiceTopicCell&, const model::TopicInfo& topic,
                                                        const std::optional<model::Comment>& comment)
{
    m_bar.focus();
    m_readyToComment = comment;
    m_commentTopic = topic;
}

bool MovementDetailViewController::sendKeyClicked(const QString& text)
{
    if (m_bar.refuseEmpty(text))
        return true;
    if (m_commentTopic) {
        // Told to the feed once it is stored, this screen gone or not; shown here while
        // it lives. One the session did not take stays in the bar, for the same moment.
        if (!sendAndStoreComment(m_env, *m_commentTopic, text, m_readyToComment,
                                 [weak = weak_from_this(), this, env = m_env](bool) {
                                     if (weak.lock())
                                         showStoredTopic(true);
                                     env.notifications().post(kv::kReloadNiceMoment);
                                 }))
            return false;
        m_readyToComment.reset();
        m_commentTopic.reset();
    }
    m_bar.clearText();
    m_bar.hideKeyboard();
    return true;
}

void MovementDetailViewController::supportButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic)
{
    // The cell shows the like at once; once the like is stored, the feed is told, this
    // screen gone or not, and the moment shown as stored while it lives. One the session
    // did not take in is shown no more.
    const int64_t result = sendAndStoreSupport(m_env, topic, view(), [weak = weak_from_this(), this, env = m_env] {
        if (weak.lock())
            showStoredTopic(false);
        env.notifications().post(kv::kReloadNiceMoment);
    });
    if (result == kv::web::kWebErrorNoReply)
        cell.likeNotTaken();
}

void MovementDetailViewController::showStoredTopic(bool allRows)
{
    if (m_topic)
        m_topic = storedTopic(m_env, *m_topic);
    if (m_tableView) {
        if (allRows)
            m_tableView->reloadData();
        else
            m_tableView->reloadRows({{0, 0}});
    }
}

void MovementDetailViewController::deleteButtonClicked(NiceTopicCell&, const model::TopicInfo&)
{
    showDeleteAlert(this);
}

void MovementDetailViewController::alertViewClickedButtonAtIndex(ui::AlertView&, int buttonIndex)
{
    if (buttonIndex != 1)
        return;
    if (m_topic) {
        // The feed is told once the store no longer holds the moment, this screen gone
        // or not. One the session did not take stays, shown here.
        if (!deleteAndSendTopic(m_env, *m_topic, [env = m_env] { env.notifications().post(kv::kReloadNiceMoment); }))
            return;
    }
    if (navigationController())
        navigationController()->popViewController(true);
}

void MovementDetailViewController::loadImageComplete(ui::TableViewCell&)
{
    if (m_tableView)
        m_tableView->reloadRows({{0, 0}});
}

} // namespace kv::social
