/*
 * Builds a table from SDP line letter to rules, each pairing a compiled pattern for reading a line
 * with a format for writing the text after the letter. BuildRulesMap fills it once, taking the
 * letter 'a' list from AttributeRules, and every rule passes through MakeRule. Where optional
 * members change the output, a rule holds a function that asks hasValue what is present and
 * returns a placeholder string, not finished text. Capture groups, field names, type letters and
 * placeholders share one order, so a change to one must be carried through to the others.
 */
#include "sdpcodec/grammar.h"

#include <utility>

namespace sdpcodec {
namespace grammar {

using nlohmann::json;

// Zero counts as a value, so a ttl or generation of 0 is still written. An empty string, null,
// boolean, array or nested object counts as absent, and the formatters then leave that part out.
bool hasValue(const json& object, const std::string& name) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  if (it == object.end()) return false;
  if (it->is_number()) return true;
  return it->is_string() && !it->get_ref<const std::string&>().empty();
}

namespace {

using Formatter = std::function<std::string(const json&)>;

// Filled by position in the braces passed to MakeRule. Several neighbours are plain strings, so
// swapping key and arrayKey would still compile but would file the values in the wrong place.
struct RuleDef {
  std::string prefix;
  std::string key;
  std::string arrayKey;
  std::string pattern;
  std::vector<std::string> fields;
  std::string types;
  std::string format;
  Formatter formatter;
};

Rule MakeRule(RuleDef def) {
  Rule rule;
  rule.prefix = std::move(def.prefix);
  rule.key = std::move(def.key);
  rule.arrayKey = std::move(def.arrayKey);
  // A malformed pattern throws std::regex_error here, which during static initialisation ends the
  // program before main. The pattern string is copied from rather than moved, because the next
  // line still reads its first character.
  rule.pattern = std::regex(def.pattern);
  rule.anchored = !def.pattern.empty() && def.pattern[0] == '^';
  rule.fields = std::move(def.fields);
  rule.fieldTypes.assign(def.types.begin(), def.types.end());
  rule.format = std::move(def.format);
  rule.formatter = std::move(def.formatter);
  return rule;
}

// A key rule holding one value of the given type.
Rule One(const std::string& prefix, const std::string& key, const std::string& pattern, const std::string& type,
         const std::string& format) {
  // The field list stays empty while there is still one type letter, which applies to capture
  // group 1.
  return MakeRule({prefix, key, "", pattern, {}, type, format, nullptr});
}

// The rules of letters s, i, u, e, p, z and r: the whole value as text.
Rule Text(const std::string& key) { return One("", key, "(.*)", "s", "%s"); }

std::string ConnectionFormat(const json& o) { return hasValue(o, "ttl") ? "IN IP%d %s/%d" : "IN IP%d %s"; }

// An absent numPorts leaves %v in its place, keeping five placeholders for the five fields, so
// protocol and payloads do not shift one position to the left.
std::string MediaFormat(const json& o) {
  return hasValue(o, "numPorts") ? "%s %d/%d %s %s" : "%s %d%v %s %s";
}

// The encoding is tested first because its format also covers the rate. For "rtpmap:111
// opus/48000/2" the encoding is "2" and all four placeholders are used; without it and the rate,
// two remain.
std::string RtpmapFormat(const json& o) {
  if (hasValue(o, "encoding")) return "rtpmap:%d %s/%s/%s";
  if (hasValue(o, "rate")) return "rtpmap:%d %s/%s";
  return "rtpmap:%d %s";
}

std::string RtcpFbFormat(const json& o) { return hasValue(o, "subtype") ? "rtcp-fb:%s %s %s" : "rtcp-fb:%s %s"; }

// The two middle members leave %v when absent, since the uri follows them. The config comes last,
// so it can be dropped without moving anything: value and uri alone give "extmap:%d%v%v %s".
std::string ExtmapFormat(const json& o) {
  std::string f = "extmap:%d";
  f += hasValue(o, "direction") ? "/%s" : "%v";
  f += hasValue(o, "encrypt-uri") ? " %s" : "%v";
  f += " %s";
  if (hasValue(o, "config")) f += " %s";
  return f;
}

std::string CryptoFormat(const json& o) {
  return hasValue(o, "sessionConfig") ? "crypto:%d %s %s %s" : "crypto:%d %s %s";
}

// Yields 13 placeholders for the 13 fields whichever parts are present. The raddr test decides for
// rport too, hence the double %v when it is missing.
std::string CandidateFormat(const json& o) {
  std::string f = "candidate:%s %d %s %d %s %d typ %s";
  f += hasValue(o, "raddr") ? " raddr %s rport %d" : "%v%v";
  f += hasValue(o, "tcptype") ? " tcptype %s" : "%v";
  f += hasValue(o, "generation") ? " generation %d" : "%v";
  f += hasValue(o, "network-id") ? " network-id %d" : "%v";
  f += hasValue(o, "network-cost") ? " network-cost %d" : "%v";
  return f;
}

// A value without an attribute is ignored, because the value is written after the attribute's
// colon.
std::string SsrcFormat(const json& o) {
  std::string f = "ssrc:%d";
  if (hasValue(o, "attribute")) {
    f += " %s";
    if (hasValue(o, "value")) f += ":%s";
  }
  return f;
}

std::string RtcpFormat(const json& o) { return hasValue(o, "address") ? "rtcp:%d %s IP%d %s" : "rtcp:%d"; }

std::string SctpmapFormat(const json& o) {
  return hasValue(o, "maxMessageSize") ? "sctpmap:%s %s %s" : "sctpmap:%s %s";
}

std::string RidFormat(const json& o) { return hasValue(o, "params") ? "rid:%s %s %s" : "rid:%s %s"; }

std::string ImageattrFormat(const json& o) {
  std::string f = "imageattr:%s %s %s";
  if (hasValue(o, "dir2")) f += " %s %s";
  return f;
}

std::string SimulcastFormat(const json& o) {
  std::string f = "simulcast:%s %s";
  if (hasValue(o, "dir2")) f += " %s %s";
  return f;
}

// Order matters to a search that takes the first match. Some prefixes begin others, such as msid
// and msid-semantic or rtcp and rtcp-mux; there the colon in the shorter name's pattern keeps it
// from matching the longer attribute.
std::vector<Rule> AttributeRules() {
  std::vector<Rule> a;
  a.push_back(MakeRule({"rtpmap", "", "rtp", R"(^rtpmap:(\d*) ([\w\-\.]*)(?:\s*\/(\d*)(?:\s*\/(\S*))?)?)",
                        {"payload", "codec", "rate", "encoding"}, "dsds", "", RtpmapFormat}));
  a.push_back(MakeRule({"fmtp", "", "fmtp", R"(^fmtp:(\d*) (.*))", {"payload", "config"}, "ds", "fmtp:%d %s",
                        nullptr}));
  a.push_back(One("control", "control", R"(^control:(.*))", "s", "control:%s"));
  // The payload is typed as text because it may be "*" instead of a number.
  a.push_back(MakeRule({"rtcp-fb", "", "rtcpFb", R"(^rtcp-fb:(\*|\d*) ([\w\-_]*)(?: ([\w\-_]*))?)",
                        {"payload", "type", "subtype"}, "sss", "", RtcpFbFormat}));
  a.push_back(MakeRule({"extmap", "", "ext",
                        R"(^extmap:(\d+)(?:\/(\w+))?(?: (urn:ietf:params:rtp-hdrext:encrypt))? (\S*)(?: (\S*))?)",
                        {"value", "direction", "encrypt-uri", "uri", "config"}, "dssss", "", ExtmapFormat}));
  // A flag attribute has no value of its own, so the pattern captures the name itself and "%s"
  // writes it back.
  a.push_back(One("extmap-allow-mixed", "extmapAllowMixed", R"(^(extmap-allow-mixed))", "s", "%s"));
  a.push_back(One("setup", "setup", R"(^setup:(\w*))", "s", "setup:%s"));
  a.push_back(One("mid", "mid", R"(^mid:([^\s]*))", "s", "mid:%s"));
  a.push_back(One("tmx-sctp", "tmx-sctp", R"(^tmx-sctp:([^\s]*))", "s", "tmx-sctp:%s"));
  a.push_back(One("optimize-sctp", "optimize-sctp", R"(^optimize-sctp:([^\s]*))", "s", "optimize-sctp:%s"));
  a.push_back(One("msid", "msid", R"(^msid:(.*))", "s", "msid:%s"));
  a.push_back(One("ptime", "ptime", R"(^ptime:(\d*))", "d", "ptime:%d"));
  a.push_back(One("maxptime", "maxptime", R"(^maxptime:(\d*))", "d", "maxptime:%d"));
  // A prefix holds a single literal, so each direction needs its own rule. They share one key and
  // pattern, so the direction ends up in the same member whichever rule matched.
  for (const char* dir : {"sendrecv", "recvonly", "sendonly", "inactive"}) {
    a.push_back(One(dir, "direction", R"(^(sendrecv|recvonly|sendonly|inactive))", "s", "%s"));
  }
  a.push_back(One("ice-lite", "icelite", R"(^(ice-lite))", "s", "%s"));
  a.push_back(One("ice-ufrag", "iceUfrag", R"(^ice-ufrag:(\S*))", "s", "ice-ufrag:%s"));
  a.push_back(One("ice-pwd", "icePwd", R"(^ice-pwd:(\S*))", "s", "ice-pwd:%s"));
  a.push_back(MakeRule({"crypto", "", "crypto", R"(^crypto:(\d*) ([\w_]*) (\S*)(?: (\S*))?)",
                        {"id", "suite", "config", "sessionConfig"}, "dsss", "", CryptoFormat}));
  a.push_back(MakeRule({"fingerprint", "fingerprint", "", R"(^fingerprint:(\S*) (\S*))", {"type", "hash"}, "ss",
                        "fingerprint:%s %s", nullptr}));
  a.push_back(MakeRule(
      {"candidate", "", "candidates",
       R"(^candidate:(\S*) (\d*) (\S*) (\d*) (\S*) (\d*) typ (\S*)(?: raddr (\S*) rport (\d*))?(?: tcptype (\S*))?)"
       R"((?: generation (\d*))?(?: network-id (\d*))?(?: network-cost (\d*))?)",
       {"foundation", "component", "transport", "priority", "ip", "port", "type", "raddr", "rport", "tcptype",
        "generation", "network-id", "network-cost"},
       "sdsdsdssdsddd", "", CandidateFormat}));
  a.push_back(One("end-of-candidates", "endOfCandidates", R"(^(end-of-candidates))", "s", "%s"));
  a.push_back(One("remote-candidates", "remoteCandidates", R"(^remote-candidates:(.*))", "s",
                  "remote-candidates:%s"));
  a.push_back(One("ice-options", "iceOptions", R"(^ice-options:(\S*))", "s", "ice-options:%s"));
  a.push_back(MakeRule({"ssrc-group", "", "ssrcGroups", R"(^ssrc-group:([!#$%&'*+-.\w]*) (.*))",
                        {"semantics", "ssrcs"}, "ss", "ssrc-group:%s %s", nullptr}));
  a.push_back(MakeRule({"ssrc", "", "ssrcs", R"(^ssrc:(\d*) ([\w_-]*)(?::(.*))?)", {"id", "attribute", "value"},
                        "dss", "", SsrcFormat}));
  // The blank after the colon is optional when reading but present when writing, so
  // "msid-semantic:WMS *" comes back as "msid-semantic: WMS *".
  a.push_back(MakeRule({"msid-semantic", "msidSemantic", "", R"(^msid-semantic:\s?(\w*) (\S*))",
                        {"semantic", "token"}, "ss", "msid-semantic: %s %s", nullptr}));
  a.push_back(MakeRule({"group", "", "groups", R"(^group:(\w*) (.*))", {"type", "mids"}, "ss", "group:%s %s",
                        nullptr}));
  a.push_back(One("rtcp-mux", "rtcpMux", R"(^(rtcp-mux))", "s", "%s"));
  a.push_back(One("rtcp-rsize", "rtcpRsize", R"(^(rtcp-rsize))", "s", "%s"));
  a.push_back(MakeRule({"rtcp", "rtcp", "", R"(^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?)",
                        {"port", "netType", "ipVer", "address"}, "dsds", "", RtcpFormat}));
  a.push_back(MakeRule({"sctpmap", "sctpmap", "", R"(^sctpmap:(\d+) (\S*)(?: (\d*))?)",
                        {"sctpmapNumber", "app", "maxMessageSize"}, "dsd", "", SctpmapFormat}));
  a.push_back(One("x-google-flag", "xGoogleFlag", R"(x-google-flag:([^\s]*))", "s", "x-google-flag:%s"));
  a.push_back(MakeRule({"rid", "", "rids", R"(^rid:([\d\w]+) (\w+)(?: (.*))?)", {"id", "direction", "params"},
                        "sss", "", RidFormat}));
  a.push_back(MakeRule({"imageattr", "", "imageattrs",
                        std::string(R"(^imageattr:(\d+|\*))") +
                            R"([\s\t]+(send|recv)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*))" +
                            R"((?:[\s\t]+(recv|send)[\s\t]+(\*|\[\S+\](?:[\s\t]+\[\S+\])*))?)",
                        {"pt", "dir1", "attrs1", "dir2", "attrs2"}, "sssss", "", ImageattrFormat}));
  // Needs send or recv directly after the colon and must reach the end of the value. A line such
  // as "simulcast: send rid=1", with a blank there, fails here and matches the next rule, which
  // keeps the rest as one text under a different key.
  a.push_back(MakeRule({"simulcast", "simulcast", "",
                        std::string(R"(^simulcast:)") + R"((send|recv) ([a-zA-Z0-9\-_~;,]+))" +
                            R"((?:\s?(send|recv) ([a-zA-Z0-9\-_~;,]+))?)" + "$",
                        {"dir1", "list1", "dir2", "list2"}, "ssss", "", SimulcastFormat}));
  a.push_back(MakeRule({"simulcast", "simulcast_03", "", R"(^simulcast: (.+)$)", {"value"}, "s", "simulcast: %s",
                        nullptr}));
  // The digits must be followed by the end or by a fraction: "25" and "29.97" match, "25fps" does
  // not.
  a.push_back(One("framerate", "framerate", R"(^framerate:(\d+(?:$|\.\d+)))", "f", "framerate:%s"));
  a.push_back(MakeRule({"source-filter", "sourceFilter", "",
                        R"(^source-filter:[\s\t]+(excl|incl) (\S*) (IP4|IP6|\*) (\S*) (.*))",
                        {"filterMode", "netType", "addressTypes", "destAddress", "srcList"}, "sssss",
                        "source-filter: %s %s %s %s %s", nullptr}));
  a.push_back(One("ts-refclk", "tsRefclk", R"(^ts-refclk:(.*))", "s", "ts-refclk:%s"));
  a.push_back(One("mediaclk", "mediaclk", R"(^mediaclk:(.*))", "s", "mediaclk:%s"));
  // Matches any attribute through its empty prefix and open pattern, so it has to stay last; a
  // first-match search would not get past it.
  a.push_back(MakeRule({"", "", "invalid", "(.*)", {"value"}, "s", "%s", nullptr}));
  return a;
}

RulesMap BuildRulesMap() {
  RulesMap m;
  m['v'].push_back(One("", "version", R"(^(\d*)$)", "d", "%d"));
  // "IP" is matched as literal text, so for "IP4" only the 4 is captured, and the format puts the
  // "IP" back.
  m['o'].push_back(MakeRule({"", "origin", "", R"(^(\S*) (\d*) (\d*) (\S*) IP(\d) (\S*))",
                             {"username", "sessionId", "sessionVersion", "netType", "ipVer", "address"}, "sddsds",
                             "%s %d %d %s IP%d %s", nullptr}));
  m['s'].push_back(Text("name"));
  m['i'].push_back(Text("description"));
  m['u'].push_back(Text("uri"));
  m['e'].push_back(Text("email"));
  m['p'].push_back(Text("phone"));
  m['z'].push_back(Text("timezones"));
  m['r'].push_back(Text("repeats"));
  m['t'].push_back(MakeRule({"", "timing", "", R"(^(\d*) (\d*))", {"start", "stop"}, "dd", "%d %d", nullptr}));
  m['c'].push_back(MakeRule({"", "connection", "", R"(^IN IP(\d) ([^\\S/]*)(?:/(\d*))?)", {"version", "ip", "ttl"},
                             "dsd", "", ConnectionFormat}));
  m['b'].push_back(MakeRule({"", "", "bandwidth", R"(^(TIAS|AS|CT|RR|RS):(\d*))", {"type", "limit"}, "sd", "%s:%d",
                             nullptr}));
  // Has neither key nor arrayKey, unlike the other rules. In "audio 9 UDP/TLS/RTP/SAVPF 111 0"
  // numPorts stays unmatched and payloads is the whole list "111 0".
  m['m'].push_back(MakeRule({"", "", "", R"(^(\w*) (\d*)(?:/(\d*))? ([\w\/]*)(?: (.*))?)",
                             {"type", "port", "numPorts", "protocol", "payloads"}, "sddss", "", MediaFormat}));
  m['a'] = AttributeRules();
  return m;
}

}  // namespace

// Static initialisers in other source files must not read this, since their order relative to this
// one is not fixed. The extern declaration in the header gives the constant external linkage.
const RulesMap rulesMap = BuildRulesMap();

}  // namespace grammar
}  // namespace sdpcodec
