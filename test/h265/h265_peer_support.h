// What the H.265 tests against ffmpeg and across calls share: the fixtures of test/fixtures/video, MD5s of
// decoded pictures in ffmpeg's framemd5 layout, and ffmpeg's own framemd5 of a fixture.
#ifndef TEST_H265_H265_PEER_SUPPORT_H_
#define TEST_H265_H265_PEER_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "api/video/video_frame_buffer.h"

namespace brisvel_test {

std::string H265FixturePath(const std::string& name);
std::vector<uint8_t> ReadH265Fixture(const std::string& name);

// MD5 (hex) of the picture's planes one after another without padding, as ffmpeg's framemd5 hashes a
// yuv420p frame.
std::string FrameMd5(const webrtc::I420BufferInterface& picture);

// The hashes of a framemd5 listing, one per frame in order.
std::vector<std::string> ParseFrameMd5(const std::string& listing);
// ffmpeg's framemd5 of `file` decoded to `pix_fmt` (empty: the decoder's own format), each frame as it
// decodes, none dropped or repeated; empty when ffmpeg fails.
std::vector<std::string> FfmpegFrameMd5s(const std::string& file, const std::string& pix_fmt = "yuv420p");

}  // namespace brisvel_test

#endif  // TEST_H265_H265_PEER_SUPPORT_H_
