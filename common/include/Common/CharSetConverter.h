#pragma once

#include <string>

#include "Common/Export.h"

namespace Common {

// Converts whole strings between two character sets (iconv).
class COMMON_API CharSetConverter {
public:
    CharSetConverter() = default;
    ~CharSetConverter();
    CharSetConverter(const CharSetConverter&) = delete;
    CharSetConverter& operator=(const CharSetConverter&) = delete;

    // Opens a conversion; false when either name is not supported.
    bool open(const char* from, const char* to);
    void close();
    bool isOpen() const { return cd_ != nullptr; }

    // Converts the whole text; throws std::runtime_error on bytes that are
    // invalid in the source set or cannot be written in the target set.
    std::string convert(const std::string& text) const;

    // The character set of the current C locale (nl_langinfo(CODESET)).
    static std::string getCurrentLocaleCharSet();

private:
    void* cd_ = nullptr;
};

} // namespace Common
