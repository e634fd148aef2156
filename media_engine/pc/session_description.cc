/*
 * Stores a session's media sections, transport details and groups, and finds them by name, type or
 * semantics. Lookups scan in insertion order and return a pointer to the first match inside the
 * container, or null, so such pointers should not be kept across adds or removals. The AddContent
 * overloads all end in the one that takes a finished ContentInfo, which applies the session-wide
 * extmap setting. Later changes to that setting are pushed to the stored sections. Copying a
 * session clones its media descriptions, so the copies can be edited apart.
 */
#include "pc/session_description.h"

#include <algorithm>

namespace cricket {

// The protocol tests below compare these strings exactly, including case.
const char kMediaProtocolAvpf[] = "RTP/AVPF";
const char kMediaProtocolSavpf[] = "RTP/SAVPF";
const char kMediaProtocolDtlsSavpf[] = "UDP/TLS/RTP/SAVPF";
const char kMediaProtocolSctp[] = "SCTP";
const char kMediaProtocolDtlsSctp[] = "DTLS/SCTP";
const char kMediaProtocolUdpDtlsSctp[] = "UDP/DTLS/SCTP";
const char kMediaProtocolTcpDtlsSctp[] = "TCP/DTLS/SCTP";

const char GROUP_TYPE_BUNDLE[] = "BUNDLE";

// A substring test, so "UDP/TLS/RTP/SAVPF" and any other profile containing "RTP/" count, while
// "DTLS/SCTP" does not.
bool IsRtpProtocol(const std::string& protocol) {
  // Empty is the protocol of a description we build before it is filled in.
  return protocol.empty() || protocol.find("RTP/") != std::string::npos;
}

// Needs an exact match with a known name, unlike the RTP test. An empty protocol is therefore RTP
// and not SCTP.
bool IsSctpProtocol(const std::string& protocol) {
  return protocol == kMediaProtocolSctp || protocol == kMediaProtocolDtlsSctp ||
         protocol == kMediaProtocolUdpDtlsSctp || protocol == kMediaProtocolTcpDtlsSctp;
}

// The SCTP names without plain "SCTP", which runs with no DTLS beneath it.
bool IsDtlsSctp(const std::string& protocol) {
  return protocol == kMediaProtocolDtlsSctp || protocol == kMediaProtocolUdpDtlsSctp ||
         protocol == kMediaProtocolTcpDtlsSctp;
}

// One stream with ssrcs is enough; with no send streams the result is false.
bool MediaContentDescription::has_ssrcs() const {
  return std::any_of(send_streams_.begin(), send_streams_.end(), [](const StreamParams& s) { return s.has_ssrcs(); });
}

ContentInfo::~ContentInfo() = default;

// Clones the description so that editing one copy leaves the other alone. A section without a
// description copies as one without.
ContentInfo::ContentInfo(const ContentInfo& o)
    : name(o.name),
      type(o.type),
      rejected(o.rejected),
      bundle_only(o.bundle_only),
      description_(o.description_ ? o.description_->Clone() : nullptr) {}

ContentInfo& ContentInfo::operator=(const ContentInfo& o) {
  // Spares a clone that would only replace the description with its own copy.
  if (this == &o) return *this;
  name = o.name;
  type = o.type;
  rejected = o.rejected;
  bundle_only = o.bundle_only;
  // The previous description is replaced, so pointers taken from media_description() before the
  // assignment must not be used after it.
  description_ = o.description_ ? o.description_->Clone() : nullptr;
  return *this;
}

ContentGroup::ContentGroup(const std::string& semantics) : semantics_(semantics) {}
ContentGroup::ContentGroup(const ContentGroup&) = default;
ContentGroup::ContentGroup(ContentGroup&&) = default;
ContentGroup& ContentGroup::operator=(const ContentGroup&) = default;
ContentGroup& ContentGroup::operator=(ContentGroup&&) = default;
ContentGroup::~ContentGroup() = default;

// Points into the name list, so it should be used before the group is changed.
const std::string* ContentGroup::FirstContentName() const {
  return content_names_.empty() ? nullptr : &content_names_.front();
}

bool ContentGroup::HasContentName(const std::string& content_name) const {
  return std::find(content_names_.begin(), content_names_.end(), content_name) != content_names_.end();
}

// Adding a name twice keeps its first position. Because names stay unique here, removal needs to
// erase just one entry.
void ContentGroup::AddContentName(const std::string& content_name) {
  if (!HasContentName(content_name)) content_names_.push_back(content_name);
}

// Returns false for a name that is not in the group, and the order of the remaining names is kept.
bool ContentGroup::RemoveContentName(const std::string& content_name) {
  auto it = std::find(content_names_.begin(), content_names_.end(), content_name);
  if (it == content_names_.end()) return false;
  content_names_.erase(it);
  return true;
}

// Nothing enforces unique names among sections; with duplicates the earliest one wins.
const ContentInfo* FindContentInfoByName(const ContentInfos& contents, const std::string& name) {
  for (const auto& content : contents) {
    if (content.name == name) return &content;
  }
  return nullptr;
}

const ContentInfo* FindContentInfoByType(const ContentInfos& contents, MediaProtocolType type) {
  for (const auto& content : contents) {
    if (content.type == type) return &content;
  }
  return nullptr;
}

SessionDescription::SessionDescription() = default;
// Memberwise copying is enough for a deep copy of the sections, because ContentInfo's copy
// constructor clones each description.
SessionDescription::SessionDescription(const SessionDescription&) = default;
SessionDescription::~SessionDescription() = default;

std::unique_ptr<SessionDescription> SessionDescription::Clone() const {
  return std::unique_ptr<SessionDescription>(new SessionDescription(*this));
}

const ContentInfo* SessionDescription::GetContentByName(const std::string& name) const {
  return FindContentInfoByName(contents_, name);
}

ContentInfo* SessionDescription::GetContentByName(const std::string& name) {
  // Casting away const is valid here: the method is not const, so neither is the element the
  // search returns.
  return const_cast<ContentInfo*>(FindContentInfoByName(contents_, name));
}

// Null means either that no section has the name or that the section has no description; a caller
// who needs to know which must fetch the section itself.
const MediaContentDescription* SessionDescription::GetContentDescriptionByName(const std::string& name) const {
  const ContentInfo* content = GetContentByName(name);
  return content ? content->media_description() : nullptr;
}

MediaContentDescription* SessionDescription::GetContentDescriptionByName(const std::string& name) {
  ContentInfo* content = GetContentByName(name);
  return content ? content->media_description() : nullptr;
}

const ContentInfo* SessionDescription::FirstContentByType(MediaProtocolType type) const {
  return FindContentInfoByType(contents_, type);
}

const ContentInfo* SessionDescription::FirstContent() const {
  return contents_.empty() ? nullptr : &contents_.front();
}

// This shorter form adds a section that is neither rejected nor limited to bundling.
void SessionDescription::AddContent(const std::string& name, MediaProtocolType type,
                                    std::unique_ptr<MediaContentDescription> description) {
  AddContent(name, type, false, false, std::move(description));
}

void SessionDescription::AddContent(const std::string& name, MediaProtocolType type, bool rejected,
                                    std::unique_ptr<MediaContentDescription> description) {
  AddContent(name, type, rejected, false, std::move(description));
}

void SessionDescription::AddContent(const std::string& name, MediaProtocolType type, bool rejected,
                                    bool bundle_only, std::unique_ptr<MediaContentDescription> description) {
  ContentInfo content(type);
  content.name = name;
  content.rejected = rejected;
  content.bundle_only = bundle_only;
  // Takes over ownership. A null description is allowed, and the final overload tests for it.
  content.set_media_description(std::move(description));
  AddContent(std::move(content));
}

void SessionDescription::AddContent(ContentInfo&& content) {
  // A section added after the session setting was turned on takes kSession, even if it arrived
  // with kMedia. With the setting off, it keeps the value it came with.
  if (extmap_allow_mixed() && content.media_description()) {
    content.media_description()->set_extmap_allow_mixed_enum(MediaContentDescription::kSession);
  }
  contents_.push_back(std::move(content));
}

// Removes just the section. A transport info or group entry with the same name stays until the
// caller removes it.
bool SessionDescription::RemoveContentByName(const std::string& name) {
  for (auto it = contents_.begin(); it != contents_.end(); ++it) {
    if (it->name == name) {
      // The erase invalidates the iterator, so the loop has to return straight away.
      contents_.erase(it);
      return true;
    }
  }
  return false;
}

const TransportInfo* SessionDescription::GetTransportInfoByName(const std::string& name) const {
  for (const auto& info : transport_infos_) {
    if (info.content_name == name) return &info;
  }
  return nullptr;
}

TransportInfo* SessionDescription::GetTransportInfoByName(const std::string& name) {
  for (auto& info : transport_infos_) {
    if (info.content_name == name) return &info;
  }
  return nullptr;
}

// Does no check for duplicates or for a matching section. A second entry with the same name stays
// hidden behind the first in lookups.
void SessionDescription::AddTransportInfo(const TransportInfo& transport_info) {
  transport_infos_.push_back(transport_info);
}

// Erases the first match only, so a duplicate added later would then become the one that lookups
// find.
bool SessionDescription::RemoveTransportInfoByName(const std::string& name) {
  for (auto it = transport_infos_.begin(); it != transport_infos_.end(); ++it) {
    if (it->content_name == name) {
      transport_infos_.erase(it);
      return true;
    }
  }
  return false;
}

// The name is the group's semantics, such as "BUNDLE", not the name of a section in it.
const ContentGroup* SessionDescription::GetGroupByName(const std::string& name) const {
  for (const auto& group : content_groups_) {
    if (group.semantics() == name) return &group;
  }
  return nullptr;
}

// Unlike the other removals this drops every group with these semantics, and it reports nothing
// when there was none.
void SessionDescription::RemoveGroupByName(const std::string& name) {
  content_groups_.erase(std::remove_if(content_groups_.begin(), content_groups_.end(),
                                       [&](const ContentGroup& g) { return g.semantics() == name; }),
                        content_groups_.end());
}

// Stores the setting for sections added later, then updates the present ones. Turning it on moves
// a kNo section to kSession, turning it off moves kSession back to kNo, and a kMedia section stays
// as it is both times.
void SessionDescription::set_extmap_allow_mixed(bool supported) {
  extmap_allow_mixed_ = supported;
  auto value = supported ? MediaContentDescription::kSession : MediaContentDescription::kNo;
  for (auto& content : contents_) {
    MediaContentDescription* media = content.media_description();
    // A section's own line outlives the session-level one.
    if (media && media->extmap_allow_mixed_enum() != MediaContentDescription::kMedia)
      media->set_extmap_allow_mixed_enum(value);
  }
}

}  // namespace cricket
