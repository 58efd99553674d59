/*
 * Lays out and drives the baby safety screen's pieces. ImageViewCell places three photo slots
 * sized to the screen, fills them from a slice of people and passes taps of shown slots to its
 * delegate. IdentifyCheckViewController fetches the baby's family under an overlay, gives each row
 * three of them and opens a photo viewer on a tapped slot. BabySafetyViewController owns both
 * pages, puts the one the navigation switch picks into its view, and sends appearance calls only
 * to that page.
 */
#include "Classes/school/BabySafetyViewController.h"
#include "Classes/school/SchoolScreens.h"

#include "Classes/school/Overlay.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/PhotoViewer.h"

#include <algorithm>

namespace kv::school {

namespace {

// Slots start 15 points below the cell's top; the name strip is the bottom 25 points of each slot;
// the table starts 110 points down, below the 80-point avatar placed at 15.
constexpr double kSlotTop = 15;
constexpr double kNameHeight = 25;
constexpr double kHeaderHeight = 110;

} // namespace

// --- ImageViewCell ------------------------------------------------------------------------

std::pair<double, double> ImageViewCell::gapAndSide(double larger)
{
    // The sizes are compared exactly, so any other larger dimension, fractional ones too, gets the
    // last pair.
    if (larger == 736)
        return {2, 130};
    if (larger == 667)
        return {2, 117};
    return {1.5, 99};
}

ImageViewCell::ImageViewCell(const QString& reuseIdentifier) : ui::TableViewCell(Style::Default, reuseIdentifier)
{
    const QSizeF screen = ui::Application::shared().device().screenSize;
    // The larger side is used so the layout is the same in either orientation.
    const auto [gap, side] = gapAndSide(std::max(screen.width(), screen.height()));
    for (int i = 0; i < kSlots; ++i) {
        // Slot i starts at gap + i * (gap + side); with 736 the third slot starts at 2 + 2 * 132 =
        // 266 and ends at 396.
        auto* slot = new ui::ImageView(QRectF(gap + i * (gap + side), kSlotTop, side, side));
        slot->setTag(kFirstSlotTag + i);
        slot->setUserInteractionEnabled(true);
        slot->setContentMode(ui::ContentMode::ScaleAspectFill);
        slot->setMasksToBounds(true);
        slot->setBackgroundColor(Qt::transparent);
        slot->setImage(ui::Image::named(QStringLiteral("no_pic_contact")));
        // The recognizer captures the slot's index, so a tap reports which of the three slots it
        // hit.
        new ui::TapGestureRecognizer(slot, [this, i](ui::GestureRecognizer&) { handleTap(i); });
        // The frame is in the slot's coordinates, so the label covers the slot's bottom strip.
        auto* name = new ui::Label(QRectF(0, side - kNameHeight, side, kNameHeight));
        // 45% black: 255 * 0.45 = 114.75, cast down to alpha 114.
        name->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(255 * 0.45)));
        name->setTextColor(Qt::white);
        name->setTextAlignment(Qt::AlignCenter);
        name->setFont(ui::Label::systemFont(13));
        name->setNumberOfLines(0);
        slot->addSubview(name);
        contentView()->addSubview(slot);
        m_imageArray.push_back(slot);
        m_textArray.push_back(name);
    }
}

void ImageViewCell::setEntityArray(const std::vector<model::PersonInfo>& people)
{
    const ui::Image placeholder = ui::Image::named(QStringLiteral("no_pic_contact"));
    // People past the third are ignored; a shorter list hides the remaining slots.
    const size_t shown = std::min<size_t>(people.size(), kSlots);
    for (size_t j = 0; j < kSlots; ++j) {
        ui::ImageView* slot = m_imageArray[j];
        ui::Label* name = m_textArray[j];
        if (j >= shown) {
            // A pending load is cancelled before hiding, so a reused cell's earlier download does
            // not fill a slot that now shows nobody.
            kv::cancelCurrentImageLoad(*slot);
            slot->setHiddenView(true);
            name->setHiddenView(true);
            name->setText(QString());
            continue;
        }
        const std::string url = people[j].avatarUrl.value_or(std::string());
        // A missing or empty URL shows the placeholder and cancels any load left from the cell's
        // previous row.
        if (url.empty()) {
            kv::cancelCurrentImageLoad(*slot);
            slot->setImage(placeholder);
        } else {
            kv::setImageWithURL(*slot, url, placeholder);
        }
        slot->setHiddenView(false);
        name->setText(text(people[j].name));
        name->setHiddenView(false);
    }
}

void ImageViewCell::handleTap(int index)
{
    if (index < 0 || index >= kSlots)
        return;
    ui::ImageView* slot = m_imageArray[static_cast<size_t>(index)];
    // Hidden slots and a cell without a delegate ignore taps.
    if (slot->isHiddenView() || !m_delegate)
        return;
    m_delegate->didSelectPhoto(*slot, *this, index);
}

int ImageViewCell::imageCount() const
{
    // After setEntityArray this equals the number of people shown, at most three.
    return static_cast<int>(
        std::count_if(m_imageArray.begin(), m_imageArray.end(), [](ui::ImageView* v) { return !v->isHiddenView(); }));
}

// --- The identity page --------------------------------------------------------------------

IdentifyCheckViewController::IdentifyCheckViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

IdentifyCheckViewController::~IdentifyCheckViewController()
{
    // The table is only weakly held and may live on, so it is told to stop calling back into this
    // controller.
    if (m_table) {
        m_table->setDataSource(nullptr);
        m_table->setTableDelegate(nullptr);
    }
}

std::optional<model::BabyInfo> IdentifyCheckViewController::baby() const
{
    // For a parent the active baby in the services wins over any baby given with setBabyInfo.
    return m_env.parent() ? m_env.activeBaby() : m_babyInfo;
}

void IdentifyCheckViewController::viewDidLoad()
{
    ui::View* root = view();
    root->setBackgroundColor(Qt::white);
    const double w = root->bounds().width();
    m_babyAvatars = new ui::ImageView(QRectF(15, 15, 80, 80));
    m_babyAvatars->setBorderColor(ui::darkGrayColor());
    m_babyAvatars->setBorderWidth(2);
    m_babyAvatars->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_babyAvatars->setMasksToBounds(true);
    root->addSubview(m_babyAvatars);
    // The labels leave 15 points at the right edge.
    m_nameLabel = new ui::Label(QRectF(110, 25, w - 125, 25));
    m_classLabel = new ui::Label(QRectF(110, 60, w - 125, 25));
    for (ui::Label* l : {m_nameLabel.data(), m_classLabel.data()}) {
        l->setBackgroundColor(Qt::transparent);
        root->addSubview(l);
    }
    m_table = new ui::TableView(QRectF(0, kHeaderHeight, w, root->bounds().height() - kHeaderHeight));
    m_table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_table->setBackgroundColor(Qt::transparent);
    m_table->setSeparatorStyle(ui::TableView::SeparatorStyle::None);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    root->addSubview(m_table);
    loadFamilyMembers();
}

void IdentifyCheckViewController::viewWillAppear(bool)
{
    // The family is fetched again on every appearance, so a change of the active baby or its
    // family shows up.
    loadFamilyMembers();
}

void IdentifyCheckViewController::loadFamilyMembers()
{
    const std::optional<model::BabyInfo> shown = baby();
    // Without a baby (a teacher may have none) there is no family to ask for.
    if (!shown) {
        // With no baby the list is emptied and the table redrawn, so members of an earlier baby do
        // not stay on screen.
        m_array.clear();
        if (m_table)
            m_table->reloadData();
        return;
    }
    if (m_babyAvatars) {
        m_babyAvatars->setImage(shown->avatar ? kv::toUiImage(*shown->avatar)
                                              : ui::Image::named(QStringLiteral("no_pic_contact")));
    }
    // The work part gets only the session, a copy of the index and a shared result vector; the
    // second part gets the controller and moves the result into the list.
    kv::MyCameraUser* session = &m_env.session();
    const std::string babyIndex = shown->index.value_or(std::string());
    auto members = std::make_shared<std::vector<model::PersonInfo>>();
    runUnderOverlay<IdentifyCheckViewController>(
        *this, view(), QString::fromUtf8(kLoadingText),
        [session, babyIndex, members] {
            int64_t error = 0;
            // The error code is not read: a failed fetch leaves the vector empty and the page
            // shows no rows.
            if (auto list = session->getFamilyMembers(true, babyIndex, error))
                *members = std::move(*list);
        },
        [members](IdentifyCheckViewController& s) {
            s.m_array = std::move(*members);
            if (s.m_table)
                s.m_table->reloadData();
        });
}

int IdentifyCheckViewController::numberOfRows(ui::TableView&, int)
{
    // Ceiling division by three: 7 members give (7 + 2) / 3 = 3 rows, none give 0.
    return static_cast<int>((m_array.size() + ImageViewCell::kSlots - 1) / ImageViewCell::kSlots);
}

ui::TableViewCell* IdentifyCheckViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    const QString id = QStringLiteral("babyIdentifier");
    auto* cell = dynamic_cast<ImageViewCell*>(table.dequeueReusableCell(id));
    if (!cell) {
        cell = new ImageViewCell(id);
        cell->setDelegate(this);
    }
    cell->textLabel()->setBackgroundColor(Qt::transparent);
    cell->setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
    // Row r shows members 3r up to 3r + 3, clamped to the list: with 7 members row 2 shows only
    // member 6.
    const size_t first = static_cast<size_t>(ip.row) * ImageViewCell::kSlots;
    const size_t end = std::min(m_array.size(), first + ImageViewCell::kSlots);
    // An empty range passes an empty list, which hides every slot.
    cell->setEntityArray(first < end ? std::vector<model::PersonInfo>(m_array.begin() + static_cast<long>(first),
                                                                      m_array.begin() + static_cast<long>(end))
                                     : std::vector<model::PersonInfo>());
    return cell;
}

void IdentifyCheckViewController::didSelectPhoto(ui::ImageView& photo, ImageViewCell& cell, int index)
{
    if (!m_table)
        return;
    const std::optional<ui::IndexPath> ip = m_table->indexPathForCell(&cell);
    if (!ip)
        return;
    // The flat index is rebuilt from the cell's row and the slot; the bound check drops taps on a
    // row the current list no longer reaches.
    const size_t at = static_cast<size_t>(ip->row) * ImageViewCell::kSlots + static_cast<size_t>(index);
    if (at >= m_array.size())
        return;
    // The viewer opens at once on the picture the slot shows; the full-size picture
    // downloaded for the member, if any, comes when the picture queue has read it.
    ui::PhotoViewer* viewer = ui::PhotoViewer::show({photo.image()}, {&photo}, 0);
    const std::string url = m_array[at].avatarUrl.value_or(std::string());
    if (!url.empty())
        showWholePhotosLater(viewer, {{0, url}}, m_env.images());
}

// --- The safety screen --------------------------------------------------------------------

BabySafetyViewController::BabySafetyViewController(ScreenServices env) : m_env(std::move(env))
{
    setClassName(kClassName);
}

BabySafetyViewController::~BabySafetyViewController()
{
    // Both pages are detached from this container before it goes, whichever one is showing.
    for (ui::ViewController* page :
         {static_cast<ui::ViewController*>(m_identify.get()), static_cast<ui::ViewController*>(m_duty.get())}) {
        if (page)
            page->setParentForContainer(nullptr);
    }
}

void BabySafetyViewController::viewDidLoad()
{
    setTitle(QStringLiteral("宝贝安全"));
    kv::setupBackItem(*this);
    m_segment = new ui::SegmentedControl({QStringLiteral("身份识别"), QStringLiteral("安全接送")});
    m_segment->setFrame(QRectF(0, 0, 160, 30));
    m_segment->setMomentary(false);
    m_segment->setSelectedSegmentIndex(0);
    m_segment->addTarget(ui::ControlEvent::ValueChanged, [this] { segmentValueChanged(); });
    navigationItem().titleView = m_segment;
    m_duty = std::make_shared<BabyDutiyViewController>(m_env);
    m_identify = std::make_shared<IdentifyCheckViewController>(m_env);
    // Both pages get the same baby by the same rule IdentifyCheckViewController uses.
    const std::optional<model::BabyInfo> baby = m_env.parent() ? m_env.activeBaby() : m_babyInfo;
    if (baby) {
        m_duty->setBabyInfo(*baby);
        m_identify->setBabyInfo(*baby);
    }
    // The pages are attached before the first switch, so segment 0 shows the identity page at
    // once.
    m_duty->setParentForContainer(this);
    m_identify->setParentForContainer(this);
    segmentValueChanged();
}

void BabySafetyViewController::segmentValueChanged()
{
    // Every selection other than 1, and a missing switch, picks the identity page.
    ui::ViewController* next = m_segment && m_segment->selectedSegmentIndex() == 1
                                   ? static_cast<ui::ViewController*>(m_duty.get())
                                   : static_cast<ui::ViewController*>(m_identify.get());
    // Picking the page already shown does nothing.
    if (!next || next == m_page)
        return;
    // Appearance calls are sent only while the container is on screen; otherwise forwardAppearance
    // reaches the page when the container appears.
    const bool onScreen = isVisible();
    ui::ViewController* old = m_page;
    if (onScreen) {
        if (old)
            old->beginAppearance(false, false);
        next->beginAppearance(true, false);
    }
    // Only a loaded view is removed, so a page never loads its view just to be taken off.
    if (old && old->isViewLoaded())
        old->view()->removeFromSuperview();
    // Reading the view loads it the first time, which runs the page's viewDidLoad and starts its
    // first load.
    ui::View* page = next->view();
    page->setFrame(view()->bounds());
    page->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    view()->addSubview(page);
    m_page = next;
    if (onScreen) {
        if (old)
            old->endAppearance(false, false);
        next->endAppearance(true, false);
    }
}

// Only the page on screen hears of the container's appearance; the hidden page gets none until it
// is switched in.
void BabySafetyViewController::forwardAppearance(bool appearing, bool begin, bool animated)
{
    if (!m_page)
        return;
    if (begin)
        m_page->beginAppearance(appearing, animated);
    else
        m_page->endAppearance(appearing, animated);
}

} // namespace kv::school
