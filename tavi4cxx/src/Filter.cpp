/*
 * Keeps, for each level of an identifier, whether it is free, limited to a set or fixed to one
 * element, and turns that into the record sent to the host. Two parallel stores hold the state:
 * restrictions has the set pointers, and the levels tuple has the element numbers, with
 * NO_RESTRICTION for a level not fixed. Every restrict() validates first, then calls clear() and
 * fills one of the two stores, so a level is not limited both ways. toTaviFilter() checks
 * everything again against the identifier's own domains, since the filter may have been built over
 * others. close() gives up sets and tuple, then has the session delete the filter.
 */
#include "Filter.h"

#include <ostream>
#include <sstream>
#include <string>

#include "BaseSet.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Logging.h"
#include "Session.h"
#include "Tuple.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Filter")

namespace kelvo {

IFilter::~IFilter() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {

// levelText("label '", 7, "' is") gives "label '7' is"; the messages below join such pieces with
// set names.
std::string levelText(const char* before, int level, const char* after)
{
    std::ostringstream text;
    text << before << level << after;
    return text.str();
}

} // namespace

// An empty domains vector makes at(0) throw std::out_of_range before the tuple is allocated.
Filter::Filter(const std::vector<Common::SmartPtr<BaseSet>>& domains)
    : restrictions(domains.size(), nullptr),
      levels(nullptr),
      session(domains.at(0)->getSession()),
      id(-1)
{
    KELVO_TRACE(logger, "ctor");
    levels = new Tuple(static_cast<int>(domains.size()), domains);
    // Levels are marked free explicitly, because toTaviFilter() and print() recognise a free level
    // only by this number.
    for (int i = 0; i < levels->getDimension(); ++i)
        levels->elementAt(i)->setElementNumber(NO_RESTRICTION);
    errorHandler = new ErrorHandler(session->getCallBackField(), "Filter");
    // Registration is the last step, so the session receives a filter whose tuple and error
    // handler already exist.
    id = session->registerFilter(this);
}

// The tuple is cloned rather than shared because each filter closes its own in close().
Filter::Filter(Filter& other)
    : restrictions(other.restrictions),
      levels(static_cast<Tuple*>(other.levels->clone())),
      session(other.session),
      id(-1)
{
    KELVO_TRACE(logger, "copy ctor");
    // The copied pointers need references of their own: close() or clear() on either filter closes
    // each set once, which must not use up the other filter's reference.
    for (BaseSet* set : restrictions)
        if (set)
            set->_addRef();
    errorHandler = new ErrorHandler(session->getCallBackField(), "Filter");
    id = session->registerFilter(this);
}

Filter::~Filter()
{
    KELVO_TRACE(logger, "dtor");
    errorHandler.reset();
}

void Filter::close()
{
    KELVO_TRACE(logger, "close");
    // Failures are gathered instead of thrown, so one set that cannot be closed does not keep the
    // remaining sets, the tuple or the registration from being released.
    std::vector<kelvo::Message> failures;
    for (BaseSet*& set : restrictions) {
        // The slot is emptied before the set is closed, so the filter holds no pointer to a set it
        // has given up, even when closing fails.
        BaseSet* closing = set;
        set = nullptr;
        if (closing)
            ErrorHandler::collect(failures, [&] { closing->close(); });
    }
    if (levels) {
        Tuple* closing = levels;
        levels = nullptr;
        ErrorHandler::collect(failures, [&] { closing->internalClose(false); });
    }
    // A second reference keeps the error handler alive past the deletion of the filter on the next
    // line. From there on only the locals handler and failures may be used, no member.
    Common::SmartPtr<ErrorHandler> handler(errorHandler);
    session->removeFilter(id); // deletes this filter
    if (!failures.empty())
        handler->reportToCallback(InternalException(std::move(failures)));
}

int Filter::getDimension() const
{
    return levels ? levels->getDimension() : 0;
}

// Raises unless level lies in 0 to getDimension() - 1; with three levels, 0, 1 and 2 pass.
// domainOf(), levelElement() and clear() do not check for themselves, so callers with an unchecked
// level come here first.
void Filter::checkLevel(int level) const
{
    if (level < 0)
        errorHandler->localError(kelvo::MessageInvalidUse, "The index is negative.");
    if (level >= getDimension())
        errorHandler->localError(kelvo::MessageInvalidUse, "The index is too high.");
}

bool Filter::isElementRestricted(int level) const
{
    checkLevel(level);
    return levelElement(level) != NO_RESTRICTION;
}

ElNr Filter::levelElement(int level) const
{
    return levels->elementAt(level)->getElementNumber();
}

BaseSet* Filter::domainOf(int level) const
{
    return levels->elementAt(level)->getSet();
}

void Filter::setLevelElement(int level, ElNr number)
{
    levels->elementAt(level)->setElementNumber(number);
}

// Makes the level free in both stores, giving back the set reference if there is one. The level
// must have been checked, as it indexes the vector directly.
void Filter::clear(int level)
{
    KELVO_TRACE(logger, "clear");
    BaseSet*& set = restrictions[static_cast<size_t>(level)];
    if (set) {
        BaseSet* closing = set;
        set = nullptr;
        closing->close();
    }
    setLevelElement(level, NO_RESTRICTION);
}

void Filter::checkCompatibleSet(int level, const BaseSet* set, const BaseSet* domain) const
{
    // Element numbers are compared only within one element space, so a set of another space is
    // refused before its ancestors are looked at.
    if (set->getElementSpace() != domain->getElementSpace())
        errorHandler->localError(kelvo::MessageInvalidUse,
                                 (levelText("filter level ", level, " ('") + domain->getName() +
                                  "') is not compatible with specified set '" + set->getName() + "'")
                                     .c_str());
    // The walk starts at set itself, so the domain passes as its own restriction. For S below T
    // below D, restricting a level over D to S visits S, T and D and succeeds; a level over S
    // refuses T, because S is not among T's ancestors.
    for (const BaseSet* s = set; s; s = s->getParentSet())
        if (s == domain)
            return;
    errorHandler->localError(kelvo::MessageInvalidUse,
                             (std::string("specified set '") + set->getName() +
                              levelText("' is not a subset of domain - filter level ", level, " ('") +
                              domain->getName() + "')")
                                 .c_str());
}

void Filter::restrict(int level, const kelvo::ISetData* setIn)
{
    errorHandler->guard([&] {
        checkLevel(level);
        if (!setIn)
            errorHandler->localError(kelvo::MessageInvalidUse, "The set argument cannot be null.");
        // Gives null for an implementation of ISetData from elsewhere. The const is cast away
        // because the filter keeps the set and counts a reference on it.
        auto* set = const_cast<BaseSet*>(dynamic_cast<const BaseSet*>(setIn));
        if (!set)
            errorHandler->localError(kelvo::MessageInvalidUse, "The set is not a set of this library.");
        KELVO_TRACE(logger, "restrict level " << level << " to domain: " << set->getName());
        // All checks come before clear(), so a refused set leaves the earlier restriction of the
        // level in force.
        checkCompatibleSet(level, set, domainOf(level));
        clear(level);
        restrictions[static_cast<size_t>(level)] = set;
        set->_addRef();
    });
}

void Filter::restrict(int level, const kelvo::IElement* elementIn)
{
    errorHandler->guard([&] {
        checkLevel(level);
        const Element* element = Element::fromInterface(elementIn);
        if (!element)
            errorHandler->localError(kelvo::MessageInvalidUse,
                                     elementIn ? "The element is not an element of this library."
                                               : "The element argument cannot be null.");
        KELVO_TRACE(logger, "restrict level " << level << " to element: " << element->getElementNumber());
        // Tested before getSet() and the number are used, as an unassigned element has nothing to
        // fix the level to.
        if (!element->isValidElement())
            errorHandler->localError(kelvo::MessageInvalidUse, "Element is not assigned.");
        if (!element->getSet())
            errorHandler->localError(kelvo::MessageInvalidUse, "Invalid element.");
        checkCompatibleSet(level, element->getSet(), domainOf(level));
        // Read before clear(), which resets the level's element number and may close a set.
        const ElNr number = element->getElementNumber();
        clear(level);
        setLevelElement(level, number);
    });
}

void Filter::restrict(int level, const char* label)
{
    errorHandler->guard([&] {
        KELVO_TRACE(logger, "restrict level " << level << " to label: " << (label ? label : ""));
        checkLevel(level);
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, "The label argument cannot be null.");
        BaseSet* domain = domainOf(level);
        // Membership is tested before clear(), so an unknown label leaves the level as it was.
        if (!domain->contains(label))
            errorHandler->localError(kelvo::MessageInvalidUse,
                                     (std::string("label '") + label + "' is not part of domain set '" +
                                      domain->getName() + levelText("' on level ", level, "."))
                                         .c_str());
        clear(level);
        levels->elementAt(level)->internalSetLabel(label);
    });
}

void Filter::restrict(int level, int label)
{
    errorHandler->guard([&] {
        KELVO_TRACE(logger, "restrict level " << level << " to int label: " << label);
        checkLevel(level);
        BaseSet* domain = domainOf(level);
        // The same order as for text labels: test, clear, then assign, with the int variants of
        // the calls.
        if (!domain->contains(label))
            errorHandler->localError(kelvo::MessageInvalidUse,
                                     (levelText("label '", label, "' is not part of domain set '") +
                                      domain->getName() + levelText("' on level ", level, "."))
                                         .c_str());
        clear(level);
        levels->elementAt(level)->internalSetIntLabel(label);
    });
}

void Filter::print(std::ostream& os) const
{
    os << "Filter<";
    for (int i = 0; i < getDimension(); ++i) {
        if (i > 0)
            os << ",";
        const BaseSet* set = restrictions[static_cast<size_t>(i)];
        // A fixed element is looked for first, and a restriction to the whole domain prints like
        // no restriction. With the first level fixed, the second limited to subset S and the third
        // free, the result is Filter<@label,S,*>, where label stands for what printLabel() writes.
        if (levelElement(i) != NO_RESTRICTION) {
            os << "@";
            levels->elementAt(i)->printLabel(os);
        } else if (set && set != domainOf(i)) {
            os << set->getName();
        } else {
            os << "*";
        }
    }
    os << ">";
}

int Filter::toTaviFilter(const std::vector<Common::SmartPtr<BaseSet>>& domains, TAVI::Filter& wire)
{
    const int n = static_cast<int>(domains.size());
    // Compared first, since the loops below index both the domains and the filter's levels up to
    // n.
    if (getDimension() != n)
        errorHandler->localError(kelvo::MessageInvalidUse,
                                 "This filter dimension does not match the number of index domains.");
    for (int j = 0; j < n; ++j)
        if (!domains[static_cast<size_t>(j)]->elementCompatible(levels->elementAt(j)))
            errorHandler->localError(kelvo::MessageInvalidUse, "Root sets mismatch.");
    for (int j = 0; j < n; ++j) {
        // One flush covers every level, so the loop ends at the first temporary number. It must
        // run before the record is filled, or the old number would be copied into it.
        if (isTemporaryElNr(levelElement(j))) {
            // The full flush gives the new label its number, and the levels
            // tuple, registered with the session, is renumbered with it.
            session->flushAll(true, -1);
            break;
        }
    }
    wire.domains.assign(static_cast<size_t>(n), std::string());
    wire.elements.assign(static_cast<size_t>(n), NO_RESTRICTION);
    // Counts levels not fixed to an element; a level limited to a set still counts. Three levels
    // with one fixed and one limited to a set return 2.
    int free = n;
    for (int j = 0; j < n; ++j) {
        checkLevel(j);
        BaseSet* domain = domains[static_cast<size_t>(j)].get();
        const ElNr number = levelElement(j);
        if (number == NO_RESTRICTION) {
            const BaseSet* set = restrictions[static_cast<size_t>(j)];
            // A restriction to the identifier's own domain excludes nothing and is sent like a
            // free level. Any other set is checked against this domain, which can differ from the
            // one restrict() checked.
            if (set && set != domain) {
                checkCompatibleSet(j, set, domain);
                wire.domains[static_cast<size_t>(j)] = set->getName();
            }
            continue;
        }
        // The range test comes first, so inSet() is not asked about a number below
        // ElNrUnassignedBelow.
        if (number < ElNrUnassignedBelow || !domain->inSet(number))
            errorHandler->localError(kelvo::MessageInvalidUse, (levelText("The element of filter level ", j,
                                                                          " is not part of domain set '") +
                                                                domain->getName() + "'.")
                                                                   .c_str());
        wire.elements[static_cast<size_t>(j)] = number;
        --free;
    }
    return free;
}

} // namespace tavi4cxx
