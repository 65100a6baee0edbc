// MBTelegram: one decoded answer (header, texts, a copy of the frame and the
// decoded data records). The program reads the members directly to fill its
// lists, so their order and types are part of the interface.
#pragma once

#include "pelka/Pelka.h"

#include <cstdint>
#include <memory>

// Value texts are made when they are asked for (MBTelegram::MakeValueTexts,
// MBTelegram::ValueTextOf), not while an answer is decoded.
#define PELKA_VALUE_TEXTS_ON_DEMAND 1

// One decoded data record. VIB and ValueText belong to the telegram that
// decoded the record; they stay valid until that telegram decodes the next
// answer, re-creates its records or is destroyed.
struct DStruct {
    int32_t SpecialDIF;    // 0x0F, 0x1F, 0x2F or 0x7F; 0 for an ordinary record
    int32_t DataFieldCode; // DIF bits 0-3
    int32_t Function;      // 0 instantaneous, 1 maximum, 2 minimum, 3 during error state
    // The value text not made yet: first byte of the data field in Frame;
    // 0 when ValueText is all there is.
    int32_t ValueTextFrom;
    int64_t StorageNumber; // DIF bit 6 and the DIFE storage bits
    int32_t Tariff;        // DIFE tariff bits
    int32_t SubUnit;       // DIFE subunit bits
    uint8_t* VIB;          // VIF and VIFEs (plain text: VIF, LEN, text, 0, VIFEs); may be null
    int32_t VIBLength;     // meaningful VIB bytes (plain text: without the terminating 0)
    int32_t ValueFactor;   // the unit's decimal factor folded into the value (1, 10, 100); 0: none
    int64_t IntValue;      // decoded integer value
    float RealValue;       // value of a REAL4 field
    // 0-terminated value text; null when the record has none or, while
    // ValueTextFrom is set, until MakeValueTexts made it. Manufacturer data
    // and the bytes no record reads have their text from decoding on.
    char* ValueText;
    int32_t ValueTextLength; // text length (manufacturer data: number of raw bytes)
    int32_t Status;          // one of the MBL7_DR_... values
};

// DStruct::Status values; they are the rows of the matching texts in MBL7_VIFEVar.
enum : int32_t {
    MBL7_DR_OK = 0,
    MBL7_DR_TOO_MANY_DIFE = 1,
    MBL7_DR_TOO_MANY_VIFE = 11,
    MBL7_DR_INCOMPLETE = 31,
};

// MBTelegram::AnswerKind values.
enum : int32_t {
    MBL7_KIND_FIXED_M1 = 0,    // CI 73h
    MBL7_KIND_VARIABLE_M1 = 1, // CI 72h, 78h, 7Ah
    MBL7_KIND_FIXED_M2 = 2,    // CI 77h
    MBL7_KIND_VARIABLE_M2 = 3, // CI 76h
    MBL7_KIND_ERROR = 4,       // CI 70h
    MBL7_KIND_ERROR_SHORT = 5, // CI 6Eh
    MBL7_KIND_ERROR_LONG = 6,  // CI 6Fh
    MBL7_KIND_ALARM = 7,       // CI 71h
    MBL7_KIND_ALARM_SHORT = 8, // CI 74h
    MBL7_KIND_ALARM_LONG = 9,  // CI 75h
    MBL7_KIND_OBIS = 10,       // CI 7Ch-7Fh
    MBL7_KIND_SINGLE = 254,    // E5h or A2h
    MBL7_KIND_NONE = 255,      // nothing decoded
};

// Manufacturer codes the decoder sets itself.
enum : uint16_t {
    MBL7_MANUFACTURER_UNK = 0x55CB, // "UNK": answer without a long header
    MBL7_MANUFACTURER_FIX = 0x1938, // "FIX": fixed data structure
};

// Size of the description buffer that VIBInterpret and VIBInterpret2 fill by default.
constexpr int MBL7_VIB_TEXT_SIZE = 1000;

// A buffer of this size holds every value text that ValueTextOf makes.
constexpr int MBL7_VALUE_TEXT_SIZE = 256;

class MBTelegram {
  public:
    MBTelegram();
    virtual ~MBTelegram();
    MBTelegram(const MBTelegram&) = delete;
    MBTelegram& operator=(const MBTelegram&) = delete;
    MBTelegram(MBTelegram&& other) noexcept;
    MBTelegram& operator=(MBTelegram&& other) noexcept;

    // ---- Data members, read (and partly written) by the program ----------
    int32_t AnswerType;   // reception result: 0 E5h, 1 short, 2 control, 3 long, 4 none, 5 A2h
    int32_t AnswerNumber; // written by the program: send attempt that produced the answer
    int16_t LinkError;    // written by the program: line error bits of the reception
    int32_t CField;
    int32_t AField;
    int32_t CIField;
    int32_t MoreRecordsFollow; // a DIF 1Fh was seen; only construction clears it
    int32_t AccessDemand;      // an answer had the ACD bit; only construction clears it
    int32_t AnswerKind;        // MBL7_KIND_...
    uint32_t Id;               // identification number; its hex digits are the decimal digits
    uint16_t Manufacturer;
    char ManufacturerText[4];
    int32_t Version;
    int32_t Medium;
    char MediumText[32];
    int32_t AccessNumber;
    int32_t StatusByte;
    int32_t Signature;          // 16-bit signature (fixed structure: the unit bytes)
    char CustomerLocation[16];  // last customer location text
    char CustomerNumber[16];    // last customer number text
    char FabricationNumber[12]; // last fabrication number text
    uint8_t* Frame;             // copy of the whole received frame; null when none
    int32_t FrameLength;
    DStruct* Records; // decoded records; null when none
    int32_t RecordCount;

    // ---- Whole answers --------------------------------------------------
    // Decodes one reception result. Returns 1 for E5h/A2h and for a variable
    // structure answer whose C field is an RSP_UD, 0 otherwise.
    int InterpretAnswer(int answerType, uint8_t c, uint8_t a, uint8_t ci, const uint8_t* frame,
                        int length);

    // The value texts of the records, as they are shown. Decoding leaves
    // them to be made: a caller that decides on the numbers alone (a search,
    // a script) does not pay for texts.
    // MakeValueTexts makes every record's ValueText that is still to be made.
    void MakeValueTexts();
    // The value text of record number index without storing it: the record's
    // ValueText when it has one, else the text made into buffer (size bytes,
    // cut to fit, MBL7_VALUE_TEXT_SIZE holds all), or null when the record has
    // none. length receives the text's length (manufacturer data: raw bytes).
    const char* ValueTextOf(int index, char* buffer, int size, int* length) const;

    // Gives back what a telegram that decodes no further answer does not
    // need: the spare capacity of the records, the frame copy and the
    // records' buffers, kept for the next answer, and the record starts the
    // hexadecimal views worked out (made again when asked). The decoded
    // values stay as they are; Records, Frame, VIB and ValueText may move.
    void ShrinkToFit();

    // ---- Data record walk -----------------------------------------------
    void InitDStruct(int count);
    int ReturnNumberOfValueBytes(uint8_t dif, uint8_t firstDataByte);
    int CountDataRecordsInRSPUD(const uint8_t* frame, int length);
    // 1 if the position of the stored frame starts a record or is the checksum.
    int IsStartOfDR(int position);
    // mode1: 1 least significant byte first, 0 most significant byte first.
    void InterpretVarDataRecord(int mode1, const uint8_t* frame, int length, int* position,
                                int index);

    // ---- Value decoding ---------------------------------------------------
    // value carries the multiplier (1, 10, 100) in and the decoded value out.
    // text receives a new text owned by the telegram (null when nothing was decoded).
    void ExtractValueM1(int dataFieldCode, const uint8_t* frame, int length, int* position,
                        int64_t* value, float* realValue, char** text, int* textLength);
    void ExtractValueM2(int dataFieldCode, const uint8_t* frame, int length, int* position,
                        int64_t* value, float* realValue, char** text, int* textLength);
    // Decodes the most significant byte of a BCD field at frame[position].
    void CheckBCDforHEX(int dataFieldCode, const uint8_t* frame, int position, int64_t* value,
                        int* error, int* handled, int* negative);
    // Re-renders the text of record number index as a date and/or time.
    void IntToTime(int index);

    // ---- VIB descriptions -------------------------------------------------
    // vib as a record stores it (a plain-text block occupies vibLength + 1
    // bytes, its text's terminator standing before the VIFEs). text is a buffer
    // of textSize bytes; the description is cut to fit.
    void VIBInterpret(const uint8_t* vib, int vibLength, char* text,
                      int textSize = MBL7_VIB_TEXT_SIZE);
    void VIBInterpret2(const uint8_t* vib, int vibLength, char* text, int* group,
                       double* multiplier, int textSize = MBL7_VIB_TEXT_SIZE);
    static void VIBMetric2NonMetric(char* text, int textSize = MBL7_VIB_TEXT_SIZE);
    // 1, 10 or 100. selector 0 or 2: fixed structure unit code; else variable VIF.
    static int VIBMultiplierCheck(uint8_t vif, uint8_t tableByte, int selector);

    // ---- Manufacturer and medium (shared with MBLayer7) -----------------
    static void ExtractManufacturer(uint16_t code, char text[4]);
    static void CalculateManufacturer(const char* text, uint16_t* code);
    // text: at least MBL7_MEDIUM_TEXT_SIZE bytes.
    static void ExtractMedium(int variable, uint8_t code, char* text);

  private:
    struct Storage;
    std::unique_ptr<Storage> store_;

    char* NewText(int size);
    uint8_t* NewBytes(int size);
    void ReleaseAll();
    void DecodeFixed(const uint8_t* frame, int length, int offset, int mode1);
    int TextForVIB(const uint8_t* vib, int vibLength, char* text, int textSize, int* group,
                   double* multiplier, int withGroup);
};
