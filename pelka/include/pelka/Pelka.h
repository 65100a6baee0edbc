// Pelka: process-wide option records, key material, code tables and free
// functions of the M-Bus protocol library. The program writes the records
// directly, so field order and types are part of the interface.
#pragma once

#include <cstdint>

extern "C++" {

// ---------------------------------------------------------------------------
// Option records
// ---------------------------------------------------------------------------

struct PelkaOptionStruct {
    int32_t ShowMessages;               // may show a message box when a port cannot be set up
    int32_t ValueAfterErrorVIFE;        // decode the value of a record whose VIFE marks an error
    int32_t SearchSlaveListReset;       // clear the slave list before a search
    int32_t PrimaryAddressSearch;       // search by primary address offered/used
    int32_t SecondaryAddressSearch;     // search by secondary address offered/used
    int32_t FCBREQ_UDOption;            // 0 FCB/FCV reset, 1 toggle, 2 inverted, 3 set, 4 reset
    int32_t FCBSND_UDOption;            // same values, for SND_UD
    int32_t FCBFCVoffat255;             // frames to address 255 carry FCB = FCV = 0
    int32_t AutoREQUD2onDIF1F;          // follow DIF 1Fh with another REQ_UD2
    int32_t AutoREQUD1onACD;            // follow an ACD bit with REQ_UD1
    int32_t OnlyUnitsWithoutMultiplier; // units without the decimal multiplier folded in
    int32_t SearchByte;          // selection CI of the secondary search: 0 52h, 1 56h, 2 51h, 3 55h
    int32_t VIF7CInterpretation; // alternate reading of VIF 7Ch
};

struct PelkaTestOptionStruct {
    int32_t TestOptionEnable; // master switch: 0 = no fault of this record is applied
    int32_t SNDUDStartByte1Wrong;
    int32_t SNDUDStartByte1Twice;
    int32_t SNDUDStartByte2Wrong;
    int32_t SNDUDStartByte2Twice;
    int32_t SNDUDLengthByte1Wrong;
    int32_t SNDUDLengthByte1Twice;
    int32_t SNDUDLengthByte2Wrong;
    int32_t SNDUDLengthByte2Twice;
    int32_t SNDUDCFieldWrong;
    int32_t SNDUDCFieldTwice;
    int32_t SNDUDCIFieldWrong;
    int32_t SNDUDCIFieldTwice;
    int32_t SNDUDChecksumWrong;
    int32_t SNDUDChecksumTwice;
    int32_t SNDUDStopByteWrong;
    int32_t SNDUDStopByteTwice;
    int32_t REQUDStartByteWrong;
    int32_t REQUDStartByteTwice;
    int32_t REQUDCFieldWrong;
    int32_t REQUDCFieldTwice;
    int32_t REQUDChecksumWrong;
    int32_t REQUDChecksumTwice;
    int32_t REQUDStopByteWrong;
    int32_t REQUDStopByteTwice;
    int32_t BreakOption; // 0 off, 1 break after request, 2 break after first received byte
};

static_assert(sizeof(PelkaOptionStruct) == 13 * 4);
static_assert(sizeof(PelkaTestOptionStruct) == 26 * 4);

extern PelkaOptionStruct PelkaOption;
extern PelkaTestOptionStruct PelkaTestOption;
extern int32_t PelkaLanguage; // 0 English, 1 German, 2 third slot (English texts)

// Line error bits (LineErrors).
enum : uint16_t {
    MBL1_ERR_TIMEOUT = 0x0001,
    MBL1_ERR_PARITY = 0x0002,
    MBL1_ERR_CHECKSUM = 0x0004,
    MBL1_ERR_STARTSIGN = 0x0008,
    MBL1_ERR_LENGTHBYTE = 0x0010,
    MBL1_ERR_STOPSIGN = 0x0020,
    MBL1_ERR_COLLISION = 0x0040,
    MBL1_ERR_FRAME = 0x0080,
    MBL1_ERR_UART = 0x0100,
    // The port failed for good (MBLayer1::PortLost holds the errno); the
    // answer collection ended at once, nothing received is usable.
    MBL1_ERR_PORT_LOST = 0x0200,
    // Bytes came that are no answer: a lone house-centre start, a repeater
    // message outside CPU-repeater mode, a NAK, an envelope with nothing in
    // it. MBL1ReceptionErrorText names them.
    MBL1_ERR_UNEXPECTED = 0x0400,
};

// ---------------------------------------------------------------------------
// Key material and cipher switches
// ---------------------------------------------------------------------------

extern uint8_t DESKey0, DESKey1, DESKey2, DESKey3, DESKey4, DESKey5, DESKey6, DESKey7;
extern uint8_t PRIOSKey0, PRIOSKey1, PRIOSKey2, PRIOSKey3, PRIOSKey4, PRIOSKey5, PRIOSKey6,
    PRIOSKey7;
extern int32_t PRIOSKeyLength;
extern int32_t PRIOSOption;            // 0 off, 1 standard key, 2 user key
extern int32_t EnableAES128Decryption; // 0 off, 1 with 2F 2F verification, 2 without
extern uint8_t AESPassKey128[16];
extern uint8_t AESWrapKeyEncKey128[16];
extern uint8_t AESWrapInitialVector[8];
extern uint8_t AESWrapOutput[24];

// Values of the meter makers' schemes. No value is built in: they start at 0
// and come from the user's settings.
extern uint8_t PRIOSStandardKey[8];
extern uint32_t PRIOSStandardConstant;
extern uint16_t DESDescramblerMask;
void MBSetPRIOSStandardKey(const uint8_t key[8]);
void MBSetPRIOSStandardConstant(uint32_t value);
void MBSetDESDescramblerMask(uint16_t mask);

// Restores every record, key and the FCB memory to the library's start-up
// values (what loading the library does; also used by tests).
void PelkaResetGlobals();

// ---------------------------------------------------------------------------
// Ciphers
// ---------------------------------------------------------------------------

// DES (FIPS 46-3), one 64-bit block in place; mode 1 encrypt, 0 decrypt.
void EncryptDES64Bit(int mode, uint8_t k0, uint8_t k1, uint8_t k2, uint8_t k3, uint8_t k4,
                     uint8_t k5, uint8_t k6, uint8_t k7, uint8_t* d0, uint8_t* d1, uint8_t* d2,
                     uint8_t* d3, uint8_t* d4, uint8_t* d5, uint8_t* d6, uint8_t* d7);
// AES key wrap (RFC 3394, n = 2) with the caller's initial value; out = A | R1 | R2.
void VumoKeyWrap(const uint8_t* kek16, const uint8_t* iv8, const uint8_t* plain16, uint8_t* out24);
// Wraps AESPassKey128 under AESWrapKeyEncKey128 with AESWrapInitialVector into AESWrapOutput.
void VumoKeyWrapStandard();

// ---------------------------------------------------------------------------
// Platform services
// ---------------------------------------------------------------------------

// Port table: port number 1..99 -> device path. Without an entry, port n is /dev/ttyS<n-1>.
// An empty or null device removes the entry. Returns 1 on success, 0 for a bad port.
int MBSetPortDevice(int port, const char* device);
// Writes the device path of the port (terminated) into device; returns 1, or 0 for a bad port
// or a buffer that is too small.
int MBGetPortDevice(int port, char* device, int size);

// Text of a lost port in PelkaLanguage with the system's reason in words,
// e.g. "port lost: Input/output error" for err = EIO (MBLayer1::PortLost).
// Cut to size bytes with its terminator; err 0 gives an empty text; does
// nothing for a null text or a size below 1.
void MBL1PortLostText(int err, char* text, int size);
// The same for the port of the port table the line was opened on: a TCP
// gateway ("tcp:HOST:PORT") is named with the reason in the user's words,
// "tcp:10.0.0.7:10001: connection refused", "...: connection closed by the
// gateway"; any other device as MBL1PortLostText.
void MBPortLostText(int port, int err, char* text, int size);

// Message box: without a handler messages go to standard error.
using MBMessageHandler = void (*)(const char* caption, const char* text);
void MBSetMessageHandler(MBMessageHandler handler);
void MBShowMessage(const char* caption, const char* text);

// The line's time base (the counter SendEndTime and the answer window are
// measured on): monotonic, in ticks of MBLayer1::CounterFrequency.
int64_t MBCounterNow();

// ---------------------------------------------------------------------------
// Link layer free functions and tables
// (section owned by the link layer)
// ---------------------------------------------------------------------------

// FCB memory, one copy per process, shared by every MBLayer2. Per primary
// address the FCB (0 or 1) the next SND_UD / REQ_UD carries in toggle and
// inverted mode, and which address and kind (0 SND_NKE, 1 SND_UD, 2 REQ_UD,
// 3 selection, 255 nothing to revert) the last decision was made for.
extern uint8_t FcbSndUd[256];
extern uint8_t FcbReqUd[256];
extern uint8_t FcbLastAddress;
extern uint8_t FcbLastKind;

// FCB memory back to its start-up state (next FCB 1 for every address, last
// address and kind 255).
void MBResetFCBMemory();

// Size of the text buffer MBL1ErrorCodeToASC needs: all eleven bits in
// German are 145 UTF-8 bytes plus the terminator.
constexpr int MBL1_ERROR_TEXT_SIZE = 160;
// Error bits as text in PelkaLanguage, e.g. "Checksum, Lengthbyte ERROR";
// text must hold MBL1_ERROR_TEXT_SIZE bytes. Does nothing for a null text.
void MBL1ErrorCodeToASC(uint16_t flags, char* text);
// Size of the text buffer MBL1ReceptionErrorText needs.
constexpr int MBL1_RECEPTION_TEXT_SIZE = 256;
// As MBL1ErrorCodeToASC, but MBL1_ERR_UNEXPECTED names the bytes that came
// (the first 16 of them): "unexpected byte 15h ERROR", "Parity, unexpected
// bytes 1B 1B 1B 13 0D ERROR". Cut to size bytes with its terminator; does
// nothing for a null text or a size below 1.
void MBL1ReceptionErrorText(uint16_t flags, const uint8_t* bytes, int count, char* text, int size);
// Two upper-case hexadecimal digits and a terminator into text[3].
void MBHexToAsciiB(uint8_t value, char* text);
// The digits "0123456789ABCDEF" (16 bytes, no terminator).
extern const char HTATab[16];

// ---------------------------------------------------------------------------
// Application-layer code tables and free functions
// (section owned by the decoder)
// ---------------------------------------------------------------------------

// Code tables: row r, language l (PelkaLanguage) is Table[r][l], a 0-terminated
// UTF-8 text; column 0 English, 1 German, 2 English again. Every UTF-8 text
// fits its slot with the terminator; the bytes after it are 0.
extern const char MBL7_VIFVar[128][3][40];       // VIF & 7Fh
extern const char MBL7_VIFVarFB[128][3][55];     // byte after VIF FBh, & 7Fh
extern const char MBL7_VIFVarFD[128][3][40];     // byte after VIF FDh, & 7Fh
extern const char MBL7_VIFEVar[128][3][55];      // VIFE & 7Fh
extern const char MBL7_VIFEVarFC[128][3][55];    // byte after VIFE FCh, & 7Fh
extern const char MBL7_VIFEVarAction[32][3][40]; // action code of VIFE 60h-7Fh
extern const char MBL7_FixUnits[64][3][15];      // unit code of the fixed structure
extern const char MBL7_FixStatus[8][3][20];      // status bit of the fixed structure
extern const char MBL7_MediumFix[16][3][30];     // medium of the fixed structure
extern const char MBL7_MediumVar[64][3][30];     // medium byte of the variable structure

// Buffer size for a medium text (ExtractMedium, CalculateMedium, ChangeMediumLanguage).
constexpr int MBL7_MEDIUM_TEXT_SIZE = 30;

// Type name of a data field code ("INT4", "BCD8", ...); "Unknown" outside 0-15.
const char* MBL7DataFieldName(int dataFieldCode);

// Manufacturer code <-> three letters (bit 15 of the code is ignored).
void MBExtractManufacturer(uint16_t code, char text[4]);
void MBCalculateManufacturer(const char* text, uint16_t* code);
// Medium text in the current language; "Unknown" for a code outside the table.
// variable != 0: MBL7_MediumVar, else MBL7_MediumFix. text: MBL7_MEDIUM_TEXT_SIZE bytes.
void MBExtractMedium(int variable, uint8_t code, char* text);
// Code of the first row whose text in the current language equals text; 0 if none.
void MBCalculateMedium(int variable, const char* text, uint8_t* code);
// Rewrites a medium text from language column from to column to (text holds
// MBL7_MEDIUM_TEXT_SIZE bytes); leaves it alone when nothing matches.
void MBChangeMediumLanguage(int from, int to, char* text);

} // extern "C++"
