// More chips for the fake sysfs trees of iio_fixture.h, each under the
// names and in the value formats its kernel driver gives (scales as the IIO
// core prints INT_PLUS_NANO, offsets as integers, scan element types as the
// drivers declare them): sigma-delta ADCs with offset-binary or signed codes,
// channels without a number, temperatures, diagnostic channels.
#pragma once
#include <string>

#include "tests/tivand/iio_fixture.h"

namespace iio_chips {

using iio_fixture::Tree;

// ad7124 (an AD7124-4 on spi0.0): differential inputs from the device tree,
// each its own scale and an offset of -2^23 (bipolar: offset-binary u24
// codes), and the die temperature, unindexed.
inline void add_ad7124(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0.0", "/soc/spi@7e204000/adc@0",
                   "ad7124-4", ""});
  for (const char* c : {"voltage0-voltage1", "voltage2-voltage3"}) {
    t.set_raw(n, c, 8388608);
    t.write(n, std::string("in_") + c + "_scale", "0.000298023\n");
    t.write(n, std::string("in_") + c + "_offset", "-8388608\n");
    t.write(n, std::string("in_") + c + "_sampling_frequency", "9600\n");
  }
  t.set_raw(n, "temp", 8388608);
  t.write(n, "in_temp_scale", "0.004158\n");
  t.write(n, "in_temp_offset", "-8388608\n");
  t.add_buffer(n, {"voltage0-voltage1", "voltage2-voltage3", "temp"}, "be:u24/32>>8");
}

// ad7192 in bipolar mode: AIN1-AIN4 single-ended (pseudo-differential),
// the diagnostic voltage2_shorted (its inputs tied together), the
// temperature; scale and offset -2^23 shared by type.
inline void add_ad7192(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0.1", "/soc/spi@7e204000/adc@1",
                   "ad7192", ""});
  for (const char* c : {"voltage1", "voltage2", "voltage3", "voltage4", "voltage2_shorted"})
    t.set_raw(n, c, 8388608);
  t.set_raw(n, "temp", 0);
  t.write(n, "in_voltage_scale", "0.000298023\n");
  t.write(n, "in_voltage_offset", "-8388608\n");
  t.write(n, "in_voltage_scale_available",
          "0.000298023 0.000149011 0.000074505 0.000037252 0.000018626 0.000009313\n");
  t.write(n, "in_temp_scale", "7.812500000\n");
  t.add_buffer(n, {"voltage1", "voltage2", "voltage3", "voltage4", "voltage2_shorted", "temp"},
               "be:u24/32>>8");
}

// hx711: channel A (voltage0, gain 128 or 64) and B (voltage1, gain 32)
// behind one multiplexer; in_voltage_scale, shared, is the gain of the
// channel read last. u24 codes with an offset of -2^23.
constexpr const char* kHx711ScaleA = "0.000020000\n";
constexpr const char* kHx711ScaleB = "0.000080000\n";
inline void add_hx711(const Tree& t, int n) {
  t.add_device(n, {"platform/weighing-cell", "/weighing-cell", "hx711", ""});
  t.set_raw(n, "voltage0", 8388608);
  t.set_raw(n, "voltage1", 8388608);
  t.write(n, "in_voltage_scale", kHx711ScaleA);
  t.write(n, "in_voltage_offset", "-8388608\n");
  t.write(n, "in_voltage0_scale_available", "0.000020000 0.000040000\n");
  t.write(n, "in_voltage1_scale_available", "0.000080000\n");
  t.add_buffer(n, {"voltage0", "voltage1"}, "le:u24/32>>0");
}

// mcp3911: two differential inputs named voltage0 and voltage1, signed
// 24-bit codes, each its own scale and offset 0.
inline void add_mcp3911(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0.0", "/soc/spi@7e204000/adc@0",
                   "mcp3911", ""});
  for (const char* c : {"voltage0", "voltage1"}) {
    t.set_raw(n, c, 0);
    t.write(n, std::string("in_") + c + "_scale", "0.000143051\n");
    t.write(n, std::string("in_") + c + "_offset", "0\n");
  }
  t.add_buffer(n, {"voltage0", "voltage1"}, "be:s24/32>>8");
}

// ads124s08: 12 inputs, two's-complement codes printed as unsigned 24-bit
// numbers under a u32 type, and no scale.
inline void add_ads124s08(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/fe204000.spi/spi_master/spi0/spi0.0", "/soc/spi@7e204000/adc@0",
                   "ads124s08", ""});
  std::vector<std::string> channels;
  for (int i = 0; i < 12; ++i) {
    channels.push_back("voltage" + std::to_string(i));
    t.set_raw(n, channels.back(), 0);
  }
  t.add_buffer(n, channels, "be:u32/32>>0");
}

// max1363 with a MAX11606 (10 bits): single-ended voltage0-3 (u10) and the
// pairs voltage0-voltage1, voltage2-voltage3 (s10; kernels before the sign
// fix print -1 as 1023), one scale shared by type (so under both names).
inline void add_max11606(const Tree& t, int n) {
  t.add_device(
      n, {"platform/soc/fe804000.i2c/i2c-1/1-0034", "/soc/i2c@7e804000/adc@34", "max11606", ""});
  for (int i = 0; i < 4; ++i) t.set_raw(n, "voltage" + std::to_string(i), 0);
  t.set_raw(n, "voltage0-voltage1", 0);
  t.set_raw(n, "voltage2-voltage3", 0);
  t.write(n, "in_voltage_scale", "2.000000000\n");
  t.write(n, "in_voltage-voltage_scale", "2.000000000\n");
  t.add_buffer(n, {"voltage0", "voltage1", "voltage2", "voltage3"}, "be:u10/16>>0");
  for (const char* d : {"scan_elements", "buffer0"}) {
    t.write(n, std::string(d) + "/in_voltage0-voltage1_type", "be:s10/16>>0\n");
    t.write(n, std::string(d) + "/in_voltage2-voltage3_type", "be:s10/16>>0\n");
  }
}

// ti-adc081c: one input without a number (in_voltage_raw), 8 bits.
inline void add_adc081c(const Tree& t, int n) {
  t.add_device(
      n, {"platform/soc/fe804000.i2c/i2c-1/1-0050", "/soc/i2c@7e804000/adc@50", "adc081c", ""});
  t.set_raw(n, "voltage", 0);
  t.write(n, "in_voltage_scale", "12.890625000\n");
  t.add_buffer(n, {"voltage"}, "be:u8/16>>4");
}

// sun4i-gpadc: voltage0-3 and the SoC's temperature, unindexed, raw with
// its offset and scale (millidegrees a count).
inline void add_sun4i_gpadc(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/1c25000.rtp/sun4i-a10-gpadc-iio", "", "sun4i-a10-gpadc-iio", ""});
  for (int i = 0; i < 4; ++i) t.set_raw(n, "voltage" + std::to_string(i), 0);
  t.write(n, "in_voltage_scale", "0.732421875\n");
  t.set_raw(n, "temp", 0);
  t.write(n, "in_temp_offset", "-1932\n");
  t.write(n, "in_temp_scale", "133\n");
}

// vf610-adc: voltage0-3 and the die temperature, processed only, in
// millidegrees.
inline void add_vf610(const Tree& t, int n) {
  t.add_device(n, {"platform/soc/4003b000.adc", "/soc/adc@4003b000", "4003b000.adc", ""});
  for (int i = 0; i < 4; ++i) t.set_raw(n, "voltage" + std::to_string(i), 0);
  t.write(n, "in_voltage_scale", "0.805664062\n");
  t.write(n, "in_temp_input", "25000\n");
  t.add_buffer(n, {"voltage0", "voltage1", "voltage2", "voltage3"}, "le:u12/16>>0");
}

// at91-sama5d2: single-ended voltage0-3 (u14) and the differential
// voltage0-voltage1 (s14), one scale.
inline void add_at91(const Tree& t, int n) {
  t.add_device(n,
               {"platform/ahb/ahb:apb/fc030000.adc", "/ahb/apb/adc@fc030000", "fc030000.adc", ""});
  for (int i = 0; i < 4; ++i) t.set_raw(n, "voltage" + std::to_string(i), 0);
  t.set_raw(n, "voltage0-voltage1", 0);
  t.write(n, "in_voltage_scale", "0.201416015\n");
  t.write(n, "in_voltage-voltage_scale", "0.201416015\n");
  t.add_buffer(n, {"voltage0", "voltage1", "voltage2", "voltage3"}, "le:u14/16>>0");
  for (const char* d : {"scan_elements", "buffer0"})
    t.write(n, std::string(d) + "/in_voltage0-voltage1_type", "le:s14/16>>0\n");
}

// rockchip-saradc: voltage0-5, u10, one scale.
inline void add_rockchip(const Tree& t, int n) {
  t.add_device(n, {"platform/ff100000.saradc", "/saradc@ff100000", "ff100000.saradc", ""});
  std::vector<std::string> channels;
  for (int i = 0; i < 6; ++i) {
    channels.push_back("voltage" + std::to_string(i));
    t.set_raw(n, channels.back(), 0);
  }
  t.write(n, "in_voltage_scale", "1.757812500\n");
  t.add_buffer(n, channels, "le:u10/16>>0");
}

}  // namespace iio_chips
