// What an m= section says about the streams one sender sends: its SSRCs and their groups (FID for RTX, SIM for
// simulcast layers, FEC-FR), CNAME, track id and stream ids (msid), or rids when SSRCs are not signalled.
#ifndef MEDIA_BASE_STREAM_PARAMS_H_
#define MEDIA_BASE_STREAM_PARAMS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rtc_base/unique_id_generator.h"

namespace cricket {

extern const char kFecSsrcGroupSemantics[];    // "FEC"
extern const char kFecFrSsrcGroupSemantics[];  // "FEC-FR"
extern const char kFidSsrcGroupSemantics[];    // "FID"
extern const char kFecRsSsrcGroupSemantics[];  // "FEC-RS"
extern const char kFecRqSsrcGroupSemantics[];  // "FEC-RQ"
extern const char kSimSsrcGroupSemantics[];    // "SIM"

struct SsrcGroup {
  SsrcGroup(const std::string& usage, const std::vector<uint32_t>& ssrcs);
  SsrcGroup(const SsrcGroup&);
  ~SsrcGroup();

  bool operator==(const SsrcGroup& o) const { return semantics == o.semantics && ssrcs == o.ssrcs; }
  bool operator!=(const SsrcGroup& o) const { return !(*this == o); }
  bool has_semantics(const std::string& semantics) const;
  std::string ToString() const;

  std::string semantics;
  std::vector<uint32_t> ssrcs;
};

enum class RidDirection { kSend, kReceive };

// One a=rid line (RFC 8851): the id, its direction, the payload types it is restricted to and other
// restrictions ("max-width" ...).
struct RidDescription {
  RidDescription();
  RidDescription(const std::string& rid, RidDirection direction);
  RidDescription(const RidDescription&);
  ~RidDescription();
  RidDescription& operator=(const RidDescription&);

  bool operator==(const RidDescription& o) const;
  bool operator!=(const RidDescription& o) const { return !(*this == o); }

  std::string rid;
  RidDirection direction = RidDirection::kSend;
  std::vector<int> payload_types;
  std::map<std::string, std::string> restrictions;
};

struct StreamParams {
  StreamParams();
  StreamParams(const StreamParams&);
  StreamParams(StreamParams&&);
  ~StreamParams();
  StreamParams& operator=(const StreamParams&);
  StreamParams& operator=(StreamParams&&);

  static StreamParams CreateLegacy(uint32_t ssrc) {
    StreamParams stream;
    stream.ssrcs.push_back(ssrc);
    return stream;
  }

  bool operator==(const StreamParams& o) const;
  bool operator!=(const StreamParams& o) const { return !(*this == o); }

  uint32_t first_ssrc() const { return ssrcs.empty() ? 0 : ssrcs[0]; }
  bool has_ssrcs() const { return !ssrcs.empty(); }
  bool has_ssrc(uint32_t ssrc) const;
  void add_ssrc(uint32_t ssrc) { ssrcs.push_back(ssrc); }
  bool has_ssrc_groups() const { return !ssrc_groups.empty(); }
  bool has_ssrc_group(const std::string& semantics) const { return get_ssrc_group(semantics) != nullptr; }
  const SsrcGroup* get_ssrc_group(const std::string& semantics) const;

  // Adds `fid_ssrc` and a FID group with `primary_ssrc`; false when `primary_ssrc` is not one of ours.
  bool AddFidSsrc(uint32_t primary_ssrc, uint32_t fid_ssrc) {
    return AddSecondarySsrc(kFidSsrcGroupSemantics, primary_ssrc, fid_ssrc);
  }
  bool GetFidSsrc(uint32_t primary_ssrc, uint32_t* fid_ssrc) const {
    return GetSecondarySsrc(kFidSsrcGroupSemantics, primary_ssrc, fid_ssrc);
  }
  bool AddFecFrSsrc(uint32_t primary_ssrc, uint32_t fecfr_ssrc) {
    return AddSecondarySsrc(kFecFrSsrcGroupSemantics, primary_ssrc, fecfr_ssrc);
  }
  bool GetFecFrSsrc(uint32_t primary_ssrc, uint32_t* fecfr_ssrc) const {
    return GetSecondarySsrc(kFecFrSsrcGroupSemantics, primary_ssrc, fecfr_ssrc);
  }
  bool GetFecRsSsrc(uint32_t primary_ssrc, uint32_t* fec_ssrc) const {
    return GetSecondarySsrc(kFecRsSsrcGroupSemantics, primary_ssrc, fec_ssrc);
  }
  bool GetFecRqSsrc(uint32_t primary_ssrc, uint32_t* fec_ssrc) const {
    return GetSecondarySsrc(kFecRqSsrcGroupSemantics, primary_ssrc, fec_ssrc);
  }

  // The SSRCs of the layers: those of the SIM group when there is one, else the first SSRC.
  void GetPrimarySsrcs(std::vector<uint32_t>* ssrcs) const;
  // For each primary, its FID SSRC when it has one.
  void GetFidSsrcs(const std::vector<uint32_t>& primary_ssrcs, std::vector<uint32_t>* fid_ssrcs) const;

  // `num_layers` primary SSRCs (a SIM group when more than one), each with an RTX SSRC in a FID group when
  // `generate_fid`, and a FEC-FR SSRC for a single layer when `generate_fec_fr`; all unique in `generator`.
  void GenerateSsrcs(int num_layers, bool generate_fid, bool generate_fec_fr,
                     rtc::UniqueRandomIdGenerator* generator);

  std::string first_stream_id() const { return stream_ids_.empty() ? std::string() : stream_ids_[0]; }
  const std::vector<std::string>& stream_ids() const { return stream_ids_; }
  void set_stream_ids(const std::vector<std::string>& stream_ids) { stream_ids_ = stream_ids; }

  std::string ToString() const;

  // Track id (the second msid field).
  std::string id;
  std::vector<uint32_t> ssrcs;
  std::vector<SsrcGroup> ssrc_groups;
  std::string cname;
  // Layers told apart by rid rather than SSRC (a=rid / a=simulcast); mutually exclusive with SIM groups.
  std::vector<RidDescription> rids() const { return rids_; }
  void set_rids(const std::vector<RidDescription>& rids) { rids_ = rids; }
  bool has_rids() const { return !rids_.empty(); }

 private:
  bool AddSecondarySsrc(const std::string& semantics, uint32_t primary_ssrc, uint32_t secondary_ssrc);
  bool GetSecondarySsrc(const std::string& semantics, uint32_t primary_ssrc, uint32_t* secondary_ssrc) const;

  std::vector<std::string> stream_ids_;
  std::vector<RidDescription> rids_;
};

typedef std::vector<StreamParams> StreamParamsVec;

const StreamParams* GetStreamBySsrc(const StreamParamsVec& streams, uint32_t ssrc);
const StreamParams* GetStreamByIds(const StreamParamsVec& streams, const std::string& track_id);
// Removes the streams with this track id; true when one was removed.
bool RemoveStreamByIds(StreamParamsVec* streams, const std::string& track_id);

}  // namespace cricket

#endif  // MEDIA_BASE_STREAM_PARAMS_H_
