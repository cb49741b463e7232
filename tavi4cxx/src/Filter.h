#pragma once

#include <cstdint>
#include <vector>

#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "SessionObjects.h"
#include "TAVI/Records.h"
#include "Wire/Codes.h"
#include "kelvo/IFilter.h"

namespace tavi4cxx {

class BaseSet;
class Session;
class Tuple;

// The levels of a filter over the domain sets of one identifier: each free,
// restricted to a set (holding one user reference on it) or fixed to an
// element number (the element of that level of the levels tuple). Registered
// with the session, which deletes the filters still open when it closes.
// Application thread only.
class Filter : public kelvo::IFilter, public RegisteredObject {
public:
    // The element number of a level that is not fixed.
    static constexpr ElNr NO_RESTRICTION = static_cast<ElNr>(Wire::NoRestriction);

    // Every level free; domains holds at least one set.
    explicit Filter(const std::vector<Common::SmartPtr<BaseSet>>& domains);
    // A copy with its own levels tuple, set references and id.
    explicit Filter(Filter& other);
    // Leaves the levels tuple and the sets alone: close() gives them back,
    // and a closing session deletes them itself.
    ~Filter() override;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // --- kelvo::IFilter ---
    void close() override;
    void restrict(int level, const kelvo::ISetData* set) override;
    void restrict(int level, const kelvo::IElement* element) override;
    void restrict(int level, const char* label) override;
    void restrict(int level, int label) override;
    void print(std::ostream& os) const override;

    void checkLevel(int level) const;
    bool isElementRestricted(int level) const;
    // Null when the level is not restricted to a set; no level check.
    BaseSet* getSetRestriction(int level) const { return restrictions[static_cast<size_t>(level)]; }
    int getDimension() const;
    ElNr levelElement(int level) const;
    void clear(int level);
    // Fills wire for an identifier over domains and returns its number of
    // levels not fixed to an element. Refuses a filter that the host must
    // never receive: another dimension, another element space, a set not
    // within its domain, a fixed element outside its domain. A level holding
    // the temporary number of a new label makes the session flush first, so
    // the host gets the real number.
    int toTaviFilter(const std::vector<Common::SmartPtr<BaseSet>>& domains, TAVI::Filter& wire);

    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }

private:
    // Raises unless set is the level's domain or lies below it.
    void checkCompatibleSet(int level, const BaseSet* set, const BaseSet* domain) const;
    BaseSet* domainOf(int level) const;
    void setLevelElement(int level, ElNr number);

    Common::SmartPtr<ErrorHandler> errorHandler;
    std::vector<BaseSet*> restrictions;
    // Owned; unregistered and deleted by close().
    Tuple* levels;
    Session* session;
    int32_t id;
};

} // namespace tavi4cxx
