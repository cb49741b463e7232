// Uses libkelvosdk.so through its public headers only: what an application
// sees across the library boundary.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "kelvo/kelvo.h"

TEST(PublicApi, DefaultConfigAndItsRefusalsCrossTheLibraryBoundary)
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->getTimeout(), 10);
    EXPECT_STREQ(config->getCharacterSet(), "UTF-8");

    // Caught by the exception's own type, which the library exports.
    try {
        // Zero sits just below the smallest accepted value of 1 second, so the setter has to
        // throw. If it returned instead, the next statement would record the failure.
        config->setTimeout(0);
        ADD_FAILURE() << "accepted";
    } catch (const kelvo::InvalidUseException& e) {
        EXPECT_EQ(e.which(), 4);
        EXPECT_STREQ(e.what(), "Timeout must be at least 1 second.");
    }
    // EXPECT_THROW also accepts types derived from the one named, so these two checks show that a
    // refusal can be caught through kelvo::Exception and through std::runtime_error.
    EXPECT_THROW(config->setMaxFlush(0), kelvo::Exception);
    EXPECT_THROW(config->setConnectTimeout(0), std::runtime_error);
}

TEST(PublicApi, CloneThroughTheInterface)
{
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    config->setMaxBufferSize(64 * 1024 * 1024);
    config->setMaxTransmitSize(64 * 1024 * 1024);
    config->setHostFolder("/opt/host");
    // The caller owns the clone and deletes it separately from the original, hence the second
    // unique_ptr.
    std::unique_ptr<kelvo::IConfig> copy(config->clone());
    EXPECT_EQ(copy->getMaxTransmitSize(), 64 * 1024 * 1024);
    EXPECT_STREQ(copy->getHostFolder(), "/opt/host");
}

TEST(PublicApi, ExceptionsMadeByTheApplicationWork)
{
    const kelvo::CommunicationException e("gone");
    EXPECT_EQ(e.which(), 7);
    const kelvo::Exception& base = e;
    // The cast starts from the base reference, so it depends on the run-time type of an object
    // constructed on the application's side.
    EXPECT_NE(dynamic_cast<const kelvo::CommunicationException*>(&base), nullptr);
}
