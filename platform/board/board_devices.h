// The devices of the board, in the order they attach (board_devices.cpp), and the makers of
// the devices whose class is private to their file.
#pragma once

#include <memory>
#include <span>

#include "board/device.h"

namespace board {

std::span<const DeviceEntry> BoardDevices();

std::unique_ptr<Device> MakeMemoryMap();
std::unique_ptr<Device> MakeCpuDevice();
std::unique_ptr<Device> MakePciConfigWindow();
std::unique_ptr<Device> MakeSmiCommandPort();
std::unique_ptr<Device> MakeVariableMailbox();
std::unique_ptr<Device> MakeGraphicsFrequencyPage();

}  // namespace board
