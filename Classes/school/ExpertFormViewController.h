// The expert lectures the web service announces, each a broadcast from a camera of the
// video platform: "直播" lists those not over yet (coming or running), "历史讲坛" those
// that are over. A lecture opens the video screen on its camera, live or bounded by the
// lecture's start and end.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/ViewAdditions.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace kv::video {
class CameraCell;
}

namespace kv::school {

class ExpertFormViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public kv::GoBackHandler {
public:
    static constexpr const char* kClassName = "ExpertFormViewController";
    static constexpr const char* kComingText = "敬请期待...";

    explicit ExpertFormViewController(ScreenServices env);
    ~ExpertFormViewController() override;

    void viewDidLoad() override;
    void segmentedControlChangedValue();
    // The time text of a row: when it starts, "正在直播", or how long it lasted.
    static QString countTime(const model::Camera& lecture);
    void goBack() override;
    void releaseCameras();

    int numberOfRows(ui::TableView&, int) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    ui::SegmentedControl* segment() const { return m_segment; }
    const std::vector<model::Camera>& expertForms() const { return m_expertForms; }
    const std::vector<model::Camera>& realVideos() const { return m_realVideos; }
    const std::vector<model::Camera>& oldVideos() const { return m_oldVideos; }
    const std::vector<std::shared_ptr<omtx2_sdk::TPUResourceInfo>>& vctCamera() const { return m_vctCamera; }

private:
    const std::vector<model::Camera>& chosen() const;
    // The height of a row showing these texts at the list's width.
    double measuredHeight(ui::TableView& table, const QString& name, const QString& time, const QString& desc);

    ScreenServices m_env;
    QPointer<ui::TableView> m_table;
    QPointer<ui::SegmentedControl> m_segment;
    std::vector<model::Camera> m_expertForms;
    std::vector<model::Camera> m_realVideos;
    std::vector<model::Camera> m_oldVideos;
    std::vector<std::shared_ptr<omtx2_sdk::TPUResourceInfo>> m_vctCamera;
    std::unique_ptr<video::CameraCell> m_calculateCell;
};

} // namespace kv::school
