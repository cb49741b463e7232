#pragma once

#include <cstdint>
#include <vector>

#include "ElNr.h"

namespace tavi4cxx {

// The host's numbers of labels created on the client, by temporary number
// (-1, -2, ...): what the holders of element numbers map their temporary
// numbers through once the host answered.
class RenumberTable {
public:
    RenumberTable() = default;
    // The table of one space's answers: temporaries[i] has number numbers[i].
    RenumberTable(const std::vector<ElNr>& temporaries, const std::vector<int32_t>& numbers);

    // Room for the temporary numbers -1 down to -count; entries stored before
    // stay at their numbers.
    void reserve(int count);
    int size() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }

    // Stores the host's number of a temporary number; false, and nothing
    // stored, for a number the table has no room for.
    bool assign(ElNr temporary, ElNr number);
    // The host's number of a temporary number the table holds an answer for;
    // every other number (out of range, not answered, not temporary) as it is.
    ElNr map(ElNr number) const;

private:
    // The index of a temporary number the table has room for, else -1.
    int64_t indexOf(ElNr temporary) const;

    // Indexed from the end by the temporary number: entry -1 is the last
    // one; 0 is no answer.
    std::vector<ElNr> entries_;
};

} // namespace tavi4cxx
