/*
 * Supplies the element space behind "Integers", where an element is valid purely by its number, so
 * no labels are stored, created or looked up.
 */
#include "ElementSpace.h"
#include "EmptyString.h"

namespace tavi4cxx {

IntegerElementSpace::IntegerElementSpace(Session* sessionIn) : ElementSpace(sessionIn, "Integers") {}

IntegerElementSpace::~IntegerElementSpace() = default;

void IntegerElementSpace::resetError() {}

const std::string& IntegerElementSpace::getLabel(ElNr)
{
    return emptyString;
}

bool IntegerElementSpace::getCreateElement(const char*, ElNr&)
{
    return false;
}

ElNr IntegerElementSpace::findElement(const char*)
{
    return ElNrNotFound;
}

bool IntegerElementSpace::isValid(ElNr number)
{
    // Both ends count: 2 is label -1073741820 and 0x7FFFFFF9 is label 1073741819. Number 1 fails,
    // which lets the root set's iterator use it as its start position.
    return number >= FirstIntegerElNr && number <= LastIntegerElNr;
}

void IntegerElementSpace::onChanged() {}

bool IntegerElementSpace::isIntegerSpace() const
{
    return true;
}

int IntegerElementSpace::realizeLabels(int)
{
    return 0;
}

bool IntegerElementSpace::isPendingDelete(ElNr)
{
    return false;
}

} // namespace tavi4cxx
