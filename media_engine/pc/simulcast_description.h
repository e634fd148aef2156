// The a=simulcast attribute (RFC 8853): the send and receive layer lists, each a list of alternatives of rids,
// a rid marked paused with "~".
#ifndef PC_SIMULCAST_DESCRIPTION_H_
#define PC_SIMULCAST_DESCRIPTION_H_

#include <string>
#include <vector>

namespace cricket {

struct SimulcastLayer final {
  SimulcastLayer(const std::string& rid, bool is_paused);
  SimulcastLayer(const SimulcastLayer& other) = default;
  SimulcastLayer& operator=(const SimulcastLayer& other) = default;
  bool operator==(const SimulcastLayer& other) const;

  std::string rid;
  bool is_paused;
};

// Layers in order; each layer is one or more alternatives ("a,b;c" is two layers, the first with two).
class SimulcastLayerList final {
 public:
  void AddLayer(const SimulcastLayer& layer) { list_.push_back({layer}); }
  void AddLayerWithAlternatives(const std::vector<SimulcastLayer>& rids);

  const std::vector<SimulcastLayer>& operator[](size_t index) const { return list_[index]; }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  std::vector<std::vector<SimulcastLayer>>::const_iterator begin() const { return list_.begin(); }
  std::vector<std::vector<SimulcastLayer>>::const_iterator end() const { return list_.end(); }
  // Every alternative of every layer, in order.
  std::vector<SimulcastLayer> GetAllLayers() const;

  bool operator==(const SimulcastLayerList& o) const { return list_ == o.list_; }

 private:
  std::vector<std::vector<SimulcastLayer>> list_;
};

class SimulcastDescription final {
 public:
  const SimulcastLayerList& send_layers() const { return send_layers_; }
  SimulcastLayerList& send_layers() { return send_layers_; }
  const SimulcastLayerList& receive_layers() const { return receive_layers_; }
  SimulcastLayerList& receive_layers() { return receive_layers_; }

  bool empty() const { return send_layers_.empty() && receive_layers_.empty(); }
  bool operator==(const SimulcastDescription& o) const {
    return send_layers_ == o.send_layers_ && receive_layers_ == o.receive_layers_;
  }

 private:
  SimulcastLayerList send_layers_;
  SimulcastLayerList receive_layers_;
};

}  // namespace cricket

#endif  // PC_SIMULCAST_DESCRIPTION_H_
