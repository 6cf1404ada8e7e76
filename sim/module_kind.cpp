#include "sim/module_kind.h"

namespace rackfs::sim {

int BusOf(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::AnalogOutput:
    case ModuleKind::AnalogInput:
      return 1;
    case ModuleKind::DigitalInput:
      return 2;
    case ModuleKind::DigitalOutput:
      return 3;
  }
  return 0;
}

int BaseAddressOf(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::DigitalOutput:
    case ModuleKind::DigitalInput:
      return 0x20;
    case ModuleKind::AnalogOutput:
      return 0x58;
    case ModuleKind::AnalogInput:
      return 0x48;
  }
  return 0;
}

const char* NameOf(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::DigitalOutput:
      return "digital output";
    case ModuleKind::DigitalInput:
      return "digital input";
    case ModuleKind::AnalogOutput:
      return "analog output";
    case ModuleKind::AnalogInput:
      return "analog input";
  }
  return "unknown";
}

}  // namespace rackfs::sim
