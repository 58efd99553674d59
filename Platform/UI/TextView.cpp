/*
 * Wraps a QTextEdit subclass so that each user edit goes through TextView. Keys, committed
 * input-method text and pastes are sent to insertText, deleteBackward or askShouldChange, which
 * ask the delegate before the document changes and call userChanged after it. Changes made in code
 * raise m_programmatic around them, so the textChanged connection reports only edits the editor
 * made on its own. Attachments become image resources named with kAttachmentScheme and a counter,
 * recorded in m_attachments so attributedText can map each image fragment back to its reference.
 */
#include "Platform/UI/TextView.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Label.h"

#include <QAbstractTextDocumentLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ui {

namespace {
// attributedText emits this character once for each unit of an image fragment.
constexpr QChar kAttachmentCharacter(0xFFFC);
// Prefix of every attachment's resource name; a counter follows it, so each inserted picture has a
// name of its own.
const QString kAttachmentScheme = QStringLiteral("kv-attachment:");
} // namespace

// The Qt editor under the view: every change a user makes passes the delegate first.
class TextView::Editor : public QTextEdit {
public:
    explicit Editor(TextView* owner) : QTextEdit(owner), m_owner(owner) {}
    void setMargins(const QMargins& m) { setViewportMargins(m); }

protected:
    // Read-only views leave every key to Qt, so selecting and copying still work. Otherwise
    // return, enter and backspace go through the owner so the delegate is asked. Delete is asked
    // here and then left to Qt. Printable text without Control or Alt is inserted by the owner,
    // and anything else, such as arrows and shortcuts, falls through to Qt.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (isReadOnly()) {
            QTextEdit::keyPressEvent(e);
            return;
        }
        const TextRange selection = m_owner->selectedRange();
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: m_owner->insertText(QStringLiteral("\n")); return;
        case Qt::Key_Backspace: m_owner->deleteBackward(); return;
        case Qt::Key_Delete:
            // With no selection, Delete removes the unit after the cursor, or two units when it
            // starts a surrogate pair. For example, at an emoji's high surrogate the range is
            // {location, 2}. At the end of the text nothing is asked.
            if (selection.length == 0 && selection.location < m_owner->text().size()) {
                TextRange next{selection.location, 1};
                const QString t = m_owner->text();
                if (t[next.location].isHighSurrogate() && next.location + 1 < t.size() &&
                    t[next.location + 1].isLowSurrogate())
                    next.length = 2;
                if (!m_owner->askShouldChange(next, {}))
                    return;
            } else if (selection.length > 0 && !m_owner->askShouldChange(selection, {})) {
                return;
            }
            // Qt performs the deletion; since m_programmatic is zero, the textChanged signal then
            // reports it as a user change.
            QTextEdit::keyPressEvent(e);
            return;
        default: break;
        }
        const QString t = e->text();
        // Control and Alt combinations are shortcuts and go to Qt; only the first unit of the text
        // decides whether it counts as printable.
        if (!t.isEmpty() && t[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            m_owner->insertText(t);
            return;
        }
        QTextEdit::keyPressEvent(e);
    }

    void inputMethodEvent(QInputMethodEvent* e) override
    {
        // Only a commit changes the text, so preedit-only events pass through without asking. The
        // delegate sees the commit replacing the current selection, and a refusal drops the whole
        // event.
        if (!e->commitString().isEmpty() && !m_owner->askShouldChange(m_owner->selectedRange(), e->commitString())) {
            e->ignore();
            return;
        }
        QTextEdit::inputMethodEvent(e);
    }

    // Pastes and drops arrive only as plain text through insertText, so the delegate is asked and
    // the source's formatting is lost; a source without text inserts nothing.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (source && source->hasText())
            m_owner->insertText(source->text());
    }

    bool canInsertFromMimeData(const QMimeData* source) const override { return source && source->hasText(); }

    // With scrolling off, the wheel event is dropped here rather than passed on to Qt.
    void wheelEvent(QWheelEvent* e) override
    {
        if (m_owner->m_scrollEnabled)
            QTextEdit::wheelEvent(e);
    }

private:
    TextView* m_owner;
};

TextView::TextView(const QRectF& frame, View* parent) : View(frame, parent), m_edit(new Editor(this))
{
    m_font = Label::systemFont(15);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setAcceptRichText(false);
    // The editor has no frame, document margin or scroll bars, and its background is transparent,
    // so the view's own background colour shows through.
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->document()->setDocumentMargin(0);
    m_edit->show(); // this view may already be on screen
    m_edit->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setFont(m_font);
    m_edit->document()->setDefaultFont(m_font);
    m_edit->setGeometry(rect());
    // Both filters feed eventFilter, so a click on the viewport or focus on the editor can make
    // this view the first responder.
    m_edit->installEventFilter(this);
    m_edit->viewport()->installEventFilter(this);
    // Qt emits textChanged for edits made in code too; a nonzero m_programmatic filters those out.
    QObject::connect(m_edit, &QTextEdit::textChanged, m_edit, [this] {
        if (m_programmatic == 0)
            userChanged();
    });
    applyMargins();
    setBackgroundColor(Qt::white);
}

TextView::~TextView()
{
    if (m_animation)
        Animation::cancel(m_animation);
    Keyboard::shared().forget(this);
}

QTextEdit* TextView::editor() const
{
    return m_edit;
}

bool TextView::eventFilter(QObject* watched, QEvent* event)
{
    // Only an editable view that is not yet first responder takes the focus here, and only for
    // events asksForFocus accepts.
    if ((watched == m_edit || watched == m_edit->viewport()) && !isFirstResponder() && isEditable() &&
        asksForFocus(event))
        becomeFirstResponder();
    return View::eventFilter(watched, event);
}

QString TextView::text() const
{
    // toRawText keeps Qt's paragraph and line separators; they are turned back into '\n', one unit
    // each, so positions still match the string.
    QString raw = m_edit->document()->toRawText();
    for (QChar& c : raw) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return raw;
}

void TextView::setText(const QString& t)
{
    setAttributedText(AttributedString(t));
}

AttributedString TextView::attributedText() const
{
    // Rebuilds the string block by block: a '\n' in the view's font joins blocks, and each text
    // fragment keeps its font and, when set, its foreground colour.
    AttributedString out;
    bool firstBlock = true;
    for (QTextBlock block = m_edit->document()->begin(); block.isValid(); block = block.next()) {
        if (!firstBlock)
            out.append(AttributedString(QStringLiteral("\n"), {{attr::Font, QVariant::fromValue(m_font)}}));
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            const QTextCharFormat fmt = frag.charFormat();
            Attributes attrs{{attr::Font, QVariant::fromValue(fmt.font())}};
            if (fmt.isImageFormat()) {
                auto found = m_attachments.find(fmt.toImageFormat().name());
                // An image fragment may span several units, and each unit gets its own U+FFFC.
                for (int i = 0; i < frag.length(); ++i) {
                    Attributes a = attrs;
                    // An image whose name is not in m_attachments still yields U+FFFC, carrying
                    // only its font.
                    if (found != m_attachments.end())
                        a.insert(attr::Attachment, QVariant::fromValue(found->second));
                    out.append(AttributedString(QString(kAttachmentCharacter), a));
                }
                continue;
            }
            if (fmt.hasProperty(QTextFormat::ForegroundBrush))
                attrs.insert(attr::ForegroundColor, fmt.foreground().color());
            out.append(AttributedString(frag.text(), attrs));
        }
    }
    return out;
}

void TextView::setAttributedText(const AttributedString& s)
{
    // Clearing is a code change, so it is kept from the delegate. m_attachments is emptied along
    // with the document's content.
    ++m_programmatic;
    m_edit->document()->clear();
    m_attachments.clear();
    --m_programmatic;
    replaceRange({0, 0}, s);
    QTextCursor c = m_edit->textCursor();
    c.movePosition(QTextCursor::End);
    // The cursor ends after the new text.
    m_edit->setTextCursor(c);
}

void TextView::replaceRange(TextRange range, const AttributedString& s)
{
    ++m_programmatic;
    // Clipping uses text()'s length, which counts an attachment as one unit, as the document's
    // positions do. For example, range {3, 10} in a 5-unit text becomes 3..5, and a negative
    // location starts at 0.
    const int length = static_cast<int>(text().size());
    const int from = std::clamp(range.location, 0, length);
    const int to = std::clamp(range.end(), from, length);
    QTextCursor c(m_edit->document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // Each attribute run is inserted at the cursor, which moves past it, so the runs follow one
    // another in order.
    s.enumerateAttributes({0, s.length()}, [&](const Attributes& attrs, TextRange run) {
        QTextCharFormat fmt;
        const QVariant font = attrs.value(attr::Font);
        // A run without a font gets the view's font.
        fmt.setFont(font.canConvert<QFont>() ? font.value<QFont>() : m_font);
        const QVariant colour = attrs.value(attr::ForegroundColor);
        if (colour.canConvert<QColor>())
            fmt.setForeground(colour.value<QColor>());
        const QVariant attachment = attrs.value(attr::Attachment);
        const QString part = s.string().mid(run.location, run.length);
        // A null attachment reference is inserted as plain text.
        if (attachment.canConvert<TextAttachmentRef>() && attachment.value<TextAttachmentRef>()) {
            const TextAttachmentRef ref = attachment.value<TextAttachmentRef>();
            // Every unit of an attachment run becomes its own picture under a fresh name, and all
            // of them share the same reference.
            for (int i = 0; i < part.size(); ++i) {
                const QString name = kAttachmentScheme + QString::number(m_nextAttachment++);
                m_attachments[name] = ref;
                QImage pixels = ref->image().pixels();
                // The device pixel ratio makes the picture's logical size follow the image's
                // scale.
                pixels.setDevicePixelRatio(ref->image().scale());
                m_edit->document()->addResource(QTextDocument::ImageResource, QUrl(name), pixels);
                QTextImageFormat img;
                img.merge(fmt);
                img.setName(name);
                // The attachment bounds set the drawn size, and the picture sits on the baseline.
                const QRectF b = ref->attachmentBounds();
                img.setWidth(b.width());
                img.setHeight(b.height());
                img.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                c.insertImage(img);
            }
            return;
        }
        c.insertText(part, fmt);
    });
    --m_programmatic;
}

QString TextView::placeholder() const
{
    return m_edit->placeholderText();
}

void TextView::setPlaceholder(const QString& p)
{
    m_edit->setPlaceholderText(p);
}

void TextView::setFont(const QFont& f)
{
    // The font is merged into every character, so runs with other fonts lose them, and it becomes
    // the current format for typing; this is not reported as a user change.
    ++m_programmatic;
    m_font = f;
    m_edit->setFont(f);
    m_edit->document()->setDefaultFont(f);
    QTextCharFormat fmt;
    fmt.setFont(f);
    QTextCursor all(m_edit->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(fmt);
    m_edit->setCurrentCharFormat(fmt);
    --m_programmatic;
}

void TextView::setTextColor(const QColor& c)
{
    // The colour goes through the palette, so characters with their own foreground keep it.
    QPalette pal = m_edit->palette();
    pal.setColor(QPalette::Text, c);
    m_edit->setPalette(pal);
}

void TextView::setEditable(bool on)
{
    m_edit->setReadOnly(!on);
}

bool TextView::isEditable() const
{
    return !m_edit->isReadOnly();
}

TextRange TextView::selectedRange() const
{
    const QTextCursor c = m_edit->textCursor();
    // selectionStart and selectionEnd are ordered whichever way the user dragged, so the length is
    // never negative.
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

void TextView::setSelectedRange(TextRange r)
{
    // Clipped as in replaceRange; the anchor is placed at from and the cursor at to.
    const int length = static_cast<int>(text().size());
    const int from = std::clamp(r.location, 0, length);
    const int to = std::clamp(r.end(), from, length);
    QTextCursor c = m_edit->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    m_edit->setTextCursor(c);
}

// The range deleteBackward removes when nothing is selected. For example, position 5 after an
// emoji at 3..4 gives {3, 2}, and position 5 after a plain letter gives {4, 1}.
TextRange TextView::characterBefore(int position) const
{
    if (position <= 0)
        return {position, 0};
    const QString t = text();
    // Past the end the range is empty, so deleteBackward does nothing.
    if (position > t.size())
        return {static_cast<int>(t.size()), 0};
    if (position >= 2 && t[position - 1].isLowSurrogate() && t[position - 2].isHighSurrogate())
        return {position - 2, 2};
    return {position - 1, 1};
}

bool TextView::askShouldChange(TextRange range, const QString& text)
{
    // Without a delegate, every change is allowed.
    return !m_delegate || m_delegate->shouldChangeTextInRange(*this, range, text);
}

void TextView::userChanged()
{
    if (m_delegate)
        m_delegate->textViewDidChange(*this);
}

// Replaces the selection, or inserts at the cursor, in the view's font as one undo step. Raising
// m_programmatic hides the textChanged signal, so userChanged runs once here, after the cursor is
// set.
void TextView::insertText(const QString& t)
{
    if (!isEditable())
        return;
    if (!askShouldChange(selectedRange(), t))
        return;
    QTextCursor c = m_edit->textCursor();
    QTextCharFormat fmt;
    fmt.setFont(m_font);
    ++m_programmatic;
    c.beginEditBlock();
    c.insertText(t, fmt);
    c.endEditBlock();
    m_edit->setTextCursor(c);
    --m_programmatic;
    userChanged();
}

void TextView::deleteBackward()
{
    if (!isEditable())
        return;
    TextRange r = selectedRange();
    if (r.length == 0)
        r = characterBefore(r.location);
    // At the start of the text there is no character before the cursor, so nothing is asked.
    if (r.length == 0 || !askShouldChange(r, {}))
        return;
    ++m_programmatic;
    QTextCursor c = m_edit->textCursor();
    c.setPosition(r.location);
    c.setPosition(r.end(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    m_edit->setTextCursor(c);
    --m_programmatic;
    userChanged();
}

double TextView::contentHeightForWidth(double width) const
{
    // Measures a clone, so the editor's own layout and width stay as they are.
    std::unique_ptr<QTextDocument> doc(m_edit->document()->clone());
    doc->setDocumentMargin(0);
    doc->setDefaultFont(m_font);
    // The width left for text is the given width minus the line padding on both sides and the side
    // insets, with a floor of 1. For example, width 100 with side insets of 10 each gives 100 - 10
    // - 20 = 70.
    doc->setTextWidth(std::max(1.0, width - 2 * kLinePadding - m_inset.left - m_inset.right));
    double h = doc->documentLayout()->documentSize().height();
    // An empty document may report no height, so one line of the font is used instead.
    if (h <= 0)
        h = QFontMetricsF(m_font).lineSpacing();
    // The height is rounded up, then the container inset is added above and below (8 each); the
    // top and bottom content insets are not added.
    return std::ceil(h) + 2 * kTextContainerInset;
}

QSizeF TextView::contentSize() const
{
    return {frame().width(), contentHeightForWidth(frame().width())};
}

QSizeF TextView::sizeThatFits(const QSizeF& size) const
{
    double h = contentHeightForWidth(size.width());
    // A positive height caps the result, while zero or less leaves it unbounded.
    if (size.height() > 0)
        h = std::min(h, size.height());
    return {size.width(), h};
}

QPointF TextView::contentOffset() const
{
    return {0, static_cast<double>(m_edit->verticalScrollBar()->value())};
}

void TextView::setContentOffset(const QPointF& p, bool animated)
{
    // A running animation is stopped first, so two animations never drive the scroll bar at once.
    if (m_animation) {
        Animation::cancel(m_animation);
        m_animation = 0;
    }
    QScrollBar* bar = m_edit->verticalScrollBar();
    // The y is rounded and clamped to the scroll bar's range, and x is ignored.
    const int target = std::clamp(static_cast<int>(std::lround(p.y())), bar->minimum(), bar->maximum());
    if (!animated) {
        bar->setValue(target);
        return;
    }
    const int from = bar->value();
    // The guard skips the steps once the scroll bar is gone.
    QPointer<QScrollBar> guard(bar);
    m_animation = Animation::run(
        0.3,
        [guard, from, target](double t) {
            if (guard)
                guard->setValue(from + static_cast<int>((target - from) * t));
        },
        [this](bool finished) {
            // A cancelled animation leaves m_animation alone, because setContentOffset has already
            // cleared or replaced it.
            if (finished)
                m_animation = 0;
        });
}

void TextView::setContentInset(const EdgeInsets& inset)
{
    m_inset = inset;
    applyMargins();
}

void TextView::applyMargins()
{
    // Qt margins are whole pixels, so fractional sums are truncated; for example, a left inset of
    // 2.7 gives 5 + 2.7, so 7.
    m_edit->setMargins(QMargins(
        static_cast<int>(kLinePadding + m_inset.left), static_cast<int>(kTextContainerInset + m_inset.top),
        static_cast<int>(kLinePadding + m_inset.right), static_cast<int>(kTextContainerInset + m_inset.bottom)));
}

void TextView::becomeFirstResponder()
{
    const bool was = isFirstResponder();
    // The keyboard takes this view before the editor takes the focus: in an active window
    // the focus-in comes at once, and this view is then already the first responder, so it
    // begins editing once.
    Keyboard::shared().beginEditing(this);
    m_edit->setFocus(Qt::OtherFocusReason);
    // The delegate hears of the beginning only when this call is what made the view first
    // responder.
    if (!was && isFirstResponder() && m_delegate)
        m_delegate->textViewDidBeginEditing(*this);
}

void TextView::resignFirstResponder()
{
    if (!isFirstResponder())
        return;
    // The focus is dropped, then the keyboard lets go, then the delegate is told.
    m_edit->clearFocus();
    Keyboard::shared().endEditing(this);
    if (m_delegate)
        m_delegate->textViewDidEndEditing(*this);
}

void TextView::focusTaken()
{
    // Unlike resignFirstResponder, this does not tell the keyboard; only the editor's focus and
    // the delegate are updated.
    m_edit->clearFocus();
    if (m_delegate)
        m_delegate->textViewDidEndEditing(*this);
}

bool TextView::isFirstResponder() const
{
    return Keyboard::shared().firstResponder() == this;
}

void TextView::hideEvent(QHideEvent* event)
{
    View::hideEvent(event);
    // Only hides made by the application end editing; spontaneous ones from the window system keep
    // it.
    if (!event->spontaneous() && isFirstResponder())
        resignFirstResponder();
}

void TextView::layoutSubviews()
{
    m_edit->setGeometry(rect());
}

} // namespace ui
