// The 40-point bar under the live picture: the stream switch (a text button naming the
// stream quality), the audience label, the record button and the snapshot button, with
// short lines between them. Taps go to the delegate (the video screen); the screen tells
// the bar the stream count, the current stream, the audience and the recording state.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace kv::video {

class ToolsViewDelegate {
public:
    virtual ~ToolsViewDelegate() = default;
    virtual void changeStreamNum(int index) = 0;
    virtual void recordOfVideo(void* sender) = 0;
    virtual void snapShotOfVideo(void* sender) = 0;
};

class ToolsView : public ui::View {
public:
    explicit ToolsView(const QRectF& frame = {}, ui::View* parent = nullptr);

    int64_t streamCount() const { return m_streamCount; }
    // Three labels for a count of 3, else two.
    void setStreamCount(int64_t count);
    int64_t streamNum() const { return m_streamNum; }
    // The switch's title follows the stream that is set, so it always names what plays.
    void setStreamNum(int64_t index);
    const QString& audienceString() const { return m_audienceString; }
    void setAudienceString(const QString& text);
    bool isPalyRecording() const { return m_isRecording; }
    void setIsPalyRecording(bool recording);

    // Not owned.
    void setToolsViewDelegate(ToolsViewDelegate* d) { m_delegate = d; }
    ToolsViewDelegate* toolsViewDelegate() const { return m_delegate; }

    // The stream switch: the next stream (after the last, the first), told to the delegate.
    void changeStreamButton();
    void recordButtonAction();
    void snapShotButtonAction();

    const QStringList& buttonArray() const { return m_buttonArray; }
    ui::Button* streamButton() const { return m_streamButton; }
    ui::Label* audienceNumLabel() const { return m_audienceNumLabel; }
    ui::Button* recordButton() const { return m_recordButton; }
    ui::Button* snapShotButton() const { return m_snapShotButton; }
    ui::ImageView* sparateView() const { return m_sparateView; }

    // "高清", "标清", "流畅".
    static QStringList streamLabels();

private:
    void initSelf();
    QString labelOf(int64_t index) const;

    int64_t m_streamCount = 0;
    int64_t m_streamNum = 0;
    QString m_audienceString;
    bool m_isRecording = false;
    ToolsViewDelegate* m_delegate = nullptr;
    QStringList m_buttonArray;
    ui::Button* m_streamButton = nullptr;
    ui::Label* m_audienceNumLabel = nullptr;
    ui::Button* m_recordButton = nullptr;
    ui::Button* m_snapShotButton = nullptr;
    ui::ImageView* m_sparateView = nullptr;
    double m_width = 0;
    double m_height = 0;
};

} // namespace kv::video
