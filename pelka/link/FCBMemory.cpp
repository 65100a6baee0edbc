// Placeholder until the link layer's FCB memory lands.
#include "pelka/Pelka.h"
void MBResetFCBMemory() {}
