// Decoding of whole answers (interim: interface only, decoding follows).
#include "pelka/MBTelegram.h"

#include <cstring>

struct MBTelegram::Storage {};

MBTelegram::MBTelegram()
    : AnswerType(4), AnswerNumber(0), LinkError(0), CField(0), AField(0), CIField(0),
      MoreRecordsFollow(0), AccessDemand(0), AnswerKind(255), Id(0),
      Manufacturer(0), ManufacturerText{}, Version(0), Medium(0), MediumText{}, AccessNumber(0),
      StatusByte(0), Signature(0), CustomerLocation{}, CustomerNumber{}, FabricationNumber{},
      Frame(nullptr), FrameLength(0), Records(nullptr), RecordCount(0),
      store_(std::make_unique<Storage>()) {
    std::strcpy(CustomerLocation, "FFFFFFFFFFFF");
    std::strcpy(CustomerNumber, "FFFFFFFFFFFF");
    std::strcpy(FabricationNumber, "FFFFFFFF");
}
MBTelegram::~MBTelegram() = default;
MBTelegram::MBTelegram(MBTelegram&&) noexcept = default;
MBTelegram& MBTelegram::operator=(MBTelegram&&) noexcept = default;
int MBTelegram::InterpretAnswer(int, uint8_t, uint8_t, uint8_t, const uint8_t*, int) {
    return 0;
}
void MBTelegram::InitDStruct(int) {}
int MBTelegram::ReturnNumberOfValueBytes(uint8_t, uint8_t) {
    return 0;
}
int MBTelegram::CountDataRecordsInRSPUD(const uint8_t*, int) {
    return 0;
}
int MBTelegram::IsStartOfDR(int) {
    return 0;
}
void MBTelegram::InterpretVarDataRecord(int, const uint8_t*, int, int*, int) {}
void MBTelegram::ExtractValueM1(int, const uint8_t*, int, int*, int64_t*, float*, char**, int*) {}
void MBTelegram::ExtractValueM2(int, const uint8_t*, int, int*, int64_t*, float*, char**, int*) {}
void MBTelegram::CheckBCDforHEX(int, const uint8_t*, int, int64_t*, int*, int*, int*) {}
void MBTelegram::IntToTime(int) {}
void MBTelegram::VIBInterpret(const uint8_t*, int, char* text, int) {
    text[0] = 0;
}
void MBTelegram::VIBInterpret2(const uint8_t*, int, char* text, int*, double*, int) {
    text[0] = 0;
}
void MBTelegram::VIBMetric2NonMetric(char*, int) {}
int MBTelegram::VIBMultiplierCheck(uint8_t, uint8_t, int) {
    return 1;
}
void MBTelegram::ExtractManufacturer(uint16_t code, char text[4]) {
    MBExtractManufacturer(code, text);
}
void MBTelegram::CalculateManufacturer(const char* text, uint16_t* code) {
    MBCalculateManufacturer(text, code);
}
void MBTelegram::ExtractMedium(int variable, uint8_t code, char* text) {
    MBExtractMedium(variable, code, text);
}
const char* MBL7DataFieldName(int) {
    return "Unknown";
}
void MBExtractManufacturer(uint16_t, char text[4]) {
    text[0] = 0;
}
void MBCalculateManufacturer(const char*, uint16_t* code) {
    *code = 0;
}
void MBExtractMedium(int, uint8_t, char* text) {
    text[0] = 0;
}
void MBCalculateMedium(int, const char*, uint8_t* code) {
    *code = 0;
}
void MBChangeMediumLanguage(int, int, char*) {}
const char MBL7_VIFVar[128][3][40] = {};
const char MBL7_VIFVarFB[128][3][55] = {};
const char MBL7_VIFVarFD[128][3][40] = {};
const char MBL7_VIFEVar[128][3][55] = {};
const char MBL7_VIFEVarFC[128][3][55] = {};
const char MBL7_VIFEVarAction[32][3][40] = {};
const char MBL7_FixUnits[64][3][15] = {};
const char MBL7_FixStatus[8][3][20] = {};
const char MBL7_MediumFix[16][3][30] = {};
const char MBL7_MediumVar[64][3][30] = {};
