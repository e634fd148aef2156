// What an audio receive stream's decoded frames were, since the stream started.
#ifndef AUDIO_AUDIO_DECODING_CALL_STATS_H_
#define AUDIO_AUDIO_DECODING_CALL_STATS_H_

#include <string>

namespace webrtc {
namespace voe {

struct AudioDecodingCallStats {
  int calls_to_silence_generator = 0;  // Pulls while not playing.
  int calls_to_neteq = 0;
  int decoded_normal = 0;
  int decoded_neteq_plc = 0;
  int decoded_codec_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
  int decoded_muted_output = 0;
};

// " calls_to_silence_generator: <n> calls_to_neteq: <n> ..."
std::string AudioDecodingCallStatsToString(const AudioDecodingCallStats& stats);

}  // namespace voe
}  // namespace webrtc

#endif  // AUDIO_AUDIO_DECODING_CALL_STATS_H_
