/*
 * Reads the steady clock, waits on a mutex the caller already holds, and converts text through an
 * iconv handle. Timed waits compare their deadline with Time::now(), so deadlines must come from
 * that clock. A converter needs a successful open() before convert(), and a repeated open() closes
 * the earlier handle first.
 */
#include <cerrno>
#include <chrono>
#include <iconv.h>
#include <langinfo.h>
#include <stdexcept>

#include "Common/CharSetConverter.h"
#include "Common/ConditionVariable.h"
#include "Common/IRefCnt.h"
#include "Common/Time.h"

namespace Common {

IRefCnt::~IRefCnt() = default;

Time Time::now() noexcept
{
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    // +1 keeps a real reading distinct from the null time.
    return Time(std::chrono::duration_cast<std::chrono::microseconds>(d).count() + 1);
}

void ConditionVariable::wait(LockImpl& lock)
{
    // Adopts the mutex the caller locked. The release() below detaches it without unlocking, so
    // the caller's guard still owns it.
    std::unique_lock<std::mutex> ul(lock.native(), std::adopt_lock);
    cv_.wait(ul);
    ul.release();
}

bool ConditionVariable::wait(LockImpl& lock, const Time& deadline)
{
    std::unique_lock<std::mutex> ul(lock.native(), std::adopt_lock);
    const auto left = deadline - Time::now();
    std::cv_status st = std::cv_status::timeout;
    // A deadline already reached skips the wait and gives false without letting go of the lock.
    if (left.microseconds() > 0)
        st = cv_.wait_for(ul, std::chrono::microseconds(left.microseconds()));
    ul.release();
    // A spurious wake also gives true, so callers must test their condition again.
    return st == std::cv_status::no_timeout;
}

CharSetConverter::~CharSetConverter()
{
    close();
}

bool CharSetConverter::open(const char* from, const char* to)
{
    close();
    if (!from || !to)
        return false;
    // iconv_open() takes the target set first.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    cd_ = cd;
    return true;
}

void CharSetConverter::close()
{
    if (cd_) {
        iconv_close(static_cast<iconv_t>(cd_));
        cd_ = nullptr;
    }
}

std::string CharSetConverter::convert(const std::string& text) const
{
    if (!cd_)
        throw std::runtime_error("character set converter is not open");
    iconv_t cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // reset shift state
    std::string out;
    // A first guess, 56 bytes for 10 of input; E2BIG below doubles it.
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t done = 0;
    for (;;) {
        char* o = &out[done];
        size_t outLeft = out.size() - done;
        size_t r = iconv(cd, inLeft ? &in : nullptr, &inLeft, &o, &outLeft);
        // Progress is kept as an offset because resize() may move the buffer.
        done = out.size() - outLeft;
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        throw std::runtime_error(errno == EILSEQ ? "invalid or unconvertible character"
                                                 : "incomplete character at end of text");
    }
    out.resize(done);
    return out;
}

std::string CharSetConverter::getCurrentLocaleCharSet()
{
    const char* cs = nl_langinfo(CODESET);
    return cs ? cs : "";
}

} // namespace Common
