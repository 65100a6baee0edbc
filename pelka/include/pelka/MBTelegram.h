// MBTelegram: one decoded answer.
#pragma once
#include "pelka/Pelka.h"

class MBTelegram {
  public:
    MBTelegram() = default;
    virtual ~MBTelegram() = default;
};
