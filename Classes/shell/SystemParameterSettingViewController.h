// Parameter settings kept in "SettingParameters.plist" of the documents folder: the
// pan-tilt control mode, the full-screen mode of the video and the map type, with the
// tab editor and the device identifier under "other". The file is read at every
// appearance and written whenever the screen goes away; keys it does not know stay.
#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <filesystem>

namespace kv::shell {

class SystemParameterSettingViewController : public ui::ViewController,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate {
public:
    static constexpr const char* kFileName = "SettingParameters.plist";
    static constexpr const char* kPTZControlModeKey = "PTZ_Control_Mode";
    static constexpr const char* kVideoFullScreenModeKey = "Video_Full_Screen_Mode";
    static constexpr const char* kMapTypeKey = "mapType";

    ~SystemParameterSettingViewController() override;

    static std::filesystem::path filePath();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotate() override { return false; }
    unsigned supportedInterfaceOrientations() override;

    void goBack();

    ui::TableView* parameterTableView() const { return m_tableView; }
    int32_t PTZControlType() const { return m_PTZControlType; }
    int32_t videoFullScreenMode() const { return m_videoFullScreenMode; }
    int64_t selectMapType() const { return m_selectMapType; }

    int numberOfSections(ui::TableView&) override { return 4; }
    int numberOfRows(ui::TableView&, int) override { return 2; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    QString titleForHeader(ui::TableView&, int section) override;
    QString titleForFooter(ui::TableView&, int section) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

private:
    void readParameters();
    void writeParameters() const;

    QPointer<ui::TableView> m_tableView;
    int32_t m_PTZControlType = 0;
    int32_t m_videoFullScreenMode = 0;
    int64_t m_selectMapType = 0;
};

} // namespace kv::shell
