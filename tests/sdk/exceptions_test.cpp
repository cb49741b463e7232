/*
 * Checks that the public exception classes keep their code, text and dynamic type when they are
 * built, copied, caught through a base class and rethrown.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "kelvo/Exceptions.h"

namespace {

// Rethrows the current exception after catching it as the base class, so the
// test sees what a handler further up would see.
template <class E>
void throwThroughBaseHandler(const E& e)
{
    try {
        throw e;
    } catch (const kelvo::Exception&) {
        // A bare throw passes on the object in flight with its full type. Throwing the caught
        // reference by name would copy it as kelvo::Exception and lose the subclass.
        throw;
    }
}

} // namespace

TEST(PublicExceptions, SubclassesFixTheirCodeAndKeepTheText)
{
    EXPECT_EQ(kelvo::InvalidUseException("bad use").which(), 4);
    EXPECT_EQ(kelvo::RuntimeException("conflict").which(), 5);
    EXPECT_EQ(kelvo::CommunicationException("lost").which(), 7);
    EXPECT_STREQ(kelvo::RuntimeException("conflict").what(), "conflict");
}

// The base class neither checks nor maps the number, so even -3 comes back from which().
TEST(PublicExceptions, BaseCarriesAnyCodeUnchanged)
{
    for (int code : {9, 6, 12, 0, -3}) {
        kelvo::Exception e(static_cast<kelvo::KelvoMessageCode>(code), "text");
        EXPECT_EQ(e.which(), code);
        EXPECT_STREQ(e.what(), "text");
    }
}

// Two separate throws, because a single try block would run only the first handler that matches.
TEST(PublicExceptions, CaughtAsExceptionAndAsRuntimeError)
{
    try {
        throw kelvo::RuntimeException("state");
    } catch (const kelvo::Exception& e) {
        EXPECT_EQ(e.which(), 5);
    }
    try {
        throw kelvo::RuntimeException("state");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "state");
    }
}

TEST(PublicExceptions, CopyAndRethrowKeepDynamicTypeAndCode)
{
    const kelvo::CommunicationException original("gone");
    kelvo::CommunicationException copy(original);
    EXPECT_EQ(copy.which(), 7);
    EXPECT_STREQ(copy.what(), "gone");

    EXPECT_THROW(throwThroughBaseHandler(original), kelvo::CommunicationException);
    try {
        throwThroughBaseHandler(kelvo::InvalidUseException("x"));
    } catch (const kelvo::InvalidUseException& e) {
        EXPECT_EQ(e.which(), 4);
        EXPECT_STREQ(e.what(), "x");
    }
}

TEST(PublicExceptions, NullTextGivesEmptyMessage)
{
    // std::runtime_error must not be given a null pointer, so null has to be replaced by an empty
    // text before that base is built.
    EXPECT_STREQ(kelvo::InvalidUseException(nullptr).what(), "");
}
