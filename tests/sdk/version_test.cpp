/*
 * Checks the text that ProductVersion::Description builds from a version record, first for the
 * running build and then for OtherBuild, whose fixed numbers and selectable platform code show how
 * the parts are joined.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProductVersion.h"

namespace {

// A record of another build, to see the platform codes the text knows.
class OtherBuild : public ProductVersion {
public:
    explicit OtherBuild(int platform) : platform_(platform) {}
    int getVersion1() const override { return 3; }
    int getVersion2() const override { return 14; }
    int getVersion3() const override { return 1; }
    int getBuildNumber() const override { return 592; }
    int getPlatformCode() const override { return platform_; }
    const char* getArchitecture() const override { return "arm64"; }

private:
    int platform_;
};

} // namespace

TEST(ProductVersion, ThisBuildFormatsAsBlankVersionPlatformArchitecture)
{
    ProductVersion::Description description;
    EXPECT_STREQ(description.text(ProductVersion::current()), " 2.0.0.32 linux x64");
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&ProductVersion::current(), &ProductVersion::current());
    EXPECT_STREQ(ProductVersion::current().getConfiguration(), "release");
}

TEST(ProductVersion, DescriptionsAgreeAndStartEmpty)
{
    ProductVersion::Description a;
    ProductVersion::Description b;
    // Nothing has been formatted yet, so the remembered text is empty.
    EXPECT_EQ(a.lastText(), "");
    const std::string first = a.text(ProductVersion::current());
    EXPECT_EQ(first, b.text(ProductVersion::current()));
    EXPECT_EQ(a.lastText(), first);
}

TEST(ProductVersion, PlatformCodes)
{
    ProductVersion::Description d;
    EXPECT_STREQ(d.text(OtherBuild(0)), " 3.14.1.592 windows arm64");
    EXPECT_STREQ(d.text(OtherBuild(1)), " 3.14.1.592 linux arm64");
    // Code 7 has no platform name, so the word and its blank are left out and the architecture
    // follows the build number.
    EXPECT_STREQ(d.text(OtherBuild(7)), " 3.14.1.592 arm64");
}
