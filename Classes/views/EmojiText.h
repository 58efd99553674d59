// Faces inside plain texts: the face set, the emoji tag that carries a face in every
// stored or sent text, the label-internal markup, and the conversions between them and
// the in-memory forms (the input bar's attachments, the emoji label's placeholders, the
// styled label's inline pictures).
//
// Face names come from other users' texts, so only the face set is ever looked up: a tag
// is "#[face/png/f_static_NNN.png]#" and a markup "(#fNNN)" with NNN from 000 to 142;
// anything else stays as typed and reaches no resource lookup.
#pragma once

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Image.h"

#include <QFont>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace kv {

class CoreLabel;

constexpr int kFaceCount = 143;

// "f_static_NNN.png", the picture name of face n.
QString faceImageName(int n);
// "#[face/png/" + the picture name + "]#".
QString emojiTag(int n);
// The face of a picture name "f_static_NNN.png", or none.
std::optional<int> faceOfImageName(QStringView name);
// The face of a markup name "fNNN", or none.
std::optional<int> faceOfMarkupName(QStringView name);

// A peer's text is laid out (in an emoji label, and measured for its chat bubble) up to
// this many UTF-16 units, faces counted as their tags: about 900 lines of a chat bubble,
// far more than anyone writes, and few enough to lay out within a frame. A longer text
// (a chat message of megabytes) would cost seconds on the main thread at every showing
// and every measuring of its row; it shows its start and "…", and is kept whole in
// the store and on the pasteboard.
inline constexpr qsizetype kLaidOutTextLimit = 10000;
// The part of `text` that is laid out: the whole text within kLaidOutTextLimit, else its
// start, never cut inside a face tag or a surrogate pair, and "…", together within the
// limit (so the part of a part is the part itself).
QString laidOutPartOf(const QString& text);
// The same of UTF-8 bytes, of which only the start needed is decoded.
QString laidOutPartOfUtf8(std::string_view text);

// Tag to markup: each tag of the face set becomes "(#fNNN)"; the rest stays as typed.
QString emojiTagsToMarkup(const QString& text);

// The placeholder's emoji attribute.
inline const QString kEmojiAttributeName = QStringLiteral("NSEmoitAttributeName");

struct EmojiAttribute {
    std::vector<ui::Image> images;                   // one picture, or the frames of an animated face; none: no picture
    bool animated = false;                           // the frames of a GIF (a list, even of one frame)
    QString width;                                   // the placeholder's width, "%f"
    QString height;                                  // its ascent, "%f"
    QString currentImageIndex = QStringLiteral("0"); // the frame to show next
    QString framesPath; // a GIF whose frames the label takes from the cache (meanwhile `images` is the still picture)
    bool operator==(const EmojiAttribute&) const = default;
};

// The emoji methods of the attributed string. setEmoit replaces the emoji attribute over
// the whole string: a GIF resource "fNNN.gif" first, else "f_static_NNN" as PNG or JPG.
// A null name, width or height only removes it. A GIF is never decoded here: the
// attribute names it and holds the still picture (if any), its frames are decoded on the
// faces' queue and the label draws them from the cache once they are in it.
void setEmoit(ui::AttributedString& string, const QString& name, const QString& width, const QString& height);
ui::Image getImageFromPngJpg(const QString& name);
// Every frame of the GIF, 2 pixels per point, in order; its frame delays are not read.
// Decodes the file unless it is in the cache (one that cannot be read is kept as no
// frames): never on the main thread. Any thread.
std::vector<ui::Image> getImagesFromGif(const QString& path);
// The GIF's frames when they are in the cache (no frames: it could not be read), else
// none; never reads the file. Any thread.
std::optional<std::vector<ui::Image>> cachedImagesFromGif(const QString& path);
// The queue the faces' GIFs are decoded on, the process's "faceFrames".
platform::SerialQueue& faceFramesQueue();
// Decodes the GIF on the faces' queue unless it is in the cache or already on its way;
// once its frames are in the cache, kFaceFramesDecoded is posted on the main queue.
void getImagesFromGifLater(const QString& path);
// Posted on the main thread when a GIF's frames came into the cache (the object: its path).
inline constexpr const char* kFaceFramesDecoded = "FaceFramesDecoded";
// What getImagesFromGif decodes with: tests count the decodes and where they ran. Empty:
// Qt's image reader. Any thread.
using GifFramesReader = std::function<std::vector<ui::Image>(const QString& path)>;
void setGifFramesReaderForTesting(GifFramesReader reader);

class MCGifEmojiParser {
public:
    // A face placeholder for a markup name, or none when the name is not a face.
    using ReplacementStep = std::function<std::optional<ui::AttributedString>(const QString& name)>;

    static ui::AttributedString attributedStringByProcessingMarkupInString(const QString& string, const QFont& font,
                                                                           bool* containEmoji);
    // Replaces each markup of a face by its placeholder; sets the flag (when given) when
    // one was replaced, never clears it.
    static void processMarkupInAttributedString(ui::AttributedString& string, const QFont& font, bool* containEmoji);
    // The one pattern and its step, which makes placeholders with the font's metrics.
    static std::vector<std::pair<QString, ReplacementStep>> tagMappings(const QFont& font);
};

// The input bar's face: shown `emojiSize` points wide, sent as its tag.
class EmojiTextAttachment : public ui::TextAttachment {
public:
    EmojiTextAttachment(QString emojiTag, ui::Image image, double emojiSize);

    const QString& emojiTag() const { return m_emojiTag; }
    double emojiSize() const { return m_emojiSize; }
    // The picture's size at that width, its proportions kept.
    QSizeF scaleImageSizeToWidth(double width) const;
    // (0, 0) and the picture's size at `emojiSize`.
    QRectF attachmentBounds() const override;

private:
    QString m_emojiTag;
    double m_emojiSize;
};

// The plain text with each emoji text attachment turned back into its tag; other
// attachments stay as their replacement character.
QString getPlainString(const ui::AttributedString& string);

// A text with each tag of the face set rewritten as one space, and for each face the
// place of its space in the rewritten text with its picture name. Tags cut short or of
// no face stay as typed and name no picture.
struct FacesAsSpaces {
    QString text;
    std::vector<std::pair<int, QString>> faces; // ascending places
};
FacesAsSpaces facesAsSpaces(const QString& text);

// The chat bubble's text as measured: each tag shortened to four characters, a space, the
// last digit of its face number and two spaces. An opening loses itself and the next two
// characters, whatever they are, to one space, then the first ".png]#" left in the text
// becomes two spaces; a tag cut short never reads past the text's end.
QString facesShortenedForMeasuring(const QString& text);

// Face inlining: the text goes to the label with each tag as one space, and the face's
// picture is inserted in front of that space (0.9 x the line height, 3 points low).
void inlineFaces(const QString& text, CoreLabel& label);

} // namespace kv

Q_DECLARE_METATYPE(kv::EmojiAttribute)
