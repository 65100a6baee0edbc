// Connecting and hanging up a modem as stepped procedures. Each step does
// what takes no time (sending a command, replacing the protocol object) and
// returns how long to wait before the next one, so the window's thread runs
// them on a timer and stays responsive. A procedure holds the line from
// Start to its end; nothing else reaches it meanwhile.
#pragma once

#include "config/ComParameterSet.h"
#include "config/RemoteSettings.h"

#include <atomic>
#include <coroutine>
#include <functional>
#include <string>

namespace quarn {

class BusLine;

inline constexpr const char* kModemConnectHolder = "modem dialing";
inline constexpr const char* kModemHangUpHolder = "modem hang-up";

// What the procedures need from the owner of the line.
struct ModemLine {
    BusLine* line = nullptr;        // the line; outlives every procedure
    std::function<int()> activeSet; // the open set 0 ... 3, -1 COM off
    std::function<ComParameterSet*(int)> set;
    // Replaces the protocol object by one opened with set index's values;
    // false when the port could not be set up.
    std::function<bool(int)> reopen;
};

class ModemProcedure {
  public:
    enum class Kind { Connect, HangUp };

    ModemProcedure(Kind kind, ModemLine line, RemoteSettings settings);
    // Gives the line back when the procedure is cut short.
    ~ModemProcedure();
    ModemProcedure(const ModemProcedure&) = delete;
    ModemProcedure& operator=(const ModemProcedure&) = delete;

    // Takes the line for the whole procedure. False while another client
    // holds it; Status() then says which, and Step does nothing.
    bool Start();
    // Runs up to the next wait: the milliseconds to wait before calling
    // again, or -1 once the procedure has ended.
    int Step();
    bool Finished() const;
    // Asks the carrier wait to end. True when the procedure waits for the
    // carrier right now, so the caller should step at once.
    bool Break();
    // Runs every step to the end, sleeping in between (the program's exit);
    // Start comes first.
    void RunToEnd(const std::function<void(int ms)>& wait);

    const std::string& Status() const { return status_; }
    int ProgressMax() const { return progressMax_; }
    int ProgressPos() const { return progressPos_; }

    // The coroutine behind the steps (public for the promise type only).
    struct Run {
        struct promise_type {
            int wait = 0;
            Run get_return_object() { return Run{Handle::from_promise(*this)}; }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            std::suspend_always yield_value(int ms) noexcept {
                wait = ms;
                return {};
            }
            void return_void() noexcept {}
            void unhandled_exception() noexcept { std::terminate(); }
        };
        using Handle = std::coroutine_handle<promise_type>;
        explicit Run(Handle h) : handle(h) {}
        Run(Run&& o) noexcept : handle(o.handle) { o.handle = {}; }
        Run(const Run&) = delete;
        ~Run() {
            if (handle) handle.destroy();
        }
        // -1 when done, else the wait before the next resumption.
        int Resume() {
            if (!handle || handle.done()) return -1;
            handle.resume();
            return handle.done() ? -1 : handle.promise().wait;
        }
        Handle handle;
    };

  private:
    Run Connect();
    Run HangUp();
    bool LineBusy() const;
    bool HasProtocol() const;
    bool Send(const std::vector<uint8_t>& bytes);
    // One look at the answer to the last command: false while it is still
    // being collected (the first look starts the collection).
    bool AnswerCollected();
    void Release();
    // Puts the set as it was before dialing back and reopens it.
    void RestoreSet(int index);
    void SetStatus(const char* text) { status_ = text; }
    void SetProgress(int max, int pos) {
        progressMax_ = max;
        progressPos_ = pos;
    }

    ModemLine line_;
    RemoteSettings settings_;
    Kind kind_;
    bool holding_ = false;
    std::atomic<bool> break_{false};
    bool inCarrierWait_ = false;
    std::string status_;
    int progressMax_ = 16;
    int progressPos_ = 0;
    Run run_;
    bool finished_ = false;
};

} // namespace quarn
