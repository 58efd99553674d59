/*
 * Runs the expert lecture screen: a two-tab switch over one table, with live and upcoming lectures
 * under "直播" and finished ones under "历史讲坛". Lectures are fetched once when the view loads, under
 * a loading overlay. Each is then sorted into one of the two lists by comparing its end time with
 * now. chosen() gives the list for the selected tab, and every table callback reads through it. A
 * tapped lecture fills a video player screen with its resource node and connection details and
 * pushes it. Leaving the screen signs the platform session out.
 */
#include "Classes/school/ExpertFormViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/school/Overlay.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/CameraCell.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/NavigationController.h"

#include <chrono>
#include <cstdio>

namespace kv::school {

namespace {

constexpr const char* kTimePattern = "yyyy-MM-dd HH:mm:ss";
// The tab switch takes this much at the top, and the table fills the height below it.
constexpr double kSwitchHeight = 40;

std::string textValue(const model::Text& t)
{
    // A missing text reads as an empty string everywhere on this screen.
    return t.value_or(std::string());
}

QString qs(const model::Text& t)
{
    return QString::fromStdString(textValue(t));
}

// The present moment as the lectures write their times, in the phone's zone.
std::string nowText()
{
    // Truncated to the date type's precision before formatting, so the text has the same shape as
    // the lecture times it is compared with.
    const auto now = std::chrono::time_point_cast<kv::Date::duration>(platform::Clock::current().wallNow());
    return kv::stringFromDateFormat(now, kTimePattern);
}

// A lecture time as whole seconds since 1970 (0 when it does not read).
int64_t seconds(const model::Text& t)
{
    const std::optional<kv::Date> d = kv::dateFromStr(kTimePattern, textValue(t));
    // An unreadable or missing time counts as 0, the epoch.
    return d ? std::chrono::duration_cast<std::chrono::seconds>(d->time_since_epoch()).count() : 0;
}

} // namespace

ExpertFormViewController::ExpertFormViewController(ScreenServices env)
    : m_env(std::move(env)), m_account(video::PlatformService::shared().account())
{
    // Gives this screen its class name.
    setClassName(kClassName);
}

ExpertFormViewController::~ExpertFormViewController()
{
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
    // Frees the resource nodes made for player screens opened from here.
    releaseCameras();
}

void ExpertFormViewController::viewDidLoad()
{
    setTitle(QStringLiteral("专家讲堂"));
    kv::setupBackItem(*this);
    ui::View* root = view();
    root->setBackgroundColor(colorFromHex(0xDFE2E7));
    const double w = root->bounds().width();
    m_segment = new ui::SegmentedControl({QStringLiteral("直播"), QStringLiteral("历史讲坛")}, root);
    m_segment->setFrame(QRectF(0, 0, w, kSwitchHeight));
    m_segment->setAutoresizingMask(ui::FlexibleWidth);
    m_segment->setStyle(ui::SegmentedControl::Style::Stripe);
    m_segment->setStripeColors(ui::grayColor(), colorFromHex(0x5BCCF0), 2);
    m_segment->setBackgroundColor(Qt::white);
    m_segment->setSelectedSegmentIndex(0);
    // Changing the tab only reloads the table, because both lists are already split.
    m_segment->addTarget(ui::ControlEvent::ValueChanged, [this] { segmentedControlChangedValue(); });
    m_table = new ui::TableView(QRectF(0, kSwitchHeight, w, root->bounds().height() - kSwitchHeight));
    m_table->setObjectName(QStringLiteral("aTableView"));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    // Emptied before the query, so only its reply fills them.
    m_realVideos.clear();
    m_oldVideos.clear();

    kv::MyCameraUser* session = &m_env.session();
    struct Reply {
        std::vector<model::Camera> lectures;
        // Starts at -1, so the lectures are split only if the query reports 0.
        int64_t error = -1;
    };
    // Shared between the background work and the completion, so the lectures and the error code
    // cross from one to the other.
    auto reply = std::make_shared<Reply>();
    runUnderOverlay<ExpertFormViewController>(
        *this, root, QString::fromUtf8(kLoadingText),
        [session, reply] { reply->lectures = session->queryExpertForum(session->phoneNum(), reply->error); },
        [reply](ExpertFormViewController& s) {
            // Kept even when the query failed; only the two lists seen by the table stay empty
            // then.
            s.m_expertForms = std::move(reply->lectures);
            if (reply->error == 0) {
                // Split once: a lecture whose end is still to come is under "直播".
                const std::string now = nowText();
                for (const model::Camera& lecture : s.m_expertForms) {
                    // Text comparison orders correctly because the pattern is zero-padded from
                    // year to second. A lecture with no end time compares as empty, so it goes to
                    // the history list.
                    if (now < textValue(lecture.endTime))
                        s.m_realVideos.push_back(lecture);
                    else
                        s.m_oldVideos.push_back(lecture);
                }
            }
            if (s.m_table)
                s.m_table->reloadData();
        });
}

void ExpertFormViewController::segmentedControlChangedValue()
{
    if (m_table)
        m_table->reloadData();
}

const std::vector<model::Camera>& ExpertFormViewController::chosen() const
{
    return m_segment && m_segment->selectedSegmentIndex() == 1 ? m_oldVideos : m_realVideos;
}

// Gives one of three texts by comparing strings. Before the start it shows the start as "MM-dd
// HH:mm:ss". Strictly between start and end it shows "正在直播". Otherwise it shows the length: 754 s
// gives "12:34" and 5400 s gives "01:30:00". At exactly the start time, the length is shown.
QString ExpertFormViewController::countTime(const model::Camera& lecture)
{
    const std::string now = nowText();
    const std::string start = textValue(lecture.startTime);
    const std::string end = textValue(lecture.endTime);
    if (now < start) {
        const std::optional<kv::Date> d = kv::dateFromStr(kTimePattern, start);
        // A start time that does not read leaves the text after the prefix empty.
        const std::string shown = d ? kv::stringFromDateFormat(*d, "MM-dd HH:mm:ss") : std::string();
        return QStringLiteral("直播时间:%1").arg(QString::fromStdString(shown));
    }
    if (now > start && now < end)
        return QStringLiteral("正在直播");
    const int64_t length = seconds(lecture.endTime) - seconds(lecture.startTime);
    char buf[64];
    if (length < 3600) {
        std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(length / 60), static_cast<int>(length % 60));
    } else {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(length / 3600),
                      static_cast<int>(length % 3600 / 60), static_cast<int>(length % 60));
    }
    return QStringLiteral("时长:") + QString::fromLatin1(buf);
}

// An empty live tab shows one placeholder row, while an empty history tab shows no rows.
int ExpertFormViewController::numberOfRows(ui::TableView&, int)
{
    const auto& list = chosen();
    const bool live = !m_segment || m_segment->selectedSegmentIndex() == 0;
    if (live && list.empty())
        return 1;
    return static_cast<int>(list.size());
}

double ExpertFormViewController::heightForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    // Every row is measured, live ones too: a fixed height cannot hold a 16:9 picture of
    // the whole width, the texts above and below it and the description at every width.
    const auto& list = chosen();
    const bool live = !m_segment || m_segment->selectedSegmentIndex() == 0;
    // Measures the placeholder row with only the "coming" text, so its height matches what
    // cellForRow shows.
    if (live && list.empty() && ip.row == 0)
        return measuredHeight(table, QString::fromUtf8(kComingText), QString(), QString());
    if (ip.row < 0 || ip.row >= static_cast<int>(list.size()))
        return 0;
    const model::Camera& lecture = list[static_cast<size_t>(ip.row)];
    return measuredHeight(table, qs(lecture.name), countTime(lecture), qs(lecture.desc));
}

// One off-screen cell is built on first use and reused for every measurement. Its texts are
// overwritten each time, so only the returned height means anything.
double ExpertFormViewController::measuredHeight(ui::TableView& table, const QString& name, const QString& time,
                                                const QString& desc)
{
    if (!m_calculateCell)
        m_calculateCell = std::make_unique<video::CameraCell>(ui::TableViewCell::Style::Subtitle,
                                                              QStringLiteral("ResourcesListIdentifier"));
    m_calculateCell->cameraNameLabel()->setText(name);
    m_calculateCell->title()->setText(time);
    m_calculateCell->descLabel()->setText(desc);
    return m_calculateCell->rowHeightForWidth(table.bounds().width());
}

ui::TableViewCell* ExpertFormViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("CameraCell");
    auto* cell = dynamic_cast<video::CameraCell*>(table.dequeueReusableCell(id));
    if (!cell) {
        cell = new video::CameraCell(ui::TableViewCell::Style::Default, id);
        // This screen answers none of the cell's own actions.
        cell->setDelegate(this);
    }
    // Run on every use, so a reused cell loses any state set for a previous row.
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    cell->setBackgroundColor(Qt::transparent);
    // Shown again here because the placeholder branch hides the play icon, and a cell can be
    // reused after that.
    cell->playImageView()->setHiddenView(false);
    const auto& list = chosen();
    // Only an empty live tab reaches this placeholder, since an empty history tab has no rows.
    if (list.empty()) {
        cell->thumbImageView()->setImage(ui::Image::named(QStringLiteral("expert_loading.png")));
        cell->cameraNameLabel()->setText(QString::fromUtf8(kComingText));
        cell->title()->setText(QString());
        cell->descLabel()->setText(QString());
        cell->playImageView()->setHiddenView(true);
        return cell;
    }
    const model::Camera& lecture = list.at(static_cast<size_t>(ip.row));
    cell->cameraNameLabel()->setText(qs(lecture.name));
    cell->title()->setText(countTime(lecture));
    // The thumbnail is cleared to a black box; no picture is loaded for a lecture here.
    cell->thumbImageView()->setImage(ui::Image());
    cell->thumbImageView()->setBackgroundColor(Qt::black);
    cell->descLabel()->setText(qs(lecture.desc));
    return cell;
}

void ExpertFormViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, true);
    const auto& list = chosen();
    // The placeholder row opens nothing.
    if (ip.row < 0 || ip.row >= static_cast<int>(list.size()))
        return;
    // Copied, so it outlives the list if the list is rebuilt after the push.
    const model::Camera lecture = list[static_cast<size_t>(ip.row)];
    const bool history = m_segment && m_segment->selectedSegmentIndex() == 1;
    // A lecture's stream is the video resource of its own "index" (its "idx" names
    // nothing here). The platform keeps the index in one signed byte.
    const std::string indexText = textValue(lecture.index);
    const int64_t index = platform::integerFromText(indexText);
    if (indexText.empty() || index < 0 || index > INT8_MAX) {
        platform::logWarning("school", "lecture resource index out of range: " + indexText);
        return;
    }
    // The player is built by name through the screen services; any other type or no screen at all
    // means nothing opens.
    std::shared_ptr<ui::ViewController> screen = m_env.screen("VideoPlayViewController");
    auto* video = dynamic_cast<video::VideoPlayViewController*>(screen.get());
    if (!video)
        return;
    auto node =
        video::MakeCameraResource(textValue(lecture.puid), static_cast<uint8_t>(index), textValue(lecture.name));
    // The node is kept here until the screen goes, and is released in releaseCameras.
    m_vctCamera.push_back(node);
    video->setVideoRes(node);
    // A history lecture plays between its start and end in seconds since 1970, while a live one
    // plays from now.
    if (history) {
        video->setPlayMode(video::kPlayModeHistory);
        video->setStartTime(seconds(lecture.startTime));
        video->setEndTime(seconds(lecture.endTime));
    } else {
        video->setPlayMode(video::kPlayModeLive);
    }
    video->setEnableComment(true);
    video->setHost(textValue(lecture.host));
    video->setPort(textValue(lecture.port));
    video->setEpid(textValue(lecture.epid));
    video->setUserID(textValue(lecture.userID));
    video->setPwd(textValue(lecture.pwd));
    video->setCamera(lecture);
    video->setHidesBottomBarWhenPushed(true);
    // The player has already been set up, but it is shown only if this screen is in a navigation
    // stack.
    if (auto* nav = navigationController())
        nav->pushViewController(screen, true);
}

void ExpertFormViewController::goBack()
{
    // The platform session closes in the background, after the requests asked before it,
    // while the screen goes at once; the trees' count moves on before the trees are freed.
    // A session that is not this account's stays.
    video::PlatformTrees trees;
    if (kv::ApplicationState* a = m_env.app()) {
        a->forgetPlatformTrees();
        // The count is moved on before signOut takes the trees, so the sign-out carries the new
        // generation.
        trees.generation = a->platformTreeGenerationForSignOut();
    }
    video::PlatformService::shared().signOut(m_account, std::move(trees));
    // Pops at once without waiting for the sign-out to finish.
    if (auto* nav = navigationController())
        nav->popViewController(true);
}

// Clears the nodes kept since this screen opened.
void ExpertFormViewController::releaseCameras()
{
    m_vctCamera.clear();
}

} // namespace kv::school
