#pragma once

#include <cstddef>
#include <map>

namespace tavi4cxx {

// Objects registered under the ids 0, 1, 2, ... in registration order, visited
// in id order. Removing an id deletes its object; the registry's own end
// leaves the objects alone (a session deletes them only when it closes).
template <class T>
class IdRegistry {
public:
    IdRegistry() = default;
    IdRegistry(const IdRegistry&) = delete;
    IdRegistry& operator=(const IdRegistry&) = delete;

    int add(T* object)
    {
        entries_[++lastId_] = object;
        return lastId_;
    }
    // Erases the entry under id and deletes its object; an unknown id does nothing.
    void remove(int id)
    {
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        T* object = it->second;
        entries_.erase(it);
        delete object;
    }
    // Deletes every object; the entries are taken out first, so that an
    // object's destructor finds the registry empty.
    void deleteAll()
    {
        std::map<int, T*> taken;
        taken.swap(entries_);
        for (auto& entry : taken)
            delete entry.second;
    }
    template <class Visit>
    void forEach(Visit&& visit) const
    {
        for (const auto& entry : entries_)
            visit(*entry.second);
    }
    size_t size() const { return entries_.size(); }

private:
    std::map<int, T*> entries_;
    int lastId_ = -1;
};

} // namespace tavi4cxx
