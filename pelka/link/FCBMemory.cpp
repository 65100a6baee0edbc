// The frame-count-bit memory. It is process-wide on purpose: a new protocol
// object (new port or parameters) must keep the FCB sequence of every slave.
// No dynamic initialiser here: the library's load-time reset fills it.
#include "pelka/MBLayer2.h"
#include "pelka/Pelka.h"

#include <cstring>

uint8_t FcbSndUd[256];
uint8_t FcbReqUd[256];
uint8_t FcbLastAddress;
uint8_t FcbLastKind;

namespace {
constexpr uint8_t kFcv = 0x10;
constexpr uint8_t kFcbFcv = 0x30;

enum : uint8_t { kKindNke = 0, kKindSndUd = 1, kKindReqUd = 2, kKindSelect = 3, kRevert = 255 };

// Toggle (1) and inverted (2) share the table; the table entry is the FCB of
// the next frame and flips with every frame.
uint8_t ToggleDecision(int32_t option, uint8_t& entry) {
    switch (option) {
    case 1:
    case 2: {
        const uint8_t r = entry ? kFcbFcv : kFcv;
        entry = entry ? 0 : 1;
        return r;
    }
    case 3:
        return kFcbFcv;
    case 4:
        return kFcv;
    default: // 0 (FCB/FCV reset) and anything unknown
        return 0;
    }
}
} // namespace

void MBResetFCBMemory() {
    std::memset(FcbSndUd, 1, sizeof FcbSndUd);
    std::memset(FcbReqUd, 1, sizeof FcbReqUd);
    FcbLastAddress = 255;
    FcbLastKind = 255;
}

uint8_t MBLayer2::FCBitHandling(uint8_t address, uint8_t kind) {
    uint8_t r = 0;
    switch (kind) {
    case kKindNke: {
        FcbLastKind = kKindNke;
        const uint8_t snd = PelkaOption.FCBSND_UDOption != 2 ? 1 : 0;
        const uint8_t req = PelkaOption.FCBREQ_UDOption != 2 ? 1 : 0;
        if (address == 255) {
            std::memset(FcbSndUd, snd, sizeof FcbSndUd);
            std::memset(FcbReqUd, req, sizeof FcbReqUd);
        } else {
            FcbSndUd[address] = snd;
            FcbReqUd[address] = req;
        }
        FcbLastAddress = address;
        break;
    }
    case kKindSndUd:
        r = ToggleDecision(PelkaOption.FCBSND_UDOption, FcbSndUd[address]);
        FcbLastKind = kKindSndUd;
        FcbLastAddress = address;
        break;
    case kKindReqUd:
        r = ToggleDecision(PelkaOption.FCBREQ_UDOption, FcbReqUd[address]);
        FcbLastKind = kKindReqUd;
        FcbLastAddress = address;
        break;
    case kKindSelect:
        // The selected slave is addressed as 253 from now on, so its two
        // sequences restart here; the selecting frame itself does not use
        // the table.
        switch (PelkaOption.FCBSND_UDOption) {
        case 1:
            FcbSndUd[253] = 1;
            FcbReqUd[253] = PelkaOption.FCBREQ_UDOption != 2 ? 1 : 0;
            r = kFcv;
            break;
        case 2:
            FcbSndUd[253] = 0;
            FcbReqUd[253] = PelkaOption.FCBREQ_UDOption != 2 ? 1 : 0;
            r = kFcbFcv;
            break;
        case 3:
            r = kFcbFcv;
            break;
        case 4:
            r = kFcv;
            break;
        default:
            r = 0;
            break;
        }
        FcbLastKind = kKindSelect;
        FcbLastAddress = address;
        break;
    case kRevert:
        // Only the last decision is remembered, so a second revert is a no-op.
        if (FcbLastKind == kKindSndUd)
            FcbSndUd[FcbLastAddress] ^= 1;
        else if (FcbLastKind == kKindReqUd)
            FcbReqUd[FcbLastAddress] ^= 1;
        FcbLastKind = kRevert;
        r = 0;
        break;
    default:
        FcbLastKind = kRevert;
        r = 0;
        break;
    }
    if (address == 255 && PelkaOption.FCBFCVoffat255) r = 0;
    return r;
}
