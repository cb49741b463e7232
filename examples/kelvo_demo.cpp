// The SDK in a few steps: opens a session on the bundled installation, runs
// procedures (with a result, into a time-out, aborted from a second thread),
// receives an error through its own callback, walks a little of the set
// "Integers", changes a set of integers, handles its elements, reads and
// writes scalars, changes a set of labels and its subset, creates a label
// that the host numbers, searches with an iterator, writes an element scalar
// by label, writes multi-dimensional data one value at a time and as a
// whole, reads it back through a filtered view and a scalar view (written
// and read like a scalar), scans a large identifier block by block with an
// iterator, jumps with a lower-bound search, and closes.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/kelvo.h"

namespace {

// Prints the messages of failed operations instead of letting them throw.
class PrintingCallBack : public kelvo::ICallBack {
public:
    // The demo installs this around single calls and then sets the callback back to null, so
    // failures elsewhere still arrive as exceptions in the catch blocks.
    void onMessages(const std::vector<kelvo::Message>& messages) override
    {
        for (const kelvo::Message& m : messages)
            std::printf("  callback received [code %d] %s\n", static_cast<int>(m.code), m.text.c_str());
    }
};

// Uses the steady clock, so a change of the system time cannot distort the figure. Fractions are
// cut: 1.9 ms gives 1.
long long millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// The loop calls next() before it reads the first element, so a set with nothing to walk prints
// just its title and cardinality. The iterator is closed here; the set stays open for the caller
// to close.
void printLabels(const char* title, kelvo::ISetData* set)
{
    std::printf("  %s:", title);
    kelvo::ISetIterator* it = set->createIterator();
    while (it->next())
        std::printf(" %d", it->element()->getIntLabel());
    it->close();
    std::printf(" (cardinality %d)\n", set->getCardinality());
}

// A subset of "Integers" changed one by one and in bulk, its elements by
// integer label and ordinal, and scalars read, written and refreshed after a
// procedure changed one of them.
void showIntegerSetsAndScalars(kelvo::ISession* session)
{
    std::printf("the sets 'Years' and its subset 'Recent'\n");
    kelvo::ISetData* years = session->openSet("Years");
    kelvo::ISetData* recent = session->openSet("Recent");
    printLabels("Years", years);
    recent->add(2005); // buffered; 'Years' gets it too
    years->remove(2000);
    std::printf("  added 2005 to Recent, removed 2000 from Years (buffered)\n");
    session->updateData(5);
    printLabels("Years after the update", years);
    printLabels("Recent after the update", recent);
    const int decade[] = {2010, 2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018, 2019};
    // The count travels beside the array and must match it: ten labels, 2010 to 2019.
    years->setLabels(decade, 10);
    printLabels("Years replaced in bulk", years);
    printLabels("Recent, emptied by the host with its parent", recent);

    // One element object serves the lookups below. Setting a label or an ordinal moves it to
    // another element of the set, and the other property is then read from there.
    kelvo::IElement* element = years->createElement();
    element->setIntLabel(2013);
    std::printf("  element of label 2013 has ordinal %d\n", element->getOrdinal());
    element->setOrdinal(10);
    std::printf("  element of ordinal 10 has label %d\n", element->getIntLabel());
    // 1999 lies outside 2010 to 2019. The check_ form answers with a bool, while the plain form
    // below reports the same miss by throwing, hence the try block.
    std::printf("  check_setIntLabel(1999): %s\n",
                element->check_setIntLabel(1999) ? "in the set" : "not in the set");
    try {
        element->setIntLabel(1999);
    } catch (const kelvo::RuntimeException& e) {
        std::printf("  setIntLabel(1999): [code %d] %s\n", static_cast<int>(e.which()), e.what());
    }
    // Handles are closed in the reverse order of opening: the element, then the subset, then its
    // parent.
    element->close();
    recent->close();
    years->close();

    std::printf("the scalars 'Rate', 'Count' and 'Title'\n");
    kelvo::IScalarData* rate = session->openScalar("Rate");
    kelvo::IScalarData* count = session->openScalar("Count");
    kelvo::IScalarData* title = session->openScalar("Title");
    std::printf("  Rate %g, Count %d, Title '%s'\n", rate->asDouble(), count->asInt(),
                title->asString().c_str());
    count->setValue(4);
    title->setValue("demo, written");
    std::printf("  written: Count %d, Title '%s'\n", count->asInt(), title->asString().c_str());
    try {
        // Count is read with asInt(), so a fraction is the value chosen to be refused. This kind
        // of misuse is caught as InvalidUseException, unlike the missing label above, which is
        // caught as RuntimeException.
        count->setValue(2.5);
    } catch (const kelvo::InvalidUseException& e) {
        std::printf("  Count.setValue(2.5): [code %d] %s\n", static_cast<int>(e.which()), e.what());
    }
    // run() takes its arguments as a vector, so a procedure without arguments gets an empty one.
    std::vector<kelvo::IData*> none;
    kelvo::IProcedure* twice = session->openProcedure("Double");
    twice->run(none, 5000);
    // The handle opened before the run is read again here; it need not be reopened to show the
    // value the procedure left.
    std::printf("  after 'Double' ran: Rate %g\n", rate->asDouble());
    twice->close();
    title->close();
    count->close();
    rate->close();
}

// Twin of printLabels() for sets whose elements carry text. The label is printed before next()
// moves the iterator on to another element.
void printLabelSet(const char* title, kelvo::ISetData* set)
{
    std::printf("  %s:", title);
    kelvo::ISetIterator* it = set->createIterator();
    while (it->next())
        std::printf(" %s", it->element()->getLabel());
    it->close();
    std::printf(" (cardinality %d)\n", set->getCardinality());
}

// The label root set 'Cities' and its subset 'Capitals' changed one by one
// and in bulk, a label created on the client and numbered by the host at the
// update, an iterator that searches by label, and an element scalar over
// 'Capitals' written by label.
void showLabelSetsAndElementScalars(kelvo::ISession* session)
{
    std::printf("the label set 'Cities' and its subset 'Capitals'\n");
    kelvo::ISetData* cities = session->openSet("Cities");
    kelvo::ISetData* capitals = session->openSet("Capitals");
    printLabelSet("Cities", cities);
    printLabelSet("Capitals", capitals);
    std::printf("  Cities contains 'PARIS' (labels compare case-insensitively): %s\n",
                cities->contains("PARIS") ? "yes" : "no");

    // This element stays open across the update, because its ordinal is asked for afterwards.
    kelvo::IElement* oslo = capitals->createElement();
    oslo->add("Oslo"); // a new label: buffered in Capitals, implied in Cities
    std::printf("  added the new label 'Oslo' to Capitals; Cities contains it: %s\n",
                cities->contains("Oslo") ? "yes" : "no");
    capitals->remove("Rome");
    std::printf("  removed 'Rome' from Capitals (buffered)\n");
    // The host numbers the new label during this update, so the ordinals are read after it and not
    // before.
    session->updateData(5);
    kelvo::IElement* osloInCities = cities->createElement();
    // copy() carries the position over without a search by label. The two elements belong to
    // different sets, so their ordinals are printed separately.
    osloInCities->copy(oslo); // the same element space
    std::printf("  after the update 'Oslo' is the host's label with ordinal %d in Capitals, %d in Cities\n",
                oslo->getOrdinal(), osloInCities->getOrdinal());
    osloInCities->close();
    printLabelSet("Cities after the update", cities);
    printLabelSet("Capitals after the update", capitals);

    const char* const chosen[] = {"Berlin", "Madrid", "Lisbon", "Oslo"};
    // These four labels become the whole content of Capitals. Lisbon must be among them for the
    // scalar written further down, and Vienna must not.
    capitals->setLabels(chosen, 4);
    printLabelSet("Capitals replaced in bulk (Madrid and Lisbon new)", capitals);
    const char* const more[] = {"Vienna", "Prague"};
    cities->appendLabels(more, 2);
    printLabelSet("Cities with two labels appended", cities);

    kelvo::ISetIterator* it = cities->createIterator();
    // A true result leaves the iterator standing on an element. On false there is none to read, so
    // the whole printout is skipped.
    if (it->lowerBoundLabel("madrid")) {
        std::printf("  search from 'madrid':");
        // The search already stands on its first hit, so the body runs before next(). A plain
        // while loop would step past that hit and lose it.
        do
            std::printf(" %s", it->element()->getLabel());
        while (it->next());
        std::printf("\n");
    }
    it->close();

    std::printf("the element scalar 'Capital' over 'Capitals'\n");
    kelvo::IScalarData* capital = session->openScalar("Capital");
    std::printf("  Capital is '%s'\n", capital->asString().c_str());
    // Works because Lisbon joined Capitals in the bulk replacement above. The lower-case spelling
    // relies on labels being compared without regard to case.
    capital->setValue("lisbon");
    // The element from asElement() is used in passing and not closed here, unlike those made with
    // createElement().
    std::printf("  written by label: Capital is '%s', element ordinal %d\n", capital->asString().c_str(),
                capital->asElement()->getOrdinal());
    try {
        // Vienna was appended to Cities but is not in Capitals, the set this scalar ranges over,
        // so the write is expected to throw.
        capital->setValue("Vienna");
    } catch (const kelvo::RuntimeException& e) {
        std::printf("  setValue(\"Vienna\"): [code %d] %s\n", static_cast<int>(e.which()), e.what());
    }
    capital->close();
    oslo->close();
    capitals->close();
    cities->close();
}

// Builds a key for a region and a quarter without creating an object that must be closed. In this
// demo kind 1 goes with value.label and kind 0 with value.intLabel, and the two must agree.
// labelTuple("West", 4) addresses West in quarter 4.
kelvo::Tuple labelTuple(const char* region, int quarter)
{
    kelvo::Tuple t;
    t.dimension = 2;
    t.entry(0).kind = 1;
    t.entry(0).value.label = region;
    t.entry(1).kind = 0;
    t.entry(1).value.intLabel = quarter;
    return t;
}

// Runs the procedure before reading 'Total', so the figure comes from the data the host holds.
// After single setValue() calls on Sales the update must come first, since those writes wait in
// the client's buffer. The run may take up to 5000 ms.
double totalSales(kelvo::ISession* session)
{
    std::vector<kelvo::IData*> none;
    kelvo::IProcedure* total = session->openProcedure("TotalSales");
    total->run(none, 5000);
    total->close();
    kelvo::IScalarData* sum = session->openScalar("Total");
    const double value = sum->asDouble();
    sum->close();
    return value;
}

// A two-index parameter written value by value (buffered, sent with the
// update) and as a whole, read back through a view that fixes one region; an
// element-valued parameter written by label, one label created on insert.
void showMultiDimData(kelvo::ISession* session)
{
    std::printf("the parameter 'Sales' over Regions x Quarters\n");
    kelvo::IMultiDimData* sales = session->openMultiDim("Sales");
    std::printf("  dimension %d, indexed by %s and %s\n", sales->getDimension(),
                sales->getIndexDomain(0)->getName(), sales->getIndexDomain(1)->getName());
    kelvo::ITuple* tuple = sales->createTuple();
    // Element 0 takes the region and element 1 the quarter, the order of the index domains. The
    // plain Tuple from labelTuple() further down is another way to name a cell.
    tuple->getElement(0)->setLabel("North");
    tuple->getElement(1)->setIntLabel(1);
    sales->setValue(tuple, 120.0);
    std::ostringstream printed;
    // print() writes to a stream, so its text is collected in a string before printf can show it.
    tuple->print(printed);
    std::printf("  wrote 120 at %s\n", printed.str().c_str());
    sales->setValue(labelTuple("North", 2), 80.5);
    sales->setValue(labelTuple("West", 4), 42.0);
    std::printf("  three values written; they wait in the client's buffer for the update\n");
    session->updateData(5);
    // The three values written come to 120 + 80.5 + 42 = 242.5, a figure to hold against the total
    // printed here.
    std::printf("  after the update the host's total is %g, %d values stored\n", totalSales(session),
                sales->getCardinality());
    // One value for each cell of 4 regions by 4 quarters. The last index runs fastest: i = 0 to 3
    // gives 10, 20, 30 and 40 for the first region, and i = 4 starts the next one.
    std::vector<double> whole(16);
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = 10.0 * static_cast<double>(i + 1); // North 1..4, South 1..4, ...
    // The values add up to 10 * (1 + ... + 16) = 1360. No updateData() stands between this call
    // and the total, unlike after the single writes above.
    sales->setValues(whole.data(), static_cast<int>(whole.size()));
    std::printf("  all 16 written at once: total %g\n", totalSales(session));

    kelvo::IFilter* east = sales->createFilter();
    // Fixing index 0 leaves one of the two indices free, so the view has a single dimension.
    east->restrict(0, "East");
    kelvo::IDataView* view = sales->openView(east);
    std::ostringstream text;
    east->print(text);
    std::printf("  view through %s: dimension %d, %d values:", text.str().c_str(), view->getDimension(),
                view->getCardinality());
    for (int quarter = 1; quarter <= 4; ++quarter) {
        // Entry 0 is the quarter here, although it is entry 1 in Sales, because the fixed region
        // takes no place in the view's tuples.
        kelvo::Tuple t;
        t.dimension = 1;
        t.entry(0).kind = 0;
        t.entry(0).value.intLabel = quarter;
        std::printf(" %g", view->getDouble(t));
    }
    std::printf("\n");
    // The view is closed before the filter it was opened with; the scalar view below follows the
    // same order.
    view->close();
    east->close();

    kelvo::IFilter* cell = sales->createFilter();
    cell->restrict(0, "East");
    cell->restrict(1, 3);
    // With both indices fixed a single cell is left. openView() returns the general view type, and
    // the cast gives access to reading and writing the cell without a tuple.
    auto* one = dynamic_cast<kelvo::IScalarDataView*>(sales->openView(cell));
    std::ostringstream cellText;
    cell->print(cellText);
    std::printf("  scalar view through %s: %g\n", cellText.str().c_str(), one->asDouble());
    one->setValue(333);
    // The same cell is now read by its full key through Sales itself, which shows that the view
    // writes into the identifier and not into a copy of its own.
    std::printf("  written at once with 333: the identifier reads %g, the host's total is %g\n",
                sales->getDouble(labelTuple("East", 3)), totalSales(session));
    // The argument is the block size in tuples, and 1 is enough for a view of one value.
    kelvo::IIterator* single = one->createIterator(1);
    while (single->next())
        std::printf("  its iterator walks its one value: %g\n", single->asDouble());
    single->close();
    one->close();
    cell->close();
    tuple->close();
    sales->close();

    std::printf("the parameter 'Best' over Quarters, valued in Regions\n");
    kelvo::IMultiDimData* best = session->openMultiDim("Best");
    kelvo::Tuple q1;
    q1.dimension = 1;
    q1.entry(0).kind = 0;
    q1.entry(0).value.intLabel = 1;
    // Copying q1 keeps the dimension and the kind, so the label alone has to change.
    kelvo::Tuple q2 = q1;
    q2.entry(0).value.intLabel = 2;
    best->setValue(q1, "South");
    try {
        // Centre is not a region yet, so setValue() is expected to refuse it. The insert() below
        // writes the same cell and creates the label on the way.
        best->setValue(q2, "Centre");
    } catch (const kelvo::RuntimeException& e) {
        std::printf("  setValue 'Centre': [code %d] %s\n", static_cast<int>(e.which()), e.what());
    }
    best->insert(q2, "Centre", true); // creates the label in Regions
    // The update comes before the values are read back and before Regions is opened, so that both
    // show the new label.
    session->updateData(5);
    std::printf("  quarter 1: %s, quarter 2: %s\n", best->getString(q1), best->getString(q2));
    kelvo::ISetData* regions = session->openSet("Regions");
    std::printf("  Regions holds Centre now: %s (cardinality %d)\n",
                regions->contains("Centre") ? "yes" : "no", regions->getCardinality());
    regions->close();
    best->close();
}

// 'Readings' over 1000 sensors x 1000 hours written as a whole, scanned block
// by block with an iterator, and searched with a lower bound.
void showIterators(kelvo::ISession* session)
{
    constexpr int sensorCount = 1000;
    constexpr int hourCount = 1000;
    std::printf("the parameter 'Readings' over Sensors x Hours (%d x %d)\n", sensorCount, hourCount);
    // One array of labels 1 to 1000 fills both sets. It has hourCount entries, so sensorCount must
    // not be larger, or setLabels() would be told to read past its end.
    std::vector<int> labels(hourCount);
    for (int i = 0; i < hourCount; ++i)
        labels[static_cast<size_t>(i)] = i + 1;
    for (const char* name : {"Sensors", "Hours"}) {
        kelvo::ISetData* set = session->openSet(name);
        // The first letter is enough to tell the two names apart and pick the matching count.
        set->setLabels(labels.data(), name[0] == 'S' ? sensorCount : hourCount);
        set->close();
    }
    // Both index sets reach the host before Readings is written, because its values are laid out
    // over their elements.
    session->updateData(30);
    kelvo::IMultiDimData* readings = session->openMultiDim("Readings");
    // The cast makes the multiplication run in size_t, so larger counts would not overflow an int.
    std::vector<double> values(static_cast<size_t>(sensorCount) * hourCount);
    // Each value spells out its own key, sensor plus hour / 1000, which makes a misplaced one easy
    // to spot. For k = 499997 the division gives 499 and the remainder 997, so sensor 500 at hour
    // 998 holds 500.998.
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<double>(k / hourCount + 1) + static_cast<double>(k % hourCount + 1) / 1000.0;
    readings->setValues(values.data(), static_cast<int>(values.size()));

    auto start = std::chrono::steady_clock::now();
    kelvo::IIterator* it = readings->createIterator(10000);
    long long count = 0;
    double sum = 0;
    // A complete scan counts 1000000 tuples. The sensor parts add up to 500500 * 1000 and the hour
    // parts to 500.5 * 1000, together 501000500.
    while (it->next()) {
        sum += it->asDouble();
        ++count;
    }
    std::printf("  full scan in blocks of up to 10000 tuples: %lld tuples, sum %.1f, %lld ms\n", count, sum,
                millisSince(start));
    kelvo::Tuple key;
    key.dimension = 2;
    key.entry(0).kind = 0;
    key.entry(0).value.intLabel = 500;
    key.entry(1).kind = 0;
    key.entry(1).value.intLabel = 998;
    std::printf("  lowerBound(500, 998) and two steps on:");
    int shown = 0;
    // lowerBound() already stands on a tuple, so it is printed before next() is called. From (500,
    // 998) the walk shows hours 998, 999 and 1000 of sensor 500, with the values 500.998, 500.999
    // and 501. It ends sooner if the data runs out.
    for (bool on = it->lowerBound(key); on && shown < 3; on = it->next(), ++shown) {
        // The tuple is fetched again at each step and belongs to the iterator's position, so it is
        // not closed here.
        const kelvo::ITuple* t = it->tuple();
        std::printf(" (%d, %d) %g", t->getElement(0)->getIntLabel(), t->getElement(1)->getIntLabel(),
                    it->asDouble());
    }
    std::printf(" ...\n");
    it->close();
    readings->close();
}

// The bundled installation lies at the same paths relative to the demo's
// own folder in the build tree and in an install.
std::string besideDemo(const char* relative)
{
    // Linux keeps this link to the running program, so the result depends neither on the current
    // directory nor on how the demo was started. A failed read throws, which main() catches.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    // The ".." parts are folded as text, without looking at the disk: /a/bin/../host becomes
    // /a/host.
    return (self.parent_path() / relative).lexically_normal().string();
}

} // namespace

int main()
{
    // Declared outside the try block, so it outlives the session, which receives just the raw
    // pointer.
    std::unique_ptr<kelvo::IConfig> config(kelvo::createDefaultConfig());
    // Kept outside the try block so that the handler at the end can close it; null means there is
    // nothing to close.
    kelvo::ISession* session = nullptr;
    try {
        const std::string engineHome = besideDemo(KELVO_DEMO_ENGINE_HOME);
        config->setHostFolder(besideDemo(KELVO_DEMO_HOST_FOLDER).c_str());
        config->setHostCommandLineOptions(("--project-root " + besideDemo(KELVO_DEMO_PROJECTS)).c_str());
        std::printf("opening project 'demo' on %s\n", engineHome.c_str());
        auto start = std::chrono::steady_clock::now();
        session = kelvo::openSession(engineHome.c_str(), "demo", config.get());
        std::printf("  session open in %lld ms\n", millisSince(start));

        std::vector<kelvo::IData*> none;
        kelvo::IProcedure* twice = session->openProcedure("Double");
        std::printf("running 'Double' (%d arguments)\n", twice->getNumberOfArguments());
        std::printf("  result %d\n", twice->run(none, 5000));

        kelvo::IProcedure* slow = session->openProcedure("Slow");
        std::printf("running 'Slow' with a time-out of 300 ms\n");
        start = std::chrono::steady_clock::now();
        // The second argument of run() is the time-out in milliseconds. Running into it ends the
        // call with an exception but not the session, and the same procedure object is run again
        // below.
        try {
            slow->run(none, 300);
        } catch (const kelvo::CommunicationException& e) {
            std::printf("  after %lld ms: [code %d] %s\n", millisSince(start), static_cast<int>(e.which()),
                        e.what());
        }

        std::printf("running 'Slow' again, aborted from a second thread after 300 ms\n");
        // Written by the second thread and read here after join(), which orders the two accesses,
        // so no lock or atomic is needed.
        bool wasRunning = false;
        // run() blocks the calling thread, so the abort has to come from another one. The sleep
        // gives the run time to get under way first.
        std::thread aborter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            wasRunning = slow->abort(2000);
        });
        start = std::chrono::steady_clock::now();
        // The exception of the aborted run must be caught before it leaves this block: destroying
        // the aborter thread while it is still joinable would terminate the program.
        try {
            slow->run(none, -1);
        } catch (const kelvo::Exception& e) {
            std::printf("  after %lld ms: [code %d] %s\n", millisSince(start), static_cast<int>(e.which()),
                        e.what());
        }
        aborter.join();
        std::printf("  abort found a run in progress: %s\n", wasRunning ? "yes" : "no");

        std::printf("running 'Broken' with the demo's own callback\n");
        // The session is given a bare pointer to this local object, so it has to stay alive until
        // setCallBack(nullptr).
        PrintingCallBack printer;
        session->setCallBack(&printer);
        kelvo::IProcedure* broken = session->openProcedure("Broken");
        std::printf("  run returned %d\n", broken->run(none, 5000));
        session->setCallBack(nullptr);

        std::printf("the set 'Integers'\n");
        kelvo::ISetData* integers = session->openSet("Integers");
        std::printf("  cardinality %d; contains 0: %s, contains 2000000000: %s\n", integers->getCardinality(),
                    integers->contains(0) ? "yes" : "no", integers->contains(2000000000) ? "yes" : "no");
        kelvo::ISetIterator* it = integers->createIterator();
        int steps = 0;
        // The counter is tested first, so next() is not called again once 1000 steps are done. The
        // cap keeps the walk short however large the set is.
        while (steps < 1000 && it->next())
            ++steps;
        std::printf("  iterator stepped over the first %d elements\n", steps);
        it->close();
        // The callback is installed around add() alone, so that a message from it is printed and
        // the demo goes on instead of ending in the outer handler.
        session->setCallBack(&printer);
        integers->add(5);
        session->setCallBack(nullptr);
        integers->close();

        // These parts share nothing but the session: each opens the identifiers it needs and
        // closes them again before it returns.
        showIntegerSetsAndScalars(session);
        showLabelSetsAndElementScalars(session);
        showMultiDimData(session);
        showIterators(session);

        broken->close();
        slow->close();
        twice->close();
        std::printf("closing the session\n");
        kelvo::ISession* closing = session;
        // Cleared before close(), so that an exception from closing does not make the handler
        // below close the session a second time.
        session = nullptr;
        closing->close();
        std::printf("done\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demo failed: %s\n", e.what());
        // Null when opening failed or when the normal closing had already begun.
        if (session)
            session->close();
        return 1;
    }
}
