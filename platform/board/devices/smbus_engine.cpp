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
        status_ |= SMBHSTSTS_INUSE_STS;
        otherOwner_ = true;
    }
}

void SmbusHostEngine::ReleaseExpiredOwner() {
    // The other owner (firmware) finishes its work and writes INUSE_STS to give it back.
    if (otherOwner_ && faults_.inUseReleaseUs != 0 && clock_.NowUs() >= faults_.inUseReleaseUs) {
        otherOwner_ = false;
        status_ &= static_cast<uint8_t>(~SMBHSTSTS_INUSE_STS);
    }
}

uint8_t SmbusHostEngine::PeekStatus() {
    ReleaseExpiredOwner();
    return status_;
}

uint8_t SmbusHostEngine::Read(uint8_t offset) {
    switch (offset) {
        case SMBHSTSTS: {
            ReleaseExpiredOwner();
            if ((status_ & SMBHSTSTS_HOST_BUSY) && !faults_.neverCompletes && --readsLeft_ == 0)
                Complete();
            const uint8_t value = status_;
            // The semaphore: the read that finds in-use clear is the read that takes it.
            status_ |= SMBHSTSTS_INUSE_STS;
            return value;
        }
        case SMBHSTCNT:
            return static_cast<uint8_t>(control_ & ~(SMBHSTCNT_START | SMBHSTCNT_KILL));
        case SMBHSTCMD:
            return command_;
        case SMBHSTADD:
            return slaveAddress_;
        case SMBHSTDAT0:
            return data0_;
        case SMBHSTDAT1:
            return data1_;
        case SMBAUXSTS:
            return auxStatus_;
        case SMBAUXCTL:
            return auxControl_;
        default:
            return 0xFF;
    }
}

void SmbusHostEngine::Write(uint8_t offset, uint8_t value) {
    switch (offset) {
        case SMBHSTSTS:
            ReleaseExpiredOwner();
            // Busy is read-only; every other bit is write-1-to-clear. Whoever writes in-use
            // releases it: the controller cannot tell owners apart.
            status_ &= static_cast<uint8_t>(~(value & ~SMBHSTSTS_HOST_BUSY));
            if (value & SMBHSTSTS_INUSE_STS)
                otherOwner_ = false;
            break;
        case SMBHSTCNT:
            control_ = value;
            if ((value & SMBHSTCNT_KILL) && (status_ & SMBHSTSTS_HOST_BUSY)) {
                status_ = static_cast<uint8_t>((status_ & ~SMBHSTSTS_HOST_BUSY) | SMBHSTSTS_FAILED);
            } else if ((value & SMBHSTCNT_START) && !(status_ & SMBHSTSTS_HOST_BUSY)) {
                Start();
            }
            break;
        case SMBHSTCMD:
            command_ = value;
            break;
        case SMBHSTADD:
            slaveAddress_ = value;
            break;
        case SMBHSTDAT0:
            data0_ = value;
            break;
        case SMBHSTDAT1:
            data1_ = value;
            break;
        case SMBAUXSTS:
            auxStatus_ &= static_cast<uint8_t>(~value);
            break;
        case SMBAUXCTL:
            auxControl_ = value & 0x03;
            break;
        default:
            break;
    }
}

void SmbusHostEngine::Start() {
    ++started_;
    status_ |= SMBHSTSTS_HOST_BUSY;
    readsLeft_ = faults_.statusReadsToComplete;
    if (readsLeft_ == 0 && !faults_.neverCompletes)
        Complete();
}

void SmbusHostEngine::Complete() {
    status_ &= static_cast<uint8_t>(~SMBHSTSTS_HOST_BUSY);
    SmbusSlave* slave = bus_.At(slaveAddress_ >> 1);
    if (faults_.busError || faults_.drawn.Fails() || (slave != nullptr && slave->HoldsClock())) {
        status_ |= SMBHSTSTS_BUS_ERR;
        return;
    }
    const bool read = (slaveAddress_ & 1) != 0;
    bool acknowledged = false;
    // Only byte-data transfers are wired; any other command type finds no device.
    if (slave != nullptr && (control_ & SMBHSTCNT_SMB_CMD) == SMB_CMD_BYTE_DATA) {
        acknowledged =
            read ? slave->ReadByteData(command_, &data0_) : slave->WriteByteData(command_, data0_);
    }
    status_ |= acknowledged ? SMBHSTSTS_INTR : SMBHSTSTS_DEV_ERR;
}

}  // namespace board
