/*
 * Registers each school screen under a class name, with a factory that the screen registry calls
 * when that name is opened. add() picks a factory at compile time. A screen constructible from
 * ScreenServices gets the services captured when registerScreens() ran, and any other screen is
 * made with its default constructor. Because the factory keeps its own copy of the services,
 * changes to the caller's object afterwards do not reach screens made later.
 */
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

#include <type_traits>

namespace kv::school {

namespace {

// A screen that uses the services gets the registered ones; the notice text and the web
// page use none.
template <typename T>
void add(const char* name, const ScreenServices& services)
{
    // Example: SchoolViewController takes ScreenServices with a defaulted second argument, so it
    // qualifies and receives the services. WebViewController declares no such constructor and is
    // made empty.
    if constexpr (std::is_constructible_v<T, const ScreenServices&>)
        ui::ViewControllerRegistry::registerClass(name, [services] { return std::make_shared<T>(services); });
    else
        ui::ViewControllerRegistry::registerClass(name, [] { return std::make_shared<T>(); });
}

} // namespace

void registerScreens(const ScreenServices& services)
{
    // Attendance and family screens.
    add<PunchViewController>(PunchViewController::kClassName, services);
    add<BabyDutiyViewController>(BabyDutiyViewController::kClassName, services);
    add<BabySafetyViewController>(BabySafetyViewController::kClassName, services);
    add<ExpertFormViewController>(ExpertFormViewController::kClassName, services);
    add<BabyDetailInfoViewController>(BabyDetailInfoViewController::kClassName, services);
    add<FamilyMemberViewController>(FamilyMemberViewController::kClassName, services);
    add<FamilyMemberDetailViewController>(FamilyMemberDetailViewController::kClassName, services);

    // School-wide screens.
    add<ClassListViewController>("ClassListViewController", services);
    add<ClassListTeacherBabyDetailController>("ClassListTeacherBabyDetailController", services);
    add<ClassMembersViewController>("ClassMembersViewController", services);
    add<PrizeCategoryViewController>("PrizeCategoryViewController", services);
    add<BabyPrzeListViewController>("BabyPrzeListViewController", services);
    add<SchoolViewController>("SchoolViewController", services);
    // SchoolViewController builds its class chooser directly, so this entry serves only screens
    // that open the class chooser by name.
    add<ClassViewController>("ClassViewController", services);
    add<CookbookViewController>("CookbookViewController", services);
    add<MessageViewController>("MessageViewController", services);
    add<NoticeDetailViewController>("NoticeDetailViewController", services);
    add<WebViewController>("WebViewController", services);
}

} // namespace kv::school
