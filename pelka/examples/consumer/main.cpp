// An example of a program outside this tree: built only against an installed
// Pelka (the install test builds it), it decodes one answer and prints it.
#include <pelka/MBTelegram.h>
#include <pelka/Version.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    std::vector<uint8_t> frame;
    for (int i = 1; i < argc; ++i)
        frame.push_back(static_cast<uint8_t>(std::strtoul(argv[i], nullptr, 16)));
    if (frame.size() < 9) {
        std::fprintf(stderr, "usage: consumer HEX-BYTE...\n");
        return 2;
    }
    MBTelegram t;
    // Long frame: C, A and CI follow the four header bytes.
    t.InterpretAnswer(3, frame[4], frame[5], frame[6], frame.data(),
                      static_cast<int>(frame.size()));
    std::printf("pelka %s: id %08X %s, %d records\n", PELKA_VERSION, t.Id, t.ManufacturerText,
                t.RecordCount);
    char text[MBL7_VIB_TEXT_SIZE];
    char value[MBL7_VALUE_TEXT_SIZE];
    for (int i = 0; i < t.RecordCount; ++i) {
        const DStruct& r = t.Records[i];
        text[0] = 0;
        if (r.VIB) t.VIBInterpret(r.VIB, r.VIBLength, text);
        int length;
        const char* v = t.ValueTextOf(i, value, static_cast<int>(sizeof value), &length);
        std::printf("%s = %s\n", text, v ? v : "");
    }
    return t.RecordCount > 0 ? 0 : 1;
}
