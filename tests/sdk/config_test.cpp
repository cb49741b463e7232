/*
 * Pins down the behaviour of tavi4cxx::Config: its defaults, the limits and exact refusal texts of
 * its setters, and what clone and copyFrom carry over. Most tests run a table of cases and build a
 * fresh Config for each row, so no row depends on another. Refusals are checked by catching
 * kelvo::InvalidUseException and then reading the setting again, since a refused call must leave
 * the old value. The copy tests build on those same setter rules: sizes have to be applied in an
 * acceptable order, and a copy that is refused midway keeps what it had already applied.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "Common/CharSetConverter.h"
#include "Config.h"
#include "kelvo/Exceptions.h"
#include "kelvo/KELVO.h"

using tavi4cxx::Config;

namespace {

// An int because the size setters take int: 64 * MiB is 67108864 and fits, whereas 2048 * MiB
// would overflow.
const int MiB = 1024 * 1024;

// What a setter call should do: accept the value (message empty) or refuse it
// with exactly that message and leave the setting as it was.
struct SetterCase {
    // Shown through SCOPED_TRACE, so a failure inside the shared loop names its row.
    const char* label;
    std::function<void(Config&)> prepare; // may be empty
    std::function<void(Config&)> set;
    std::function<int(const Config&)> get;
    // Not read for refused rows, which carry 0 here; those are compared with the value read before
    // the call.
    int expected;        // value read after an accepted call
    const char* refusal; // nullptr: accepted
};

// The loop calls prepare on each row without testing it, so rows that need no setup pass this
// function.
void noPrep(Config&) {}

} // namespace

// The cast to a reference throws std::bad_cast if the factory returns another class, which would
// fail the test. It is needed because isHostFolderSet is asked of Config, not of the interface.
// The sizes are in bytes: 33554432 is 32 MiB and 1048576 is 1 MiB.
TEST(Config, DefaultsOfAFreshObject)
{
    std::unique_ptr<kelvo::IConfig> base(kelvo::createDefaultConfig());
    const auto& c = dynamic_cast<const Config&>(*base);
    EXPECT_EQ(c.getTimeout(), 10);
    EXPECT_EQ(c.getMaxBufferSize(), 33554432);
    EXPECT_EQ(c.getMaxFlush(), 128);
    EXPECT_EQ(c.getMaxTransmitSize(), 1048576);
    EXPECT_STREQ(c.getCommunicationConfig(), "{}");
    EXPECT_STREQ(c.getKelvoCommandLine(), "");
    EXPECT_TRUE(c.getConfigureLogging());
    EXPECT_STREQ(c.getLogFile(), "");
    EXPECT_STREQ(c.getLogConfigFile(), "");
    EXPECT_STREQ(c.getHostLogFile(), "");
    EXPECT_STREQ(c.getHostFolder(), ".");
    EXPECT_EQ(c.getConnectTimeout(), 30);
    EXPECT_STREQ(c.getCharacterSet(), "UTF-8");
    EXPECT_STREQ(c.getHostCommandLineOptions(), "");
    EXPECT_TRUE(c.getWaitForProcedureCancel());
    // The folder reads "." although it counts as not set. The copy tests further down depend on
    // this difference.
    EXPECT_FALSE(c.isHostFolderSet());
}

TEST(Config, IntegerSettersAcceptTheirLimitsAndRefuseWithExactMessages)
{
    // One getter per setting, shared by the rows, so the loop can read the value before and after
    // the call without knowing which setting it is testing.
    auto timeout = [](const Config& c) { return c.getTimeout(); };
    auto flush = [](const Config& c) { return c.getMaxFlush(); };
    auto connect = [](const Config& c) { return c.getConnectTimeout(); };
    auto buffer = [](const Config& c) { return c.getMaxBufferSize(); };
    auto transmit = [](const Config& c) { return c.getMaxTransmitSize(); };
    // Lowers the transmit size to its minimum. With the default of 1048576 a buffer of 5120 would
    // be refused, so the lower end of the buffer range could not be reached.
    auto transmitTo5120 = [](Config& c) { c.setMaxTransmitSize(5120); };

    // Rows sit on both sides of each limit: a transmit size of 5119 is refused and 5120 accepted,
    // and 33554433 is refused against the default buffer while 33554432 is accepted. The two sizes
    // limit each other, so their messages quote the current value of the other one.
    const SetterCase cases[] = {
        {"timeout 0", noPrep, [](Config& c) { c.setTimeout(0); }, timeout, 0,
         "Timeout must be at least 1 second."},
        {"timeout -5", noPrep, [](Config& c) { c.setTimeout(-5); }, timeout, 0,
         "Timeout must be at least 1 second."},
        {"timeout 1", noPrep, [](Config& c) { c.setTimeout(1); }, timeout, 1, nullptr},
        {"maxflush -1", noPrep, [](Config& c) { c.setMaxFlush(-1); }, flush, 0,
         "Maximum number of flushes in background must be positive."},
        {"maxflush 0", noPrep, [](Config& c) { c.setMaxFlush(0); }, flush, 0,
         "Maximum number of flushes in background must be positive."},
        {"maxflush 1", noPrep, [](Config& c) { c.setMaxFlush(1); }, flush, 1, nullptr},
        {"connect 0", noPrep, [](Config& c) { c.setConnectTimeout(0); }, connect, 0,
         "Open Session Timeout must be positive."},
        {"connect 1", noPrep, [](Config& c) { c.setConnectTimeout(1); }, connect, 1, nullptr},
        // The transmit-size check comes first.
        {"buffer 5119 fresh", noPrep, [](Config& c) { c.setMaxBufferSize(5119); }, buffer, 0,
         "Buffer size must be at least equal to max transmit size (currently 1048576 bytes)."},
        {"buffer below transmit", noPrep, [](Config& c) { c.setMaxBufferSize(MiB - 1); }, buffer, 0,
         "Buffer size must be at least equal to max transmit size (currently 1048576 bytes)."},
        {"buffer equal to transmit", noPrep, [](Config& c) { c.setMaxBufferSize(MiB); }, buffer, MiB,
         nullptr},
        // The transmit size is never below 5120, so its check always comes
        // first for such a value.
        {"buffer 5119 small transmit", transmitTo5120, [](Config& c) { c.setMaxBufferSize(5119); }, buffer, 0,
         "Buffer size must be at least equal to max transmit size (currently 5120 bytes)."},
        {"buffer 5120 small transmit", transmitTo5120, [](Config& c) { c.setMaxBufferSize(5120); }, buffer,
         5120, nullptr},
        {"transmit above buffer", noPrep, [](Config& c) { c.setMaxTransmitSize(33554433); }, transmit, 0,
         "Max Transmit size cannot be higher than max buffer size (currently 33554432 bytes)."},
        {"transmit equal to buffer", noPrep, [](Config& c) { c.setMaxTransmitSize(33554432); }, transmit,
         33554432, nullptr},
        {"transmit 5119", noPrep, [](Config& c) { c.setMaxTransmitSize(5119); }, transmit, 0,
         "Transmit size must be at least 5120 bytes."},
        {"transmit negative", noPrep, [](Config& c) { c.setMaxTransmitSize(-1); }, transmit, 0,
         "Transmit size must be at least 5120 bytes."},
        {"transmit 5120", noPrep, [](Config& c) { c.setMaxTransmitSize(5120); }, transmit, 5120, nullptr},
    };

    for (const SetterCase& tc : cases) {
        SCOPED_TRACE(tc.label);
        Config c;
        tc.prepare(c);
        // Read after prepare, so a refusal is compared with the prepared state. In "buffer 5119
        // small transmit" only the transmit size was changed, so the buffer must still be 33554432
        // afterwards.
        const int before = tc.get(c);
        if (tc.refusal) {
            try {
                tc.set(c);
                // Reached only when the setter did not throw. The failure is not fatal, so the
                // remaining checks and rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const kelvo::InvalidUseException& e) {
                EXPECT_STREQ(e.what(), tc.refusal);
                EXPECT_EQ(e.which(), 4);
            }
            // A setter that stored the value first and validated it afterwards would throw the
            // right message but fail here.
            EXPECT_EQ(tc.get(c), before);
        } else {
            EXPECT_NO_THROW(tc.set(c));
            EXPECT_EQ(tc.get(c), tc.expected);
        }
    }
}

TEST(Config, TextSettersStoreAndNullClears)
{
    using Set = void (Config::*)(const char*);
    using Get = const char* (Config::*)() const;
    // Member function pointers let one loop drive all these setters. The character set is not in
    // the table because its setter refuses null instead of clearing.
    const struct {
        const char* label;
        Set set;
        Get get;
    } texts[] = {
        {"CommunicationConfig", &Config::setCommunicationConfig, &Config::getCommunicationConfig},
        {"KelvoCommandLine", &Config::setKelvoCommandLine, &Config::getKelvoCommandLine},
        {"LogFile", &Config::setLogFile, &Config::getLogFile},
        {"LogConfigFile", &Config::setLogConfigFile, &Config::getLogConfigFile},
        {"HostLogFile", &Config::setHostLogFile, &Config::getHostLogFile},
        {"HostFolder", &Config::setHostFolder, &Config::getHostFolder},
        {"HostCommandLineOptions", &Config::setHostCommandLineOptions, &Config::getHostCommandLineOptions},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.label);
        Config c;
        (c.*t.set)("some value");
        EXPECT_STREQ((c.*t.get)(), "some value");
        (c.*t.set)(nullptr);
        // After a null the getter must still return a valid pointer, so callers can use the result
        // as a C string without a check. ASSERT ends the whole test here, so later rows are not
        // run.
        ASSERT_NE((c.*t.get)(), nullptr);
        EXPECT_STREQ((c.*t.get)(), "");
    }
}

// Passing null is still an explicit choice: the folder no longer reads "." and the flag turns
// true, unlike on an object whose setter was never called.
TEST(Config, SetHostFolderMarksItSetEvenWhenClearing)
{
    Config c;
    c.setHostFolder(nullptr);
    EXPECT_STREQ(c.getHostFolder(), "");
    EXPECT_TRUE(c.isHostFolderSet());
}

TEST(Config, CharacterSetNames)
{
    Config c;
    c.setCharacterSet("ISO-8859-1");
    EXPECT_STREQ(c.getCharacterSet(), "ISO-8859-1");
    c.setCharacterSet("");
    EXPECT_STREQ(c.getCharacterSet(), "UTF-8");
    // Stored as given, letter case included.
    c.setCharacterSet("utf-8");
    EXPECT_STREQ(c.getCharacterSet(), "utf-8");
    c.setCharacterSet("UTF-7");
    EXPECT_STREQ(c.getCharacterSet(), "UTF-7");
    // A null name is refused like any other bad value: code 4, setting kept.
    try {
        c.setCharacterSet(nullptr);
        ADD_FAILURE() << "accepted";
    } catch (const kelvo::InvalidUseException& e) {
        EXPECT_EQ(e.which(), kelvo::MessageInvalidUse);
        EXPECT_STREQ(e.what(), "The character set name cannot be null.");
    }
    // UTF-7 is the last accepted name. Seeing it here shows that the refusal neither cleared the
    // setting nor put it back to UTF-8.
    EXPECT_STREQ(c.getCharacterSet(), "UTF-7");
}

// Two kinds of refusal are told apart: names the converter library does not know, and encodings it
// knows but which Config does not accept. The message begins with the name exactly as the caller
// wrote it.
TEST(Config, CharacterSetRefusals)
{
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"no-such-charset-xyz", "no-such-charset-xyz: Unknown character encoding."},
        {"utf-16", "utf-16: Character encoding must be 8-bit or smaller."},
        {"UTF-16LE", "UTF-16LE: Character encoding must be 8-bit or smaller."},
        {"UTF32", "UTF32: Character encoding must be 8-bit or smaller."},
        // Wide encodings whose names the name test does not catch.
        {"UCS-2", "UCS-2: Character encoding must be 8-bit or smaller."},
        {"UCS-4LE", "UCS-4LE: Character encoding must be 8-bit or smaller."},
        // 8-bit, but "A" is not 0x41: strings would be garbled all the same.
        {"IBM037", "IBM037: Character encoding must be 8-bit or smaller."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Opening a conversion from the encoding to itself asks only whether the installed iconv
        // knows the name, independently of Config.
        Common::CharSetConverter probe;
        const bool known = probe.open(tc.name, tc.name);
        // The expected message tells which answer is needed. For "utf-16" the text lacks
        // "Unknown", so find gives npos and known must be true; for "no-such-charset-xyz" the word
        // is found and known must be false. Without this check, an iconv lacking one of the
        // encodings would look like a wrong message from Config.
        ASSERT_EQ(known, std::string(tc.message).find("Unknown") == std::string::npos)
            << "this iconv does not know the encoding the case is about";
        Config c;
        // Starts from a name other than the default, so a refusal that reset the setting to UTF-8
        // would be noticed at the end of the row.
        c.setCharacterSet("ISO-8859-1");
        try {
            c.setCharacterSet(tc.name);
            ADD_FAILURE() << "accepted";
        } catch (const kelvo::InvalidUseException& e) {
            EXPECT_STREQ(e.what(), tc.message);
        }
        EXPECT_STREQ(c.getCharacterSet(), "ISO-8859-1");
    }
}

// The locale depends on the machine running the test, so the expected name is asked for at run
// time instead of being written down. Building a std::string makes this a comparison of text, not
// of pointers.
TEST(Config, CharacterSetFromLocaleTakesTheConvertersAnswer)
{
    Config c;
    c.setCharacterSetFromLocale();
    EXPECT_EQ(std::string(c.getCharacterSet()), Common::CharSetConverter::getCurrentLocaleCharSet());
}

namespace {

// Each value differs from the default, so a setting that clone forgot would show up as a
// difference. The host folder is left to the caller because it also has a set flag. The sizes pass
// the setters' checks: 8 MiB is above the default transmit size of 1 MiB, and 2 MiB then fits into
// the 8 MiB buffer.
void fillNonDefaults(Config& c)
{
    c.setTimeout(77);
    c.setMaxBufferSize(8 * MiB);
    c.setMaxTransmitSize(2 * MiB);
    c.setMaxFlush(3);
    c.setCommunicationConfig("{\"requestTimeout\": 5}");
    c.setKelvoCommandLine("-x 1");
    c.setConfigureLogging(false);
    c.setLogFile("/tmp/a.log");
    c.setLogConfigFile("/tmp/a.xml");
    c.setHostLogFile("/tmp/h.xml");
    c.setCharacterSet("ISO-8859-1");
    c.setConnectTimeout(12);
    c.setHostCommandLineOptions("-a b");
    c.setWaitForProcedureCancel(false);
}

// Compares through the interface getters only, so whether the host folder counts as set has to be
// checked separately. EXPECT is used throughout, so one run lists every setting that differs.
void expectSameSettings(const kelvo::IConfig& a, const kelvo::IConfig& b)
{
    EXPECT_EQ(a.getTimeout(), b.getTimeout());
    EXPECT_EQ(a.getMaxBufferSize(), b.getMaxBufferSize());
    EXPECT_EQ(a.getMaxFlush(), b.getMaxFlush());
    EXPECT_EQ(a.getMaxTransmitSize(), b.getMaxTransmitSize());
    EXPECT_STREQ(a.getCommunicationConfig(), b.getCommunicationConfig());
    EXPECT_STREQ(a.getKelvoCommandLine(), b.getKelvoCommandLine());
    EXPECT_EQ(a.getConfigureLogging(), b.getConfigureLogging());
    EXPECT_STREQ(a.getLogFile(), b.getLogFile());
    EXPECT_STREQ(a.getLogConfigFile(), b.getLogConfigFile());
    EXPECT_STREQ(a.getHostLogFile(), b.getHostLogFile());
    EXPECT_STREQ(a.getHostFolder(), b.getHostFolder());
    EXPECT_EQ(a.getConnectTimeout(), b.getConnectTimeout());
    EXPECT_STREQ(a.getCharacterSet(), b.getCharacterSet());
    EXPECT_STREQ(a.getHostCommandLineOptions(), b.getHostCommandLineOptions());
    EXPECT_EQ(a.getWaitForProcedureCancel(), b.getWaitForProcedureCancel());
}

} // namespace

TEST(Config, CloneCopiesEverySetting)
{
    Config c;
    fillNonDefaults(c);
    c.setHostFolder("/opt/host");
    // The caller owns the object clone returns; the unique_ptr deletes it.
    std::unique_ptr<kelvo::IConfig> copy(c.clone());
    expectSameSettings(*copy, c);
    EXPECT_TRUE(dynamic_cast<Config&>(*copy).isHostFolderSet());
    // Independent copies.
    c.setTimeout(5);
    // 77 comes from fillNonDefaults. Reading 5 here would mean that both objects share their
    // state.
    EXPECT_EQ(copy->getTimeout(), 77);
}

// Copying the "." through setHostFolder would give the right text but mark the folder as set in
// the copy, so the flag is checked as well as the text.
TEST(Config, CloneLeavesAnUnsetHostFolderUnset)
{
    Config c;
    std::unique_ptr<kelvo::IConfig> copy(c.clone());
    EXPECT_STREQ(copy->getHostFolder(), ".");
    EXPECT_FALSE(dynamic_cast<Config&>(*copy).isHostFolderSet());

    // copyFrom keeps the target's own host folder when the source's is unset.
    Config target;
    target.setHostFolder("/mine");
    target.copyFrom(c);
    EXPECT_STREQ(target.getHostFolder(), "/mine");
    EXPECT_TRUE(target.isHostFolderSet());
}

// Every pair of sizes the setters accept must survive a copy into a target
// with any other accepted pair, in both directions of the sizes.
TEST(Config, CopyKeepsEveryAcceptedPairOfSizes)
{
    // In each pair the transmit size is at most the buffer size and both are at least 5120, as the
    // setters demand.
    const struct {
        int buffer;
        int transmit;
    } pairs[] = {
        {64 * MiB, 64 * MiB},                      // transmit above the fresh target's buffer
        {64 * MiB, 40 * MiB}, {33554432, 1048576}, // the defaults
        {5120, 5120},         {2 * MiB, 5120},     {INT32_MAX, INT32_MAX},
    };
    // Sets both sizes the way an application must: raise the buffer first,
    // lower the transmit size first.
    auto setSizes = [](Config& c, int buffer, int transmit) {
        // Neither order works for all pairs. From the defaults, 64 MiB for both needs the buffer
        // first, since a 64 MiB transmit size exceeds the 32 MiB buffer. 5120 for both needs the
        // transmit size first, since a 5120 byte buffer is below the 1 MiB transmit size.
        if (buffer >= c.getMaxTransmitSize()) {
            c.setMaxBufferSize(buffer);
            c.setMaxTransmitSize(transmit);
        } else {
            // Accepted because the new transmit size is at most the new buffer size, which in this
            // branch is below the current transmit size and so below the current buffer as well.
            c.setMaxTransmitSize(transmit);
            c.setMaxBufferSize(buffer);
        }
    };
    for (const auto& source : pairs) {
        Config s;
        setSizes(s, source.buffer, source.transmit);
        {
            SCOPED_TRACE("clone " + std::to_string(source.buffer) + "/" + std::to_string(source.transmit));
            std::unique_ptr<kelvo::IConfig> copy;
            // ASSERT rather than EXPECT: if clone threw, copy would stay null and the next lines
            // would dereference it.
            ASSERT_NO_THROW(copy.reset(s.clone()));
            EXPECT_EQ(copy->getMaxBufferSize(), source.buffer);
            EXPECT_EQ(copy->getMaxTransmitSize(), source.transmit);
        }
        // Six sources into six starting states, a state into itself included, make 36 copies. 64
        // MiB for both into 5120 for both must raise the buffer first, and the reverse copy must
        // lower the transmit size first, so a copyFrom that called the two setters in one fixed
        // order would be refused in some of them.
        for (const auto& start : pairs) {
            SCOPED_TRACE("into " + std::to_string(start.buffer) + "/" + std::to_string(start.transmit));
            Config t;
            setSizes(t, start.buffer, start.transmit);
            ASSERT_NO_THROW(t.copyFrom(s));
            EXPECT_EQ(t.getMaxBufferSize(), source.buffer);
            EXPECT_EQ(t.getMaxTransmitSize(), source.transmit);
        }
    }
}

namespace {

// A configuration of another class, to see copyFrom's checks and its cast.
class ForeignConfig : public Config {};

// Implements the interface without deriving from Config and forwards to an inner Config, except
// for the flush limit and clone. The flush limit is a plain field so that a source can offer a
// value Config's own setter would refuse.
struct OddConfig : kelvo::IConfig {
    Config inner;
    int getTimeout() const override { return inner.getTimeout(); }
    void setTimeout(int v) override { inner.setTimeout(v); }
    int getMaxBufferSize() const override { return inner.getMaxBufferSize(); }
    void setMaxBufferSize(int v) override { inner.setMaxBufferSize(v); }
    int getMaxFlush() const override { return flush; }
    void setMaxFlush(int v) override { flush = v; }
    int getMaxTransmitSize() const override { return inner.getMaxTransmitSize(); }
    void setMaxTransmitSize(int v) override { inner.setMaxTransmitSize(v); }
    const char* getCommunicationConfig() const override { return inner.getCommunicationConfig(); }
    void setCommunicationConfig(const char* v) override { inner.setCommunicationConfig(v); }
    const char* getKelvoCommandLine() const override { return inner.getKelvoCommandLine(); }
    void setKelvoCommandLine(const char* v) override { inner.setKelvoCommandLine(v); }
    bool getConfigureLogging() const override { return inner.getConfigureLogging(); }
    void setConfigureLogging(bool v) override { inner.setConfigureLogging(v); }
    const char* getLogFile() const override { return inner.getLogFile(); }
    void setLogFile(const char* v) override { inner.setLogFile(v); }
    const char* getLogConfigFile() const override { return inner.getLogConfigFile(); }
    void setLogConfigFile(const char* v) override { inner.setLogConfigFile(v); }
    const char* getHostLogFile() const override { return inner.getHostLogFile(); }
    void setHostLogFile(const char* v) override { inner.setHostLogFile(v); }
    const char* getHostFolder() const override { return inner.getHostFolder(); }
    void setHostFolder(const char* v) override { inner.setHostFolder(v); }
    int getConnectTimeout() const override { return inner.getConnectTimeout(); }
    void setConnectTimeout(int v) override { inner.setConnectTimeout(v); }
    const char* getCharacterSet() const override { return inner.getCharacterSet(); }
    void setCharacterSet(const char* v) override { inner.setCharacterSet(v); }
    void setCharacterSetFromLocale() override { inner.setCharacterSetFromLocale(); }
    const char* getHostCommandLineOptions() const override { return inner.getHostCommandLineOptions(); }
    void setHostCommandLineOptions(const char* v) override { inner.setHostCommandLineOptions(v); }
    bool getWaitForProcedureCancel() const override { return inner.getWaitForProcedureCancel(); }
    void setWaitForProcedureCancel(bool v) override { inner.setWaitForProcedureCancel(v); }
    // Enough for the tests here, which use this type only as the source of copyFrom and never
    // clone it.
    kelvo::IConfig* clone() const override { return nullptr; }
    // Starts at Config's default, so copyFrom gets past this setting unless a test changes it.
    int flush = 128;
};

} // namespace

// There is no rollback: a refused copy leaves the target partly changed. The test also fixes the
// order of copying, with the timeout before the flush limit and the communication settings after
// it, so reordering copyFrom breaks it.
TEST(Config, CopyFromValidatesThroughTheSettersAndStopsAtTheFirstRefusal)
{
    OddConfig source;
    source.inner.setTimeout(42);
    source.inner.setCommunicationConfig("{\"x\":1}");
    source.flush = 0; // something Config refuses
    Config target;
    try {
        target.copyFrom(source);
        ADD_FAILURE() << "copied";
    } catch (const kelvo::InvalidUseException& e) {
        EXPECT_STREQ(e.what(), "Maximum number of flushes in background must be positive.");
    }
    // Settings before the failing one were copied, those after it were not.
    EXPECT_EQ(target.getTimeout(), 42);
    // The source offered {"x":1}; the target still has its default because copying stopped at the
    // flush limit.
    EXPECT_STREQ(target.getCommunicationConfig(), "{}");
}

// The interface offers no way to ask whether the host folder was set, so copyFrom needs a real
// Config at that point and throws std::bad_cast for any other class.
TEST(Config, CopyFromASourceOfAnotherClassFailsAtTheHostFolder)
{
    OddConfig source;
    source.inner.setConnectTimeout(99);
    source.inner.setCharacterSet("ISO-8859-1");
    Config target;
    EXPECT_THROW(target.copyFrom(source), std::bad_cast);
    EXPECT_STREQ(target.getCharacterSet(), "ISO-8859-1");
    // The source says 99 and the target keeps its default of 30, so the connect timeout is copied
    // after the host folder, while the character set checked above is copied before it.
    EXPECT_EQ(target.getConnectTimeout(), 30);

    // A class derived from Config passes the cast, so the exact class does not matter. The target
    // of the failed copy is used again, which shows that it still accepts a complete one.
    ForeignConfig derived;
    derived.setHostFolder("/d");
    EXPECT_NO_THROW(target.copyFrom(derived));
    // The folder was set explicitly in the source, so it is taken over; an unset one would have
    // left the target's own folder in place.
    EXPECT_STREQ(target.getHostFolder(), "/d");
}
