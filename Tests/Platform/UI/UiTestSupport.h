// Shared fixture for screen tests: offscreen application, virtual clock, a temporary
// data root, main-queue pumping in virtual time, synthetic touches and screenshots.
#pragma once

#include "Classes/views/Appearance.h"
#include "MainThreadWatchdog.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextFrame.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/ViewFinder.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <thread>

namespace uitest {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef KV_UI_RESOURCES_DIR
        platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
#endif
#ifdef KV_SCREENSHOT_DIR_DEFAULT
        if (qEnvironmentVariableIsEmpty("KV_SCREENSHOT_DIR"))
            qputenv("KV_SCREENSHOT_DIR", KV_SCREENSHOT_DIR_DEFAULT);
#endif
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
        scoped_ = std::make_unique<platform::ScopedClock>(&clock_);
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("kv-ui-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        platform::Paths::setDataRoot(root_);
        // Screens change at once unless a test slides them (and advances the clock).
        ui::ScreenTransition::setDuration(0);
        // The bars look as the application makes them look at start-up.
        kv::applyAppearance();
        app().window().makeKeyAndVisible();
        beforeWatch();
        watch_.start();
    }

    // A fixture's work that belongs before the main thread is watched: what the
    // application has done before its screens show.
    virtual void beforeWatch() {}

    void TearDown() override
    {
        app().window().setRootViewController(nullptr);
        ui::ScreenTransition::setDuration(0);
        pump();
        platform::MainQueue::resetForTesting();
        scoped_.reset();
        platform::Paths::setDataRoot({});
        watch_.finish();
        // Work that gone screens handed off ends before the fixture's session and
        // stand-ins do, and before the test's data folder goes: a file written later (the
        // conversation index on its queue) would make the folder again.
        platform::SerialQueue::waitForDestroyed();
        {
            // Removing the test's data folder is the test's own work.
            TestBodyWork removing;
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }

    static ui::Application& app() { return ui::Application::shared(); }

    // Runs what is due now (and Qt's deferred deletions).
    void pump()
    {
        platform::MainQueue::runUntilIdle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Moves virtual time in small steps, running the main queue at each.
    void advance(double seconds)
    {
        using namespace std::chrono;
        auto left = duration_cast<platform::Clock::Duration>(duration<double>(seconds));
        const auto step = duration_cast<platform::Clock::Duration>(milliseconds(5));
        pump();
        while (left.count() > 0) {
            auto d = std::min(step, left);
            clock_.advance(d);
            left -= d;
            pump();
        }
    }

    // A screenshot of `w` once the screen has settled, as a person sees it: what was due
    // has run (the styles labels apply a turn later), and the animations under way have
    // ended (overlays faded in or out, a list's scroll), virtual time moving on for them
    // for at most `limit` seconds. Then the picture, as shot() writes it.
    QString settledShot(QWidget* w, const QString& name, double limit = 5)
    {
        pump();
        for (double waited = 0; ui::Animation::runningCount() > 0 && waited < limit; waited += kSettleStep)
            advance(kSettleStep);
        pump();
        TestBodyWork writing;
        return ui::saveScreenshot(w, name);
    }
    static constexpr double kSettleStep = 0.05;

    platform::VirtualClock clock_;
    std::unique_ptr<platform::ScopedClock> scoped_;
    std::filesystem::path root_;
    // The main thread must keep turning through the whole test, its tear-down included.
    WatchedMainThread watch_;
};

// Runs the main queue until the work that gone screens handed off (their queues, their
// overlays' tasks) has ended, so what it posts back runs too. True once it has ended.
// Work still running after `limit` would go on over this case's freed fixture, so the
// program ends there with the case's name, a failure rather than a hang or a crash in a
// later case.
inline bool runUntilHandedOffWorkEnds(std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // A queue kept for the process, whose thread is not started on the main thread.
    static platform::SerialQueue watcher("handedOffWorkWatcher");
    watcher.async([ended] {
        platform::SerialQueue::waitForDestroyed();
        ended->store(true);
    });
    limit = kvtest::forBuild(limit);
    const bool done = platform::MainQueue::runUntil([&] { return ended->load(); }, limit);
    if (!done) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "%s.%s: the work gone screens handed off did not end within %lld ms\n",
                     info ? info->test_suite_name() : "?", info ? info->name() : "?",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    platform::MainQueue::runUntilIdle();
    return done;
}

// A view by its object name under a view or a screen.
using ui::findView;

// The phone screens a row is checked on: 320, 375 and 414 points wide, as KV_SCREEN
// names them.
struct PhoneScreen {
    ui::ScreenPreset preset;
    double width;
};
inline const PhoneScreen kPhoneScreens[] = {{ui::ScreenPreset::Phone320x568, 320},
                                            {ui::ScreenPreset::Phone375x667, 375},
                                            {ui::ScreenPreset::Phone414x736, 414}};

// Puts the window back on the phone screen the run was started with when it goes.
class ScopedPhoneScreen {
public:
    explicit ScopedPhoneScreen(ui::ScreenPreset preset) { ui::Application::shared().setScreenPreset(preset); }
    ~ScopedPhoneScreen()
    {
        ui::Application::shared().setScreenPreset(ui::Application::screenPresetForSetting(std::getenv("KV_SCREEN")));
    }
    ScopedPhoneScreen(const ScopedPhoneScreen&) = delete;
    ScopedPhoneScreen& operator=(const ScopedPhoneScreen&) = delete;
};

// Whether a label draws its whole text: a one-line plain text no wider than the label
// (else it is cut with "…"), wrapped lines no taller than it, and an attributed text
// with every character on a line laid out in its bounds (a line that does not fit is
// left out of the drawing).
inline ::testing::AssertionResult showsWholeText(const ui::Label& label)
{
    const QString text = label.text();
    const QSizeF size = label.frame().size();
    auto failure = [&](double needs, double has) {
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << needs << " points, has "
                                             << has;
    };
    if (text.isEmpty())
        return ::testing::AssertionSuccess();
    if (label.hasAttributedText()) {
        const ui::TextFrame frame(label.attributedText(), QRectF(QPointF(0, 0), size), label.textDefaults(),
                                  label.numberOfLines());
        const int shown = frame.visibleStringRange().length;
        if (shown < label.attributedText().length())
            return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" shows " << shown << " of "
                                                 << label.attributedText().length() << " characters in "
                                                 << size.width() << " x " << size.height();
        return ::testing::AssertionSuccess();
    }
    if (label.numberOfLines() == 1) {
        const double needs = QFontMetricsF(label.font()).horizontalAdvance(text);
        return needs <= size.width() ? ::testing::AssertionSuccess() : failure(needs, size.width());
    }
    const double needs = label.textSizeForWidth(size.width()).height();
    return needs <= size.height() ? ::testing::AssertionSuccess() : failure(needs, size.height());
}

inline void sendMouse(QWidget* w, QEvent::Type type, const QPointF& local, Qt::MouseButtons buttons)
{
    QPointF global = w->mapToGlobal(local);
    QMouseEvent e(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The deepest visible widget at a point of `root`, and the point in its coordinates.
inline std::pair<QWidget*, QPointF> hit(QWidget* root, const QPointF& p)
{
    QWidget* w = root->childAt(p.toPoint());
    if (!w)
        w = root;
    return {w, QPointF(w->mapFrom(root, p.toPoint()))};
}

inline void tapAt(QWidget* root, const QPointF& p)
{
    auto [w, local] = hit(root, p);
    sendMouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
}

// A finger on the middle of `view`, through the window it is in.
inline void tapOn(QWidget* view)
{
    QWidget* window = view->window();
    tapAt(window, QPointF(view->mapTo(window, view->rect().center())));
}

// Types `text` as the keyboard does: a key pressed and let go for each character (a
// surrogate pair as one), sent to the editor of the input that has the keyboard. False
// when no input has it.
inline bool typeText(const QString& text)
{
    ui::TextInput* input = ui::Keyboard::shared().firstResponder();
    ui::View* view = input ? input->inputAsView() : nullptr;
    if (!view)
        return false;
    QWidget* editor = view->findChild<QLineEdit*>();
    if (!editor)
        editor = view->findChild<QTextEdit*>();
    if (!editor)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const int n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString key = text.mid(i, n);
        i += n - 1;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, key);
        QApplication::sendEvent(editor, &release);
    }
    return true;
}

// A finger drag from `from` to `to` (points of `root`) in a few moves. The finger's
// screen positions are fixed at the start, as a real finger's are, even when the
// widget under it scrolls away.
inline void dragFrom(QWidget* root, const QPointF& from, const QPointF& to, int steps = 5)
{
    auto [w, local] = hit(root, from);
    QPointF global = w->mapToGlobal(local);
    auto send = [w = w](QEvent::Type type, const QPointF& l, const QPointF& g, Qt::MouseButtons buttons) {
        QMouseEvent e(type, l, g, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, local, global, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
        QPointF d = (to - from) * (double(i) / steps);
        send(QEvent::MouseMove, local + d, global + d, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, local + (to - from), global + (to - from), Qt::NoButton);
}

// The colour a row's separator line has at x points: the last pixel row of the cell as
// drawn at `scale` pixels a point.
inline QColor separatorAt(ui::TableViewCell* cell, double x, double scale = 2)
{
    const QImage img = ui::renderView(cell, scale);
    return img.pixelColor(static_cast<int>(x * scale), img.height() - 1);
}

// The contrast ratio of two colours (1 to 21), from their relative luminance, as the
// accessibility guidelines for text measure it: 3 is the least for large text.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of `image` (drawn at its device pixel ratio) inside `area` (points), as
// pixel coordinates.
inline QRect pixelsOf(const QImage& image, const QRectF& area)
{
    const double s = image.devicePixelRatio();
    const QRect r(QPoint(static_cast<int>(std::ceil(area.left() * s)), static_cast<int>(std::ceil(area.top() * s))),
                  QPoint(static_cast<int>(std::floor(area.right() * s)) - 1,
                         static_cast<int>(std::floor(area.bottom() * s)) - 1));
    return r.intersected(image.rect());
}

// The strongest contrast a pixel inside `area` has with `background`: the core of a
// text's strokes, where the drawn colour is whole.
inline double strongestContrast(const QImage& image, const QRectF& area, const QColor& background)
{
    double best = 1;
    const QRect r = pixelsOf(image, area);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
    return best;
}

// Whether a pixel is drawn over `background` (any channel apart by more than `tolerance`).
inline bool isInk(const QColor& pixel, const QColor& background, int tolerance)
{
    return std::abs(pixel.red() - background.red()) > tolerance ||
           std::abs(pixel.green() - background.green()) > tolerance ||
           std::abs(pixel.blue() - background.blue()) > tolerance;
}

// The bounds (points) of what is drawn over `background` inside `area`; empty when
// nothing is. `firstRunOnly` stops at the first column without ink after some: the first
// shape from the left, not what follows it.
inline QRectF inkBounds(const QImage& image, const QRectF& area, const QColor& background, int tolerance = 40,
                        bool firstRunOnly = false)
{
    const QRect r = pixelsOf(image, area);
    QRect ink;
    for (int x = r.left(); x <= r.right(); ++x) {
        bool column = false;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (isInk(image.pixelColor(x, y), background, tolerance)) {
                ink |= QRect(x, y, 1, 1);
                column = true;
            }
        }
        if (firstRunOnly && !column && !ink.isNull())
            break;
    }
    if (ink.isNull())
        return {};
    const double s = image.devicePixelRatio();
    return QRectF(ink.left() / s, ink.top() / s, ink.width() / s, ink.height() / s);
}

// Writing a screenshot is the test's own work: Qt's painting waits for its helper threads,
// which a loaded machine keeps waiting.
inline QString shot(QWidget* w, const QString& name)
{
    TestBodyWork writing;
    return ui::saveScreenshot(w, name);
}

// Qt's own grey (#A0A0A4), in which no text is drawn: it reads at about 2.6:1 on white.
// The grey, light grey and dark grey a screen names are the phone's (`ui::grayColor`,
// `ui::lightGrayColor`, `ui::darkGrayColor`).
inline const QColor kQtGray{0xA0, 0xA0, 0xA4};

// The texts under `root` drawn in `colour`: labels (their colour, or a coloured run of an
// attributed text) and buttons' titles in their state now, each as `class "text"`, joined
// by "; " for a failure's message (empty when none). A hidden view counts too: it may show.
inline std::string textsDrawnIn(QWidget* root, const QColor& colour)
{
    QStringList found;
    if (!root)
        return {};
    const auto same = [&](const QColor& c) { return c.isValid() && c.rgba() == colour.rgba(); };
    const auto note = [&](const char* kind, const QString& text) {
        found << QStringLiteral("%1 \"%2\"").arg(QLatin1String(kind), text.left(40));
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (auto* label = dynamic_cast<ui::Label*>(w)) {
            bool inRun = false;
            if (label->hasAttributedText()) {
                const ui::AttributedString& text = label->attributedText();
                text.enumerateAttribute(ui::attr::ForegroundColor, {0, text.length()},
                                        [&](const QVariant& value, ui::TextRange, bool&) {
                                            inRun = inRun || (value.isValid() && same(value.value<QColor>()));
                                        });
            }
            if (inRun || same(label->textColor()))
                note("label", label->text());
        } else if (auto* button = dynamic_cast<ui::Button*>(w)) {
            if (!button->currentTitle().isEmpty() && same(button->titleColorForState(button->state())))
                note("button", button->currentTitle());
        }
    }
    return found.join(QStringLiteral("; ")).toStdString();
}

// True when shaping `text` in `font` (with the font fallback a screen gets) finds a
// glyph for every character, so a picture shows no missing-glyph boxes.
inline bool drawnWithRealGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) return false;
        }
    }
    return true;
}

} // namespace uitest
