// The repeat buttons "&5 REQ_UD2" and "&6 SND_UDL" as a runner on the
// transaction engine: REQ_UD2, or SND_UD followed by a listening step, again
// and again with the slot's delay between the repetitions, until the slot's
// repeat count is reached or Break is pressed.
#pragma once

#include "config/ScriptSlot.h"
#include "engine/TransactionEngine.h"

#include <chrono>
#include <functional>

namespace quarn {

class RepeatRunner : public EngineRunner {
  public:
    // readFields gives the window's request fields as they stand: each SND_UD
    // of "&6 SND_UDL" sends what the user has typed meanwhile. Without it the
    // first SND_UD's fields are sent again.
    explicit RepeatRunner(std::function<RequestFields()> readFields = {})
        : readFields_(std::move(readFields)) {}

    // Arms the engine with RepeatReqUd2 or RepeatSndUd and the repeat count
    // and delay of the slot (repeat 0 or less: until Break). False when the
    // kind is neither or the engine does not take the request.
    bool Start(TransactionEngine& engine, RequestKind kind, const RequestFields& fields,
               const ScriptSlot& slot);
    // Repetitions completed.
    int Count() const { return count_; }

    RunnerStep NextStep(TransactionEngine& engine) override;
    RunnerStep AfterTransaction(TransactionEngine& engine,
                                const TransactionResult& result) override;

  private:
    using Clock = std::chrono::steady_clock;
    std::function<RequestFields()> readFields_;
    RequestKind kind_ = RequestKind::RepeatReqUd2;
    int repeat_ = 1;
    int delayTenths_ = 0;
    int count_ = 0;
    Clock::time_point waitUntil_{};
};

} // namespace quarn
