// Small fake sysfs trees in a temporary folder, laid out as the kernel lays
// out its IIO devices: each device's folder under devices/, below the bus
// device it belongs to (spi0.0, 1-0048, 12d10000.adc), linked from
// bus/iio/devices/iio:deviceN, with its of_node link into
// firmware/devicetree/base, subsystem link, name, label where the device
// tree gives one, scan_elements/, buffer0/ and events/ where the driver has
// a buffer and events; and the attributes of the chips' own drivers
// (ti-ads1015, mcp320x, mcp3422, ina2xx-adc, exynos_adc, stm32-adc,
// xilinx-xadc, twl4030-madc) under the names those drivers give them.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace iio_fixture {

// Where a chip sits: its bus device's path under devices/, its device-tree
// node, the name its driver gives it and the device tree's label.
struct Chip {
  std::string bus_path, of_node, name, label;
};

class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/tivan-iio-XXXXXX";
    if (mkdtemp(tmpl)) root_ = tmpl;
    std::filesystem::create_directories(devices());
    std::filesystem::create_directories(root_ + "/firmware/devicetree/base");
  }
  ~Tree() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string devices() const { return root_ + "/bus/iio/devices"; }
  // The device's folder as bus/iio/devices shows it (through its link).
  std::string node_dir(int n) const { return devices() + "/iio:device" + std::to_string(n); }

  // Writes (or overwrites in place) one attribute of device n.
  void write(int n, const std::string& file, const std::string& text) const {
    put(node_dir(n) + "/" + file, text);
  }
  void remove(int n, const std::string& file) const {
    std::filesystem::remove(node_dir(n) + "/" + file);
  }
  // Puts a FIFO in place of one of device n's files.
  void make_fifo(int n, const std::string& file) const {
    remove(n, file);
    mkfifo((node_dir(n) + "/" + file).c_str(), 0600);
  }
  // The driver unbound: the device's folder and its link go.
  void remove_device(int n) const {
    std::error_code ec;
    const std::string link = node_dir(n);
    const auto real = std::filesystem::canonical(link, ec);
    if (!ec) std::filesystem::remove_all(real, ec);
    std::filesystem::remove_all(link, ec);
  }
  void set_raw(int n, const std::string& channel, long long raw) const {
    write(n, "in_" + channel + "_raw", std::to_string(raw) + "\n");
  }

  // A device as its IIO core registers it, with nothing but its identity.
  void add_device(int n, const Chip& chip) const {
    const std::string node = "iio:device" + std::to_string(n);
    const std::string dir = root_ + "/devices/" + chip.bus_path + "/" + node;
    std::filesystem::create_directories(dir + "/power");
    std::filesystem::create_symlink(relative_to(dir, devices()), node_dir(n));
    if (!chip.of_node.empty()) {
      const std::string of = root_ + "/firmware/devicetree/base" + chip.of_node;
      std::filesystem::create_directories(of);
      put(of + "/name", chip.of_node.substr(chip.of_node.rfind('/') + 1) + "\n");
      std::filesystem::create_symlink(relative_to(of, dir), dir + "/of_node");
    }
    std::filesystem::create_symlink(relative_to(root_ + "/bus/iio", dir), dir + "/subsystem");
    put(dir + "/name", chip.name + "\n");
    if (!chip.label.empty()) put(dir + "/label", chip.label + "\n");
    put(dir + "/dev", "250:" + std::to_string(n) + "\n");
    put(dir + "/uevent",
        "MAJOR=250\nMINOR=" + std::to_string(n) + "\nDEVNAME=" + node + "\nDEVTYPE=iio_device\n");
  }

  // A triggered buffer: scan elements (in scan_elements/ and buffer0/) for
  // the channels and a timestamp, and the buffer's own attributes.
  void add_buffer(int n, const std::vector<std::string>& channels, const std::string& type) const {
    int index = 0;
    for (const std::string& ch : channels) scan_element(n, "in_" + ch, type, index++);
    scan_element(n, "in_timestamp", "le:s64/64>>0", index);
    for (const char* dir : {"buffer", "buffer0"}) {
      write(n, std::string(dir) + "/enable", "0\n");
      write(n, std::string(dir) + "/length", "2\n");
      write(n, std::string(dir) + "/watermark", "1\n");
    }
    write(n, "current_timestamp_clock", "realtime\n");
  }

  // ti-ads1015 with an ADS1115 (the driver names every chip it drives
  // ads1015) at I2C address 0x48 of bus 1: single-ended voltage0-3 and the
  // differential 0-1, 0-3, 1-3, 2-3, each its own scale (the PGA: 4.096 V
  // here, 2.048 V on voltage2) and sampling frequency, s16 scan elements,
  // threshold events.
  void add_ads1115(int n, const std::string& label = "", const std::string& address = "48") const {
    add_device(n, {"platform/soc/fe804000.i2c/i2c-1/1-00" + address,
                   "/soc/i2c@7e804000/ads1115@" + address, "ads1015", label});
    const std::vector<std::string> channels = {
        "voltage0-voltage1", "voltage0-voltage3", "voltage1-voltage3", "voltage2-voltage3",
        "voltage0",          "voltage1",          "voltage2",          "voltage3"};
    for (const std::string& c : channels) {
      set_raw(n, c, 0);
      write(n, "in_" + c + "_scale", "0.125000000\n");
      write(n, "in_" + c + "_scale_available",
            "0.187500000 0.125000000 0.062500000 0.031250000 0.015625000 0.007812500\n");
      write(n, "in_" + c + "_sampling_frequency", "128\n");
      write(n, "in_" + c + "_sampling_frequency_available", "8 16 32 64 128 250 475 860\n");
      write(n, "events/in_" + c + "_thresh_either_en", "0\n");
      write(n, "events/in_" + c + "_thresh_rising_value", "32767\n");
    }
    write(n, "in_voltage2_scale", "0.062500000\n");
    add_buffer(n, channels, "le:s16/16>>0");
  }

  // mcp320x with an MCP3008 on SPI0 chip select `cs` (no label: the
  // overlay gives none): voltage0-7 and the pairs 0-1, 1-0, 2-3, ..., the
  // scale shared by type (3.3 V over 10 bits), no buffer.
  void add_mcp3008(int n, int cs = 0) const {
    const std::string c = std::to_string(cs);
    add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0." + c,
                   "/soc/spi@7e204000/mcp3008@" + c, "mcp3008", ""});
    for (int i = 0; i < 8; ++i) set_raw(n, "voltage" + std::to_string(i), 0);
    for (int i = 0; i < 8; i += 2) {
      const std::string a = "voltage" + std::to_string(i), b = "voltage" + std::to_string(i + 1);
      set_raw(n, a + "-" + b, 0);
      set_raw(n, b + "-" + a, 0);
    }
    write(n, "in_voltage_scale", "3.222656250\n");
    write(n, "in_voltage-voltage_scale", "3.222656250\n");
  }

  // mcp320x with an MCP3301: one differential input, signed 13 bits.
  void add_mcp3301(int n, int cs = 0) const {
    const std::string c = std::to_string(cs);
    add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0." + c,
                   "/soc/spi@7e204000/mcp3301@" + c, "mcp3301", ""});
    set_raw(n, "voltage0-voltage1", 0);
    write(n, "in_voltage-voltage_scale", "0.805664062\n");
  }

  // mcp3422 with an MCP3424 at 0x68 of bus 1: the driver names it by its
  // I2C device (1-0068); voltage0-3, a scale (PGA) of each channel's own,
  // the sampling frequency (resolution: 240 SPS is 12 bits) shared, no
  // buffer. (Its scales are in volts where IIO has millivolts.)
  void add_mcp3424(int n) const {
    add_device(n, {"platform/soc/fe804000.i2c/i2c-1/1-0068", "/soc/i2c@7e804000/mcp3424@68",
                   "1-0068", ""});
    for (int i = 0; i < 4; ++i) {
      const std::string c = "voltage" + std::to_string(i);
      set_raw(n, c, 0);
      write(n, "in_" + c + "_scale", "0.001000000\n");
    }
    write(n, "in_voltage_sampling_frequency", "240\n");
    write(n, "in_voltage_scale_available", "0.001000000 0.000500000 0.000250000 0.000125000\n");
    write(n, "sampling_frequency_available", "240 60 15 3\n");
  }

  // ina2xx-adc with an INA219 at 0x40 of bus 1: shunt voltage0 (signed,
  // typed u16 by its driver), bus voltage1, power2, current3, each its own
  // scale; a buffer.
  void add_ina219(int n) const {
    add_device(
        n, {"platform/soc/fe804000.i2c/i2c-1/1-0040", "/soc/i2c@7e804000/ina219@40", "ina219", ""});
    const char* scales[][2] = {
        {"voltage0", "0.010000000"}, {"voltage1", "4"}, {"power2", "20"}, {"current3", "1"}};
    std::vector<std::string> channels;
    for (auto& s : scales) {
      set_raw(n, s[0], 0);
      write(n, std::string("in_") + s[0] + "_scale", std::string(s[1]) + "\n");
      channels.push_back(s[0]);
    }
    write(n, "in_voltage0_integration_time", "0.000532\n");
    write(n, "in_voltage1_integration_time", "0.000532\n");
    write(n, "in_allow_async_readout", "0\n");
    write(n, "in_shunt_resistor", "10000\n");
    add_buffer(n, channels, "le:u16/16>>0");
  }

  // exynos_adc: named after its platform device; voltage0-9, one scale
  // shared by all channels, no type.
  void add_exynos(int n) const {
    add_device(n, {"platform/soc/12d10000.adc", "/soc/adc@12d10000", "12d10000.adc", ""});
    for (int i = 0; i < 10; ++i) set_raw(n, "voltage" + std::to_string(i), 0);
    write(n, "scale", "0.439453125\n");
  }

  // stm32-adc: one ADC of the core at 48003000, named after its platform
  // device; 18 inputs voltage0-17 with scale and offset shared by type, u12
  // scan elements, and the internal vrefint (voltage19) also processed, in mV.
  void add_stm32(int n) const {
    add_device(n, {"platform/soc/48003000.adc/48003000.adc:adc@0", "/soc/adc@48003000/adc@0",
                   "48003000.adc:adc@0", ""});
    std::vector<std::string> channels;
    for (int i = 0; i < 18; ++i) channels.push_back("voltage" + std::to_string(i));
    channels.push_back("voltage19");
    for (auto& c : channels) set_raw(n, c, 0);
    write(n, "in_voltage19_input", "1210\n");
    write(n, "in_voltage19_label", "vrefint\n");
    write(n, "in_voltage_scale", "0.805664062\n");
    write(n, "in_voltage_offset", "0\n");
    add_buffer(n, channels, "le:u12/16>>0");
  }

  // xilinx-xadc: the supplies as voltage0_vccint ... voltage7_vrefn
  // (extended names), voltage8 (VP/VN), the auxiliary inputs voltage9-24,
  // temp0; each its own scale; u12 scan elements.
  void add_xadc(int n) const {
    add_device(n, {"platform/amba/f8007100.adc", "/amba/adc@f8007100", "xadc", ""});
    const char* supplies[] = {"vccint",  "vccaux",  "vccbram", "vccpint",
                              "vccpaux", "vccoddr", "vrefp",   "vrefn"};
    std::vector<std::string> channels = {"temp0"};
    for (int i = 0; i < 8; ++i)
      channels.push_back("voltage" + std::to_string(i) + "_" + supplies[i]);
    for (int i = 8; i < 25; ++i) channels.push_back("voltage" + std::to_string(i));
    for (auto& c : channels) {
      set_raw(n, c, 0);
      write(n, "in_" + c + "_scale",
            c.find('_') != std::string::npos ? "0.732421875\n" : "0.244140625\n");
    }
    write(n, "in_temp0_offset", "-2219\n");
    write(n, "in_temp0_scale", "123.040771484\n");
    add_buffer(n, channels, "le:u12/16>>4");
  }

  // twl4030-madc: values averaged by the chip (in_voltageY_mean_raw) and
  // processed (in_voltageY_input, mV); no plain raw values.
  void add_twl4030(int n) const {
    add_device(n, {"platform/68000000.ocp/48070000.i2c/i2c-0/0-0048/48070000.i2c:twl@48:madc",
                   "/ocp@68000000/i2c@48070000/twl@48/madc", "48070000.i2c:twl@48:madc", ""});
    for (int i : {0, 2, 3, 4, 5, 6, 7}) {
      const std::string c = "in_voltage" + std::to_string(i);
      write(n, c + "_mean_raw", "0\n");
      write(n, c + "_input", "0\n");
    }
    write(n, "in_temp1_input", "25\n");
    write(n, "in_current10_input", "0\n");
  }

  // A SoC ADC of no real chip: name soc-adc, voltage0-3, shared scale, u12
  // scan elements shifted by 4.
  void add_soc_adc(int n) const {
    add_device(n, {"platform/soc/1c000000.adc", "", "soc-adc", ""});
    std::vector<std::string> channels;
    for (int c = 0; c < 4; ++c) {
      channels.push_back("voltage" + std::to_string(c));
      set_raw(n, channels.back(), 0);
    }
    write(n, "in_voltage_scale", "0.439453125\n");
    add_buffer(n, channels, "be:u12/16>>4");
  }

 private:
  static void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << text;
  }
  // A link's target from the folder that holds it.
  static std::string relative_to(const std::string& target, const std::string& link_dir) {
    return std::filesystem::path(target).lexically_relative(link_dir).string();
  }
  void scan_element(int n, const std::string& name, const std::string& type, int index) const {
    for (const char* dir : {"scan_elements", "buffer0"}) {
      write(n, std::string(dir) + "/" + name + "_type", type + "\n");
      write(n, std::string(dir) + "/" + name + "_en", "0\n");
      write(n, std::string(dir) + "/" + name + "_index", std::to_string(index) + "\n");
    }
  }

  std::string root_;
};

}  // namespace iio_fixture
