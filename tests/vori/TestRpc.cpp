/*
 * Holds the helpers the RPC tests share: short wrappers for reading and writing arguments, three
 * nested record types with sample values, and the capture of log output. A record writes itself by
 * naming its fields, writing each under its index and ending the fields; read() repeats the same
 * steps in the same order. AllValues contains Nodes and a Node contains Leafs, so one sample
 * passes through nested records and record arrays. LogCapture attaches an appender to a logger,
 * which stores messages under a mutex and wakes tests waiting for a text.
 */
#include "TestRpc.h"

#include <chrono>
#include <condition_variable>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggingevent.h>
#include <thread>

namespace vtest {

void logWarningsToStderr(const char* program)
{
    // Converts the pattern to log4cxx's own string type, whose character width depends on how the
    // library was built.
    LOG4CXX_DECODE_CHAR(pattern, std::string(program) + " [%p] {%c} %m%n");
    auto layout = std::make_shared<log4cxx::PatternLayout>(pattern);
    log4cxx::Logger::getRootLogger()->addAppender(
        std::make_shared<log4cxx::ConsoleAppender>(layout, LOG4CXX_STR("System.err")));
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
}

// The writer takes the index by pointer; this wrapper and its siblings allow a plain number at the
// call.
void writeInt(VORI::IArgumentWriter* w, int32_t index, int32_t v)
{
    w->writeInt(&index, v);
}
int32_t readInt(VORI::IArgumentReader* r, int32_t index)
{
    int32_t v = 0;
    r->readInt(&index, &v);
    return v;
}
void writeString(VORI::IArgumentWriter* w, int32_t index, const std::string& v)
{
    w->writeString(&index, v);
}
std::string readString(VORI::IArgumentReader* r, int32_t index)
{
    std::string v;
    r->readString(&index, &v);
    return v;
}

// ------------------------------------------------------------------ Leaf

const char* const* Leaf::fieldNames() const
{
    // The position of a name is the index used in write() and read(): code is 0 and text is 1. The
    // array is static so that the returned pointer stays valid.
    static const char* const names[] = {"code", "text", ""};
    return names;
}

void Leaf::write(VORI::IArgumentWriter* w) const
{
    w->setFieldNames(fieldNames());
    writeInt(w, 0, code);
    writeString(w, 1, text);
    w->endFields();
}

void Leaf::read(VORI::IArgumentReader* r)
{
    r->setFieldNames(fieldNames());
    code = readInt(r, 0);
    text = readString(r, 1);
    r->endFields();
}

// ------------------------------------------------------------------ Node

const char* const* Node::fieldNames() const
{
    static const char* const names[] = {"name", "leaf", "leaves", "weights", ""};
    return names;
}

void Node::write(VORI::IArgumentWriter* w) const
{
    w->setFieldNames(fieldNames());
    const int32_t i0 = 0, i1 = 1, i2 = 2, i3 = 3;
    w->writeString(&i0, name);
    w->writeRecord(&i1, leaf);
    // The element count goes out before the elements, because read() needs it to size its vector
    // first.
    const int32_t n = static_cast<int32_t>(leaves.size());
    w->beginRecordArray(&i2, n);
    for (const Leaf& l : leaves)
        w->writeRecordArrayElement(l);
    w->writeDoubleVector(&i3, weights);
    w->endFields();
}

void Node::read(VORI::IArgumentReader* r)
{
    r->setFieldNames(fieldNames());
    const int32_t i0 = 0, i1 = 1, i2 = 2, i3 = 3;
    r->readString(&i0, &name);
    r->readRecord(&i1, &leaf);
    // Resized before the loop, so each element is read in place; leaves beyond the received count
    // are dropped.
    leaves.resize(static_cast<size_t>(r->beginRecordArray(&i2)));
    for (Leaf& l : leaves)
        r->readRecordArrayElement(&l);
    r->readDoubleVector(&i3, &weights);
    r->endFields();
}

// ------------------------------------------------------------- AllValues

const char* const* AllValues::names()
{
    static const char* const n[] = {"s",     "b",    "i",       "d",     "node", "strings",
                                    "bools", "ints", "doubles", "nodes", ""};
    return n;
}

void AllValues::write(VORI::IArgumentWriter* w) const
{
    w->setFieldNames(names());
    // k is raised before each further call, so s gets 0, b gets 1 and so on up to 9 for nodes. A
    // new field must therefore go to the same position in names(), write() and read().
    int32_t k = 0;
    w->writeString(&k, s);
    w->writeBool(&++k, b);
    w->writeInt(&++k, i);
    w->writeDouble(&++k, d);
    w->writeRecord(&++k, node);
    w->writeStringVector(&++k, strings);
    w->writeBoolVector(&++k, bools);
    w->writeIntVector(&++k, ints);
    w->writeDoubleVector(&++k, doubles);
    w->beginRecordArray(&++k, static_cast<int32_t>(nodes.size()));
    for (const Node& n : nodes)
        w->writeRecordArrayElement(n);
    w->endFields();
}

void AllValues::read(VORI::IArgumentReader* r)
{
    r->setFieldNames(names());
    int32_t k = 0;
    r->readString(&k, &s);
    r->readBool(&++k, &b);
    r->readInt(&++k, &i);
    r->readDouble(&++k, &d);
    r->readRecord(&++k, &node);
    r->readStringVector(&++k, &strings);
    r->readBoolVector(&++k, &bools);
    r->readIntVector(&++k, &ints);
    r->readDoubleVector(&++k, &doubles);
    nodes.resize(static_cast<size_t>(r->beginRecordArray(&++k)));
    for (Node& n : nodes)
        r->readRecordArrayElement(&n);
    r->endFields();
}

// Picks values at the edges of each type: a two-byte UTF-8 character, an empty and a 300-character
// string, both ends of the 32-bit range and very small and large doubles. The lowest integer is
// written as a subtraction because 2147483648 does not fit an int.
AllValues AllValues::sample()
{
    AllValues v;
    v.s = "h\xC3\xA9llo";
    v.b = true;
    v.i = -123456;
    v.d = 3.25e-7;
    v.node.name = "root";
    v.node.leaf = Leaf{};
    v.node.leaf.code = 7;
    v.node.leaf.text = "inner";
    v.node.leaves.resize(3);
    // Gives the leaves texts of growing length: empty, "x" and "xx".
    for (int k = 0; k < 3; ++k) {
        v.node.leaves[k].code = k;
        v.node.leaves[k].text = std::string(k, 'x');
    }
    v.node.weights = {1.5, -2.0};
    v.strings = {"", "a", std::string(300, 'z')};
    v.bools = {true, false, true};
    v.ints = {0, -1, 2147483647, -2147483647 - 1};
    v.doubles = {0.0, -0.5, 1e300};
    // The first node keeps its defaults, so a record with empty arrays comes before a filled one.
    v.nodes.resize(2);
    v.nodes[1].name = "second";
    v.nodes[1].leaves.resize(1);
    v.nodes[1].leaves[0].text = "deep";
    return v;
}

} // namespace vtest

// ------------------------------------------------------------ LogCapture

// The log4cxx object macros name helpers:: unqualified.
namespace vtest_log {
using namespace log4cxx;

// Keeps the text of each event in memory. Events may come from any thread that logs, so lines is
// touched only while m is held, here and in LogCapture.
class CaptureAppender : public log4cxx::AppenderSkeleton {
public:
    DECLARE_LOG4CXX_OBJECT(CaptureAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(CaptureAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        std::string text;
        log4cxx::helpers::Transcoder::encode(event->getRenderedMessage(), text);
        std::lock_guard<std::mutex> g(m);
        lines.push_back(text);
        cv.notify_all();
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
};

IMPLEMENT_LOG4CXX_OBJECT(CaptureAppender)

} // namespace vtest_log

namespace vtest {

struct LogCapture::Impl {
    std::shared_ptr<vtest_log::CaptureAppender> appender = std::make_shared<vtest_log::CaptureAppender>();
    log4cxx::LoggerPtr logger;
    log4cxx::LevelPtr level;
};

LogCapture::LogCapture(const char* logger) : impl_(new Impl)
{
    impl_->logger = log4cxx::Logger::getLogger(logger);
    // Null when the logger has no level of its own and inherits one; setting null again in the
    // destructor restores that.
    impl_->level = impl_->logger->getLevel();
    // Opened to all levels, since events below the logger's level would not reach the appender.
    impl_->logger->setLevel(log4cxx::Level::getAll());
    impl_->logger->addAppender(impl_->appender);
}

LogCapture::~LogCapture()
{
    impl_->logger->removeAppender(impl_->appender);
    impl_->logger->setLevel(impl_->level);
    delete impl_;
}

bool LogCapture::contains(const std::string& text, int ms) const
{
    vtest_log::CaptureAppender& a = *impl_->appender;
    std::unique_lock<std::mutex> g(a.m);
    // The condition is tested before any waiting, so a message logged earlier counts at once. The
    // mutex is released during the wait, which lets append() add lines.
    return a.cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
        for (const std::string& l : a.lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    });
}

std::string LogCapture::all() const
{
    vtest_log::CaptureAppender& a = *impl_->appender;
    std::lock_guard<std::mutex> g(a.m);
    std::string out;
    for (const std::string& l : a.lines)
        out += l + "\n";
    return out;
}

} // namespace vtest
