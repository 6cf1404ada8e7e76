/*
 * Runs module discovery over simulated buses and compares its printed lines, its request order and
 * the tables it fills with expectations built from one table of probes. Discovery goes through
 * indexes 0 to 7 and tries the four kinds at each; a module that answers gets a line on stdout,
 * and one that doesn't gets a line on stderr in verbose mode only. Two further tests cover buses
 * that can't be used, where the error reaches the caller, and the helper that turns a probe's
 * exception into a false result.
 */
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

// Each caller declares the rack before the tables, so the rack outlives them. Keep that order, as
// the tables hold modules that drive the rack's buses.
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

// Each kind's probe as the wire sees it, in probe order: the name in its
// lines and its set-up write (register, length). Where the module sits
// comes from the simulated rack's own description.
struct Probe {
  // The simulator's own enum, not the driver's, because it serves to ask the simulator for bus,
  // base address and presence.
  sim::ModuleKind Kind;
  const char* Name;
  // Hex digits as text, set behind 0x in the expected line.
  const char* Register;
  // Counts the register byte as well: the analog input's 01 C0 83 gives 3, the analog output's 01
  // 11 gives 2.
  int Length;
};
// The order of the rows is itself an expectation: the failure lines and the request sequence are
// both built by walking this table once per index.
constexpr Probe kProbes[] = {
    {sim::ModuleKind::DigitalOutput, "digital output", "00", 3},
    {sim::ModuleKind::DigitalInput, "digital input", "00", 3},
    {sim::ModuleKind::AnalogOutput, "analog output", "01", 2},
    {sim::ModuleKind::AnalogInput, "analog input", "01", 3},
};

// The failure line of an absent module whose probe failed with the given
// errno text.
std::string ProbeFailure(const Probe& probe, int index, const std::string& errnoText) {
  // The format leaves its parenthesis open for errnoText to close. For analog input 2 the address
  // is 0x48 + 2, so the text begins with I2C ioctl write addr=0x4A reg=0x01 len=3.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "I2C ioctl write addr=0x%02X reg=0x%s len=%d failed (%s",
                sim::BaseAddressOf(probe.Kind) + index, probe.Register, probe.Length,
                errnoText.c_str());
  // The address in this part is the module's index, while the one in the buffer is its I2C
  // address.
  return "I2c communication failed for " + std::string(probe.Name) + " module at address " +
         std::to_string(index) + ": " + buffer + "\n";
}

// Begins inside the parenthesis that ProbeFailure opens. 121 is EREMOTEIO, the simulated rack's
// answer for an address without a module.
constexpr const char* kNoAcknowledge = "errno 121): Remote I/O error";

// Returns the builder so that each test builds a rack of its own. Analog input 0 is added ahead of
// digital input 0 but found after it, which shows that the probe order decides and not the order
// of building.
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
    // The same text is expected in both modes; verbose adds lines to stderr alone.
    EXPECT_EQ(output.out,
              "Found digital output module at address 0.\n"
              "Found digital input module at address 0.\n"
              "Found analog input module at address 0.\n"
              "Found digital output module at address 3.\n"
              "Found digital input module at address 3.\n"
              "Found analog output module at address 5.\n");

    std::string expectedErr;
    // With verbose off the loop doesn't run and stderr must be empty. With it on, 32 probes less
    // the 6 modules present leave 26 lines.
    for (int i = 0; verbose && i < 8; ++i) {
      for (const Probe& probe : kProbes) {
        if (!rack->HasModule(probe.Kind, i)) expectedErr += ProbeFailure(probe, i, kNoAcknowledge);
      }
    }
    EXPECT_EQ(output.err, expectedErr);

    for (int i = 0; i < kModulesPerKind; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tables.IsAvailable(ModuleKind::DigitalOutput, i), i == 0 || i == 3);
      EXPECT_EQ(tables.IsAvailable(ModuleKind::DigitalInput, i), i == 0 || i == 3);
      EXPECT_EQ(tables.IsAvailable(ModuleKind::AnalogOutput, i), i == 5);
      EXPECT_EQ(tables.IsAvailable(ModuleKind::AnalogInput, i), i == 0);
      // An absent module still has its object in the tables, so a non-null Find doesn't mean that
      // the module answered; IsAvailable tells that.
      ASSERT_NE(tables.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, i), nullptr);
      ASSERT_NE(tables.Find<DigitalInputModule>(ModuleKind::DigitalInput, i), nullptr);
      ASSERT_NE(tables.Find<AnalogOutputModule>(ModuleKind::AnalogOutput, i), nullptr);
      ASSERT_NE(tables.Find<AnalogInputModule>(ModuleKind::AnalogInput, i), nullptr);
      EXPECT_EQ(tables.Find<AnalogInputModule>(ModuleKind::AnalogInput, i)->Address(), 0x48 + i);
    }
    // Probing changes the outputs' registers: the set-up 00 00 00 leaves direction 0, and 01 11
    // leaves range 0x11.
    EXPECT_EQ(rack->DigitalOutputDirection(0), 0x0000);
    EXPECT_EQ(rack->AnalogOutputRange(5), 0x11);
  }
}

TEST(DiscoveryTest, ProbesRunIndexByIndexInKindOrder) {
  auto rack = MixedRack().Build();
  ModuleTables tables;
  RunDiscovery(*rack, tables, false);
  std::vector<std::string> seen;
  // Reduces each request to bus and address, such as 3:20 for digital output 0, so that only the
  // order is compared.
  for (const auto& entry : rack->Transcript()) {
    char where[16];
    std::snprintf(where, sizeof where, "%d:%02X", entry.Bus, entry.Messages.at(0).Address);
    seen.emplace_back(where);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    char where[16];
    for (const Probe& probe : kProbes) {
      std::snprintf(where, sizeof where, "%d:%02X", sim::BusOf(probe.Kind),
                    sim::BaseAddressOf(probe.Kind) + i);
      expected.emplace_back(where);
      // The conversion read of a present input.
      if (probe.Kind == sim::ModuleKind::AnalogInput && rack->HasModule(probe.Kind, i)) {
        // An analog input's probe is a whole conversion, so a present one adds its read, while an
        // absent one ends at the select. This rack gives 33 requests: 32 probes and one read.
        expected.emplace_back(where);
      }
    }
  }
  EXPECT_EQ(seen, expected);
}

TEST(DiscoveryTest, ProbedOutputsAreSetUpAgainWithEveryOperation) {
  auto rack = MixedRack().Build();
  ModuleTables tables;
  RunDiscovery(*rack, tables, false);
  // Drops the probe traffic, so the set-ups seen below come from the two operations themselves.
  rack->ClearTranscript();
  tables.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 3)->WriteState(0x0101);
  // Code 1 shifted left by four is 0x0010, sent low byte first as 10 00.
  tables.Find<AnalogOutputModule>(ModuleKind::AnalogOutput, 5)->WriteRaw(0, 1);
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
      for (const Probe& probe : kProbes) expectedErr += ProbeFailure(probe, i, kNoAcknowledge);
    }
    // In verbose mode this line follows 32 probe failures; otherwise it stands alone.
    expectedErr += "No module answered on any of the three I2C buses.\n";
    EXPECT_EQ(output.err, expectedErr);
    for (int i = 0; i < kModulesPerKind; ++i) {
      for (const ModuleKindInfo& kind : kModuleKinds) {
        EXPECT_FALSE(tables.IsAvailable(kind.Kind, i)) << kind.DirectoryName;
      }
      EXPECT_NE(tables.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, i), nullptr);
    }
  }
}

// A bus that cannot be opened, or opens but is no adapter, ends discovery
// before any probe.
TEST(DiscoveryTest, UnopenableBusStopsBeforeAnyProbe) {
  RACKFS_SKIP_UNDER_EMULATION(testing_support::kMakesI2cIoctls);
  const struct {
    // In the first row only the first path is missing, and in the second the first path opens but
    // is no adapter. Both messages name that first path, so buses are taken in order and the first
    // error ends the run.
    const char* paths[3];
    const char* message;
    int opened;  // buses open afterwards
  } cases[] = {
      {{"/nonexistent1", "/dev/null", "/dev/zero"},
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
      // FAIL would return with both captures still running, and gtest allows one capture per
      // stream at a time.
      ADD_FAILURE() << "no error raised";
    } catch (const BusError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // No module objects exist after a failed opening, unlike after a run on an empty rack.
    EXPECT_EQ(tables.Find<DigitalOutputModule>(ModuleKind::DigitalOutput, 0), nullptr);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(tables.Buses[b] != nullptr, b < c.opened) << b;
  }
}

TEST(DiscoveryTest, TryInitializeModuleReportsAndSwallowsAnyError) {
  const struct {
    bool verbose;
    // Returning counts as found and throwing as absent, for a BusError and an I2cStateError alike.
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
    // Verbose decides only whether the error text is printed; the result is false either way.
    EXPECT_EQ(TryInitializeModule("digital input", 3, c.initialize, c.verbose), c.found);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
}  // namespace rackfs
