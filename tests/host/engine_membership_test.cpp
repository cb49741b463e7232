// Large batches against every kind of set a number is checked in (a root label set
// with and without holes, a label subset, an integer subset, "Integers", a view's
// restricting set, an element range), in every order a batch can come in: good
// numbers are taken, and one bad number anywhere, at the edges of the blocks the
// check runs in included, refuses the whole batch, naming its position.
#include <algorithm>
#include <climits>
#include <random>

#include "engine_support.h"

namespace kelvo3::test {
namespace {

constexpr int32_t NOT_FOUND = static_cast<int32_t>(0xDFDFDFDFu);
constexpr int wide = 700, holey = 1000; // both above the blocks of the check

class MembershipTest : public EngineTest {
protected:
    void SetUp() override
    {
        open("membership");
        wideNumbers = addLabels("Wide", "w", wide);
        std::vector<int32_t> h = addLabels("Holey", "h", holey), holes;
        for (int32_t e : h)
            (e % 10 == 0 ? holes : holeyNumbers).push_back(e);
        EXPECT_OK(data("Holey")->flushDeletes(holes));
        holeNumbers = holes;
        for (int32_t e : wideNumbers)
            (e % 2 ? halfNumbers : evenNumbers).push_back(e);
        EXPECT_OK(data("Half")->flushInserts(halfNumbers, false));
        for (int k = 2000; k < 2000 + 2 * wide; k += 2)
            yearNumbers.push_back(year(k));
        EXPECT_OK(data("Years")->flushInserts(yearNumbers, false));
    }
    std::vector<int32_t> addLabels(const std::string& space, const std::string& prefix, int n)
    {
        std::vector<std::string> labels;
        for (int i = 1; i <= n; ++i)
            labels.push_back(prefix + std::to_string(i));
        std::vector<int32_t> numbers;
        EXPECT_OK(this->space(space)->sendNewLabels(labels, numbers));
        return numbers;
    }
    std::string digest(const DataPtr& d)
    {
        std::ostringstream o;
        for (const Block& b : scan(d, 4096)) {
            for (int32_t t : b.tuples)
                o << t << ',';
            for (double v : b.doubles)
                o << v << ',';
            for (int32_t v : b.ints)
                o << v << ',';
        }
        return o.str();
    }

    std::vector<int32_t> wideNumbers, holeyNumbers, holeNumbers, halfNumbers, evenNumbers, yearNumbers;
};

// One identifier (or view) and the numbers of its free indices.
struct Target {
    const char* name;
    DataPtr data;
    std::vector<std::vector<int32_t>> good; // per free index: numbers that are members
    std::vector<std::vector<int32_t>> bad;  // per free index: numbers that are not
    bool ints = false;
};

enum class Order { Ascending, Descending, Shuffled };

// Every tuple over the first index's first three numbers (if two) and all of the last's.
std::vector<int32_t> tuplesOf(const Target& t, Order order, std::mt19937& rng)
{
    std::vector<std::vector<int32_t>> tuples;
    if (t.good.size() == 1) {
        for (int32_t e : t.good[0])
            tuples.push_back({e});
    } else {
        for (std::size_t a = 0; a < 3; ++a)
            for (int32_t e : t.good[1])
                tuples.push_back({t.good[0][a], e});
    }
    if (order == Order::Descending)
        std::reverse(tuples.begin(), tuples.end());
    if (order == Order::Shuffled) {
        std::shuffle(tuples.begin(), tuples.end(), rng);
        tuples.insert(tuples.end(), tuples.begin(), tuples.begin() + 50); // repeats
    }
    std::vector<int32_t> flat;
    for (auto& k : tuples)
        flat.insert(flat.end(), k.begin(), k.end());
    return flat;
}

Status flush(const Target& t, const std::vector<int32_t>& tuples)
{
    const std::size_t n = tuples.size() / t.good.size();
    if (t.ints)
        return t.data->flushInts(tuples, std::vector<int32_t>(n, 7));
    return t.data->flushDoubles(tuples, std::vector<double>(n, 1.5));
}

TEST_F(MembershipTest, OneBadNumberAnywhereRefusesTheBatchAndGoodOnesInAnyOrderAreTaken)
{
    DataPtr halfView;
    EXPECT_OK(data("OnWide")->openDataView({{"", "Half"}, {NO_RESTRICTION, NO_RESTRICTION}}, halfView));
    const std::vector<int32_t> outOfWide = {0, -1, wide + 1, NOT_FOUND, INT_MIN, INT_MAX};
    // The first, a middle and the last of some, and others.
    auto with = [](const std::vector<int32_t>& some, const std::vector<int32_t>& others) {
        std::vector<int32_t> a = {some.front(), some[some.size() / 2], some.back()};
        a.insert(a.end(), others.begin(), others.end());
        return a;
    };
    const Target targets[] = {
        {"root set", data("OnWide"), {wideNumbers, wideNumbers}, {outOfWide, outOfWide}},
        {"root set with holes",
         data("OnHoley"),
         {holeyNumbers},
         {with(holeNumbers, {0, -7, holey + 1, NOT_FOUND})}},
        {"label subset",
         data("OnHalf"),
         {halfNumbers, wideNumbers},
         {with(evenNumbers, outOfWide), outOfWide},
         true},
        {"integer subset",
         data("OnYears"),
         {yearNumbers},
         {{year(2001), year(2000 + 2 * wide), year(1999), INTEGER_MIN_ELNR - 1, 0, -3}}},
        {"Integers",
         data("OnIntegers"),
         {yearNumbers},
         {{INTEGER_MIN_ELNR - 1, INTEGER_MAX_ELNR + 1, 0, -3, INT_MIN, INT_MAX}}},
        {"view restricted to a subset",
         halfView,
         {wideNumbers, halfNumbers},
         {outOfWide, with(evenNumbers, outOfWide)}},
    };
    std::mt19937 rng(1913);
    for (const Target& t : targets) {
        const std::string before = digest(t.data);
        const int dim = static_cast<int>(t.good.size());
        for (Order order : {Order::Ascending, Order::Descending, Order::Shuffled}) {
            const std::vector<int32_t> good = tuplesOf(t, order, rng);
            const std::size_t n = good.size() / dim;
            for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{511},
                                   std::size_t{512}, std::size_t{513}, n - 1}) {
                ASSERT_LT(at, n);
                for (int index = 0; index < dim; ++index) {
                    // Each bad number of the index once, at one of the places in turn.
                    for (int32_t bad : t.bad[index]) {
                        std::vector<int32_t> tuples = good;
                        tuples[at * dim + index] = bad;
                        SCOPED_TRACE(std::string(t.name) + " order " +
                                     std::to_string(static_cast<int>(order)) + " at " + std::to_string(at) +
                                     " index " + std::to_string(index) + " number " + std::to_string(bad));
                        Status s = flush(t, tuples);
                        ASSERT_FALSE(s.ok());
                        ASSERT_FALSE(s.messages.empty());
                        EXPECT_NE(s.messages[0].second.find(": value " + std::to_string(at) + ": "),
                                  std::string::npos)
                            << describe(s);
                        EXPECT_EQ(digest(t.data), before);
                    }
                }
            }
        }
        for (Order order : {Order::Ascending, Order::Descending, Order::Shuffled}) {
            SCOPED_TRACE(t.name);
            EXPECT_OK(flush(t, tuplesOf(t, order, rng)));
        }
        int32_t count = -1;
        EXPECT_OK(t.data->getCardinality(count));
        EXPECT_EQ(count, static_cast<int32_t>(dim == 1 ? t.good[0].size() : 3 * t.good[1].size())) << t.name;
    }
}

// A batch that rewrites stored tuples one for one skips the domain test (what is stored
// is within the domains): a view's restriction still refuses it, and so does a domain
// that lost an element, whose tuples the store no longer holds.
TEST_F(MembershipTest, ARewriteOfStoredTuplesIsCheckedAgainstRestrictionsAndShrunkDomains)
{
    std::vector<int32_t> all, some;
    for (int32_t a : {wideNumbers[0], wideNumbers[1]})
        for (int32_t b : wideNumbers)
            all.insert(all.end(), {a, b});
    EXPECT_OK(data("OnWide")->flushDoubles(all, std::vector<double>(all.size() / 2, 1.5)));
    const std::string stored = digest(data("OnWide"));

    // Through a view restricted to Half on the second index: the run from (w1, w1) on
    // holds w2 at once, which is outside Half.
    DataPtr halfView;
    EXPECT_OK(data("OnWide")->openDataView({{"", "Half"}, {NO_RESTRICTION, NO_RESTRICTION}}, halfView));
    some.assign(all.begin(), all.begin() + 2 * 600);
    Status s = halfView->flushDoubles(some, std::vector<double>(600, 2.5));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.messages.at(0).second.find(": value 1: "), std::string::npos) << describe(s);
    EXPECT_EQ(digest(data("OnWide")), stored);

    // The same run without the view is taken, in place.
    EXPECT_OK(data("OnWide")->flushDoubles(some, std::vector<double>(600, 2.5)));
    EXPECT_EQ(cardinality("OnWide"), static_cast<int32_t>(all.size() / 2));
    EXPECT_NE(digest(data("OnWide")), stored);

    // w3 leaves Wide: its tuples leave the store, and the old batch is refused whole.
    EXPECT_OK(data("Wide")->flushDeletes({wideNumbers[2]}));
    const std::string shrunk = digest(data("OnWide"));
    s = data("OnWide")->flushDoubles(all, std::vector<double>(all.size() / 2, 3.5));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.messages.at(0).second.find(": value 2: "), std::string::npos) << describe(s);
    EXPECT_EQ(digest(data("OnWide")), shrunk);
}

TEST_F(MembershipTest, AnElementValueOutsideTheRangeAnywhereRefusesTheBatch)
{
    DataPtr pick = data("Pick");
    std::vector<int32_t> values;
    for (std::size_t i = 0; i < wideNumbers.size(); ++i)
        values.push_back(i % 7 == 3 ? 0 : halfNumbers[(i * 5) % halfNumbers.size()]); // 0: the empty element
    for (std::size_t at :
         {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{513}, values.size() - 1}) {
        for (int32_t bad :
             {evenNumbers[at % evenNumbers.size()], int32_t{-3}, int32_t{wide + 1}, NOT_FOUND}) {
            std::vector<int32_t> v = values;
            v[at] = bad;
            Status s = pick->flushInts(wideNumbers, v);
            ASSERT_FALSE(s.ok()) << at << " " << bad;
            EXPECT_NE(s.messages.at(0).second.find(": value " + std::to_string(at) + ": "), std::string::npos)
                << describe(s);
            EXPECT_EQ(cardinality("Pick"), 0);
        }
    }
    EXPECT_OK(pick->flushInts(wideNumbers, values));
    EXPECT_EQ(cardinality("Pick"), static_cast<int32_t>(std::count_if(values.begin(), values.end(),
                                                                      [](int32_t v) { return v != 0; })));
}

} // namespace
} // namespace kelvo3::test
