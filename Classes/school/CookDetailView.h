// The dish overlay: black over the whole host view, the dish's full-size picture fitted
// into 280 x 280, its name, ingredients and description; it fades in and a tap anywhere
// fades it out and removes it. It opens at once on the dish's small picture in memory;
// the full-size one is read, decoded and fitted on the picture queue, and shown when it
// comes (an overlay closed by then gets nothing, and its picture is not read when the
// queue had not begun it).
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Platform/Core/Wanted.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/View.h"

namespace kv::school {

class CookDetailView : public ui::View {
public:
    static constexpr double kPictureSide = 280;
    static constexpr double kFadeSeconds = 0.45;
    // A text's line; one that wraps gets the height of its lines.
    static constexpr double kLineHeight = 30;

    // The full-size picture from the image cache's store of untransformed downloads, the
    // small one from the image downloader's memory.
    explicit CookDetailView(ScreenServices env = {});

    void showCookDetail(const model::CookbookInfo& dish, ui::View* host);
    void hanleTapAction();

private:
    ScreenServices m_env;
    ui::ImageView* m_picture = nullptr;
    ui::Label* m_labels[3] = {nullptr, nullptr, nullptr};
    bool m_closing = false;
    int m_fadeIn = 0;
    // The full-size picture's read: cleared when the overlay is tapped away (or goes).
    platform::Wanted m_pictureWanted;
};

} // namespace kv::school
