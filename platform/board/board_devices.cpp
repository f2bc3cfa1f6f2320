// The board's devices in attach order, each with its profile section. Every device is made
// and configured first, then they attach in this order; a device that uses what another one
// set up at attach comes after it, as the comments say.
#include "board_devices.h"

#include <array>

#include "board/acpi_tables.h"
#include "board/cmos.h"
#include "board/ddr5_pmic.h"
#include "board/ec_fan_sources.h"
#include "board/embedded_controller.h"
#include "board/flash_command_port.h"
#include "board/flash_services.h"
#include "board/hardware_monitor.h"
#include "board/oc_mailbox.h"
#include "board/pch_gpio.h"
#include "board/pm1a_event_block.h"
#include "board/post_code_port.h"
#include "board/rapl.h"
#include "board/secure_flash_services.h"
#include "board/sensor_window.h"
#include "board/smbus_host.h"
#include "board/spi_controller.h"
#include "board/spi_flash.h"
#include "board/super_io.h"
#include "board/variable_service.h"
#include "board/variable_store.h"
#include "board/vrm_controller.h"
#include "board/vrm_rails.h"

namespace board {
namespace {

template <class T>
std::unique_ptr<Device> Make() {
    return std::make_unique<T>();
}

constexpr std::array kBoardDevices = {
    // System RAM and the allocation pool, before any device places its records in memory.
    DeviceEntry{"memory", MakeMemoryMap},
    // The profile's MSRs and CPUID leaves: RAPL reads the power unit MSR at attach.
    DeviceEntry{"cpu", MakeCpuDevice},
    DeviceEntry{"oc_mailbox", Make<OcMailbox>},
    // PCI configuration space: the SMBus host reads its base address register from it.
    DeviceEntry{"pci", MakePciConfigWindow},
    DeviceEntry{"smi", MakeSmiCommandPort},
    // The flash window; the chipset pages below it read all ones until a device decodes one
    // (the SPI controller, the graphics page), which replaces that page when it attaches.
    DeviceEntry{"flash", Make<SpiFlash>},
    // The ACPI tables: the firmware services, the variable mailbox and the PM1a block name
    // their buffers in them or read the table addresses, so they attach after.
    DeviceEntry{"acpi", Make<AcpiTables>},
    DeviceEntry{"spi_controller", Make<SpiController>},
    DeviceEntry{"secure_flash", Make<SecureFlashServices>},
    DeviceEntry{"variables", Make<VariableStore>},
    DeviceEntry{"variable_service", Make<VariableService>},
    DeviceEntry{"flash_services", Make<FlashServices>},
    DeviceEntry{"rapl", Make<RaplDevice>},
    DeviceEntry{"sensor_window", Make<SensorWindow>},
    DeviceEntry{"smbus", Make<SmbusHost>},
    DeviceEntry{"super_io", Make<SuperIo>},
    DeviceEntry{"variable_mailbox", MakeVariableMailbox},
    DeviceEntry{"vrm", Make<VrmController>},
    DeviceEntry{"cmos", Make<Cmos>},
    DeviceEntry{"ec1", Make<Ec1>},
    DeviceEntry{"ec2", Make<Ec2>},
    DeviceEntry{"flash_command_port", Make<FlashCommandPort>},
    DeviceEntry{"graphics_frequency", MakeGraphicsFrequencyPage},
    DeviceEntry{"hardware_monitor", Make<HardwareMonitor>},
    DeviceEntry{"pch_gpio", Make<PchGpioPads>},
    DeviceEntry{"pm1a", Make<Pm1aEventBlock>},
    DeviceEntry{"post_code", Make<PostCodePort>},
    // The PMICs answer on the SMBus host's bus.
    DeviceEntry{"pmic", Make<Ddr5Pmics>},
    // Windows behind EC1's selector registers: they load their first window into EC1 after
    // EC1 has taken its power-on registers.
    DeviceEntry{"vrm_rails", Make<VrmRails>},
    DeviceEntry{"ec_fan_sources", Make<EcFanSources>},
};

}  // namespace

std::span<const DeviceEntry> BoardDevices() {
    return kBoardDevices;
}

}  // namespace board
