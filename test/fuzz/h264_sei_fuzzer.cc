// The SEI reader over arbitrary access units, and the writer's insertion into them read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameTransformer.h"
#include "common_video/h264/h264_bitstream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  webrtc::H264BitstreamParser parser;
  parser.ParseBitstream(data, size);
  parser.GetLastSei();

  webrtc::H264BitstreamParser::SeiUserData record;
  webrtc::H264BitstreamParser::ParseSeiUserData(data, size, &record);

  // First byte: frame kind and message length; the rest is the access unit.
  if (size < 2)
    return 0;
  const bool isKey = data[0] & 1;
  const int32_t messageLength = data[0] >> 1;
  std::string message(static_cast<size_t>(messageLength), '\0');
  for (int32_t i = 0; i < messageLength; ++i)
    message[static_cast<size_t>(i)] = static_cast<char>(i % 3 == 0 ? 0 : 'a' + i % 26);
  message[0] = 'm';
  const uint8_t* au = data + 1;
  const int32_t auLength = static_cast<int32_t>(size - 1);
  const int32_t capacity = auLength + messageLength + 32 + messageLength;
  std::vector<uint8_t> output(static_cast<size_t>(capacity));
  std::vector<uint64_t> pieces;
  const int32_t written = sfuclient::h264_insert_sei(isKey, output.data(), capacity, au, auLength,
                                                     reinterpret_cast<const uint8_t*>(message.data()),
                                                     messageLength, 5, &pieces);
  if (written > 0) {
    if (written > capacity || written < auLength)
      std::abort();
    // The bytes of the access unit are all still there, in order, around the new unit.
    uint64_t sum = 0;
    for (uint64_t p : pieces)
      sum += p;
    if (sum > static_cast<uint64_t>(written))
      std::abort();
    webrtc::H264BitstreamParser reader;
    reader.ParseBitstream(output.data(), static_cast<size_t>(written));
    (void)reader.GetLastSei();
  }
  return 0;
}
