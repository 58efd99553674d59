// Free functions over the platform's resource tree that the camera and recording screens
// share: the central storage unit of a domain, a sub-resource by type and index, and the
// two orders of the tree lists with a sort that any of them may drive.
#pragma once

#include "KWYLib/Classes/PUResourceInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::video {

using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

// The first PU of the domain's list whose type word is "CSU" (the storage unit), or none.
TPUInfo* GetCSURes(TDomainInfo* domain);

// A station ("ST"): its first resource of that type and index. A logic-group node: its
// members sorted in place by LoginGroupSortFunction, then the member at `index` when it
// has the type and is online. Any other node, or none: none.
TPUResourceInfo* GetSubRes(TPUResourceInfo* node, const std::string& type, int index);

// Whether a comes before b. A node never comes before itself, and of two nodes that
// would each come first (two top domains for SortFunction, two domains for
// LoginGroupSortFunction) only the one whose name sorts first does.
// Camera tree order: top domain, sub-domains, stations (online first, "WENC" before
// "ENC", then by name), the rest by name.
bool SortFunction(TPUResourceInfo* a, TPUResourceInfo* b);
// Logic-group order: domains, logic groups, group nodes before their members, the rest
// by lower-cased name.
bool LoginGroupSortFunction(TPUResourceInfo* a, TPUResourceInfo* b);

// A video input ("IV") node of the screens' own for a camera of the web service's list:
// its PUID, resource index (kept in one byte) and name, enabled and online, without
// parent or device, with new empty video-input data. Shared: whoever holds it last frees
// the data and the node.
std::shared_ptr<TPUResourceInfo> MakeCameraResource(const std::string& puid, uint8_t index, const std::string& name);

using ResourceOrder = bool (*)(TPUResourceInfo*, TPUResourceInfo*);

// A stable insertion sort whose loops only ever read inside the list, however the order
// answers (the orders above are not strict weak orders, which std::sort requires).
// Elements are node pointers of any node class, or void* holding nodes.
template <typename Element>
void SortResources(std::vector<Element*>& list, ResourceOrder comesBefore)
{
    auto node = [](Element* e) { return static_cast<TPUResourceInfo*>(e); };
    for (std::size_t i = 1; i < list.size(); ++i) {
        for (std::size_t j = i; j > 0 && comesBefore(node(list[j]), node(list[j - 1])); --j)
            std::swap(list[j], list[j - 1]);
    }
}

} // namespace kv::video
