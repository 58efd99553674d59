#include "Classes/views/EmojiText.h"

#include "Classes/views/CoreLabel.h"
#include "Platform/Core/Paths.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

namespace kv {

namespace {

const QString kTagOpening = QStringLiteral("#[face/png/");
const QString kStaticPrefix = QStringLiteral("f_static_");
const QString kTagEnd = QStringLiteral("]#");
constexpr int kNameLength = 16; // "f_static_NNN.png"
constexpr int kTagLength = 29;
constexpr int kMaxGifFrames = 256;

// Three ASCII digits naming a face of the set.
std::optional<int> faceDigits(QStringView digits)
{
    if (digits.size() != 3)
        return std::nullopt;
    int n = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n < kFaceCount ? std::optional<int>(n) : std::nullopt;
}

// The face of a whole tag standing at `at`, or none.
std::optional<int> tagAt(const QString& text, qsizetype at)
{
    if (at < 0 || at + kTagLength > text.size())
        return std::nullopt;
    const QStringView v(text);
    if (v.mid(at, kTagOpening.size()) != kTagOpening || v.mid(at + 27, 2) != kTagEnd)
        return std::nullopt;
    return faceOfImageName(v.mid(at + kTagOpening.size(), kNameLength));
}

QString metric(double value)
{
    return QString::asprintf("%f", value);
}

// Read back as written: "%f" above is always in the C locale, whatever the process's
// locale says a decimal point is.
float readMetric(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    float value = 0;
    std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    return value;
}

} // namespace

QString faceImageName(int n)
{
    return kStaticPrefix + QStringLiteral("%1.png").arg(n, 3, 10, QChar('0'));
}

QString emojiTag(int n)
{
    return kTagOpening + faceImageName(n) + kTagEnd;
}

std::optional<int> faceOfImageName(QStringView name)
{
    if (name.size() != kNameLength || !name.startsWith(kStaticPrefix) || !name.endsWith(u".png"))
        return std::nullopt;
    return faceDigits(name.mid(kStaticPrefix.size(), 3));
}

std::optional<int> faceOfMarkupName(QStringView name)
{
    if (name.size() != 4 || name[0] != u'f')
        return std::nullopt;
    return faceDigits(name.mid(1));
}

QString emojiTagsToMarkup(const QString& text)
{
    // Each opening is judged on its own: only a whole tag of the face set is rewritten,
    // and the search always moves on past the opening.
    const QString opening = kTagOpening + kStaticPrefix;
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(opening, from);
        if (at < 0)
            break;
        if (auto n = tagAt(text, at)) {
            out += QStringView(text).mid(from, at - from);
            out += QStringLiteral("(#f%1)").arg(*n, 3, 10, QChar('0'));
            from = at + kTagLength;
        } else {
            out += QStringView(text).mid(from, at + opening.size() - from);
            from = at + opening.size();
        }
    }
    out += QStringView(text).mid(from);
    return out;
}

ui::Image getImageFromPngJpg(const QString& name)
{
    if (!faceOfMarkupName(name))
        return {};
    QString file = name;
    file.replace(file.indexOf(u'f'), 1, kStaticPrefix);
    ui::Image image = ui::Image::named(file + ".png");
    if (image.isNull())
        image = ui::Image::named(file + ".jpg");
    return image;
}

std::vector<ui::Image> getImagesFromGif(const QString& path)
{
    static std::mutex mutex; // guards cache
    static std::map<QString, std::vector<ui::Image>> cache;
    {
        std::lock_guard<std::mutex> g(mutex);
        auto it = cache.find(path);
        if (it != cache.end())
            return it->second;
    }
    std::vector<ui::Image> frames;
    QImageReader reader(path, "gif");
    while (static_cast<int>(frames.size()) < kMaxGifFrames && reader.canRead()) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        frames.emplace_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), 2.0);
    }
    if (!frames.empty()) {
        std::lock_guard<std::mutex> g(mutex);
        cache[path] = frames;
    }
    return frames;
}

void setEmoit(ui::AttributedString& string, const QString& name, const QString& width, const QString& height)
{
    const ui::TextRange all{0, string.length()};
    string.removeAttribute(kEmojiAttributeName, all);
    if (name.isNull() || width.isNull() || height.isNull())
        return;
    EmojiAttribute emoji;
    emoji.width = width;
    emoji.height = height;
    if (faceOfMarkupName(name)) {
        if (auto gif = platform::Paths::resourcePath(name.toStdString(), "gif")) {
            emoji.images = getImagesFromGif(QString::fromStdString(gif->string()));
            emoji.animated = true;
        } else if (ui::Image image = getImageFromPngJpg(name); !image.isNull()) {
            emoji.images.push_back(image);
        }
    }
    string.addAttribute(kEmojiAttributeName, QVariant::fromValue(emoji), all);
}

std::vector<std::pair<QString, MCGifEmojiParser::ReplacementStep>> MCGifEmojiParser::tagMappings(const QFont& font)
{
    const QFontMetricsF fm(font);
    const double ascender = fm.ascent();
    const double descender = -fm.descent(); // below the baseline: negative
    ReplacementStep step = [ascender, descender](const QString& name) -> std::optional<ui::AttributedString> {
        if (!faceOfMarkupName(name))
            return std::nullopt;
        const QString width = metric(ascender - descender);
        const QString ascent = metric(ascender);
        const QString descent = metric(-descender);
        ui::RunDelegate cell{readMetric(ascent), readMetric(descent), readMetric(width)};
        ui::AttributedString placeholder(QStringLiteral(" "), {{ui::attr::Delegate, QVariant::fromValue(cell)}});
        setEmoit(placeholder, name, width, ascent);
        return placeholder;
    };
    return {{QStringLiteral("\\(#([a-zA-Z0-9\\x{4e00}-\\x{9fa5}]+?)\\)"), step}};
}

void MCGifEmojiParser::processMarkupInAttributedString(ui::AttributedString& string, const QFont& font,
                                                       bool* containEmoji)
{
    for (const auto& [pattern, step] : tagMappings(font)) {
        const QRegularExpression re(pattern, QRegularExpression::MultilineOption |
                                                 QRegularExpression::DotMatchesEverythingOption |
                                                 QRegularExpression::UseUnicodePropertiesOption);
        const QString copy = string.string();
        int offset = 0;
        auto it = re.globalMatch(copy);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            auto placeholder = step(m.captured(1));
            if (!placeholder)
                continue; // not a face: stays as typed
            const int location = static_cast<int>(m.capturedStart(0));
            const int length = static_cast<int>(m.capturedLength(0));
            string.replaceCharacters(ui::TextRange{location - offset, length}, *placeholder);
            offset += length - placeholder->length();
            if (containEmoji)
                *containEmoji = true;
        }
    }
}

ui::AttributedString MCGifEmojiParser::attributedStringByProcessingMarkupInString(const QString& string,
                                                                                  const QFont& font, bool* containEmoji)
{
    ui::AttributedString out(string);
    processMarkupInAttributedString(out, font, containEmoji);
    return out;
}

EmojiTextAttachment::EmojiTextAttachment(QString emojiTag, ui::Image image, double emojiSize)
    : ui::TextAttachment(std::move(image)), m_emojiTag(std::move(emojiTag)), m_emojiSize(emojiSize)
{}

QSizeF EmojiTextAttachment::scaleImageSizeToWidth(double width) const
{
    const QSizeF s = m_image.size();
    if (s.width() <= 0)
        return QSizeF(width, 0);
    return QSizeF(width, s.height() * width / s.width());
}

QRectF EmojiTextAttachment::attachmentBounds() const
{
    return QRectF(QPointF(0, 0), scaleImageSizeToWidth(m_emojiSize));
}

QString getPlainString(const ui::AttributedString& string)
{
    QString out = string.string();
    int shift = 0;
    string.enumerateAttribute(ui::attr::Attachment, ui::TextRange{0, string.length()},
                              [&](const QVariant& value, ui::TextRange range, bool&) {
                                  auto ref = value.value<ui::TextAttachmentRef>();
                                  auto emoji = std::dynamic_pointer_cast<const EmojiTextAttachment>(ref);
                                  if (!emoji)
                                      return;
                                  // Each character of the run is a face of its own.
                                  for (int k = 0; k < range.length; ++k) {
                                      out.replace(range.location + k + shift, 1, emoji->emojiTag());
                                      shift += static_cast<int>(emoji->emojiTag().size()) - 1;
                                  }
                              });
    return out;
}

FacesAsSpaces facesAsSpaces(const QString& text)
{
    // Built in one pass: a space never starts an opening, so no tag is made or lost by
    // the rewriting before it.
    FacesAsSpaces out;
    out.text.reserve(text.size());
    const QStringView v(text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(kTagOpening, from);
        if (at < 0)
            break;
        if (tagAt(text, at)) {
            out.text += v.mid(from, at - from);
            out.faces.emplace_back(static_cast<int>(out.text.size()), text.mid(at + kTagOpening.size(), kNameLength));
            out.text += u' ';
            from = at + kTagLength;
        } else {
            // A tag cut short or of no face stays as typed.
            out.text += v.mid(from, at + kTagOpening.size() - from);
            from = at + kTagOpening.size();
        }
    }
    out.text += v.mid(from);
    return out;
}

QString facesShortenedForMeasuring(const QString& text)
{
    const QString prefix = kTagOpening + kStaticPrefix;
    const QString suffix = QStringLiteral(".png]#");
    QString t = text;
    const int l = static_cast<int>(prefix.size());
    for (qsizetype at = t.indexOf(prefix); at >= 0; at = t.indexOf(prefix)) {
        const qsizetype cut = std::min<qsizetype>(l + 2, t.size() - at);
        t.replace(at, cut, QStringLiteral(" "));
        const qsizetype end = t.indexOf(suffix);
        if (end >= 0)
            t.replace(end, suffix.size(), QStringLiteral("  "));
    }
    return t;
}

void inlineFaces(const QString& text, CoreLabel& label)
{
    const FacesAsSpaces split = facesAsSpaces(text);
    label.setText(split.text);
    for (const auto& [location, name] : split.faces)
        label.addImage(ui::Image::named(name), QSizeF(0, 0), QPointF(0, -3), static_cast<uint64_t>(location));
    label.updateLabelStyle();
}

} // namespace kv
