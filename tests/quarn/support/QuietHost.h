// An engine host that shows nothing: tests and benches derive from it and
// override only what they watch.
#pragma once

#include "engine/TransactionEngine.h"

#include <string>
#include <vector>

namespace qptest {

struct QuietHost : quarn::EngineHost {
    void EngineBusy(bool) override {}
    void ShowAttempt(int) override {}
    void ShowStatus(const std::string&) override {}
    void PlayClip(quarn::Clip) override {}
    void ShowRecords(const std::vector<quarn::RecordRow>&) override {}
    void AddListLine(const quarn::ListLine&) override {}
};

} // namespace qptest
