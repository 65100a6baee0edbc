/*
 * Checks how activating one serial parameter set rebuilds the protocol object and reports whether
 * its port opened. Each test maps COM5 to a freshly opened pseudo-terminal and COM6 to a path that
 * does not exist. It prepares four default sets, with set 1 on COM5 and set 2 on COM6, and hands
 * them with the shared setting number and attempt count to ActivateComSet. TearDown drops the
 * protocol object before unmapping both ports, so the port is closed before its mapping goes.
 */
#include "config/ComActivation.h"

#include "pelka/MBLayer7.h"
#include "pelka/Pelka.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace quarn;

namespace {

// Owns a pseudo-terminal pair for one test; name() stays empty when openpty fails, and SetUp stops
// on that before mapping it.
class Pty {
  public:
    Pty() {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) name_ = name;
    }
    // Closes only the descriptors openpty filled in, since both start at -1.
    ~Pty() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    const std::string& name() const { return name_; }

  private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

struct ActivationTest : ::testing::Test {
    void SetUp() override {
        PelkaResetGlobals(); // no message boxes
        ASSERT_FALSE(pty.name().empty());
        ASSERT_EQ(MBSetPortDevice(5, pty.name().c_str()), 1);
        ASSERT_EQ(MBSetPortDevice(6, "/nonexistent/ttyQuarn"), 1);
        for (int n = 0; n < 4; ++n)
            sets[n] = DefaultComSet(n);
        sets[1].COMPort = 5;
        // Set 1's own timeouts lie below the values a repeater call raises them to, so each case
        // shows which value won.
        sets[1].TimeoutAnswerOffset = 50;
        sets[1].TimeoutByte = 4;
        sets[1].Retries = 7;
        sets[2].COMPort = 6;
    }
    void TearDown() override {
        protocol.reset();
        MBSetPortDevice(5, nullptr);
        MBSetPortDevice(6, nullptr);
    }
    Pty pty;
    ComParameterSet sets[4];
    std::unique_ptr<MBLayer7> protocol;
    int whichSetting = 0;
    int attempts = 0;
};

} // namespace

TEST_F(ActivationTest, OpensTheSetAndAppliesRepeaterFloorsToTheCallOnly) {
    for (bool repeater : {false, true}) {
        const ActivationResult r =
            ActivateComSet(protocol, 1, sets, repeater, whichSetting, attempts);
        ASSERT_TRUE(r.done);
        EXPECT_TRUE(r.comOn) << "repeater " << repeater;
        ASSERT_NE(protocol.get(), nullptr);
        const MBLayer1& line = protocol->Layer2.Layer1;
        EXPECT_EQ(whichSetting, 1);
        EXPECT_EQ(attempts, 7);
        EXPECT_EQ(line.TA, 330);
        // With a repeater the line gets 2000 and 100; without one the set's 50 and 4 pass through
        // unchanged.
        EXPECT_EQ(line.TO, repeater ? 2000 : 50);
        EXPECT_EQ(line.TB, repeater ? 100 : 4);
        EXPECT_EQ(line.RepeaterFraming, repeater ? 1 : 0);
        EXPECT_EQ(line.Settings.baud, 9600);
    }
    EXPECT_EQ(sets[1].TimeoutAnswerOffset, 50); // the set keeps its values
    EXPECT_EQ(sets[1].TimeoutByte, 4);
}

TEST_F(ActivationTest, MissingPortAndComOffFallBack) {
    attempts = -1;
    // COM6 maps to a missing file: the call completes, but it leaves a protocol object with no
    // port handle and does not touch the attempt count.
    ActivationResult r = ActivateComSet(protocol, 2, sets, false, whichSetting, attempts);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.comOn);
    EXPECT_EQ(whichSetting, 2); // stays what the selection set
    EXPECT_EQ(attempts, -1);
    ASSERT_NE(protocol.get(), nullptr);
    EXPECT_EQ(protocol->Layer2.Layer1.PortHandle, nullptr);

    // Number 4, the COM-off choice, opens no port, yet the repeater framing is still set on the
    // new line.
    r = ActivateComSet(protocol, 4, sets, true, whichSetting, attempts);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.comOn);
    EXPECT_EQ(whichSetting, 4);
    EXPECT_EQ(protocol->Layer2.Layer1.RepeaterFraming, 1);

    // Re-opening the same pty after the old object let it go.
    ASSERT_TRUE(ActivateComSet(protocol, 1, sets, false, whichSetting, attempts).comOn);
    ASSERT_TRUE(ActivateComSet(protocol, 1, sets, false, whichSetting, attempts).comOn);

    MBLayer7* kept = protocol.get();
    // Number 5 names no setting: the call reports not done and keeps both the old protocol object
    // and the previous setting number.
    r = ActivateComSet(protocol, 5, sets, false, whichSetting, attempts);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(protocol.get(), kept);
    EXPECT_EQ(whichSetting, 1);
}
