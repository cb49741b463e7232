/*
 * Maps temporary element numbers, which count down from -1, to their final numbers and passes
 * other numbers through. Entries are laid out from the end, so room has to be reserved before a
 * number can be assigned.
 */
#include "RenumberTable.h"

#include <algorithm>

namespace tavi4cxx {

RenumberTable::RenumberTable(const std::vector<ElNr>& temporaries, const std::vector<int32_t>& numbers)
{
    int count = 0;
    for (ElNr temporary : temporaries)
        if (isTemporaryElNr(temporary))
            count = std::max(count, -temporary);
    reserve(count);
    // Stops at the shorter list; a temporary number that occurs twice keeps the last number given.
    for (size_t i = 0; i < temporaries.size() && i < numbers.size(); ++i)
        assign(temporaries[i], numbers[i]);
}

void RenumberTable::reserve(int count)
{
    const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
    // Growing inserts at the front: the entries already stored keep their
    // distance from the end, which is their temporary number.
    if (wanted > entries_.size())
        entries_.insert(entries_.begin(), wanted - entries_.size(), 0);
}

int64_t RenumberTable::indexOf(ElNr temporary) const
{
    if (!isTemporaryElNr(temporary) ||
        -static_cast<int64_t>(temporary) > static_cast<int64_t>(entries_.size()))
        return -1;
    // With 5 entries, -1 is at index 4 and -5 at index 0; -6 was refused above.
    return static_cast<int64_t>(entries_.size()) + temporary;
}

bool RenumberTable::assign(ElNr temporary, ElNr number)
{
    const int64_t index = indexOf(temporary);
    if (index < 0)
        return false;
    entries_[static_cast<size_t>(index)] = number;
    return true;
}

ElNr RenumberTable::map(ElNr number) const
{
    const int64_t index = indexOf(number);
    if (index < 0)
        return number;
    const ElNr answer = entries_[static_cast<size_t>(index)];
    // 0 marks an entry not assigned yet, so the temporary number comes back unchanged.
    return answer != 0 ? answer : number;
}

} // namespace tavi4cxx
