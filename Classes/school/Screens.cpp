#include "Classes/school/Screens.h"

#include "Classes/school/BabyDetailInfoViewController.h"
#include "Classes/school/BabyDutiyViewController.h"
#include "Classes/school/BabyPrzeListViewController.h"
#include "Classes/school/BabySafetyViewController.h"
#include "Classes/school/ClassListTeacherBabyDetailController.h"
#include "Classes/school/ClassListViewController.h"
#include "Classes/school/ClassMembersViewController.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/school/ExpertFormViewController.h"
#include "Classes/school/FamilyMemberDetailViewController.h"
#include "Classes/school/FamilyMemberViewController.h"
#include "Classes/school/MessageViewController.h"
#include "Classes/school/NoticeDetailViewController.h"
#include "Classes/school/PrizeCategoryViewController.h"
#include "Classes/school/PunchViewController.h"
#include "Classes/school/SchoolViewController.h"
#include "Classes/school/WebViewController.h"
#include "Platform/UI/ViewController.h"

namespace kv::school {

namespace {

template <typename T>
void add(const char* name)
{
    ui::ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
}

} // namespace

void registerScreens(const ScreenServices& /*services*/)
{
    // Attendance and family screens.
    add<PunchViewController>(PunchViewController::kClassName);
    add<BabyDutiyViewController>(BabyDutiyViewController::kClassName);
    add<BabySafetyViewController>(BabySafetyViewController::kClassName);
    add<ExpertFormViewController>(ExpertFormViewController::kClassName);
    add<BabyDetailInfoViewController>(BabyDetailInfoViewController::kClassName);
    add<FamilyMemberViewController>(FamilyMemberViewController::kClassName);
    add<FamilyMemberDetailViewController>(FamilyMemberDetailViewController::kClassName);

    // School-wide screens.
    add<ClassListViewController>("ClassListViewController");
    add<ClassListTeacherBabyDetailController>("ClassListTeacherBabyDetailController");
    add<ClassMembersViewController>("ClassMembersViewController");
    add<PrizeCategoryViewController>("PrizeCategoryViewController");
    add<BabyPrzeListViewController>("BabyPrzeListViewController");
    add<SchoolViewController>("SchoolViewController");
    add<ClassViewController>("ClassViewController");
    add<CookbookViewController>("CookbookViewController");
    add<MessageViewController>("MessageViewController");
    add<NoticeDetailViewController>("NoticeDetailViewController");
    add<WebViewController>("WebViewController");
}

} // namespace kv::school
