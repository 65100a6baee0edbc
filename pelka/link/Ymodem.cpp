// YMODEM receiver: checks one block from the line and stores its data into a
// file inside YmodemPath or into YmodemMemory.
#include "pelka/MBLayer2.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {
constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kDC3 = 0x13, kNAK = 0x15,
                  kCAN = 0x18, kC = 0x43;
constexpr int kPathLimit = 255;

// CRC-16/XMODEM (polynomial 1021h, initial 0); over data and its CRC it is 0.
uint16_t Crc16(const uint8_t* p, int n) {
    uint16_t crc = 0;
    for (int i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void WriteAll(int fd, const uint8_t* p, int n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<int>(w);
    }
}
} // namespace

// Block 0 names the file. The name comes from the line, so only its last
// path component is used, and the file is created relative to the folder
// without following a symbolic link: nothing outside YmodemPath is touched.
void MBLayer2::YmodemOpenFile(const uint8_t* block) {
    if (YmodemFile >= 0) {
        close(YmodemFile);
        YmodemFile = -1;
    }
    YmodemFileBytes = 0;

    int nameEnd = 0;
    while (nameEnd < 128 && block[nameEnd] != 0)
        ++nameEnd;
    int nameStart = 0;
    for (int i = 0; i < nameEnd; ++i)
        if (block[i] == '/' || block[i] == '\\') nameStart = i + 1;

    int64_t size = 0;
    for (int i = nameEnd + 1; i < 128 && block[i] >= '0' && block[i] <= '9'; ++i)
        if (size < INT32_MAX) size = size * 10 + (block[i] - '0');
    YmodemFileSize = static_cast<int32_t>(size < INT32_MAX ? size : INT32_MAX);

    char folder[256];
    std::memcpy(folder, YmodemPath, sizeof folder);
    folder[sizeof folder - 1] = 0;
    const int folderLen = static_cast<int>(std::strlen(folder));
    int nameLen = nameEnd - nameStart;
    if (folderLen + nameLen > kPathLimit)
        nameLen = kPathLimit - folderLen > 0 ? kPathLimit - folderLen : 0;
    char name[256];
    std::memcpy(name, block + nameStart, static_cast<size_t>(nameLen));
    name[nameLen] = 0;
    if (nameLen == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;

    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    YmodemFile = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dir);
}

void MBLayer2::YmodemStoreData(const uint8_t* data, int size, bool headerBlock) {
    if (YmodemPath[0] != 0) {
        if (headerBlock) {
            YmodemOpenFile(data);
            return;
        }
        // The last block is padded; the announced size says where the file ends.
        int take = size;
        if (YmodemFileSize > 0) {
            const int64_t left = static_cast<int64_t>(YmodemFileSize) - YmodemFileBytes;
            take = left <= 0 ? 0 : (left < size ? static_cast<int>(left) : size);
        }
        if (YmodemFile >= 0 && take > 0) WriteAll(YmodemFile, data, take);
        if (YmodemFileBytes <= INT32_MAX - take) YmodemFileBytes += take;
        return;
    }
    if (headerBlock || YmodemMemoryUsed >= YmodemMemoryLimit || YmodemMemoryUsed < 0) return;
    if (!YmodemMemory) YmodemMemory = new (std::nothrow) uint8_t[YmodemMemorySize];
    if (!YmodemMemory) return;
    std::memcpy(YmodemMemory + YmodemMemoryUsed, data, static_cast<size_t>(size));
    YmodemMemoryUsed += size;
}

int MBLayer2::YMODEMStoreAndTestBlock() {
    const uint8_t* b = Layer1.ReceiveBuffer;
    const int n = Layer1.ReceiveCount.load(std::memory_order_relaxed);
    if (n <= 0 || n > static_cast<int>(sizeof Layer1.ReceiveBuffer)) return MBL2_YMODEM_BAD;
    switch (b[0]) {
    case kSOH:
    case kSTX: {
        const int dataSize = b[0] == kSOH ? 128 : 1024;
        if (n != dataSize + 5) return MBL2_YMODEM_BAD;
        const uint8_t expected = static_cast<uint8_t>(YmodemBlock & 0xFF);
        if (b[1] != expected || b[2] != static_cast<uint8_t>(~expected)) return MBL2_YMODEM_BAD;
        if (Crc16(b + 3, dataSize + 2) != 0) return MBL2_YMODEM_BAD;
        // Block 0 is the header only while nothing else has arrived; block
        // 256 has the same number byte but carries data.
        YmodemStoreData(b + 3, dataSize, YmodemBlock == 0);
        ++YmodemBlock;
        return b[0] == kSOH ? MBL2_YMODEM_SOH : MBL2_YMODEM_STX;
    }
    case kEOT:
        return n == 1 ? MBL2_YMODEM_EOT : MBL2_YMODEM_BAD;
    case kCAN:
        return MBL2_YMODEM_CAN;
    case kNAK:
        return n == 1 ? MBL2_YMODEM_NAK : MBL2_YMODEM_BAD;
    case kC:
        return n == 1 ? MBL2_YMODEM_C : MBL2_YMODEM_BAD;
    case kACK:
        if (n == 1) return MBL2_YMODEM_ACK;
        return n == 2 && b[1] == kC ? MBL2_YMODEM_ACK_C : MBL2_YMODEM_BAD;
    case kDC3:
        return MBL2_YMODEM_CONTROL13;
    default:
        return MBL2_YMODEM_BAD;
    }
}
