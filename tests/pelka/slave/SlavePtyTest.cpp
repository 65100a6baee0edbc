// Two protocol objects on the two ends of one pseudo-terminal pair: one plays
// the master, the other a meter driven by MBSlaveValues the way the program's
// slave mode drives it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelka/MBLayer2.h"
#include "pelka/MBSlaveValues.h"
#include "pelka/Pelka.h"

namespace {

constexpr int kSlavePort = 43;
constexpr int kMasterPort = 44;

std::set<int> PtmxDescriptors() {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return fds;
    while (dirent* e = readdir(d)) {
        char link[64] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0 && std::strcmp(link, "/dev/ptmx") == 0) fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
    return fds;
}

// The slave session: listen, let the slave values decide, answer.
void RunSlave(MBLayer2& l2, MBSlaveValues& slave, std::atomic<bool>& stop,
              std::atomic<int>& answered) {
    while (!stop) {
        l2.SendNothing();
        int r = 255;
        uint8_t c = 0, a = 0, ci = 0;
        uint8_t* data = nullptr;
        int32_t length = 0, got = 0;
        while (r == 255 && !stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            r = l2.ReceiveTelegram(&c, &a, &ci, &data, &length, &got);
        }
        bool sent = false;
        if (r == 1 && (c & 0xCF) == 0x4B && slave.CheckAddress(1, c, a, ci, data, length)) {
            uint8_t answer[MBSlaveValues::MinAnswerBuffer];
            int n = 0;
            slave.PrepareRSPUD(c, a, answer, &n);
            sent = l2.SendHex(answer, n) == 1;
        } else if (r == 1 && c == 0x40 && slave.CheckAddress(1, c, a, ci, data, length)) {
            sent = l2.SendE5() == 1;
        } else if ((r == 2 || r == 3) && slave.CheckAddress(r, c, a, ci, data, length)) {
            sent = l2.SendE5() == 1;
        }
        if (sent) {
            ++answered;
            while (l2.Layer1.SendBusy)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

struct Result {
    int kind = -1;
    uint8_t a = 0;
    std::vector<uint8_t> frame;
};

// The master's next request goes out only when the slave listens again: on a
// wire the slave's answer would still be on the line until then.
void WaitUntilListening(const MBLayer2& slave) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((slave.Layer1.SendBusy.load() != 0 || slave.Layer1.ReceiveBusy.load() == 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

template <class Send> Result Exchange(MBLayer2& m, Send send) {
    Result r;
    EXPECT_EQ(send(), 1);
    uint8_t c = 0, ci = 0;
    uint8_t* data = nullptr;
    int32_t length = 0, answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        r.kind = m.ReceiveTelegram(&c, &r.a, &ci, &data, &length, &answered);
    } while (r.kind == 255 && std::chrono::steady_clock::now() < until);
    if (answered && data != nullptr && length > 0) r.frame.assign(data, data + length);
    return r;
}

} // namespace

TEST(SlavePty, SelectionAndAlternatingAnswersBetweenTwoProtocolObjects) {
    PelkaResetGlobals();
    PelkaOption.FCBREQ_UDOption = 1;
    PelkaOption.FCBSND_UDOption = 1;

    // The meter's object opens a fresh pseudo-terminal master; the test finds
    // that descriptor, unlocks the pair and gives the master object the other end.
    const std::set<int> before = PtmxDescriptors();
    MBSetPortDevice(kSlavePort, "/dev/ptmx");
    MBLayer2 meter;
    ASSERT_EQ(meter.Layer1.CInit(kSlavePort, 9600, 8, 1, 1, 0, 0, 0), 1);
    // Slave mode listens with a long answer window and answers at once. A
    // pseudo-terminal hands each side the other's frame at once, while each
    // counts its own on the line for its bytes' time (a selection at 9600 Bd:
    // 19.5 ms). The slave takes a request as ended after a silence of 100 +
    // 132 bit times (24 ms), so it answers no earlier than on a wire.
    meter.Layer1.MInit(330, 2000, 100, 11, 0, 1);
    int ptmx = -1;
    for (int fd : PtmxDescriptors())
        if (!before.count(fd)) ptmx = fd;
    ASSERT_GE(ptmx, 0);
    int unlock = 0;
    ASSERT_EQ(ioctl(ptmx, TIOCSPTLCK, &unlock), 0);
    char name[64] = {};
    ASSERT_EQ(ptsname_r(ptmx, name, sizeof name), 0);

    MBSetPortDevice(kMasterPort, name);
    MBLayer2 master;
    ASSERT_EQ(master.Layer1.CInit(kMasterPort, 9600, 8, 1, 1, 0, 0, 0), 1);
    master.Layer1.MInit(330, 1000, 1, 11, 2, 1);

    MBSlaveValues slave;
    slave.PrimaryAddress = 7;
    const uint8_t data[] = {0x0C, 0x13, 0x11, 0x11, 0x00, 0x00, 0x1F,
                            0x0C, 0x13, 0x22, 0x22, 0x00, 0x00};
    slave.SetData(data, sizeof data);
    slave.SetPackedDataLength(0x07060107);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread meterThread(RunSlave, std::ref(meter), std::ref(slave), std::ref(stop),
                            std::ref(answered));

    // Selection by the default identification with wildcards in the last digits.
    const uint8_t select[] = {0xFF, 0xFF, 0x34, 0x12, 0x38, 0x6A, 0xFF, 0xFF};
    WaitUntilListening(meter);
    Result r = Exchange(
        master, [&] { return master.SendLongFrame(0x53, 0xFD, 0x52, select, sizeof select, 1); });
    EXPECT_EQ(r.kind, 0);

    // Two REQ_UD2 to the selected slave: first part (ending 1Fh), then the second.
    WaitUntilListening(meter);
    r = Exchange(master, [&] { return master.SendShortFrame(0x7B, 0xFD); });
    ASSERT_EQ(r.kind, 3);
    EXPECT_EQ(r.a, 7);
    ASSERT_EQ(r.frame.size(), 19u + 7 + 2);
    EXPECT_EQ(r.frame[15], 0); // access number
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin() + 19, r.frame.end() - 2),
              std::vector<uint8_t>(data, data + 7));

    WaitUntilListening(meter);
    r = Exchange(master, [&] { return master.SendShortFrame(0x7B, 0xFD); });
    ASSERT_EQ(r.kind, 3);
    ASSERT_EQ(r.frame.size(), 19u + 6 + 2);
    EXPECT_EQ(r.frame[15], 1);
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin() + 19, r.frame.end() - 2),
              std::vector<uint8_t>(data + 7, data + 13));

    stop = true;
    meterThread.join();
    EXPECT_EQ(answered.load(), 3);
    EXPECT_EQ(slave.SelectState, 1);
    MBSetPortDevice(kSlavePort, nullptr);
    MBSetPortDevice(kMasterPort, nullptr);
}
