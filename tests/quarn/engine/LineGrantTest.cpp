// The line's grant with every client that uses it, on a real protocol object
// over a pseudo-terminal: while one holds the line, each of the others is
// refused, puts nothing on the wire and is told who has the line; once the
// holder ends, the line is free again.
#include "../support/QuietHost.h"
#include "config/ComParameterSet.h"
#include "config/RemoteSettings.h"
#include "engine/BusLine.h"
#include "engine/TransactionEngine.h"
#include "pelka/Pelka.h"
#include "presentation/TransactionStore.h"
#include "remote/ModemProcedure.h"
#include "repeater/RepeaterLogIn.h"
#include "repeater/RepeaterTransfer.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace quarn;
using namespace std::chrono_literals;

constexpr int kPort = 12;

struct StatusHost : qptest::QuietHost {
    std::string status;
    void ShowStatus(const std::string& text) override { status = text; }
};

// One client of the line as its owner starts and ends it. start returns
// false when refused; refusal is what the client then tells its user.
struct Client {
    const char* name; // what refusals show while it holds the line
    std::function<bool()> start;
    std::function<std::string()> refusal;
    std::function<void()> end;
};

std::vector<RepeaterRow> Rows() {
    return {{"1", "12345678", "ABC", "01", "07", "3"}};
}

class LineGrant : public ::testing::Test {
  protected:
    void SetUp() override {
        PelkaResetGlobals();
        char slave[128] = {};
        int slaveFd = -1;
        ASSERT_EQ(openpty(&master_, &slaveFd, slave, nullptr, nullptr), 0);
        close(slaveFd);
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        MBSetPortDevice(kPort, slave);
        ComParameterSet set = DefaultComSet(0);
        set.COMPort = kPort;
        set.DeadTime = 0; // a pseudo-terminal has no echo
        set.Retries = 1;
        sets_[0] = set;
        ASSERT_TRUE(line_.Activate(set, true).comOn);
    }
    void TearDown() override {
        line_.Close();
        MBSetPortDevice(kPort, nullptr);
        if (master_ >= 0) close(master_);
    }
    // What reached the wire within ms.
    std::string Wire(std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
        std::string got;
        char buf[512];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
    std::vector<Client> Clients() {
        std::vector<Client> c;
        c.push_back({"request",
                     [this] {
                         RequestFields f;
                         f.address = 1;
                         return engine_.Arm(RequestKind::ReqUd2, f);
                     },
                     [this] { return host_.status; },
                     [this] {
                         engine_.RequestBreak();
                         for (int i = 0; i < 1000 && !engine_.OnTick().stopped; ++i)
                             std::this_thread::sleep_for(10ms);
                     }});
        c.push_back({kRepeaterLogInHolder,
                     [this] {
                         login_ = std::make_unique<RepeaterLogIn>(line_, "geheim", false);
                         return login_->Start();
                     },
                     [this] { return line_.RefusalText(); }, [this] { login_.reset(); }});
        for (const auto kind : {RepeaterTransfer::Kind::Read, RepeaterTransfer::Kind::Write}) {
            const bool read = kind == RepeaterTransfer::Kind::Read;
            std::unique_ptr<RepeaterTransfer>* slot = read ? &read_ : &write_;
            c.push_back({read ? kRepeaterListReadHolder : kRepeaterListWriteHolder,
                         [this, kind, slot] {
                             *slot = std::make_unique<RepeaterTransfer>(line_, kind, Rows());
                             return (*slot)->Start();
                         },
                         [this] { return line_.RefusalText(); }, [slot] { slot->reset(); }});
        }
        c.push_back({kModemConnectHolder,
                     [this] {
                         ModemLine m;
                         m.line = &line_;
                         m.activeSet = [] { return 0; };
                         m.set = [this](int i) { return i == 0 ? &sets_[0] : nullptr; };
                         m.reopen = [this](int i) { return line_.Activate(sets_[i], true).comOn; };
                         RemoteSettings remote;
                         remote.TelephoneNumber = "0123";
                         modem_ = std::make_unique<ModemProcedure>(ModemProcedure::Kind::Connect, m,
                                                                   remote);
                         return modem_->Start();
                     },
                     [this] { return modem_ ? modem_->Status() : std::string(); },
                     [this] { modem_.reset(); }});
        return c;
    }

    int master_ = -1;
    ComParameterSet sets_[4] = {};
    BusLine line_;
    TransactionStore store_;
    StatusHost host_;
    TransactionEngine engine_{line_, store_, host_};
    std::unique_ptr<RepeaterLogIn> login_;
    std::unique_ptr<RepeaterTransfer> read_, write_;
    std::unique_ptr<ModemProcedure> modem_;
};

TEST_F(LineGrant, EveryClientIsRefusedWhileAnotherHoldsTheLine) {
    std::vector<Client> clients = Clients();
    for (Client& holder : clients) {
        SCOPED_TRACE(holder.name);
        ASSERT_TRUE(holder.start());
        EXPECT_EQ(line_.HolderName(), holder.name);
        (void)Wire(100ms); // what the holder sent itself (the log-in frame)
        for (Client& other : clients) {
            if (&other == &holder) continue;
            SCOPED_TRACE(other.name);
            host_.status.clear();
            EXPECT_FALSE(other.start());
            EXPECT_EQ(other.refusal(), std::string("Line in use: ") + holder.name);
        }
        EXPECT_EQ(engine_.Running(), &holder == &clients.front()); // only as the holder
        EXPECT_EQ(Wire(100ms), "");
        holder.end();
        EXPECT_FALSE(line_.Held());
        // The refused ones hold nothing either.
        login_.reset();
        read_.reset();
        write_.reset();
        modem_.reset();
        EXPECT_FALSE(line_.Held());
        (void)Wire(300ms); // the Break's attempt runs out
    }
}

// A refused transfer or procedure does nothing when stepped; the holder's
// framing and its grant stay as they were.
TEST_F(LineGrant, RefusedClientsLeaveTheHoldersLineAlone) {
    RepeaterTransfer write(line_, RepeaterTransfer::Kind::Write, Rows());
    ASSERT_TRUE(write.Start());
    EXPECT_FALSE(line_.RepeaterFraming());
    {
        RepeaterTransfer read(line_, RepeaterTransfer::Kind::Read);
        EXPECT_FALSE(read.Start());
        EXPECT_EQ(read.Step(), RepeaterTransfer::Outcome::Failed);
        ModemLine m;
        m.line = &line_;
        m.activeSet = [] { return 0; };
        m.set = [this](int i) { return i == 0 ? &sets_[0] : nullptr; };
        m.reopen = [](int) { return false; };
        ModemProcedure hangUp(ModemProcedure::Kind::HangUp, m, RemoteSettings{});
        EXPECT_FALSE(hangUp.Start());
        EXPECT_EQ(hangUp.Step(), -1);
    }
    EXPECT_EQ(Wire(100ms), "");
    EXPECT_EQ(line_.Holder(), LineClient::RepeaterListWrite);
    EXPECT_FALSE(line_.RepeaterFraming());
    EXPECT_EQ(write.Step(), RepeaterTransfer::Outcome::Running);
    EXPECT_EQ(Wire(200ms), std::string("\x1B\x1B\x1B\x30", 4));
}

} // namespace
