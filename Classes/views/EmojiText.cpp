#include "Classes/views/EmojiText.h"

#include "Classes/views/CoreLabel.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <set>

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

namespace {

// The decoded GIFs by path, those on their way to the faces' queue, and the test's reader.
struct GifCache {
    std::mutex mutex;
    std::map<QString, std::vector<ui::Image>> frames;
    std::set<QString> decoding;
    GifFramesReader reader;
};

GifCache& gifCache()
{
    static GifCache* cache = new GifCache; // lives as long as the process and its queues
    return *cache;
}

std::vector<ui::Image> readGifFrames(const QString& path)
{
    std::vector<ui::Image> frames;
    QImageReader reader(path, "gif");
    while (static_cast<int>(frames.size()) < kMaxGifFrames && reader.canRead()) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        frames.emplace_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), 2.0);
    }
    return frames;
}

} // namespace

std::optional<std::vector<ui::Image>> cachedImagesFromGif(const QString& path)
{
    GifCache& cache = gifCache();
    std::lock_guard<std::mutex> g(cache.mutex);
    auto it = cache.frames.find(path);
    if (it == cache.frames.end())
        return std::nullopt;
    return it->second;
}

std::vector<ui::Image> getImagesFromGif(const QString& path)
{
    // One that cannot be read is kept as no frames, so it is not read again.
    if (auto cached = cachedImagesFromGif(path))
        return std::move(*cached);
    GifCache& cache = gifCache();
    GifFramesReader reader;
    {
        std::lock_guard<std::mutex> g(cache.mutex);
        reader = cache.reader;
    }
    std::vector<ui::Image> frames = reader ? reader(path) : readGifFrames(path);
    std::lock_guard<std::mutex> g(cache.mutex);
    return cache.frames.try_emplace(path, std::move(frames)).first->second;
}

platform::SerialQueue& faceFramesQueue()
{
    return platform::SerialQueue::shared("faceFrames");
}

void getImagesFromGifLater(const QString& path)
{
    GifCache& cache = gifCache();
    {
        std::lock_guard<std::mutex> g(cache.mutex);
        if (cache.frames.count(path) || !cache.decoding.insert(path).second)
            return;
    }
    faceFramesQueue().async([path] {
        getImagesFromGif(path);
        {
            GifCache& cache = gifCache();
            std::lock_guard<std::mutex> g(cache.mutex);
            cache.decoding.erase(path);
        }
        platform::MainQueue::post(
            [path] { platform::NotificationCenter::defaultCenter().post(kFaceFramesDecoded, path); });
    });
}

void setGifFramesReaderForTesting(GifFramesReader reader)
{
    GifCache& cache = gifCache();
    std::lock_guard<std::mutex> g(cache.mutex);
    cache.reader = std::move(reader);
    cache.frames.clear();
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
            // The frames are taken from the cache when the face is drawn; until they are
            // decoded (off the main thread), or for good when the GIF cannot be read, the
            // still picture shows in the same cell.
            if (ui::Image image = getImageFromPngJpg(name); !image.isNull())
                emoji.images.push_back(image);
            emoji.framesPath = QString::fromStdString(gif->string());
            getImagesFromGifLater(emoji.framesPath);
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
        // Built in one pass: the text between the markups keeps its runs, each markup of a
        // face becomes its placeholder, and neighbours alike merge as they meet. A face's
        // placeholder is made once (at most one per face of the set).
        const QString& text = string.string();
        std::vector<std::pair<ui::Attributes, ui::TextRange>> runs;
        string.enumerateAttributes(ui::TextRange{0, string.length()},
                                   [&](const ui::Attributes& a, ui::TextRange r) { runs.emplace_back(a, r); });
        ui::AttributedString out;
        std::size_t run = 0;
        int from = 0;
        const auto copyUpTo = [&](int to) {
            while (from < to) {
                while (runs[run].second.end() <= from)
                    ++run;
                const int stop = std::min(to, runs[run].second.end());
                out.append(ui::AttributedString(text.mid(from, stop - from), runs[run].first));
                from = stop;
            }
        };
        std::map<QString, ui::AttributedString> made;
        bool replaced = false;
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString name = m.captured(1);
            auto known = made.find(name);
            if (known == made.end()) {
                auto placeholder = step(name);
                if (!placeholder)
                    continue; // not a face: stays as typed
                known = made.emplace(name, std::move(*placeholder)).first;
            }
            copyUpTo(static_cast<int>(m.capturedStart(0)));
            out.append(known->second);
            from = static_cast<int>(m.capturedEnd(0));
            replaced = true;
        }
        if (!replaced)
            continue;
        copyUpTo(string.length());
        string = std::move(out);
        if (containEmoji)
            *containEmoji = true;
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

namespace {

// The places of `what` in `text`, in order. Neither an opening nor an end overlaps
// itself, so each search goes on past the last find.
std::vector<qsizetype> placesOf(const QString& text, const QString& what)
{
    std::vector<qsizetype> out;
    for (qsizetype at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + what.size()))
        out.push_back(at);
    return out;
}

// Answers whether a place is in a sorted list, asked at places that never go back.
class SortedPlaces {
public:
    explicit SortedPlaces(const std::vector<qsizetype>& places) : m_places(places) {}
    // The index of `place` in the list, or -1.
    qsizetype find(qsizetype place)
    {
        while (m_next < m_places.size() && m_places[m_next] < place)
            ++m_next;
        return m_next < m_places.size() && m_places[m_next] == place ? static_cast<qsizetype>(m_next) : -1;
    }

private:
    const std::vector<qsizetype>& m_places;
    std::size_t m_next = 0;
};

} // namespace

QString facesShortenedForMeasuring(const QString& text)
{
    // The shortening as it was always done, one opening after the other: the first opening
    // left and the two characters after it become one space, then the first end left
    // becomes two spaces. Here it is played on the places of the openings and ends of the
    // text as given, and the text is written once at the end:
    // - the spaces written never make an opening or an end, so every opening or end met is
    //   one of the text as given, in the same order; it is only ever lost, when a
    //   rewriting takes one of its characters;
    // - an opening loses its "#" to the end just before it, and an end its "#" to the
    //   opening at it; the two characters after an opening may be one of the text, the
    //   spaces of an end already rewritten, or both.
    const QString opening = kTagOpening + kStaticPrefix;
    const QString end = QStringLiteral(".png]#");
    const qsizetype n = text.size();
    const std::vector<qsizetype> openings = placesOf(text, opening);
    if (openings.empty())
        return text;
    const std::vector<qsizetype> ends = placesOf(text, end);
    std::vector<bool> openingLost(openings.size());
    enum class End : uint8_t { Kept, Lost, Rewritten };
    std::vector<End> endState(ends.size(), End::Kept);
    std::vector<uint8_t> endSpaces(ends.size()); // spaces left where an end was rewritten

    struct Cut {
        qsizetype from, to; // becomes one space
    };
    std::vector<Cut> cuts;
    std::vector<std::size_t> rewrittenEnds;
    std::size_t nextOpening = 0, nextEnd = 0;
    SortedPlaces endsBeforeOpenings(ends), endsInCuts(ends), openingsInCuts(openings), openingsAfterEnds(openings);
    for (;;) {
        while (nextOpening < openings.size() && openingLost[nextOpening])
            ++nextOpening;
        if (nextOpening == openings.size())
            break;
        const qsizetype at = openings[nextOpening++];
        if (const qsizetype e = endsBeforeOpenings.find(at - (end.size() - 1)); e >= 0 && endState[e] == End::Kept)
            endState[e] = End::Lost;
        // The opening and the two characters after it, as far as the text goes.
        qsizetype to = at + opening.size();
        for (int left = 2; left > 0 && to < n;) {
            const qsizetype e = endsInCuts.find(to);
            if (e >= 0 && endState[e] == End::Rewritten) {
                const int taken = std::min<int>(left, endSpaces[e]);
                endSpaces[e] = static_cast<uint8_t>(endSpaces[e] - taken);
                left -= taken;
                if (endSpaces[e] > 0)
                    break; // the cut ends inside its spaces
                to += end.size();
                continue;
            }
            if (e >= 0)
                endState[e] = End::Lost;
            if (const qsizetype o = openingsInCuts.find(to); o >= 0)
                openingLost[o] = true;
            ++to;
            --left;
        }
        cuts.push_back({at, to});
        while (nextEnd < ends.size() && endState[nextEnd] != End::Kept)
            ++nextEnd;
        if (nextEnd < ends.size()) {
            endState[nextEnd] = End::Rewritten;
            endSpaces[nextEnd] = 2;
            rewrittenEnds.push_back(nextEnd);
            if (const qsizetype o = openingsAfterEnds.find(ends[nextEnd] + end.size() - 1); o >= 0)
                openingLost[o] = true;
            ++nextEnd;
        }
    }

    // The cuts and the rewritten ends that kept a space, in the order of the text.
    QString out;
    out.reserve(n);
    const QStringView v(text);
    qsizetype from = 0;
    std::size_t c = 0, r = 0;
    while (c < cuts.size() || r < rewrittenEnds.size()) {
        const std::size_t e = r < rewrittenEnds.size() ? rewrittenEnds[r] : 0;
        if (r < rewrittenEnds.size() && endSpaces[e] == 0) {
            ++r; // taken whole by a later cut
            continue;
        }
        if (c < cuts.size() && (r == rewrittenEnds.size() || cuts[c].from < ends[e])) {
            out += v.mid(from, cuts[c].from - from);
            out += u' ';
            from = cuts[c++].to;
        } else {
            out += v.mid(from, ends[e] - from);
            out += QString(endSpaces[e], u' ');
            from = ends[e] + end.size();
            ++r;
        }
    }
    out += v.mid(from);
    return out;
}

QString laidOutPartOf(const QString& text)
{
    if (text.size() <= kLaidOutTextLimit)
        return text;
    qsizetype cut = kLaidOutTextLimit - 1; // room for the ellipsis
    if (QChar::isLowSurrogate(text[cut].unicode()) && QChar::isHighSurrogate(text[cut - 1].unicode()))
        --cut;
    // A tag that the cut would split goes whole: its opening is within a tag's length
    // before the cut and its end not before the cut.
    const QStringView head = QStringView(text).left(cut);
    const qsizetype opening = head.lastIndexOf(u"#[");
    if (opening >= 0 && opening > cut - kTagLength && head.indexOf(kTagEnd, opening) < 0)
        cut = opening;
    return text.left(cut) + QChar(0x2026);
}

QString laidOutPartOfUtf8(std::string_view text)
{
    // A UTF-16 unit takes at most 3 bytes, so this start decodes to more units than the
    // limit whenever the text goes on after it; a character it cuts in two decodes to
    // replacement characters past the cut.
    constexpr std::size_t kEnough = 3 * static_cast<std::size_t>(kLaidOutTextLimit) + 8;
    const std::string_view start = text.substr(0, kEnough);
    return laidOutPartOf(QString::fromUtf8(start.data(), static_cast<qsizetype>(start.size())));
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
