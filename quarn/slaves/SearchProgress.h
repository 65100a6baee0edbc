// What the status line says about a slave search: where it is while it runs
// and how it ended. A search over the whole secondary address range takes
// minutes; without these lines the user cannot tell it from a hang.
#pragma once

#include "engine/Engine.h"

#include <set>
#include <string>

namespace quarn {

// "Slave search: address 17, 2 slaves found so far" in the primary part,
// "Slave search: pattern 12FFFFFF FFFF FF FF, ..." in the secondary part
// (address 253; with a customer box ticked the customer fields in use).
std::string SearchProgressText(int address, const SelectionFields& pattern, int found);

// "Slave search finished: 20 slaves found", or "Slave search stopped by
// Break: 3 slaves found".
std::string SearchEndText(int found, bool stoppedByBreak);

// The slaves one search found, each counted once however often it answers
// (the primary part and the secondary part may both read it).
class SearchFinds {
  public:
    void Clear() { slaves_.clear(); }
    // entry: a slave-list entry text; its first seven tokens (address, ID,
    // manufacturer, generation, medium and the customer fields, in either
    // layout) name the slave, the date and time after them do not.
    void Add(const std::string& entry);
    int Count() const { return static_cast<int>(slaves_.size()); }

  private:
    std::set<std::string> slaves_;
};

} // namespace quarn
