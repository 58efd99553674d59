// The list and the form of access-point entries, driven as a user would.
#include "APNTestSupport.h"

#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/Screens.h"
#include "Classes/shell/apn/ApnListViewController.h"
#include "Classes/shell/apn/LTAPNViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Services.h"
#include "Tests/Platform/Net/HttpTestClient.h"

#include <QImage>

namespace kv::shell::test {
namespace {

// The current toast's text, or an empty string when none shows.
QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    return t && t->label() ? t->label()->text() : QString();
}

class APNScreensTest : public APNFixture {
protected:
    void SetUp() override
    {
        APNFixture::SetUp();
        // The record of opened addresses starts empty, so each test counts only what it opened
        // itself.
        ui::UrlOpener::clearForTesting();
    }
    void TearDown() override
    {
        // Keyboard and alerts are put away first, then time is moved on so toasts and animations
        // end before the controllers are released.
        ui::Keyboard::shared().dismiss();
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        advance(3);
        nav.reset();
        list.reset();
        APNFixture::TearDown();
    }

    // The list in a navigation container as the window's root.
    void showList()
    {
        // The list gets the fixture's manager through its services; the navigation controller
        // becomes the window's root, so pushes and pops act on the screen.
        kv::ScreenServices services;
        services.apnManager = manager.get();
        list = std::make_shared<ApnListViewController>(services);
        nav = std::make_shared<ui::NavigationController>(list);
        app().window().setRootViewController(nav);
        pump();
    }

    // Null whenever the top screen is not a form.
    LTAPNViewController* form() const { return dynamic_cast<LTAPNViewController*>(nav->topViewController()); }

    LTAPNViewController& openNewForm()
    {
        showList();
        // The list's right bar button opens an empty form.
        list->navigationItem().rightBarButtonItem->trigger();
        pump();
        EXPECT_NE(form(), nullptr);
        return *form();
    }

    LTAPNViewController& openExisting(int row)
    {
        showList();
        // Rows of section 0 are the stored entries in list order.
        list->aTableView()->tapRow({0, row});
        pump();
        EXPECT_NE(form(), nullptr);
        return *form();
    }

    // The field becomes first responder before its text changes, as when a user types. Rows follow
    // the titles checked below: name, description, user name, password, proxy host, proxy port.
    static void type(LTAPNViewController& f, int row, const QString& text)
    {
        ui::TextField* field = f.textFields()[std::size_t(row)];
        field->becomeFirstResponder();
        field->setText(text);
    }

    // The rows of the list as shown.
    std::vector<QString> listRows()
    {
        std::vector<QString> out;
        for (int r = 0; r < list->aTableView()->numberOfRows(0); ++r) {
            ui::TableViewCell* cell = list->aTableView()->cellForRow({0, r});
            // A row without a cell shows as "<not shown>" rather than dropping out, so row counts
            // still compare.
            out.push_back(cell ? cell->textLabel()->text() : QStringLiteral("<not shown>"));
        }
        return out;
    }

    void storeTwoEntries()
    {
        manager->setAPNs(
            {makeEntry({"cmnet", "中国移动上网"}), makeEntry({"cmwap", std::nullopt, "user", "pw", "10.0.0.172", 80})});
        ASSERT_TRUE(manager->synchronize());
    }

    std::shared_ptr<ApnListViewController> list;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(APNScreensTest, ANewFormStartsEmptyAndSaveFollowsTheName)
{
    LTAPNViewController& f = openNewForm();
    EXPECT_EQ(f.title(), QStringLiteral("配置APN"));
    EXPECT_EQ(f.className(), "LTAPNViewController");
    EXPECT_FALSE(f.saveButton()->isEnabled());
    EXPECT_EQ(f.aTableview()->numberOfSections(), 2);
    ASSERT_EQ(f.textFields().size(), 6u);
    // Only the port field starts filled, with "0".
    EXPECT_EQ(f.textFields()[5]->text(), QStringLiteral("0"));
    EXPECT_EQ(f.textFields()[0]->placeholder(), QStringLiteral("必填"));
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(f.textFields()[std::size_t(row)]->text(), QString()) << row;

    type(f, 0, QStringLiteral("c"));
    EXPECT_TRUE(f.saveButton()->isEnabled());
    type(f, 0, QString());
    EXPECT_FALSE(f.saveButton()->isEnabled());
    // Only the name enables Save: filling each other row in turn leaves it disabled.
    for (int row = 1; row < 6; ++row) {
        type(f, row, QStringLiteral("1"));
        EXPECT_FALSE(f.saveButton()->isEnabled()) << "row " << row;
    }

    // Tapping the disabled Save does nothing.
    f.navigationItem().rightBarButtonItem->trigger();
    EXPECT_TRUE(manager->APNs().empty());
    EXPECT_EQ(form(), &f);

    const char* titles[] = {"接入点", "描述", "用户名", "密码", "代理主机", "代理端口"};
    for (int row = 0; row < 6; ++row) {
        ui::TableViewCell* cell = f.aTableview()->cellForRow({0, row});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), QString::fromUtf8(titles[row]));
        EXPECT_EQ(f.fields()[std::size_t(row)].title, titles[row]);
    }
    EXPECT_EQ(f.fields()[3].fieldType, 3u);
    EXPECT_EQ(f.fields()[5].fieldType, 4u);
    EXPECT_TRUE(f.textFields()[3]->isSecureTextEntry()) << "the password is typed masked";
}

class FirstGlanceApnForm : public APNScreensTest {};

// A new form's Save waits for the name, disabled, and is read on the blue bar all the
// same (a contrast of 2:1 at least), as every disabled item of the bar is.
TEST_F(FirstGlanceApnForm, TheDisabledSaveReadsOnTheBar)
{
    LTAPNViewController& f = openNewForm();
    advance(0.5);
    ASSERT_FALSE(f.saveButton()->isEnabled());
    ui::NavigationBar* bar = f.navigationController()->navigationBar();
    // The Save button's rectangle in the bar's coordinates, over a render of the bar at scale 2,
    // measured against the bar's tint.
    const QRectF place(f.saveButton()->convertPointTo(QPointF(0, 0), bar), f.saveButton()->frame().size());
    const double contrast =
        uitest::strongestContrast(ui::renderView(bar, 2), place, ui::NavigationBar::appearance().barTintColor);
    EXPECT_GE(contrast, 2.0) << "\"保存\" is drawn at a contrast of " << contrast;
}

class SecondGlanceApnForm : public APNScreensTest {};

// White reaches only about 3.4:1 on the blue bar: the disabled Save of a new form is drawn
// clearly dimmer (2:1 to 2.6:1), so nobody takes it for one that saves, and once the name
// is typed Save is white like every enabled item.
TEST_F(SecondGlanceApnForm, TheDisabledSaveIsClearlyDimmerThanTheEnabledOneWhichIsWhite)
{
    LTAPNViewController& f = openNewForm();
    advance(0.5);
    ASSERT_FALSE(f.saveButton()->isEnabled());
    ui::NavigationBar* bar = f.navigationController()->navigationBar();
    const QColor blue = ui::NavigationBar::appearance().barTintColor;
    // Measured again after typing, because the enabled button is drawn differently.
    const auto drawnContrast = [&] {
        const QRectF place(f.saveButton()->convertPointTo(QPointF(0, 0), bar), f.saveButton()->frame().size());
        return uitest::strongestContrast(ui::renderView(bar, 2), place, blue);
    };
    const double disabled = drawnContrast();
    EXPECT_GE(disabled, 2.0) << "the disabled \"保存\" is drawn at a contrast of " << disabled;
    EXPECT_LE(disabled, 2.6) << "the disabled \"保存\" is drawn at a contrast of " << disabled;
    // The disabled state is also written out as a screenshot.
    EXPECT_FALSE(settledShot(&app().window(), QStringLiteral("apn_form_disabled_save")).isEmpty());

    type(f, 0, QStringLiteral("cmnet"));
    ui::Keyboard::shared().dismiss();
    ASSERT_TRUE(f.saveButton()->isEnabled());
    // The enabled button measures as plain white on the blue bar, within 0.01.
    EXPECT_NEAR(drawnContrast(), uitest::contrastRatio(Qt::white, blue), 0.01) << "the enabled \"保存\" is white";
}

TEST_F(APNScreensTest, ReturnMovesToTheNextRowAndTheLastOneLowersTheKeyboard)
{
    LTAPNViewController& f = openNewForm();
    f.textFields()[0]->becomeFirstResponder();
    // Return on each of rows 0 to 4 moves first responder to the next field; on the last it leaves
    // no first responder.
    for (int row = 0; row < 5; ++row) {
        f.textFields()[std::size_t(row)]->pressReturn();
        EXPECT_TRUE(f.textFields()[std::size_t(row) + 1]->isFirstResponder()) << row;
    }
    f.textFields()[5]->pressReturn();
    EXPECT_EQ(ui::Keyboard::shared().firstResponder(), nullptr);
}

TEST_F(APNScreensTest, InstallOnANewFormStoresServesAndOpensTheProfile)
{
    LTAPNViewController& f = openNewForm();
    type(f, 0, QStringLiteral("cmnet"));
    type(f, 3, QStringLiteral("secret"));
    f.aTableview()->tapRow({1, 0});
    pump();

    ASSERT_EQ(manager->APNs().size(), 1u);
    const std::string uuid = manager->APNs()[0]->UUID();
    EXPECT_EQ(f.APNUUID(), uuid);
    EXPECT_EQ(form(), &f) << "install leaves the form in place";
    ASSERT_EQ(ui::UrlOpener::openedUrls().size(), 1);
    const QUrl url(ui::UrlOpener::openedUrls()[0]);
    EXPECT_EQ(url.scheme(), QStringLiteral("http"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url.port(), settings.port);
    const std::string path = url.path().toStdString();
    EXPECT_TRUE(path.ends_with("/configs/" + uuid + ".mobileconfig")) << path;
    // Fetching that address returns the profile file's bytes, password included.
    nettest::RawResponse r = nettest::rawRequest(settings.port, "GET", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, readFile(profileOf(uuid)));
    EXPECT_NE(r.body.find("secret"), std::string::npos);

    // The next appearance calls it an existing entry and offers the delete row.
    nav->popViewController(false);
    pump();
    EXPECT_EQ(listRows(), std::vector<QString>{QStringLiteral("cmnet")});
    list->aTableView()->tapRow({0, 0});
    pump();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(form()->title(), QStringLiteral("修改APN配置"));
    EXPECT_EQ(form()->aTableview()->numberOfSections(), 3);
    EXPECT_TRUE(form()->saveButton()->isEnabled());
    EXPECT_EQ(form()->textFields()[0]->text(), QStringLiteral("cmnet"));
}

TEST_F(APNScreensTest, SaveReplacesTheEntryInPlaceAndGoesBack)
{
    storeTwoEntries();
    LTAPNViewController& f = openExisting(1);
    EXPECT_EQ(f.textFields()[4]->text(), QStringLiteral("10.0.0.172"));
    EXPECT_EQ(f.textFields()[5]->text(), QStringLiteral("80"));
    type(f, 0, QStringLiteral("cmwap2"));
    f.navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(nav->topViewController(), list.get());
    // The edited entry keeps its place in the list and in the stored file, along with its UUID.
    EXPECT_EQ(listRows(), (std::vector<QString>{QStringLiteral("cmnet"), QStringLiteral("cmwap2")}));
    const platform::PlistArray stored = storedList();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(*stored[1].get("code")->string(), "cmwap2");
    EXPECT_EQ(*stored[1].get("uuid")->string(), manager->APNs()[1]->UUID());
}

TEST_F(APNScreensTest, PortTexts)
{
    struct Case {
        const char* text;
        bool saved;
        std::uint64_t port;
    };
    // "12ab" saves as 12, from its leading digits; an empty text saves as 0; 65535 is the largest
    // accepted; 70000 and -1 are refused with a toast.
    const Case cases[] = {
        {"12ab", true, 12}, {"", true, 0}, {"65535", true, 65535}, {"70000", false, 0}, {"-1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from an empty list and a fresh list and form.
        manager->setAPNs({});
        LTAPNViewController& f = openNewForm();
        type(f, 0, QStringLiteral("cmwap"));
        type(f, 4, QStringLiteral("proxy"));
        type(f, 5, QString::fromUtf8(c.text));
        f.navigationItem().rightBarButtonItem->trigger();
        pump();
        if (c.saved) {
            ASSERT_EQ(manager->APNs().size(), 1u);
            EXPECT_EQ(manager->APNs()[0]->port, c.port);
            EXPECT_EQ(nav->topViewController(), list.get());
            const std::string profile = readFile(profileOf(manager->APNs()[0]->UUID()));
            // The profile holds a proxyPort key only for a non-zero port.
            EXPECT_EQ(profile.find("<key>proxyPort</key>") != std::string::npos, c.port != 0);
        } else {
            EXPECT_TRUE(manager->APNs().empty());
            EXPECT_EQ(toastText(), QStringLiteral("代理端口无效"));
            EXPECT_EQ(form(), &f) << "the form stays";
            f.aTableview()->tapRow({1, 0});
            pump();
            // A refused port stops install as well as Save.
            EXPECT_TRUE(ui::UrlOpener::openedUrls().isEmpty()) << "install opens nothing either";
        }
        // Lets the toast go before the next case reads one.
        advance(3);
    }
}

TEST_F(APNScreensTest, DeleteAsksThenRemovesTheEntryAndItsProfile)
{
    storeTwoEntries();
    const std::string gone = manager->APNs()[0]->UUID();
    ASSERT_TRUE(fs::exists(profileOf(gone)));
    LTAPNViewController& f = openExisting(0);
    // Section 2 row 0 is the delete row, present only for stored entries.
    f.aTableview()->tapRow({2, 0});
    pump();
    std::vector<ui::AlertView*> alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    ui::AlertView* alert = alerts[0];
    EXPECT_EQ(alert->title(), QStringLiteral("删除这个APN吗？"));
    EXPECT_EQ(alert->message(), QString());
    // The alert's cancel index carries "删除", the confirming action; the other of its two buttons
    // is "取消".
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), QStringLiteral("删除"));
    ASSERT_EQ(alert->numberOfButtons(), 2);
    const int cancel = alert->cancelButtonIndex() == 0 ? 1 : 0;
    EXPECT_EQ(alert->buttonTitleAtIndex(cancel), QStringLiteral("取消"));

    // "取消" leaves both entries and the form.
    alert->clickButton(cancel);
    pump();
    EXPECT_EQ(manager->APNs().size(), 2u);
    EXPECT_EQ(form(), &f);

    f.aTableview()->tapRow({2, 0});
    pump();
    alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // The cancel index confirms: the entry, its line on the page and its profile go, and the list
    // shows again.
    alerts[0]->clickButton(alerts[0]->cancelButtonIndex());
    pump();
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_EQ(listRows(), std::vector<QString>{QStringLiteral("cmwap")});
    EXPECT_EQ(storedList().size(), 1u);
    EXPECT_EQ(readFile(docs() / "index.htm").find(gone), std::string::npos);
    EXPECT_FALSE(fs::exists(profileOf(gone))) << "the deleted entry's profile holds its password";
}

TEST_F(APNScreensTest, AFolderThatCannotBeWrittenKeepsTheFormWithAToast)
{
    storeTwoEntries();
    LTAPNViewController& f = openExisting(0);
    // After blockListFile the list cannot be written: save, install and delete each show "保存失败"
    // and keep the form.
    blockListFile();

    f.navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    EXPECT_EQ(form(), &f);
    advance(3);

    f.aTableview()->tapRow({1, 0});
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    EXPECT_TRUE(ui::UrlOpener::openedUrls().isEmpty());
    // A failed install neither opens an address nor starts the profile server.
    EXPECT_FALSE(manager->isServerOn()) << "install starts nothing";
    advance(3);

    f.aTableview()->tapRow({2, 0});
    pump();
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    ui::AlertView* alert = ui::AlertView::visibleAlerts()[0];
    alert->clickButton(alert->cancelButtonIndex());
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    EXPECT_EQ(form(), &f);
}

// A delete or a save that cannot be written changes nothing: the list shows the entries as
// they were, a new form whose save failed is still a new one, and the next save that can
// be written stores every entry, none dropped and none of the refused changes.
class LastFaultsApn : public APNScreensTest {};

TEST_F(LastFaultsApn, ADeleteAndASaveThatCannotBeWrittenLeaveTheListAsItWas)
{
    storeTwoEntries();
    const std::vector<QString> both{QStringLiteral("cmnet"), QStringLiteral("cmwap")};
    LTAPNViewController& f = openExisting(0);
    blockListFile();

    f.aTableview()->tapRow({2, 0});
    pump();
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    ui::AlertView* alert = ui::AlertView::visibleAlerts()[0];
    alert->clickButton(alert->cancelButtonIndex()); // "删除"
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    EXPECT_EQ(form(), &f);
    // The refused deletion leaves both entries in memory too.
    EXPECT_EQ(manager->APNs().size(), 2u) << "the deletion was not stored";
    advance(3);

    type(f, 0, QStringLiteral("cmnet2"));
    f.navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    advance(3);
    nav->popViewController(false);
    pump();
    EXPECT_EQ(listRows(), both) << "the list shows what is stored";

    LTAPNViewController& fresh = openNewForm();
    type(fresh, 0, QStringLiteral("3gnet"));
    fresh.navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("保存失败"));
    EXPECT_EQ(manager->APNs().size(), 2u);
    // The failed save gave the new form no UUID, so the next save still adds an entry.
    EXPECT_FALSE(fresh.APNUUID().has_value()) << "still a new entry";
    advance(3);

    // The folder can be written again: the next save stores all three.
    std::error_code ec;
    // Clearing what stands at the list file's path lets the next save write; the error code keeps
    // a failure from throwing.
    fs::remove_all(listFile(), ec);
    fresh.navigationItem().rightBarButtonItem->trigger();
    pump();
    EXPECT_EQ(nav->topViewController(), list.get());
    EXPECT_EQ(listRows(),
              (std::vector<QString>{QStringLiteral("cmnet"), QStringLiteral("cmwap"), QStringLiteral("3gnet")}));
    const platform::PlistArray stored = storedList();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(*stored[0].get("code")->string(), "cmnet");
    EXPECT_EQ(*stored[1].get("code")->string(), "cmwap");
    EXPECT_EQ(*stored[2].get("code")->string(), "3gnet");
}

TEST_F(APNScreensTest, TypedTextStaysWithItsRowWhenCellsAreReused)
{
    LTAPNViewController& f = openNewForm();
    const QString texts[] = {QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("a2"),
                             QStringLiteral("a3"), QStringLiteral("a4"), QStringLiteral("5")};
    for (int row = 0; row < 6; ++row)
        type(f, row, texts[row]);
    // Reloading three times reuses cells: each row must hold exactly one tagged field, the form's
    // own for that row, with its text unchanged.
    for (int round = 0; round < 3; ++round) {
        f.aTableview()->reloadData();
        pump();
        for (int row = 0; row < 6; ++row) {
            ui::TableViewCell* cell = f.aTableview()->cellForRow({0, row});
            ASSERT_NE(cell, nullptr);
            int fields = 0;
            for (ui::View* v : cell->contentView()->subviews())
                fields += v->tag() == kAPNTextFieldTag ? 1 : 0;
            EXPECT_EQ(fields, 1) << "row " << row;
            EXPECT_EQ(f.textFields()[std::size_t(row)]->superview(), cell->contentView()) << "row " << row;
            EXPECT_EQ(f.textFields()[std::size_t(row)]->text(), texts[row]);
        }
        // The install section's cell carries a label reading "安装" and no text field.
        for (int section = 1; section < 2; ++section) {
            ui::TableViewCell* cell = f.aTableview()->cellForRow({section, 0});
            ASSERT_NE(cell, nullptr);
            for (ui::View* v : cell->contentView()->subviews())
                EXPECT_NE(v->tag(), kAPNTextFieldTag);
            auto* label = dynamic_cast<ui::Label*>(cell->contentView()->viewWithTag(kAPNCellLabelTag));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QStringLiteral("安装"));
        }
    }
}

// What is typed into a form's field stays while the delete alert asks and is refused, and
// is what the save stores; the alert ends the field's editing as it shows.
class TypedTextApnForm : public APNScreensTest {};

TEST_F(TypedTextApnForm, TheTypedUserNameOutlivesTheDeleteAlertAndIsSaved)
{
    storeTwoEntries();
    LTAPNViewController& f = openExisting(0);
    ui::TextField* user = f.textFields()[2];
    ASSERT_TRUE(user->text().isEmpty());
    int ended = 0;
    // Counts EditingDidEnd, to prove the delete alert ends the editing exactly once.
    user->addTarget(ui::ControlEvent::EditingDidEnd, [&] { ++ended; });
    // Tapping and typing as a user does, so the text arrives through the keyboard.
    uitest::tapOn(user);
    ASSERT_TRUE(user->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QStringLiteral("teacher")));

    f.aTableview()->tapRow({2, 0});
    pump();
    std::vector<ui::AlertView*> alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(ended, 1) << "the field's editing went on under the alert";
    EXPECT_FALSE(user->isFirstResponder());
    // The button that is not the cancel index keeps the entry.
    const int keep = alerts[0]->cancelButtonIndex() == 0 ? 1 : 0;
    alerts[0]->clickButton(keep);
    advance(1);
    ASSERT_EQ(form(), &f);
    EXPECT_EQ(user->text(), QStringLiteral("teacher")) << "what was typed is gone";

    // Save is tapped through its button view, and what was typed is stored for the first entry.
    uitest::tapOn(dynamic_cast<ui::Button*>(f.navigationItem().rightBarButtonItem->customView()));
    pump();
    EXPECT_EQ(nav->topViewController(), list.get());
    const platform::PlistArray stored = storedList();
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_NE(stored[0].get("username"), nullptr);
    EXPECT_EQ(*stored[0].get("username")->string(), "teacher");
}

TEST_F(APNScreensTest, TheKeyboardInsetsTheTablesBottomAndGivesItBack)
{
    LTAPNViewController& f = openNewForm();
    const double height = f.view()->bounds().height();
    ASSERT_GT(height, 216);
    f.textFields()[4]->becomeFirstResponder();
    advance(0.5);
    // A 216-point keyboard insets the form and the table's content and indicators at the bottom by
    // its height; the table's frame and its top inset stay as they were.
    EXPECT_NEAR(f.contentInset().bottom, 216, 0.5);
    EXPECT_NEAR(f.aTableview()->contentInset().bottom, 216, 0.5);
    EXPECT_NEAR(f.aTableview()->scrollIndicatorInsets().bottom, 216, 0.5) << "the indicators move with the rows";
    EXPECT_EQ(f.aTableview()->scrollIndicatorInsets().top, f.originalTableViewContentInset().top);
    EXPECT_NEAR(f.aTableview()->frame().height(), height, 0.5);
    EXPECT_EQ(f.contentInset().top, f.originalTableViewContentInset().top);
    ui::Keyboard::shared().dismiss();
    advance(0.5);
    // Dismissing the keyboard gives the bottom insets back.
    EXPECT_NEAR(f.contentInset().bottom, 0, 0.5);
    EXPECT_NEAR(f.aTableview()->contentInset().bottom, 0, 0.5);
    EXPECT_NEAR(f.aTableview()->scrollIndicatorInsets().bottom, 0, 0.5);

    // Gone from the screen, the form no longer follows the keyboard.
    nav->popViewController(false);
    pump();
}

TEST_F(APNScreensTest, TheSignInScreensEntryPresentsTheList)
{
    // The screens are registered before the sign-in screen appears, so its APN button can present
    // the list.
    kv::shell::registerScreens();
    auto login = std::make_shared<LoginViewController>();
    app().window().setRootViewController(login);
    pump();
    uitest::findView<ui::Button>(*login, "apnButton")->tap();
    pump();
    auto* presented = dynamic_cast<ui::NavigationController*>(login->presentedViewController());
    ASSERT_NE(presented, nullptr);
    auto* shown = dynamic_cast<ApnListViewController*>(presented->topViewController());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->className(), "ApnListViewController");
    // The list's left bar item is cancel; it dismisses the presented navigation controller.
    shown->navigationItem().leftBarButtonItem->trigger();
    pump();
    EXPECT_EQ(login->presentedViewController(), nullptr) << "cancel dismisses the list";
}

// ---- pictures

class APNScreenshotTest : public APNScreensTest {
protected:
    // The screenshot must load, and each text must draw with real glyphs in the font it uses on
    // screen.
    void expectReadable(const QString& path, const std::vector<std::pair<QString, QFont>>& texts)
    {
        ASSERT_FALSE(path.isEmpty());
        QImage shot(path);
        ASSERT_FALSE(shot.isNull());
        for (const auto& [text, font] : texts)
            EXPECT_TRUE(uitest::drawnWithRealGlyphs(text, font)) << text.toStdString();
    }
};

TEST_F(APNScreenshotTest, TheListWithTwoEntriesUnderItsRedHeader)
{
    storeTwoEntries();
    showList();
    advance(0.5);
    ui::View* header = list->aTableView()->headerView(0);
    auto* label = dynamic_cast<ui::Label*>(header);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(ApnListViewController::kNotice));
    EXPECT_EQ(label->textColor(), QColor(Qt::red));
    // The red notice label is the list's section header, 150 points high.
    EXPECT_EQ(label->frame().height(), 150);
    EXPECT_EQ(listRows(), (std::vector<QString>{QStringLiteral("cmnet"), QStringLiteral("cmwap")}));
    const QString path = uitest::shot(&app().window(), QStringLiteral("apn-list"));
    expectReadable(path, {{label->text(), label->font()},
                          {QStringLiteral("cmnet"), list->aTableView()->cellForRow({0, 0})->textLabel()->font()}});
    QImage shot(path);
    // The header's red is on the picture, inside the header's place.
    const QRectF place = QRectF(header->convertPointTo(QPointF(0, 0), &app().window()), header->frame().size());
    bool red = false;
    // Points are doubled to the screenshot's pixels; any pixel with red above 200 and green below
    // 80 inside the header counts as its red text.
    for (int y = int(place.top() * 2); y < int(place.bottom() * 2) && !red; ++y)
        for (int x = int(place.left() * 2); x < int(place.right() * 2) && !red; ++x)
            red = shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 80;
    EXPECT_TRUE(red) << "no red text on the picture";
}

TEST_F(APNScreenshotTest, TheNewForm)
{
    LTAPNViewController& f = openNewForm();
    advance(0.5);
    const QString path = uitest::shot(&app().window(), QStringLiteral("apn-form-new"));
    ui::TableViewCell* cell = f.aTableview()->cellForRow({0, 0});
    ASSERT_NE(cell, nullptr);
    // Every row title and the remaining texts on the new form go through the same glyph check.
    expectReadable(path, {{QStringLiteral("接入点描述用户名密码代理主机代理端口"), cell->textLabel()->font()},
                          {QStringLiteral("配置APN安装必填"), cell->textLabel()->font()}});
}

TEST_F(APNScreenshotTest, AnExistingForm)
{
    storeTwoEntries();
    LTAPNViewController& f = openExisting(1);
    advance(0.5);
    const QString path = uitest::shot(&app().window(), QStringLiteral("apn-form-existing"));
    ui::TableViewCell* cell = f.aTableview()->cellForRow({0, 0});
    ASSERT_NE(cell, nullptr);
    // An existing form adds the delete row, hence its title, "删除" and three sections.
    expectReadable(path, {{QStringLiteral("修改APN配置删除安装"), cell->textLabel()->font()}});
    EXPECT_EQ(f.aTableview()->numberOfSections(), 3);
}

using OwnListsAndTextsProfileToken = APNScreensTest;

// "安装" hands its address to the desktop's opener, which puts it on the browser's command
// line, readable by every local user for the browser's whole life. The secret in it is good
// for that one profile, one download and one minute; the run's token is not in it, and the
// list page's own links keep working.
TEST_F(OwnListsAndTextsProfileToken, TheOpenedAddressFetchesItsProfileOnceWithinAMinute)
{
    storeTwoEntries();
    const std::string other = manager->APNs()[1]->UUID();
    struct Get {
        bool otherProfile; // the address with the other entry's UUID in place of its own
        int status;
    };
    // Each case opens the first entry's address afresh, moves the test clock on by waitSeconds,
    // then fetches in order: a second fetch or one after 61 s gets 404, while a wrong address gets
    // 404 without using up the right one.
    const struct {
        const char* name;
        int waitSeconds;
        std::vector<Get> gets;
    } cases[] = {
        {"one download", 0, {{false, 200}, {false, 404}}},
        {"within its minute", 59, {{false, 200}}},
        {"after its minute", 61, {{false, 404}}},
        {"another profile's address", 0, {{true, 404}, {false, 200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::UrlOpener::clearForTesting();
        LTAPNViewController& f = openExisting(0);
        const std::string uuid = manager->APNs()[0]->UUID();
        f.aTableview()->tapRow({1, 0});
        pump();
        ASSERT_EQ(ui::UrlOpener::openedUrls().size(), 1);
        const QUrl opened(ui::UrlOpener::openedUrls()[0]);
        EXPECT_EQ(opened.host(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(opened.port(), settings.port);
        const std::string path = opened.path().toStdString();
        // The opened path must not carry the run's token.
        EXPECT_EQ(path.find(manager->token()), std::string::npos) << "the run's token on a command line";
        ASSERT_TRUE(path.ends_with("/configs/" + uuid + ".mobileconfig")) << path;
        clock_.advance(std::chrono::seconds(c.waitSeconds));
        for (const Get& g : c.gets) {
            std::string asked = path;
            // The UUID starts uuid.size() plus 13 characters from the end, 13 being the length of
            // ".mobileconfig"; the other entry's UUID has the same length and takes its place.
            if (g.otherProfile) asked.replace(asked.size() - uuid.size() - 13, uuid.size(), other);
            const nettest::RawResponse r = nettest::rawRequest(settings.port, "GET", asked);
            EXPECT_EQ(r.status, g.status) << asked;
            if (g.status == 200)
                EXPECT_EQ(r.body, readFile(profileOf(uuid)));
            else
                EXPECT_EQ(r.body.find("pw"), std::string::npos);
        }
        nav->popViewController(false);
        pump();
    }
    // The list page and its links, for the profile server's own use, as often as asked.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nettest::rawRequest(settings.port, "GET", manager->indexPath()).status, 200);
        EXPECT_EQ(nettest::rawRequest(settings.port, "GET", manager->profilePath(other)).status, 200);
    }
}

} // namespace
} // namespace kv::shell::test
