# Sound and local recording: the audio codec shells and the audio thread
# pair, the MP4 writer and the recorder; their flat API joins kwylib_api.
pkg_check_modules(KWY_AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
pkg_check_modules(KWY_AVFORMAT REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

add_library(kwylib_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Classes/AudioDecShell/ImaAdpcm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/AudioDecShell/AudioDecShell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/AudioDecShell/AudioEncShell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Audio/AudioStream.cpp
)
target_include_directories(kwylib_audio PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kwylib_audio PUBLIC kwylib_video PkgConfig::KWY_AMRNB Threads::Threads)

add_library(kwylib_record STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Record/H264Sps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Record/MP4Rec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Classes/Record/CRMedia.cpp
)
target_include_directories(kwylib_record PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kwylib_record PUBLIC PkgConfig::KWY_AVFORMAT Threads::Threads)

if(TARGET kwylib_api)
  target_sources(kwylib_api PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Classes/KWYAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/KWYRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Classes/KWYPtz.cpp
  )
  target_link_libraries(kwylib_api PUBLIC kwylib_audio kwylib_record)
endif()
