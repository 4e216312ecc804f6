// The README's recipes for real ADCs, as written, load on fake trees of the
// chips they name (their GPIO and file triggers checked as options only:
// the machine running the tests has neither).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "tests/tivand/iio_chips.h"
#include "tests/tivand/iio_fixture.h"
#include "tivand/card_options.h"

namespace {

using iio_fixture::Tree;

// The tivand command lines of the README's "Using a real ADC", split into
// words, comments left out.
std::vector<std::vector<std::string>> recipes() {
  std::ifstream in(README_PATH);
  std::vector<std::vector<std::string>> out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## Using a real ADC";
    const size_t at = line.find("tivand --card");
    if (!inside || at == std::string::npos) continue;
    line = line.substr(at);
    if (size_t hash = line.find(" #"); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    out.push_back({args.begin() + 1, args.end()});
  }
  return out;
}

// Boards with the chips the recipes name.
const std::vector<std::function<void(const Tree&)>> kBoards = {
    [](const Tree& t) {  // I2C: an ADS1115, an MCP3424, an INA219
      t.add_ads1115(0);
      t.add_mcp3424(1);
      t.add_ina219(2);
    },
    [](const Tree& t) { t.add_mcp3008(0, 0); },
    [](const Tree& t) {
      t.add_mcp3008(0, 0);
      t.add_mcp3008(1, 1);
    },
    [](const Tree& t) { t.add_mcp3301(0); },
    [](const Tree& t) { t.add_exynos(0); },
    [](const Tree& t) { t.add_stm32(0); },
    [](const Tree& t) { iio_chips::add_ads124s08(t, 0); },
};

// Loads the recipe on the board; the reason when it does not load.
bool loads(const std::vector<std::string>& args, const Tree& tree, std::string* why) {
  tivand::CardOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--foreground") continue;
    if (!tivand::is_card_option(args[i]) || i + 1 == args.size()) {
      *why = "not a card option: " + args[i];
      return false;
    }
    if (!tivand::parse_card_option(args[i], args[i + 1], &o, why)) return false;
    ++i;
  }
  o.trigger_source.reset();
  o.sysfs = tree.root();
  return tivand::make_card(o, why) != nullptr;
}

TEST(ReadmeRecipes, EachLoadsOnABoardOfTheChipsItNames) {
  const auto all = recipes();
  ASSERT_GE(all.size(), 10u) << "the README's recipes were not found";
  for (const auto& args : all) {
    std::string line, reasons;
    for (auto& a : args) line += " " + a;
    bool loaded = false;
    for (auto& board : kBoards) {
      Tree tree;
      board(tree);
      std::string why;
      if (loads(args, tree, &why)) {
        loaded = true;
        break;
      }
      reasons += "\n  " + why;
    }
    EXPECT_TRUE(loaded) << "tivand" << line << reasons;
  }
}

}  // namespace
