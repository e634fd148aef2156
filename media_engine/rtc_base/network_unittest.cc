/*
 * Checks how interface lists become networks, how those persist across merges, and how the manager
 * signals from its thread. The list tests need no thread: FakeIfAddrs builds a linked ifaddrs
 * list, and TestNetworkManager::Merge sends it through ConvertIfAddrs and MergeNetworkList
 * directly. The last two tests enumerate the real host on a started Thread, touching the manager
 * through Invoke and waiting on NetworksChangedCounter's event for the signals.
 */
#include "rtc_base/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// Builds a fake getifaddrs() list.
class FakeIfAddrs {
 public:
  // A null `ip` or `mask` leaves that pointer null in the entry, which exercises the converter's
  // null checks.
  void Add(const char* name, const char* ip, const char* mask, unsigned flags = IFF_UP | IFF_RUNNING) {
    names_.emplace_back(name);
    Item& item = items_.emplace_back();
    // Zeroing leaves ports and scope ids at 0, since Fill sets just the family and address.
    memset(&item, 0, sizeof(item));
    Fill(ip, &item.addr);
    Fill(mask, &item.mask);
    item.ifa.ifa_name = const_cast<char*>(names_.back().c_str());
    item.ifa.ifa_flags = flags;
    item.ifa.ifa_addr = ip ? reinterpret_cast<sockaddr*>(&item.addr) : nullptr;
    item.ifa.ifa_netmask = mask ? reinterpret_cast<sockaddr*>(&item.mask) : nullptr;
  }
  const ifaddrs* head() {
    // Linking here rather than in Add lets a test add entries after a call. Writing `i + 1 <
    // size()` also copes with an empty list, where `size() - 1` would wrap. The nodes belong to
    // this object and must not be passed to freeifaddrs.
    for (size_t i = 0; i + 1 < items_.size(); ++i) items_[i].ifa.ifa_next = &items_[i + 1].ifa;
    if (!items_.empty()) items_.back().ifa.ifa_next = nullptr;
    return items_.empty() ? nullptr : &items_.front().ifa;
  }

 private:
  struct Item {
    ifaddrs ifa;
    sockaddr_storage addr;
    sockaddr_storage mask;
  };
  static void Fill(const char* text, sockaddr_storage* out) {
    if (!text) return;
    IPAddress ip;
    // A failed ASSERT returns from Fill alone; Add carries on with a zeroed address, and the test
    // is marked failed.
    ASSERT_TRUE(IPFromString(text, &ip)) << text;
    SocketAddressLike(ip, out);
  }
  static void SocketAddressLike(const IPAddress& ip, sockaddr_storage* out) {
    if (ip.family() == AF_INET) {
      sockaddr_in* s = reinterpret_cast<sockaddr_in*>(out);
      s->sin_family = AF_INET;
      s->sin_addr = ip.ipv4_address();
    } else {
      sockaddr_in6* s = reinterpret_cast<sockaddr_in6*>(out);
      s->sin6_family = AF_INET6;
      s->sin6_addr = ip.ipv6_address();
    }
  }
  // Deques, because emplace_back leaves existing elements in place. The entries point into names_
  // and into their own Item, and a growing vector would move both.
  std::deque<std::string> names_;
  std::deque<Item> items_;
};

// Adapter kinds from names only, so results do not depend on the host's sysfs.
class TestNetworkManager : public BasicNetworkManager {
 public:
  AdapterType GetAdapterType(const std::string& name, unsigned int flags) const override {
    if (flags & IFF_LOOPBACK) return ADAPTER_TYPE_LOOPBACK;
    return GetAdapterTypeFromName(name);
  }
  // Follows the same steps as UpdateNetworksOnce, ignored networks included, but on the calling
  // thread and without signals.
  void Merge(const ifaddrs* list, bool* changed) {
    std::vector<std::unique_ptr<Network>> networks;
    ConvertIfAddrs(list, true, &networks);
    MergeNetworkList(std::move(networks), changed);
  }
};

TEST(NetworkTest, ConvertsInterfacesIntoNetworks) {
  FakeIfAddrs ifs;
  ifs.Add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_RUNNING | IFF_LOOPBACK);
  ifs.Add("eth0", "192.168.1.77", "255.255.255.0");
  ifs.Add("eth0", "192.168.1.78", "255.255.255.0");  // same prefix: one network, two addresses
  ifs.Add("eth0", "fe80::1", "ffff:ffff:ffff:ffff::");  // link-local v6: skipped
  ifs.Add("eth0", "2001:db8:1:2::5", "ffff:ffff:ffff:ffff::");
  ifs.Add("wlan0", "10.0.0.9", "255.255.0.0");
  ifs.Add("tun0", "10.8.0.2", "255.255.255.255");
  ifs.Add("rmnet0", "100.64.1.2", "255.192.0.0");
  ifs.Add("eth1", "172.16.0.1", "255.255.0.0", IFF_UP);  // not running
  ifs.Add("eth2", "172.17.0.1", nullptr);                 // no netmask
  ifs.Add("eth3", nullptr, "255.255.0.0");                // no address
  ifs.Add("eth4", "172.18.0.1", "255.0.255.0");           // broken mask
  ifs.Add("vmnet1", "192.168.100.1", "255.255.255.0");    // VM host adapter

  // Rows stand in the order GetNetworks must give: Ethernet (v4 before v6), Wi-Fi, cellular, VPN.
  // That differs from the order of adding, where tun0 precedes rmnet0. "lo" and "vmnet1" are
  // merged but ignored, so they have no row.
  struct Expect {
    const char* key;
    AdapterType type;
    size_t ips;
    const char* best;
  } expected[] = {
      {"eth0%192.168.1.0/24", ADAPTER_TYPE_ETHERNET, 2, "192.168.1.77"},
      {"eth0%2001:db8:1:2::/64", ADAPTER_TYPE_ETHERNET, 1, "2001:db8:1:2::5"},
      {"wlan0%10.0.0.0/16", ADAPTER_TYPE_WIFI, 1, "10.0.0.9"},
      {"rmnet0%100.64.0.0/10", ADAPTER_TYPE_CELLULAR, 1, "100.64.1.2"},
      {"tun0%10.8.0.2/32", ADAPTER_TYPE_VPN, 1, "10.8.0.2"},
  };

  TestNetworkManager manager;
  bool changed = false;
  manager.Merge(ifs.head(), &changed);
  EXPECT_TRUE(changed);
  NetworkManager::NetworkList list;
  manager.GetNetworks(&list);
  // Fatal, because the loop below indexes both lists by the same counter.
  ASSERT_EQ(std::size(expected), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(expected[i].key, list[i]->key()) << i;
    EXPECT_EQ(expected[i].type, list[i]->type()) << list[i]->key();
    EXPECT_EQ(expected[i].ips, list[i]->GetIPs().size()) << list[i]->key();
    EXPECT_EQ(expected[i].best, list[i]->GetBestIP().ToString()) << list[i]->key();
    EXPECT_GT(list[i]->id(), 0);
  }

  // With loopback allowed, the loopback network appears too.
  TestNetworkManager with_loopback;
  // Both settings must come before Merge, since ConvertIfAddrs decides then what is ignored.
  with_loopback.set_allow_loopback(true);
  with_loopback.set_network_ignore_list({"wlan0"});
  with_loopback.Merge(ifs.head(), &changed);
  with_loopback.GetNetworks(&list);
  bool has_lo = false, has_wlan = false;
  for (Network* n : list) {
    has_lo |= n->type() == ADAPTER_TYPE_LOOPBACK && n->GetBestIP().ToString() == "127.0.0.1";
    has_wlan |= n->name() == "wlan0";
  }
  EXPECT_TRUE(has_lo);
  EXPECT_FALSE(has_wlan);
}

TEST(NetworkTest, MergeKeepsObjectsAndIdsAndReportsChanges) {
  TestNetworkManager manager;
  bool changed = false;
  FakeIfAddrs first;
  first.Add("eth0", "192.168.1.77", "255.255.255.0");
  first.Add("wlan0", "10.0.0.9", "255.255.0.0");
  manager.Merge(first.head(), &changed);
  ASSERT_TRUE(changed);
  NetworkManager::NetworkList list;
  manager.GetNetworks(&list);
  ASSERT_EQ(2u, list.size());
  // Ethernet outranks Wi-Fi, so the positions are known. The pointers are kept to check object
  // identity after later merges.
  Network* eth = list[0];
  Network* wlan = list[1];
  uint16_t eth_id = eth->id();

  // Same keys, same addresses and both networks still active, so nothing counts as a change.
  manager.Merge(first.head(), &changed);
  EXPECT_FALSE(changed);

  FakeIfAddrs second;  // eth0 renumbered within its prefix, wlan0 gone
  second.Add("eth0", "192.168.1.80", "255.255.255.0");
  manager.Merge(second.head(), &changed);
  // Two causes set the flag here, the new eth0 address and the loss of wlan0; the checks below
  // tell them apart.
  EXPECT_TRUE(changed);
  manager.GetNetworks(&list);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(eth, list[0]);
  EXPECT_EQ(eth_id, eth->id());
  EXPECT_EQ("192.168.1.80", eth->GetBestIP().ToString());
  EXPECT_FALSE(wlan->active());  // still a valid object for whoever holds it

  manager.Merge(first.head(), &changed);  // wlan0 is back: same object
  EXPECT_TRUE(changed);
  manager.GetNetworks(&list);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(wlan, list[1]);
  EXPECT_TRUE(wlan->active());
}

TEST(NetworkTest, BestIpPrefersGlobalV6) {
  IPAddress prefix;
  ASSERT_TRUE(IPFromString("2001:db8::", &prefix));
  Network n("eth0", "eth0", prefix, 64, ADAPTER_TYPE_ETHERNET);
  EXPECT_TRUE(n.GetBestIP().IsNil());
  IPAddress ula, global;
  ASSERT_TRUE(IPFromString("fd00::1", &ula));
  ASSERT_TRUE(IPFromString("2001:db8::1", &global));
  n.AddIP(ula);
  // fd00::1 is a unique local address, which the search skips, so this result comes from the
  // fallback to the first one.
  EXPECT_EQ(ula, n.GetBestIP());
  n.AddIP(global);
  // The global address wins although it was added second.
  EXPECT_EQ(global, n.GetBestIP());
  // The id is 0 because MergeNetworkList assigns ids and this network did not pass through it.
  EXPECT_EQ("Net[eth0:2001:db8:0:x:x:x:x:x/64:Ethernet:id=0]", n.ToString());
  EXPECT_EQ("Cellular", AdapterTypeToString(ADAPTER_TYPE_CELLULAR));
}

// OnChanged runs on the network thread. The test reads `count` there too, through Invoke, and uses
// the event to wait from its own thread.
class NetworksChangedCounter : public sigslot::has_slots<> {
 public:
  void OnChanged() {
    ++count;
    changed.Set();
  }
  int count = 0;
  Event changed;
};

TEST(BasicNetworkManagerTest, EnumeratesTheHostOnItsThread) {
  std::unique_ptr<Thread> net = Thread::CreateWithSocketServer();
  ASSERT_TRUE(net->Start());
  // Declared after the thread, so it is destroyed first, while the Thread object it points to
  // still exists.
  BasicNetworkManager manager;
  manager.set_allow_loopback(true);
  NetworksChangedCounter counter;
  net->Invoke<void>(RTC_FROM_HERE, [&] {
    // Connecting before the start ensures the first signal is not missed. Calling from this thread
    // makes it the manager's thread.
    manager.SignalNetworksChanged.connect(&counter, &NetworksChangedCounter::OnChanged);
    manager.StartUpdating();
  });
  ASSERT_TRUE(counter.changed.Wait(5000));
  // A later starter hears of the current list too.
  net->Invoke<void>(RTC_FROM_HERE, [&] { manager.StartUpdating(); });
  // Needs the event to reset after a successful wait; otherwise the first signal would satisfy
  // this one too.
  ASSERT_TRUE(counter.changed.Wait(5000));
  net->Invoke<void>(RTC_FROM_HERE, [&] {
    NetworkManager::NetworkList list;
    manager.GetNetworks(&list);
    // Relies on the host having a running loopback interface with an address.
    bool loopback = false;
    for (Network* n : list) loopback |= IPIsLoopback(n->GetBestIP()) && n->type() == ADAPTER_TYPE_LOOPBACK;
    EXPECT_TRUE(loopback);
    // One signal from the first enumeration and one posted for the second starter.
    EXPECT_EQ(2, counter.count);
    // Nothing changed: an explicit refresh stays silent.
    manager.UpdateOnce();
  });
  // UpdateOnce just posts, so the refresh runs after the lambda returns; the wait gives it time to
  // signal wrongly.
  EXPECT_FALSE(counter.changed.Wait(100));
  net->Invoke<void>(RTC_FROM_HERE, [&] {
    // Two stops match the two starts: the first leaves the count at 1, the second reaches 0 and
    // clears the pending refresh.
    manager.StopUpdating();
    manager.StopUpdating();
    EXPECT_FALSE(manager.started());
    manager.SignalNetworksChanged.disconnect(&counter);
  });
  net->Stop();
}

TEST(BasicNetworkManagerTest, LoopbackIsLeftOutByDefault) {
  std::unique_ptr<Thread> net = Thread::CreateWithSocketServer();
  ASSERT_TRUE(net->Start());
  BasicNetworkManager manager;
  NetworksChangedCounter counter;
  net->Invoke<void>(RTC_FROM_HERE, [&] {
    manager.SignalNetworksChanged.connect(&counter, &NetworksChangedCounter::OnChanged);
    manager.StartUpdating();
  });
  // Succeeds even on a host with nothing but loopback, because the first enumeration signals for
  // an empty list too.
  ASSERT_TRUE(counter.changed.Wait(5000));
  net->Invoke<void>(RTC_FROM_HERE, [&] {
    NetworkManager::NetworkList list;
    manager.GetNetworks(&list);
    // An empty list passes as well; the point is that no loopback network gets through.
    for (Network* n : list) EXPECT_NE(ADAPTER_TYPE_LOOPBACK, n->type()) << n->ToString();
    manager.StopUpdating();
    manager.SignalNetworksChanged.disconnect(&counter);
  });
  net->Stop();
}

}  // namespace
}  // namespace rtc
