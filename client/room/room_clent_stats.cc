/*
 * Turns WebRTC statistics into flat lists of texts for the event reports, and builds a separate
 * JSON summary for the application. Both transport entry points convert their input to a
 * StatsRecordList and hand it to BuildTransportReports, where a StreamReporter makes a "base" list
 * per stream; Send then passes the finished events to the outlets. A receiver can tell the items
 * apart by position alone, so an item must not be added, removed or moved without shifting those
 * behind it. Engine reports and JSON documents share this path, and Reader holds the differences
 * in how their numbers are read and printed. getSDKStats works directly on JSON and shares little
 * with the rest.
 */
#include "client/room/room_clent_stats.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "api/stats/rtc_stats_report.h"
#include "client/report/event_monitor.h"
#include "client/report/event_report.h"
#include "client/signal/sdk_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/zrtc_perf_monitor.h"

namespace zrtc {
namespace client {
namespace room {

namespace {

// Stands at item 57 of a "base" list, at the end of an "avsync" list and at the front of a
// "perfStat" list.
constexpr char kMarker[] = "1004";
// The two groups fill items 79-88 and 183-192 of a "base" list, so another size would shift the
// items behind them.
constexpr size_t kABGroupSize = 10;

// std::to_string prints six decimals: 0.5 becomes "0.500000", and 0.0000004 becomes "0.000000".
std::string Fixed(double value) { return std::to_string(value); }

// Bit rates from byte rates; wraps instead of overflowing on absurd inputs.
int64_t TimesEight(int64_t value) { return static_cast<int64_t>(static_cast<uint64_t>(value) * 8u); }

// Stream members of the "base" list, by position.
const char* const kStreamMembers17To56[] = {
    "timestamp",        "jitter",
    "jitterBufferDelayMs", "blockRatio",
    "blockRenderDurationMs", "bytesReceived",
    "fecRecoverRatio",  "firCount",
    "fractionLost",     "framesDecoded",
    "headerBytesReceived", "keyFramesDecoded",
    "lastPacketReceivedTimestamp", "mediaBitrate",
    "nackCount",        "packetsLost",
    "packetsReceived",  "pliCount",
    "qpSum",            "renderDurationMs",
    "rtpExpected",      "rtpLossAfterRecover",
    "rtpLossBeforeRecover", "rtxEffectiveRatio",
    "rtxRecoverRatio",  "totalDecodeTime",
    "bytesSent",        "fecRedundancyRatio",
    "headerBytesSent",  "packetsSent",
    "retransmittedBytesSent", "retransmittedPacketsSent",
    "rtxRedundancyRatio", "sourceBitrateBps",
    "framesEncoded",    "keyFramesEncoded",
    "targetMediaBitrate", "totalEncodeTime",
    "totalEncodedBytesTarget", "totalPacketSendDelay",
};
// 56 - 17 + 1 = 40 names. The call that pushes them passes 40 as a literal, so the table and that
// number have to change together.
static_assert(sizeof(kStreamMembers17To56) / sizeof(kStreamMembers17To56[0]) == 40, "items 17-56");

// This table and those below carry no size check. Their length is repeated at the pushMembers
// call, here 6 for items 106-111, and a count larger than the table would read past its end.
const char* const kStreamMembers106To111[] = {"e2eDelay",    "encodeElapsed",       "pacingElapsed",
                                              "serverTransformElapsed", "jitterBufferElapsed", "decodeElapsed"};
const char* const kStreamMembers117To126[] = {"jitterBufferAvgMs", "jitterAvgMs",     "rttAvgMs",
                                              "lossAvg",           "netWorkAvgFps",   "decodeAvgFps",
                                              "renderAvgFps",      "encodeAvgFps",    "audioLevelAvgDb",
                                              "mediaAvgBitrateBps"};
const char* const kStreamMembers134To137[] = {"block_ex_ratio", "block_duration_ex_ms", "render_duration_ex_ms",
                                              "block_ex_threshold"};
const char* const kStreamMembers146To147[] = {"audioRenderAvgSampleInterval", "neteqAvgUseMs"};
const char* const kStreamMembers153To157[] = {"fpsDropByEncoderQue", "fpsDropByRateLimiter",
                                              "maxPacketReceivedIntervalMs", "blockRevisedMs", "renderRtpLoss"};
const char* const kStreamMembers160To163[] = {"videoPreProcessingCostMs", "smoothRenderFps", "smoothRenderCostMs",
                                              "smoothRenderDropFrames"};
const char* const kStreamMembers168To181[] = {
    "mediaSetEncoderBitrateBps", "mediaSentBitrateBps", "mediaFecBitrateBps", "mediaArqBitrateBps",
    "mediaTotalSentBitrateBps",  "qpAvg",               "upLinkCostMs",       "downLinkCostMs",
    "videoPostProcessingCostMs", "jbDecodableFrames",   "rejectedFrames",     "jbDroppedFrames",
    "decodeDroppedFrames",       "decodeFailedFrames"};
const char* const kStreamMembers193To198[] = {"feedbackMinBitrate", "feedbackMaxBitrate", "sendPktCostMsAvg",
                                              "sendPktCostMsMax",   "masManagedStatus",   "totalBitrate"};

// Stream members the JSON document carries as fractional numbers; every other listed member is an integer.
const std::set<std::string>& DocumentDoubleKeys() {
  // Built on the first call and then shared. A name that is pushed through MemberText but not
  // listed here takes the integer reading in a document, so a new fractional member needs an
  // entry.
  static const std::set<std::string> keys = {
      "blockRatio",      "fecRecoverRatio",    "lastPacketReceivedTimestamp", "rtpLossAfterRecover",
      "rtpLossBeforeRecover", "rtxEffectiveRatio", "rtxRecoverRatio",       "totalDecodeTime",
      "fecRedundancyRatio", "rtxRedundancyRatio", "totalEncodeTime",        "totalPacketSendDelay",
      "roundTripTime",   "lossAvg",            "encodeAvgFps",                "block_ex_ratio",
      "renderRtpLoss"};
  return keys;
}

// A null record gives a default value, which lets the many track items be read without a null
// check when a stream has no track.
StatsValue Read(const StatsRecord* record, const char* name) {
  return record ? record->Get(name) : StatsValue();
}

// The per-notation readings of member values.
class Reader {
 public:
  explicit Reader(StatsNotation notation) : doc_(notation == StatsNotation::kDocument) {}
  bool document() const { return doc_; }

  // A listed stream or transport member as an item: the engine's text ("0" when missing), or the
  // document's integer or double reading.
  std::string MemberText(const StatsRecord* record, const char* name) const {
    // The engine's text is passed on unchanged, while a document value is formatted here. The same
    // figure can therefore look different in the two notations.
    StatsValue v = Read(record, name);
    if (!doc_) return v.present() ? v.text : "0";
    return DocumentDoubleKeys().count(name) ? DoubleItem(v) : IntegerItem(v);
  }
  std::string IntegerText(const StatsRecord* record, const char* name) const {
    // The caller picks the type here, without asking DocumentDoubleKeys. DoubleText below works
    // the same way, which is how "transportCcLoss" is read as a fraction although the set does not
    // list it.
    return doc_ ? IntegerItem(Read(record, name)) : MemberText(record, name);
  }
  std::string DoubleText(const StatsRecord* record, const char* name) const {
    return doc_ ? DoubleItem(Read(record, name)) : MemberText(record, name);
  }
  // A text-typed member ("mediaType", "blockInfo", "fec_type"): the engine's text or "0"; the document's
  // text or "".
  std::string TextMember(const StatsRecord* record, const char* name) const {
    StatsValue v = Read(record, name);
    if (!doc_) return v.present() ? v.text : "0";
    return v.kind == StatsValue::Kind::kText ? v.text : std::string();
  }
  // Only a text value; empty otherwise.
  static std::string PlainText(const StatsRecord* record, const char* name) {
    // Used for ids that link records. A number in such a place gives an empty text, and the
    // callers then skip the lookup.
    StatsValue v = Read(record, name);
    return v.kind == StatsValue::Kind::kText ? v.text : std::string();
  }
  // The engine's numbers, and the document's integer reading.
  static int64_t Int(const StatsRecord* record, const char* name) { return Read(record, name).AsInt64(); }
  static uint64_t Uint(const StatsRecord* record, const char* name) { return Read(record, name).AsUint64(); }
  // The engine's doubles, and the document's single reading (a fraction as a 32-bit float, an integer as
  // a 64-bit integer).
  double Real(const StatsRecord* record, const char* name) const {
    StatsValue v = Read(record, name);
    if (!doc_) return v.AsDouble();
    // The detour through a 32-bit float limits the precision to about seven digits before the
    // value is widened again.
    if (v.kind == StatsValue::Kind::kDouble) return static_cast<double>(static_cast<float>(v.d));
    // Integers take the same detour, so beyond 2^24 neighbours merge: 16777217 becomes 16777216.
    if (v.is_integer()) return static_cast<double>(static_cast<float>(v.AsInt64()));
    return 0;
  }
  // An integer that the engine types as unsigned 32/64 bits and the document reads as signed 64 bits.
  std::string U32(uint64_t engine, int64_t document) const {
    // The caller supplies both readings and one is used. A document's -1 stays "-1", whereas the
    // engine's value is cut to its low 32 bits first.
    return doc_ ? std::to_string(document) : std::to_string(static_cast<uint32_t>(engine));
  }

  // A missing member or one of another type becomes "0", so the item still takes its place in the
  // list.
  static std::string IntegerItem(const StatsValue& v) { return v.is_number() ? std::to_string(v.AsInt64()) : "0"; }
  // An integer 3 is printed as "3.000000", but a value that is no number gives a plain "0" without
  // decimals.
  static std::string DoubleItem(const StatsValue& v) { return v.is_number() ? Fixed(v.AsDouble()) : "0"; }

 private:
  // Fixed at construction: one Reader serves a single notation.
  bool doc_;
};

// Empty fields are kept: "7..1" gives "7", "" and "1", and an empty text gives one empty field.
// Callers check the number of fields before they use a position.
std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return fields;
}

// Reads the leading digits and stops at the first other character, so "3x" gives 3 and a text
// without leading digits gives 0.
int DecimalInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The two A/B groups of ten texts each; a missing group is ten empty texts.
std::pair<std::vector<std::string>, std::vector<std::string>> ABGroups(
    const std::vector<config_manager::ABOptimizationReason>& entries) {
  std::vector<std::string> texts;
  // The first digit is the test membership, the second the value: a member whose value is false
  // gives "10".
  for (const auto& e : entries) texts.push_back(std::string(e.inABTest ? "1" : "0") + (e.value ? "1" : "0"));
  std::vector<std::string> first(kABGroupSize), second(kABGroupSize);
  // Entry 0 to 9 goes to the first group, 10 to 19 to the second, later ones are ignored. With 12
  // entries the second group holds two texts and eight empty ones.
  for (size_t i = 0; i < texts.size() && i < 2 * kABGroupSize; ++i)
    (i < kABGroupSize ? first[i] : second[i - kABGroupSize]) = texts[i];
  return {first, second};
}

// The defaults are what a stream reports when there is no transport record: empty texts in the two
// lists, "0" elsewhere. The lists keep their sizes of 5 and 4 because they fill items 9-13 and
// 89-92.
struct TransportFigures {
  bool present = false;
  std::vector<std::string> listA = std::vector<std::string>(5);
  std::vector<std::string> listB = std::vector<std::string>(4);
  std::string sendBpsTimes8 = "0";
  std::string recvBpsTimes8 = "0";
  std::string packetsSent = "0";
  std::string discardedPacketsSent = "0";
  std::string totalSentBitrate = "0";
  std::string paddingBitrate = "0";
  int64_t sendBps = 0;
  int64_t recvBps = 0;
  std::string estimate = "0";
};

// Reads the figures once per call; StreamReporter then repeats them in the items of every stream
// it reports. A null record returns the defaults.
TransportFigures ReadTransport(const Reader& reader, const StatsRecord* t, int direction) {
  TransportFigures f;
  if (!t) return f;
  f.present = true;
  // A transport that expected no packets on the sending side, or lacks that member, reports its
  // receiving figures instead. Expected and lost packets switch together, so items 12 and 13
  // describe the same direction.
  bool receiveTexts = reader.IntegerText(t, "transportSendExpected") == "0";
  f.listA = {reader.IntegerText(t, "bytesReceived"), reader.IntegerText(t, "bytesSent"),
             reader.IntegerText(t, "transportEstimateBandwidth"),
             reader.IntegerText(t, receiveTexts ? "transportRecvExpected" : "transportSendExpected"),
             reader.IntegerText(t, receiveTexts ? "transportRecvLoss" : "transportSendLoss")};
  f.listB = {reader.DoubleText(t, "transportCcLoss"), reader.DoubleText(t, "transportCcRtt"),
             reader.IntegerText(t, "transportDelayBandwidth"), reader.IntegerText(t, "transportLossBandwidth")};
  // Engine figures are unsigned 64-bit; the document's are its signed integer reading.
  auto number = [&](const char* name) {
    return reader.document() ? std::to_string(Reader::Int(t, name)) : std::to_string(Reader::Uint(t, name));
  };
  // The cast keeps the 64 bits as they are, so both notations can share one signed field.
  f.sendBps = reader.document() ? Reader::Int(t, "transportSendBps") : static_cast<int64_t>(Reader::Uint(t, "transportSendBps"));
  f.recvBps = reader.document() ? Reader::Int(t, "transportRecvBps") : static_cast<int64_t>(Reader::Uint(t, "transportRecvBps"));
  // Bytes per second become bits per second: 125000 gives "1000000".
  f.sendBpsTimes8 = std::to_string(TimesEight(f.sendBps));
  f.recvBpsTimes8 = std::to_string(TimesEight(f.recvBps));
  f.packetsSent = number("packetsSent");
  f.discardedPacketsSent = number("discardedPacketsSent");
  // Other directions keep the "0" defaults for these figures, so items 166 and 167 carry values in
  // direction 0 alone.
  if (direction == 0) {
    f.totalSentBitrate = number("totalSentBitrate");
    f.paddingBitrate = number("paddingBitrate");
    f.estimate = number("transportEstimateBandwidth");
  }
  return f;
}

struct Counters {
  int32_t below54400 = 0, below230400 = 0, below921600 = 0, from921600 = 0, type3 = 0;
};

// Adds one video stream to the counter of its size class. Type "3" is tested first and counts
// apart from the size. The limits belong to the upper class: 640x360 is 230400 pixels and goes to
// below921600, 1280x720 is 921600 and goes to from921600, and an unknown size of 0 lands in
// below54400. Counters are raised and not reset, so their starting values are up to the caller.
void CountStream(bool sent, const std::string& typeField, uint32_t pixels, int direction,
                 StatsStreamCountInfo* counts) {
  // Only streams of the call's own direction reach the counts (the others' fields stay untouched).
  if (!counts || sent != (direction == 0)) return;
  // Choosing the target fields first lets one ladder of limits serve both directions.
  int32_t* below54400 = sent ? &counts->sendBelow54400 : &counts->recvBelow54400;
  int32_t* below230400 = sent ? &counts->sendBelow230400 : &counts->recvBelow230400;
  int32_t* below921600 = sent ? &counts->sendBelow921600 : &counts->recvBelow921600;
  int32_t* from921600 = sent ? &counts->sendFrom921600 : &counts->recvFrom921600;
  int32_t* type3 = sent ? &counts->sendType3 : &counts->recvType3;
  if (typeField == "3")
    ++*type3;
  else if (pixels >= 921600)
    ++*from921600;
  else if (pixels >= 230400)
    ++*below921600;
  else if (pixels >= 54400)
    ++*below230400;
  else
    ++*below54400;
}

// Gives seven figures and the marker, eight items in fixed order. Unlike the track readings,
// `sync` must not be null, because its own timestamp is read directly.
std::vector<std::string> AVSyncItems(const Reader& reader, const StatsRecord* sync) {
  std::vector<std::string> items;
  for (const char* name : {"peerId", "videoSsrc", "audioSsrc", "timestamp", "avSyncDifference",
                           "avExtraAudioDelayMs", "avExtraVideoDelayMs"}) {
    // The object has no "timestamp" member: the item is the object's own timestamp, as in a document.
    if (!reader.document() && std::string(name) == "timestamp") {
      items.push_back(std::to_string(sync->timestamp_us()));
      continue;
    }
    items.push_back(reader.IntegerText(sync, name));
  }
  items.push_back(kMarker);
  return items;
}

// Holds what the streams of one call have in common: transport figures, A/B texts and the indexes
// of tracks and sources. It keeps references to the caller's arguments and pointers into the
// record list, so it must not outlive the call that created it.
class StreamReporter {
 public:
  StreamReporter(const StatsBaseInfo& base, const StatsRecordList& records, StatsNotation notation, int direction,
                 const std::map<uint32_t, std::string>& streamIds,
                 const std::unordered_map<std::string, std::string>& audioPublishers, StatsStreamCountInfo* counts,
                 const std::vector<config_manager::ABOptimizationReason>& abEntries)
      : base_(base),
        reader_(notation),
        direction_(direction),
        streamIds_(streamIds),
        audioPublishers_(audioPublishers),
        counts_(counts),
        tracks_(records.IndexById("track")),
        sources_(records.IndexById("media-source")) {
    auto groups = ABGroups(abEntries);
    abFirst_ = std::move(groups.first);
    abSecond_ = std::move(groups.second);
    // Only the first transport record is used, even if the list has several.
    transport_ = ReadTransport(reader_, records.FirstOfType("transport"), direction);
    // The constructor runs once per call, so this line appears once and not per stream. It is
    // limited to direction 0, where the estimate and the padding are actually read.
    if (direction == 0 && RTC_LOG_SEV_ENABLED(rtc::LS_INFO)) {
      RTC_LOG(LS_INFO) << "report-stats: transport" << " transport_packets_sent:" << transport_.packetsSent
                       << " transport_discarded_packets_sent:" << transport_.discardedPacketsSent
                       << " uplinkBwe:" << transport_.estimate << " bps padding:" << transport_.paddingBitrate
                       << " bps totalSent:" << transport_.totalSentBitrate << " bps";
    }
  }

  // Appends the stream's "base" report; nothing for a sent stream without a stream id.
  void Stream(const StatsRecord* s, std::vector<StatsEventItems>* out) {
    // Any type other than "outbound-rtp" is handled as received, so the caller has to filter the
    // records first.
    const bool sent = s->type() == "outbound-rtp";
    const bool doc = reader_.document();
    const StatsValue ssrcValue = s->Get("ssrc");
    const StatsValue peerValue = s->Get("remotePeerId");
    const int64_t ssrcDoc = ssrcValue.AsInt64();
    const int64_t peerDoc = peerValue.AsInt64();
    // The low 32 bits serve as the lookup key, while a document's full number is kept for the
    // printed item.
    const uint32_t ssrc = doc ? static_cast<uint32_t>(static_cast<uint64_t>(ssrcDoc))
                              : static_cast<uint32_t>(ssrcValue.AsUint64());
    const uint32_t peer = static_cast<uint32_t>(peerValue.AsUint64());
    // Zero stands for "no id" and skips the lookup. For a document the full number is tested,
    // before it is cut to 32 bits.
    const bool hasSsrc = doc ? ssrcDoc != 0 : ssrc != 0;
    const bool hasPeer = doc ? peerDoc != 0 : peer != 0;
    const std::string peerText = doc ? std::to_string(peerDoc) : std::to_string(peer);

    std::string streamId, typeField, publisherFlag = "0";
    // A known ssrc brings its registered stream id. Otherwise an id is put together from the room
    // and the peer: room 7 and peer 42 give "7.42.1.1.1". The publisher flag can become "1" on
    // this second way alone.
    auto known = hasSsrc ? streamIds_.find(ssrc) : streamIds_.end();
    if (known != streamIds_.end()) {
      streamId = known->second;
      std::vector<std::string> fields = SplitDots(streamId);
      // The fourth field is the type: "7.42.1.3.1" gives "3". A shorter id leaves the type empty,
      // which later also leaves out the encoder load.
      if (fields.size() >= 4) typeField = fields[3];
    } else if (hasPeer) {
      streamId = std::to_string(base_.info.roomId) + "." + peerText + ".1.1.1";
      typeField = "1";
      if (audioPublishers_.count(peerText)) publisherFlag = "1";
    }

    int64_t width = 0, height = 0;
    int64_t encodeElapsed = 0, encodeUsage = 0;
    if (sent) {
      if (doc) {
        width = Reader::Int(s, "videoFrameWidth");
        height = Reader::Int(s, "videoFrameHeight");
        encodeElapsed = Reader::Int(s, "encodeElapsed");
        encodeUsage = Reader::Int(s, "encodeUsage");
      } else {
        width = static_cast<uint32_t>(Reader::Uint(s, "videoFrameWidth"));
        height = static_cast<uint32_t>(Reader::Uint(s, "videoFrameHeight"));
        // Engine values are narrowed to 32 bits here, while the document's stay 64 bits wide until
        // they are printed.
        encodeElapsed = static_cast<int32_t>(Reader::Int(s, "encodeElapsed"));
        encodeUsage = static_cast<uint32_t>(Reader::Uint(s, "encodeUsage"));
      }
      // Leaves before anything is appended, so such a stream is neither reported nor counted. A
      // received stream without an id goes on and reports an empty one.
      if (streamId.empty()) return;
    }

    const StatsRecord* track = nullptr;
    // The link may be missing or lead nowhere. The track then stays null and its items fall back
    // to their zero or empty forms.
    std::string trackId = Reader::PlainText(s, "trackId");
    if (!trackId.empty()) {
      auto it = tracks_.find(trackId);
      if (it != tracks_.end()) track = it->second;
    }
    double frameRate = 0;
    // A sent stream keeps the size from its own record; a received one takes size and frame rate
    // from the track that renders it.
    if (track && !sent) {
      width = doc ? Reader::Int(track, "frameWidth") : static_cast<uint32_t>(Reader::Uint(track, "frameWidth"));
      height = doc ? Reader::Int(track, "frameHeight") : static_cast<uint32_t>(Reader::Uint(track, "frameHeight"));
      frameRate = doc ? reader_.Real(track, "framerateRendered")
                      : static_cast<double>(static_cast<int32_t>(Reader::Int(track, "framerateRendered")));
    }
    double sourceLevel = 0;
    std::string sourceId = Reader::PlainText(s, "mediaSourceId");
    if (!sourceId.empty()) {
      auto it = sources_.find(sourceId);
      if (it != sources_.end()) {
        sourceLevel = reader_.Real(it->second, "audioLevel");
        // Replaces any frame rate taken from the track, so a media source has the last word.
        frameRate = doc ? reader_.Real(it->second, "framesPerSecond")
                        : static_cast<double>(static_cast<uint32_t>(Reader::Uint(it->second, "framesPerSecond")));
      }
    }

    std::vector<std::string> items;
    items.reserve(199);
    auto push = [&items](std::string item) { items.push_back(std::move(item)); };
    // Reads members of the stream record itself. The helpers for the track come next, and using
    // the wrong kind would quietly give "0".
    auto pushMembers = [&](const char* const* names, size_t n) {
      for (size_t i = 0; i < n; ++i) push(reader_.MemberText(s, names[i]));
    };
    // Track values by their engine type; the document's integer or single reading.
    auto trackInt32 = [&](const char* name) { return std::to_string(static_cast<int32_t>(Reader::Int(track, name))); };
    // `narrow` cuts the engine's value to 32 bits. It has no effect on a document, whose integer
    // is printed in full.
    auto trackUint = [&](const char* name, bool narrow) {
      if (doc) return std::to_string(Reader::Int(track, name));
      uint64_t v = Reader::Uint(track, name);
      return narrow ? std::to_string(static_cast<uint32_t>(v)) : std::to_string(v);
    };
    auto trackReal = [&](const char* name) { return Fixed(reader_.Real(track, name)); };
    // Turns the attenuation from ComputeRms into a loudness from 0 to 127. A level of 1.0 has
    // attenuation 0 and gives "127", 0.1 has 20 and gives "107", and silence gives "0".
    auto level = [](double value) {
      return std::to_string(127 - ComputeRms(static_cast<float>(static_cast<float>(value) * 32767.0)));
    };

    // From here the order of the calls is the format. The number behind each line is the position
    // counted from 1, so the vector index is one less.
    push(streamId);                                                          // 1
    push(base_.cpuUtilization);                                              // 2
    push(base_.memMB);                                                       // 3
    push(base_.info.joinTime);                                               // 4
    push(std::to_string(static_cast<int32_t>(base_.netType)));               // 5
    push(typeField);                                                         // 6
    push(std::to_string(static_cast<int32_t>(base_.videoSubMode)));          // 7
    // An empty text still takes up its position; without it every later item would move forward.
    // Item 149 is held open in the same way.
    push("");                                                                // 8
    for (const auto& t : transport_.listA) push(t);                          // 9-13
    push(s->type());                                                         // 14
    push(reader_.TextMember(s, "mediaType"));                                // 15
    push(reader_.U32(ssrc, ssrcDoc));                                        // 16
    pushMembers(kStreamMembers17To56, 40);                                   // 17-56
    push(kMarker);                                                           // 57
    push(doc ? std::to_string(width) : std::to_string(static_cast<uint32_t>(width)));    // 58
    push(doc ? std::to_string(height) : std::to_string(static_cast<uint32_t>(height)));  // 59
    push(base_.osType);                                                      // 60
    push(reader_.MemberText(s, "roundTripTime"));                            // 61
    push(level(reader_.Real(track, "audioLevel")));                          // 62
    push(level(sourceLevel));                                                // 63
    // A frame rate of 25 is printed as "25.000000" for a document and as "25" for the engine.
    push(doc ? Fixed(static_cast<float>(frameRate)) : std::to_string(static_cast<int32_t>(frameRate)));  // 64
    push(base_.cpuTemperature);                                              // 65
    push(base_.batteryTemperature);                                          // 66
    // The document reads this as a fraction with six decimals, the engine as a whole number.
    push(doc ? trackReal("echoDelayMS") : trackInt32("echoDelayMS"));        // 67
    push(trackReal("residualEchoLikelihood"));                               // 68
    push(trackReal("residualEchoLikelihoodRecentMax"));                      // 69
    push(base_.virtualBgEnabled);                                            // 70
    push(trackInt32("dlnoise_process_enabled"));                             // 71
    push(base_.GMSSLEnabled);                                                // 72
    push(base_.useTmx264);                                                   // 73
    push(trackReal("dlnoise_process_ms"));                                   // 74
    push(trackReal("dlnoise_process_ms_max"));                               // 75
    push(trackInt32("aec_process_mode"));                                    // 76
    push(base_.tmxaiAecVersion);                                             // 77
    push(base_.tmxaiAnsAecVersion);                                          // 78
    for (const auto& t : abFirst_) push(t);                                  // 79-88
    for (const auto& t : transport_.listB) push(t);                          // 89-92
    push(reader_.U32(peer, peerDoc));                                        // 93
    push(trackReal("apm_process_ms"));                                       // 94
    push(base_.residualEchoVersion);                                         // 95
    push(ModelVersion(track));                                               // 96
    push(trackUint("neteqVersion", false));                                  // 97
    push(trackUint("currentBufferSizeMs", true));                            // 98
    push(trackUint("preferredBufferSizeMs", true));                          // 99
    push(doc ? trackInt32("jitterPeaksFound") : trackUint("jitterPeaksFound", true));  // 100
    for (const char* name : {"packetLossRate", "expandRate", "speechExpandRate", "preemptiveRate", "accelerateRate"})
      push(trackReal(name));                                                 // 101-105
    pushMembers(kStreamMembers106To111, 6);                                  // 106-111
    push(base_.cpuSystem);                                                   // 112
    push(std::to_string(base_.roomThreadDispatchMs));                        // 113
    push(transport_.recvBpsTimes8);                                          // 114
    push(transport_.sendBpsTimes8);                                          // 115
    // The engine's usage is unsigned and the document's signed, so the same high bits can print as
    // a large or as a negative number.
    push(doc ? std::to_string(static_cast<int32_t>(encodeUsage))
             : std::to_string(static_cast<uint32_t>(encodeUsage)));          // 116
    pushMembers(kStreamMembers117To126, 10);                                 // 117-126
    push(base_.configVersion);                                               // 127
    push(trackReal("dlnoise_overpro_rate"));                                 // 128
    push(Fixed(reader_.Real(s, "lastPacketReceivedToNowMs")));               // 129
    // "1" says that the stream id was put together from the peer and that this peer is among the
    // audio publishers.
    push(publisherFlag);                                                     // 130
    push(base_.cpuCoreCount);                                                // 131
    push(base_.disableGPU);                                                  // 132
    push(base_.cpuFreqRatio);                                                // 133
    pushMembers(kStreamMembers134To137, 4);                                  // 134-137
    for (const char* name : {"inBandFecReceivedNb", "inBandFecDiscardedNb", "dredReceivedNb", "dredDiscardedNb"})
      push(trackUint(name, false));                                          // 138-141
    for (const char* name : {"inBandFecDecodeRate", "inBandFecDiscardRate", "dredDecodeRate", "dredDiscardRate"})
      push(trackReal(name));                                                 // 142-145
    pushMembers(kStreamMembers146To147, 2);                                  // 146-147
    push(trackReal("ana_encode_speed"));                                     // 148
    push("");                                                                // 149
    push(reader_.TextMember(s, "blockInfo"));                                // 150
    push(reader_.MemberText(s, "isRegisterProduce"));                        // 151
    push(doc ? std::to_string(Reader::Int(track, "captureAudioLevel")) : trackInt32("captureAudioLevel"));  // 152
    pushMembers(kStreamMembers153To157, 5);                                  // 153-157
    push(base_.reserved);                                                    // 158
    push(base_.appType);                                                     // 159
    pushMembers(kStreamMembers160To163, 4);                                  // 160-163
    push(transport_.packetsSent);                                            // 164
    push(transport_.discardedPacketsSent);                                   // 165
    push(transport_.totalSentBitrate);                                       // 166
    push(transport_.paddingBitrate);                                         // 167
    pushMembers(kStreamMembers168To181, 14);                                 // 168-181
    push(std::to_string(base_.workerThreadDispatchMs));                      // 182
    for (const auto& t : abSecond_) push(t);                                 // 183-192
    pushMembers(kStreamMembers193To198, 6);                                  // 193-198
    push(reader_.TextMember(s, "fec_type"));                                 // 199
    // Checks the total in builds with debug checks. It catches a lost or extra item, but not two
    // items that changed places.
    RTC_DCHECK_EQ(items.size(), 199u);

    // A missing media type reads as "0" for the engine and as an empty text for a document.
    // Neither equals "video", so such a stream gets no load and no count.
    const std::string mediaType = doc ? Reader::PlainText(s, "mediaType") : reader_.TextMember(s, "mediaType");
    // Has to come before the items are moved into the event, because the log line picks values out
    // of the list.
    if (doc) LogStream(s, mediaType, items, ssrc, streamId, width, height, frameRate, sent);

    StatsEventItems event;
    event.event = "base";
    if (mediaType == "video") {
      // The load is merely attached here. Send passes it on, so building the list has no effect
      // outside.
      if (sent && !typeField.empty())
        event.encoderLoad = StatsEventItems::EncoderLoad{DecimalInt(typeField), static_cast<int>(width),
                                                         static_cast<int>(height), static_cast<float>(encodeElapsed)};
      CountStream(sent, typeField, static_cast<uint32_t>(width) * static_cast<uint32_t>(height), direction_,
                  counts_);
    }
    event.items = std::move(items);
    out->push_back(std::move(event));
  }

 private:
  // The engine supplies this version as text or not at all. A document may also hold a number: 3
  // gives "3" and 2.5 gives "2.500000".
  std::string ModelVersion(const StatsRecord* track) const {
    StatsValue v = Read(track, "dlnoise_model_ver");
    if (v.kind == StatsValue::Kind::kText) return v.text;
    if (!reader_.document()) return std::string();
    if (v.is_integer()) return std::to_string(v.AsInt64());
    if (v.kind == StatsValue::Kind::kDouble) return Fixed(static_cast<float>(v.d));
    return std::string();
  }

  void LogStream(const StatsRecord* s, const std::string& mediaType, const std::vector<std::string>& items,
                 uint32_t ssrc, const std::string& streamId, int64_t width, int64_t height, double frameRate,
                 bool sent) const {
    if (mediaType != "video" && mediaType != "audio") return;
    // Leaves early when the level is off, which saves the readings and the formatting for each
    // stream.
    if (!RTC_LOG_SEV_ENABLED(rtc::LS_INFO)) return;
    const double rtt = reader_.Real(s, "roundTripTime");
    const int64_t bitrate = Reader::Int(s, "mediaBitrate");
    const int64_t packetsSent = sent ? Reader::Int(s, "packetsSent") : 0;
    std::ostringstream line;
    line << "report-stats:" << " [mt]:" << mediaType << " [t]:" << s->type();
    if (mediaType == "video") {
      // Index 115 is item 116, the encoder usage. Moving items in the list means adjusting the
      // indexes in this method as well.
      line << "[eUsage]:" << items[115] << " [downbps]:" << transport_.recvBpsTimes8
           << " [upbps]:" << transport_.sendBpsTimes8 << " [rtt]:" << rtt << " [br]:" << bitrate << " [fw]:" << width
           << " [fh]:" << height << " [fps]:" << frameRate << " [ssrc]:" << ssrc << " [stid]:" << streamId
           << " [packets_sent]:" << packetsSent;
    } else {
      // The same rule holds here: indexes 61 and 62 are the two audio levels at items 62 and 63,
      // 93 is the "apm_process_ms" item, 127 the "dlnoise_overpro_rate" item and 147 the
      // "ana_encode_speed" item.
      line << " [downbps]:" << transport_.recvBpsTimes8 << " [upbps]:" << transport_.sendBpsTimes8
           << " [rtt]:" << rtt << " [apmpt]:" << items[93] << " [encSpeed]:" << items[147] << " [br]:" << bitrate
           << " [taL]:" << items[61] << " [msaL]:" << items[62] << " [ssrc]:" << ssrc << " [stid]:" << streamId
           << " [dor]:" << items[127] << " [packets_sent]:" << packetsSent;
    }
    RTC_LOG(LS_INFO) << line.str();
  }

  const StatsBaseInfo& base_;
  Reader reader_;
  int direction_;
  const std::map<uint32_t, std::string>& streamIds_;
  const std::unordered_map<std::string, std::string>& audioPublishers_;
  StatsStreamCountInfo* counts_;
  // These indexes do not own the records they point to; the list passed to the constructor has to
  // stay alive and unchanged.
  std::map<std::string, const StatsRecord*> tracks_;
  std::map<std::string, const StatsRecord*> sources_;
  std::vector<std::string> abFirst_, abSecond_;
  TransportFigures transport_;
};

}  // namespace

// Gives the attenuation below full scale in decibels, from a level on the 16-bit scale. The lower
// limit is the point where the formula itself reaches 127: 0.00021423966 times 2^-30 is about
// 10^-12.7. Anything quieter is held at 127, and the logarithm never sees zero.
int32_t ComputeRms(float level) {
  const float p = level * level;
  // A level that is not a number counts as silence; one beyond every scale as full scale.
  if (std::isnan(p) || p <= 0.00021423966f) return 127;
  if (std::isinf(p)) return 0;
  // 2^-30 brings a squared 16-bit level near full scale (32767^2 ~ 2^30) to about 1.
  const float scaled = p * 9.31322574615478515625e-10f;
  // Adding 0.5 before the cut rounds to the nearest whole number. A level of 3276.7 squares and
  // scales to about 0.01, which gives 20.
  return static_cast<int32_t>(-10.0f * std::log10(scaled) + 0.5f);
}

// Makes 25 items whose order is the format, starting with the marker. The ten counts come from a
// struct that CountStream raises one direction at a time, so the stream reports of both directions
// have to run before these numbers are complete.
std::vector<std::string> BuildPerfStatItems(const StatsBaseInfo& base, const StatsStreamCountInfo& counts) {
  return {kMarker,
          base.cpuSystem,
          base.cpuUtilization,
          base.cpuCoreCount,
          base.memMB,
          std::to_string(base.roomThreadDispatchMs),
          base.cpuTemperature,
          base.batteryTemperature,
          base.disableGPU,
          base.cpuFreqRatio,
          base.virtualBgEnabled,
          base.reserved,
          std::to_string(counts.sendBelow54400),
          std::to_string(counts.sendBelow230400),
          std::to_string(counts.sendBelow921600),
          std::to_string(counts.sendFrom921600),
          std::to_string(counts.sendType3),
          std::to_string(counts.recvBelow54400),
          std::to_string(counts.recvBelow230400),
          std::to_string(counts.recvBelow921600),
          std::to_string(counts.recvFrom921600),
          std::to_string(counts.recvType3),
          base.beautyEffectEnabled,
          base.usedSysMem,
          std::to_string(base.workerThreadDispatchMs)};
}

// Makes the events without sending anything, so the result depends on the arguments alone. Records
// other than "avsync" and the two stream types give no event of their own, but tracks, sources and
// the transport supply items for the streams. `counts` may be null when no counting is wanted.
std::vector<StatsEventItems> BuildTransportReports(
    const StatsBaseInfo& base, const StatsRecordList& records, StatsNotation notation, int direction,
    const std::map<uint32_t, std::string>& streamIds,
    const std::unordered_map<std::string, std::string>& audioPublishers, StatsStreamCountInfo* counts,
    const std::vector<config_manager::ABOptimizationReason>& abEntries) {
  std::vector<StatsEventItems> out;
  StreamReporter reporter(base, records, notation, direction, streamIds, audioPublishers, counts, abEntries);
  Reader reader(notation);
  auto avsync = [&](const StatsRecord* sync) {
    StatsEventItems event;
    event.event = "avsync";
    event.items = AVSyncItems(reader, sync);
    out.push_back(std::move(event));
  };
  if (notation == StatsNotation::kDocument) {
    // One walk in document order.
    for (const auto& record : records.records()) {
      const std::string& type = record->type();
      if (type == "avsync")
        avsync(record.get());
      else if (type == "outbound-rtp" || type == "inbound-rtp")
        reporter.Stream(record.get(), &out);
    }
  } else {
    // Here the order is fixed by type: first "avsync", then sent, then received streams. In a
    // document the events follow the order of its entries and can be mixed.
    for (const StatsRecord* sync : records.OfType("avsync")) avsync(sync);
    for (const StatsRecord* s : records.OfType("outbound-rtp")) reporter.Stream(s, &out);
    for (const StatsRecord* s : records.OfType("inbound-rtp")) reporter.Stream(s, &out);
  }
  return out;
}

// Connects the class to the process-wide reporters. Each singleton is fetched when its outlet is
// called and not when the object is built, so creating a RoomClentStats does not touch them.
RoomClentStats::Outlets RoomClentStats::DefaultOutlets() {
  Outlets o;
  o.report = [](const std::string& event, const UserInfo& info, std::vector<std::string>& items) {
    report::EventReport::getInstance()->report(event, 0, info, items);
  };
  o.monitorStat = [](const std::vector<std::string>& items) {
    report::EventMonitor::getInstance()->monitorStat(items);
  };
  o.abTestInfo = [] { return config_manager::SDKConfigManager::getInstance()->GetABTestInfo(); };
  o.updateEEMs = [](int streamType, int width, int height, float encodeElapsedMs) {
    rtc::ZRtcPerfMonitor::Instance()->updateEEMs(streamType, width, height, encodeElapsedMs);
  };
  return o;
}

RoomClentStats::RoomClentStats() : RoomClentStats(DefaultOutlets()) {}

// Takes any set of outlets, and one left empty is skipped at the point of use. A caller can thus
// collect the events instead of sending them.
RoomClentStats::RoomClentStats(Outlets outlets) : outlets_(std::move(outlets)) {}

RoomClentStats::~RoomClentStats() = default;

void RoomClentStats::reportRTCPerfStat(const StatsBaseInfo& base, const StatsStreamCountInfo& counts) {
  std::vector<std::string> items = BuildPerfStatItems(base, counts);
  if (outlets_.report) outlets_.report("perfStat", base.info, items);
}

// Entry point for the engine's own report. The A/B entries are asked for before the null check, so
// that outlet is called even when there is no report.
void RoomClentStats::reportRTCTransportStatsEx(const StatsBaseInfo& base,
                                               rtc::scoped_refptr<const webrtc::RTCStatsReport>& report,
                                               int direction, std::map<uint32_t, std::string>& streamIds,
                                               std::unordered_map<std::string, std::string>& audioPublishers,
                                               StatsStreamCountInfo* counts) {
  std::vector<config_manager::ABOptimizationReason> ab;
  if (outlets_.abTestInfo) ab = outlets_.abTestInfo();
  if (!report) return;
  StatsRecordList records = StatsRecordList::FromReport(report);
  // The events are finished before the first outlet runs, so no outlet is called while the records
  // are still being read.
  std::vector<StatsEventItems> events = BuildTransportReports(base, records, StatsNotation::kReport, direction,
                                                              streamIds, audioPublishers, counts, ab);
  Send(events, base.info);
}

void RoomClentStats::reportRTCTransportStats(const StatsBaseInfo& base, const nlohmann::json& document,
                                             int direction, std::map<uint32_t, std::string>& streamIds,
                                             std::unordered_map<std::string, std::string>& audioPublishers,
                                             StatsStreamCountInfo* counts) {
  // Anything but an array ends the call before an outlet is used. An empty array passes and simply
  // gives no events.
  if (!document.is_array()) return;
  std::vector<config_manager::ABOptimizationReason> ab;
  if (outlets_.abTestInfo) ab = outlets_.abTestInfo();
  StatsRecordList records = StatsRecordList::FromJson(document);
  std::vector<StatsEventItems> events = BuildTransportReports(base, records, StatsNotation::kDocument, direction,
                                                              streamIds, audioPublishers, counts, ab);
  Send(events, base.info);
}

// For each event the encoder load goes out first, then the monitor, then the report. The report
// outlet gets the items by non-const reference and may change them, so calling it last lets the
// monitor see them as they were built.
void RoomClentStats::Send(std::vector<StatsEventItems>& events, const UserInfo& info) {
  for (auto& event : events) {
    if (event.encoderLoad && outlets_.updateEEMs)
      outlets_.updateEEMs(event.encoderLoad->streamType, event.encoderLoad->width, event.encoderLoad->height,
                          event.encoderLoad->encodeElapsedMs);
    if (event.event == "base" && outlets_.monitorStat) outlets_.monitorStat(event.items);
    if (outlets_.report) outlets_.report(event.event, info, event.items);
  }
}

// ---- The application's statistics document ----

namespace {

// Reading rules of the document's members: texts only from strings; numbers from any JSON number as a
// 32-bit float; integers only from JSON integers.
bool ReadText(const nlohmann::json& o, const char* key, std::string* out) {
  // A missing key or another type leaves `out` as it was, and the number readers below do the
  // same. getSDKStats depends on it: defaults survive, and a later entry without the member does
  // not erase an earlier value.
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}
bool ReadNumber(const nlohmann::json& o, const char* key, float* out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_number_float()) {
    *out = static_cast<float>(it->get<double>());
    return true;
  }
  // Unsigned is tested before the general integer case because the library also reports unsigned
  // numbers as integers. Values above the signed 64-bit range would otherwise be read with the
  // wrong type.
  if (it->is_number_unsigned()) {
    *out = static_cast<float>(it->get<uint64_t>());
    return true;
  }
  if (it->is_number_integer()) {
    *out = static_cast<float>(it->get<int64_t>());
    return true;
  }
  return false;
}
// A fraction is refused even when it is whole: 5.0 returns false and leaves `out` alone, where
// ReadNumber would accept it.
bool ReadInteger(const nlohmann::json& o, const char* key, int64_t* out) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_number_unsigned()) {
    *out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (it->is_number_integer()) {
    *out = it->get<int64_t>();
    return true;
  }
  return false;
}
// Adds in unsigned arithmetic, where overflow is defined to wrap; in signed arithmetic it would be
// undefined behaviour.
void AddWrapping(int64_t* sum, int64_t value) {
  *sum = static_cast<int64_t>(static_cast<uint64_t>(*sum) + static_cast<uint64_t>(value));
}
int64_t IntegerOrZero(const nlohmann::json& o, const char* key) {
  int64_t v = 0;
  return ReadInteger(o, key, &v) ? v : 0;
}
// Keeps the low 32 bits and does not clamp: 4294967297, which is 2^32 + 1, gives 1.
bool ReadLow32(const nlohmann::json& o, const char* key, int32_t* out) {
  int64_t v = 0;
  if (!ReadInteger(o, key, &v)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return true;
}
// An entry without a text "type" gives an empty text, which matches none of the branches and is
// passed over.
std::string TypeOf(const nlohmann::json& o) {
  std::string type;
  ReadText(o, "type", &type);
  return type;
}

// Decibels above one step of the 16-bit scale, cut to a whole number: 1.0 gives 45 and 0.5 gives
// 42. This is not the 0 to 127 scale of the "base" items.
int Decibels(float level) {
  const float scaled = level * 32767.0f;
  // Written as a negated comparison so that a level that is not a number also ends here. Below one
  // step the logarithm would be negative, so 0 is returned.
  if (!(scaled >= 1.0f) || std::isinf(scaled)) return 0;
  return static_cast<int>(10.0 * std::log10(static_cast<double>(scaled)));
}

// Collects one video source over two walks: id and frame rate from its "media-source" entry,
// bitrate and size from the entries that name this id. An empty id means the source was not found.
struct SourceFigures {
  std::string id;
  float fps = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Looping over a JSON object would visit its member values, so anything but an array is replaced
// by one shared empty list. The result may refer to the argument, which has to stay alive while it
// is used.
const nlohmann::json& AsList(const nlohmann::json& value) {
  static const nlohmann::json empty = nlohmann::json::array();
  return value.is_array() ? value : empty;
}

}  // namespace

// Fills six groups of `out`: "cpu", "mem", "network", "audio", "video" and "screen". Each is
// written even when its input is missing, so a reader finds the same keys with zeros or empty
// texts.
void RoomClentStats::getSDKStats(const nlohmann::json& sendStats, const nlohmann::json& recvStats,
                                 const nlohmann::json& allRecvStats, nlohmann::json& out) {
  // An object handed in keeps its other members and has these groups overwritten; any other value
  // is replaced.
  if (!out.is_object()) out = nlohmann::json::object();

  const std::string cpuModel = signal::getSDKBaseInfoByKey("cpuModelInfo");
  RTC_LOG(LS_INFO) << "getSDKStats cpuModelInfo:" << cpuModel;
  const std::string cpuUse = signal::getSDKBaseInfoByKey("cpuUtilization");
  RTC_LOG(LS_INFO) << "getSDKStats cpuUtilization:" << cpuUse;
  // strtof gives 0 for a text that does not start with a number, so an unknown utilization shows
  // as 0.
  out["cpu"] = {{"model", cpuModel}, {"appUse", std::strtof(cpuUse.c_str(), nullptr)}, {"otherUse", 0.0}};
  const std::string totalMem = signal::getSDKBaseInfoByKey("totalMemMB");
  RTC_LOG(LS_INFO) << "getSDKStats totalMemMB:" << totalMem;
  const std::string appMem = signal::getSDKBaseInfoByKey("memMB");
  RTC_LOG(LS_INFO) << "getSDKStats memMB:" << appMem;
  // strtol stops at the decimal point, so "512.7" becomes 512.
  out["mem"] = {{"totalMB", static_cast<int>(std::strtol(totalMem.c_str(), nullptr, 10))},
                {"appUse", static_cast<int>(std::strtol(appMem.c_str(), nullptr, 10))},
                {"otherUse", 0}};

  int64_t bandwidthUp = 0, bandwidthDown = 0;
  float lossUp = 0, lossDown = 0, delay = 0, micLevel = 0, speakerLevel = 0;
  std::string audioSourceId;
  int32_t audioBitrate = 0;
  SourceFigures camera, screen;

  const nlohmann::json& send = AsList(sendStats);
  // The first walk just learns the ids of the sources. Streams and tracks refer to them and may
  // stand earlier in the list, so they wait for a second walk.
  for (const auto& o : send) {
    if (!o.is_object()) continue;
    const std::string type = TypeOf(o);
    if (type == "transport") {
      // Bandwidth is summed over the transports, while the loss is simply the last value read.
      AddWrapping(&bandwidthUp, TimesEight(IntegerOrZero(o, "transportSendBps")));
      ReadNumber(o, "transportSendLoss", &lossUp);
    } else if (type == "media-source") {
      std::string kind;
      ReadText(o, "kind", &kind);
      if (kind == "audio") {
        // With several audio sources the last one wins, and its id decides which stream supplies
        // the audio bitrate.
        ReadText(o, "id", &audioSourceId);
        ReadNumber(o, "audioLevel", &micLevel);
      } else if (kind == "video") {
        std::string track;
        ReadText(o, "trackIdentifier", &track);
        // The source is recognised by a word in its track name. "Desktop" is tested first, so a
        // name with both words counts as the screen, and a name with neither is left out.
        SourceFigures* source = track.find("Desktop") != std::string::npos  ? &screen
                                : track.find("Camera") != std::string::npos ? &camera
                                                                            : nullptr;
        if (source) {
          ReadText(o, "id", &source->id);
          ReadNumber(o, "framesPerSecond", &source->fps);
        }
      }
    }
  }
  // The check for an empty id matters: an entry without "mediaSourceId" has an empty text too and
  // would otherwise match a source that was never found.
  auto matches = [](const std::string& id, const std::string& sourceId) { return !sourceId.empty() && id == sourceId; };
  for (const auto& o : send) {
    if (!o.is_object()) continue;
    const std::string type = TypeOf(o);
    std::string sourceId;
    ReadText(o, "mediaSourceId", &sourceId);
    if (type == "outbound-rtp") {
      // The bitrate is replaced and not added, so when several streams share a source the last one
      // counts.
      if (matches(sourceId, camera.id))
        ReadLow32(o, "mediaBitrate", &camera.bitrate);
      else if (matches(sourceId, screen.id))
        ReadLow32(o, "mediaBitrate", &screen.bitrate);
      else if (matches(sourceId, audioSourceId))
        ReadLow32(o, "mediaBitrate", &audioBitrate);
    } else if (type == "track") {
      SourceFigures* source = matches(sourceId, camera.id) ? &camera : matches(sourceId, screen.id) ? &screen : nullptr;
      if (source) {
        ReadLow32(o, "frameWidth", &source->width);
        ReadLow32(o, "frameHeight", &source->height);
      }
    }
  }
  // This list supplies nothing but the delay, again the last value read.
  for (const auto& o : AsList(recvStats)) {
    if (o.is_object() && TypeOf(o) == "transport") ReadNumber(o, "roundTripTime", &delay);
  }
  for (const auto& o : AsList(allRecvStats)) {
    if (!o.is_object()) continue;
    const std::string type = TypeOf(o);
    if (type == "track") {
      std::string kind;
      ReadText(o, "kind", &kind);
      if (kind != "audio") continue;
      float level = 0;
      ReadNumber(o, "audioLevel", &level);
      // Keeps the loudest received track. A level must exceed the current one by more than
      // 0.00001, and one that is not a number fails the comparison and is ignored.
      if (level - speakerLevel > 0.00001f) speakerLevel = level;
    } else if (type == "transport") {
      AddWrapping(&bandwidthDown, TimesEight(IntegerOrZero(o, "transportRecvBps")));
      ReadNumber(o, "transportRecvLoss", &lossDown);
    }
  }

  // Both loss values are divided by 100, so 5 is written as about 0.05. They are 32-bit floats
  // that JSON stores as doubles, which can show extra digits at the end.
  out["network"] = {{"netType", signal::getSDKBaseInfoByKey("netType")},
                    {"bandwidthUp", bandwidthUp},
                    {"lostUp", lossUp / 100},
                    {"delayMs", delay},
                    {"bandwidthDown", bandwidthDown},
                    {"lostDown", lossDown / 100}};
  out["audio"] = {{"bitrateUp", audioBitrate}, {"micDB", Decibels(micLevel)}, {"speakerDB", Decibels(speakerLevel)}};
  // One shape serves camera and screen, so their keys stay the same. A source that was not found
  // gives zeros.
  auto group = [](const SourceFigures& s) {
    return nlohmann::json{{"widthUp", s.width}, {"heightUp", s.height}, {"fpsUp", s.fps}, {"bitrateUp", s.bitrate}};
  };
  out["video"] = group(camera);
  out["screen"] = group(screen);
}

}  // namespace room
}  // namespace client
}  // namespace zrtc
