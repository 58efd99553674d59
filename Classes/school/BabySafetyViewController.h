// Baby safety: two pages for one baby behind a switch in the navigation bar, the
// identity check (the photos and names of the baby's family) and the safe pick-up (the
// baby's weekly attendance). The identity page's rows are ImageViewCells of three photos.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <optional>
#include <vector>

namespace kv::school {

class ImageViewCell;

// What an ImageViewCell tells about its photos.
class ImageViewCellDelegate {
public:
    virtual ~ImageViewCellDelegate() = default;
    // A shown slot `index` was tapped; `photo` is its image view.
    virtual void didSelectPhoto(ui::ImageView& photo, ImageViewCell& cell, int index) = 0;
};

// A row of up to three photos with a name under each. Gap and side follow the larger of
// the screen's dimensions (736: 2 and 130; 667: 2 and 117; else 1.5 and 99).
class ImageViewCell : public ui::TableViewCell {
public:
    static constexpr int kSlots = 3;
    static constexpr int kFirstSlotTag = 1000;

    explicit ImageViewCell(const QString& reuseIdentifier);

    void setDelegate(ImageViewCellDelegate* delegate) { m_delegate = delegate; }
    ImageViewCellDelegate* delegate() const { return m_delegate; }
    // Shows the first (at most three) people: their pictures and names; the other slots hide.
    void setEntityArray(const std::vector<model::PersonInfo>& people);
    // A tap of slot `index`: told to the delegate unless the slot is hidden.
    void handleTap(int index);
    // The slots shown.
    int imageCount() const;
    const std::vector<ui::ImageView*>& imageArray() const { return m_imageArray; }
    const std::vector<ui::Label*>& textArray() const { return m_textArray; }

    // Gap and slot side for a screen whose larger dimension is `larger` points.
    static std::pair<double, double> gapAndSide(double larger);

private:
    ImageViewCellDelegate* m_delegate = nullptr;
    std::vector<ui::ImageView*> m_imageArray;
    std::vector<ui::Label*> m_textArray;
};

// The identity page: the baby's picture and the family's photos, three to a row.
class IdentifyCheckViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public ImageViewCellDelegate,
                                    public kv::BabyInfoReceiver {
public:
    static constexpr const char* kClassName = "IdentifyCheckViewController";
    static constexpr double kRowHeight = 140;

    explicit IdentifyCheckViewController(ScreenServices env);
    ~IdentifyCheckViewController() override;

    void setBabyInfo(const model::BabyInfo& baby) override { m_babyInfo = baby; }
    const std::optional<model::BabyInfo>& babyInfo() const { return m_babyInfo; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void loadFamilyMembers();
    void didSelectPhoto(ui::ImageView& photo, ImageViewCell& cell, int index) override;

    int numberOfRows(ui::TableView&, int) override;
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    ui::ImageView* babyAvatars() const { return m_babyAvatars; }
    const std::vector<model::PersonInfo>& array() const { return m_array; }

private:
    // The baby whose family is shown: the active one for a parent, else the one given.
    std::optional<model::BabyInfo> baby() const;

    ScreenServices m_env;
    std::optional<model::BabyInfo> m_babyInfo;
    QPointer<ui::ImageView> m_babyAvatars;
    QPointer<ui::Label> m_nameLabel;
    QPointer<ui::Label> m_classLabel;
    QPointer<ui::TableView> m_table;
    std::vector<model::PersonInfo> m_array;
};

class BabySafetyViewController : public ui::ViewController, public kv::BabyInfoReceiver {
public:
    static constexpr const char* kClassName = "BabySafetyViewController";

    explicit BabySafetyViewController(ScreenServices env);
    ~BabySafetyViewController() override;

    void setBabyInfo(const model::BabyInfo& baby) override { m_babyInfo = baby; }
    const std::optional<model::BabyInfo>& babyInfo() const { return m_babyInfo; }

    void viewDidLoad() override;
    // Shows the page of the switch's item: 0 the identity check, 1 the attendance.
    void segmentValueChanged();

    ui::SegmentedControl* segmentControl() const { return m_segment; }
    IdentifyCheckViewController* identifyViewController() const { return m_identify.get(); }
    BabyDutiyViewController* dutyViewController() const { return m_duty.get(); }

protected:
    void forwardAppearance(bool appearing, bool begin, bool animated) override;

private:
    ScreenServices m_env;
    std::optional<model::BabyInfo> m_babyInfo;
    QPointer<ui::SegmentedControl> m_segment;
    std::shared_ptr<IdentifyCheckViewController> m_identify;
    std::shared_ptr<BabyDutiyViewController> m_duty;
    ui::ViewController* m_page = nullptr;
};

} // namespace kv::school
