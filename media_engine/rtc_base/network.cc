/*
 * Turns the system's interface list into Network objects and keeps that set current, signalling
 * when it changes. A refresh runs as a message on the manager's thread: OnMessage calls
 * UpdateNetworksOnce, CreateNetworks reads getifaddrs, ConvertIfAddrs builds one Network per
 * usable address, and MergeNetworkList folds those into the stored set by key. networks_map_ owns
 * the objects and keeps those of vanished networks, so pointers handed out by GetNetworks stay
 * valid; networks_ is the sorted view of the last enumeration. No lock guards either, so
 * GetNetworks belongs on the thread that runs the refreshes.
 */
#include "rtc_base/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

enum { kMsgUpdateNetworks = 1, kMsgUpdateOnce = 2, kMsgSignalNetworks = 3 };

// A string shorter than the prefix compares unequal, so "e" does not match "eth".
bool HasPrefix(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Bits of a netmask sockaddr, or -1.
int PrefixLength(const sockaddr* mask) {
  if (!mask) return -1;
  if (mask->sa_family == AF_INET) {
    return CountIPMaskBits(IPAddress(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr));
  }
  if (mask->sa_family == AF_INET6) {
    return CountIPMaskBits(IPAddress(reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr));
  }
  // ConvertIfAddrs drops the address on a negative length; 0 would instead mean a valid /0 mask.
  return -1;
}

// Networks are listed best first: by adapter preference, then by name and prefix.
int TypePreference(AdapterType type) {
  // Loopback has no case and sorts last with 0, although GetCost rates it as cheap as Ethernet.
  switch (type) {
    case ADAPTER_TYPE_ETHERNET:
      return 5;
    case ADAPTER_TYPE_WIFI:
      return 4;
    case ADAPTER_TYPE_CELLULAR:
      return 3;
    case ADAPTER_TYPE_UNKNOWN:
      return 2;
    case ADAPTER_TYPE_VPN:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

std::string AdapterTypeToString(AdapterType type) {
  switch (type) {
    case ADAPTER_TYPE_ANY:
      return "Wildcard";
    case ADAPTER_TYPE_UNKNOWN:
      return "Unknown";
    case ADAPTER_TYPE_ETHERNET:
      return "Ethernet";
    case ADAPTER_TYPE_WIFI:
      return "Wifi";
    case ADAPTER_TYPE_CELLULAR:
      return "Cellular";
    case ADAPTER_TYPE_VPN:
      return "VPN";
    case ADAPTER_TYPE_LOOPBACK:
      return "Loopback";
  }
  // Reached by values that are no single enumerator, such as ETHERNET | WIFI (3).
  return "Unknown";
}

std::string MakeNetworkKey(const std::string& name, const IPAddress& prefix, int prefix_length) {
  return name + "%" + prefix.ToString() + "/" + std::to_string(prefix_length);
}

AdapterType GetAdapterTypeFromName(const std::string& name) {
  // Matches "lo" and aliases such as "lo:1"; a bare "lo" prefix would also claim names like
  // "lowpan0".
  if (name == "lo" || HasPrefix(name, "lo:")) return ADAPTER_TYPE_LOOPBACK;
  static const char* const kVpn[] = {"tun", "tap", "ppp", "ipsec", "utun", "wg"};
  for (const char* p : kVpn) {
    if (HasPrefix(name, p)) return ADAPTER_TYPE_VPN;
  }
  // "v4-rmnet" needs its own entry because matching starts at the first character.
  static const char* const kCellular[] = {"rmnet", "v4-rmnet", "wwan", "ccmni", "pdp_ip", "clat"};
  for (const char* p : kCellular) {
    if (HasPrefix(name, p)) return ADAPTER_TYPE_CELLULAR;
  }
  if (HasPrefix(name, "wlan") || HasPrefix(name, "wl")) return ADAPTER_TYPE_WIFI;
  if (HasPrefix(name, "eth") || HasPrefix(name, "en") || HasPrefix(name, "em")) return ADAPTER_TYPE_ETHERNET;
  return ADAPTER_TYPE_UNKNOWN;
}

// ---------------------------------------------------------------------------------------------------------
// Network

Network::Network(const std::string& name, const std::string& description, const IPAddress& prefix,
                 int prefix_length, AdapterType type)
    : name_(name), description_(description), prefix_(prefix), prefix_length_(prefix_length), type_(type) {}

Network::~Network() = default;

uint16_t Network::GetCost() const {
  switch (type_) {
    case ADAPTER_TYPE_ETHERNET:
    case ADAPTER_TYPE_LOOPBACK:
      return 0;
    case ADAPTER_TYPE_WIFI:
      return 10;
    case ADAPTER_TYPE_CELLULAR:
      return 900;
    default:
      // VPN and unknown adapters land here, between Wi-Fi (10) and cellular (900).
      return 50;
  }
}

bool Network::SetIPs(const std::vector<IPAddress>& ips) {
  // The same addresses in another order do not count as a change, though the new order is still
  // stored.
  bool changed = ips.size() != ips_.size();
  if (!changed) {
    for (const IPAddress& ip : ips) {
      if (std::find(ips_.begin(), ips_.end(), ip) == ips_.end()) {
        changed = true;
        break;
      }
    }
  }
  ips_ = ips;
  return changed;
}

IPAddress Network::GetBestIP() const {
  if (ips_.empty()) return IPAddress();
  if (prefix_.family() == AF_INET) return ips_.front();
  for (const IPAddress& ip : ips_) {
    // V4-mapped addresses (::ffff:a.b.c.d) are passed over too, since they stand for v4 hosts.
    if (!IPIsLinkLocal(ip) && !IPIsULA(ip) && !IPIsV4Mapped(ip)) return ip;
  }
  return ips_.front();
}

std::string Network::ToString() const {
  std::ostringstream ss;
  ss << "Net[" << description_ << ":" << prefix_.ToSensitiveString() << "/" << prefix_length_ << ":"
     << AdapterTypeToString(type_) << ":id=" << id_ << "]";
  return ss.str();
}

// ---------------------------------------------------------------------------------------------------------
// NetworkManager, NetworkManagerBase

NetworkManager::NetworkManager() = default;
NetworkManager::~NetworkManager() = default;

NetworkManagerBase::NetworkManagerBase() = default;
NetworkManagerBase::~NetworkManagerBase() = default;

void NetworkManagerBase::GetNetworks(NetworkList* networks) const {
  networks->clear();
  for (Network* n : networks_) {
    // Ignored networks stay in networks_ with their ids and are filtered out on reading.
    if (!n->ignored()) networks->push_back(n);
  }
}

void NetworkManagerBase::MergeNetworkList(std::vector<std::unique_ptr<Network>> new_networks, bool* changed) {
  *changed = false;
  // Merge networks of the same key first (one interface may list a prefix more than once).
  std::map<std::string, std::unique_ptr<Network>> fresh;
  for (auto& n : new_networks) {
    std::string key = n->key();
    auto it = fresh.find(key);
    if (it == fresh.end()) {
      fresh.emplace(key, std::move(n));
    } else {
      for (const IPAddress& ip : n->GetIPs()) it->second->AddIP(ip);
    }
  }

  NetworkList merged;
  for (auto& entry : fresh) {
    // Taken before entry.second moves into the map below; moving a unique_ptr leaves the object in
    // place, so the pointer stays good.
    Network* net = entry.second.get();
    auto existing = networks_map_.find(entry.first);
    if (existing == networks_map_.end()) {
      // Ids start at 1, which leaves 0 for a network that has not been given one.
      net->set_id(next_available_network_id_++);
      merged.push_back(net);
      networks_map_[entry.first] = std::move(entry.second);
      *changed = true;
      continue;
    }
    // For a known key the old object takes over the new values, and the fresh one dies with the
    // local map.
    Network* kept = existing->second.get();
    if (kept->SetIPs(net->GetIPs())) *changed = true;
    if (kept->type() != net->type()) {
      kept->set_type(net->type());
      *changed = true;
    }
    // Must come before set_active(true): a network that returns with the same addresses still
    // counts as a change.
    if (!kept->active()) *changed = true;
    kept->set_active(true);
    kept->set_ignored(net->ignored());
    kept->set_scope_id(net->scope_id());
    merged.push_back(kept);
  }

  // networks_ still holds the previous enumeration here, so this loop has to run before the list
  // is replaced below. A vanished network keeps its map entry, which is how it gets the same
  // object and id back later.
  for (Network* old : networks_) {
    if (std::find(merged.begin(), merged.end(), old) == merged.end()) {
      old->set_active(false);
      *changed = true;
    }
  }

  // Keys are unique in the merged list, so the last comparison leaves no ties and the order is
  // repeatable. Within one preference IPv4 goes before IPv6. Keys compare as text: "eth10%..."
  // comes before "eth2%...".
  std::sort(merged.begin(), merged.end(), [](const Network* a, const Network* b) {
    int pa = TypePreference(a->type()), pb = TypePreference(b->type());
    if (pa != pb) return pa > pb;
    if (a->prefix().family() != b->prefix().family()) return a->prefix().family() == AF_INET;
    return a->key() < b->key();
  });
  networks_ = std::move(merged);
}

// ---------------------------------------------------------------------------------------------------------
// BasicNetworkManager

BasicNetworkManager::BasicNetworkManager() = default;

// MessageHandler's destructor removes the pending refreshes.
BasicNetworkManager::~BasicNetworkManager() = default;

AdapterType BasicNetworkManager::GetAdapterType(const std::string& name, unsigned int flags) const {
  if (flags & IFF_LOOPBACK) return ADAPTER_TYPE_LOOPBACK;
  // The kernel's own interface names (no '/' or "..") are safe to use in a sysfs path.
  if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
    struct stat st;
    std::string base = "/sys/class/net/" + name;
    // Either entry marks a wireless device, so a Wi-Fi adapter named "eth1" is still reported as
    // Wi-Fi.
    if (stat((base + "/wireless").c_str(), &st) == 0 || stat((base + "/phy80211").c_str(), &st) == 0) {
      return ADAPTER_TYPE_WIFI;
    }
  }
  return GetAdapterTypeFromName(name);
}

bool BasicNetworkManager::IsIgnoredNetwork(const Network& network) const {
  if (std::find(network_ignore_list_.begin(), network_ignore_list_.end(), network.name()) !=
      network_ignore_list_.end()) {
    return true;
  }
  if (network.type() == ADAPTER_TYPE_LOOPBACK && !allow_loopback_) return true;
  // Virtual machine host adapters carry no traffic that leaves the host.
  if (HasPrefix(network.name(), "vmnet") || HasPrefix(network.name(), "vnic") ||
      HasPrefix(network.name(), "vboxnet")) {
    return true;
  }
  // A network without a usable address cannot carry anything.
  IPAddress best = network.GetBestIP();
  return best.IsNil() || IPIsAny(best);
}

void BasicNetworkManager::ConvertIfAddrs(const struct ifaddrs* interfaces, bool include_ignored,
                                         std::vector<std::unique_ptr<Network>>* networks) const {
  for (const struct ifaddrs* cursor = interfaces; cursor; cursor = cursor->ifa_next) {
    // getifaddrs may list an interface without an address or netmask, and the code below
    // dereferences both.
    if (!cursor->ifa_addr || !cursor->ifa_netmask || !cursor->ifa_name) continue;
    if (!(cursor->ifa_flags & IFF_UP) || !(cursor->ifa_flags & IFF_RUNNING)) continue;
    int family = cursor->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // PrefixLength reads the mask by the mask's own family, so a mismatch would yield a length for
    // the wrong kind of address.
    if (cursor->ifa_netmask->sa_family != family) continue;

    IPAddress ip;
    int scope_id = 0;
    if (family == AF_INET) {
      ip = IPAddress(reinterpret_cast<const sockaddr_in*>(cursor->ifa_addr)->sin_addr);
    } else {
      const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(cursor->ifa_addr);
      ip = IPAddress(s6->sin6_addr);
      scope_id = static_cast<int>(s6->sin6_scope_id);
      // Link-local v6 addresses only reach the local link and need a scope: not used for media.
      if (IPIsLinkLocal(ip)) continue;
    }
    int prefix_length = PrefixLength(cursor->ifa_netmask);
    if (prefix_length < 0) continue;
    IPAddress prefix = TruncateIP(ip, prefix_length);
    std::string name = cursor->ifa_name;

    auto net = std::make_unique<Network>(name, name, prefix, prefix_length,
                                         GetAdapterType(name, cursor->ifa_flags));
    net->set_scope_id(scope_id);
    // Must precede IsIgnoredNetwork, which ignores a network whose best address is nil, as it is
    // while the list is empty.
    net->AddIP(ip);
    bool ignored = IsIgnoredNetwork(*net);
    if (ignored && !include_ignored) continue;
    net->set_ignored(ignored);
    networks->push_back(std::move(net));
  }
}

bool BasicNetworkManager::CreateNetworks(bool include_ignored,
                                         std::vector<std::unique_ptr<Network>>* networks) const {
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    RTC_LOG(LS_ERROR) << "BasicNetworkManager: getifaddrs failed with error " << errno;
    return false;
  }
  ConvertIfAddrs(interfaces, include_ignored, networks);
  freeifaddrs(interfaces);
  return true;
}

void BasicNetworkManager::StartUpdating() {
  // The first start fixes the thread. StopUpdating does not reset it, so later starts from other
  // threads still post there.
  if (!thread_) thread_ = Thread::Current();
  if (!thread_) {
    RTC_LOG(LS_ERROR) << "BasicNetworkManager::StartUpdating needs an engine thread";
    return;
  }
  // While the first enumeration is still due, a further starter posts nothing: that enumeration's
  // signal reaches it as well.
  if (start_count_ == 0) {
    thread_->Post(RTC_FROM_HERE, this, kMsgUpdateNetworks);
  } else if (sent_first_update_) {
    // A later starter also hears about the current list.
    thread_->Post(RTC_FROM_HERE, this, kMsgSignalNetworks);
  }
  ++start_count_;
}

void BasicNetworkManager::StopUpdating() {
  // A surplus stop does nothing, so the count cannot go below zero.
  if (start_count_ == 0) return;
  if (--start_count_ == 0 && thread_) {
    // This also drops a queued UpdateOnce. Clearing the flag makes the next successful enumeration
    // signal even if the list is the same.
    thread_->Clear(this);
    sent_first_update_ = false;
  }
}

void BasicNetworkManager::UpdateOnce() {
  Thread* thread = thread_ ? thread_ : Thread::Current();
  if (!thread) {
    RTC_LOG(LS_ERROR) << "BasicNetworkManager::UpdateOnce needs an engine thread";
    return;
  }
  thread->Post(RTC_FROM_HERE, this, kMsgUpdateOnce);
}

void BasicNetworkManager::OnMessage(Message* msg) {
  switch (msg->message_id) {
    case kMsgUpdateNetworks:
      UpdateNetworksOnce();
      // The count is checked after the update because a slot may have called StopUpdating during
      // it. Clear cannot remove the message being handled, so posting regardless would keep the
      // refreshes going.
      if (start_count_ > 0) thread_->PostDelayed(RTC_FROM_HERE, kNetworksUpdateIntervalMs, this, kMsgUpdateNetworks);
      break;
    case kMsgUpdateOnce:
      UpdateNetworksOnce();
      break;
    case kMsgSignalNetworks:
      SignalNetworksChanged();
      break;
  }
}

void BasicNetworkManager::UpdateNetworksOnce() {
  std::vector<std::unique_ptr<Network>> list;
  // Ignored networks are requested too, so they keep an object and id. On failure the stored list
  // stays as it was, and a running periodic refresh tries again after the interval.
  if (!CreateNetworks(true, &list)) {
    SignalError();
    return;
  }
  bool changed = false;
  MergeNetworkList(std::move(list), &changed);
  // The first successful enumeration signals even if it finds no networks, so listeners learn that
  // the list is ready. The flag is set before signalling, so a StartUpdating made from a slot gets
  // its own notice.
  if (changed || !sent_first_update_) {
    sent_first_update_ = true;
    SignalNetworksChanged();
  }
}

}  // namespace rtc
