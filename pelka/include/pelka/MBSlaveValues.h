// MBSlaveValues: one emulated M-Bus meter. Holds what the meter is (addresses,
// identification, answer data, its own line settings) and makes the two
// decisions a meter makes: is a received frame meant for it (CheckAddress) and
// what does its RSP_UD look like (PrepareRSPUD). The program reads and writes
// the members directly, so their order and types are part of the interface.
#pragma once

#include <cstdint>

#include "pelka/Pelka.h"

// Line settings of the slave session: field for field the program's COM
// parameter set record (same order, same widths), so the program can copy its
// active set in and out. The texts are UTF-8: 19 and 49 characters of up to
// four bytes each plus the terminator.
struct MBSlaveComSet {
    char Description[19 * 4 + 1];
    char ShortForm[49 * 4 + 1];
    char ShortForm1[49 * 4 + 1];
    int32_t COMPort;
    int32_t Baudrate;
    int32_t Databits;
    int32_t Stopbits;
    int32_t Parity;
    int32_t RTS;
    int32_t DTR;
    int32_t TimeoutAnswer;
    int32_t TimeoutAnswerOffset;
    int32_t TimeoutByte;
    int32_t TimeoutParam;
    int32_t DeadTime;
    int32_t Retries;
    int32_t FIFOOn;
    int32_t HighSpeed;
};

class MBSlaveValues {
  public:
    MBSlaveValues();
    virtual ~MBSlaveValues();
    MBSlaveValues(const MBSlaveValues&) = delete;
    MBSlaveValues& operator=(const MBSlaveValues&) = delete;

    // kind: ReceiveTelegram result of the frame (1 short, 2 control, 3 long);
    // frame/length: the received frame from its first start byte.
    // 1 = addressed to this slave and to be answered, 0 = stay silent.
    int CheckAddress(int kind, uint8_t c, uint8_t a, uint8_t ci, const uint8_t* frame, int length);

    // Writes the complete RSP_UD long frame into buffer (at least
    // MinAnswerBuffer bytes) and its byte count into *length. C and A of the
    // request are not consulted: the data part alternates on its own.
    void PrepareRSPUD(uint8_t c, uint8_t a, uint8_t* buffer, int* length);

    // Replaces the answer data with a copy of size bytes (size <= 0 frees it).
    // Returns 0 when the buffer cannot be obtained (the data is then empty and
    // the packed length 0). The part lengths are not changed.
    int SetData(const uint8_t* data, int size);
    // The four length members as the one 32-bit value the settings store:
    // bits 0-7 first-part length, 8-15 second-part flag, 16-23 second-part
    // length, 24-31 second-part offset.
    void SetPackedDataLength(uint32_t packed);
    uint32_t PackedDataLength() const;

    static constexpr int MinAnswerBuffer = 294;

    // --- members, in the documented order ---
    int32_t SelectState;   // 0 none, 1 secondary address, 2 + fabrication no., 3 + customer
    int32_t AlternateData; // 1: next RSP_UD carries the first part, 0: the second
    uint8_t PrimaryAddress;
    uint8_t SelectionByte; // 52h, 56h, 51h or 55h; bit 2 = multi-byte values high byte first
    uint8_t RSPUDCField;
    uint8_t RSPUDCIField;
    uint32_t RSPUDDeviceID;       // 8 BCD digits
    uint32_t RSPUDManufacturerID; // low 16 bits used
    char RSPUDManufacturer[4];    // the three letters, for display
    int32_t RSPUDGeneration;      // low byte used
    int32_t RSPUDMedium;          // low byte used
    // For display. Wide enough for any medium text of the code tables in any
    // language (UTF-8), the same width as a decoded telegram's medium text.
    char RSPUDMediumText[32];
    int32_t AccessNumber; // of the next RSP_UD
    int32_t RSPUDStatus;
    int32_t RSPUDSignature;
    char RSPUDCustomerLocation[13]; // 12 decimal digits
    char RSPUDCustomerNumber[13];   // 12 decimal digits
    char RSPUDFabricationNum[9];    // 8 decimal digits
    uint8_t* RSPUDData;             // both data parts; owned
    uint8_t RSPUDDataLen1;          // first part, at the start of RSPUDData
    uint8_t RSPUDDataSecondPart;    // 1 = a separate second part exists
    uint8_t RSPUDDataLen2;
    uint8_t RSPUDDataOffset2;
    MBSlaveComSet SlaveComSet;
    int32_t NewBaudrate; // rate a master asked for with CI B8h..BFh, else 0
    // Bytes actually held by RSPUDData; the part lengths come from the
    // settings and are never trusted beyond it.
    int32_t RSPUDDataSize;
};
