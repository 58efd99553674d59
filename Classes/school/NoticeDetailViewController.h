// A notice's whole text under the title "详情".
#pragma once

#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

namespace kv::school {

class NoticeDetailViewController : public ui::ViewController {
public:
    static constexpr const char* kTitle = "详情";

    // The text must be set before the view loads; viewDidLoad copies it into the label once.
    void setNoticeContent(const QString& text) { m_noticeContent = text; }
    const QString& noticeContent() const { return m_noticeContent; }

    void viewDidLoad() override;
    void closeNoticeDetail();

    ui::Label* noticeDetail() const { return m_noticeDetail; }

private:
    QString m_noticeContent;
    // A QPointer, so it reads null once the label is destroyed with the view.
    QPointer<ui::Label> m_noticeDetail;
};

} // namespace kv::school
