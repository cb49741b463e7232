#pragma once

#include <memory>
#include <string>

#include "Common/CharSetConverter.h"
#include "Common/LockImpl.h"
#include "VORI/Export.h"

namespace VORI {

// The application's character set and its conversions to and from UTF-8,
// the character set of the wire. Shared by every writer and reader of a core.
class VORI_API CharSet {
public:
    // Throws RuntimeException for a name the converter does not know.
    static std::shared_ptr<const CharSet> create(const std::string& name);

    const std::string& name() const { return name_; }
    bool isUtf8() const { return utf8_; }
    // Both throw RuntimeException for text that cannot be converted.
    std::string toUtf8(const std::string& text) const;
    std::string fromUtf8(const std::string& text) const;

    explicit CharSet(const std::string& name);

private:
    std::string name_;
    bool utf8_;
    // iconv descriptors keep state: one conversion at a time.
    mutable Common::LockImpl m_;
    Common::CharSetConverter to_ GUARDED_BY(m_);
    Common::CharSetConverter from_ GUARDED_BY(m_);
};

// UTF-8 <-> wide text of the exception messages; invalid bytes become U+FFFD.
std::wstring utf8ToWide(const std::string& s);
std::string wideToUtf8(const std::wstring& s);

} // namespace VORI
