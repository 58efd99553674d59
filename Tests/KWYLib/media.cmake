# Sound and local recording: the codec shells, the audio thread pair, the
# parameter-set reader and the MP4 writer; end to end against the stand-ins.
kv_add_gtest(kwylib_audio_test
  SOURCES Audio/AudioCodecTest.cpp
  LIBS kwylib_audio kwylib_record)

kv_add_gtest(kwylib_record_test
  SOURCES Record/H264SpsTest.cpp
  LIBS kwylib_record kwylib_video)
add_dependencies(kwylib_record_test kwylib_video_clips)
target_compile_definitions(kwylib_record_test PRIVATE KWY_VIDEO_CLIP_DIR="${KWY_CLIP_DIR}")

# Listening and talk-back end to end against the stand-in access server and relay.
if(TARGET kwylib_api AND TARGET standin_access AND TARGET standin_relay)
  kv_add_gtest(kwylib_sound_test
    SOURCES Audio/AudioStreamTest.cpp Audio/ListenTalkTest.cpp
    LIBS kwylib_api standin_access standin_relay kv_test_support)
endif()

# Clips the recorder is tried on, made at build time like the video clips:
# four slices a picture, a picture cropped to 320x180, High profile with
# scaling matrices, and interlaced (field macroblock pairs, frame_mbs_only 0).
find_program(KWY_FFPROBE_PROGRAM ffprobe REQUIRED)
set(KWY_RECORD_CLIPS)
foreach(clip IN ITEMS
    "slices-320x240|320x240|-profile:v baseline|slices=4"
    "crop-320x180|320x180|-profile:v baseline|"
    "high-320x240|320x240|-profile:v high|cqm=jvt"
    "interlaced-320x240|320x240|-profile:v main|interlaced=1")
  string(REPLACE "|" ";" parts "${clip}")
  list(GET parts 0 name)
  list(GET parts 1 size)
  list(GET parts 2 profile)
  list(GET parts 3 extra)
  separate_arguments(profile_args UNIX_COMMAND "${profile}")
  set(params "repeat-headers=1:aud=1")
  if(extra)
    string(APPEND params ":${extra}")
  endif()
  set(out ${KWY_CLIP_DIR}/${name}.h264)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KWY_CLIP_DIR}
    COMMAND ${KWY_FFMPEG_PROGRAM} -hide_banner -loglevel error -f lavfi -i testsrc=s=${size}:r=15
            -frames:v 12 -c:v libx264 ${profile_args} -g 6 -bf 0 -pix_fmt yuv420p
            -x264-params ${params} -f h264 -y ${out}
    VERBATIM)
  list(APPEND KWY_RECORD_CLIPS ${out})
endforeach()
add_custom_target(kwylib_record_clips DEPENDS ${KWY_RECORD_CLIPS})
add_dependencies(kwylib_record_test kwylib_record_clips)
target_compile_definitions(kwylib_record_test PRIVATE
  KWY_FFMPEG_PATH="${KWY_FFMPEG_PROGRAM}" KWY_FFPROBE_PATH="${KWY_FFPROBE_PROGRAM}")

# Recording end to end against the stand-in access server and relay.
if(TARGET kwylib_api AND TARGET standin_access AND TARGET standin_relay)
  kv_add_gtest(kwylib_recording_test
    SOURCES Record/RecordTest.cpp
    LIBS kwylib_api standin_access standin_relay kv_test_support)
  add_dependencies(kwylib_recording_test kwylib_video_clips kwylib_record_clips)
  target_compile_definitions(kwylib_recording_test PRIVATE KWY_VIDEO_CLIP_DIR="${KWY_CLIP_DIR}"
    KWY_FFMPEG_PATH="${KWY_FFMPEG_PROGRAM}" KWY_FFPROBE_PATH="${KWY_FFPROBE_PROGRAM}")
endif()

# PTZ presets through the flat API against the stand-in's devices.
if(TARGET kwylib_api AND TARGET standin_access)
  kv_add_gtest(KWYPtzTest
    SOURCES PtzTest.cpp
    LIBS kwylib_api standin_access)
endif()
