# Live video: pool, pacing, decoder and the stream threads. The solid-colour
# clips are made at build time with ffmpeg/x264 (one access-unit delimiter
# per frame, parameter sets repeated on each key frame).
find_program(KWY_FFMPEG_PROGRAM ffmpeg REQUIRED)
set(KWY_CLIP_DIR ${CMAKE_CURRENT_BINARY_DIR}/video-clips)
set(KWY_CLIPS)
foreach(clip IN ITEMS "red:160x120" "blue:320x240" "lime:176x144")
  string(REPLACE ":" ";" parts "${clip}")
  list(GET parts 0 colour)
  list(GET parts 1 size)
  set(out ${KWY_CLIP_DIR}/${colour}-${size}.h264)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KWY_CLIP_DIR}
    COMMAND ${KWY_FFMPEG_PROGRAM} -hide_banner -loglevel error -f lavfi
            -i color=c=${colour}:s=${size}:r=15 -frames:v 12 -c:v libx264 -profile:v baseline
            -g 6 -bf 0 -pix_fmt yuv420p -x264-params repeat-headers=1:aud=1 -f h264 -y ${out}
    VERBATIM)
  list(APPEND KWY_CLIPS ${out})
endforeach()
# Cameras of every size, up to 4096 x 2160: red with a blue top-left quarter, so a
# picture that was cut or squashed shows it; four frames, a key frame every other.
foreach(size IN ITEMS 1280x720 2040x1530 2048x1536 2560x1440 1920x2160 4096x2160)
  set(out ${KWY_CLIP_DIR}/quad-${size}.h264)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KWY_CLIP_DIR}
    COMMAND ${KWY_FFMPEG_PROGRAM} -hide_banner -loglevel error -f lavfi
            -i color=c=red:s=${size}:r=15,drawbox=x=0:y=0:w=iw/2:h=ih/2:c=blue:t=fill -frames:v 4
            -c:v libx264 -preset ultrafast -profile:v baseline -g 2 -bf 0 -pix_fmt yuv420p
            -x264-params repeat-headers=1:aud=1 -f h264 -y ${out}
    VERBATIM)
  list(APPEND KWY_CLIPS ${out})
endforeach()
# A 720p test pattern for the decode benchmark (no B-frames, as live streams).
set(KWY_BENCH_CLIP ${KWY_CLIP_DIR}/testsrc-1280x720.h264)
add_custom_command(OUTPUT ${KWY_BENCH_CLIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KWY_CLIP_DIR}
  COMMAND ${KWY_FFMPEG_PROGRAM} -hide_banner -loglevel error -f lavfi -i testsrc=s=1280x720:r=25
          -frames:v 250 -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p
          -x264-params repeat-headers=1:aud=1 -f h264 -y ${KWY_BENCH_CLIP}
  VERBATIM)
add_custom_target(kwylib_video_clips DEPENDS ${KWY_CLIPS})
add_custom_target(kwylib_video_bench_clip DEPENDS ${KWY_BENCH_CLIP})

set(KWY_VIDEO_TEST_LIBS kwylib_video kv_test_support)
set(KWY_VIDEO_TEST_SOURCES
  Video/H264DecTest.cpp
  Video/PacingTest.cpp
  Video/FramePoolTest.cpp
  Video/VideoStreamTest.cpp)
# The end-to-end case reads through the data channel from the stand-in relay.
if(TARGET cpbase_dtc AND TARGET standin_relay)
  list(APPEND KWY_VIDEO_TEST_SOURCES Video/VideoOverChannelTest.cpp)
  list(APPEND KWY_VIDEO_TEST_LIBS cpbase_dtc standin_relay)
endif()
# The flat API end to end against the stand-in access server and relay.
if(TARGET kwylib_api AND TARGET standin_access AND TARGET standin_relay)
  list(APPEND KWY_VIDEO_TEST_SOURCES Video/PlayVideoTest.cpp Video/StreamSetupTest.cpp Video/RenderTest.cpp
       Video/BigCameraTest.cpp)
  list(APPEND KWY_VIDEO_TEST_LIBS kwylib_api standin_access)
endif()
# The flat API's connection and its renders are process-wide: those suites run
# each case in a process of its own.
kv_add_gtest(kwylib_video_test
  SOURCES ${KWY_VIDEO_TEST_SOURCES}
  LIBS ${KWY_VIDEO_TEST_LIBS}
  PER_CASE PlayVideoTest RenderModeTest)
add_dependencies(kwylib_video_test kwylib_video_clips)
target_compile_definitions(kwylib_video_test PRIVATE KWY_VIDEO_CLIP_DIR="${KWY_CLIP_DIR}")

# Decode throughput benchmark (run by hand; not a test).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(kwylib_video_bench Video/DecodeBench.cpp)
  target_link_libraries(kwylib_video_bench PRIVATE kwylib_video benchmark::benchmark)
  target_compile_definitions(kwylib_video_bench PRIVATE KWY_VIDEO_CLIP_DIR="${KWY_CLIP_DIR}")
  add_dependencies(kwylib_video_bench kwylib_video_bench_clip)
endif()
include(${CMAKE_CURRENT_SOURCE_DIR}/media.cmake)
