// MBLayer2: the link layer. It builds frames in the contained MBLayer1's send
// buffer (with the frame-count-bit memory and optional fault injection),
// evaluates what the line collected, unwraps repeater and gateway envelopes,
// decrypts wireless telegrams, stores YMODEM blocks and converts the slave
// list of a house-centre unit.
#pragma once

#include "pelka/MBLayer1.h"
#include "pelka/Pelka.h"

#include <cstdint>
#include <random>

// Reception results of ReceiveTelegram.
enum : int {
    MBL2_RESULT_E5 = 0,
    MBL2_RESULT_SHORT = 1,
    MBL2_RESULT_CONTROL = 2,
    MBL2_RESULT_LONG = 3,
    MBL2_RESULT_ERROR = 4,
    MBL2_RESULT_A2 = 5,
    MBL2_RESULT_REPEATER_REPORT = 10,
    MBL2_RESULT_TEXT_START = 21,
    MBL2_RESULT_TEXT_ABBRUCH = 22,
    MBL2_RESULT_TEXT_ENDE = 23,
    MBL2_RESULT_TEXT_LINE48 = 24,
    MBL2_RESULT_TEXT_OTHER = 25,
    MBL2_RESULT_NOT_READY = 255,
};

// Results of YMODEMStoreAndTestBlock.
enum : int {
    MBL2_YMODEM_CONTROL13 = 10,
    MBL2_YMODEM_SOH = 11,
    MBL2_YMODEM_STX = 12,
    MBL2_YMODEM_EOT = 13,
    MBL2_YMODEM_CAN = 14,
    MBL2_YMODEM_BAD = 15,
    MBL2_YMODEM_ACK = 16,
    MBL2_YMODEM_NAK = 17,
    MBL2_YMODEM_C = 18,
    MBL2_YMODEM_ACK_C = 19,
};

class MBLayer2 {
  public:
    MBLayer2();
    virtual ~MBLayer2();
    MBLayer2(const MBLayer2&) = delete;
    MBLayer2& operator=(const MBLayer2&) = delete;

    // --- sending; each returns the result of Layer1.SendBufferContent ---
    int SendE5();
    int SendShortFrame(uint8_t c, uint8_t a);
    int SendControlFrame(uint8_t c, uint8_t a, uint8_t ci, int selection);
    // 0 without sending when length, taken as unsigned, exceeds 65 525 or
    // when the frame with its faults and repeater framing would not fit.
    int SendLongFrame(uint8_t c, uint8_t a, uint8_t ci, const uint8_t* data, int length,
                      int selection);
    int SendHex(const uint8_t* data, int length);
    int SendNothing();
    // FCV/FCB bits (00h, 10h or 30h) for a frame of the given kind to the
    // address: 0 SND_NKE, 1 SND_UD, 2 REQ_UD, 3 selecting SND_UD, 255 revert.
    uint8_t FCBitHandling(uint8_t address, uint8_t kind);

    // --- reception ---
    // 255 while the line is busy or collection has just been started, else
    // the evaluation of what arrived (EvaluateReceived). Null outputs are
    // allowed and skipped.
    int ReceiveTelegram(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                        int32_t* answered);
    // The evaluation of Layer1.ReceiveBuffer / Layer1.ReceiveCount on its own,
    // without touching the port: classify, check, unwrap, decrypt, consume.
    int EvaluateReceived(uint8_t* c, uint8_t* a, uint8_t* ci, uint8_t** data, int32_t* length,
                         int32_t* answered);

    // --- wireless telegram decryption (in place on the received long frame) ---
    void DESCheckAndDecryptRadioTelegram();
    void PRIOSCheckAndDecryptRadioTelegram();
    void AES128CheckAndDecryptTelegram();

    // --- house-centre list, YMODEM, sample answers ---
    void PrepareHauszentraleSlaveList();
    int YMODEMStoreAndTestBlock();
    void InsertTestTelegram(int type);

    // --- members ---
    uint8_t LastCField = 255; // C-field of the last frame built, 255 after E5/hex/nothing
    MBLayer1 Layer1;

    char* SlaveListText = nullptr; // converted house-centre list, owned
    int32_t SlaveListReady = 0;

    char YmodemPath[256] = {}; // target folder; empty = YmodemMemory
    int32_t YmodemBlock = 0;   // next expected block number
    int32_t YmodemFileBytes = 0;
    int32_t YmodemFileSize = 0;
    int YmodemFile = -1;             // file descriptor, -1 = invalid
    uint8_t* YmodemMemory = nullptr; // owned, allocated by the first memory-mode block
    int32_t YmodemMemoryUsed = 0;

    // Memory-mode blocks are stored while YmodemMemoryUsed is below the limit;
    // the buffer has room for one more 1024-byte block beyond it.
    static constexpr int32_t YmodemMemoryLimit = 264192;
    static constexpr int32_t YmodemMemorySize = YmodemMemoryLimit + 1024;

  private:
    std::minstd_rand Random; // fault values; seeded with the time at construction
    // Writes one frame byte with its fault flags; returns the new position.
    int PutFaultByte(int pos, uint8_t value, int32_t wrongFlag, int32_t twiceFlag, uint8_t r);
    uint8_t FaultOffset();
    int BuildAndSendFrame(uint8_t c, uint8_t a, uint8_t ci, const uint8_t* data, int length,
                          int selection);
    uint8_t DeriveCField(uint8_t c, uint8_t a, uint8_t ci, int selection, bool withCI);
    void RepairFrame(int n);
    void YmodemStoreData(const uint8_t* data, int size, bool headerBlock);
    void YmodemOpenFile(const uint8_t* block);
};
