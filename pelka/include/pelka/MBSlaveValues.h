// MBSlaveValues: slave emulation (address checks, RSP_UD preparation).
#pragma once
#include "pelka/Pelka.h"

class MBSlaveValues {
  public:
    MBSlaveValues() = default;
    virtual ~MBSlaveValues() = default;
};
