// YMODEM blocks into a folder or memory, the house-centre slave list and the
// built-in sample answers.
#include "LinkTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// YMODEM
// ---------------------------------------------------------------------------

uint16_t Crc16Xmodem(const uint8_t* p, size_t n) {
    // CRC-16 as YMODEM uses it: start at 0, feed each byte into the high byte, then shift 8 times
    // MSB first, folding in 1021h whenever the top bit falls out.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A YMODEM block: SOH (01h) with 128 data bytes or STX (02h) with 1024, the block number and its
// ones' complement, then the data padded with 1Ah, then the CRC over the data alone, high byte
// first.
Bytes Block(bool stx, uint8_t number, Bytes data) {
    data.resize(stx ? 1024 : 128, 0x1A);
    Bytes b = {static_cast<uint8_t>(stx ? 0x02 : 0x01), number, static_cast<uint8_t>(~number)};
    b.insert(b.end(), data.begin(), data.end());
    const uint16_t crc = Crc16Xmodem(data.data(), data.size());
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    return b;
}

// Block 0 carries the file name, a NUL, then the size text; the zero padding to 128 is done here,
// so Block adds no 1Ah.
Bytes HeaderBlock(const std::string& name, const std::string& size) {
    Bytes data(name.begin(), name.end());
    data.push_back(0);
    data.insert(data.end(), size.begin(), size.end());
    data.resize(128, 0);
    return Block(false, 0, data);
}

// A fresh folder under /tmp with an empty "in" subfolder as the transfer target; the destructor
// removes the whole tree, so each test starts with nothing in it.
class TempFolder {
  public:
    TempFolder() {
        char tmpl[] = "/tmp/pelka-link-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directory(root_ / "in");
    }
    ~TempFolder() { fs::remove_all(root_); }
    fs::path Root() const { return root_; }
    fs::path In() const { return root_ / "in"; }

  private:
    fs::path root_;
};

class Ymodem : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        // The path ends in a separator here; NamesFromTheLineStayInsideTheFolder repeats the setup
        // without one.
        link->Layer1.YmodemMode = 1;
        UsePath(folder.In().string() + "/");
    }
    void UsePath(const std::string& path) {
        std::memset(link->YmodemPath, 0, sizeof link->YmodemPath);
        std::strncpy(link->YmodemPath, path.c_str(), sizeof link->YmodemPath - 1);
    }
    TempFolder folder;
};

TEST_F(Ymodem, Block0CreatesTheFileAndDataBlocksFillItToTheAnnouncedSize) {
    // Only the first field of "1000 12345 0" becomes YmodemFileSize; the file is created empty and
    // the expected block moves on to 1.
    EXPECT_EQ(Evaluate(HeaderBlock("data.bin", "1000 12345 0")).result, MBL2_YMODEM_SOH);
    EXPECT_EQ(link->YmodemBlock, 1);
    EXPECT_EQ(link->YmodemFileSize, 1000);
    ASSERT_TRUE(fs::exists(folder.In() / "data.bin"));
    EXPECT_EQ(fs::file_size(folder.In() / "data.bin"), 0u);

    // The same block again: block number mismatch, nothing changes.
    EXPECT_EQ(Evaluate(HeaderBlock("other.bin", "5")).result, MBL2_YMODEM_BAD);
    EXPECT_EQ(link->YmodemBlock, 1);
    EXPECT_FALSE(fs::exists(folder.In() / "other.bin"));

    // 1024 + 7 * 128 = 1920 bytes: seven SOH blocks carry 896 of them and one STX block the
    // remaining 1024, so the data runs well past the announced 1000.
    Bytes content(1024 + 7 * 128);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint8_t n = 1; n <= 7; ++n) {
        const Bytes part(content.begin() + (n - 1) * 128, content.begin() + n * 128);
        EXPECT_EQ(Evaluate(Block(false, n, part)).result, MBL2_YMODEM_SOH);
    }
    const Bytes last(content.begin() + 7 * 128, content.end());
    EXPECT_EQ(Evaluate(Block(true, 8, last)).result, MBL2_YMODEM_STX);
    EXPECT_EQ(Evaluate(Bytes{0x04}).result, MBL2_YMODEM_EOT);
    // Blocks 0 to 8 were taken in, so 9 is now expected, and only the announced 1000 bytes reach
    // the file.
    EXPECT_EQ(link->YmodemBlock, 9);
    EXPECT_EQ(link->YmodemFileBytes, 1000);

    std::ifstream in(folder.In() / "data.bin", std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, Bytes(content.begin(), content.begin() + 1000));
}

TEST_F(Ymodem, NamesFromTheLineStayInsideTheFolder) {
    const struct {
        std::string name;
        const char* created; // nullptr: refused
    } cases[] = {
        {"../x", "x"},      {"/etc/pelka-link-test-x", "pelka-link-test-x"},
        {"a/../../x", "x"}, {"dir\\..\\..\\y", "y"},
        {"..", nullptr},    {".", nullptr},
        {"", nullptr},      {"sub/", nullptr},
    };
    // Each case gets a new MBLayer2, so a file still open from the case before cannot hide a
    // refused name.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        link = std::make_unique<MBLayer2>();
        link->Layer1.YmodemMode = 1;
        UsePath(folder.In().string()); // also without a trailing separator
        // A refused name still answers MBL2_YMODEM_SOH; only YmodemFile staying at -1 tells the
        // two cases apart.
        EXPECT_EQ(Evaluate(HeaderBlock(tc.name, "10")).result, MBL2_YMODEM_SOH);
        if (tc.created) {
            EXPECT_GE(link->YmodemFile, 0);
            EXPECT_TRUE(fs::exists(folder.In() / tc.created));
        } else {
            EXPECT_EQ(link->YmodemFile, -1);
        }
        link.reset();
        // Only files directly inside the folder.
        for (const auto& entry : fs::recursive_directory_iterator(folder.Root()))
            if (entry.path() != folder.In()) {
                EXPECT_EQ(entry.path().parent_path(), folder.In()) << entry.path();
            }
    }
    EXPECT_FALSE(fs::exists("/etc/pelka-link-test-x"));
}

// An existing symbolic link in the folder is not opened, so the data block that follows is taken
// in as SOH yet never reaches the target, which still reads "keep".
TEST_F(Ymodem, SymbolicLinksAreNotFollowed) {
    { std::ofstream(folder.Root() / "target") << "keep"; }
    fs::create_symlink(folder.Root() / "target", folder.In() / "link.bin");
    EXPECT_EQ(Evaluate(HeaderBlock("link.bin", "4")).result, MBL2_YMODEM_SOH);
    EXPECT_EQ(link->YmodemFile, -1);
    EXPECT_EQ(Evaluate(Block(false, 1, {'l', 'o', 's', 't'})).result, MBL2_YMODEM_SOH);
    std::ifstream in(folder.Root() / "target");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

// Each faulty block 0, and block 1 sent when block 0 is expected, is refused with the block
// counter still 0 and nothing created in the folder.
TEST_F(Ymodem, FaultyBlocksAreRefusedAndChangeNothing) {
    Bytes badCrc = Block(false, 0, {});
    badCrc.back() ^= 1;
    Bytes badComplement = Block(false, 0, {});
    badComplement[2] = 0x00;
    Bytes shortBlock = Block(false, 0, {});
    shortBlock.pop_back();
    Bytes shortStx = Block(true, 0, {});
    shortStx.pop_back();
    // shortBlock and shortStx each lack the last CRC byte, so the length check has to refuse them
    // before any CRC is read.
    for (const Bytes& b : {badCrc, badComplement, shortBlock, shortStx, Block(false, 1, {})}) {
        EXPECT_EQ(Evaluate(b).result, MBL2_YMODEM_BAD);
        EXPECT_EQ(link->YmodemBlock, 0);
        EXPECT_TRUE(fs::is_empty(folder.In()));
    }
}

// Single control bytes (04h EOT, 18h CAN, 15h NAK, 43h 'C', 06h ACK) each have their own code; 18h
// 18h still counts as CAN and 06h 43h has a code of its own, while any other doubled byte, 06h 43h
// 43h and 14h all give 15.
TEST_F(Ymodem, ControlBytes) {
    const struct {
        Bytes received;
        int result;
    } cases[] = {
        {{0x04}, 13}, {{0x04, 0x04}, 15}, {{0x18}, 14},       {{0x18, 0x18}, 14},
        {{0x15}, 17}, {{0x15, 0x15}, 15}, {{0x43}, 18},       {{0x43, 0x43}, 15},
        {{0x06}, 16}, {{0x06, 0x43}, 19}, {{0x06, 0x06}, 15}, {{0x06, 0x43, 0x43}, 15},
        {{0x13}, 10}, {{0x14}, 15},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(Evaluate(tc.received).result, tc.result);
        // None of these receptions counts as a line error.
        EXPECT_EQ(link->Layer1.LineErrors, 0);
    }
}

TEST_F(Ymodem, MemoryTargetSkipsBlock0AndStopsAtItsLimit) {
    // With an empty path the data goes to memory: block 0 is accepted but stores nothing, and data
    // blocks are added one after another.
    UsePath("");
    const Bytes a(128, 0xAA), b(1024, 0xBB);
    EXPECT_EQ(Evaluate(HeaderBlock("ignored", "1")).result, MBL2_YMODEM_SOH);
    EXPECT_EQ(link->YmodemMemoryUsed, 0);
    EXPECT_EQ(Evaluate(Block(false, 1, a)).result, MBL2_YMODEM_SOH);
    EXPECT_EQ(Evaluate(Block(true, 2, b)).result, MBL2_YMODEM_STX);
    ASSERT_NE(link->YmodemMemory, nullptr);
    EXPECT_EQ(link->YmodemMemoryUsed, 1152);
    EXPECT_EQ(Bytes(link->YmodemMemory, link->YmodemMemory + 128), a);
    EXPECT_EQ(Bytes(link->YmodemMemory + 128, link->YmodemMemory + 1152), b);

    // One byte short of the limit, the next STX block is still stored whole (limit - 1 + 1024 =
    // limit + 1023); after that, blocks are accepted but no longer stored.
    link->YmodemMemoryUsed = MBLayer2::YmodemMemoryLimit - 1;
    EXPECT_EQ(Evaluate(Block(true, 3, b)).result, MBL2_YMODEM_STX);
    EXPECT_EQ(link->YmodemMemoryUsed, MBLayer2::YmodemMemoryLimit + 1023);
    EXPECT_EQ(Evaluate(Block(false, 4, a)).result, MBL2_YMODEM_SOH);
    EXPECT_EQ(link->YmodemMemoryUsed, MBLayer2::YmodemMemoryLimit + 1023);
}

// ---------------------------------------------------------------------------
// House-centre slave list
// ---------------------------------------------------------------------------

// One 34-byte entry: lead byte, address, id, manufacturer, version, medium,
// baud-rate character, padding, closing 1Bh.
Bytes Entry(uint8_t lead, const std::string& address, const std::string& id,
            const std::string& version, const std::string& medium) {
    // The 34 bytes are the lead byte, 32 text characters padded with spaces, then the closing 1Bh.
    std::string e;
    e += static_cast<char>(lead);
    e += address + id + " QRN " + "4" + version + " " + medium + "9";
    e.resize(33, ' ');
    e += '\x1B';
    return Bytes(e.begin(), e.end());
}

const std::string kFiller(32, 'F');

// Each entry becomes 19 characters, with its spaces read as '0' and its separating spaces dropped:
// " 12" + "12345678" + "QRN" + "4" + "01" + " 7" gives "01212345678QRN40107". When there are two
// or more entries, each is followed by 32 'F'.
TEST_F(LinkTest, HouseCentreListConversion) {
    const Bytes run = {0x1B, 0x1B, 0x1B};
    const Bytes first = Entry(0x20, " 12", "12345678", "01", " 7");
    const Bytes second = Entry(0x21, "250", "87654321", "1 ", "04");
    const std::string firstText = "01212345678QRN40107";
    const std::string secondText = "25087654321QRN41004";
    const struct {
        const char* name;
        Bytes received;
        std::string text;
    } cases[] = {
        {"one entry", Concat({run, first}), firstText},
        {"two entries", Concat({run, first, second}), firstText + kFiller + secondText + kFiller},
        {"list without the 1Bh run", Concat({first, first}),
         firstText + kFiller + firstText + kFiller},
        {"fewer than 30 bytes", {0x1B, 0x1B, 0x1B, 0x20, '0', '1'}, ""},
        {"entry cut short", Bytes(first.begin(), first.begin() + 20), ""},
        {"no entry after the run", Concat({run, {0x20, 'x', 'y'}, Bytes(30, 0x1B)}), ""},
    };
    // In CPU-repeater work a list with a slave in it is an answer; one
    // without is not, though it is converted all the same.
    link->Layer1.RepeaterFraming = 1;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        link->SlaveListReady = 0;
        const Evaluation e = Evaluate(tc.received);
        // SlaveListReady is set even when nothing converts; only the result tells an empty list
        // from a full one.
        EXPECT_EQ(e.result, tc.text.empty() ? MBL2_RESULT_ERROR : MBL2_RESULT_E5);
        EXPECT_EQ(link->SlaveListReady, 1);
        ASSERT_NE(link->SlaveListText, nullptr);
        EXPECT_EQ(std::string(link->SlaveListText), tc.text);
    }
}

// 3 + 10 * 24 = 243 received bytes give 243 / 30 * 53 = 424 characters of room; eight entries at
// 51 take 408, and a ninth would need 459, so the list ends after entry 7.
TEST_F(LinkTest, HouseCentreListOfShortEntriesStaysInItsBuffer) {
    // 24-byte entries need more text than the buffer sized for 34-byte
    // entries holds; whole entries that fit are kept.
    Bytes received = {0x1B, 0x1B, 0x1B};
    for (int k = 0; k < 10; ++k) {
        Bytes entry = Entry(0x20, "  " + std::to_string(k), "00000001", "01", "07");
        entry.resize(23);
        entry.push_back(0x1B);
        received.insert(received.end(), entry.begin(), entry.end());
    }
    Receive(received);
    link->PrepareHauszentraleSlaveList();
    const size_t capacity = received.size() / 30 * 53;
    const std::string text = link->SlaveListText;
    EXPECT_LT(text.size(), capacity);
    EXPECT_EQ(text.size(), 8u * 51u);
    // Entry 7 starts at 7 * 51 = 357, and its address "  7" turns into "007".
    EXPECT_EQ(text.substr(51 * 7, 19), "00700000001QRN40107");
}

// ---------------------------------------------------------------------------
// Sample answers
// ---------------------------------------------------------------------------

TEST_F(LinkTest, SampleAnswersHaveTheirLengthsAndHeaders) {
    // Types 1 to 11 each have their own length and CI; 0, 12 and -5 all give the same 27-byte
    // answer with CI 72h.
    const struct {
        int type;
        int length;
        uint8_t ci;
    } cases[] = {{1, 75, 0x72},  {2, 69, 0x72},  {3, 26, 0x72},  {4, 27, 0x70},  {5, 30, 0x71},
                 {6, 199, 0x72}, {7, 109, 0x72}, {8, 168, 0x72}, {9, 115, 0x72}, {10, 95, 0x72},
                 {11, 32, 0x72}, {0, 27, 0x72},  {12, 27, 0x72}, {-5, 27, 0x72}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.type);
        link->InsertTestTelegram(tc.type);
        EXPECT_EQ(link->Layer1.ReceiveCount.load(), tc.length);
        const Evaluation e = Evaluate();
        EXPECT_EQ(e.result, MBL2_RESULT_LONG);
        EXPECT_EQ(e.c, 0x08);
        EXPECT_EQ(e.a, 0x01);
        EXPECT_EQ(e.ci, tc.ci);
        EXPECT_EQ(e.length, tc.length);
        // InsertTestTelegram sets ReceiveCount to the whole frame's length, and the evaluation
        // must report that same length.
        EXPECT_TRUE(WellFormedLongFrame(e.Frame()));
    }
}

TEST_F(LinkTest, EncryptedSampleAnswersDecryptWithTheTestKeys) {
    // AESPassKey128 00 01 ... 0F with verification.
    for (uint8_t i = 0; i < 16; ++i)
        AESPassKey128[i] = i;
    EnableAES128Decryption = 1;
    // The historic records of type 8 are kept apart only so that Concat can splice them into the
    // middle of its data part.
    const Bytes historic = {0xC4, 0x00, 0x06, 0x10, 0x03, 0x00, 0x00, 0x84, 0x01, 0x06,
                            0x20, 0x03, 0x00, 0x00, 0xC4, 0x01, 0x06, 0x30, 0x03, 0x00,
                            0x00, 0x84, 0x02, 0x06, 0x40, 0x03, 0x00, 0x00, 0xC4, 0x02,
                            0x06, 0x50, 0x03, 0x00, 0x00, 0x84, 0x03, 0x06, 0x60, 0x03,
                            0x00, 0x00, 0xC4, 0x03, 0x06, 0x70, 0x03, 0x00, 0x00};
    const struct {
        int type;
        // Compared from byte 19 up to, but not including, the checksum and stop byte, which is the
        // part the decryption must restore.
        Bytes dataPart; // bytes 19 ... n-3 after decryption
    } cases[] = {
        {2, {0x04, 0x13, 0xA0, 0x86, 0x01, 0x00, 0x44, 0x13, 0x50, 0xC3, 0x00, 0x00, 0x42, 0x6C,
             0x7F, 0x2C, 0x02, 0xFD, 0x17, 0x00, 0x00, 0x04, 0x6D, 0x1E, 0x0C, 0x6E, 0x2C}},
        {8,
         Concat({{0x04, 0x06, 0xE8, 0x03, 0x00, 0x00, 0x04, 0x13, 0x10, 0x27, 0x00, 0x00,
                  0x02, 0x2B, 0x64, 0x00, 0x02, 0x3B, 0x0A, 0x00, 0x02, 0x5A, 0xC8, 0x00,
                  0x02, 0x5E, 0xA0, 0x00, 0x04, 0x6D, 0x00, 0x0C, 0x6E, 0x2C},
                 historic,
                 {0x02, 0xFD, 0x17, 0x00, 0x00, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}})},
        {9, {0x0C, 0x13, 0x45, 0x23, 0x01, 0x00, 0x4C, 0x13, 0x00, 0x10, 0x00, 0x00, 0x42, 0x6C,
             0x7F, 0x2C, 0x04, 0x6D, 0x1E, 0x0C, 0x6E, 0x2C, 0x02, 0xFD, 0x17, 0x00, 0x00, 0x01,
             0xFD, 0x0E, 0x11, 0x0F, 1,    2,    3,    4,    5,    6,    7,    8,    9}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.type);
        link->InsertTestTelegram(tc.type);
        const Bytes f = Evaluate().Frame();
        ASSERT_TRUE(WellFormedLongFrame(f));
        // f.end() - 2 cuts off the checksum and the stop byte.
        EXPECT_EQ(Bytes(f.begin() + 19, f.end() - 2), tc.dataPart);
    }
}

} // namespace
