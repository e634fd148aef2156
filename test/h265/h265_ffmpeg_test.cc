// H.265 against ffmpeg 5.1 on loopback, with the libx265 fixtures of test/fixtures/video:
// - our parameter-set parsers and slice-QP walk read what ffmpeg's trace_headers reads, unit by unit;
// - ffmpeg's RTP muxer (aggregation packets, fragmentation units, single NAL units) through our receiver gives
//   the fixture's NAL units in Annex B, frame by frame and byte for byte;
// - ffmpeg reads our packetizer's RTP through an SDP and decodes the same pictures (framemd5) as from the file;
// - our decoder gives the pictures ffmpeg's decoder gives.
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common_video/h265/h265_bitstream_parser.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_pps_parser.h"
#include "common_video/h265/h265_sps_parser.h"
#include "common_video/h265/h265_test_bitstreams.h"
#include "common_video/h265/h265_vps_parser.h"
#include "gtest/gtest.h"
#include "modules/include/module_common_types.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "modules/video_coding/codecs/h265/include/h265.h"
#include "modules/video_coding/codecs/test/video_codec_test_support.h"
#include "rtc_base/bit_buffer.h"
#include "system_wrappers/include/clock.h"
#include "test/h265/h265_peer_support.h"
#include "test/peer_skip.h"
#include "test/support/ffmpeg_peer.h"
#include "video/rtp_video_stream_receiver.h"

namespace webrtc {
namespace {

using brisvel_test::FfmpegProcess;
using brisvel_test::UdpSocket;
using h265_test::Bytes;

// The ffmpeg command line, the SDP text, our receiver's payload map and our own packets all use
// this one number, so both sides agree on which packets are H.265.
constexpr uint8_t kPayloadType = 96;
// Reaches ffmpeg as the decimal text 2511461 and our receiver as remote_ssrc. The two must stay
// equal.
constexpr uint32_t kSsrc = 0x265265;
// A fixture added here must also suit the parser test, which expects a 172x100 visible picture, a
// conformance window and at least 16 slices, 8 of them coding their own short-term set.
const char* const kFixtures[] = {"h265_main_ip.h265", "h265_main10_ip.h265", "h265_main_b.h265"};

class FfmpegPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!brisvel_test::FfmpegAvailable()) SKIP_WITHOUT_PEER("ffmpeg is not installed");
  }
  // The loops reuse the same file names in here, so trace.log, in.sdp and out.md5 hold what the
  // latest iteration wrote.
  test::TempDir dir_;
};

// ---- Parsers against trace_headers ----

// One NAL unit as trace_headers prints it: its kind and the fields it read, each name with all its values.
struct TracedUnit {
  // The title line that opened the unit in the trace.
  std::string kind;
  // A name printed again within the same unit appends to its vector, so values stay in the order
  // they were read.
  std::map<std::string, std::vector<int64_t>> fields;
  // Bit offset of each field's first value in the unescaped NAL unit, header included.
  std::map<std::string, size_t> positions;
  // Returns -1 for a field the unit does not carry. The result is 64 bits wide, so no unsigned
  // 32-bit value compares equal to it and a missing field fails such a comparison.
  int64_t Get(const std::string& name, size_t index = 0) const {
    auto it = fields.find(name);
    return it != fields.end() && index < it->second.size() ? it->second[index] : -1;
  }
};

// Copies the stream through ffmpeg's trace_headers filter and rebuilds the units from its log. A
// "Packet:" line opens the part that counts, a line matching the field pattern belongs to the
// latest unit, and another line from the filter starts a new unit.
std::vector<TracedUnit> TraceHeaders(const std::string& file, const std::string& log) {
  FfmpegProcess ffmpeg({"-loglevel", "info", "-i", file, "-c:v", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
                       log);
  // The log is read only after this wait, so that the trace covers the whole file.
  EXPECT_TRUE(ffmpeg.Wait(20000));
  std::istringstream lines(ffmpeg.Log());
  std::string line;
  std::vector<TracedUnit> units;
  bool in_packets = false;  // The parameter sets of the stream's extradata come first; they are not units.
  // The filter's address differs from run to run, so it is matched as a pattern and cut off.
  const std::regex prefix(R"(^\[trace_headers @ [0-9a-fx]+\] )");
  // Captures bit position, name and value, skipping the raw bits. "16 vps_video_parameter_set_id
  // 0000 = 0" gives 16, the name and 0, since the two-byte NAL header takes bits 0 to 15.
  const std::regex field(R"(^(\d+)\s+(\S+)\s+[01]+ = (-?\d+)$)");
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, match, prefix)) continue;
    // Copied out of the match because the field test below writes its own result into the same
    // match object.
    const std::string text = match.suffix();
    if (text.rfind("Packet:", 0) == 0) {
      in_packets = true;
    } else if (std::regex_match(text, match, field)) {
      // Fields of the extradata, printed before the first packet, have no unit here and are
      // dropped.
      if (in_packets && !units.empty()) {
        units.back().fields[match[2]].push_back(std::stoll(match[3]));
        // emplace leaves an existing entry alone, so a repeated name keeps the position of its
        // first value.
        units.back().positions.emplace(match[2], std::stoul(match[1]));
      }
    } else if (in_packets && text.rfind("Extradata", 0) != 0) {
      units.push_back({text, {}});
    }
  }
  return units;
}

// A field we keep under the name the standard and trace_headers give it.
#define EXPECT_TRACED(parsed, field) EXPECT_EQ((parsed).field, t.Get(#field))

// Walks our split of the stream and ffmpeg's trace side by side: unit i of one must be unit i of
// the other. Parameter sets are kept as they pass, because the slices after them can only be read
// with them.
TEST_F(FfmpegPeerTest, ParsersReadWhatTraceHeadersReads) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const Bytes stream = brisvel_test::ReadH265Fixture(name);
    const std::vector<TracedUnit> traced = TraceHeaders(brisvel_test::H265FixturePath(name), dir_.File("trace.log"));
    const std::vector<H265::NaluIndex> nalus = H265::FindNaluIndices(stream.data(), stream.size());
    // The loop indexes both lists with the same i, so a difference in length has to stop the test
    // here.
    ASSERT_EQ(traced.size(), nalus.size());

    // Lives across the whole stream, since a slice's QP depends on parameter sets fed to it
    // earlier.
    H265BitstreamParser qp_parser;
    std::optional<H265SpsParser::SpsState> current_sps;
    std::optional<H265PpsParser::PpsState> current_pps;
    // Taken from the trace and not from our PPS, so the expected slice QP does not lean on the
    // parser under test.
    int64_t traced_init_qp_minus26 = 0;
    // Most slice checks sit behind conditions. These counts are tested after the loop, so a
    // fixture that never reaches a branch fails instead of passing unnoticed.
    size_t slices = 0, slices_with_qp = 0, own_sets = 0, positive_pics = 0;
    for (size_t i = 0; i < nalus.size(); ++i) {
      SCOPED_TRACE(i);
      const TracedUnit& t = traced[i];
      const uint8_t* nalu = stream.data() + nalus[i].payload_start_offset;
      const size_t size = nalus[i].payload_size;
      // The six type bits lie in the first header byte, below its top bit: 0x42 shifted right by
      // one is 33, an SPS.
      const uint8_t type = H265::ParseNaluType(nalu[0]);
      ASSERT_EQ(type, t.Get("nal_unit_type"));
      // The parameter-set and slice parsers start after the two-byte NAL header. The bytes are
      // handed over as they stand in the stream, emulation prevention included.
      const uint8_t* body = nalu + 2;
      const size_t body_size = size - 2;
      // The depacketizer reads the same ids from a single NAL unit packet.
      RtpDepacketizerH265 depacketizer;
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer.Parse(&parsed, nalu, size));
      // A packet with a single NAL unit is described by the first entry.
      const H265NaluInfo& info = std::get<RTPVideoHeaderH265>(parsed.video.video_type_header).nalus[0];
      if (type == H265::kVps) {
        EXPECT_EQ(H265VpsParser::ParseVps(body, body_size), t.Get("vps_video_parameter_set_id"));
        EXPECT_EQ(info.vps_id, t.Get("vps_video_parameter_set_id"));
      } else if (type == H265::kSps) {
        const std::optional<H265SpsParser::SpsState> sps = H265SpsParser::ParseSps(body, body_size);
        ASSERT_TRUE(sps);
        // Kept for the slices that follow, whose own short-term sets are read with this SPS's
        // count and sets.
        current_sps = sps;
        EXPECT_EQ(sps->id, t.Get("sps_seq_parameter_set_id"));
        EXPECT_EQ(sps->vps_id, t.Get("sps_video_parameter_set_id"));
        EXPECT_TRACED(*sps, chroma_format_idc);
        EXPECT_TRACED(*sps, pic_width_in_luma_samples);
        EXPECT_TRACED(*sps, pic_height_in_luma_samples);
        // 4:2:0: the window is counted in units of two samples.
        ASSERT_EQ(t.Get("conformance_window_flag"), 1);
        // A coded width of 176 with offsets adding up to 2 gives 176 - 2 * 2 = 172. Without the
        // window check above, missing offsets would read as -1 each and shift the expected size.
        EXPECT_EQ(sps->width, t.Get("pic_width_in_luma_samples") -
                                  2 * (t.Get("conf_win_left_offset") + t.Get("conf_win_right_offset")));
        EXPECT_EQ(sps->height, t.Get("pic_height_in_luma_samples") -
                                   2 * (t.Get("conf_win_top_offset") + t.Get("conf_win_bottom_offset")));
        // The literal size catches the case where parser and trace agree on a stream that is not
        // the intended fixture.
        EXPECT_EQ(sps->width, 172u);
        EXPECT_EQ(sps->height, 100u);
        EXPECT_EQ(parsed.video.width, 172);
        EXPECT_EQ(parsed.video.height, 100);
        EXPECT_TRACED(*sps, log2_max_pic_order_cnt_lsb_minus4);
        // trace_headers prints the subscript as part of the name, so the lookup key includes
        // "[0]".
        EXPECT_EQ(sps->sps_max_dec_pic_buffering_minus1[0], t.Get("sps_max_dec_pic_buffering_minus1[0]"));
        EXPECT_TRACED(*sps, log2_min_luma_coding_block_size_minus3);
        EXPECT_TRACED(*sps, log2_diff_max_min_luma_coding_block_size);
        EXPECT_TRACED(*sps, sample_adaptive_offset_enabled_flag);
        EXPECT_TRACED(*sps, num_short_term_ref_pic_sets);
        EXPECT_TRACED(*sps, long_term_ref_pics_present_flag);
        EXPECT_TRACED(*sps, sps_temporal_mvp_enabled_flag);
        EXPECT_EQ(info.sps_id, t.Get("sps_seq_parameter_set_id"));
      } else if (type == H265::kPps) {
        current_pps = H265PpsParser::ParsePps(body, body_size);
        ASSERT_TRUE(current_pps);
        // Replaced by each PPS, so a slice is checked against the latest one before it.
        traced_init_qp_minus26 = t.Get("init_qp_minus26");
        EXPECT_EQ(current_pps->id, t.Get("pps_pic_parameter_set_id"));
        EXPECT_EQ(current_pps->sps_id, t.Get("pps_seq_parameter_set_id"));
        EXPECT_TRACED(*current_pps, dependent_slice_segments_enabled_flag);
        EXPECT_TRACED(*current_pps, output_flag_present_flag);
        EXPECT_TRACED(*current_pps, num_extra_slice_header_bits);
        EXPECT_TRACED(*current_pps, cabac_init_present_flag);
        EXPECT_TRACED(*current_pps, num_ref_idx_l0_default_active_minus1);
        EXPECT_TRACED(*current_pps, num_ref_idx_l1_default_active_minus1);
        EXPECT_TRACED(*current_pps, init_qp_minus26);
        EXPECT_TRACED(*current_pps, weighted_pred_flag);
        EXPECT_TRACED(*current_pps, weighted_bipred_flag);
        EXPECT_TRACED(*current_pps, lists_modification_present_flag);
        EXPECT_EQ(info.pps_id, t.Get("pps_pic_parameter_set_id"));
        EXPECT_EQ(info.sps_id, t.Get("pps_seq_parameter_set_id"));
      } else if (type <= H265::kCra) {
        // Types up to CRA (21) are slice segments. Parameter sets start at 32, and other units
        // above CRA skip this branch.
        ++slices;
        // The type is passed along because the slice header has an extra flag ahead of the PPS id
        // for IRAP pictures.
        EXPECT_EQ(H265PpsParser::ParsePpsIdFromSliceSegmentLayerRbsp(body, body_size, type),
                  t.Get("slice_pic_parameter_set_id"));
        EXPECT_EQ(info.pps_id, t.Get("slice_pic_parameter_set_id"));
        // The walk through the slice header (short-term sets included) ends at slice_qp_delta, unless the
        // slice carries a prediction weight table.
        ASSERT_TRUE(current_pps);
        // In the slice header 0 means B, 1 means P and 2 means I.
        const int64_t slice_type = t.Get("slice_type");
        const bool weighted = (slice_type == 1 && current_pps->weighted_pred_flag) ||
                              (slice_type == 0 && current_pps->weighted_bipred_flag);
        // Relies on the SPS and PPS having gone through ParseBitstream in earlier rounds of this
        // loop.
        EXPECT_EQ(qp_parser.ParseNonParameterSetNalu(nalu, size, type),
                  weighted ? H265BitstreamParser::kUnsupportedStream : H265BitstreamParser::kOk);
        if (!weighted) {
          ++slices_with_qp;
          // With init_qp_minus26 at 2 and slice_qp_delta at 4 the slice QP is 26 + 2 + 4 = 32.
          EXPECT_EQ(qp_parser.GetLastSliceQp(), 26 + traced_init_qp_minus26 + t.Get("slice_qp_delta"));
        }
        // A set the slice codes itself, read where trace_headers read it.
        if (t.Get("short_term_ref_pic_set_sps_flag") == 0) {
          ++own_sets;
          ASSERT_TRUE(current_sps);
          // The trace counts bits in the unescaped unit with its header, so the whole NAL unit is
          // unescaped, not only the body.
          const std::vector<uint8_t> rbsp = H265::ParseRbsp(nalu, size);
          rtc::BitBuffer reader(rbsp.data(), rbsp.size());
          // The set begins one bit after the flag. With the flag at bit 39 the set starts at bit
          // 40, which is byte 5, bit 0.
          const size_t bit = t.positions.at("short_term_ref_pic_set_sps_flag") + 1;
          ASSERT_TRUE(reader.Seek(bit / 8, bit % 8));
          const uint32_t count = current_sps->num_short_term_ref_pic_sets;
          // The index equals the count: sets 0 to count - 1 belong to the SPS, and index count
          // stands for the one coded in a slice header.
          const std::optional<H265SpsParser::ShortTermRefPicSet> set =
              H265SpsParser::ParseShortTermRefPicSet(count, count, current_sps->short_term_ref_pic_set, &reader);
          ASSERT_TRUE(set);
          EXPECT_TRACED(*set, num_negative_pics);
          EXPECT_TRACED(*set, num_positive_pics);
          for (uint32_t p = 0; p < set->num_negative_pics; ++p) {
            // The trace writes one name per entry, such as delta_poc_s0_minus1[0], so the index
            // goes into the key and not into Get's second argument.
            EXPECT_EQ(set->delta_poc_s0_minus1[p], t.Get("delta_poc_s0_minus1[" + std::to_string(p) + "]"));
            EXPECT_EQ(set->used_by_curr_pic_s0_flag[p], t.Get("used_by_curr_pic_s0_flag[" + std::to_string(p) + "]"));
          }
          for (uint32_t p = 0; p < set->num_positive_pics; ++p) {
            EXPECT_EQ(set->delta_poc_s1_minus1[p], t.Get("delta_poc_s1_minus1[" + std::to_string(p) + "]"));
            EXPECT_EQ(set->used_by_curr_pic_s1_flag[p], t.Get("used_by_curr_pic_s1_flag[" + std::to_string(p) + "]"));
          }
          positive_pics += set->num_positive_pics;
        }
        // This slice has already gone through the QP walk, so it must not be fed again below.
        continue;
      }
      // Parameter sets reach the QP walk in stream order.
      const Bytes one = h265_test::AnnexB({Bytes(nalu, nalu + size)});
      qp_parser.ParseBitstream(one.data(), one.size());
    }
    // Lower bounds on the branches above, applied to each fixture on its own.
    EXPECT_GE(slices, 16u);
    EXPECT_GE(slices_with_qp, 4u);
    EXPECT_GE(own_sets, 8u);
    // B pictures name pictures that follow them.
    if (std::string(name) == "h265_main_b.h265") EXPECT_GT(positive_pics, 0u);
  }
}

// ---- ffmpeg's RTP into our receiver ----

class FrameSink : public video_coding::OnCompleteFrameCallback, public NackSender, public KeyFrameRequestSender {
 public:
  // The frame is owned by this call and gone when it returns, so its bytes are copied. Both
  // vectors grow together: keys[i] belongs to frames[i].
  void OnCompleteFrame(std::unique_ptr<video_coding::EncodedFrame> frame) override {
    frames.emplace_back(frame->data(), frame->data() + frame->size());
    keys.push_back(frame->is_keyframe());
  }
  // All datagrams are fed in the order received, so there is nobody to resend anything.
  void SendNack(const std::vector<uint16_t>&, bool) override {}
  // Only counted. The test expects the count to stay at zero.
  void RequestKeyFrame() override { ++key_frame_requests; }
  std::vector<Bytes> frames;
  std::vector<bool> keys;
  int key_frame_requests = 0;
};

// Splits a frame into its NAL units so it can be compared with the fixture's, whatever zero bytes
// ffmpeg left between them.
std::vector<Bytes> NalUnitsWithoutTrailingZeros(const Bytes& annex_b) {
  std::vector<Bytes> nalus;
  for (const H265::NaluIndex& index : H265::FindNaluIndices(annex_b.data(), annex_b.size())) {
    // The distance from start code to payload is the start code's length, so a three-byte one
    // fails here.
    EXPECT_EQ(index.payload_start_offset - index.start_offset, 4u);
    const uint8_t* begin = annex_b.data() + index.payload_start_offset;
    const uint8_t* end = begin + index.payload_size;
    while (end > begin && end[-1] == 0) --end;
    nalus.emplace_back(begin, end);
  }
  return nalus;
}

// Works in two steps: first every datagram ffmpeg sends is collected in real time, then they are
// played into the receiver on a simulated clock. The receiver's timing thus does not depend on how
// fast the machine runs.
TEST_F(FfmpegPeerTest, FfmpegRtpThroughOurReceiverGivesTheFixturesNalUnits) {
  // Added up over all fixtures and packet sizes, since one combination alone need not produce
  // every packet kind.
  std::map<std::string, int> kinds;
  for (const char* name : kFixtures) {
    // The larger size leaves room to put small units together, the smaller one forces more units
    // to be fragmented.
    for (int packet_size : {1400, 300}) {
      SCOPED_TRACE(std::string(name) + " pkt_size " + std::to_string(packet_size));
      UdpSocket socket;
      ASSERT_TRUE(socket.ok());
      // ffmpeg sends without real-time pacing here, so 1 MiB of buffer takes up the burst. A
      // datagram lost at the socket would show up as a wrong frame.
      socket.SetReceiveBufferSize(1 << 20);
      const std::string url = "rtp://127.0.0.1:" + std::to_string(socket.port()) +
                              "?localrtpport=" + std::to_string(brisvel_test::FreePort()) +
                              "&localrtcpport=" + std::to_string(brisvel_test::FreePort());
      FfmpegProcess ffmpeg({"-i", brisvel_test::H265FixturePath(name), "-c:v", "copy", "-f", "rtp", "-payload_type",
                            std::to_string(kPayloadType), "-ssrc", std::to_string(kSsrc), "-pkt_size",
                            std::to_string(packet_size), url},
                           dir_.File("ffmpeg.log"));
      ASSERT_TRUE(ffmpeg.started());
      std::vector<Bytes> datagrams;
      Bytes datagram;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (std::chrono::steady_clock::now() < deadline) {
        // ffmpeg's exit is looked at only after a 50 ms wait has brought nothing, so datagrams
        // still queued when it ends are read first.
        if (socket.Receive(&datagram, 50)) {
          datagrams.push_back(datagram);
        } else if (!ffmpeg.running()) {
          break;
        }
      }
      ASSERT_EQ(ffmpeg.exit_code(), 0) << ffmpeg.Log();

      // In microseconds: the simulated time starts at one second.
      SimulatedClock clock(1000000);
      RtpVideoStreamReceiver::Config config;
      config.remote_ssrc = kSsrc;
      config.payload_types = {{kPayloadType, kVideoCodecH265}};
      FrameSink sink;
      // One sink takes all the callbacks, so frames, NACKs and key frame requests end up in the
      // same object.
      RtpVideoStreamReceiver receiver(&clock, config, nullptr, &sink, &sink, &sink);
      for (const Bytes& d : datagrams) {
        RtpPacketReceived packet;
        ASSERT_TRUE(packet.Parse(d.data(), d.size()));
        // Aggregation packets and fragmentation units carry their own type in the same header
        // place as a NAL unit, so one parse tells all three kinds apart.
        const uint8_t type = H265::ParseNaluType(packet.payload()[0]);
        ++kinds[type == H265::kAp ? "AP" : type == H265::kFu ? "FU" : "single"];
        clock.AdvanceTimeMilliseconds(1);
        receiver.OnRtpPacket(packet);
      }
      const std::vector<h265_test::AccessUnit> units =
          h265_test::SplitAccessUnits(brisvel_test::ReadH265Fixture(name));
      ASSERT_EQ(sink.frames.size(), units.size());
      for (size_t i = 0; i < units.size(); ++i) {
        // Our frames hold each NAL unit behind a 4-byte start code. ffmpeg sends the zero byte in front of
        // the next access unit's 4-byte start code with the unit before it (trailing_zero_8bits, which no NAL
        // unit can end with): it is all that may differ.
        EXPECT_EQ(Bytes(sink.frames[i].begin(), sink.frames[i].begin() + std::min<size_t>(4, sink.frames[i].size())),
                  (Bytes{0, 0, 0, 1}));
        EXPECT_EQ(NalUnitsWithoutTrailingZeros(sink.frames[i]), units[i].nalus) << i;
        EXPECT_EQ(sink.keys[i], units[i].irap) << i;
      }
      // Nothing is missing and the stream opens with its parameter sets, so the receiver has no
      // reason to ask for a key frame.
      EXPECT_EQ(sink.key_frame_requests, 0);
    }
  }
  // ffmpeg sent all three packet kinds.
  EXPECT_GT(kinds["AP"], 0);
  EXPECT_GT(kinds["FU"], 0);
  EXPECT_GT(kinds["single"], 0);
}

// ---- Our RTP into ffmpeg ----

TEST_F(FfmpegPeerTest, FfmpegDecodesOurRtpAsItDecodesTheFile) {
  // ffmpeg runs as the receiver: it gets an SDP, binds its port, and is then sent our packets
  // until it has written as many hashes as decoding the file gave.
  for (const char* name : kFixtures) {
    for (int max_payload : {1200, 250}) {
      SCOPED_TRACE(std::string(name) + " max payload " + std::to_string(max_payload));
      // In the decoder's own format (10 bits for Main 10), as ffmpeg reads the SDP stream.
      const std::vector<std::string> expected = brisvel_test::FfmpegFrameMd5s(brisvel_test::H265FixturePath(name), "");
      // An empty list means the reference run failed, and its size also sets -frames:v below.
      ASSERT_FALSE(expected.empty());
      // RTP takes this port and RTCP by custom the one above it, so two neighbours must be free.
      const int port = brisvel_test::FreePortPair();
      ASSERT_GT(port, 0);
      {
        // The inner scope closes the stream, which flushes the text to disk before ffmpeg opens
        // the file.
        std::ofstream sdp(dir_.File("in.sdp"));
        // int{...} makes the stream print 96, where a uint8_t would come out as the character with
        // that code. The SDP holds no parameter sets, so ffmpeg has to take them from the packets.
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " << port
            << " RTP/AVP " << int{kPayloadType} << "\r\na=rtpmap:" << int{kPayloadType} << " H265/90000\r\n";
      }
      // The whitelist lets the SDP file open its udp and rtp inputs. -frames:v makes ffmpeg end by
      // itself once it has enough pictures, and -y replaces the previous iteration's out.md5.
      FfmpegProcess ffmpeg({"-protocol_whitelist", "file,udp,rtp", "-i", dir_.File("in.sdp"), "-frames:v",
                            std::to_string(expected.size()), "-fps_mode", "passthrough", "-y", "-f", "framemd5",
                            dir_.File("out.md5")},
                           dir_.File("ffmpeg.log"));
      ASSERT_TRUE(ffmpeg.started());
      const auto listen_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Datagrams sent to a port that is not yet bound are lost, and the first ones carry the
      // parameter sets.
      while (!brisvel_test::UdpPortBound(port) && ffmpeg.running() && std::chrono::steady_clock::now() < listen_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(brisvel_test::UdpPortBound(port)) << ffmpeg.Log();

      // The stream again and again until ffmpeg has its pictures: it probes about 20 frames before it decodes,
      // and holds some back for reordering.
      const std::vector<h265_test::AccessUnit> units = h265_test::SplitAccessUnits(brisvel_test::ReadH265Fixture(name));
      UdpSocket sender;
      uint16_t seq = 65000;  // Wraps.
      // 65536 ticks below the wrap: at 3000 per picture the 22nd step passes zero, so the
      // timestamp wraps in mid-stream too.
      uint32_t timestamp = 0xFFFF0000;
      // Sequence number and timestamp run on from round to round, so ffmpeg sees one continuous
      // stream. The loop also ends when ffmpeg has finished.
      for (int round = 0; round < 8 && ffmpeg.running(); ++round) {
        for (const h265_test::AccessUnit& unit : units) {
          RtpPacketizer::PayloadSizeLimits limits;
          limits.max_payload_len = max_payload;
          RTPVideoHeader header;
          header.video_type_header.emplace<RTPVideoHeaderH265>();
          std::unique_ptr<RtpPacketizer> packetizer =
              RtpPacketizer::Create(kVideoCodecH265, unit.annex_b, limits, header, nullptr);
          ASSERT_TRUE(packetizer);
          RtpPacketToSend packet(nullptr);
          packet.SetPayloadType(kPayloadType);
          packet.SetSsrc(kSsrc);
          packet.SetTimestamp(timestamp);
          while (true) {
            // Set before each call but advanced only after a packet came out, so the call that
            // ends an access unit leaves no gap in the numbering.
            packet.SetSequenceNumber(seq);
            if (!packetizer->NextPacket(&packet)) break;
            ++seq;
            ASSERT_TRUE(sender.SendTo(packet.data(), packet.size(), port));
            // A short pause per packet, so the sender does not outrun ffmpeg's socket buffer.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
          // 3000 ticks of the 90 kHz clock are 1/30 second. The step comes after the inner loop
          // because all packets of an access unit share one timestamp.
          timestamp += 3000;
        }
      }
      ASSERT_TRUE(ffmpeg.Wait(15000)) << ffmpeg.Log();
      ASSERT_EQ(ffmpeg.exit_code(), 0) << ffmpeg.Log();
      std::ifstream in(dir_.File("out.md5"));
      std::stringstream listing;
      listing << in.rdbuf();
      // Only the hashes are compared, so the different timestamps of file and RTP input do not
      // matter.
      EXPECT_EQ(brisvel_test::ParseFrameMd5(listing.str()), expected);
    }
  }
}

// ---- Our decoder against ffmpeg's ----

TEST_F(FfmpegPeerTest, OurDecoderGivesFfmpegsPictures) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    // Uses the default yuv420p, the layout FrameMd5 hashes below, so the 10-bit fixture is
    // compared after conversion to 8 bits on both sides.
    const std::vector<std::string> expected = brisvel_test::FfmpegFrameMd5s(brisvel_test::H265FixturePath(name));
    std::unique_ptr<H265Decoder> decoder = H265Decoder::Create();
    VideoCodec settings;
    settings.codecType = kVideoCodecH265;
    ASSERT_EQ(decoder->InitDecode(&settings, 1), WEBRTC_VIDEO_CODEC_OK);
    test::DecodedCollector decoded;
    decoder->RegisterDecodeCompleteCallback(&decoded);
    const std::vector<h265_test::AccessUnit> units = h265_test::SplitAccessUnits(brisvel_test::ReadH265Fixture(name));
    for (size_t i = 0; i < units.size(); ++i) {
      EncodedImage image;
      image.SetEncodedData(EncodedImageBuffer::Create(units[i].annex_b.data(), units[i].annex_b.size()));
      image.SetTimestamp(static_cast<uint32_t>(1000 + i * 3000));
      // A unit whose picture is held back must still return OK; its picture may come with a later
      // call or not at all.
      ASSERT_EQ(decoder->Decode(image, false, 0), WEBRTC_VIDEO_CODEC_OK) << i;
    }
    // Pictures held back for reordering stay inside libavcodec: every other one must match.
    ASSERT_EQ(expected.size(), units.size());
    ASSERT_LE(decoded.frames.size(), expected.size());
    // Nothing flushes the decoder at the end, so up to two pictures may be missing: of 20 expected
    // at least 18 must arrive.
    ASSERT_GE(decoded.frames.size(), expected.size() - 2);
    // Both lists are in output order, so the missing pictures can only be at the end and equal
    // indices mean the same picture.
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
      EXPECT_EQ(brisvel_test::FrameMd5(*decoded.frames[i].video_frame_buffer()->ToI420()), expected[i]) << i;
    }
  }
}

}  // namespace
}  // namespace webrtc
