#include "modules/discovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulation.h"
#include "modules/analog_input_module.h"
#include "modules/analog_output_module.h"
#include "modules/digital_input_module.h"
#include "modules/digital_output_module.h"
#include "modules/errors.h"
#include "test_buses.h"

namespace rackfs {
namespace {

struct Output {
  std::string out;
  std::string err;
};

Output RunDiscovery(sim::Rack& rack, ModuleTables& tables, bool verbose) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  InitializeModules(tables, std::make_unique<testing::SimulatedI2cBus>(rack.Bus(1)),
                    std::make_unique<testing::SimulatedI2cBus>(rack.Bus(2)),
                    std::make_unique<testing::SimulatedI2cBus>(rack.Bus(3)), verbose);
  Output output;
  output.out = ::testing::internal::GetCapturedStdout();
  output.err = ::testing::internal::GetCapturedStderr();
  return output;
}

// The failure line of an absent module whose probe failed with the given
// errno text.
std::string ProbeFailure(const char* kind, int index, const std::string& errnoText) {
  const std::string name = kind;
  int address = 0;
  const char* reg = "00";
  int length = 3;
  if (name == "digital output" || name == "digital input") {
    address = 0x20 + index;
  } else if (name == "analog output") {
    address = 0x58 + index;
    reg = "01";
    length = 2;
  } else {
    address = 0x48 + index;
    reg = "01";
  }
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "I2C ioctl write addr=0x%02X reg=0x%s len=%d failed (%s",
                address, reg, length, errnoText.c_str());
  return "I2c communication failed for " + name + " module at address " + std::to_string(index) +
         ": " + buffer + "\n";
}

constexpr const char* kKinds[] = {"digital output", "digital input", "analog output",
                                  "analog input"};
constexpr const char* kNoAcknowledge = "errno 121): Remote I/O error";

sim::RackBuilder MixedRack() {
  return sim::RackBuilder()
      .DigitalOutput(0)
      .AnalogInput(0)
      .DigitalInput(0)
      .DigitalOutput(3)
      .DigitalInput(3)
      .AnalogOutput(5);
}

TEST(DiscoveryTest, MixedRackFindsEachModuleInProbeOrder) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    auto rack = MixedRack().Build();
    ModuleTables tables;
    const Output output = RunDiscovery(*rack, tables, verbose);
    EXPECT_EQ(output.out,
              "Found digital output module at address 0.\n"
              "Found digital input module at address 0.\n"
              "Found analog input module at address 0.\n"
              "Found digital output module at address 3.\n"
              "Found digital input module at address 3.\n"
              "Found analog output module at address 5.\n");

    std::string expectedErr;
    if (verbose) {
      const bool present[8][4] = {
          {true, true, false, true},   {}, {}, {true, true, false, false}, {},
          {false, false, true, false}, {}, {}};
      for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) {
          if (!present[i][k]) expectedErr += ProbeFailure(kKinds[k], i, kNoAcknowledge);
        }
      }
    }
    EXPECT_EQ(output.err, expectedErr);

    for (int i = 0; i < kModulesPerKind; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tables.AvailableOf(ModuleKind::DigitalOutput)[i], i == 0 || i == 3);
      EXPECT_EQ(tables.AvailableOf(ModuleKind::DigitalInput)[i], i == 0 || i == 3);
      EXPECT_EQ(tables.AvailableOf(ModuleKind::AnalogOutput)[i], i == 5);
      EXPECT_EQ(tables.AvailableOf(ModuleKind::AnalogInput)[i], i == 0);
      ASSERT_NE(tables.Find<DigitalOutputModule>(i), nullptr);
      ASSERT_NE(tables.Find<DigitalInputModule>(i), nullptr);
      ASSERT_NE(tables.Find<AnalogOutputModule>(i), nullptr);
      ASSERT_NE(tables.Find<AnalogInputModule>(i), nullptr);
      EXPECT_EQ(tables.Find<AnalogInputModule>(i)->Address(), 0x48 + i);
    }
    EXPECT_EQ(rack->DigitalOutputDirection(0), 0x0000);
    EXPECT_EQ(rack->AnalogOutputRange(5), 0x11);
  }
}

TEST(DiscoveryTest, ProbesRunIndexByIndexInKindOrder) {
  auto rack = MixedRack().Build();
  ModuleTables tables;
  RunDiscovery(*rack, tables, false);
  std::vector<std::string> seen;
  for (const auto& entry : rack->Transcript()) {
    char where[16];
    std::snprintf(where, sizeof where, "%d:%02X", entry.Bus, entry.Messages.at(0).Address);
    seen.emplace_back(where);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    char where[16];
    for (auto [bus, address] : {std::pair{3, 0x20}, {2, 0x20}, {1, 0x58}, {1, 0x48}}) {
      std::snprintf(where, sizeof where, "%d:%02X", bus, address + i);
      expected.emplace_back(where);
    }
    if (i == 0) expected.emplace_back("1:48");  // the conversion read of a present input
  }
  EXPECT_EQ(seen, expected);
}

TEST(DiscoveryTest, ProbedOutputsAreSetUpAgainWithEveryOperation) {
  auto rack = MixedRack().Build();
  ModuleTables tables;
  RunDiscovery(*rack, tables, false);
  rack->ClearTranscript();
  tables.Find<DigitalOutputModule>(3)->WriteState(0x0101);
  tables.Find<AnalogOutputModule>(5)->WriteRaw(0, 1);
  EXPECT_EQ(testing::WireTexts(rack->Transcript()),
            (std::vector<std::string>{"bus=3 W23[00 00 00] W23[12 01 01] ok",
                                      "bus=1 W5D[01 11] W5D[02 10 00] ok"}));
}

// Every probe failure is listed only in verbose mode; that nothing answered
// at all is said in every mode.
TEST(DiscoveryTest, EmptyRackFindsNothingAndSaysSo) {
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    auto rack = sim::RackBuilder().Build();
    ModuleTables tables;
    const Output output = RunDiscovery(*rack, tables, verbose);
    EXPECT_EQ(output.out, "");
    std::string expectedErr;
    for (int i = 0; verbose && i < 8; ++i) {
      for (const char* kind : kKinds) expectedErr += ProbeFailure(kind, i, kNoAcknowledge);
    }
    expectedErr += "No module answered on any of the three I2C buses.\n";
    EXPECT_EQ(output.err, expectedErr);
    for (int i = 0; i < kModulesPerKind; ++i) {
      EXPECT_FALSE(tables.AvailableOf(ModuleKind::DigitalOutput)[i] ||
                   tables.AvailableOf(ModuleKind::DigitalInput)[i] ||
                   tables.AvailableOf(ModuleKind::AnalogOutput)[i] ||
                   tables.AvailableOf(ModuleKind::AnalogInput)[i]);
      EXPECT_NE(tables.Find<DigitalOutputModule>(i), nullptr);
    }
  }
}

// A bus that cannot be opened, or opens but is no adapter, ends discovery
// before any probe.
TEST(DiscoveryTest, UnopenableBusStopsBeforeAnyProbe) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kMakesI2cIoctls);
  const struct {
    const char* paths[3];
    const char* message;
    int opened;  // buses open afterwards
  } cases[] = {
      {{"/nonexistent1", "/dev/null", "/dev/null"},
       "open /nonexistent1 failed: No such file or directory",
       0},
      {{"/dev/null", "/nonexistent2", "/nonexistent3"},
       "I2C bus /dev/null is not an I2C adapter: Inappropriate ioctl for device",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ModuleTables tables;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
      InitializeModules(tables, c.paths[0], c.paths[1], c.paths[2], true);
      ADD_FAILURE() << "no error raised";
    } catch (const BusError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(tables.Find<DigitalOutputModule>(0), nullptr);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(tables.Buses[b] != nullptr, b < c.opened) << b;
  }
}

TEST(DiscoveryTest, TryInitializeModuleReportsAndSwallowsAnyError) {
  const struct {
    bool verbose;
    std::function<void()> initialize;
    bool found;
    const char* out;
    const char* err;
  } cases[] = {
      {false, [] {}, true, "Found digital input module at address 3.\n", ""},
      {true, [] { throw BusError(EIO, "gone"); }, false, "",
       "I2c communication failed for digital input module at address 3: gone\n"},
      {false, [] { throw BusError(EIO, "gone"); }, false, "", ""},
      {true, [] { throw I2cStateError(); }, false, "",
       "I2c communication failed for digital input module at address 3: I2C file descriptor is "
       "not set.\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TryInitializeModule("digital input", 3, c.initialize, c.verbose), c.found);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
}  // namespace rackfs
