// Small controls: page dots, switch, spinner, segmented control.
#pragma once

#include "Platform/UI/Colors.h"
#include "Platform/UI/View.h"

#include <QStringList>

namespace ui {

class PageControl : public Control {
public:
    explicit PageControl(const QRectF& frame = {}, View* parent = nullptr);
    int numberOfPages() const { return m_pages; }
    void setNumberOfPages(int n);
    int currentPage() const { return m_current; }
    void setCurrentPage(int p);
    void setHidesForSinglePage(bool on) { m_hideSingle = on; update(); }
    void setPageIndicatorTintColor(const QColor& c) { m_dot = c; update(); }
    void setCurrentPageIndicatorTintColor(const QColor& c) { m_currentDot = c; update(); }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int m_pages = 0;
    int m_current = 0;
    bool m_hideSingle = false;
    QColor m_dot{255, 255, 255, 100};
    QColor m_currentDot{Qt::white};
};

class Switch : public Control {
public:
    explicit Switch(const QRectF& frame = {}, View* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on, bool animated = false);
    void setOnTintColor(const QColor& c) { m_tint = c; update(); }
    // Flips it as a finger would (value-changed follows).
    void toggle();

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool m_on = false;
    QColor m_tint{0x4C, 0xD9, 0x64};
};

class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };
    explicit ActivityIndicatorView(Style style = Style::White, View* parent = nullptr);
    ~ActivityIndicatorView() override;
    Style style() const { return m_style; }
    void setStyle(Style s);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    void setHidesWhenStopped(bool on);
    bool hidesWhenStopped() const { return m_hidesWhenStopped; }

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    void tick();
    Style m_style;
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
    int m_phase = 0;
};

class SegmentedControl : public Control {
public:
    // Bordered: the platform's outlined segments; Stripe: plain titles on white, the
    // chosen one coloured and underlined by a stripe along the item's bottom.
    enum class Style { Bordered, Stripe };

    explicit SegmentedControl(const QStringList& items = {}, View* parent = nullptr);
    Style style() const { return m_style; }
    void setStyle(Style s) { m_style = s; update(); }
    void setStripeColors(const QColor& title, const QColor& chosen, double stripeHeight = 2)
    {
        m_titleColor = title;
        m_chosenColor = chosen;
        m_stripeHeight = stripeHeight;
        update();
    }
    QColor stripeTitleColor() const { return m_titleColor; }
    // Momentary: a tap sends value-changed every time and no segment stays chosen.
    bool isMomentary() const { return m_momentary; }
    void setMomentary(bool on);
    int numberOfSegments() const { return static_cast<int>(m_items.size()); }
    QString titleForSegment(int i) const { return i >= 0 && i < m_items.size() ? m_items[i] : QString(); }
    void setTitleForSegment(const QString& t, int i);
    void insertSegment(const QString& t, int at);
    // -1: none selected.
    int selectedSegmentIndex() const { return m_selected; }
    void setSelectedSegmentIndex(int i);
    // The outline, the titles and the chosen segment's fill. A navigation bar gives a
    // control shown as its title view the bar's colours when it shows it.
    void setTintColor(const QColor& c) { m_tint = c; update(); }
    // The chosen segment's title on its tint-filled background (white by default); a
    // title view on a coloured bar takes the bar's colour here.
    void setSelectedTitleColor(const QColor& c)
    {
        m_selectedTitle = c;
        update();
    }
    // Selects as a finger would (value-changed follows when it changed).
    void tapSegment(int i);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    static constexpr double kCornerRadius = 4;
    QStringList m_items;
    int m_selected = -1;
    QColor m_tint{0, 122, 255};
    QColor m_selectedTitle{Qt::white};
    Style m_style = Style::Bordered;
    QColor m_titleColor{grayColor()};
    QColor m_chosenColor{0x5B, 0xCC, 0xF0};
    double m_stripeHeight = 2;
    bool m_momentary = false;
};

} // namespace ui
