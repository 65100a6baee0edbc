// The serial port of a modem for the tests: the bytes go over the real
// pseudo-terminal, and the carrier-detect line a pseudo-terminal lacks is
// derived from what the modem says, as the modem's own DCD would follow
// its call: on with "CONNECT", off with "NO CARRIER" or when DTR drops.
#pragma once

#include "serial/SerialPort.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class ModemLinePort : public pelka::SerialPort {
  public:
    // The line state outlives one port object: the program replaces its
    // protocol object (and port) while the call stands.
    static std::atomic<bool>& Carrier() {
        static std::atomic<bool> carrier{false};
        return carrier;
    }

    ModemLinePort() : real_(pelka::CreatePosixSerialPort()) {}
    int Open(const char* d) override { return real_->Open(d); }
    bool ReadSettings() override { return real_->ReadSettings(); }
    bool Apply(const pelka::SerialLineConfig& c) override {
        if (c.dtrMode == 0) Carrier() = false;
        return real_->Apply(c);
    }
    void SetWriteTimeout(int ms) override { real_->SetWriteTimeout(ms); }
    int Write(const uint8_t* d, int n, const std::atomic<int32_t>* a) override {
        return real_->Write(d, n, a);
    }
    int Read(uint8_t* d, int n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Drain();
        const int k = std::min(n, static_cast<int>(held_.size()));
        std::copy(held_.begin(), held_.begin() + k, d);
        held_.erase(held_.begin(), held_.begin() + k);
        return k;
    }
    uint32_t TakeErrors() override { return real_->TakeErrors(); }
    int InputQueue() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Drain();
        return static_cast<int>(held_.size());
    }
    int OutputQueue() override { return real_->OutputQueue(); }
    void PurgeInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Drain();
        held_.clear();
    }
    void SetRTS(bool on) override { real_->SetRTS(on); }
    void SetDTR(bool on) override {
        if (!on) Carrier() = false;
        real_->SetDTR(on);
    }
    void SetBreak(bool on) override { real_->SetBreak(on); }
    uint32_t ModemLines() override {
        std::lock_guard<std::mutex> lock(mutex_);
        Drain();
        return Carrier() ? uint32_t{LineDCD} : 0u;
    }
    int Failure() override { return real_->Failure(); }

  private:
    // Takes what the device holds and follows the modem's result codes in it.
    void Drain() {
        uint8_t buf[512];
        for (int n; (n = real_->Read(buf, sizeof buf)) > 0;) {
            for (int i = 0; i < n; ++i) {
                held_.push_back(buf[i]);
                if (buf[i] == '\r' || buf[i] == '\n') {
                    if (line_.rfind("CONNECT", 0) == 0) Carrier() = true;
                    if (line_ == "NO CARRIER") Carrier() = false;
                    line_.clear();
                } else if (line_.size() < 64) {
                    line_.push_back(static_cast<char>(buf[i]));
                }
            }
        }
    }

    std::unique_ptr<pelka::SerialPort> real_;
    std::mutex mutex_;
    std::vector<uint8_t> held_;
    std::string line_;
};
