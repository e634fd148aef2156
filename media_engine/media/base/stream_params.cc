/*
 * Keeps the SSRCs of a stream in two linked forms: a flat list of them all, and groups that tie
 * some together under a semantics string. Secondary SSRCs (RTX, FEC) are added to both at once,
 * and lookups scan the groups for a semantics and a primary. GenerateSsrcs builds a whole layout
 * from these steps, primaries first, because a secondary is refused until its primary is in the
 * flat list. The free functions search or prune a vector of streams linearly.
 */
#include "media/base/stream_params.h"

#include <algorithm>

namespace cricket {

// Matched by exact, case-sensitive comparison in has_semantics. The extern declarations in the
// header give these const arrays external linkage; without them each would be local to this file.
const char kFecSsrcGroupSemantics[] = "FEC";
const char kFecFrSsrcGroupSemantics[] = "FEC-FR";
const char kFidSsrcGroupSemantics[] = "FID";
const char kFecRsSsrcGroupSemantics[] = "FEC-RS";
const char kFecRqSsrcGroupSemantics[] = "FEC-RQ";
const char kSimSsrcGroupSemantics[] = "SIM";

namespace {

// {1, 2} gives "[1,2]" and an empty list gives "[]".
std::string SsrcsToString(const std::vector<uint32_t>& ssrcs) {
  std::string s = "[";
  for (size_t i = 0; i < ssrcs.size(); ++i) {
    if (i) s += ",";
    s += std::to_string(ssrcs[i]);
  }
  return s + "]";
}

}  // namespace

SsrcGroup::SsrcGroup(const std::string& usage, const std::vector<uint32_t>& ssrcs) : semantics(usage), ssrcs(ssrcs) {}
SsrcGroup::SsrcGroup(const SsrcGroup&) = default;
SsrcGroup::~SsrcGroup() = default;

// A group without SSRCs matches no semantics, so get_ssrc_group skips it and GetPrimarySsrcs falls
// back to the first SSRC.
bool SsrcGroup::has_semantics(const std::string& semantics_in) const {
  return semantics == semantics_in && !ssrcs.empty();
}

std::string SsrcGroup::ToString() const { return "{semantics:" + semantics + ";ssrcs:" + SsrcsToString(ssrcs) + "}"; }

RidDescription::RidDescription() = default;
RidDescription::RidDescription(const std::string& rid, RidDirection direction) : rid(rid), direction(direction) {}
RidDescription::RidDescription(const RidDescription&) = default;
RidDescription::~RidDescription() = default;
RidDescription& RidDescription::operator=(const RidDescription&) = default;

// Payload types compare in order, so {96, 97} and {97, 96} differ.
bool RidDescription::operator==(const RidDescription& o) const {
  return rid == o.rid && direction == o.direction && payload_types == o.payload_types &&
         restrictions == o.restrictions;
}

StreamParams::StreamParams() = default;
StreamParams::StreamParams(const StreamParams&) = default;
StreamParams::StreamParams(StreamParams&&) = default;
StreamParams::~StreamParams() = default;
StreamParams& StreamParams::operator=(const StreamParams&) = default;
StreamParams& StreamParams::operator=(StreamParams&&) = default;

// The vectors compare element by element, so the same SSRCs or groups in another order make two
// streams unequal.
bool StreamParams::operator==(const StreamParams& o) const {
  return id == o.id && ssrcs == o.ssrcs && ssrc_groups == o.ssrc_groups && cname == o.cname &&
         stream_ids_ == o.stream_ids_ && rids_ == o.rids_;
}

bool StreamParams::has_ssrc(uint32_t ssrc) const {
  return std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

// The pointer refers into ssrc_groups; adding a group may reallocate the vector and leave it
// dangling.
const SsrcGroup* StreamParams::get_ssrc_group(const std::string& semantics) const {
  for (const auto& group : ssrc_groups) {
    if (group.has_semantics(semantics)) return &group;
  }
  return nullptr;
}

// With ssrcs [10], adding 20 as FID gives ssrcs [10,20] and a FID group [10,20]. Nothing is
// changed when the primary is unknown. A second call for the same primary appends another group,
// but GetSecondarySsrc keeps returning the first.
bool StreamParams::AddSecondarySsrc(const std::string& semantics, uint32_t primary_ssrc, uint32_t secondary_ssrc) {
  if (!has_ssrc(primary_ssrc)) return false;
  ssrcs.push_back(secondary_ssrc);
  // The primary must come first: GetSecondarySsrc matches on index 0 and returns index 1.
  ssrc_groups.push_back(SsrcGroup(semantics, {primary_ssrc, secondary_ssrc}));
  return true;
}

bool StreamParams::GetSecondarySsrc(const std::string& semantics, uint32_t primary_ssrc,
                                    uint32_t* secondary_ssrc) const {
  for (const auto& group : ssrc_groups) {
    // The size check guards the reads of both elements. On a miss the output is left untouched.
    if (group.has_semantics(semantics) && group.ssrcs.size() >= 2 && group.ssrcs[0] == primary_ssrc) {
      *secondary_ssrc = group.ssrcs[1];
      return true;
    }
  }
  return false;
}

// Appends without clearing `out`. With ssrcs [10,20] and just a FID group, only 10 is added, since
// 20 is its secondary; a stream with no SSRCs adds nothing.
void StreamParams::GetPrimarySsrcs(std::vector<uint32_t>* out) const {
  const SsrcGroup* sim = get_ssrc_group(kSimSsrcGroupSemantics);
  if (sim) {
    out->insert(out->end(), sim->ssrcs.begin(), sim->ssrcs.end());
  } else if (!ssrcs.empty()) {
    out->push_back(first_ssrc());
  }
}

void StreamParams::GetFidSsrcs(const std::vector<uint32_t>& primary_ssrcs, std::vector<uint32_t>* fid_ssrcs) const {
  for (uint32_t primary : primary_ssrcs) {
    uint32_t fid = 0;
    // A primary without a FID SSRC is skipped, so positions may not line up with the input: for
    // [10,11] where only 11 has one, 21, the result is [21].
    if (GetFidSsrc(primary, &fid)) fid_ssrcs->push_back(fid);
  }
}

// Appends to what the stream already holds. On an empty stream, 2 layers with FID give ssrcs
// [p0,p1,f0,f1], one SIM group [p0,p1] and the FID groups [p0,f0] and [p1,f1].
void StreamParams::GenerateSsrcs(int num_layers, bool generate_fid, bool generate_fec_fr,
                                 rtc::UniqueRandomIdGenerator* generator) {
  std::vector<uint32_t> primaries;
  for (int i = 0; i < num_layers; ++i) {
    uint32_t ssrc = generator->GenerateId();
    primaries.push_back(ssrc);
    // Must happen before the AddFidSsrc and AddFecFrSsrc calls below, which return false for a
    // primary not yet in the list; their results are not checked here.
    add_ssrc(ssrc);
  }
  if (num_layers > 1) ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, primaries));
  if (generate_fid) {
    for (uint32_t primary : primaries) AddFidSsrc(primary, generator->GenerateId());
  }
  // FlexFEC protects one stream only.
  if (generate_fec_fr && num_layers == 1) AddFecFrSsrc(primaries[0], generator->GenerateId());
}

// Empty parts are left out, except the SSRC list: a default stream gives "{ssrcs:[];}". Rids are
// not printed.
std::string StreamParams::ToString() const {
  std::string s = "{";
  if (!id.empty()) s += "id:" + id + ";";
  s += "ssrcs:" + SsrcsToString(ssrcs) + ";";
  if (!ssrc_groups.empty()) {
    s += "ssrc_groups:";
    for (const auto& g : ssrc_groups) s += g.ToString();
    s += ";";
  }
  if (!cname.empty()) s += "cname:" + cname + ";";
  if (!stream_ids_.empty()) {
    s += "stream_ids:";
    // The parentheses are needed: without them the id would join only the "" branch, and later ids
    // would be lost, leaving just commas.
    for (size_t i = 0; i < stream_ids_.size(); ++i) s += (i ? "," : "") + stream_ids_[i];
    s += ";";
  }
  return s + "}";
}

// Secondary SSRCs match too, so an RTX SSRC finds the stream it belongs to. The pointer is valid
// only while the vector is not changed.
const StreamParams* GetStreamBySsrc(const StreamParamsVec& streams, uint32_t ssrc) {
  for (const auto& stream : streams) {
    if (stream.has_ssrc(ssrc)) return &stream;
  }
  return nullptr;
}

// Returns the first match; an empty track id matches a stream whose id was never set.
const StreamParams* GetStreamByIds(const StreamParamsVec& streams, const std::string& track_id) {
  for (const auto& stream : streams) {
    if (stream.id == track_id) return &stream;
  }
  return nullptr;
}

bool RemoveStreamByIds(StreamParamsVec* streams, const std::string& track_id) {
  auto before = streams->size();
  // remove_if only moves the kept streams forward, in order; erase then cuts the leftover tail.
  // Without it the size would not change and the result would always be false.
  streams->erase(std::remove_if(streams->begin(), streams->end(),
                                [&](const StreamParams& s) { return s.id == track_id; }),
                 streams->end());
  return streams->size() != before;
}

}  // namespace cricket
