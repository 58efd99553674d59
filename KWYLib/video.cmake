# Live video of the single-stream path: packet pool, pacing, H.264 decoding
# to RGB24 and the receive and decode threads.
pkg_check_modules(KWY_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libswscale libavutil)

add_library(kwylib_video STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Video/H264Dec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Video/Pacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Video/FramePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Video/VideoStream.cpp
)
target_include_directories(kwylib_video PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kwylib_video PUBLIC PkgConfig::KWY_FFMPEG Threads::Threads)

# Stream set-up over the connection, the flat API, storage downloads and the
# search object: what the screens call, and what their tests replace with
# kwy_fake. They need the connection object and the media data channel.
if(TARGET kwylib AND TARGET cpbase_dtc)
  add_library(kwylib_api STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Video/StreamSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/KWYSDK.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/KWYQuery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Render/CommonThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Render/DataPool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Render/Receiver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Render/VideoOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Render/Render.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/CU_NC_Download.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Download/CFileDownload.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Search/CCSearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Search/CefsMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/Search/CefsSearch.cpp
  )
  target_include_directories(kwylib_api PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kwylib_api PUBLIC kwylib kwylib_video cpbase_dtc)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/media.cmake)
