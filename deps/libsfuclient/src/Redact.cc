/*
 * Copies SDP text line by line and replaces ICE passwords, fingerprint digests and inline keys
 * with a fixed mark, leaving the line ends as they are. JSON is copied and then walked in place:
 * secret members are masked by key, and the remaining strings go through the same text pass.
 */
#include "Redact.h"

#include <cstring>
#include <string>

namespace sfuclient {

const char kRedacted[] = "***";

namespace {

// compare() stops at the end of the text, so a prefix longer than the rest simply does not match.
// pos must not be beyond text.size(), or it throws.
bool StartsWith(const std::string& text, size_t pos, const char* prefix) {
  return text.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Masks the key of every "inline:KEY" in [begin, end) of `text`; the key ends at '|', white space or `end`.
void MaskInlineKeys(const std::string& text, size_t begin, size_t end, std::string& out) {
  static const char kInline[] = "inline:";
  const size_t inline_len = sizeof(kInline) - 1;
  size_t pos = begin;
  while (pos < end) {
    const size_t found = text.find(kInline, pos);
    // find() searches the whole text, so a hit at or after end belongs to a later line and counts
    // as none here.
    if (found == std::string::npos || found >= end) {
      out.append(text, pos, end - pos);
      return;
    }
    const size_t key_begin = found + inline_len;
    size_t key_end = key_begin;
    // A double quote or a semicolon also ends the key. "inline:KEY|2^31" becomes
    // "inline:***|2^31", and the search goes on behind the key for further ones.
    while (key_end < end && text[key_end] != '|' && text[key_end] != ' ' && text[key_end] != '\t' &&
           text[key_end] != '\r' && text[key_end] != '\n' && text[key_end] != '"' && text[key_end] != ';')
      ++key_end;
    out.append(text, pos, key_begin - pos);
    if (key_end > key_begin)
      out.append(kRedacted);
    pos = key_end;
  }
}

// One SDP line without its line end.
void RedactLine(const std::string& text, size_t begin, size_t end, std::string& out) {
  if (StartsWith(text, begin, "a=ice-pwd:")) {
    const size_t value = begin + std::strlen("a=ice-pwd:");
    out.append(text, begin, value - begin);
    if (end > value)
      out.append(kRedacted);
    return;
  }
  if (StartsWith(text, begin, "a=fingerprint:")) {
    // Keep the hash function; mask the digest.
    const size_t alg = begin + std::strlen("a=fingerprint:");
    const size_t space = text.find(' ', alg);
    // Without a space the hash name cannot be told from the digest, so the whole value is masked.
    if (space == std::string::npos || space >= end) {
      out.append(text, begin, alg - begin);
      if (end > alg)
        out.append(kRedacted);
      return;
    }
    out.append(text, begin, space + 1 - begin);
    if (end > space + 1)
      out.append(kRedacted);
    return;
  }
  MaskInlineKeys(text, begin, end, out);
}

std::string RedactText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    const size_t next = eol == std::string::npos ? text.size() : eol + 1;
    size_t end = eol == std::string::npos ? text.size() : eol;
    if (end > pos && text[end - 1] == '\r')
      --end;
    RedactLine(text, pos, end, out);
    out.append(text, end, next - end);
    pos = next;
  }
  return out;
}

// inFingerprints marks value as the array under "fingerprints" and holds for its direct items
// only; deeper levels start again with false.
void RedactInPlace(nlohmann::json& value, bool inFingerprints) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::string redacted = RedactText(text);
    if (redacted != text)
      value = redacted;
    return;
  }
  if (value.is_array()) {
    for (auto& item : value) {
      if (inFingerprints && item.is_object() && item.contains("value"))
        item["value"] = kRedacted;
      RedactInPlace(item, false);
    }
    return;
  }
  if (!value.is_object())
    return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    nlohmann::json& member = it.value();
    if ((key == "password" || key == "icePwd") && !member.is_null()) {
      // Replaces the member whatever its type, so a number or an object becomes a text too; null
      // stays null.
      member = kRedacted;
    } else if (key == "fingerprint") {
      if (member.is_object()) {
        if (member.contains("hash"))
          member["hash"] = kRedacted;
      } else if (!member.is_null()) {
        member = kRedacted;
      }
    } else if (key == "fingerprints") {
      RedactInPlace(member, true);
    } else {
      RedactInPlace(member, false);
    }
  }
}

}  // namespace

std::string RedactSdp(const std::string& sdp) { return RedactText(sdp); }

nlohmann::json RedactJson(const nlohmann::json& value) {
  nlohmann::json copy = value;
  RedactInPlace(copy, false);
  return copy;
}

}  // namespace sfuclient
