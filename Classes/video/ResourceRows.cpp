/*
 * Turns resource nodes into table rows and matches search text against row names. MakeResRow picks
 * icon and online flag by the node's type word and, for domains and logic-group nodes, counts
 * members; NameContains folds both strings the same way before searching.
 */
#include "Classes/video/ResourceRows.h"

#include "Classes/views/StringAdditions.h"

namespace kv::video {

using namespace omtx2_sdk;

namespace {

QString folded(const QString& s)
{
    // Compatibility decomposition splits accented letters into base and combining mark, the loop
    // drops the marks, then case folding follows: "Élan" becomes "elan".
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out.toCaseFolded();
}

} // namespace

bool NameContains(const QString& name, const QString& text)
{
    return folded(name).contains(folded(text));
}

NSResObect MakeResRow(TPUResourceInfo* node, int64_t row, bool countDomain)
{
    NSResObect r;
    // A null node gives a default row: no name, no node, no icon, online.
    if (!node)
        return r;
    r.nsResName = QString::fromStdString(kv::cstringToNSString(node->strName.c_str()).value_or(std::string()));
    r.row = row;
    r.pPUResInfo = node;
    const std::string& type = node->strPUResType;
    if (type == NC_RES_PU) {
        const auto* pu = dynamic_cast<const TPUInfo*>(node);
        const bool enc = pu && pu->strDeviceType == "ENC";
        r.bOnline = node->bOnline;
        // Only "ENC" stations get the E icons, "WENC" the plain ones; the "-1" names are the
        // offline pair.
        r.image = ui::Image::named(node->bOnline ? (enc ? "EStation.png" : "Station.png")
                                                 : (enc ? "EStation-1.png" : "Station-1.png"));
    } else if (type == NC_RES_DOMAIN) {
        r.image = ui::Image::named("Ces.png");
        const auto* domain = dynamic_cast<const TDomainInfo*>(node);
        // Only WENC and ENC stations count: three ENC stations of which two are online give 2 of
        // 3, and a CSU is not counted. A domain row keeps the default online flag.
        if (countDomain && domain) {
            for (const TPUInfo* pu : domain->vctPUInfo) {
                if (pu && pu->strPUResType == NC_RES_PU &&
                    (pu->strDeviceType == "WENC" || pu->strDeviceType == "ENC")) {
                    ++r.allResCount;
                    r.allOnlineResCount += pu->bOnline ? 1 : 0;
                }
            }
        }
    } else if (type == NC_RES_INPUT_VIDEO) {
        r.image = ui::Image::named(node->bOnline ? "Video.png" : "Video-1.png");
        r.bOnline = node->bOnline;
    } else if (type == NC_RES_LOGIC_GROUP) {
        r.image = ui::Image::named("Item_Logicgroup.png");
    } else if (type == NC_RES_LOGIC_GROUP_NODE) {
        r.image = ui::Image::named("Item_Logicgroup.png");
        if (const auto* group = dynamic_cast<const TLogicNode*>(node)) {
            // Only direct children that are video inputs count; logic groups get an icon alone,
            // and other types no icon.
            for (const TLogicNode* member : group->vctChild) {
                if (member && member->strPUResType == NC_RES_INPUT_VIDEO) {
                    ++r.allResCount;
                    r.allOnlineResCount += member->bOnline ? 1 : 0;
                }
            }
        }
    }
    return r;
}

} // namespace kv::video
