#include "Standin/AccessServer/DemoPlatform.h"

namespace standin {

void installDemoPlatform(AccessServer& server, const DemoPlatform& d) {
    // Roads are written leaf first: the class inside the school.
    const std::string road = d.classDomain + "." + d.schoolDomain;
    server.setCustomReply("C_CAS_QueryDomainRoad",
                          AccessServer::customResponse(0, "<DomainRoadSets SystemName=\"" + d.systemName +
                                                              "\" SystemDescription=\"Stand-in platform\">"
                                                              "<DomainRoad Name=\"" + road +
                                                              "\"></DomainRoad></DomainRoadSets>"));
    // The camera belongs to the class domain only; other domains list no PU.
    server.addReply("DomainRoad=\"" + road + "\"",
                    AccessServer::customResponse(
                        0, "<PUIDSets><PU Name=\"" + d.cameraName +
                               "\" Description=\"Demo camera\" Enable=\"1\" OnlineFlag=\"1\" DeviceID=\"D1\" "
                               "Model=\"Standin\" Type=\"WENC\" ProducerID=\"1\" HardwareVersion=\"1.0\" "
                               "SoftwareVersion=\"1.0\" Latitude=\"\" Longitude=\"\">" +
                               d.puid + "</PU></PUIDSets>"));
    server.setCustomReply("C_CAS_QueryPUIDSets", AccessServer::customResponse(0, "<PUIDSets></PUIDSets>"));
    server.setCustomReply(
        "C_CAS_QueryPUIDRes",
        AccessServer::customResponse(0, "<PUID PUID=\"" + d.puid + "\" OnlineFlag=\"1\">"
                                        "<Res Type=\"IV\" Idx=\"0\" Name=\"" + d.cameraName +
                                            "\" Description=\"\" Enable=\"1\"></Res>"
                                            "<Res Type=\"IA\" Idx=\"0\" Name=\"Microphone\" Description=\"\" "
                                            "Enable=\"1\"></Res>"
                                            "<Res Type=\"OA\" Idx=\"0\" Name=\"Speaker\" Description=\"\" "
                                            "Enable=\"1\"></Res></PUID>"));
    ResponseResource streams;
    streams.type = "IV";
    streams.optId = "F_IV_SupportedStreamNum";
    streams.param = {{"Value", "1"}};
    server.setCommandReply("F_IV_SupportedStreamNum", AccessServer::commonResponse(0, {streams}));
}

}  // namespace standin
