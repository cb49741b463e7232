// Batches applied to sets and sparse stores against plain reference containers:
// every shape a batch can take (beyond the end, before the start, inside, exactly a
// run of what is stored, spread over the whole, out of order, with repeats and
// default values) from a fixed seed.
#include <map>
#include <random>
#include <set>

#include "engine_support.h"

namespace kelvo3::test {
namespace {

class BatchesTest : public EngineTest {
protected:
    void SetUp() override { open("batches"); }

    // A batch of integer element numbers over [1, span] in one of the shapes.
    std::vector<int32_t> batch(std::mt19937& rng, int shape, int32_t first, int32_t last, int32_t span)
    {
        std::uniform_int_distribution<int> size(0, 40);
        std::vector<int32_t> b;
        const int n = size(rng);
        auto any = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        switch (shape) {
        case 0: // ascending beyond the last element
            for (int32_t k = last + 1, i = 0; i < n; ++i, k += any(1, 3))
                b.push_back(k);
            break;
        case 1: // ascending before the first element
            for (int32_t k = std::max(1, first - 3 * n), i = 0; i < n && k < first; ++i, k += any(1, 3))
                b.push_back(k);
            break;
        case 2: { // ascending inside a stretch of the contents
            int32_t k = any(1, span);
            for (int i = 0; i < n && k <= span; ++i, k += any(1, 4))
                b.push_back(k);
            break;
        }
        default: // anywhere, out of order, with repeats
            for (int i = 0; i < n; ++i)
                b.push_back(any(1, span));
        }
        for (int32_t& k : b)
            k = year(k);
        return b;
    }
};

TEST_F(BatchesTest, SetBatchesOfEveryShapeMatchAReferenceSet)
{
    auto big = data("Big"), part = data("Part");
    std::set<int32_t> refBig, refPart;
    std::mt19937 rng(20261219);
    const int32_t span = 400;
    for (int round = 0; round < 600; ++round) {
        const int32_t first = refBig.empty() ? span / 2 : *refBig.begin() - INTEGER_OFFSET;
        const int32_t last = refBig.empty() ? span / 2 : *refBig.rbegin() - INTEGER_OFFSET;
        const int shape = static_cast<int>(rng() % 4);
        std::vector<int32_t> b = batch(rng, shape, first, last, span);
        const int op = static_cast<int>(rng() % 10);
        SCOPED_TRACE("round " + std::to_string(round) + " op " + std::to_string(op) + " shape " +
                     std::to_string(shape));
        if (op < 5) { // insert into Big
            EXPECT_OK(big->flushInserts(b, false));
            refBig.insert(b.begin(), b.end());
        } else if (op < 7) { // insert into Part: reaches Big too
            EXPECT_OK(part->flushInserts(b, false));
            refPart.insert(b.begin(), b.end());
            refBig.insert(b.begin(), b.end());
        } else if (op < 9) { // delete from Big: leaves Part too
            EXPECT_OK(big->flushDeletes(b));
            for (int32_t e : b) {
                refBig.erase(e);
                refPart.erase(e);
            }
        } else { // replace Big (Part is emptied)
            EXPECT_OK(big->flushInserts(b, true));
            refBig = std::set<int32_t>(b.begin(), b.end());
            refPart.clear();
        }
        ASSERT_EQ(elements("Big"), std::vector<int32_t>(refBig.begin(), refBig.end()));
        ASSERT_EQ(elements("Part"), std::vector<int32_t>(refPart.begin(), refPart.end()));
        ASSERT_EQ(cardinality("Big"), static_cast<int32_t>(refBig.size()));
    }
}

TEST_F(BatchesTest, ABatchWithOneBadElementAnywhereIsRefusedWhole)
{
    auto big = data("Big");
    EXPECT_OK(big->flushInserts({year(1), year(2)}, false));
    const struct {
        std::vector<int32_t> batch;
        int32_t named; // the first bad one in the batch's own order
    } cases[] = {
        {{year(3), year(4), INTEGER_MAX_ELNR + 1}, INTEGER_MAX_ELNR + 1}, // sorted, bad last
        {{INTEGER_MIN_ELNR - 1, year(3), year(4)}, INTEGER_MIN_ELNR - 1}, // sorted, bad first
        {{year(9), 0, year(3), -5}, 0},                                   // unsorted, bad inside
    };
    for (const auto& c : cases) {
        Status s = big->flushInserts(c.batch, true);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.messages.at(0).second.find(std::to_string(c.named)), std::string::npos) << describe(s);
        EXPECT_EQ(elements("Big"), (std::vector<int32_t>{year(1), year(2)}));
    }
}

TEST_F(BatchesTest, DataOnASetFollowsItsBatches)
{
    auto big = data("Big"), onBig = data("OnBig");
    std::vector<int32_t> all;
    for (int k = 1; k <= 50; ++k)
        all.push_back(year(k));
    EXPECT_OK(big->flushInserts(all, false));
    EXPECT_OK(onBig->flushInts(all, all));
    EXPECT_OK(big->flushDeletes({year(10), year(20)}));
    EXPECT_EQ(cardinality("OnBig"), 48);
    // A replacement keeps the data of what the first batch brings back, and only that.
    EXPECT_OK(big->flushInserts({year(5), year(30)}, true));
    EXPECT_EQ(cardinality("OnBig"), 2);
    EXPECT_EQ(value("OnBig", {year(30)}).ival, year(30));
}

// Store batches against a std::map: one identifier of one value type.
template <class T>
struct StoreCase {
    const char* name;
    int dim;
    T def;
    T (*make)(int);
    const std::vector<T>& (*of)(const Block&);
    Status (DataObject::*flush)(const std::vector<int32_t>&, const std::vector<T>&);
};

class StoreBatchesTest : public BatchesTest {
protected:
    template <class T>
    void run(const StoreCase<T>& c)
    {
        DataPtr d = data(c.name);
        std::map<std::vector<int32_t>, T> ref;
        std::mt19937 rng(7 + c.dim);
        auto any = [&](int64_t lo, int64_t hi) {
            return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
        };
        // Tuples are numbered in store order: ordinal o is the o-th tuple of side^dim.
        const int32_t side = c.dim == 1 ? 300 : 18;
        const int64_t count = c.dim == 1 ? side : int64_t{side} * side;
        auto tupleAt = [&](int64_t o) {
            std::vector<int32_t> k(c.dim);
            for (int i = c.dim - 1; i >= 0; --i, o /= side)
                k[i] = year(static_cast<int>(o % side) + 1);
            return k;
        };
        auto ordinalOf = [&](const std::vector<int32_t>& k) {
            int64_t o = 0;
            for (int32_t e : k)
                o = o * side + (e - INTEGER_OFFSET - 1);
            return o;
        };
        for (int round = 0; round < 500; ++round) {
            const int shape = static_cast<int>(any(0, 3));
            // Runs of stored tuples go past the blocks their copy runs in, and hold no
            // default or one anywhere (where the copy stops part-way).
            const int n = static_cast<int>(shape == 3 ? any(0, 200) : any(0, 30));
            const int64_t onlyDefault = shape == 3 && any(0, 1) ? any(0, n) : -1;
            std::vector<int64_t> ordinals;
            if (shape == 0) { // beyond the last entry, in order
                for (int64_t o = ref.empty() ? 0 : ordinalOf(ref.rbegin()->first) + 1;
                     static_cast<int>(ordinals.size()) < n && o < count; o += any(1, 3))
                    ordinals.push_back(o);
            } else if (shape == 1) { // a stretch in order
                for (int64_t o = any(0, count - 1); static_cast<int>(ordinals.size()) < n && o < count;
                     o += any(1, 3))
                    ordinals.push_back(o);
            } else if (shape == 3 && !ref.empty()) { // a run of stored tuples, one for one
                auto it = ref.begin();
                std::advance(it, any(0, static_cast<int64_t>(ref.size()) - 1));
                for (; static_cast<int>(ordinals.size()) < n && it != ref.end(); ++it)
                    ordinals.push_back(ordinalOf(it->first));
            } else { // anywhere, repeats included
                for (int i = 0; i < n; ++i)
                    ordinals.push_back(any(0, count - 1));
            }
            std::vector<int32_t> tuples;
            std::vector<T> values;
            for (int64_t o : ordinals) {
                std::vector<int32_t> k = tupleAt(o);
                tuples.insert(tuples.end(), k.begin(), k.end());
                // One value in five is the default (in a run: the one chosen): the entry goes.
                const bool dflt =
                    shape == 3 ? static_cast<int64_t>(values.size()) == onlyDefault : any(0, 4) == 0;
                T v = dflt ? c.def : c.make(round * 100 + static_cast<int>(values.size()));
                values.push_back(v);
                if (v == c.def)
                    ref.erase(k);
                else
                    ref[k] = v;
            }
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round) + " shape " +
                         std::to_string(shape));
            ASSERT_TRUE(((*d).*c.flush)(tuples, values).ok());
            std::vector<int32_t> gotTuples, wantTuples;
            std::vector<T> gotValues, wantValues;
            for (const Block& b : scan(d, 64)) {
                gotTuples.insert(gotTuples.end(), b.tuples.begin(), b.tuples.end());
                gotValues.insert(gotValues.end(), c.of(b).begin(), c.of(b).end());
            }
            for (auto& [k, v] : ref) {
                wantTuples.insert(wantTuples.end(), k.begin(), k.end());
                wantValues.push_back(v);
            }
            ASSERT_EQ(gotTuples, wantTuples);
            ASSERT_EQ(gotValues, wantValues);
        }
    }
};

TEST_F(StoreBatchesTest, StoreBatchesOfEveryShapeMatchAReferenceMap)
{
    run(StoreCase<double>{"Grid", 2, 0.0, [](int i) { return i + 0.5; },
                          [](const Block& b) -> const std::vector<double>& { return b.doubles; },
                          &DataObject::flushDoubles});
    run(StoreCase<std::string>{"Tags", 1, "-", [](int i) { return "t" + std::to_string(i); },
                               [](const Block& b) -> const std::vector<std::string>& { return b.strings; },
                               &DataObject::flushStrings});
}

} // namespace
} // namespace kelvo3::test
