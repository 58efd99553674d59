// The phone services of DeviceServices.h: the idle timer tells its backend each change,
// the desktop's screen-saver hold calls the bus off the main thread (against a stand-in
// screen saver on a bus of its own), sounds are resource files played through the
// backend, and the album of this desktop keeps a PNG copy of each picture under the data
// root without replacing one.
#include "Platform/UI/DeviceServices.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QImage>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DeviceServicesTest : public uitest::UiTest {};

TEST_F(DeviceServicesTest, TheIdleTimerTellsItsBackendEachChangeOnly)
{
    uitest::FakeDeviceServices services;
    EXPECT_FALSE(ui::IdleTimer::isDisabled());
    ui::IdleTimer::setDisabled(true);
    ui::IdleTimer::setDisabled(true);
    ui::IdleTimer::setDisabled(false);
    EXPECT_EQ(services.idleInhibited(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(ui::IdleTimer::isDisabled());
}

// A screen saver on a bus of its own, in place of the session's: a peer-to-peer D-Bus
// server on a thread of its own that records each call and answers a hold (Inhibit) only
// when the test says, with a cookie or a refusal; a release (UnInhibit) it answers at once.
class ScreenSaverStandIn {
public:
    ScreenSaverStandIn()
    {
        m_thread.start();
        m_home.moveToThread(&m_thread);
        m_saver.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_home,
            [this] {
                m_server = new QDBusServer(QStringLiteral("unix:tmpdir=/tmp"));
                QObject::connect(m_server, &QDBusServer::newConnection, m_server, [this](const QDBusConnection& c) {
                    QDBusConnection client = c;
                    client.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_saver);
                    m_clients.push_back(client);
                });
                m_address = m_server->address();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ScreenSaverStandIn()
    {
        uitest::TestBodyWork ending; // the stand-in's own thread
        QMetaObject::invokeMethod(
            &m_home,
            [this] {
                delete m_server;
                m_clients.clear();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Reaches this bus, as the session bus would be reached.
    ui::DesktopIdleInhibitor::BusConnector connector(const QString& name) const
    {
        return [address = m_address, name] { return QDBusConnection::connectToPeer(address, name); };
    }
    // The calls so far: "Inhibit", "UnInhibit COOKIE".
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_saver.mutex);
        return m_saver.calls;
    }
    // Answers the holds asked so far: with `cookie`, or refused when none.
    void answer(std::optional<uint32_t> cookie)
    {
        std::lock_guard lock(m_saver.mutex);
        for (auto& [message, client] : m_saver.holds) {
            client.send(cookie ? message.createReply(QVariant::fromValue(*cookie))
                               : message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now")));
        }
        m_saver.holds.clear();
    }

private:
    struct Saver : QDBusVirtualObject {
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
        {
            std::lock_guard lock(mutex);
            if (message.member() == QStringLiteral("Inhibit")) {
                calls.push_back("Inhibit");
                holds.emplace_back(message, connection);
            } else {
                const QList<QVariant> args = message.arguments();
                calls.push_back(message.member().toStdString() +
                                (args.isEmpty() ? std::string() : " " + args.front().toString().toStdString()));
                connection.send(message.createReply());
            }
            return true;
        }
        QString introspect(const QString&) const override { return {}; }

        mutable std::mutex mutex; // guards calls and holds
        std::vector<std::string> calls;
        std::vector<std::pair<QDBusMessage, QDBusConnection>> holds;
    };

    QThread m_thread;
    QObject m_home;
    QDBusServer* m_server = nullptr;
    std::vector<QDBusConnection> m_clients;
    QString m_address;
    Saver m_saver;
};

class OneFrameScreenSaver : public DeviceServicesTest {
protected:
    // Until the stand-in has had `n` calls, the main queue running meanwhile.
    bool callsReach(const ScreenSaverStandIn& bus, std::size_t n)
    {
        return platform::MainQueue::runUntil([&] { return bus.calls().size() >= n; }, std::chrono::seconds(10));
    }
    // Until the screen saver's queue has made the calls asked so far.
    static void callsMade()
    {
        uitest::TestBodyWork waiting;
        platform::SerialQueue::shared("screenSaver").sync([] {});
    }
};

// Holding the screen saver off and letting it go both return at once, whatever the bus
// does: the calls wait for their answers on the screen saver's own queue, in the order
// asked, so a release asked before the hold's answer came lets the hold go once it comes,
// and an inhibitor that went meanwhile still lets it go.
TEST_F(OneFrameScreenSaver, TheHoldAndItsReleaseNeverWaitForTheBus)
{
    struct Case {
        const char* what;
        std::optional<uint32_t> cookie; // the hold's late answer; none: refused
        bool releaseBeforeTheAnswer;
        bool inhibitorGoes; // the inhibitor is destroyed in place of the release
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"released after the answer", 7, false, false, {"Inhibit", "UnInhibit 7"}},
        {"released before the answer", 8, true, false, {"Inhibit", "UnInhibit 8"}},
        {"gone before the answer", 9, true, true, {"Inhibit", "UnInhibit 9"}},
        {"the hold refused", std::nullopt, true, false, {"Inhibit"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenSaverStandIn bus;
        const QString name = QStringLiteral("kvScreenSaverStandIn%1").arg(++n);
        auto inhibitor = std::make_unique<ui::DesktopIdleInhibitor>(bus.connector(name), std::chrono::seconds(30));
        inhibitor->setInhibited(true); // the stand-in holds its answer: a blocking call never returns here
        ASSERT_TRUE(callsReach(bus, 1));
        if (c.releaseBeforeTheAnswer) {
            if (c.inhibitorGoes)
                inhibitor.reset();
            else
                inhibitor->setInhibited(false);
            pump();
            EXPECT_EQ(bus.calls(), std::vector<std::string>{"Inhibit"}) << "the release waits for the hold's answer";
            bus.answer(c.cookie);
        } else {
            bus.answer(c.cookie);
            callsMade();
            inhibitor->setInhibited(false);
        }
        callsMade();
        EXPECT_EQ(bus.calls(), c.calls);
        inhibitor.reset();
        callsMade();
        QDBusConnection::disconnectFromPeer(name);
    }
}

TEST_F(DeviceServicesTest, ASoundIsAResourceFilePlayedThroughTheBackend)
{
    uitest::FakeDeviceServices services;
    const ui::SystemSoundID shutter = ui::SystemSound::create("photoShutter", "wav");
    ASSERT_NE(shutter, 0u) << "the shutter sound is made at build time";
    EXPECT_EQ(ui::SystemSound::create("noSuchSound", "wav"), 0u);
    ui::SystemSound::play(shutter);
    ASSERT_EQ(services.sounds().size(), 1u);
    EXPECT_EQ(services.sounds()[0], *platform::Paths::resourcePath("photoShutter", "wav"));
    ui::SystemSound::dispose(shutter);
    ui::SystemSound::play(shutter);
    EXPECT_EQ(services.sounds().size(), 1u) << "a disposed sound plays no more";
    // The file is a WAV of 16-bit mono samples.
    std::ifstream wav(*platform::Paths::resourcePath("photoShutter", "wav"), std::ios::binary);
    std::string head(44, '\0');
    wav.read(head.data(), 44);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(head.substr(8, 8), "WAVEfmt ");
}

TEST_F(DeviceServicesTest, TheDataRootAlbumKeepsEveryPictureAsAPrivatePng)
{
    uitest::FakeDeviceServices::uninstall();
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(ui::PhotoAlbum::saveImage(ui::Image(red)));
    ASSERT_TRUE(ui::PhotoAlbum::saveImage(ui::Image(red)));
    EXPECT_FALSE(ui::PhotoAlbum::saveImage(ui::Image()));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ui::DataRootPhotoAlbum::folder()))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 2u) << "the second picture of the same second gets a name of its own";
    for (const auto& f : files) {
        EXPECT_EQ(f.extension(), ".png");
        EXPECT_EQ(QImage(QString::fromStdString(f.string())).size(), QSize(8, 6));
        EXPECT_EQ(fs::status(f).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
    EXPECT_EQ(ui::DataRootPhotoAlbum::folder().parent_path(), platform::Paths::dataRoot());
}

} // namespace
