// The host's networks (one per interface and prefix) and the managers that enumerate them.
#ifndef RTC_BASE_NETWORK_H_
#define RTC_BASE_NETWORK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rtc_base/ip_address.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/sigslot.h"

struct ifaddrs;

namespace rtc {

class Thread;

// "eth0%192.168.1.0/24": what identifies a network across enumerations.
std::string MakeNetworkKey(const std::string& name, const IPAddress& prefix, int prefix_length);

// Adapter kind from the interface name alone (Linux names; "lo", "eth", "wlan", "tun", "rmnet", ...).
AdapterType GetAdapterTypeFromName(const std::string& name);

class Network {
 public:
  Network(const std::string& name, const std::string& description, const IPAddress& prefix, int prefix_length,
          AdapterType type = ADAPTER_TYPE_UNKNOWN);
  ~Network();

  const std::string& name() const { return name_; }
  const std::string& description() const { return description_; }
  const IPAddress& prefix() const { return prefix_; }
  int prefix_length() const { return prefix_length_; }
  std::string key() const { return MakeNetworkKey(name_, prefix_, prefix_length_); }

  // Small number, stable for the manager's life; carried in PacketInfo::network_id.
  uint16_t id() const { return id_; }
  void set_id(uint16_t id) { id_ = id; }

  AdapterType type() const { return type_; }
  void set_type(AdapterType type) { type_ = type; }
  bool IsVpn() const { return type_ == ADAPTER_TYPE_VPN; }
  bool IsCellular() const { return type_ == ADAPTER_TYPE_CELLULAR; }
  // Relative cost of using this network for media (lower is better).
  uint16_t GetCost() const;

  int scope_id() const { return scope_id_; }
  void set_scope_id(int id) { scope_id_ = id; }
  bool ignored() const { return ignored_; }
  void set_ignored(bool ignored) { ignored_ = ignored; }
  // False once the network disappeared from the host; the object stays valid for holders of pointers.
  bool active() const { return active_; }
  void set_active(bool active) { active_ = active; }

  const std::vector<IPAddress>& GetIPs() const { return ips_; }
  void AddIP(const IPAddress& ip) { ips_.push_back(ip); }
  // Replaces the addresses; true when they differ from the old ones.
  bool SetIPs(const std::vector<IPAddress>& ips);
  void ClearIPs() { ips_.clear(); }
  // The address to bind to: the first v4 address, or for v6 the first global (non-link-local, non-ULA)
  // address, falling back to the first one. Nil without addresses.
  IPAddress GetBestIP() const;

  // "Net[eth0:192.168.1.0/24:Ethernet:id=1]".
  std::string ToString() const;

 private:
  std::string name_;
  std::string description_;
  IPAddress prefix_;
  int prefix_length_;
  uint16_t id_ = 0;
  AdapterType type_;
  int scope_id_ = 0;
  bool ignored_ = false;
  bool active_ = true;
  std::vector<IPAddress> ips_;
};

// The radio signal of the host's networks, as the platform reports it; the defaults mean not known.
struct NetworkSignalInfo {
  int32_t cellular_signal = -1;
  std::string cellular_name = "unknow";
  int32_t wifi_signal = -1;
  std::string wifi_name = "unknow";
};

// What the platform tells of its networks beyond their addresses.
class NetworkMonitorInterface {
 public:
  virtual ~NetworkMonitorInterface() = default;
  virtual NetworkSignalInfo GetNetworkSignalInfo() = 0;
};

class NetworkManager {
 public:
  using NetworkList = std::vector<Network*>;

  NetworkManager();
  virtual ~NetworkManager();

  // The list changed (also sent once after the first enumeration following StartUpdating).
  sigslot::signal0<> SignalNetworksChanged;
  // Enumeration failed.
  sigslot::signal0<> SignalError;

  virtual void Initialize() {}
  // Start and stop keeping the list current; calls nest (each Start needs a Stop).
  virtual void StartUpdating() = 0;
  virtual void StopUpdating() = 0;
  // The current networks (not ignored); owned by the manager and valid for its life.
  virtual void GetNetworks(NetworkList* networks) const = 0;

  // Null when the platform gives none. Not owned; must outlive the manager's users.
  NetworkMonitorInterface* network_monitor() const { return network_monitor_; }
  void set_network_monitor(NetworkMonitorInterface* monitor) { network_monitor_ = monitor; }

 private:
  NetworkMonitorInterface* network_monitor_ = nullptr;
};

// Keeps the networks across enumerations: a network seen again keeps its object and id.
class NetworkManagerBase : public NetworkManager {
 public:
  NetworkManagerBase();
  ~NetworkManagerBase() override;

  void GetNetworks(NetworkList* networks) const override;

 protected:
  // Takes the new list; `changed` tells whether networks or their addresses differ from the current list.
  void MergeNetworkList(std::vector<std::unique_ptr<Network>> new_networks, bool* changed);

 private:
  NetworkList networks_;
  std::map<std::string, std::unique_ptr<Network>> networks_map_;
  uint16_t next_available_network_id_ = 1;
};

// Enumerates the interfaces with getifaddrs on the thread that called StartUpdating, then every 2 s.
// Loopback interfaces are left out unless set_allow_loopback(true) (tests and the local service use it).
class BasicNetworkManager : public NetworkManagerBase, public MessageHandler, public sigslot::has_slots<> {
 public:
  static constexpr int kNetworksUpdateIntervalMs = 2000;

  BasicNetworkManager();
  ~BasicNetworkManager() override;

  void StartUpdating() override;
  void StopUpdating() override;
  // Posts one refresh to the manager's thread (the current thread before StartUpdating).
  void UpdateOnce();

  void set_allow_loopback(bool allow) { allow_loopback_ = allow; }
  bool allow_loopback() const { return allow_loopback_; }
  // Interface names never used.
  void set_network_ignore_list(const std::vector<std::string>& list) { network_ignore_list_ = list; }
  bool started() const { return start_count_ > 0; }

  void OnMessage(Message* msg) override;

  // Builds networks from an interface list. Ignored ones are included (marked ignored) when asked.
  void ConvertIfAddrs(const struct ifaddrs* interfaces, bool include_ignored,
                      std::vector<std::unique_ptr<Network>>* networks) const;

 protected:
  // False when the system could not list its interfaces.
  virtual bool CreateNetworks(bool include_ignored, std::vector<std::unique_ptr<Network>>* networks) const;
  bool IsIgnoredNetwork(const Network& network) const;
  // The adapter kind of interface `name` (sysfs knows wireless devices; otherwise the name decides).
  virtual AdapterType GetAdapterType(const std::string& name, unsigned int flags) const;

 private:
  void UpdateNetworksOnce();

  Thread* thread_ = nullptr;
  int start_count_ = 0;
  bool sent_first_update_ = false;
  bool allow_loopback_ = false;
  std::vector<std::string> network_ignore_list_;
};

}  // namespace rtc

#endif  // RTC_BASE_NETWORK_H_
