// MBLayer1: the serial line. One object owns one port, a 64 KiB send and a
// 64 KiB receive buffer and two worker threads (send job, answer collection).
// Callers start a job and poll the busy flags; the user-interface thread never
// blocks on the line.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelka {
class SerialPort;   // platform interface, pelka/serial/SerialPort.h
class WorkerThread; // worker with its own start semaphore
} // namespace pelka

class MBLayer1 {
  public:
    MBLayer1();
    virtual ~MBLayer1();
    MBLayer1(const MBLayer1&) = delete;
    MBLayer1& operator=(const MBLayer1&) = delete;

    // 1 = port open and set, 0 = failed (InitResult says why).
    int CInit(int port, int baud, int dataBits, int stopBits, int parity, int rtsMode, int dtrMode,
              int highSpeed);
    void MInit(int ta, int to, int tb, int dt, int waitMode, int fifoOn);
    void TInit();
    void CClose();
    int SendBufferContent();
    int ReceiveBufferContent();
    void SetDTR();
    void ResetDTR();
    void SetRTS();
    void ResetRTS();
    int GetCTSStatus();
    int GetDSRStatus();
    int GetRIStatus();
    int GetDCDStatus();
    void Break();
    void BreakOff();

    // Called on the worker's thread each time a send job or an answer
    // collection has ended, once its busy flag is clear, so that a caller
    // can sleep until then instead of polling the flags. Set it while no job
    // runs; nullptr: none.
    using JobEndHandler = void (*)(void* context);
    void SetJobEndHandler(JobEndHandler handler, void* context);

    // --- members, in the documented order ---
    pelka::WorkerThread* SendThread = nullptr;
    pelka::WorkerThread* ReceiveThread = nullptr;
    std::atomic<int32_t> StopThreads{0};
    int32_t InitResult = 1;
    uint8_t SendBuffer[65536];
    int32_t SendCount = 0;
    uint32_t SendWritten = 0;
    std::atomic<int32_t> SendBusy{0};
    uint8_t ReceiveBuffer[65536];
    std::atomic<int32_t> ReceiveCount{-1};
    std::atomic<int32_t> ReceiveBusy{0};
    uint16_t LineErrors = 0;
    pelka::SerialPort* PortHandle = nullptr; // nullptr = invalid handle
    int32_t TA = 330;
    int32_t TO = 50;
    int32_t TB = 1;
    int32_t DT = 11;
    int32_t SendDrainTime = 0;
    int32_t WaitMode = 2;
    int32_t Baudrate = 2400;
    int32_t DiscardReceived = 0;
    int32_t FifoOn = 1;
    int32_t InterByteTimeout = 0;
    int32_t AnswerTimeout = 0;
    int32_t WriteTimePerByte = 0;
    int32_t PartWaitTime = 0;
    int64_t SendEndTime = 0;
    int64_t CounterFrequency = 1000000000;
    int32_t RepeaterFraming = 0;
    int32_t YmodemMode = 0;
    int32_t TextCommandMode = 0;
    int32_t OsKind = 11;
    // the driver's parameter block as last set by CInit
    struct LineSettings {
        int32_t port = 0, baud = 0, dataBits = 8, stopBits = 1, parity = 0, rtsMode = 0,
                dtrMode = 0, highSpeed = 0;
    } Settings;
    // The platform's error number (errno) once the port failed for good: the
    // device vanished (USB converter pulled, virtual bus ended, other end of
    // a pseudo-terminal closed) or a read or write failed with anything but
    // EAGAIN/EINTR. 0 while the port is fine and after it was closed; a new
    // CInit starts again at 0. While it is set, SendBufferContent returns 0
    // without writing, and an answer collection ends at once with
    // MBL1_ERR_PORT_LOST in LineErrors (MBL1PortLostText words it). Written
    // by the workers before they clear their busy flag.
    std::atomic<int32_t> PortLost{0};

  private:
    void SendThreadProc();
    void ReceiveThreadProc();
    void ClosePort();
    bool JobsAborted() const;
    // Clears a job's busy flag and tells the job-end handler.
    void EndJob(std::atomic<int32_t>& busy);
    // Time the given number of characters take on the line at the nominal
    // rate, and one character on the UART (slower on a high-speed converter).
    int64_t LineTicks(int bytes) const;
    int64_t UartByteTicks() const;

    // Set while the port is being closed under a running job, so the job
    // ends at its next poll instead of using a port that goes away.
    std::atomic<int32_t> AbortJobs{0};
    // Where the collision check throws late bytes (allocated once, 64 KiB).
    uint8_t* DiscardArea = nullptr;
    std::atomic<JobEndHandler> jobEndHandler_{nullptr};
    std::atomic<void*> jobEndContext_{nullptr};
};
