/*
 * Answers version queries with constants fixed at build time, through one shared record, and
 * formats such a record as text. The formatter reads its argument through virtual accessors, so a
 * derived record with other answers is formatted by the same code.
 */
#include "ProductVersion.h"

#include <sstream>

#include "BuildInfo.h"

namespace {

// The record carries no state: every accessor answers a build-time constant.
class BuiltVersion final : public ProductVersion {};

} // namespace

const ProductVersion& ProductVersion::current()
{
    // Constructed on the first call, and only once even if several threads make that call
    // together.
    static const BuiltVersion record;
    return record;
}

int ProductVersion::getVersion1() const
{
    return KELVO_PRODUCT_VERSION_1;
}
int ProductVersion::getVersion2() const
{
    return KELVO_PRODUCT_VERSION_2;
}
int ProductVersion::getVersion3() const
{
    return KELVO_PRODUCT_VERSION_3;
}
int ProductVersion::getBuildNumber() const
{
    return KELVO_PRODUCT_VERSION_BUILD;
}
int ProductVersion::getPlatformCode() const
{
    return 1;
}
const char* ProductVersion::getArchitecture() const
{
    return "x64";
}
const char* ProductVersion::getConfiguration() const
{
    return KELVO_BUILD_CONFIGURATION;
}
const char* ProductVersion::getSourceRevision() const
{
    return KELVO_SOURCE_REVISION;
}
const char* ProductVersion::getBuildTime() const
{
    return KELVO_BUILD_TIME;
}
const char* ProductVersion::getBuildMachine() const
{
    return KELVO_BUILD_MACHINE;
}

ProductVersion::Description::~Description() = default;

const char* ProductVersion::Description::text(const ProductVersion& version)
{
    std::ostringstream out;
    out << ' ' << version.getVersion1() << '.' << version.getVersion2() << '.' << version.getVersion3() << '.'
        << version.getBuildNumber();
    switch (version.getPlatformCode()) {
    case 0: out << " windows"; break;
    case 1: out << " linux"; break;
    default: break;
    }
    out << ' ' << version.getArchitecture();
    // Kept in the member because the returned pointer must outlive the local stream.
    text_ = out.str();
    return text_.c_str();
}
