// What a sysfs tree says about its IIO devices: who each one is (the names
// it can be found by) and which input channels it has, named as the kernel's
// IIO core names their attributes.
#pragma once
#include <string>
#include <vector>

namespace tivand {

// The names a device can be known by.
struct IioIdentity {
  std::string node;         // iio:device3: its number, which a rebind may change
  std::string name;         // the driver's name for the chip: ads1015, mcp3008, 1-0068
  std::string label;        // the device tree's label, if any
  std::string bus_device;   // the device above iio:deviceN: spi0.0, 1-0048, 48003000.adc
  std::string device_path;  // that device's folder under the root's devices/
  std::string of_node;      // its device-tree node: /soc/spi@7e204000/mcp3008@0
  // "iio:device0 (mcp3008 on spi0.0)"
  std::string describe() const;
};

// The identity of the device at SYSFS/bus/iio/devices/NODE.
IioIdentity read_identity(const std::string& sysfs, const std::string& node);

// The IIO devices under SYSFS/bus/iio/devices, in the order of their numbers.
std::vector<IioIdentity> list_iio_devices(const std::string& sysfs);

// Whether `query` names the device: its node, bus device, device-tree node,
// label or name.
bool answers_to(const IioIdentity& id, const std::string& query);

// How a device is recognised again after it went: by the identity the user
// named it by when that is its label or device-tree node, else by its bus
// device (where it sits on its bus), else by what it has; always with its name.
struct IioKey {
  enum Kind { kBusDevice, kOfNode, kLabel, kName } kind = kName;
  std::string value, name;
  bool matches(const IioIdentity& id) const;
  std::string describe() const;  // "bus device spi0.0"
};
IioKey key_for(const IioIdentity& id, const std::string& query);

// One input channel, as its attributes name it: in_voltage0_raw is voltage
// 0, in_voltage0-voltage1_raw the difference of 0 and 1, in_voltage0_vccint_raw
// voltage 0 with the extended name vccint, in_voltage_raw and in_temp_raw
// the one channel of their type a driver gives no number.
struct IioChannelId {
  std::string type;  // voltage, current, power, temp, ...
  int index = 0;     // -1: the channel has none
  int index2 = -1;   // the second input of a differential channel, else -1
  std::string ext;   // extended name, else empty
  bool differential() const { return index2 >= 0; }
  bool indexed() const { return index >= 0; }
  // An input of the chip a whole device gives: a voltage, not a diagnostic
  // one (an input shorted to itself: ad7192's voltage2_shorted, ad7793's
  // voltage0-voltage0_shorted).
  bool is_input() const;
  std::string text() const;  // voltage0, voltage0-voltage1, voltage0_vccint, temp
  // The attribute's name for one kind of value (raw, input, scale, ...), as
  // the channel's own.
  std::string attr(const std::string& info) const { return "in_" + text() + "_" + info; }
  // The names the kernel gives a value of the channel in the order they
  // apply: its own, shared by its type (in_voltage_scale, or
  // in_voltage-voltage_scale for a differential channel), by its direction
  // (in_scale), by all channels (scale).
  std::vector<std::string> attr_forms(const std::string& info) const;
};

// A channel name as a source gives it: "voltage3", "voltage0-voltage1",
// "voltage0_vccint", "current3", "voltage", "temp"; a type of the kernel's
// (so that "madc" of a device-tree node is no channel).
bool parse_channel_id(const std::string& text, IioChannelId* id);

// An input channel a device has, and whether it gives raw counts
// (in_X_raw) or processed values only (in_X_input, milli-units: mV).
struct IioChannel {
  IioChannelId id;
  bool processed = false;
};

// The input channels in the folder of a device, in the order of type,
// number, second number, extended name.
std::vector<IioChannel> list_channels(const std::string& node_dir);

}  // namespace tivand
