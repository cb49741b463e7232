#include "Tuple.h"

#include <ostream>
#include <sstream>

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "IntElement.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Tuple")

namespace kelvo {

ITuple::~ITuple() = default;

} // namespace kelvo

namespace tavi4cxx {

Tuple::Tuple(Session* sessionIn) : dimension(0), session(sessionIn), id(-1)
{
    KELVO_TRACE(logger, "ctor()");
    id = session->registerTuple(this);
    errorHandler = new ErrorHandler(session->getCallBackField(), "Tuple");
}

Tuple::Tuple(int dimensionIn, const std::vector<Common::SmartPtr<BaseSet>>& sets)
    : dimension(dimensionIn),
      session(nullptr),
      id(-1)
{
    KELVO_TRACE(logger, "ctor()");
    elements.reserve(static_cast<size_t>(dimension));
    for (int i = 0; i < dimension; ++i) {
        BaseSet* set = sets.at(static_cast<size_t>(i)).get();
        if (set->getElementSpace() && set->getElementSpace()->isIntegerSpace())
            elements.push_back(new IntElement(set, true));
        else
            elements.push_back(new Element(set, true));
    }
    session = sets.at(0)->getSession();
    id = session->registerTuple(this);
    errorHandler = new ErrorHandler(session->getCallBackField(), "Tuple");
}

Tuple::~Tuple()
{
    for (Element* element : elements)
        delete element;
    elements.clear();
    errorHandler.reset();
}

const Element* Tuple::at(int index) const
{
    if (index < 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The index is negative.");
    if (index >= dimension)
        errorHandler->localError(kelvo::MessageInvalidUse, "The index is too high.");
    return elements[static_cast<size_t>(index)];
}

kelvo::IElement* Tuple::getElement(int index)
{
    return errorHandler->guard([&]() -> kelvo::IElement* { return const_cast<Element*>(at(index)); });
}

const kelvo::IElement* Tuple::getElement(int index) const
{
    return errorHandler->guard([&]() -> const kelvo::IElement* { return at(index); });
}

int Tuple::getDimension() const
{
    return dimension;
}

bool Tuple::isValid() const
{
    KELVO_TRACE(logger, "isValid()");
    for (const Element* element : elements)
        if (!element->isValidElement())
            return false;
    return true;
}

kelvo::ITuple* Tuple::clone() const
{
    KELVO_TRACE(logger, "clone()");
    // Without elements there is no set to take the session from.
    if (dimension == 0)
        return new Tuple(session);
    std::vector<Common::SmartPtr<BaseSet>> sets;
    sets.reserve(elements.size());
    for (const Element* element : elements)
        sets.emplace_back(element->getSet());
    auto* copy = new Tuple(dimension, sets);
    for (int i = 0; i < dimension; ++i)
        copy->elements[static_cast<size_t>(i)]->setElementNumber(
            elements[static_cast<size_t>(i)]->getElementNumber());
    return copy;
}

void Tuple::close()
{
    KELVO_TRACE(logger, "close()");
    errorHandler->guard([&] { internalClose(false); });
}

void Tuple::internalClose(bool sessionClosing)
{
    KELVO_TRACE(logger, "internalClose()");
    for (Element* element : elements) {
        if (sessionClosing)
            element->forgetSet();
        else
            element->releaseSet();
    }
    if (!sessionClosing)
        session->removeTuple(id); // deletes this tuple
}

void Tuple::checkDimension(int other) const
{
    if (other == dimension)
        return;
    std::ostringstream message;
    message << "The dimension of the tuple (" << other << ") does not match the dimension of the data ("
            << dimension << ").\n";
    errorHandler->localError(kelvo::MessageInvalidUse, message.str().c_str());
}

void Tuple::copy(const kelvo::ITuple* other)
{
    KELVO_TRACE(logger, "copy()");
    errorHandler->guard([&] {
        if (!other)
            errorHandler->localError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
        checkDimension(other->getDimension());
        for (int i = 0; i < dimension; ++i) {
            const kelvo::IElement* source = other->getElement(i);
            elements[static_cast<size_t>(i)]->copyFrom(source);
        }
    });
}

template <class SetInt, class SetText>
void Tuple::apply(const kelvo::Tuple& tuple, SetInt setInt, SetText setText)
{
    checkDimension(tuple.dimension);
    for (int i = 0; i < dimension; ++i) {
        const kelvo::TupleEntry& entry = tuple.entries[i];
        Element* element = elements[static_cast<size_t>(i)];
        if (entry.kind == 0)
            (element->*setInt)(entry.value.intLabel);
        else if (entry.kind == 1)
            (element->*setText)(entry.value.label);
    }
}

void Tuple::internalSetTuple(const kelvo::Tuple& tuple)
{
    apply(tuple, &Element::internalSetIntLabel, &Element::internalSetLabel);
}

void Tuple::internalAddTuple(const kelvo::Tuple& tuple)
{
    apply(tuple, &Element::internalAddIntLabel, &Element::internalAddLabel);
}

void Tuple::setTuple(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, "setTuple()");
    errorHandler->guard([&] { internalSetTuple(tuple); });
}

void Tuple::print(std::ostream& os) const
{
    os << "(";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            os << ", ";
        elements[i]->printLabel(os);
    }
    os << ")";
}

const char* Tuple::toString()
{
    std::ostringstream out;
    out << "{";
    for (size_t i = 0; i < elements.size(); ++i)
        out << (i > 0 ? "," : "") << elements[i]->getElementNumber();
    out << "}";
    text = out.str();
    return text.c_str();
}

void Tuple::renumber(const RenumberTable* table)
{
    KELVO_TRACE(logger, "renumber()");
    for (Element* element : elements)
        element->renumber(table);
}

void Tuple::invalidate()
{
    for (Element* element : elements)
        element->invalidate();
}

} // namespace tavi4cxx
