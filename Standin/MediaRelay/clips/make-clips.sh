#!/bin/sh
# Regenerates the small H.264 test clips (Annex B, baseline, no B-frames,
# a key frame every 15 frames) that the stand-in media relay streams.
set -e
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -t 1 -c:v libx264 \
  -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p -f h264 testsrc-320x240.h264
ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v libx264 \
  -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p -f h264 testsrc-176x144.h264
ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=15 -t 1 -c:v libx264 \
  -profile:v baseline -bf 0 -g 15 -pix_fmt yuv420p -f h264 testsrc-1280x720.h264
