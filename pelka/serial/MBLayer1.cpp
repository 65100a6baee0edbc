// The serial line: port set-up, line timing, the send job and the answer
// collection. Both jobs run on their own worker; the caller hands over through
// the busy flags only.
#include "pelka/MBLayer1.h"

#include "pelka/Pelka.h"
#include "serial/CutText.h"
#include "serial/LanguageSlot.h"
#include "serial/SerialPort.h"
#include "serial/WorkerThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kBufferSize = 65536;
constexpr int kRepeaterHeader = 5;

// Port set-up messages, one fixed-width slot per language (English, German,
// English). The German texts are UTF-8 and still fit their slots. The label
// of the error code closes the open-failure text; an open that failed puts
// the port, its device and the reason in words in between.
constexpr char kOpenFailureText[3][200] = {
    "Unable to open COM-Port.\nIt could be in use by another\nprocess or is not available.\n",
    "Die COM-Schnittstelle konnte nicht geöffnet werden,\nweil sie entweder von einem anderen "
    "Programm\nbenutzt wird oder nicht verfügbar ist.\n",
    "Unable to open COM-Port.\nIt could be in use by another\nprocess or is not available.\n",
};
constexpr char kErrorCodeLabel[3][20] = {"Error-Code: ", "Fehler-Code: ", "Error-Code: "};
constexpr char kPortLostText[3][30] = {"port lost: ", "Schnittstelle verloren: ", "port lost: "};

// Indexed by InitResult; codes 0..2 carry no text of their own.
constexpr char kInitResultText[11][3][50] = {
    {"", "", ""},
    {"", "", ""},
    {"", "", ""},
    {"Getting DCB failed.", "Ein DCB war nicht verfügbar", "Getting DCB failed."},
    {"Unknown Baudrate", "Baudrate nicht verfügbar", "Unknown Baudrate"},
    {"Wrong Bytesize", "Bytegröße nicht verfügbar", "Wrong Bytesize"},
    {"Wrong Stopbit Parameter", "Stopbit Option nicht verfügbar", "Wrong Stopbit Parameter"},
    {"Wrong Parity Parameter", "Parity-Bit Option nicht verfügbar", "Wrong Parity Parameter"},
    {"Wrong RTS Setting", "RTS Option nicht verfügbar", "Wrong RTS Setting"},
    {"Wrong DTR Setting", "DTR Option nicht verfügbar", "Wrong DTR Setting"},
    {"Unable to set Communication Parameter", "COM-Parameter konnten nicht gesetzt werden",
     "Unable to set Communication Parameter"},
};

constexpr int kBaudTable[] = {300,   600,   1200,   2400,   4800,   9600,   19200,
                              38400, 57600, 115200, 230400, 256000, 460800, 921600};

std::string ErrorText(int err) {
    return pelka::SystemErrorText(err);
}

// Every failure names the port, its device and the reason in words on a
// line of its own ("COM2 (/dev/null): not a serial device"); the label
// follows with the platform's error number (code 2, the device did not
// open) or the code's own text (codes 3..10).
void ReportInitFailure(int code, int platformError, int port, const char* device,
                       const std::string& reason) {
    if (PelkaOption.ShowMessages == 0) return;
    const int lang = pelka::LanguageSlot();
    std::string text = kOpenFailureText[lang];
    text += "COM" + std::to_string(port) + " (" + device + "): " + reason + "\n" +
            kErrorCodeLabel[lang];
    if (code == 2)
        text += std::to_string(platformError);
    else
        text += kInitResultText[code][lang];
    MBShowMessage("Pelka", text.c_str());
}

// Records the first failure of the port in `lost`; true once the port is lost.
bool NoteLost(std::atomic<int32_t>& lost, pelka::SerialPort* port) {
    if (lost.load(std::memory_order_relaxed) != 0) return true;
    const int err = port->Failure();
    if (err == 0) return false;
    int32_t none = 0;
    lost.compare_exchange_strong(none, err, std::memory_order_relaxed);
    return true;
}

// Maps one error report of the driver onto the line error bits: a lone
// parity or framing error keeps its own bit, anything else is a UART error.
uint16_t MapErrorReport(uint32_t report) {
    if (report == 0) return 0;
    if (report == pelka::SerialPort::ErrParity) return MBL1_ERR_PARITY;
    if (report == pelka::SerialPort::ErrFrame) return MBL1_ERR_FRAME;
    return MBL1_ERR_UART;
}

int64_t MsToTicks(int64_t ms, int64_t frequency) {
    return ms * frequency / 1000;
}

bool IsTimeReached(int64_t deadline) {
    return pelka::CounterNow() >= deadline;
}

} // namespace

MBLayer1::MBLayer1() {
    CounterFrequency = pelka::kCounterFrequency;
    OsKind = 11; // the NT-family constants apply on this platform
    DiscardArea = new uint8_t[kBufferSize];
    SendThread = new pelka::WorkerThread([this] { SendThreadProc(); }, &StopThreads);
    ReceiveThread = new pelka::WorkerThread([this] { ReceiveThreadProc(); }, &StopThreads);
    MInit(330, 50, 1, 11, 2, 1);
}

MBLayer1::~MBLayer1() {
    StopThreads.store(1, std::memory_order_release);
    AbortJobs.store(1, std::memory_order_release);
    SendThread->Wake();
    ReceiveThread->Wake();
    for (int step = 0; step < 500 && (SendThread->Running() || ReceiveThread->Running()); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Every wait inside a job watches AbortJobs, so the joins below are short
    // even if the loop above ran out.
    delete SendThread;
    delete ReceiveThread;
    SendThread = nullptr;
    ReceiveThread = nullptr;
    if (PortHandle != nullptr) {
        delete PortHandle;
        PortHandle = nullptr;
    }
    delete[] DiscardArea;
}

int64_t MBLayer1::LineTicks(int bytes) const {
    // Start bit, data bits, parity bit and stop bits, counted in half bits
    // for one and a half stop bits, at the nominal rate: a high-speed
    // converter clocks the line at that rate whatever its UART runs at.
    const int stopHalves = Settings.stopBits == 2 ? 4 : (Settings.stopBits == -1 ? 3 : 2);
    const int halfBits = 2 * (1 + Settings.dataBits + (Settings.parity != 0 ? 1 : 0)) + stopHalves;
    const int64_t baud = Baudrate > 0 ? Baudrate : 2400;
    return int64_t{bytes} * halfBits * CounterFrequency / (2 * baud);
}

int64_t MBLayer1::UartByteTicks() const {
    return LineTicks(1) * (Settings.highSpeed != 0 ? 8 : 1);
}

bool MBLayer1::JobsAborted() const {
    return AbortJobs.load(std::memory_order_relaxed) != 0 ||
           StopThreads.load(std::memory_order_relaxed) != 0;
}

void MBLayer1::SetJobEndHandler(JobEndHandler handler, void* context) {
    jobEndHandler_.store(nullptr, std::memory_order_release);
    jobEndContext_.store(context, std::memory_order_release);
    jobEndHandler_.store(handler, std::memory_order_release);
}

void MBLayer1::EndJob(std::atomic<int32_t>& busy) {
    busy.store(0, std::memory_order_release);
    if (const JobEndHandler handler = jobEndHandler_.load(std::memory_order_acquire))
        handler(jobEndContext_.load(std::memory_order_acquire));
}

void MBLayer1::ClosePort() {
    if (PortHandle == nullptr) return;
    // A running job still uses the port: let it end first.
    AbortJobs.store(1, std::memory_order_release);
    const bool workers = SendThread != nullptr && SendThread->Running() &&
                         ReceiveThread != nullptr && ReceiveThread->Running();
    while (workers && (SendBusy.load(std::memory_order_acquire) != 0 ||
                       ReceiveBusy.load(std::memory_order_acquire) != 0))
        pelka::SleepOneMs();
    delete PortHandle;
    PortHandle = nullptr;
    PortLost.store(0, std::memory_order_relaxed);
    AbortJobs.store(0, std::memory_order_release);
}

void MBLayer1::CClose() {
    ClosePort();
}

int MBLayer1::CInit(int port, int baud, int dataBits, int stopBits, int parity, int rtsMode,
                    int dtrMode, int highSpeed) {
    InitResult = 2;
    if (port < 1 || port > 99) return 0;
    ClosePort();

    char device[4096];
    if (MBGetPortDevice(port, device, sizeof device) == 0) return 0;
    auto opened = pelka::CreateSerialPort(device);
    if (int err = opened->Open(device); err != 0) {
        ReportInitFailure(2, err, port, device, opened->FailureText(err));
        return 0;
    }

    // reason: what the port box says after the device; empty for the
    // code's own text.
    auto fail = [&](int code, const std::string& reason = {}) {
        InitResult = code;
        ReportInitFailure(code, 0, port, device,
                          reason.empty() ? kInitResultText[code][pelka::LanguageSlot()] : reason);
        return 0; // the port closes with `opened`
    };

    errno = 0;
    if (!opened->ReadSettings()) return fail(3, opened->FailureText(errno != 0 ? errno : ENOTTY));
    const bool knownRate =
        std::find(std::begin(kBaudTable), std::end(kBaudTable), baud) != std::end(kBaudTable);
    // Converters with an eight-fold clock cannot go below 75 Bd on the UART.
    if (!knownRate || (highSpeed != 0 && baud == 300)) return fail(4);
    Baudrate = baud;
    if (dataBits < 5 || dataBits > 8) return fail(5);
    if (stopBits != 1 && stopBits != 2 && stopBits != -1) return fail(6);
    if (parity < 0 || parity > 2) return fail(7);
    if (rtsMode < 0 || rtsMode > 3) return fail(8);
    if (dtrMode < 0 || dtrMode > 2) return fail(9);

    pelka::SerialLineConfig config;
    config.baud = highSpeed != 0 ? baud / 8 : baud;
    config.dataBits = dataBits;
    config.stopBits = stopBits;
    config.parity = parity;
    config.rtsMode = rtsMode;
    config.dtrMode = dtrMode;
    errno = 0;
    if (!opened->Apply(config)) return fail(10, errno != 0 ? opened->FailureText(errno) : "");

    Settings = LineSettings{port, baud, dataBits, stopBits, parity, rtsMode, dtrMode, highSpeed};
    PortHandle = opened.release();
    TInit();
    InitResult = 0;
    return 1;
}

void MBLayer1::MInit(int ta, int to, int tb, int dt, int waitMode, int fifoOn) {
    TA = ta;
    TO = to;
    TB = tb;
    DT = dt;
    WaitMode = waitMode;
    FifoOn = fifoOn;
    TInit();
}

void MBLayer1::TInit() {
    const double msPerBit = 1000.0 / (Baudrate > 0 ? Baudrate : 2400);
    const bool ntFamily = OsKind >= 10;
    const int k1 = FifoOn != 0 && ntFamily ? 50 : 15;
    const int k2 = FifoOn == 0 ? 11 : (ntFamily ? 132 : 88);
    SendDrainTime = DT == 0 ? 0 : static_cast<int32_t>((DT + k1) * msPerBit);
    InterByteTimeout = static_cast<int32_t>((TB + k2) * msPerBit) + 1;
    AnswerTimeout = static_cast<int32_t>(TA * msPerBit) + TO + 1;
    PartWaitTime = static_cast<int32_t>(TA * msPerBit) + 1;
    WriteTimePerByte = static_cast<int32_t>(12 * msPerBit) + 1;
    if (PortHandle != nullptr) PortHandle->SetWriteTimeout(WriteTimePerByte);
}

int MBLayer1::SendBufferContent() {
    if (PortHandle == nullptr || SendBusy.load(std::memory_order_acquire) != 0) return 0;
    // A gateway whose connection failed is given the next transmission to
    // connect again; the send job does that and reports a failure as before.
    if (PortHandle->CanReconnect() && PortLost.load(std::memory_order_relaxed) != 0)
        PortLost.store(0, std::memory_order_relaxed);
    if (!PortHandle->CanReconnect() && NoteLost(PortLost, PortHandle)) {
        // Nothing goes out on a vanished device. An evaluation that follows
        // reports the loss instead of waiting for a time-out.
        if (ReceiveBusy.load(std::memory_order_acquire) == 0) {
            LineErrors = MBL1_ERR_PORT_LOST;
            ReceiveCount.store(0, std::memory_order_release);
        }
        return 0;
    }
    if (RepeaterFraming != 0) {
        // A frame that no longer fits behind the header is refused rather
        // than cut.
        if (SendCount < 0 || SendCount > kBufferSize - kRepeaterHeader) return 0;
        std::memmove(SendBuffer + kRepeaterHeader, SendBuffer, static_cast<size_t>(SendCount));
        SendBuffer[0] = 0x1B;
        SendBuffer[1] = 0x1B;
        SendBuffer[2] = 0x1B;
        SendBuffer[3] = 0x16;
        SendBuffer[4] = static_cast<uint8_t>(SendCount & 0xFF);
        SendCount += kRepeaterHeader;
    } else if (SendCount < 0 || SendCount > kBufferSize) {
        return 0;
    }
    SendWritten = 0;
    ReceiveCount.store(-1, std::memory_order_release);
    SendBusy.store(1, std::memory_order_release);
    SendThread->Start();
    return 1;
}

void MBLayer1::SendThreadProc() {
    pelka::SerialPort* port = PortHandle;
    if (port == nullptr || JobsAborted()) {
        EndJob(SendBusy);
        return;
    }
    const int count = std::clamp<int32_t>(SendCount, 0, kBufferSize);
    port->Reconnect();
    port->BeginTransmit();
    bool lost = NoteLost(PortLost, port);
    const bool echoFree = port->EchoFree();
    const int64_t writeStart = pelka::CounterNow();
    if (count > 0 && !lost) {
        port->TakeErrors();
        if (echoFree) port->Read(ReceiveBuffer, kBufferSize);
        const int written = port->Write(SendBuffer, count, &AbortJobs);
        SendWritten = static_cast<uint32_t>(std::max(written, 0));
        lost = NoteLost(PortLost, port);
    }

    // Wait for the driver to put the frame on the line. A line held up by
    // handshake must not keep the job forever: give it the write budget again.
    const int64_t drainLimit =
        pelka::CounterNow() +
        MsToTicks(std::max<int64_t>(1000, int64_t{WriteTimePerByte} * count), CounterFrequency);
    while (!lost && !IsTimeReached(drainLimit) && !JobsAborted()) {
        const int queued = port->OutputQueue();
        if (queued <= 0) break;
        // Sleep through all but the last of the bytes still queued.
        if (queued > 1)
            pelka::SleepUntil(
                std::min(drainLimit, pelka::CounterNow() + int64_t{queued - 1} * UartByteTicks()));
        else
            pelka::SleepOneMs();
        lost = NoteLost(PortLost, port);
    }
    const int64_t drained = pelka::CounterNow();

    // The frame has not left the wire before its line time has passed since
    // the write began, whatever the driver says: a pseudo-terminal takes the
    // bytes at once and a USB converter reports them sent while they still
    // wait in the adapter. A meter answers only after the last byte.
    const int64_t lineEnd = writeStart + LineTicks(count);
    while (!lost && !IsTimeReached(lineEnd) && !JobsAborted()) {
        pelka::SleepUntil(lineEnd);
        lost = NoteLost(PortLost, port);
    }
    port->EndTransmit();

    // The converter echoes what we sent; it is not part of the answer, and
    // neither is what arrives in the dead time. SendDrainTime counts from the
    // driver's drain and covers what the UART may still hold then; from the
    // line's end, whose moment is known, only DT remains. A gateway sends no
    // echo and its drain is the moment it has clocked the request out: a
    // meter may answer 11 bit times later, so a dead time would swallow the
    // answer's first bytes; only what came before the request was written
    // is thrown away. A lost port has nothing to drain: the evaluation
    // reports it at once.
    if (!lost && !echoFree) {
        port->Read(ReceiveBuffer, kBufferSize);
        const int64_t baud = Baudrate > 0 ? Baudrate : 2400;
        const int64_t deadEnd = std::max(drained + MsToTicks(SendDrainTime, CounterFrequency),
                                         std::max(drained, lineEnd) +
                                             int64_t{std::max(DT, 0)} * CounterFrequency / baud);
        while (!IsTimeReached(deadEnd) && !JobsAborted() && !NoteLost(PortLost, port)) {
            port->WaitInput(deadEnd);
            port->Read(ReceiveBuffer, kBufferSize);
        }
    }

    SendEndTime = pelka::CounterNow();
    if (!lost) pelka::SleepOneMs();
    EndJob(SendBusy);
}

int MBLayer1::ReceiveBufferContent() {
    if (ReceiveBusy.load(std::memory_order_acquire) != 0) return 0;
    ReceiveCount.store(0, std::memory_order_release);
    if (PortHandle == nullptr) return 0;
    if (NoteLost(PortLost, PortHandle)) {
        LineErrors = MBL1_ERR_PORT_LOST; // no answer can come: no job, no time-out
        return 0;
    }
    LineErrors = 0;
    ReceiveBusy.store(1, std::memory_order_release);
    ReceiveThread->Start();
    return 1;
}

void MBLayer1::ReceiveThreadProc() {
    pelka::SerialPort* port = PortHandle;
    if (port == nullptr || JobsAborted()) {
        EndJob(ReceiveBusy);
        return;
    }
    const bool testBreaks = PelkaTestOption.TestOptionEnable != 0;
    const int breakOption = PelkaTestOption.BreakOption;
    if (testBreaks && breakOption == 1) port->SetBreak(true);

    uint16_t errors = 0;
    int received = 0;
    const int64_t deadlineA = SendEndTime + MsToTicks(AnswerTimeout, CounterFrequency);

    // A vanished device ends the collection at the next poll instead of
    // after the answer time-out.
    bool lost = false;
    auto poll = [&] {
        errors |= MapErrorReport(port->TakeErrors());
        lost = lost || NoteLost(PortLost, port);
        return port->InputQueue();
    };

    // Wait for the first byte.
    int queued = 0;
    bool answer = false;
    for (;;) {
        port->WaitInput(deadlineA);
        queued = poll();
        if (queued > 0) {
            answer = true;
            break;
        }
        if (IsTimeReached(deadlineA) || errors != 0 || lost || JobsAborted()) break;
    }

    if (!answer || errors != 0 || lost) {
        // No answer (or a broken one before it began): keep what is there.
        received = std::max(port->Read(ReceiveBuffer, kBufferSize), 0);
        if (errors == 0 && !answer && !lost) errors = MBL1_ERR_TIMEOUT;
        port->PurgeInput();
    } else {
        if (testBreaks && breakOption == 2) port->SetBreak(true);
        // Follow the answer until InterByteTimeout of silence. The driver's
        // queue is smaller than an answer may be, so the bytes are collected
        // as they come; the count that is watched is everything received.
        int64_t deadlineB = 0;
        int seen = -1;
        bool readFailed = false;
        for (;;) {
            // The first look comes at once: the answer has just begun.
            if (seen >= 0) port->WaitInput(deadlineB);
            queued = poll();
            if (queued > 0 && received < kBufferSize) {
                int n = port->Read(ReceiveBuffer + received, kBufferSize - received);
                if (n < 0)
                    readFailed = true;
                else
                    received += n;
                queued = port->InputQueue();
            }
            const int total = received + queued;
            if (total != seen) {
                seen = total;
                deadlineB = pelka::CounterNow() + MsToTicks(InterByteTimeout, CounterFrequency);
            }
            if (IsTimeReached(deadlineB) || errors != 0 || readFailed || lost || JobsAborted())
                break;
            if (received >= kBufferSize) break; // the buffer is full
        }
        if (!readFailed && !lost && received < kBufferSize) {
            int n = port->Read(ReceiveBuffer + received, kBufferSize - received);
            if (n < 0)
                readFailed = true;
            else
                received += n;
        }
        lost = lost || NoteLost(PortLost, port);
        if (readFailed && !lost) errors = MBL1_ERR_TIMEOUT;
        errors |= MapErrorReport(port->TakeErrors());

        if (errors == 0 && !lost && !JobsAborted()) {
            // Collision check: did anyone else talk after the answer ended?
            int64_t until = 0;
            bool check = true;
            if (WaitMode == 1) {
                until = deadlineA;
            } else if (WaitMode == 2) {
                const double msPerBit = 1000.0 / (Baudrate > 0 ? Baudrate : 2400);
                const int64_t answerMs = static_cast<int64_t>(11 * msPerBit * received);
                until = pelka::CounterNow() +
                        MsToTicks(int64_t{PartWaitTime} - answerMs, CounterFrequency) - 1;
            } else {
                check = false;
            }
            if (check) {
                // Whatever comes now stays in the queue until the window
                // closes: a plain sleep, not a wait for input.
                while (!IsTimeReached(until) && !JobsAborted())
                    pelka::SleepUntil(until);
                port->TakeErrors();
                const int late = port->Read(DiscardArea, kBufferSize);
                port->TakeErrors();
                if (late > 0) errors |= MBL1_ERR_COLLISION;
            }
        }
    }

    // A port lost at any point of the collection makes the answer useless;
    // it is no time-out either.
    if (lost || NoteLost(PortLost, port))
        errors = static_cast<uint16_t>((errors & ~MBL1_ERR_TIMEOUT) | MBL1_ERR_PORT_LOST);
    LineErrors = errors;
    ReceiveCount.store(received, std::memory_order_release);
    // Clear the break before handing over, so the next request starts on an
    // idle line.
    if (breakOption != 0) port->SetBreak(false);
    EndJob(ReceiveBusy);
}

void MBLayer1::SetDTR() {
    if (PortHandle != nullptr) PortHandle->SetDTR(true);
}
void MBLayer1::ResetDTR() {
    if (PortHandle != nullptr) PortHandle->SetDTR(false);
}
void MBLayer1::SetRTS() {
    if (PortHandle != nullptr) PortHandle->SetRTS(true);
}
void MBLayer1::ResetRTS() {
    if (PortHandle != nullptr) PortHandle->SetRTS(false);
}

int MBLayer1::GetCTSStatus() {
    return PortHandle != nullptr && (PortHandle->ModemLines() & pelka::SerialPort::LineCTS) ? 1 : 0;
}
int MBLayer1::GetDSRStatus() {
    return PortHandle != nullptr && (PortHandle->ModemLines() & pelka::SerialPort::LineDSR) ? 1 : 0;
}
int MBLayer1::GetRIStatus() {
    return PortHandle != nullptr && (PortHandle->ModemLines() & pelka::SerialPort::LineRI) ? 1 : 0;
}
int MBLayer1::GetDCDStatus() {
    return PortHandle != nullptr && (PortHandle->ModemLines() & pelka::SerialPort::LineDCD) ? 1 : 0;
}

void MBLayer1::Break() {
    if (PortHandle != nullptr) PortHandle->SetBreak(true);
}
void MBLayer1::BreakOff() {
    if (PortHandle != nullptr) PortHandle->SetBreak(false);
}

void MBL1PortLostText(int err, char* text, int size) {
    if (text == nullptr || size < 1) return;
    text[0] = 0;
    if (err == 0) return;
    const std::string full = kPortLostText[pelka::LanguageSlot()] + ErrorText(err);
    pelka::CopyCutText(full, text, size);
}
