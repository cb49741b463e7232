#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "SessionObjects.h"
#include "kelvo/ITuple.h"

namespace tavi4cxx {

class BaseSet;
class Element;
class Session;

// One element per index of an identifier, each over that index's domain set.
// Every tuple registers itself with the session, which renumbers and
// invalidates its elements and deletes it at closeAllData and close.
// Application thread only.
class Tuple : public kelvo::ITuple, public ElementHolder {
public:
    // Dimension 0, no elements.
    explicit Tuple(Session* session);
    // One element per set, of the integer kind over "Integers"; sets holds at
    // least one set.
    Tuple(int dimension, const std::vector<Common::SmartPtr<BaseSet>>& sets);
    // Deletes the elements (without touching their sets).
    ~Tuple() override;
    Tuple(const Tuple&) = delete;
    Tuple& operator=(const Tuple&) = delete;

    // --- kelvo::ITuple ---
    kelvo::IElement* getElement(int index) override;
    const kelvo::IElement* getElement(int index) const override;
    int getDimension() const override;
    bool isValid() const override;
    kelvo::ITuple* clone() const override;
    void close() override;
    void copy(const kelvo::ITuple* other) override;
    void setTuple(const kelvo::Tuple& tuple) override;
    void print(std::ostream& os) const override;

    // --- ElementHolder ---
    void renumber(const RenumberTable* table) override;
    void invalidate() override;

    int getId() const { return id; }
    // No index test. Owned by the tuple.
    Element* elementAt(int index) const { return elements[static_cast<size_t>(index)]; }
    void internalSetTuple(const kelvo::Tuple& tuple);
    void internalAddTuple(const kelvo::Tuple& tuple);
    // {5,-1,7}; valid until the next call or the tuple's end.
    const char* toString();
    // sessionClosing false: give the sets back and unregister (which deletes
    // the tuple); true: only forget the sets.
    void internalClose(bool sessionClosing);

private:
    template <class SetInt, class SetText>
    void apply(const kelvo::Tuple& tuple, SetInt setInt, SetText setText);
    void checkDimension(int other) const;
    const Element* at(int index) const;

    int32_t dimension;
    std::vector<Element*> elements;
    Session* session;
    int32_t id;
    std::string text;
    Common::SmartPtr<ErrorHandler> errorHandler;
};

} // namespace tavi4cxx
