// SMBus host register engine: status semantics, the transaction state machine and the
// transfer to the addressed slave.
#include "board/smbus_engine.h"

namespace board {

SmbusSlave* SmbusBus::At(uint8_t address) const {
    address &= 0x7F;
    if (silent_.count(address))
        return nullptr;
    auto it = slaves_.find(address);
    return it == slaves_.end() ? nullptr : it->second;
}

SmbusHostEngine::SmbusHostEngine(SmbusBus& bus, const VirtualClock& clock, SmbusHostFaults faults)
    : bus_(bus), clock_(clock), faults_(faults) {
    if (faults_.inUseHeld) {
        status_ |= kInUse;
        otherOwner_ = true;
    }
}

void SmbusHostEngine::ReleaseExpiredOwner() {
    // The other owner (firmware) finishes its work and writes INUSE_STS to give it back.
    if (otherOwner_ && faults_.inUseReleaseUs != 0 && clock_.NowUs() >= faults_.inUseReleaseUs) {
        otherOwner_ = false;
        status_ &= static_cast<uint8_t>(~kInUse);
    }
}

uint8_t SmbusHostEngine::PeekStatus() {
    ReleaseExpiredOwner();
    return status_;
}

uint8_t SmbusHostEngine::Read(uint8_t offset) {
    switch (offset) {
        case kStatus: {
            ReleaseExpiredOwner();
            if ((status_ & kHostBusy) && !faults_.neverCompletes && --readsLeft_ == 0)
                Complete();
            const uint8_t value = status_;
            // The semaphore: the read that finds in-use clear is the read that takes it.
            status_ |= kInUse;
            return value;
        }
        case kControl:
            return static_cast<uint8_t>(control_ & ~(kStart | kKill));
        case kCommand:
            return command_;
        case kSlaveAddress:
            return slaveAddress_;
        case kData0:
            return data0_;
        case kData1:
            return data1_;
        case kAuxStatus:
            return auxStatus_;
        case kAuxControl:
            return auxControl_;
        default:
            return 0xFF;
    }
}

void SmbusHostEngine::Write(uint8_t offset, uint8_t value) {
    switch (offset) {
        case kStatus:
            ReleaseExpiredOwner();
            // Busy is read-only; every other bit is write-1-to-clear. Whoever writes in-use
            // releases it: the controller cannot tell owners apart.
            status_ &= static_cast<uint8_t>(~(value & ~kHostBusy));
            if (value & kInUse)
                otherOwner_ = false;
            break;
        case kControl:
            control_ = value;
            if ((value & kKill) && (status_ & kHostBusy)) {
                status_ = static_cast<uint8_t>((status_ & ~kHostBusy) | kFailed);
            } else if ((value & kStart) && !(status_ & kHostBusy)) {
                Start();
            }
            break;
        case kCommand:
            command_ = value;
            break;
        case kSlaveAddress:
            slaveAddress_ = value;
            break;
        case kData0:
            data0_ = value;
            break;
        case kData1:
            data1_ = value;
            break;
        case kAuxStatus:
            auxStatus_ &= static_cast<uint8_t>(~value);
            break;
        case kAuxControl:
            auxControl_ = value & 0x03;
            break;
        default:
            break;
    }
}

void SmbusHostEngine::Start() {
    ++started_;
    status_ |= kHostBusy;
    readsLeft_ = faults_.statusReadsToComplete;
    if (readsLeft_ == 0 && !faults_.neverCompletes)
        Complete();
}

void SmbusHostEngine::Complete() {
    status_ &= static_cast<uint8_t>(~kHostBusy);
    SmbusSlave* slave = bus_.At(slaveAddress_ >> 1);
    if (faults_.busError || faults_.drawn.Fails() || (slave != nullptr && slave->HoldsClock())) {
        status_ |= kBusError;
        return;
    }
    const bool read = (slaveAddress_ & 1) != 0;
    bool acknowledged = false;
    // Only byte-data transfers are wired; any other command type finds no device.
    if (slave != nullptr && (control_ & kCommandMask) == kCommandByteData) {
        acknowledged =
            read ? slave->ReadByteData(command_, &data0_) : slave->WriteByteData(command_, data0_);
    }
    status_ |= acknowledged ? kInterrupt : kDeviceError;
}

}  // namespace board
