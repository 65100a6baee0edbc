// The transaction engine's decisions and texts, free of widgets: the main
// window's tick handler runs the steps, these functions decide what a step
// writes and where the engine goes next.
#pragma once

#include "base/StatusClips.h"
#include "base/TextBasics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// What the next send step transmits. Every switch over a kind lists all of
// them (no default), so the compiler names each place a new kind must be
// handled. A new kind is added here, and -Wswitch then points to:
//   engine/TransactionEngine.cpp  SendStep: the bytes it sends, its list text
//   engine/Engine.cpp             FollowUpKind: whether the engine follows it up
// What follows the transaction beyond that is decided by the runner that
// arms the kind (slaves/SlaveSearch, automation/RepeatRunner and
// ScriptRunner, slavemode/SlaveMode), never by the engine.
enum class RequestKind {
    SndNke,
    SndUd,
    ReqUd1,
    ReqUd2,
    Select,
    SearchNke,    // primary search: SND_NKE to the next address
    SearchSelect, // secondary search: the next pattern
    SearchReqUd2, // search: REQ_UD2 to what acknowledged
    SlaveListen,  // slave mode and a script's listening step
    ListenOnly,   // the listening line after a repeated SND_UD
    RepeatSndUd,
    KeyWrapSndUd,
    RepeatReqUd2,
    RawHex,
    ScriptBookkeeping, // a script's steps without bus traffic
};

enum class EnginePhase { Idle, Send, Answer, SlaveSent };

// Timer periods (ms).
constexpr int kArmPeriod = 1;
constexpr int kPollPeriod = 10;
constexpr int kSlavePollPeriod = 1;
constexpr int kSequencerPeriod = 50;
constexpr int kStartupPeriod = 25;
// While a job of the line runs the engine has no deadline of its own: the
// job's end wakes its host (BusLine::WakeHandle). The bound only keeps a
// wake-up that never came from stalling it.
constexpr int kLineWaitBound = 100;

// Image index of a list line, -1 for none: no icon before the first attempt;
// the error icon (3) when the transaction failed or its text begins with
// "ERROR"; else attempt - 1 for attempts 1 to 3 and 2 for later ones. (The
// line-error texts end in "ERROR" - "Timeout ERROR" - so the outcome, not the
// text alone, marks a failure; a broadcast's missing answer is no failure.)
constexpr int kErrorIcon = 3;
int LineIcon(int attempt, std::string_view answerText, bool failed);

// Address of the frame for a spin position: outside 0 ... 255 it is 254.
int FrameAddress(int spinPosition);

// Request texts (column 3).
std::string SndNkeText(int address);
std::string ReqUdText(RequestKind kind, uint8_t cField, int address);
std::string SendHexText(const uint8_t* data, size_t length);
inline constexpr const char* kListenOnlyText = "Listen Only";

// The SND_UD text; ciText/difText as typed (normalised), dataPart what follows
// "  Data=".
std::string SndUdText(uint8_t cField, int address, std::string_view ciText, bool difChecked,
                      std::string_view difText, std::string_view dataPart);

// Secondary-address fields of the main window, normalised.
struct SelectionFields {
    std::string id = "FFFFFFFF";
    std::string manufacturer = "FFFF";
    std::string generation = "FF";
    std::string medium = "FF";
    std::string fabrication = "FFFFFFFF";
    std::string customerAddress = "FFFFFFFFFFFF";
    std::string customerNumber = "FFFFFFFFFFFF";
    bool fabricationChecked = false;
    bool customerAddressChecked = false;
    bool customerNumberChecked = false;
    bool CustomerSelect() const { return customerAddressChecked || customerNumberChecked; }
};

// Selection CI by search byte: 0 52h, 1 56h, 2 51h, 3 55h (others as 0).
uint8_t SelectionCI(int searchByte);
// The selection's data bytes (ID, manufacturer, generation, medium [, 0C 78
// fabrication] or the customer form).
std::string SelectionData(const SelectionFields& f, int searchByte);
std::string SelectionText(uint8_t cField, int address, const SelectionFields& f, int searchByte);

// Outcome of one evaluated answer step.
enum class AnswerOutcome { Retry, Failure, Success };
// r = ReceiveTelegram result (not 255); a missing answer to 255 is no failure.
AnswerOutcome DecideAnswer(int r, int address, int attempt, int maxAttempts, bool breakRequested);

// What the status line adds to a failed transaction's text ("Lengthbyte
// ERROR") at address 253 when bytes came (any error but a bare time-out):
// the likely cause, a selection that matched several meters (the wildcard
// ID FFFFFFFF selects every one) whose answers overlapped. "" otherwise.
std::string FailureHint(std::string_view statusText, int address);

// The follow-up the engine itself gives every REQ_UD1 and REQ_UD2, whoever
// armed it: another request when the answer says more records follow (DIF
// 1Fh, option autoDif1F: the same kind again) or has the access demand bit
// (option autoAcd: REQ_UD1). Nothing after a failure, a Break or any other
// kind; what follows those is the runner's to decide.
std::optional<RequestKind> FollowUpKind(RequestKind kind, bool success, bool breakRequested,
                                        bool moreRecords, bool accessDemand, bool autoDif1F,
                                        bool autoAcd);

} // namespace quarn
