/*
 * Builds the about page's view tree once, when the view loads: a logo, the product name and
 * description, three read-only paragraphs and a company line, all inside one container that
 * stretches with the root view. Positions are fixed offsets taken from the root's size at load
 * time, and autoresizing masks keep each piece centred or pinned as that size changes. The confirm
 * bar button and goBack() both end by popping this controller off its navigation stack. The views
 * are held in QPointer fields, so the accessors return null once a view is destroyed.
 */
#include "Classes/shell/AboutController.h"

#include "Classes/shell/ShellViews.h"
#include "Classes/views/ColorAdditions.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TextView.h"

namespace kv::shell {

namespace {

// The page's texts: this application's own description of itself.
constexpr const char* kProductName = "童窗视界";
constexpr const char* kDescription = "幼儿园视频看护 · 手机客户端";
constexpr const char* kParagraphs[] = {
    "童窗视界让老师和家长在手机上看到幼儿园里的实时画面：收听声音、与老师对讲、录像和抓拍，都在视频页里完成。",
    "视频之外，还有班级通讯录、家园聊天、精彩瞬间、考勤打卡、奖励、每日食谱、通知新闻和专家讲座。",
    "使用中遇到问题，可在“设置”里查看系统帮助；账号与密码请向所在幼儿园咨询。",
};
constexpr const char* kCompany = "童窗视界项目组 版权所有";

} // namespace

void AboutController::viewDidLoad()
{
    ui::View* root = view();
    // All horizontal positions below come from this width at load time; for example, a 320-wide
    // root puts the logo at x 120 and gives each label 280 of width.
    const double w = root->bounds().width();
    root->setBackgroundColor(kv::colorFromHex(0xEDEDED));

    // The button's action captures this raw pointer and closes the page through cloaseByPresent().
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(
        QStringLiteral("确定"), ui::BarButtonItem::Style::Bordered, [this] { cloaseByPresent(); });
    setTitle(QString::fromUtf8(kTitle));
    kv::setupBackItem(*this);

    // The container covers the whole root and stretches with it, so the flexible masks of its
    // children follow the root's size.
    m_aboutView = new ui::View(QRectF(0, 0, w, root->bounds().height()), root);
    m_aboutView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);

    auto* logo = new ui::ImageView(QRectF(w / 2 - 40, 30, 80, 80), m_aboutView);
    logo->setImage(logoImage());
    logo->setBackgroundColor(kv::colorFromHex(0x1B90E9));
    logo->setCornerRadius(16);
    logo->setMasksToBounds(true);
    // Flexible side margins keep the 80-wide logo centred when the width changes.
    logo->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin);

    auto* name = new ui::Label(QRectF(20, 120, w - 40, 30), m_aboutView);
    name->setText(QString::fromUtf8(kProductName));
    name->setFont(ui::Label::systemFont(22, true));
    name->setTextAlignment(Qt::AlignCenter);
    name->setAutoresizingMask(ui::FlexibleWidth);

    m_descriptionLabel = new ui::Label(QRectF(20, 152, w - 40, 22), m_aboutView);
    m_descriptionLabel->setText(QString::fromUtf8(kDescription));
    m_descriptionLabel->setFont(ui::Label::systemFont(14));
    m_descriptionLabel->setTextColor(kv::colorFromHex(0x808080));
    m_descriptionLabel->setTextAlignment(Qt::AlignCenter);
    m_descriptionLabel->setAutoresizingMask(ui::FlexibleWidth);

    // Paragraph boxes start below the description, which ends at 174, and step by 90 (an 80-high
    // box plus a 10 gap), giving tops at 190, 280 and 370.
    double y = 190;
    // Pointers to the three members let the loop store each box in its own field, in order; the
    // array must stay in step with the three entries of kParagraphs.
    QPointer<ui::TextView>* views[] = {&m_textView1, &m_textView2, &m_textView3};
    for (int i = 0; i < 3; ++i) {
        auto* t = new ui::TextView(QRectF(15, y, w - 30, 80), m_aboutView);
        t->setText(QString::fromUtf8(kParagraphs[i]));
        t->setFont(ui::Label::systemFont(15));
        t->setTextColor(kv::colorFromHex(0x404040));
        t->setEditable(false);
        // With editing and scrolling off, each box acts as a fixed block of text.
        t->setScrollEnabled(false);
        t->setBackgroundColor(Qt::white);
        t->setCornerRadius(6);
        t->setAutoresizingMask(ui::FlexibleWidth);
        *views[i] = t;
        y += 90;
    }

    // The label is placed 50 above the bottom, and the flexible top margin keeps it pinned to the
    // bottom as the height changes.
    m_companyLabel = new ui::Label(QRectF(20, root->bounds().height() - 50, w - 40, 20), m_aboutView);
    m_companyLabel->setText(QString::fromUtf8(kCompany));
    m_companyLabel->setFont(ui::Label::systemFont(12));
    m_companyLabel->setTextColor(kv::colorFromHex(0x9B9B9B));
    m_companyLabel->setTextAlignment(Qt::AlignCenter);
    m_companyLabel->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
}

void AboutController::viewDidAppear(bool)
{
    // The navigation bar is shown each time the page appears; outside a navigation controller
    // nothing happens.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
}

void AboutController::goBack()
{
    // Outside a navigation controller there is nothing to pop, and the call does nothing.
    if (auto* nav = navigationController()) nav->popViewController(true);
}

void AboutController::cloaseByPresent()
{
    goBack();
}

} // namespace kv::shell
