/*
 * Converts text between the application's character set and UTF-8, and between UTF-8 and wide
 * strings. A CharSet decides at construction whether it needs converters: a UTF-8 one returns
 * strings unchanged, unchecked and without locking, while others convert under a lock and report
 * failure as RuntimeException. The two free functions keep no state and substitute U+FFFD for what
 * they cannot represent.
 */
#include "CharSet.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "VORI/Exceptions.h"

namespace VORI {

namespace {
// Ignores case, '-' and '_', so "utf-8", "UTF_8" and "utf8" all match.
bool namesUtf8(const std::string& name)
{
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_')
            n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n == "UTF8";
}
} // namespace

CharSet::CharSet(const std::string& name) : name_(name), utf8_(namesUtf8(name))
{
    if (utf8_)
        return;
    if (name.empty() || !to_.open(name.c_str(), "UTF-8") || !from_.open("UTF-8", name.c_str()))
        throw RuntimeException("unknown character set '" + name + "'");
}

std::shared_ptr<const CharSet> CharSet::create(const std::string& name)
{
    return std::make_shared<const CharSet>(name);
}

std::string CharSet::toUtf8(const std::string& text) const
{
    if (utf8_)
        return text;
    Common::LockGuard g(m_);
    try {
        return to_.convert(text);
    } catch (const std::runtime_error& e) {
        throw RuntimeException("cannot convert a string from " + name_ + " to UTF-8: " + e.what());
    }
}

std::string CharSet::fromUtf8(const std::string& text) const
{
    if (utf8_)
        return text;
    Common::LockGuard g(m_);
    try {
        return from_.convert(text);
    } catch (const std::runtime_error& e) {
        throw RuntimeException("cannot convert a string from UTF-8 to " + name_ + ": " + e.what());
    }
}

std::wstring utf8ToWide(const std::string& s)
{
    std::wstring out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        uint32_t cp = 0;
        size_t len = 0;
        // The lead byte gives the length and the top bits of the code point. A stray continuation
        // byte such as 0x80 matches no branch and leaves len at 0, which fails below.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. C0 80 decodes to 0, which is
        // below 0x80, so this overlong form is rejected.
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out += L'\xFFFD';
            // Skips one byte only, so valid text after a broken sequence survives: E2 41 gives
            // U+FFFD, then 'A'.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

std::string wideToUtf8(const std::wstring& s)
{
    std::string out;
    out.reserve(s.size());
    for (wchar_t wc : s) {
        uint32_t cp = static_cast<uint32_t>(wc);
        // Surrogates and values past 0x10FFFF have no UTF-8 form; a negative wchar_t becomes a
        // huge value and lands here too.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace VORI
