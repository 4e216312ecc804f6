// Small fake sysfs trees in a temporary folder, laid out as the kernel's IIO
// ABI lays out /sys/bus/iio/devices, with the three kinds of chip the card
// meets: a 4-channel 16-bit signed ADC with per-channel scales and
// differential channels, an 8-channel 10-bit ADC with a shared scale and no
// scan elements, and a 12-bit unsigned ADC with scan elements and a shift.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace iio_fixture {

class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/tivan-iio-XXXXXX";
    if (mkdtemp(tmpl)) root_ = tmpl;
    std::filesystem::create_directories(devices());
  }
  ~Tree() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string devices() const { return root_ + "/bus/iio/devices"; }
  std::string node_dir(int n) const { return devices() + "/iio:device" + std::to_string(n); }

  // Writes (or overwrites in place) one attribute of device n.
  void write(int n, const std::string& file, const std::string& text) const {
    std::filesystem::path p = node_dir(n) + "/" + file;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;
  }
  void remove(int n, const std::string& file) const {
    std::filesystem::remove(node_dir(n) + "/" + file);
  }
  void remove_device(int n) const { std::filesystem::remove_all(node_dir(n)); }
  void set_raw(int n, const std::string& channel, long long raw) const {
    write(n, "in_" + channel + "_raw", std::to_string(raw) + "\n");
  }

  // ADS1115-like: name ads1115; single-ended voltage0-3 and the differential
  // pairs 0-1, 0-3, 1-3, 2-3; each channel its own scale (in mV) and type
  // le:s16/16>>0.
  void add_ads1115(int n, const std::string& label = "") const {
    write(n, "name", "ads1115\n");
    if (!label.empty()) write(n, "label", label + "\n");
    const char* channels[] = {"voltage0",          "voltage1",          "voltage2",
                              "voltage3",          "voltage0-voltage1", "voltage0-voltage3",
                              "voltage1-voltage3", "voltage2-voltage3"};
    for (const char* ch : channels) {
      std::string c = ch;
      set_raw(n, c, 0);
      write(n, "in_" + c + "_scale", "0.125000000\n");  // +-4.096 V
      write(n, "scan_elements/in_" + c + "_type", "le:s16/16>>0\n");
      write(n, "scan_elements/in_" + c + "_en", "0\n");
    }
    write(n, "in_voltage2_scale", "0.062500000\n");  // +-2.048 V on this one
  }

  // MCP3008-like: name mcp3008, voltage0-7 and voltage0-voltage1, one shared
  // scale (3.3 V reference, 10 bits), no scan elements.
  void add_mcp3008(int n) const {
    write(n, "name", "mcp3008\n");
    for (int c = 0; c < 8; ++c) set_raw(n, "voltage" + std::to_string(c), 0);
    set_raw(n, "voltage0-voltage1", 0);
    write(n, "in_voltage_scale", "3.225806451\n");
  }

  // A 12-bit unsigned SoC ADC: name soc-adc, voltage0-3, shared scale, scan
  // elements be:u12/16>>4.
  void add_soc_adc(int n) const {
    write(n, "name", "soc-adc\n");
    for (int c = 0; c < 4; ++c) {
      std::string ch = "voltage" + std::to_string(c);
      set_raw(n, ch, 0);
      write(n, "scan_elements/in_" + ch + "_type", "be:u12/16>>4\n");
    }
    write(n, "in_voltage_scale", "0.439453125\n");  // 1.8 V reference
  }

 private:
  std::string root_;
};

}  // namespace iio_fixture
