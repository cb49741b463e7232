/*
 * Writes a caller's array to the host in chunks, converting its values to wire values on the way.
 * The template holds the steps that the conversions share, and a policy fixed at compile time
 * supplies the check, the conversion and the remote call. The range is prepared first, then the
 * whole array is checked, and after that fill and flush work chunk by chunk. Conversions rely on
 * the earlier check and do not report a bad value themselves. The array is not copied, so it must
 * stay valid until the last fill.
 */
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "BaseLabelSet.h"
#include "BaseSet.h"
#include "FullDomainWriter.h"
#include "IntegerSubSet.h"

namespace tavi4cxx {

// The dense writer of one value conversion. Policy gives the array's element
// type (Source), the wire value type (Value), the check of one array value
// (raising its refusal), the conversion, and the one-way call of a chunk.
template <class Policy>
class DomainWriter : public FullDomainWriter {
public:
    using Source = typename Policy::Source;
    using Value = typename Policy::Value;

    // range: the range set of element values (ignored by the other kinds).
    DomainWriter(const Source* values, BaseSet* range) : policy(range), source(values), next(values) {}

    void prepareRange() override { policy.prepareRange(); }
    void validate() override
    {
        // Walks the whole array through source and leaves next alone, so the first fill still
        // starts at element 0.
        for (int32_t i = 0; i < arraySize; ++i)
            policy.check(source[i], i, *errorHandler);
    }
    void flush() override
    {
        traceChunk(Policy::traceText);
        // The remote call runs inside convertFailures, which is given the operation's name along
        // with it. It sends the tuples and values of the current chunk, so fill must have run for
        // that chunk.
        errorHandler->convertFailures(Policy::operation,
                                      [&] { Policy::send(*remote, requestNumber, tuples, values); });
    }

protected:
    // Takes the next n array values and moves on. For five values in chunks of three and two, next
    // goes from 0 to 3 to 5, and values shrinks to two entries so that nothing of the first chunk
    // is sent again. The caller must keep the sum of all n within the array.
    void fill(int n) override
    {
        // Decided at compile time: equal types are copied as a range without a convert call per
        // value.
        if constexpr (Policy::identity) {
            values.assign(next, next + n);
        } else {
            values.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                values[static_cast<size_t>(i)] = policy.convert(next[i]);
        }
        next += n;
    }

    Policy policy;
    const Source* source;
    const Source* next;
    std::vector<Value> values;
};

// --- the conversions -------------------------------------------------------

namespace writers {

// What every conversion without a range shares.
template <class S, class V>
struct Plain {
    using Source = S;
    using Value = V;
    // True for double to double and for int to int32_t where these are one type; false for int to
    // double, which needs the cast.
    static constexpr bool identity = std::is_same_v<S, V>;
    explicit Plain(BaseSet*) {}
    void prepareRange() {}
    void check(const S&, int, ErrorHandler&) const {}
    V convert(const S& v) const { return static_cast<V>(v); }
};

// The sending half of a policy, combined by inheritance with a converting half. A policy that
// inherits it gets the remote call, its name and its trace text.
struct Doubles {
    static constexpr const char* operation = "flushDoubles";
    static constexpr const char* traceText = ": flushDoubles(reqNr: ";
    static void send(TAVI::IData& remote, int reqNr, const std::vector<int32_t>& tuples,
                     const std::vector<double>& values)
    {
        remote.flushDoubles(reqNr, tuples, values);
    }
};

struct Ints {
    static constexpr const char* operation = "flushInts";
    static constexpr const char* traceText = ": flushInts(reqNr: ";
    static void send(TAVI::IData& remote, int reqNr, const std::vector<int32_t>& tuples,
                     const std::vector<int32_t>& values)
    {
        remote.flushInts(reqNr, tuples, values);
    }
};

struct Strings {
    static constexpr const char* operation = "flushStrings";
    static constexpr const char* traceText = ": flushStrings(reqNr: ";
    static void send(TAVI::IData& remote, int reqNr, const std::vector<int32_t>& tuples,
                     const std::vector<std::string>& values)
    {
        remote.flushStrings(reqNr, tuples, values);
    }
};

struct DoubleToDouble : Plain<double, double>, Doubles {
    using Plain::Plain;
};

struct IntToDouble : Plain<int, double>, Doubles {
    using Plain::Plain;
};

struct IntToInt : Plain<int, int32_t>, Ints {
    using Plain::Plain;
    // Hides the text inherited from Ints; DomainWriter reads it through the policy type, so this
    // one is traced.
    static constexpr const char* traceText = ": flushInt(reqNr: ";
};

struct StringToString : Plain<std::string, std::string>, Strings {
    using Plain::Plain;
};

// A null text has no meaning as a value: refused before anything is sent.
struct CharToString : Plain<const char*, std::string>, Strings {
    using Plain::Plain;
    // Hides the check of Plain, which accepts everything. No virtual call is involved:
    // DomainWriter calls it on the policy's own type.
    void check(const char* v, int position, ErrorHandler& handler) const
    {
        if (!v) {
            std::ostringstream text;
            text << "The value at position " << position << " cannot be null.";
            handler.localError(kelvo::MessageInvalidUse, text.str().c_str());
        }
    }
    // Requires a non-null text, since constructing a string from null is undefined; check must
    // have passed first.
    std::string convert(const char* v) const { return std::string(v); }
};

// Integer labels of an integer range: looked up in an integer subset, else
// taken as labels of "Integers".
struct IntToElNr : Ints {
    using Source = int;
    using Value = int32_t;
    static constexpr bool identity = false;
    // The cast gives null when the range is not an integer subset, and that null later selects the
    // arithmetic lookup. rangeSet is kept for the name in the error text.
    explicit IntToElNr(BaseSet* range) : subset(dynamic_cast<IntegerSubSet*>(range)), rangeSet(range) {}
    static constexpr const char* traceText = ": flushInt(reqNr: ";
    void prepareRange()
    {
        // The subset is searched by check and convert, so this must come before both. Without a
        // subset there is nothing to prepare, as the number is computed from the label.
        if (subset)
            subset->ensureElements();
    }
    void check(int label, int, ErrorHandler& handler) const
    {
        if (lookUp(label) != ElNrNotFound)
            return;
        std::ostringstream text;
        text << "The label " << label << " is not part of the range " << rangeSet->getName() << ".";
        handler.localError(kelvo::MessageRuntime, text.str().c_str());
    }
    int32_t convert(int label) const { return lookUp(label); }
    ElNr lookUp(int label) const
    {
        if (subset)
            return subset->findIntLabelInSet(label);
        ElNr number = ElNrNotFound;
        // Accepts labels from -1073741820 to 1073741819. Label 1073741820 is therefore answered
        // with ElNrNotFound, and check refuses it.
        return integerLabelToElNr(label, number) ? number : ElNrNotFound;
    }

    IntegerSubSet* subset;
    BaseSet* rangeSet;
};

// Text labels of a label range: the empty text (or a null one) is the empty
// element; any other label must be an element of the range set.
template <class S>
struct LabelToElNr : Ints {
    using Source = S;
    using Value = int32_t;
    static constexpr bool identity = false;
    static constexpr const char* traceText = ": flushInts(reqNr: ";
    // The range must be a non-null label set, because it is used without a further test. The name
    // is kept as a pointer and not copied, so the range has to outlive the writer.
    explicit LabelToElNr(BaseSet* range)
        : rangeSet(dynamic_cast<BaseLabelSet*>(range)),
          name(range->getName())
    {}
    void prepareRange() { rangeSet->ensureElements(); }
    // These two overloads let one template serve both kinds of source array; the pointer for a
    // string is valid only while that string is unchanged.
    static const char* text(const char* v) { return v; }
    static const char* text(const std::string& v) { return v.c_str(); }
    void check(const S& v, int, ErrorHandler& handler) const
    {
        if (lookUp(text(v)) != ElNrNotFound)
            return;
        handler.localError(
            kelvo::MessageRuntime,
            (std::string("The label '") + text(v) + "' is not part of the range " + name + ".").c_str());
    }
    // Repeats the lookup made by check instead of keeping its result, so a label is searched once
    // for validation and once for sending.
    int32_t convert(const S& v) const { return lookUp(text(v)); }
    ElNr lookUp(const char* label) const
    {
        // The empty element has number 0 and is answered without asking the set, so it is accepted
        // in any range.
        if (!label || !*label)
            return 0;
        return rangeSet->findLabelInSet(label);
    }

    BaseLabelSet* rangeSet;
    const char* name;
};

} // namespace writers

using FullDomainWriterDoubleToDouble = DomainWriter<writers::DoubleToDouble>;
using FullDomainWriterIntToDouble = DomainWriter<writers::IntToDouble>;
using FullDomainWriterIntToInt = DomainWriter<writers::IntToInt>;
using FullDomainWriterIntToElNr = DomainWriter<writers::IntToElNr>;
using FullDomainWriterCharToElNr = DomainWriter<writers::LabelToElNr<const char*>>;
using FullDomainWriterStringToElNr = DomainWriter<writers::LabelToElNr<std::string>>;
using FullDomainWriterStringToString = DomainWriter<writers::StringToString>;
using FullDomainWriterCharToString = DomainWriter<writers::CharToString>;

} // namespace tavi4cxx
