// MBLayer2: the link layer (frames, FCB, reception, decryption, YMODEM).
#pragma once
#include "pelka/MBLayer1.h"
#include "pelka/Pelka.h"

class MBLayer2 {
  public:
    MBLayer2() = default;
    virtual ~MBLayer2() = default;
    MBLayer1 Layer1;
};
