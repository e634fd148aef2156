/*
 * Converts SdpType to its text and back; both directions read the same four constants, so a
 * changed spelling stays consistent between them.
 */
#include "api/jsep.h"

namespace webrtc {

const char SessionDescriptionInterface::kOffer[] = "offer";
const char SessionDescriptionInterface::kPrAnswer[] = "pranswer";
const char SessionDescriptionInterface::kAnswer[] = "answer";
const char SessionDescriptionInterface::kRollback[] = "rollback";

const char* SdpTypeToString(SdpType type) {
  switch (type) {
    case SdpType::kOffer:
      return SessionDescriptionInterface::kOffer;
    case SdpType::kPrAnswer:
      return SessionDescriptionInterface::kPrAnswer;
    case SdpType::kAnswer:
      return SessionDescriptionInterface::kAnswer;
    case SdpType::kRollback:
      return SessionDescriptionInterface::kRollback;
  }
  // Reached only by a value cast from outside the enum, since each enumerator returns above;
  // SdpTypeFromString turns this empty text into nullopt.
  return "";
}

std::optional<SdpType> SdpTypeFromString(const std::string& type_str) {
  // The match is by content, exact and case-sensitive: "Offer" fails all four comparisons and
  // gives nullopt.
  if (type_str == SessionDescriptionInterface::kOffer) return SdpType::kOffer;
  if (type_str == SessionDescriptionInterface::kPrAnswer) return SdpType::kPrAnswer;
  if (type_str == SessionDescriptionInterface::kAnswer) return SdpType::kAnswer;
  if (type_str == SessionDescriptionInterface::kRollback) return SdpType::kRollback;
  return std::nullopt;
}

}  // namespace webrtc
