#include "automation/RepeatRunner.h"

#include <algorithm>

namespace quarn {

bool RepeatRunner::Start(TransactionEngine& engine, RequestKind kind, const RequestFields& fields,
                         const ScriptSlot& slot) {
    if (kind != RequestKind::RepeatReqUd2 && kind != RequestKind::RepeatSndUd) return false;
    if (!engine.Arm(kind, fields, this)) return false;
    kind_ = kind;
    repeat_ = slot.Repetitions;
    // A function slot's -1 is no delay.
    delayTenths_ = std::max(slot.Delay, 0);
    count_ = 0;
    waitUntil_ = Clock::now();
    return true;
}

RunnerStep RepeatRunner::NextStep(TransactionEngine& engine) {
    // The repetition is counted only once its wait is over, so a Break in
    // the wait leaves the line counter at the last line written.
    if (engine.BreakRequested()) return {RunnerStep::Stop};
    if (Clock::now() < waitUntil_) return RunnerWaitUntil(waitUntil_);
    if (kind_ == RequestKind::RepeatSndUd && readFields_) engine.Fields() = readFields_();
    engine.SetRequest(kind_);
    engine.BeginTransaction(false);
    return {RunnerStep::Send};
}

RunnerStep RepeatRunner::AfterTransaction(TransactionEngine& engine,
                                          const TransactionResult& result) {
    if (result.breakRequested) return {RunnerStep::Stop};
    if (result.kind == RequestKind::RepeatSndUd) {
        // What the slave sends after the SND_UD is listened to in a line of
        // its own, which is not a repetition.
        engine.SetRequest(RequestKind::ListenOnly);
        engine.BeginTransaction(false);
        return {RunnerStep::Send};
    }
    // Back to the repeated kind: the engine asks this runner before a send
    // only for the repeat kinds.
    engine.SetRequest(kind_);
    ++count_;
    if (repeat_ > 0 && count_ >= repeat_) return {RunnerStep::Stop};
    waitUntil_ = Clock::now() + std::chrono::milliseconds(int64_t{delayTenths_} * 100);
    return {RunnerStep::Continue};
}

} // namespace quarn
