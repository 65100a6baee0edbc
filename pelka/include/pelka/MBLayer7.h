// MBLayer7: the application layer's protocol object, holding the link layer.
#pragma once
#include "pelka/MBLayer2.h"

class MBLayer7 {
  public:
    MBLayer7() = default;
    virtual ~MBLayer7() = default;
    MBLayer2 Layer2;
};
