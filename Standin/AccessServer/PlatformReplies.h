// The access server's answers from its platform model: the custom requests
// of the resource tree and the logic groups, and the common requests of a
// device login, stream counts, record and GPS searches.
#pragma once

#include "Standin/AccessServer/PlatformModel.h"
#include "Standin/Common/XmlScan.h"

#include <optional>
#include <string>
#include <vector>

namespace standin {

// The parts of a common request ("ComReq") the replies read.
struct CommonRequest {
    XmlAttributes res;                   // the command's first resource
    XmlAttributes param;                 // its Param
    std::vector<XmlAttributes> objects;  // the object set's resources
};
CommonRequest readCommonRequest(const std::string& text);

// The reply body for a request text sent to `destination` (the packet's
// destination id), or nothing when the model does not answer that request.
std::optional<std::string> platformReply(const PlatformModel& model, const std::string& requestText,
                                         const std::string& destination);

}  // namespace standin
